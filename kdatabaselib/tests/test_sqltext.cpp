/*
 * Checks the SQL text that the database layer builds: literals for single fields, printf-like
 * formatting, and whole INSERT, UPDATE, DELETE and SELECT statements. Fields are filled through
 * the ConvertFrom calls or by setting their members, then turned into one literal or passed as an
 * array with a count to a statement generator. One test opens a scratch file and runs the
 * generated statements in order, so SQLite's own parser checks the quoting too. The other tests
 * compare strings on a database object that is not open, since building text needs no connection.
 */
#include <gtest/gtest.h>

#include <limits>

#include "KDbTestSupport.h"

namespace {

// Goes through the string converter, so an empty value would give a NULL field and not an empty
// text.
CKDatabaseField Text(CKDatabase& db, const wchar_t* name, const wchar_t* value)
{
    CKDatabaseField f;
    f.m_name = name;
    db.ConvertFrom_KDBTYPE_STRING(value, f);
    return f;
}

// KDB_NULL_LONG as the value gives a NULL field, which GeneratedStatements uses for Size.
CKDatabaseField Long(CKDatabase& db, const wchar_t* name, long long value)
{
    CKDatabaseField f;
    f.m_name = name;
    db.ConvertFrom_KDBTYPE_LONG(value, f);
    return f;
}

TEST(SQLText, LiteralsOfEveryFieldType)
{
    CKDatabaseSQLite3 db;
    // One field serves all the cases in turn, so a setter also has to replace the type and null
    // flag that the case before it left behind.
    CKDatabaseField f;
    // Doubles and timestamps are both written as plain numbers with ten decimals, so 45000.125
    // becomes 45000.1250000000. A blob has no literal: its "?" is a parameter to be bound after
    // the statement is prepared.
    const struct {
        const char* name;
        std::function<void()> set;
        const wchar_t* literal;
    } cases[] = {
        {"text with quotes", [&] { db.ConvertFrom_KDBTYPE_STRING(L"it's 'quoted'", f); }, L"'it''s ''quoted'''"},
        {"empty text is null", [&] { db.ConvertFrom_KDBTYPE_STRING(L"", f); }, L"NULL"},
        {"long", [&] { db.ConvertFrom_KDBTYPE_LONG(-1099511627776LL, f); }, L"-1099511627776"},
        {"long null", [&] { db.ConvertFrom_KDBTYPE_LONG(KDB_NULL_LONG, f); }, L"NULL"},
        {"double", [&] { db.ConvertFrom_KDBTYPE_DOUBLE(1.5, f); }, L"1.5000000000"},
        {"timestamp", [&] { db.ConvertFrom_KDBTYPE_TIMESTAMP(45000.125, f); }, L"45000.1250000000"},
        {"timestamp null", [&] { db.ConvertFrom_KDBTYPE_TIMESTAMP(0.0, f); }, L"NULL"},
        {"bool", [&] { db.ConvertFrom_KDBTYPE_BOOL(VARIANT_TRUE, f); }, L"1"},
        {"blob", [&] { f.m_type = KDBTYPE_BLOB; f.m_null = false; }, L"?"},
        {"NULL column", [&] { f.m_type = KDBTYPE_NONE; f.m_null = true; }, L"NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        EXPECT_EQ(c.literal, db.GetSQLValueString(f));
    }
    // A type with no literal must raise an error. The null flag is cleared because the last case
    // left it set.
    f.m_type = 9;
    f.m_null = false;
    const CKException e = CatchK([&] { db.GetSQLValueString(f); });
    EXPECT_EQ(K_ERROR_DB_UNSUPPORTED_TYPE, KErrorCode(e));
    EXPECT_EQ(L"Unsupported database type.", KDbDescription(e, K_ERROR_DB_UNSUPPORTED_TYPE));
    EXPECT_TRUE(e.HasValue(L"KDBType", 9));
}

TEST(SQLText, FormatQuotesTextAndFormatsTheRestLikePrintf)
{
    CKDatabaseSQLite3 db;
    // Both letters add the surrounding quotes and double the inner ones. SQLite's own printf
    // differs here: its %q only doubles.
    EXPECT_EQ(L"'O''Brien'", db.FormatSQL(L"%Q", L"O'Brien"));
    EXPECT_EQ(L"'O''Brien'", db.FormatSQL(L"%q", L"O'Brien"));
    EXPECT_EQ(L"''", db.FormatSQL(L"%Q", L""));
    // Null text gives an empty literal, not the word NULL. A column that should become NULL has to
    // go through a field instead.
    EXPECT_EQ(L"''", db.FormatSQL(L"%Q", static_cast<const wchar_t*>(nullptr)));
    EXPECT_EQ(L"id=7;", db.FormatSQL(L"id=%d;", 7));
    EXPECT_EQ(L"SELECT * FROM T WHERE a='x''y' AND b=-3 AND c=2.50 AND d=Tab;",
              db.FormatSQL(L"SELECT * FROM T WHERE a=%Q AND b=%d AND c=%.2f AND d=%s;", L"x'y", -3, 2.5, L"Tab"));
    // %s puts its text in bare, which suits table names and numbers held as text: 12345678901 is
    // too large for the int that %d takes.
    EXPECT_EQ(L"(12345678901,'')", db.FormatSQL(L"(%s,%q)", L"12345678901", L""));
    EXPECT_EQ(L"plain", db.FormatSQL(L"plain"));
    // A 64-bit conversion takes its whole argument; the next one still finds its own.
    EXPECT_EQ(L"1099511627776,'a'", db.FormatSQL(L"%I64d,%Q", 1099511627776LL, L"a"));
    // EscapeSQL doubles quotes but adds none around the text. It does not notice text that is
    // already escaped: two quotes become four, so it must be applied once only.
    EXPECT_EQ(L"no quotes", CKDatabase::EscapeSQL(L"no quotes"));
    EXPECT_EQ(L"a''''b", CKDatabase::EscapeSQL(L"a''b"));
}

TEST(SQLText, FormatRefusesConversionsWithoutAClass)
{
    CKDatabaseSQLite3 db;
    const struct {
        const wchar_t* format;
        const wchar_t* item;
    } cases[] = {{L"%d%Q", L"unsupported format:%d%Q"}, {L"x = %", L"unsupported format:%"},
                 {L"x = %y;", L"unsupported format:%y"}};
    // The reported item starts at the percent sign and leaves out the text before it: "x = %y;"
    // gives "%y". Two conversions with nothing between them are refused as one item.
    for (const auto& c : cases) {
        SCOPED_TRACE(KDbNarrow(c.format));
        const CKException e = CatchK([&] { db.FormatSQL(c.format, 1, L"a"); });
        EXPECT_EQ(K_ERROR_INVALID_STRING_FORMAT, KErrorCode(e));
        EXPECT_EQ(c.format, e.GetValue(L"String"));
        EXPECT_EQ(c.item, e.GetValue(CKException::CleanParameterName(L"Invalid item")));
        EXPECT_NE(std::wstring::npos, e.GetStackTrace().find(L"CKDatabase::FormatSQL"));
    }
}

TEST(SQLText, GeneratedStatements)
{
    CKDatabaseSQLite3 db;
    // Column names stand in double quotes in the INSERT and SET lists but bare in WHERE, so a key
    // column's name must be valid SQL without quotes.
    CKDatabaseField where[] = {Text(db, L"ItemID", L"{A'1}"), Long(db, L"Size", 10)};
    CKDatabaseField set[] = {Text(db, L"Title", L"New"), Long(db, L"Size", KDB_NULL_LONG)};
    EXPECT_EQ(L"INSERT INTO Items (\"Title\",\"Size\") VALUES ('New',NULL)", db.GenerateInsertSQL(L"Items", set, 2));
    EXPECT_EQ(L"INSERT INTO Items () VALUES ()", db.GenerateInsertSQL(L"Items", set, 0));
    EXPECT_EQ(L"UPDATE Items SET \"Title\"='New',\"Size\"=NULL WHERE ItemID='{A''1}' AND Size=10",
              db.GenerateUpdateSQL(L"Items", where, 2, set, 2));
    // With no column to set, no key or no table name, the UPDATE comes back as empty text. A
    // missing key list therefore cannot turn into an update of the whole table.
    EXPECT_EQ(L"", db.GenerateUpdateSQL(L"Items", where, 2, set, 0));
    EXPECT_EQ(L"", db.GenerateUpdateSQL(L"Items", where, 0, set, 2));
    EXPECT_EQ(L"", db.GenerateUpdateSQL(L"", where, 2, set, 2));
    EXPECT_EQ(L"DELETE FROM Items WHERE ItemID='{A''1}' AND Size=10", db.GenerateDeleteSQL(L"Items", where, 2));
    EXPECT_EQ(L"DELETE FROM Items WHERE ", db.GenerateDeleteSQL(L"Items", where, 0));
    // The count decides how much of the array is used: with 1, the Size condition in the second
    // element is left out.
    EXPECT_EQ(L"SELECT * FROM Items WHERE ItemID='{A''1}'", db.GenerateSelectSQL(L"Items", where, 1));
    EXPECT_EQ(L"SELECT * FROM Items WHERE Size=NULL", db.GenerateSelectSQL(L"Items", &set[1], 1));
}

TEST(SQLText, GeneratedStatementsRunAgainstTheDatabase)
{
    KScratchFolder folder;
    CKDatabaseSQLite3 db;
    db.Open(folder.File(L"gen.db"));
    db.Execute(L"CREATE TABLE Items (ItemID TEXT, Title TEXT, Size INTEGER);");
    // The values carry a single quote, double quotes and a non-ASCII letter, so an escaping or
    // encoding error would show in the text read back.
    CKDatabaseField row[] = {Text(db, L"ItemID", L"{O'B}"), Text(db, L"Title", L"Caf\x00E9 \"quoted\""),
                             Long(db, L"Size", 5)};
    db.Execute(db.GenerateInsertSQL(L"Items", row, 3));
    CKDatabaseField key[] = {Text(db, L"ItemID", L"{O'B}")};
    CKDatabaseField change[] = {Long(db, L"Size", 6)};
    db.Execute(db.GenerateUpdateSQL(L"Items", key, 1, change, 1));
    std::wstring tail;
    CKStatement select = db.Prepare(db.GenerateSelectSQL(L"Items", key, 1), tail);
    CKDatabaseField* fields = nullptr;
    int columns = 0;
    ASSERT_TRUE(db.Step(select, fields, columns));
    // The indexes follow the column order of CREATE TABLE, because the generated query is a SELECT
    // *.
    EXPECT_EQ(L"Caf\x00E9 \"quoted\"", fields[1].m_text);
    EXPECT_EQ(6, fields[2].m_integer);
    // The SELECT was stepped only once and is still active, so it is ended before the row it
    // stands on is deleted.
    select.Clear();
    db.Execute(db.GenerateDeleteSQL(L"Items", key, 1));
    EXPECT_EQ(0, db.ExecuteCount(L"SELECT count(*) FROM Items"));
}

} // namespace

namespace {

// No SQL literal stands for an infinity or a NaN; the layer's null double (+infinity) is NULL.
TEST(SQLText, NonFiniteNumbersAreNoLiterals)
{
    CKDatabaseSQLite3 db;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double minusInf = -std::numeric_limits<double>::infinity();
    for (double value : {nan, minusInf}) {
        CKDatabaseField f;
        f.m_name = L"Size";
        // The conversion itself accepts the value. The refusal comes later, when a literal is
        // asked for, and names the column.
        db.ConvertFrom_KDBTYPE_DOUBLE(value, f);
        const CKException e = CatchK([&] { db.GetSQLValueString(f); });
        EXPECT_EQ(KErrorCode(e), K_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(e.GetValue(L"Column"), L"Size");
        const CKException format = CatchK([&] { db.FormatSQL(L"UPDATE t SET a = %f;", value); });
        EXPECT_EQ(KErrorCode(format), K_ERROR_INVALID_PARAMETER);
    }
    // The members are set by hand, with the null flag off, so the literal builder has to recognize
    // the null double by its value alone.
    CKDatabaseField null;
    null.m_type = KDBTYPE_DOUBLE;
    null.m_null = false;
    null.m_double = KDB_NULL_DOUBLE;
    EXPECT_EQ(db.GetSQLValueString(null), L"NULL");
    // %f keeps printf's six decimals, unlike the ten of a field literal.
    EXPECT_EQ(db.FormatSQL(L"%f", 0.5), L"0.500000");
}

} // namespace
