/*
 * Runs SQL scripts, counted transactions and integrity checks against real database files in a
 * scratch folder. The Scripts fixture opens one connection; Transactions adds a second one on the
 * same file, which sees only committed rows and so shows when a COMMIT really happened. Row counts
 * build on the rows that SetUp and earlier steps of a test inserted, so the order of statements
 * matters. The integrity test works without a fixture and damages a file by hand.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "KDbTestSupport.h"

namespace {

class Scripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = folder.File(L"scripts.db");
        db.Open(path);
    }
    void WriteFile(const std::wstring& name, const std::string& bytes)
    {
        // Binary mode keeps the bytes as given; text mode would add a carriage return before each
        // 0x0A byte and spoil UTF-16.
        std::ofstream out(folder.File(name).c_str(), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Members are destroyed in reverse order, so the database goes before the folder that holds
    // its file.
    KScratchFolder folder;
    std::wstring path;
    CKDatabaseSQLite3 db;
};

TEST_F(Scripts, ScriptRunsEveryStatementAndStepsEachOnce)
{
    // Spaces, tabs and both kinds of line end between and after the statements must not count as a
    // statement of their own.
    db.Execute(L"CREATE TABLE T (id INTEGER PRIMARY KEY, name TEXT);\n  INSERT INTO T(name) VALUES ('a');\r\n"
               L"INSERT INTO T(name) VALUES ('b');  \t\n");
    EXPECT_EQ(2, db.ExecuteCount(L"SELECT count(*) FROM T"));
    EXPECT_EQ(2, db.GetLastInsertRowID());

    // A SELECT in a script is stepped once: its first row stays in the row table.
    db.Execute(L"SELECT name FROM T ORDER BY id;");
    std::wstring tail;
    // This query has no rows, so its step writes no values, yet it hands out the row table, where
    // the "a" of the script's SELECT is still found.
    CKStatement none = db.Prepare(L"SELECT 1 WHERE 0", tail);
    CKDatabaseField* row = nullptr;
    int columns = 0;
    db.Step(none, row, columns);
    EXPECT_EQ(L"a", row[0].m_text);

    // A trailing comment leaves a tail without statement, which is refused.
    const CKException e = CatchK([&] { db.Execute(L"INSERT INTO T(name) VALUES ('c'); -- done"); });
    EXPECT_EQ(K_ERROR_DB_STATEMENT_NOT_INITIALIZED, KErrorCode(e));
    // The INSERT before the comment had already run and is kept: a failing script does not undo
    // its earlier statements.
    EXPECT_EQ(3, db.ExecuteCount(L"SELECT count(*) FROM T"));

    // Prepare and Step of an INSERT do not move the last insert row id; only Execute does.
    CKStatement insert = db.Prepare(L"INSERT INTO T(name) VALUES ('d')", tail);
    db.Step(insert, row, columns);
    EXPECT_EQ(2, db.GetLastInsertRowID()); // the failed script did not get as far
}

// context is the vector passed to Execute; a row with an unexpected number of columns shows up as
// "?" in the comparison.
int CollectNames(void* context, int columns, CKDatabaseField* row)
{
    static_cast<std::vector<std::wstring>*>(context)->push_back(columns == 1 ? row[0].m_text : L"?");
    return 0;
}

TEST_F(Scripts, ExecuteWithCallbackSeesEveryRowOfTheFirstStatement)
{
    db.Execute(L"CREATE TABLE T (name TEXT); INSERT INTO T VALUES ('x'); INSERT INTO T VALUES ('y');");
    std::vector<std::wstring> names;
    db.Execute(L"SELECT name FROM T ORDER BY name; DELETE FROM T;", CollectNames, &names);
    EXPECT_EQ((std::vector<std::wstring>{L"x", L"y"}), names);
    EXPECT_EQ(2, db.ExecuteCount(L"SELECT count(*) FROM T")); // the tail was not run
}

TEST_F(Scripts, ExecuteCountAnswers)
{
    db.Execute(L"CREATE TABLE E (x); CREATE TABLE N (v INTEGER); INSERT INTO N VALUES (1099511627781);");
    EXPECT_EQ(0, db.ExecuteCount(L"SELECT count(*) FROM E"));
    // No row at all also counts as 0, just like a count(*) of 0.
    EXPECT_EQ(0, db.ExecuteCount(L"SELECT x FROM E"));
    // 1099511627781 is 2^40 + 5, so 5 is what remains in 32 bits.
    EXPECT_EQ(5, db.ExecuteCount(L"SELECT v FROM N")); // low 32 bits
    // NULL gives the smallest int, a negative number unlike the 0 of an empty result. It is
    // written as a subtraction because 2147483648 does not fit an int.
    EXPECT_EQ(-2147483647 - 1, db.ExecuteCount(L"SELECT NULL"));
    CKException e = CatchK([&] { db.ExecuteCount(L"SELECT 1, 2"); });
    EXPECT_EQ(K_ERROR_DB_UNEXPECTED_COLUMNS, KErrorCode(e));
    EXPECT_EQ(L"SQL select produced unexpected number of return columns.",
              KDbDescription(e, K_ERROR_DB_UNEXPECTED_COLUMNS));
    EXPECT_EQ(L"SELECT 1, 2", e.GetValue(L"SQL"));
    e = CatchK([&] { db.ExecuteCount(L"SELECT 'text'"); });
    EXPECT_EQ(K_ERROR_DB_INVALID_CONVERSION, KErrorCode(e));
}

TEST_F(Scripts, ScriptFilesInEveryEncoding)
{
    // IF NOT EXISTS lets the same script run once per file. The é has a different byte form in
    // UTF-8 and UTF-16, so a wrongly guessed encoding changes the stored text.
    const std::wstring script = L"CREATE TABLE IF NOT EXISTS S (v TEXT); INSERT INTO S VALUES ('caf\x00E9');";
    std::string utf16 = "\xFF\xFE";
    for (wchar_t c : script) {
        // Low byte first, as the mark FF FE announces: é, 00E9, becomes E9 00.
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    WriteFile(L"utf16.sql", utf16);
    char utf8[256] = {};
    const int u = WideCharToMultiByte(CP_UTF8, 0, script.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
    // With a length of -1 the count includes the terminator, which must not get into the file,
    // hence u - 1.
    WriteFile(L"utf8.sql", "\xEF\xBB\xBF" + std::string(utf8, static_cast<size_t>(u - 1)));
    char ansi[256] = {};
    const int n = WideCharToMultiByte(CP_ACP, 0, script.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr);
    WriteFile(L"ansi.sql", std::string(ansi, static_cast<size_t>(n - 1)));
    // Dropping the first two bytes removes the mark, so the encoding has to be recognized from the
    // content.
    WriteFile(L"utf16nomark.sql", utf16.substr(2));
    for (const wchar_t* name : {L"utf16.sql", L"utf8.sql", L"ansi.sql", L"utf16nomark.sql"})
        db.ExecuteScriptFile(folder.File(name));
    // One row from each of the four files, and only if the é arrived intact each time.
    EXPECT_EQ(4, db.ExecuteCount(L"SELECT count(*) FROM S WHERE v = 'caf\x00E9'"));
    EXPECT_NE(0, KErrorCode(CatchK([&] { db.ExecuteScriptFile(folder.File(L"none.sql")); })));
}

TEST_F(Scripts, TablesExist)
{
    db.Execute(L"CREATE TABLE Present (x);");
    EXPECT_TRUE(db.IsTableExists(L"Present"));
    EXPECT_FALSE(db.IsTableExists(L"Absent"));
    EXPECT_FALSE(db.IsTableExists(L""));
}

// ---- transactions ----------------------------------------------------------------------------

class Transactions : public Scripts {
protected:
    void SetUp() override
    {
        Scripts::SetUp();
        db.Execute(L"CREATE TABLE T (v INTEGER); INSERT INTO T VALUES (0); INSERT INTO T VALUES (0);");
        // Opened after the table is created and filled, so Seen starts at 2.
        observer.Open(path);
    }
    int Seen() { return observer.ExecuteCount(L"SELECT count(*) FROM T"); }
    CKDatabaseSQLite3 observer;
};

TEST_F(Transactions, OnlyTheOutermostBeginAndCommitReachTheDatabase)
{
    db.BeginTransaction();
    db.BeginTransaction();
    EXPECT_EQ(2, db.GetTransactionDepth());
    db.Execute(L"INSERT INTO T VALUES (1);");
    db.CommitTransaction();
    EXPECT_EQ(1, db.GetTransactionDepth());
    // The inner commit only lowered the depth from 2 to 1; the new row stays invisible to the
    // other connection.
    EXPECT_EQ(2, Seen()); // still inside the outer transaction
    db.CommitTransaction();
    EXPECT_EQ(0, db.GetTransactionDepth());
    EXPECT_EQ(3, Seen());

    // A commit without a transaction is a warning and nothing else; a begin after it works.
    db.CommitTransaction();
    EXPECT_EQ(0, db.GetTransactionDepth());
    db.BeginTransaction();
    db.Execute(L"INSERT INTO T VALUES (2);");
    db.CommitTransaction();
    EXPECT_EQ(4, Seen());
}

TEST_F(Transactions, AbortAtAnyDepthRollsEverythingBack)
{
    db.BeginTransaction();
    db.Execute(L"INSERT INTO T VALUES (1);");
    db.BeginTransaction();
    db.Execute(L"INSERT INTO T VALUES (2);");
    // One abort takes the depth from 2 straight to 0 and drops both inserted rows, leaving the two
    // of SetUp.
    db.AbortTransaction();
    EXPECT_EQ(0, db.GetTransactionDepth());
    EXPECT_EQ(2, db.ExecuteCount(L"SELECT count(*) FROM T"));
    db.CommitTransaction(); // warning only
    EXPECT_EQ(0, db.GetTransactionDepth());
    db.AbortTransaction();
    EXPECT_EQ(0, db.GetTransactionDepth());
}

TEST_F(Transactions, FailedCommitKeepsTheTransactionCounted)
{
    db.SetBusyRetry(200, 20);
    db.BeginTransaction();
    db.Execute(L"INSERT INTO T VALUES (1);");
    {
        // A reader in the middle of its rows holds the file: the COMMIT cannot finish.
        std::wstring tail;
        CKStatement reading = observer.Prepare(L"SELECT v FROM T", tail);
        CKDatabaseField* row = nullptr;
        int columns = 0;
        // After one step the SELECT is unfinished and keeps its shared lock, which the COMMIT
        // cannot get past. Leaving the block destroys the statement and so releases the lock.
        ASSERT_TRUE(observer.Step(reading, row, columns));
        const CKException e = CatchK([&] { db.CommitTransaction(); });
        EXPECT_EQ(K_ERROR_DB_TIMEOUT, KErrorCode(e));
        EXPECT_EQ(1, db.GetTransactionDepth());
    }
    db.CommitTransaction(); // the reader is gone: the same transaction commits now
    EXPECT_EQ(0, db.GetTransactionDepth());
    EXPECT_EQ(3, Seen());
}

TEST_F(Transactions, FailureThatEndedTheTransactionResetsTheCounter)
{
    // The SQL transaction ends behind the counter's back, as some COMMIT failures end it.
    db.BeginTransaction();
    // The counter still says 1, but SQLite has no transaction left, so the COMMIT fails. The
    // counter must follow SQLite to 0, or later begins would count as nested and never reach the
    // database.
    db.Execute(L"ROLLBACK;");
    CKException e = CatchK([&] { db.CommitTransaction(); });
    EXPECT_EQ(K_ERROR_DB_SQLITE, KErrorCode(e));
    EXPECT_EQ(0, db.GetTransactionDepth());

    db.BeginTransaction();
    db.BeginTransaction();
    // The same with depth 2 and an abort: the failed ROLLBACK must clear both levels, not just
    // one.
    db.Execute(L"COMMIT;");
    e = CatchK([&] { db.AbortTransaction(); });
    EXPECT_EQ(K_ERROR_DB_SQLITE, KErrorCode(e));
    EXPECT_EQ(0, db.GetTransactionDepth());

    // Nesting works again from the start.
    db.BeginTransaction();
    db.Execute(L"INSERT INTO T VALUES (9);");
    db.CommitTransaction();
    // Two rows of SetUp plus the 9; the transactions before it inserted nothing.
    EXPECT_EQ(3, Seen());
}

TEST_F(Transactions, FailedBeginLeavesTheCounter)
{
    db.Execute(L"BEGIN TRANSACTION;"); // outside the counter's knowledge
    // SQLite refuses a BEGIN inside a transaction. Had the depth risen to 1 anyway, the next begin
    // would be taken for a nested one.
    EXPECT_EQ(K_ERROR_DB_SQLITE, KErrorCode(CatchK([&] { db.BeginTransaction(); })));
    EXPECT_EQ(0, db.GetTransactionDepth());
    db.Execute(L"ROLLBACK;");
}

// ---- integrity -------------------------------------------------------------------------------

TEST(Integrity, SoundDamagedMissingAndEmptyFiles)
{
    KScratchFolder folder;
    CKDatabaseSQLite3 unopened;
    VARIANT_BOOL result = VARIANT_TRUE;
    // A database that was never opened answers false without throwing; result starts as true so
    // that the change is visible.
    unopened.CheckIntegrity(result);
    EXPECT_EQ(VARIANT_FALSE, result);

    const std::wstring path = folder.File(L"sound.db");
    {
        CKDatabaseSQLite3 db;
        db.Open(path);
        db.Execute(L"CREATE TABLE T (v TEXT); CREATE INDEX TV ON T(v);");
        db.BeginTransaction();
        // The keys run from value10000 to value10999, all of one length, so one can be overwritten
        // in place.
        for (int i = 0; i < 1000; ++i)
            db.Execute(db.FormatSQL(L"INSERT INTO T VALUES (%Q);", (L"value" + std::to_wstring(10000 + i)).c_str()));
        db.CommitTransaction();
        db.CheckIntegrity(result);
        EXPECT_EQ(VARIANT_TRUE, result);
    }

    // Change one key inside the index: the pages stay readable, the index no longer matches.
    std::string bytes;
    {
        std::ifstream in(path.c_str(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A database made through the UTF-16 open stores its text as UTF-16LE.
    std::string key;
    for (char c : std::string("value10500")) {
        key += c;
        key += '\0';
    }
    // Each value is stored twice, in the table and in the index; the last copy in the file is
    // taken as the index's. The check below makes sure that two different copies were found.
    const size_t at = bytes.rfind(key);
    ASSERT_NE(std::string::npos, at);
    ASSERT_NE(at, bytes.find(key));
    // Byte 18 is the low byte of the tenth character, so value10500 becomes value10501 in one copy
    // only.
    bytes[at + 18] = '1';
    {
        std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    CKDatabaseSQLite3 damaged;
    damaged.Open(path, KDB_OPEN_READONLY);
    result = VARIANT_TRUE;
    damaged.CheckIntegrity(result);
    EXPECT_EQ(VARIANT_FALSE, result);

    // An empty file is not checked (and not sound).
    const std::wstring empty = folder.File(L"empty.db");
    // Creates a file of zero bytes and closes it at once, since the handle shares nothing and
    // would block the open below.
    CloseHandle(CreateFileW(empty.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    CKDatabaseSQLite3 db;
    db.Open(empty);
    result = VARIANT_TRUE;
    db.CheckIntegrity(result);
    EXPECT_EQ(VARIANT_FALSE, result);
}

} // namespace
