/*
 * Runs the SQLite statement layer against real files: preparing, stepping, typed columns, blob
 * binding, error reports, interruption, limits on what a file may do, and waiting for a lock. A
 * fixture gives each of its tests a new database with two rows. A test prepares a statement and
 * calls Step, which hands out a pointer to a row table and a column count and returns false at the
 * end; the statements of a database share that table, so a later Step changes what an earlier
 * pointer shows. The StatementsOpen tests use their own files with separate writer and reader
 * objects, and the lock tests hold the file through the raw SQLite API.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "KDbTestSupport.h"
#include "KStatementSQLite3.h"

namespace {

// The column kinds of a phone's metadata database: ids, texts, times, flags, sizes and thumbnails.
const wchar_t kPhoneSchema[] =
    L"CREATE TABLE Items (ItemID TEXT PRIMARY KEY, ParentID TEXT, Title TEXT, Size INTEGER, Created REAL,"
    L" Deleted INTEGER, Rating REAL, Thumbnail BLOB);"
    L"INSERT INTO Items VALUES ('{A1}', NULL, 'Holiday', 4096, 45000.5, 0, 2.5, x'00FF10');"
    L"INSERT INTO Items VALUES ('{A2}', '{A1}', NULL, NULL, NULL, 1, NULL, NULL);";

// The database is declared after the folder, so it is destroyed first, while the folder object
// still exists.
class Statements : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = folder.File(L"phone.db");
        db.Open(path);
        // One Execute call runs the whole script, the CREATE TABLE and both INSERTs.
        db.Execute(kPhoneSchema);
    }
    KScratchFolder folder;
    std::wstring path;
    CKDatabaseSQLite3 db;
};

TEST_F(Statements, RowsCarryTypedColumnsAndNullsKeepThePreviousValue)
{
    // The marker text shows that Prepare writes the tail even when nothing follows the statement.
    std::wstring tail = L"untouched";
    CKStatement statement = db.Prepare(L"SELECT * FROM Items ORDER BY ItemID", tail);
    EXPECT_EQ(L"", tail); // SQLite points the tail at the end of the text
    CKDatabaseField* row = nullptr;
    int columns = 0;
    // An ASSERT and not an EXPECT, because the lines below read through the row pointer, which
    // stays null if no row came.
    ASSERT_TRUE(db.Step(statement, row, columns));
    ASSERT_EQ(8, columns);
    EXPECT_EQ(L"ItemID", row[0].m_name);
    EXPECT_EQ(L"Thumbnail", row[7].m_name);
    EXPECT_EQ(KDBTYPE_STRING, row[0].m_type);
    EXPECT_EQ(L"{A1}", row[0].m_text);
    EXPECT_TRUE(row[1].m_null);
    // The type follows the value in this row and not the declaration: ParentID is declared TEXT
    // but has type none while it is NULL.
    EXPECT_EQ(KDBTYPE_NONE, row[1].m_type);
    EXPECT_EQ(KDBTYPE_LONG, row[3].m_type);
    EXPECT_EQ(4096, db.ConvertTo_KDBTYPE_LONG(row[3]));
    EXPECT_EQ(KDBTYPE_DOUBLE, row[4].m_type);
    // Times are stored as REAL, so a timestamp arrives as a double and only the converter chosen
    // by the caller makes it a time.
    EXPECT_EQ(45000.5, db.ConvertTo_KDBTYPE_TIMESTAMP(row[4]));
    EXPECT_EQ(VARIANT_FALSE, db.ConvertTo_KDBTYPE_BOOL(row[5]));
    EXPECT_EQ(KDBTYPE_BLOB, row[7].m_type);
    ASSERT_EQ(3, row[7].m_blob.GetSize());
    // This is the second byte of x'00FF10'. It is read as unsigned, since 0xFF in a signed char
    // would compare as -1.
    EXPECT_EQ(0xFF, static_cast<const unsigned char*>(row[7].m_blob.GetBuf())[1]);

    ASSERT_TRUE(db.Step(statement, row, columns));
    EXPECT_EQ(L"{A2}", row[0].m_text);
    // NULL columns: type 0 and the flag, the first row's values stay in the members.
    EXPECT_TRUE(row[2].m_null);
    EXPECT_EQ(KDBTYPE_NONE, row[2].m_type);
    EXPECT_EQ(L"Holiday", row[2].m_text);
    // The member still holds 4096 from the first row, while the converter below answers with the
    // null constant. Code that reads members directly has to look at m_null first.
    EXPECT_EQ(4096, row[3].m_integer);
    EXPECT_EQ(KDB_NULL_LONG, db.ConvertTo_KDBTYPE_LONG(row[3]));
    EXPECT_EQ(3, row[7].m_blob.GetSize());
    EXPECT_EQ(VARIANT_TRUE, db.ConvertTo_KDBTYPE_BOOL(row[5]));

    // The odd value shows that Step leaves the count alone when there is no further row.
    columns = 77;
    EXPECT_FALSE(db.Step(statement, row, columns));
    EXPECT_EQ(77, columns);
}

TEST_F(Statements, TailIsTheTextAfterTheFirstStatement)
{
    std::wstring tail;
    CKStatement statement = db.Prepare(L"SELECT 1; SELECT 2;", tail);
    // Only the first statement is compiled. The tail starts right after its semicolon, so the
    // space is kept, and a caller can pass the tail to Prepare again to go on.
    EXPECT_EQ(L" SELECT 2;", tail);
}

TEST_F(Statements, TwoStatementsShareTheRowTable)
{
    std::wstring tail;
    CKStatement a = db.Prepare(L"SELECT Title AS A FROM Items WHERE ItemID='{A1}'", tail);
    CKStatement b = db.Prepare(L"SELECT ItemID AS B, Size FROM Items ORDER BY ItemID", tail);
    CKDatabaseField* row = nullptr;
    int columns = 0;
    // Statement b goes first, so that it has already read its column names when a overwrites them.
    ASSERT_TRUE(db.Step(b, row, columns));
    EXPECT_EQ(L"B", row[0].m_name);
    ASSERT_TRUE(db.Step(a, row, columns));
    EXPECT_EQ(L"A", row[0].m_name);
    EXPECT_EQ(L"Holiday", row[0].m_text);
    ASSERT_TRUE(db.Step(b, row, columns)); // b read its names on its first row only
    // The name comes from a but the text below it from b. Names in the row table therefore hold
    // only until another statement gives its first row.
    EXPECT_EQ(L"A", row[0].m_name);
    EXPECT_EQ(L"{A2}", row[0].m_text);
}

TEST_F(Statements, BlobsGoInThroughBindingAndComeBackWhole)
{
    // The pattern starts with a zero byte and repeats every 256 bytes, so a copy that stops at a
    // terminator would show. The cast keeps the low byte: i = 40 gives 280, stored as 24.
    std::string bytes(70000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    CKDatabaseField fields[2];
    fields[0].m_name = L"ItemID";
    db.ConvertFrom_KDBTYPE_STRING(L"{B1}", fields[0]);
    fields[1].m_name = L"Thumbnail";
    // Only the type and the flag are set. The bytes do not pass through the field but are bound to
    // the "?" that the generator writes for it.
    fields[1].m_type = KDBTYPE_BLOB;
    fields[1].m_null = false;
    const std::wstring sql = db.GenerateInsertSQL(L"Items", fields, 2);
    EXPECT_EQ(L"INSERT INTO Items (\"ItemID\",\"Thumbnail\") VALUES ('{B1}',?)", sql);
    {
        std::wstring tail;
        CKStatement insert = db.Prepare(sql, tail);
        // Parameters are numbered from 1 and count only the "?" marks. The blob is the second
        // field but the first parameter, as the ItemID is written as a literal. Binding has to
        // come between Prepare and Step.
        insert.GetImpl()->BindBLOB(bytes.data(), static_cast<int>(bytes.size()), 1);
        CKDatabaseField* row = nullptr;
        int columns = 0;
        // An INSERT gives no rows, so false here means that it ran to its end; a failure would
        // throw.
        EXPECT_FALSE(db.Step(insert, row, columns));

        // SQLite numbers parameters from 1, so index 0 names none.
        const CKException e = CatchK([&] { insert.GetImpl()->BindBLOB("x", 1, 0); });
        EXPECT_EQ(K_ERROR_DB_SQLITE, KErrorCode(e));
        EXPECT_EQ(L"SQLite error.", KDbDescription(e, K_ERROR_DB_SQLITE));
    }
    std::wstring tail;
    CKStatement select = db.Prepare(L"SELECT Thumbnail FROM Items WHERE ItemID='{B1}'", tail);
    CKDatabaseField* row = nullptr;
    int columns = 0;
    ASSERT_TRUE(db.Step(select, row, columns));
    // The sizes must match before the compare below, which would otherwise read past the end of a
    // shorter blob.
    ASSERT_EQ(static_cast<long long>(bytes.size()), row[0].m_blob.GetSize());
    EXPECT_EQ(0, memcmp(bytes.data(), row[0].m_blob.GetBuf(), bytes.size()));

    // A wrapper that holds no statement reports that it is not initialized, a different code from
    // SQLite's own errors.
    CKStatementSQLite3 empty(nullptr);
    EXPECT_EQ(K_ERROR_NOT_INITIALIZED, KErrorCode(CatchK([&] { empty.BindBLOB("x", 1, 1); })));
}

TEST_F(Statements, LowerFoldsNonAsciiTextAndKeepsNull)
{
    // SQLite's built-in lower folds only ASCII letters, so this passes only with the layer's
    // replacement. When editing these texts, keep hex digits from directly following a \x escape,
    // or the compiler takes them as part of it.
    EXPECT_EQ(L"\x00E4pfel \x00F6l \x00E9t\x00E9 abc", KDbFirstText(db, L"SELECT lower('\x00C4pfel \x00D6L \x00C9T\x00C9 ABC')"));
    // The mark <null> lets the test tell a NULL from the empty text of the next line.
    EXPECT_EQ(L"<null>", KDbFirstText(db, L"SELECT lower(NULL)"));
    EXPECT_EQ(L"", KDbFirstText(db, L"SELECT lower('')"));
    // Usable from the schema as well (indexes of a phone's file), where only innocuous functions may run.
    db.Execute(L"CREATE INDEX ItemsTitle ON Items(lower(Title)); INSERT INTO Items(ItemID, Title) VALUES ('{C}', '\x00DC');");
    // The filter repeats the indexed expression, so SQLite can answer it from the index. SQLite
    // accepts only deterministic functions in an index, so the replacement has to be registered as
    // one.
    EXPECT_EQ(L"{C}", KDbFirstText(db, L"SELECT ItemID FROM Items WHERE lower(Title) = '\x00FC'"));
}

TEST_F(Statements, ClosedDatabaseAndEmptyStatementsAreRefused)
{
    std::wstring tail;
    // SQLite compiles a text with nothing but a comment to no statement at all and reports no
    // error, so the refusal comes only at Step.
    CKStatement comment = db.Prepare(L"-- nothing here", tail);
    CKDatabaseField* row = nullptr;
    int columns = 0;
    CKException e = CatchK([&] { db.Step(comment, row, columns); });
    EXPECT_EQ(K_ERROR_DB_STATEMENT_NOT_INITIALIZED, KErrorCode(e));
    EXPECT_EQ(L"Database statement not initialized.", KDbDescription(e, K_ERROR_DB_STATEMENT_NOT_INITIALIZED));

    CKStatement cleared = db.Prepare(L"SELECT 1", tail);
    cleared.Clear();
    EXPECT_EQ(K_ERROR_DB_STATEMENT_NOT_INITIALIZED, KErrorCode(CatchK([&] { db.Step(cleared, row, columns); })));

    // This statement is a good one from the open database, so the error below can only come from
    // the state of the object that is asked to step it.
    CKStatement live = db.Prepare(L"SELECT 1", tail);
    CKDatabaseSQLite3 closed;
    e = CatchK([&] { closed.Prepare(L"SELECT 1", tail); });
    EXPECT_EQ(K_ERROR_DB_NOT_OPEN, KErrorCode(e));
    EXPECT_EQ(L"Cannot perform operation, database is not open.", KDbDescription(e, K_ERROR_DB_NOT_OPEN));
    EXPECT_EQ(K_ERROR_DB_NOT_OPEN, KErrorCode(CatchK([&] { closed.Step(live, row, columns); })));
    EXPECT_EQ(K_ERROR_DB_NOT_OPEN, KErrorCode(CatchK([&] { closed.Execute(L"SELECT 1"); })));
}

TEST_F(Statements, SQLiteErrorsCarryTheRealMessageCodeAndSQL)
{
    // Prepare failure.
    std::wstring tail;
    // A syntax error comes up while the text is compiled, so Prepare throws and there is no
    // statement to step.
    CKException e = CatchK([&] { db.Prepare(L"SELEC nothing", tail); });
    EXPECT_EQ(K_ERROR_DB_SQLITE, KErrorCode(e));
    EXPECT_EQ(L"SQLite3 error: near \"SELEC\": syntax error", KDbDescription(e, K_ERROR_DB_SQLITE));
    EXPECT_TRUE(e.HasValue(L"sqlite-errorcode", SQLITE_ERROR));
    EXPECT_EQ(L"SELEC nothing", e.GetValue(L"SQL"));

    // A failing step reports its own error (a constraint), not a generic one.
    const std::wstring insert = L"INSERT INTO Items(ItemID) VALUES ('{A1}')";
    // Prepare succeeds, because the duplicate key shows only when the row is written. The fixture
    // has already stored {A1}.
    CKStatement statement = db.Prepare(insert, tail);
    CKDatabaseField* row = nullptr;
    int columns = 0;
    e = CatchK([&] { db.Step(statement, row, columns); });
    EXPECT_EQ(K_ERROR_DB_SQLITE, KErrorCode(e));
    EXPECT_EQ(L"SQLite3 error: UNIQUE constraint failed: Items.ItemID", KDbDescription(e, K_ERROR_DB_SQLITE));
    // This is SQLite's primary result code, not an extended one such as
    // SQLITE_CONSTRAINT_PRIMARYKEY, so callers can compare with the plain constants.
    EXPECT_TRUE(e.HasValue(L"sqlite-errorcode", SQLITE_CONSTRAINT));
    EXPECT_EQ(insert, e.GetValue(L"SQL"));
}

TEST_F(Statements, InterruptStopsARunningStepWithItsOwnError)
{
    std::wstring tail;
    // count(*) gives its row only after the recursion ends, which it does not, so a single Step
    // runs until it is interrupted.
    CKStatement endless = db.Prepare(
        L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n", tail);
    std::thread interrupter([&] {
        // The pause lets the step get going first. SQLite's interrupt acts on statements that are
        // running, so one sent too early would be lost and the step would go on.
        Sleep(200);
        db.Interrupt();
    });
    CKDatabaseField* row = nullptr;
    int columns = 0;
    const CKException e = CatchK([&] { db.Step(endless, row, columns); });
    // Joined before the captured locals go out of scope; destroying a thread that is still
    // joinable would end the process.
    interrupter.join();
    EXPECT_EQ(L"SQLite3 error: interrupted", KDbDescription(e, K_ERROR_DB_SQLITE));
    EXPECT_TRUE(e.HasValue(L"sqlite-errorcode", SQLITE_INTERRUPT));
    CKDatabaseSQLite3 closed;
    closed.Interrupt(); // nothing to interrupt
}

TEST_F(Statements, FullDatabaseAddsTheSystemDiskFullEntry)
{
    // At SQLite's default of 4096 bytes a page, three pages are 12288 bytes, far less than the
    // 100000 of the blob below.
    db.Execute(L"PRAGMA max_page_count = 3;");
    const CKException e = CatchK([&] {
        db.Execute(L"CREATE TABLE Big (x); INSERT INTO Big VALUES (zeroblob(100000));");
    });
    EXPECT_EQ(L"SQLite3 error: database or disk is full", KDbDescription(e, K_ERROR_DB_SQLITE));
    EXPECT_TRUE(e.HasValue(L"sqlite-errorcode", SQLITE_FULL));
    // The full disk is reported twice in one exception: as SQLite's own error and as the Windows
    // error 112 (0x70) in HRESULT form, 0x80070070. The Windows form becomes the exception's code,
    // so callers that test for K_ERROR_DB_SQLITE alone will not match this case.
    EXPECT_EQ(CKException::GetSystemErrorMessage(ERROR_DISK_FULL),
              KDbDescription(e, static_cast<int>(0x80070070)));
    EXPECT_EQ(static_cast<int>(0x80070070), KErrorCode(e));
}

TEST_F(Statements, ResultWiderThanTheRowTableIsRefused)
{
    std::wstring wide = L"SELECT 1";
    // The text already holds one column, so the loop starts at 1 and ends with one column more
    // than the table can take.
    for (int i = 1; i < KDB_MAX_COLUMNS + 1; ++i)
        wide += L",1";
    std::wstring tail;
    CKStatement statement = db.Prepare(wide, tail);
    CKDatabaseField* row = nullptr;
    int columns = 0;
    const CKException e = CatchK([&] { db.Step(statement, row, columns); });
    EXPECT_EQ(K_ERROR_DB_UNEXPECTED_COLUMNS, KErrorCode(e));
    EXPECT_TRUE(e.HasValue(L"Columns", KDB_MAX_COLUMNS + 1));
    // The refusal comes before the count is handed out, so the caller's variable keeps its value.
    EXPECT_EQ(0, columns);

    std::wstring fits = L"SELECT 1";
    for (int i = 1; i < KDB_MAX_COLUMNS; ++i)
        fits += L",2";
    CKStatement ok = db.Prepare(fits, tail);
    ASSERT_TRUE(db.Step(ok, row, columns));
    EXPECT_EQ(KDB_MAX_COLUMNS, columns);
    // The last slot has index KDB_MAX_COLUMNS - 1. A full row is accepted, so the limit itself is
    // still allowed.
    EXPECT_EQ(2, row[KDB_MAX_COLUMNS - 1].m_integer);
}

TEST(StatementsOpen, ReadOnlyOpenNeverCreatesNorWrites)
{
    KScratchFolder folder;
    const std::wstring missing = folder.File(L"missing.db");
    CKDatabaseSQLite3 reader;
    CKException e = CatchK([&] { reader.Open(missing, KDB_OPEN_READONLY); });
    EXPECT_EQ(K_ERROR_DB_SQLITE, KErrorCode(e));
    EXPECT_TRUE(e.HasValue(L"sqlite-errorcode", SQLITE_CANTOPEN));
    // Opening involves no statement, so the SQL value of the exception is empty.
    EXPECT_TRUE(e.GetValue(L"SQL").empty());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(missing.c_str()));
    // The same object is closed and used again below, so a failed Open must not spoil it for a
    // later one.
    reader.Close();

    const std::wstring copy = folder.File(L"copy.db");
    {
        // The writer lives only in this block, so it is gone before the reader opens the file.
        CKDatabaseSQLite3 writer;
        writer.Open(copy);
        writer.Execute(L"CREATE TABLE T (x); INSERT INTO T VALUES (1);");
    }
    reader.Open(copy, KDB_OPEN_READONLY);
    EXPECT_EQ(1, reader.ExecuteCount(L"SELECT count(*) FROM T"));
    // The defensive settings keep double-quoted text literals, which the phone queries use.
    EXPECT_EQ(1, reader.ExecuteCount(L"SELECT count(*) FROM T WHERE CAST(x AS TEXT) = \"1\""));
    e = CatchK([&] { reader.Execute(L"INSERT INTO T VALUES (2);"); });
    EXPECT_TRUE(e.HasValue(L"sqlite-errorcode", SQLITE_READONLY));
    // The schema cannot be rewritten by hand, even when asked.
    reader.Close();
    // Opened for writing this time, so the refusal below cannot come from read-only mode.
    reader.Open(copy);
    reader.Execute(L"PRAGMA writable_schema = ON;");
    e = CatchK([&] { reader.Execute(L"UPDATE sqlite_master SET sql = 'x';"); });
    EXPECT_EQ(K_ERROR_DB_SQLITE, KErrorCode(e));
    EXPECT_EQ(1, reader.ExecuteCount(L"SELECT count(*) FROM T"));
}

// A function with a side effect, as an application would register it (not marked innocuous).
void CountingFunction(sqlite3_context* context, int, sqlite3_value**)
{
    // The count lasts as long as the process, so the result changes with each call. The tests
    // count rows and do not compare the number.
    static int calls = 0;
    sqlite3_result_int(context, ++calls);
}

// A phone's database can hold views that never end: one over an endless recursive query, one that
// gives rows without end. Read as outside input, each statement stops with an error instead.
TEST(StatementsOpen, ReadOnlyDatabaseBoundsTheWorkOfAStatement)
{
    KScratchFolder folder;
    const std::wstring copy = folder.File(L"hostile.db");
    {
        CKDatabaseSQLite3 writer;
        writer.Open(copy);
        writer.Execute(L"CREATE TABLE Items (id INTEGER); INSERT INTO Items VALUES (1);");
        // Creating a view only stores its text, so this returns at once although the query has no
        // end.
        writer.Execute(L"CREATE VIEW Endless AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                       L"SELECT x FROM c;");
    }
    CKDatabaseSQLite3 reader;
    reader.Open(copy, KDB_OPEN_READONLY);
    EXPECT_EQ(1, reader.ExecuteCount(L"SELECT count(*) FROM Items"));
    // Here the endless work lies inside a single Step, as count(*) needs all the rows first.
    const CKException counted = CatchK([&] { reader.ExecuteCount(L"SELECT count(*) FROM Endless"); });
    EXPECT_EQ(KErrorCode(counted), K_ERROR_DB_SQLITE);
    EXPECT_EQ(counted.GetValue(L"SQL"), L"SELECT count(*) FROM Endless");
    const CKException rows = CatchK([&] {
        std::wstring tail;
        CKStatement statement = reader.Prepare(L"SELECT x FROM Endless", tail);
        CKDatabaseField* row = nullptr;
        int columns = 0;
        // Here each Step returns quickly with a row, so the bound has to add up over the steps of
        // the statement. The loop's own limit keeps the test finite if no error comes; the check
        // below then fails.
        for (long long n = 0; n < 100000000LL && reader.Step(statement, row, columns); ++n) {
        }
    });
    EXPECT_EQ(KErrorCode(rows), K_ERROR_DB_SQLITE);
    // The bound is per statement: the next one runs.
    EXPECT_EQ(1, reader.ExecuteCount(L"SELECT count(*) FROM Items"));
}

TEST(StatementsOpen, SchemaOfTheFileIsNotTrusted)
{
    KScratchFolder folder;
    const std::wstring copy = folder.File(L"copy.db");
    {
        CKDatabaseSQLite3 writer;
        writer.Open(copy);
        // SQLite does not look up functions when a view is created, so the writer can store a call
        // to counting() without having registered it.
        writer.Execute(L"CREATE TABLE T (x); INSERT INTO T VALUES (1);"
                       L"CREATE VIEW Counted AS SELECT counting() AS n FROM T;"
                       L"CREATE VIEW Folded AS SELECT lower('\x00C4') AS t FROM T;");
    }
    // Both modes run the same checks, so the restrictions on the schema do not depend on opening
    // read-only.
    for (KDBOPENMODE mode : {KDB_OPEN_READONLY, KDB_OPEN_READWRITE}) {
        CKDatabaseSQLite3 reader;
        reader.Open(copy, mode);
        reader.CreateSQLite3Function("counting", 0, CountingFunction, SQLITE_UTF8);
        EXPECT_EQ(1, reader.ExecuteCount(L"SELECT count(*) FROM (SELECT counting())")); // called directly: fine
        // A view of the file may not call it: the schema is not trusted.
        CKException e = CatchK([&] { reader.ExecuteCount(L"SELECT n FROM Counted"); });
        EXPECT_EQ(K_ERROR_DB_SQLITE, KErrorCode(e));
        EXPECT_EQ(L"SQLite3 error: unsafe use of counting()", KDbDescription(e, K_ERROR_DB_SQLITE));
        // The replacement lower is pure and stays usable from the schema.
        EXPECT_EQ(L"\x00E4", KDbFirstText(reader, L"SELECT t FROM Folded"));
        // No code is loaded from SQL (a build without extension loading lacks the function).
        e = CatchK([&] { reader.Execute(L"SELECT load_extension('evil.dll');"); });
        const std::wstring refused = KDbDescription(e, K_ERROR_DB_SQLITE);
        EXPECT_TRUE(refused == L"SQLite3 error: not authorized" ||
                    refused == L"SQLite3 error: no such function: load_extension")
            << KDbNarrow(refused);
    }
}

// ---- a database locked by another connection -------------------------------------------------

struct Locker {
    explicit Locker(const std::wstring& path)
    {
        sqlite3_open16(path.c_str(), &db);
        // An exclusive transaction keeps readers out as well, at least in SQLite's default journal
        // mode, so even a SELECT on another connection has to wait.
        sqlite3_exec(db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
    }
    void Release() { sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr); }
    // Closing the connection rolls back an open transaction, so the lock also ends when Release
    // was not called.
    ~Locker() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

// Gives the lock tests a suite name of their own, with the same setup.
class Busy : public Statements {};

TEST_F(Busy, RetriesUntilTheOtherSideLetsGo)
{
    db.SetBusyRetry(5000, 50);
    // The lock is taken in the constructor, before the query below can start.
    Locker locker(path);
    std::thread release([&] {
        Sleep(400);
        locker.Release();
    });
    const DWORD start = GetTickCount();
    EXPECT_EQ(2, db.ExecuteCount(L"SELECT count(*) FROM Items"));
    const DWORD elapsed = GetTickCount() - start;
    release.join();
    EXPECT_GE(elapsed, 350u);
    // The lower limit lies under the 400 ms pause, because the thread may start before the clock
    // is read and GetTickCount moves in coarse steps. The upper one lies under the 5000 ms wait,
    // so a pass means that the release ended it. The unsigned difference stays right when the tick
    // count wraps.
    EXPECT_LT(elapsed, 4000u);
}

TEST_F(Busy, FailsWithTimeoutWhenTheLockIsNeverReleased)
{
    // A prepared statement whose step meets the lock, with the real five seconds.
    std::wstring tail;
    // Prepared before the lock exists, so the schema is already read and the step is the first to
    // meet the lock.
    CKStatement statement = db.Prepare(L"SELECT count(*) FROM Items", tail);
    Locker locker(path);
    CKDatabaseField* row = nullptr;
    int columns = 0;
    const DWORD start = GetTickCount();
    CKException e = CatchK([&] { db.Step(statement, row, columns); });
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ(K_ERROR_DB_TIMEOUT, KErrorCode(e));
    EXPECT_EQ(L"Database operation timeout. Database was locked.", KDbDescription(e, K_ERROR_DB_TIMEOUT));
    EXPECT_GE(elapsed, 5000u);
    EXPECT_LT(elapsed, 8000u);

    // The same on the prepare road, with a short wait.
    CKDatabaseSQLite3 other;
    // Open succeeds in spite of the lock. A new connection has not read the schema yet, so Prepare
    // has to read the file and meets the lock there.
    other.Open(path);
    other.SetBusyRetry(300, 20);
    e = CatchK([&] { other.Prepare(L"SELECT * FROM Items", tail); });
    EXPECT_EQ(K_ERROR_DB_TIMEOUT, KErrorCode(e));
}

} // namespace
