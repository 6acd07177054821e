/*
 * Checks the SQL trace that the database layer sends to a text file and to a tracer window, each
 * behind its own registry switch. The fixture turns the switches on around Open, runs queries, and
 * compares what came out. For the file it notes the size beforehand and parses only the records
 * that one thread appended since; for the window it collects the texts sent to a window of its
 * own. An open gives one entry and a finished query four: its SQL, prepare time, execute time and
 * row count. The last test starts this program a second time as a tracer that reads no messages.
 */
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "KDbTestSupport.h"
#include "KRegistry.h"

namespace {

// This key and the title below must match what the library looks for, or the switches and the
// window would have no effect.
const wchar_t kKey[] = L"HKEY_CURRENT_USER\\Software\\Zelvar\\Zelvar Daylume 2.0";
const wchar_t kTitle[] = L"DayLume SQL Tracer";

std::wstring TraceFilePath()
{
    wchar_t folder[MAX_PATH + 1] = {};
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    return std::wstring(folder) + L"\\Zelvar\\DaylumeSQLTrace.txt";
}

// A missing file counts as 0 bytes, so an offset taken before the first trace reads the file from
// its start. The high half is widened before the shift, since a 32-bit value cannot be shifted by
// 32: high 1 and low 5 give 4294967301.
long long FileBytes(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Text that ends with the separator gives an empty last part: "a,b," split at "," gives "a", "b"
// and "". The separator must not be empty, or the search would stay in one place.
std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& separator)
{
    std::vector<std::wstring> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::wstring::npos; from = at + separator.size())
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

// One record of the file: "** id stamp", thread id, date and time, content lines.
struct Record {
    // The trace uses 0 for entries outside a statement, such as an open, so -1 can mark a record
    // that is not filled in.
    int id = -1;
    std::wstring stamp;
    std::wstring content;
};

// The records the given thread appended to the file after offset (other test programs may trace too).
std::vector<Record> RecordsOf(DWORD thread, long long offset)
{
    // Binary mode keeps the bytes as they are; text mode would change the line ends and spoil the
    // offset.
    std::ifstream in(TraceFilePath().c_str(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Record> records;
    if (static_cast<long long>(bytes.size()) <= offset)
        return records;
    // The offset counts bytes and the file holds two-byte characters, so it must be even. A file
    // size taken between two records is.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + offset), (bytes.size() - offset) / 2);
    // The byte order mark stands only at the start of the file, so it turns up here only when
    // offset is 0.
    if (!text.empty() && text[0] == 0xFEFF)
        text.erase(0, 1);
    for (const std::wstring& raw : Split(text, L"\r\n\r\n")) {
        if (raw.empty())
            continue;
        const std::vector<std::wstring> lines = Split(raw, L"\r\n");
        // A record needs its three header lines and at least one line of content.
        if (lines.size() < 4 || lines[0].compare(0, 3, L"** ") != 0)
            continue;
        if (lines[1] != std::to_wstring(thread))
            continue;
        Record r;
        // The search starts behind "** ". In "** 12 45.6" the space is at 5, so the id is the two
        // characters from 3 and the stamp starts at 6.
        const size_t space = lines[0].find(L' ', 3);
        r.id = _wtoi(lines[0].substr(3, space - 3).c_str());
        r.stamp = lines[0].substr(space + 1);
        // Content starts at the fourth line, and its lines are joined with a break between them
        // but none in front.
        for (size_t i = 3; i < lines.size(); ++i)
            r.content += (i > 3 ? L"\n" : L"") + lines[i];
        records.push_back(r);
    }
    return records;
}

// A tracer window on the test's own thread: SendMessage reaches its procedure directly.
std::vector<std::wstring> g_windowLines;

LRESULT CALLBACK TracerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A tracer shows the text elsewhere: its title, which the trace finds it by, stays.
    if (message == WM_SETTEXT) {
        // The limit keeps the list from growing without end when other programs trace to this
        // window.
        if (lParam && g_windowLines.size() < 1000)
            g_windowLines.push_back(reinterpret_cast<const wchar_t*>(lParam));
        return TRUE;
    }
    // CreateWindow passes the title with WM_NCCREATE, not WM_SETTEXT, so it arrives here and the
    // window gets its name.
    return DefWindowProcW(window, message, wParam, lParam);
}

// Headless Wine (no X display) creates windows only with its null display driver.
void EnsureWindowDriver()
{
    const wchar_t drivers[] = L"HKEY_CURRENT_USER\\Software\\Wine\\Drivers";
    // Only Wine's ntdll exports this function, so real Windows leaves the registry alone. A driver
    // setting that is already there is kept.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (wine && GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0 && !CKRegistry::Exists(drivers, L"Graphics"))
        CKRegistry::SetValue(drivers, L"Graphics", L"null");
}

HWND CreateTracer()
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = TracerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KDbTestTracer";
    // Later calls find the class already registered, and CreateWindow uses that one.
    RegisterClassW(&wc);
    // The window is not shown but is an ordinary top-level one, because FindWindow has to find it
    // by its title.
    return CreateWindowW(L"KDbTestTracer", kTitle, 0, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
}

class Trace : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureWindowDriver(); }
    void SetUp() override
    {
        path = folder.File(L"trace.db");
        CKDatabaseSQLite3 db;
        db.Open(path);
        db.Execute(L"CREATE TABLE T (v INTEGER); INSERT INTO T VALUES (1); INSERT INTO T VALUES (2);"
                   L"INSERT INTO T VALUES (3);");
        // Taken after the setup queries, so whatever they might have traced lies before the
        // offset.
        offset = FileBytes(TraceFilePath());
        g_windowLines.clear();
    }
    // Runs after a failed ASSERT too, so a broken test leaves no switch on for later programs.
    void TearDown() override { SwitchOff(); }
    // Objects read the switches on their first trace call; switching back off at once keeps the
    // test programs running beside this one out of the trace.
    static void Switch(bool file, bool window)
    {
        // Clearing first means that only the switches asked for are on, whatever was set before.
        SwitchOff();
        if (file)
            CKRegistry::SetValue(kKey, L"sqltrace", 1);
        if (window)
            CKRegistry::SetValue(kKey, L"sqltracewindow", 1);
    }
    static void SwitchOff()
    {
        CKRegistry::Delete(kKey, L"sqltrace");
        CKRegistry::Delete(kKey, L"sqltracewindow");
    }
    void OpenTraced(CKDatabaseSQLite3& db, bool file, bool window)
    {
        Switch(file, window);
        db.Open(path);
        SwitchOff();
    }
    static int Rows(CKDatabase& db, const std::wstring& sql)
    {
        std::wstring tail;
        CKStatement statement = db.Prepare(sql, tail);
        CKDatabaseField* row = nullptr;
        int columns = 0, rows = 0;
        // Steps to the end, so that the traced number of rows is the full one.
        while (db.Step(statement, row, columns))
            ++rows;
        return rows;
    }
    KScratchFolder folder;
    std::wstring path;
    long long offset = 0;
};

TEST_F(Trace, FileRecordsOfAnOpenAndAQuery)
{
    CKDatabaseSQLite3 db;
    OpenTraced(db, true, false);
    const std::wstring sql = L"SELECT v, 'a|b' FROM T ORDER BY v";
    EXPECT_EQ(3, Rows(db, sql));
    const std::vector<Record> records = RecordsOf(GetCurrentThreadId(), offset);
    // One record for the open and four for the query.
    ASSERT_EQ(5u, records.size());
    EXPECT_EQ(0, records[0].id);
    EXPECT_EQ(0u, records[0].content.find(L"Opening database: "));
    EXPECT_EQ(L"SELECT v, 'a\nb' FROM T ORDER BY v", records[1].content); // "|" becomes a line break
    EXPECT_EQ(0u, records[2].content.find(L"PrepareTime: "));
    EXPECT_EQ(L" ms", records[2].content.substr(records[2].content.size() - 3));
    EXPECT_EQ(0u, records[3].content.find(L"ExecuteTime: "));
    EXPECT_EQ(L"NumberOfRows: 3", records[4].content);
    // The open has id 0 and a statement a positive one, and the four records of the query share
    // it.
    EXPECT_GT(records[1].id, 0);
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(records[1].id, records[i].id);
    for (const Record& r : records)
        EXPECT_EQ(records[0].stamp, r.stamp);
    EXPECT_NE(std::wstring::npos, records[0].stamp.find(L'.'));

    // A failing step: the execute time and SQLite's whole message.
    const long long before = FileBytes(TraceFilePath());
    EXPECT_EQ(K_ERROR_DB_SQLITE, KErrorCode(CatchK([&] { db.Execute(L"INSERT INTO Missing VALUES (1);"); })));
    const std::vector<Record> error = RecordsOf(GetCurrentThreadId(), before);
    // The error takes the place of the row count, and the times are still written.
    ASSERT_EQ(4u, error.size());
    EXPECT_EQ(L"INSERT INTO Missing VALUES (1);", error[0].content);
    EXPECT_EQ(0u, error[2].content.find(L"ExecuteTime: "));
    EXPECT_EQ(L"Error: no such table: Missing", error[3].content);
}

TEST_F(Trace, SwitchesOffWriteNothing)
{
    // The window is there on purpose: the silence must come from the switch and not from a missing
    // tracer.
    HWND tracer = CreateTracer();
    CKDatabaseSQLite3 db;
    OpenTraced(db, false, false);
    EXPECT_EQ(3, Rows(db, L"SELECT v FROM T"));
    EXPECT_TRUE(RecordsOf(GetCurrentThreadId(), offset).empty());
    EXPECT_TRUE(g_windowLines.empty());
    DestroyWindow(tracer);
}

TEST_F(Trace, WindowGetsEachLineWholeWithItsPhase)
{
    HWND tracer = CreateTracer();
    ASSERT_TRUE(tracer);
    CKDatabaseSQLite3 db;
    OpenTraced(db, false, true);
    EXPECT_EQ(3, Rows(db, L"SELECT v, 'a|b' FROM T"));
    DestroyWindow(tracer);
    // Other programs may find this window by its title too, so only lines with this thread's id
    // between bars are kept.
    const std::wstring me = L"|" + std::to_wstring(GetCurrentThreadId()) + L"|";
    std::vector<std::wstring> mine;
    for (const std::wstring& line : g_windowLines)
        if (line.find(me) != std::wstring::npos)
            mine.push_back(line);
    ASSERT_EQ(5u, mine.size());
    // A line starts with the phase: 0 for the open, then 1 for the SQL, 2 for the prepare time and
    // 4 for the row count.
    EXPECT_EQ(0u, mine[0].find(L"0|0 "));
    EXPECT_NE(std::wstring::npos, mine[0].find(L"|Opening database: "));
    EXPECT_EQ(0u, mine[1].find(L"1|"));
    // The expected text has 23 characters. The bar inside the SQL stays as it is here, while the
    // file turns it into a line break.
    EXPECT_EQ(L"|SELECT v, 'a|b' FROM T", mine[1].substr(mine[1].size() - 23));
    EXPECT_EQ(0u, mine[2].find(L"2|"));
    EXPECT_EQ(0u, mine[4].find(L"4|"));
    EXPECT_EQ(L"|NumberOfRows: 3", mine[4].substr(mine[4].size() - 16));
    EXPECT_TRUE(RecordsOf(GetCurrentThreadId(), offset).empty()); // the file switch is off

    // With the window switch on and no tracer, work goes on.
    CKDatabaseSQLite3 other;
    OpenTraced(other, false, true);
    EXPECT_EQ(3, Rows(other, L"SELECT v FROM T"));
}

TEST_F(Trace, TwoThreadsGetTheirOwnStatementIdsUnderOneStamp)
{
    // The switches stay on until both threads have ended, because each opens a database object of
    // its own that reads them.
    Switch(true, false);
    DWORD threads[2] = {};
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i)
        workers.emplace_back([&, i] {
            threads[i] = GetCurrentThreadId();
            CKDatabaseSQLite3 db;
            db.Open(path);
            for (int k = 0; k < 5; ++k)
                Rows(db, L"SELECT v FROM T");
        });
    for (std::thread& t : workers)
        t.join();
    SwitchOff();
    const std::vector<Record> a = RecordsOf(threads[0], offset);
    const std::vector<Record> b = RecordsOf(threads[1], offset);
    // One open and five queries of four records each make 21.
    ASSERT_EQ(21u, a.size());
    ASSERT_EQ(21u, b.size());
    EXPECT_EQ(a[0].stamp, b[0].stamp);
    for (const Record& ra : a) {
        for (const Record& rb : b) {
            // Both threads have an open with id 0, so that id is left out of the comparison.
            if (ra.id != 0) {
                EXPECT_NE(ra.id, rb.id);
            }
        }
    }
}

// ---- a tracer that hangs: another process that never reads its messages ----------------------

const wchar_t kReadyEvent[] = L"KDbHungTracerReady";

TEST(TraceHungTracer, Host)
{
    // In a normal run this test is skipped. The variable is set only for the child process that
    // HungWindowDoesNotStopTheDatabase starts.
    if (!_wgetenv(L"KDB_HUNG_TRACER")) {
        GTEST_SKIP() << "runs as the hung tracer of HungWindowDoesNotStopTheDatabase";
    }
    EnsureWindowDriver();
    HWND tracer = CreateTracer();
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, kReadyEvent);
    // Signalled only after the window exists, so the parent can count on finding it.
    SetEvent(ready);
    CloseHandle(ready);
    // Sleeps well past the time limit of the parent's check, so the window stays hung for all of
    // it. The parent normally ends the process earlier.
    Sleep(20000); // no message is read
    DestroyWindow(tracer);
}

TEST_F(Trace, HungWindowDoesNotStopTheDatabase)
{
    // Created before the child starts, because the child only opens the event and does not create
    // it.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kReadyEvent);
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=TraceHungTracer.Host";
    // The child gets a copy of the environment when it is created, so the variable is set just
    // before and removed right after. Left set, it would make Host in this process sleep as well.
    SetEnvironmentVariableW(L"KDB_HUNG_TRACER", L"1");
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"KDB_HUNG_TRACER", nullptr);
    ASSERT_TRUE(started);
    struct Child {
        PROCESS_INFORMATION& pi;
        HANDLE ready;
        // Runs on every way out after this point, including a failed ASSERT, so no hung tracer is
        // left for later tests. It waits for the process to end before closing the handles.
        ~Child()
        {
            TerminateProcess(pi.hProcess, 0);
            WaitForSingleObject(pi.hProcess, 5000);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            CloseHandle(ready);
        }
    } child{pi, ready};
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000));
    // Without this check the test could pass just because there was no window to hang on.
    ASSERT_TRUE(FindWindowW(nullptr, kTitle));

    const DWORD start = GetTickCount();
    CKDatabaseSQLite3 db;
    OpenTraced(db, false, true);
    EXPECT_EQ(3, Rows(db, L"SELECT v FROM T"));
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_LT(elapsed, 8000u); // five lines, each given up after a short wait
}

} // namespace
