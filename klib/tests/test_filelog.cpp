/*
 * Tests CKFileLog by writing real log files and reading them back, first inside this process and
 * then through separate writer processes. The in-process tests build their settings in code with
 * Config and check level filtering, line ends and the move to the old generation. LogProcesses
 * extends the same fixture with a registry key of its own, from which the writer processes take
 * their settings. There the order matters: the key is filled before a writer starts, and the log
 * is read only after the writers have ended.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "KFileLog.h"
#include "KLogTestFiles.h"
#include "KLogging.h"
#include "KRegistry.h"

namespace {

class FileLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = KTestTempFolder() + L"KFileLogTest" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    void TearDown() override
    {
        // RemoveDirectoryW removes only an empty folder, so a test that writes under a new file
        // name has to add that name here, or the folder stays behind.
        for (const wchar_t* name : {L"q.log", L"q_old.log", L"two.log", L"two_old.log", L"bare.log", L"bare_old.log",
                                    L"reread.log"})
            DeleteFileW((folder + name).c_str());
        RemoveDirectoryW(folder.c_str());
    }
    CKLogConfig Config(const std::wstring& file, int maxSize)
    {
        CKLogConfig config(L"KFileLogTest", L"1");
        config.FileLogLevel = KLOG_DEBUG;
        config.File = file;
        config.FileMaxSize = maxSize;
        return config;
    }
    std::wstring folder;
};

ULONGLONG Size(const std::wstring& path) { return KTestReadBytes(path).size(); }
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(FileLogNames, OldGenerationStaysInTheSameFolder)
{
    // The suffix goes before the last dot of the file name, so a.b.c gives a.b_old.c. A dot in a
    // folder name does not count, and neither does a dot that begins the name: .profile becomes
    // .profile_old.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\d\\q.log", L"C:\\d\\q_old.log"}, {L"q.log", L"q_old.log"},
        {L"C:\\d.x\\file", L"C:\\d.x\\file_old"}, {L"C:\\d\\.profile", L"C:\\d\\.profile_old"},
        {L"C:\\d\\a.b.c", L"C:\\d\\a.b_old.c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CKFileLog::OldGenerationName(c.first), c.second);
}

TEST_F(FileLog, FirstLineStartsWithTheMarkAndOnlyTakenLevelsAreWritten)
{
    CKFileLog log;
    log.SetConfig(Config(folder + L"q.log", 0x100000));
    log.Init();
    // A lone CR, a CR LF pair and a lone LF each come out as one CR LF. The entry then gets its
    // own line end, which is why the text that ends in LF is expected with two.
    log.Log(KLOG_DEBUG, L"a\rb\r\nc\n", false);
    log.Log(KLOG_STACKTRACE, L"too detailed", false);
    // Same level as the refused line above; the last argument alone gets it past the configured
    // KLOG_DEBUG.
    log.Log(KLOG_STACKTRACE, L"forced", true);
    const std::vector<unsigned char> bytes = KTestReadBytes(folder + L"q.log");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    const std::wstring text = KTestReadLog(folder + L"q.log");
    EXPECT_NE(text.find(L" [DEBUG     ] TID:" + std::to_wstring(GetCurrentThreadId()) + L" : a\r\nb\r\nc\r\n\r\n"),
              std::wstring::npos);
    EXPECT_EQ(text.find(L"too detailed"), std::wstring::npos);
    EXPECT_NE(text.find(L"[STACKTRACE] TID:"), std::wstring::npos);
    EXPECT_EQ(text.find(static_cast<wchar_t>(0xFEFF)), std::wstring::npos); // one mark only
}

TEST_F(FileLog, MovesToTheOldGenerationOnlyAboveTheLimit)
{
    const std::wstring file = folder + L"q.log", old = folder + L"q_old.log";
    CKFileLog log;
    log.SetConfig(Config(file, 0x100000));
    log.Init();
    log.Log(KLOG_INFO, L"first", false);
    const ULONGLONG first = Size(file);

    // Exactly the limit: not moved.
    log.SetConfig(Config(file, static_cast<int>(first)));
    // The size is compared before the new entry is written. The file is exactly at the limit here,
    // so the entry is appended and the file ends up larger than the limit.
    log.Log(KLOG_INFO, L"second", false);
    EXPECT_FALSE(Exists(old));
    const ULONGLONG second = Size(file);
    EXPECT_GT(second, first);

    // One byte above: moved first, replacing an older generation.
    HANDLE stale = CreateFileW(old.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(stale);
    log.SetConfig(Config(file, static_cast<int>(second - 1)));
    log.Log(KLOG_INFO, L"third", false);
    EXPECT_EQ(Size(old), second);
    EXPECT_NE(KTestReadLog(old).find(L"second"), std::wstring::npos);
    const std::vector<std::wstring> lines = KTestLines(KTestReadLog(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"third"), std::wstring::npos);
}

TEST_F(FileLog, LimitOfTwoGigabytesOrMoreIsNotNegative)
{
    const std::wstring file = folder + L"q.log";
    // As int these limits are the smallest negative number and -1. In a signed comparison any file
    // would be above them and would be moved at the next entry.
    for (DWORD limit : {0x80000000u, 0xFFFFFFFFu}) {
        CKFileLog log;
        log.SetConfig(Config(file, static_cast<int>(limit)));
        log.Init();
        for (int i = 0; i < 3; ++i)
            log.Log(KLOG_INFO, L"line", false);
        EXPECT_FALSE(Exists(folder + L"q_old.log"));
    }
    // Both rounds append to the same file: two limits times three lines.
    EXPECT_EQ(KTestLines(KTestReadLog(file)).size(), 6u);
}

TEST_F(FileLog, PathWithoutFolderIsWrittenAndRotatedInTheCurrentFolder)
{
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    {
        CKFileLog log;
        // Any entry is longer than 10 bytes, so each later one moves the file first: "two" moves
        // "one" away, then "three" moves "two" over it. That leaves "two" in the old file and
        // "three" in the current one.
        log.SetConfig(Config(L"bare.log", 10));
        log.Init();
        log.Log(KLOG_INFO, L"one", false);
        log.Log(KLOG_INFO, L"two", false);
        log.Log(KLOG_INFO, L"three", false);
    }
    // The current folder belongs to the whole process, and Windows does not remove a folder that
    // is in use as one, so it is put back before TearDown.
    SetCurrentDirectoryW(previous);
    EXPECT_NE(KTestReadLog(folder + L"bare_old.log").find(L"two"), std::wstring::npos);
    const std::vector<std::wstring> lines = KTestLines(KTestReadLog(folder + L"bare.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"three"), std::wstring::npos);
}

// ---- separate processes -----------------------------------------------------------------------

class LogProcesses : public FileLog {
protected:
    void SetUp() override
    {
        FileLog::SetUp();
        // The process id keeps parallel runs apart, the counter keeps the tests of one run apart.
        source = L"KFileLogProc" + std::to_wstring(GetCurrentProcessId()) + L"_"
                 + std::to_wstring(++counter);
        key = L"HKEY_CURRENT_USER\\Software\\Zelvar\\Logging\\" + source;
        CKRegistry::SetValue(key, L"EventLogLevel", static_cast<DWORD>(0));
        CKRegistry::SetValue(key, L"FileLogLevel", static_cast<DWORD>(KLOG_WARNING));
    }
    void TearDown() override
    {
        CKRegistry::Delete(key, nullptr);
        FileLog::TearDown();
    }
    // Takes over the handle and closes it. A null handle, a wait of more than two minutes or an
    // exit code other than 0 gives false.
    static bool Finish(HANDLE process)
    {
        if (!process)
            return false;
        const bool ended = WaitForSingleObject(process, 120000) == WAIT_OBJECT_0;
        DWORD code = 1;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return ended && code == 0;
    }
    std::wstring source, key;
    static int counter;
};
int LogProcesses::counter = 0;

TEST_F(LogProcesses, TwoProcessesOnOneFileLoseAndMixNoLine)
{
    const std::wstring file = folder + L"two.log";
    CKRegistry::SetValue(key, L"File", file);
    const int lines = 1000;
    HANDLE a = KTestStartWriter(source + L" " + std::to_wstring(lines));
    // Started before the first writer is waited for, so that the two can write at the same time.
    HANDLE b = KTestStartWriter(source + L" " + std::to_wstring(lines));
    ASSERT_TRUE(Finish(a));
    ASSERT_TRUE(Finish(b));

    std::map<std::wstring, std::set<int>> seen; // process id -> line numbers
    const std::wstring tail = L" 0123456789abcdefghijklmnopqrstuvwxyz";
    for (const std::wstring& line : KTestLines(KTestReadLog(file))) {
        const size_t at = line.find(L"] TID:");
        const size_t text = line.find(L" : process ");
        ASSERT_NE(at, std::wstring::npos) << testing::PrintToString(line);
        ASSERT_NE(text, std::wstring::npos) << testing::PrintToString(line);
        // The fixed tail shows a line that was cut short or mixed with another one.
        ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << testing::PrintToString(line);
        wchar_t pid[32] = {};
        int number = -1;
        ASSERT_EQ(swscanf(line.c_str() + text, L" : process %31ls line %d", pid, &number), 2);
        EXPECT_TRUE(seen[pid].insert(number).second) << "line twice";
    }
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& process : seen) {
        EXPECT_EQ(process.second.size(), static_cast<size_t>(lines));
        // 1000 different numbers with 999 as the largest leave no gap when counting starts at 0.
        EXPECT_EQ(*process.second.rbegin(), lines - 1);
    }
}

TEST_F(LogProcesses, SettingsComeFromTheSourceKeyOnce)
{
    const std::wstring file = folder + L"reread.log";
    CKRegistry::SetValue(key, L"File", file);
    ASSERT_TRUE(Finish(KTestStartWriter(source + L" 3 reread")));
    EXPECT_EQ(KTestLines(KTestReadLog(file)).size(), 3u);
    // SetUp stored KLOG_WARNING, so the level changed to 0 while the writer ran. Its three lines
    // arrived all the same, because the settings are not read again.
    EXPECT_EQ(CKRegistry::GetDWORDValue(key, L"FileLogLevel", 9, true), 0u);
}

} // namespace
