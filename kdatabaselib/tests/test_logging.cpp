// What the database layer only logs: the commit without transaction and the statement that failed
// to close. The process's logger writes DEBUG lines to a file of this test's own log source.
#include <gtest/gtest.h>

#include "KDbTestSupport.h"
#include "KFileUtilities.h"
#include "KLogging.h"
#include "KRegistry.h"

namespace {

// The process id keeps the registry key and the log file of two test runs at the same time apart.
// g_key is built from this string, so it has to stay defined after it.
const std::wstring g_source = L"KDbLogTest" + std::to_wstring(GetCurrentProcessId());
const std::wstring g_key = L"HKEY_CURRENT_USER\\Software\\Zelvar\\Logging\\" + g_source;

std::wstring LogFile()
{
    return CKFileUtilities::GetTempDirectory() + g_source + L".log";
}

class LoggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        CKRegistry::SetValue(g_key, L"EventLogLevel", static_cast<DWORD>(0));
        CKRegistry::SetValue(g_key, L"FileLogLevel", static_cast<DWORD>(KLOG_DEBUG));
        CKRegistry::SetValue(g_key, L"File", LogFile());
        // The pointer leads into g_source, which lives until the process ends.
        KLogSourceName = g_source.c_str();
    }
    void TearDown() override
    {
        CKRegistry::Delete(g_key, nullptr);
        DeleteFileW(LogFile().c_str());
    }
};

// Registered during static initialization, before the tests run, so SetUp has configured the
// logger by the first test. GoogleTest owns the object and deletes it.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new LoggerEnvironment);

// Gives empty text while no log file exists yet, so a count taken before the first line is 0.
std::wstring Log()
{
    return CKFileUtilities::FileExists(LogFile()) ? CKFileUtilities::ReadTextFile(LogFile(), KFILE_ENCODING_UTF16LE)
                                                  : L"";
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The search moves on by the
// length of what, which therefore must not be empty.
size_t Count(const std::wstring& text, const std::wstring& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

TEST(DatabaseLog, CommitWithoutTransactionIsAWarning)
{
    KScratchFolder folder;
    CKDatabaseSQLite3 db;
    db.Open(folder.File(L"log.db"));
    // The tests share one log file, so each compares counts before and after instead of expecting
    // an absolute number.
    const size_t before = Count(Log(), L"Commit called without a transaction.");
    db.CommitTransaction();
    EXPECT_EQ(0, db.GetTransactionDepth());
    const std::wstring log = Log();
    EXPECT_EQ(before + 1, Count(log, L"Commit called without a transaction."));
    EXPECT_NE(std::wstring::npos, log.find(L"[WARNING"));
}

TEST(DatabaseLog, StatementWhoseStepFailedLogsItsCloseAtDebugLevel)
{
    // Below debug level the close failure is not written, and the count at the end could not rise.
    ASSERT_TRUE(CKLogging::IsDebuggingLevel());
    KScratchFolder folder;
    CKDatabaseSQLite3 db;
    db.Open(folder.File(L"log.db"));
    // The row with key 1 makes the later INSERT of 1 break the primary key, so its step fails.
    db.Execute(L"CREATE TABLE T (v INTEGER PRIMARY KEY); INSERT INTO T VALUES (1);");
    const size_t before = Count(Log(), L"Failed to close SQLite prepared statement");
    {
        std::wstring tail;
        CKStatement statement = db.Prepare(L"INSERT INTO T VALUES (1)", tail);
        CKDatabaseField* row = nullptr;
        int columns = 0;
        EXPECT_EQ(K_ERROR_DB_SQLITE, KErrorCode(CatchK([&] { db.Step(statement, row, columns); })));
    } // destroyed here: the finalize repeats the step's failure
    EXPECT_EQ(before + 1, Count(Log(), L"Failed to close SQLite prepared statement"));
    EXPECT_NE(std::wstring::npos, Log().find(L"7006"));
}

} // namespace
