/*
 * Pins how values pass into and out of a CKDatabaseField and which value of each type stands for
 * NULL. Table cases write a field through a ConvertFrom call, then check its type, its null flag
 * and what it reads back as. Other tests cover null fields, refused conversions and the mapping of
 * SQLite's column types. No database is opened here, since the conversions work on the field
 * alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "KDbTestSupport.h"

namespace {

// One conversion case: write fills the field, type and null are what it must then hold, and check
// looks at the stored or converted value.
struct RoundTrip {
    const char* name;
    std::function<void(CKDatabase&, CKDatabaseField&)> write;
    KDBTYPE type;
    bool null;
    std::function<void(CKDatabase&, const CKDatabaseField&)> check;
};

TEST(DatabaseFields, EveryTypeBothWaysWithItsNullConvention)
{
    CKDatabaseSQLite3 db;
    const double inf = std::numeric_limits<double>::infinity();
    // 1099511627776 is 2^40, whose low 32 bits are all zero, so a conversion that passed through a
    // 32-bit integer would give 0 and fail.
    const RoundTrip cases[] = {
        {"long value", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_LONG(1099511627776LL, f); },
         KDBTYPE_LONG, false,
         [](CKDatabase& d, const CKDatabaseField& f) { EXPECT_EQ(1099511627776LL, d.ConvertTo_KDBTYPE_LONG(f)); }},
        {"long null value", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_LONG(KDB_NULL_LONG, f); },
         KDBTYPE_LONG, true,
         [](CKDatabase& d, const CKDatabaseField& f) {
             EXPECT_EQ(KDB_NULL_LONG, f.m_integer);
             EXPECT_EQ(KDB_NULL_LONG, d.ConvertTo_KDBTYPE_LONG(f));
         }},
        {"string value", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_STRING(L"it's", f); },
         KDBTYPE_STRING, false,
         [](CKDatabase& d, const CKDatabaseField& f) {
             EXPECT_STREQ(L"it's", d.ConvertTo_KDBTYPE_STRING(f));
             // Comparing pointers proves that no copy is made, so the result is good only while
             // the field lives and its text is unchanged.
             EXPECT_EQ(f.m_text.c_str(), d.ConvertTo_KDBTYPE_STRING(f)); // the field's own text
         }},
        {"string empty", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_STRING(L"", f); },
         KDBTYPE_STRING, true,
         [](CKDatabase& d, const CKDatabaseField& f) {
             EXPECT_TRUE(f.m_text.empty());
             // Empty text and a null pointer both read back as nullptr; the difference between
             // them is lost.
             EXPECT_EQ(nullptr, d.ConvertTo_KDBTYPE_STRING(f));
         }},
        {"string null pointer", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_STRING(nullptr, f); },
         KDBTYPE_STRING, true,
         [](CKDatabase& d, const CKDatabaseField& f) { EXPECT_EQ(nullptr, d.ConvertTo_KDBTYPE_STRING(f)); }},
        {"timestamp value", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_TIMESTAMP(45000.25, f); },
         KDBTYPE_TIMESTAMP, false, [](CKDatabase&, const CKDatabaseField& f) { EXPECT_EQ(45000.25, f.m_double); }},
        {"timestamp zero", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_TIMESTAMP(0.0, f); },
         KDBTYPE_TIMESTAMP, true,
         [](CKDatabase& d, const CKDatabaseField& f) {
             // 0.0 is the null of a time, so a time of exactly 0.0 cannot be stored as a value.
             EXPECT_EQ(0.0, f.m_double);
             EXPECT_EQ(0.0, d.ConvertTo_KDBTYPE_TIMESTAMP(f));
         }},
        {"timestamp minus zero", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_TIMESTAMP(-0.0, f); },
         KDBTYPE_TIMESTAMP, true,
         [](CKDatabase&, const CKDatabaseField& f) { EXPECT_FALSE(std::signbit(f.m_double)); }},
        {"bool true", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_BOOL(VARIANT_TRUE, f); },
         KDBTYPE_BOOL, false,
         [](CKDatabase& d, const CKDatabaseField& f) {
             // The field holds 1 although VARIANT_TRUE is -1: writing normalizes the value and
             // reading turns it back.
             EXPECT_EQ(1, f.m_integer);
             EXPECT_EQ(VARIANT_TRUE, d.ConvertTo_KDBTYPE_BOOL(f));
         }},
        {"bool other non-zero", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_BOOL(7, f); },
         KDBTYPE_BOOL, false, [](CKDatabase&, const CKDatabaseField& f) { EXPECT_EQ(1, f.m_integer); }},
        {"bool false", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_BOOL(VARIANT_FALSE, f); },
         KDBTYPE_BOOL, false,
         [](CKDatabase& d, const CKDatabaseField& f) { EXPECT_EQ(VARIANT_FALSE, d.ConvertTo_KDBTYPE_BOOL(f)); }},
        {"bool null", [](CKDatabase& d, CKDatabaseField& f) {
             // 42 is a marker: a null bool sets type and flag but leaves the integer alone, unlike
             // a null long, which stores KDB_NULL_LONG.
             f.m_integer = 42;
             d.ConvertFrom_KDBTYPE_BOOL(KDB_NULL_BOOL, f);
         },
         KDBTYPE_BOOL, true,
         [](CKDatabase& d, const CKDatabaseField& f) {
             EXPECT_EQ(42, f.m_integer); // untouched
             EXPECT_EQ(KDB_NULL_BOOL, d.ConvertTo_KDBTYPE_BOOL(f));
             // The null differs from both VARIANT_TRUE (-1) and VARIANT_FALSE (0), so a caller
             // that tests only for non-zero takes null for true.
             EXPECT_EQ(static_cast<VARIANT_BOOL>(-4096), d.ConvertTo_KDBTYPE_BOOL(f));
         }},
        {"double value", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_DOUBLE(-1.5, f); },
         KDBTYPE_DOUBLE, false,
         [](CKDatabase& d, const CKDatabaseField& f) {
             EXPECT_EQ(-1.5, d.ConvertTo_KDBTYPE_DOUBLE(f));
             EXPECT_EQ(-1.5, d.ConvertTo_KDBTYPE_TIMESTAMP(f)); // a row's floating column reads as a time
         }},
        {"double infinity", [inf](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_DOUBLE(inf, f); },
         KDBTYPE_DOUBLE, true,
         [inf](CKDatabase& d, const CKDatabaseField& f) {
             EXPECT_EQ(inf, f.m_double);
             EXPECT_EQ(inf, d.ConvertTo_KDBTYPE_DOUBLE(f));
             EXPECT_EQ(inf, KDB_NULL_DOUBLE);
         }},
        {"double NaN is a value", [](CKDatabase& d, CKDatabaseField& f) {
             // NaN is not infinity, so the null flag stays off; it is not equal to itself either,
             // so the check has to ask isnan.
             d.ConvertFrom_KDBTYPE_DOUBLE(std::numeric_limits<double>::quiet_NaN(), f);
         },
         KDBTYPE_DOUBLE, false,
         [](CKDatabase& d, const CKDatabaseField& f) { EXPECT_TRUE(std::isnan(d.ConvertTo_KDBTYPE_DOUBLE(f))); }},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        CKDatabaseField field;
        // Starts as the opposite of the expected flag, so a conversion that forgets to set it
        // fails: for "long value" it goes in true and must come out false.
        field.m_null = !c.null;
        c.write(db, field);
        EXPECT_EQ(c.type, field.m_type);
        EXPECT_EQ(c.null, field.m_null);
        c.check(db, field);
    }
}

TEST(DatabaseFields, NullFieldOfAnyTypeReadsAsTheNullOfTheAskedType)
{
    CKDatabaseSQLite3 db;
    CKDatabaseField field; // as a step leaves a NULL column: type 0, flag set, stale values
    field.m_type = KDBTYPE_NONE;
    field.m_null = true;
    field.m_integer = 5;
    field.m_double = 2.0;
    field.m_text = L"stale";
    // Each read must answer from the flag before it looks at type or values; otherwise 5, 2.0 or
    // the stale text would come back, or the type would be refused.
    EXPECT_EQ(KDB_NULL_LONG, db.ConvertTo_KDBTYPE_LONG(field));
    EXPECT_EQ(nullptr, db.ConvertTo_KDBTYPE_STRING(field));
    EXPECT_EQ(0.0, db.ConvertTo_KDBTYPE_TIMESTAMP(field));
    EXPECT_EQ(KDB_NULL_BOOL, db.ConvertTo_KDBTYPE_BOOL(field));
    EXPECT_EQ(KDB_NULL_DOUBLE, db.ConvertTo_KDBTYPE_DOUBLE(field));
}

TEST(DatabaseFields, WrongTypeRaisesInvalidConversionWithColumnAndTypes)
{
    CKDatabaseSQLite3 db;
    // toType and fromType are the numbers the exception must carry. Reading a time wants type 4,
    // the double, so even a field written as a time, type 3, is refused.
    struct Case {
        const char* name;
        std::function<void(CKDatabase&, CKDatabaseField&)> write;
        std::function<void(CKDatabase&, const CKDatabaseField&)> read;
        int toType;
        int fromType;
    } cases[] = {
        {"long from bool", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_BOOL(VARIANT_TRUE, f); },
         [](CKDatabase& d, const CKDatabaseField& f) { d.ConvertTo_KDBTYPE_LONG(f); }, 2, 5},
        {"timestamp from timestamp",
         [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_TIMESTAMP(1.0, f); },
         [](CKDatabase& d, const CKDatabaseField& f) { d.ConvertTo_KDBTYPE_TIMESTAMP(f); }, 4, 3},
        {"string from long", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_LONG(1, f); },
         [](CKDatabase& d, const CKDatabaseField& f) { d.ConvertTo_KDBTYPE_STRING(f); }, 1, 2},
        {"double from string", [](CKDatabase& d, CKDatabaseField& f) { d.ConvertFrom_KDBTYPE_STRING(L"x", f); },
         [](CKDatabase& d, const CKDatabaseField& f) { d.ConvertTo_KDBTYPE_DOUBLE(f); }, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKDatabaseField field;
        field.m_name = L"Title";
        c.write(db, field);
        const CKException e = CatchK([&] { c.read(db, field); });
        EXPECT_EQ(K_ERROR_DB_INVALID_CONVERSION, KErrorCode(e));
        EXPECT_EQ(L"Invalid data type conversion called.", KDbDescription(e, K_ERROR_DB_INVALID_CONVERSION));
        EXPECT_EQ(L"Title", e.GetValue(L"Column"));
        EXPECT_TRUE(e.HasValue(L"ToType", c.toType));
        EXPECT_TRUE(e.HasValue(L"FromType", c.fromType));
    }
    // BOOL reads the integer of any type.
    CKDatabaseField field;
    // A LONG field holding 3 reads as true: the bool read does not insist on its own type and
    // takes this non-zero integer as true.
    db.ConvertFrom_KDBTYPE_LONG(3, field);
    EXPECT_EQ(VARIANT_TRUE, db.ConvertTo_KDBTYPE_BOOL(field));
}

TEST(DatabaseFields, SQLiteColumnTypesMapToFieldTypes)
{
    // SQLite's codes are 1 integer, 2 float, 3 text, 4 blob and 5 null. None maps to BOOL or
    // TIMESTAMP, so in a stepped row those reads meet LONG and DOUBLE fields.
    const struct {
        int sqlite;
        KDBTYPE type;
        bool null;
    } cases[] = {{1, KDBTYPE_LONG, false}, {2, KDBTYPE_DOUBLE, false}, {3, KDBTYPE_STRING, false},
                 {4, KDBTYPE_BLOB, false}, {5, KDBTYPE_NONE, true}};
    for (const auto& c : cases) {
        // Reset in each turn, so code 5 passes only if the call itself sets the flag.
        bool null = false;
        EXPECT_EQ(c.type, CKDatabaseSQLite3::GetDBType(c.sqlite, null)) << c.sqlite;
        EXPECT_EQ(c.null, null) << c.sqlite;
    }
    bool null = false;
    // 6 lies just past SQLite's last type code and must throw instead of mapping to some default.
    const CKException e = CatchK([&] { CKDatabaseSQLite3::GetDBType(6, null); });
    EXPECT_EQ(K_ERROR_DB_UNSUPPORTED_TYPE, KErrorCode(e));
    EXPECT_TRUE(e.HasValue(L"SQLiteType", 6));
}

} // namespace
