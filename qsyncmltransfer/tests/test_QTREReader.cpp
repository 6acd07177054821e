// The phone metadata database reader on database files made here with the phone's schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KCOMClassFactory.h"
#include "KDatabaseSQLite3.h"
#include "QSyncMLNamespaces.h"
#include "QTREReader.h"
#include "QTestSupport.h"
#include "VexaSimTest.h"

namespace {

// Flags and Origin have numeric affinity: the reader's `Flags = "0"` compares them as numbers.
const wchar_t* const kSchema =
    L"CREATE TABLE Object1 (ObjectId INTEGER PRIMARY KEY, ObjectDefId INTEGER, Flags INTEGER, Origin INTEGER, "
    L"GuidHigh INTEGER, GuidLow INTEGER, ItemType TEXT, URI TEXT, Title TEXT, LastModifiedDate INTEGER, "
    L"MediaId INTEGER, UsageCount INTEGER);"
    L"CREATE TABLE Album1 (ObjectId INTEGER, Name TEXT);"
    L"CREATE TABLE Calendar1 (ObjectId INTEGER, StartTime INTEGER);"
    L"CREATE TABLE Contact1 (ObjectId INTEGER, Name TEXT);"
    L"CREATE TABLE Image1 (ObjectId INTEGER, Received, Width INTEGER, Rating REAL, SyncDate, Thumb BLOB);"
    L"CREATE TABLE Location1 (ObjectId INTEGER, Name TEXT);"
    L"CREATE TABLE Tag1 (ObjectId INTEGER, Name TEXT);"
    L"CREATE TABLE Video1 (ObjectId INTEGER, Length INTEGER);"
    L"CREATE TABLE Message1 (ObjectId INTEGER, Body TEXT, SyncGuidHigh INTEGER, SyncGuidLow INTEGER);"
    L"CREATE TABLE Relations1 (RelationId INTEGER, LeftObjectId INTEGER, RightObjectId INTEGER, GuidHigh INTEGER, "
    L"GuidLow INTEGER, LastModifiedDate INTEGER, Flags INTEGER);"
    L"CREATE TABLE SyncTable2 (SyncGuidHigh INTEGER, SyncGuidLow INTEGER, PCID INTEGER, SyncDate INTEGER, "
    L"TRSID INTEGER);";

// As the conversion test shows, kDay0 is the phone time that becomes DATE 0, and adding kDay moves
// the DATE by exactly 1. Tests write their dates as kDay0 + n * kDay, which gives the DATE n.
const LONGLONG kDay0 = 59959094400000000LL;
const LONGLONG kDay = 86400000000LL;

// Test rows keep the high half at 0, so a row's small number in GuidLow is enough to name it:
// Guid(5) ends in 5 and has zeros elsewhere.
std::wstring Guid(LONGLONG low)
{
    return CQTREReader::ConvertTREGUID(0, low);
}

// Each test gets a new database file with empty tables. It fills them with Object, Link and Run,
// then passes the path to the reader, which opens the file itself. Rows are named by Guid(id), so
// object and link ids within one test must differ for the expected lists to be readable.
class PhoneDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps parallel test runs apart and the counter keeps the tests of one run
        // apart.
        m_path = std::wstring(temp) + L"qtre_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                 std::to_wstring(++s_count) + L".db";
        // A file left by an earlier process with the same id would already have the tables, and
        // CREATE TABLE would fail.
        DeleteFileW(m_path.c_str());
        CKDatabaseSQLite3 database;
        database.Open(m_path);
        database.Execute(kSchema);
    }
    void TearDown() override { DeleteFileW(m_path.c_str()); }

    // The file is opened anew for each call, so no connection is held as a member between the
    // steps of a test. One call may carry several statements.
    void Run(const std::wstring& sql)
    {
        CKDatabaseSQLite3 database;
        database.Open(m_path);
        database.Execute(sql);
    }
    // An object of a kind table with GuidLow = id, so its GUID text is Guid(id).
    void Object(int id, const wchar_t* table, const wchar_t* type, int flags = 0, int origin = 1, LONGLONG modified = kDay0)
    {
        // Title is left out and stays NULL. The second statement adds the matching row to the kind
        // table with only its ObjectId, so the columns special to that kind are NULL until a test
        // updates them.
        Run(L"INSERT INTO Object1 (ObjectId, ObjectDefId, Flags, Origin, GuidHigh, GuidLow, ItemType, URI, "
            L"LastModifiedDate, MediaId, UsageCount) VALUES (" + std::to_wstring(id) + L", 9, " + std::to_wstring(flags) +
            L", " + std::to_wstring(origin) + L", 0, " + std::to_wstring(id) + L", '" + type + L"', 'E:\\o" +
            std::to_wstring(id) + L"', " + std::to_wstring(modified) + L", 7, 3);"
            L"INSERT INTO " + table + L" (ObjectId) VALUES (" + std::to_wstring(id) + L");");
    }
    // The link's id serves as RelationId and as GuidLow, so it appears in results as Guid(id).
    // "from" goes into LeftObjectId and "to" into RightObjectId; flags other than 0 mark a link
    // that is not current.
    void Link(int id, int from, int to, int flags = 0, LONGLONG modified = kDay0)
    {
        Run(L"INSERT INTO Relations1 VALUES (" + std::to_wstring(id) + L", " + std::to_wstring(from) + L", " +
            std::to_wstring(to) + L", 0, " + std::to_wstring(id) + L", " + std::to_wstring(modified) + L", " +
            std::to_wstring(flags) + L");");
    }
    // The ids of a list, objects and links alike.
    static std::vector<std::wstring> Ids(const QItemsLib::IQEnumPtr& list)
    {
        std::vector<std::wstring> ids;
        // Order and repetitions are kept, because a link can be listed after more than one object
        // and the tests check exactly where.
        for (long i = 0; i < CQSyncMLUtils::GetItemCount(list); ++i)
            ids.push_back(std::wstring(CQSyncMLUtils::GetItemAt(list, i)->GetID()));
        return ids;
    }

    // The test framework builds a new fixture object for each test, so a plain member would start
    // again at the same number.
    static int s_count;
    std::wstring m_path;
    CKCOMClassFactory m_factory;
    const std::vector<std::wstring> m_all = {L"album", L"calendar", L"contact", L"image/jpeg", L"location",
                                             L"tag", L"video/mp4", L"sms"};
};
int PhoneDatabase::s_count = 0;

// A missing property or one of another type gives an empty string, so a comparison with expected
// text fails cleanly instead of throwing. Comparing with "" therefore does not prove that the
// property exists.
std::wstring Bstr(const _variant_t& value)
{
    return value.vt == VT_BSTR && value.bstrVal ? std::wstring(value.bstrVal) : std::wstring();
}

} // namespace

// The two 64-bit halves are written in order, 16 hex digits each, and must come back with the same
// sign.
TEST(TREConversions, GuidsAndDates)
{
    struct Case {
        LONGLONG high, low;
        const wchar_t* text;
    };
    // The row {-1, 0} shows that a negative half stays within its own 16 digits. The fourth row
    // has a low half with its top bit set, which is a negative LONGLONG.
    const Case cases[] = {
        {1, 2, L"{00000000-0000-0001-0000-000000000002}"},
        {-1, -1, L"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
        {0, 0, L"{00000000-0000-0000-0000-000000000000}"},
        {0x0123456789ABCDEFLL, static_cast<LONGLONG>(0xFEDCBA9876543210ULL), L"{01234567-89AB-CDEF-FEDC-BA9876543210}"},
        {-1, 0, L"{FFFFFFFF-FFFF-FFFF-0000-000000000000}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, CQTREReader::ConvertTREGUID(c.high, c.low));
        // No case contains 5, so an output that the conversion leaves untouched is noticed.
        LONGLONG high = 5, low = 5;
        CQTREReader::ConvertGUIDToTREGUID(c.text, high, low);
        EXPECT_EQ(c.high, high) << QTestNarrow(c.text);
        EXPECT_EQ(c.low, low) << QTestNarrow(c.text);
    }
    LONGLONG high = 0, low = 0;
    // Reading is more lenient than writing: lower case and missing braces are accepted, though the
    // text made from halves has capitals and braces.
    CQTREReader::ConvertGUIDToTREGUID(L"01234567-89ab-cdef-fedc-ba9876543210", high, low);
    EXPECT_EQ(0x0123456789ABCDEFLL, high);
    EXPECT_EQ(static_cast<LONGLONG>(0xFEDCBA9876543210ULL), low);
    // Text that is no GUID throws; it does not yield zero halves, which would be a valid GUID.
    EXPECT_NE(0, QTestThrownCode([&] { CQTREReader::ConvertGUIDToTREGUID(L"no guid", high, low); }));

    EXPECT_EQ(VT_DATE, CQTREReader::ConvertTREDate(kDay0).vt);
    EXPECT_DOUBLE_EQ(0.0, CQTREReader::ConvertTREDate(kDay0).date);
    // Half of kDay is half a DATE unit, so noon is 0.5. Times before kDay0 give negative dates, as
    // the next check shows with one whole day.
    EXPECT_DOUBLE_EQ(0.5, CQTREReader::ConvertTREDate(kDay0 + kDay / 2).date);
    EXPECT_DOUBLE_EQ(-1.0, CQTREReader::ConvertTREDate(kDay0 - kDay).date);
}

// How each column becomes a property depends on its name and on the type of the stored value. The
// same rows are read twice, first as deleted objects and then, after an update, as current ones.
K_TEST_F(PhoneDatabase, RowRules)
{
    // The INSERT statements name no columns, so their values must follow the order in kSchema. For
    // object 1 that means Flags 2 (deleted), Origin 0, GUID halves 0 and 5, no Title, and a date
    // one day after kDay0.
    Run(L"INSERT INTO Object1 VALUES (1, 9, 2, 0, 0, 5, 'image/jpeg', 'E:\\Images\\a.jpg', NULL, " +
        std::to_wstring(kDay0 + kDay) + L", 7, 3);"
        L"INSERT INTO Image1 VALUES (1, 5, 640, 2.5, 1.25, x'0102');"
        L"INSERT INTO Object1 VALUES (2, 9, 2, 0, 0, 6, 'image/jpeg', NULL, 'second', NULL, 7, 3);"
        L"INSERT INTO Image1 VALUES (2, 'yes', NULL, NULL, " + std::to_wstring(kDay0) + L", NULL);"
        L"INSERT INTO Object1 VALUES (3, 9, '2', 0, 'text', 0, 'sms', 'C:\\m.msg', 'no guid', NULL, NULL, NULL);");
    // Deleted objects carry Object1's columns only; the joined kind tables are seen through the
    // full read, so Image1's columns are read by a query of the same rules.
    QItemsLib::IQEnumPtr deleted = CQTREReader::ReadSyncDeletedItems(m_path, 1, m_factory);
    // The third row counts as well: its Flags value was given as the text '2', but the INTEGER
    // column stores it as a number.
    ASSERT_EQ(3, CQSyncMLUtils::GetItemCount(deleted));
    QItemsLib::IQItemPtr first = CQSyncMLUtils::GetItemAt(deleted, 0);
    EXPECT_EQ(Guid(5), std::wstring(first->GetID()));
    // The URI column is renamed: its value appears as StoragePath in the transfer namespace and no
    // longer as URI.
    EXPECT_EQ(L"E:\\Images\\a.jpg", Bstr(CQSyncMLUtils::GetProperty(first, L"StoragePath", TRANSFER_ITEM_NS)));
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(first, L"URI", TRE_NS));
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(first, L"Title", TRE_NS)); // NULL
    // These columns are used or ignored by the reader and do not become properties, even though
    // this row has values in them.
    for (const wchar_t* skipped : {L"ObjectDefId", L"Flags", L"MediaId", L"UsageCount", L"GuidHigh", L"GuidLow"})
        EXPECT_FALSE(CQSyncMLUtils::HasProperty(first, skipped, TRE_NS)) << QTestNarrow(skipped);
    _variant_t id = CQSyncMLUtils::GetProperty(first, L"ObjectId", TRE_NS);
    EXPECT_EQ(VT_I8, id.vt);
    EXPECT_EQ(1, id.llVal);
    _variant_t modified = CQSyncMLUtils::GetProperty(first, L"LastModifiedDate", TRE_NS);
    EXPECT_EQ(VT_DATE, modified.vt);
    // The row holds kDay0 + kDay, one day after DATE 0.
    EXPECT_DOUBLE_EQ(1.0, modified.date);
    // Origin is 0 in this row and still appears: zero is a value, and only NULL leaves a property
    // out.
    _variant_t origin = CQSyncMLUtils::GetProperty(first, L"Origin", TRE_NS);
    EXPECT_EQ(VT_I8, origin.vt);

    // A text in a GUID half is no half: the third object keeps the library's id.
    QItemsLib::IQItemPtr third = CQSyncMLUtils::GetItemAt(deleted, 2);
    // GuidLow is 0 in that row, so Guid(0) is the id it would get if the text in the other half
    // were read as zero.
    EXPECT_NE(Guid(0), std::wstring(third->GetID()));
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(third, L"GuidHigh", TRE_NS));

    // The kind table's columns: integer flags, text flags, floating dates and blobs.
    Run(L"UPDATE Object1 SET Flags = 0, Origin = 1");
    // With Flags 0 and Origin 1 all three rows are current, but only the two images have the
    // accepted type.
    QItemsLib::IQEnumPtr all = CQTREReader::ReadAllItems(m_path, {L"image/jpeg"}, m_factory);
    ASSERT_EQ(2, CQSyncMLUtils::GetItemCount(all));
    QItemsLib::IQItemPtr image = CQSyncMLUtils::GetItemAt(all, 0);
    EXPECT_EQ(VT_BOOL, CQSyncMLUtils::GetProperty(image, L"Received", TRE_NS).vt);
    // The stored 5 becomes VARIANT_TRUE, which is -1; the number itself is not passed on.
    EXPECT_EQ(VARIANT_TRUE, CQSyncMLUtils::GetProperty(image, L"Received", TRE_NS).boolVal);
    EXPECT_EQ(VT_R8, CQSyncMLUtils::GetProperty(image, L"Rating", TRE_NS).vt);
    // SyncDate and Received are declared without a type, so SQLite keeps each value as it was
    // inserted: 1.25 stays a float here, while the second row's date is an integer. The reader
    // converts by the stored type, row by row.
    EXPECT_EQ(VT_R8, CQSyncMLUtils::GetProperty(image, L"SyncDate", TRE_NS).vt); // a floating column
    // The blob has two bytes and is not NULL, so it is left out because of its type.
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(image, L"Thumb", TRE_NS));
    QItemsLib::IQItemPtr second = CQSyncMLUtils::GetItemAt(all, 1);
    // Text in a flag column stays text and is not judged as true or false.
    EXPECT_EQ(L"yes", Bstr(CQSyncMLUtils::GetProperty(second, L"Received", TRE_NS)));
    EXPECT_EQ(VT_DATE, CQSyncMLUtils::GetProperty(second, L"SyncDate", TRE_NS).vt); // an integer column
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(second, L"Width", TRE_NS));
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(second, L"StoragePath", TRANSFER_ITEM_NS));
}

// Objects come kind by kind, with messages last, and each is followed directly by its links. The
// rows cover the reasons to leave an object out: deleted, type not accepted, or Origin 0 without
// an entry in SyncTable2's TRSID column.
K_TEST_F(PhoneDatabase, FullEnumerationOrder)
{
    Object(1, L"Album1", L"album");
    Object(2, L"Calendar1", L"calendar");
    Object(3, L"Contact1", L"contact");
    Object(4, L"Image1", L"image/jpeg");             // Origin 1
    Object(5, L"Image1", L"image/jpeg", 0, 0);       // not captured here, listed in TRSID below
    Object(6, L"Image1", L"image/jpeg", 0, 0);       // neither: left out
    Object(7, L"Location1", L"location");
    Object(8, L"Tag1", L"tag");
    Object(9, L"Video1", L"video/mp4");
    Object(10, L"Message1", L"sms");
    Object(11, L"Message1", L"sms", 2);              // deleted
    Object(12, L"Tag1", L"IMAGE/JPEG");              // type not accepted (case)
    // The PC id 99 and the zero GUID belong to no other row here; just the TRSID value 5 matters,
    // and it brings in object 5 despite its Origin of 0.
    Run(L"INSERT INTO SyncTable2 VALUES (0, 0, 99, 0, 5);");
    Link(101, 4, 8);   // image -> tag: after the tag (points to it) and after the image (starts from it)
    Link(102, 1, 4);   // album -> image: points to the image, so the image takes only this one
    Link(103, 12, 6);  // between objects that are not read or not accepted
    Link(104, 3, 7, 1); // not current
    Link(105, 11, 10); // from a deleted object: empty FromGUID, still points to the message

    QItemsLib::IQEnumPtr all = CQTREReader::ReadAllItems(m_path, m_all, m_factory);
    // The positions matter below: index 1 is the link from the album, 4 is the image with its file
    // path, and 12 is the link from the deleted message. Link 102 stands at 1 and again at 5, once
    // for each of its ends.
    const std::vector<std::wstring> expected = {
        Guid(1), Guid(102), Guid(2), Guid(3), Guid(4), Guid(102), Guid(5), Guid(7), Guid(8), Guid(101),
        Guid(9), Guid(10), Guid(105)};
    EXPECT_EQ(expected, Ids(all));

    QItemsLib::IQItemPtr album = CQSyncMLUtils::GetItemAt(all, 0);
    // The album's row has a URI like the image's, yet no StoragePath comes out, so the path
    // depends on the kind of object. The calendar entry at index 2 is treated the same way.
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(album, L"StoragePath", TRANSFER_ITEM_NS));
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(CQSyncMLUtils::GetItemAt(all, 2), L"StoragePath", TRANSFER_ITEM_NS));
    EXPECT_EQ(L"E:\\o4", Bstr(CQSyncMLUtils::GetProperty(CQSyncMLUtils::GetItemAt(all, 4), L"StoragePath",
                                                         TRANSFER_ITEM_NS)));
    QItemsLib::IQItemPtr link = CQSyncMLUtils::GetItemAt(all, 1);
    EXPECT_EQ(Guid(1), Bstr(CQSyncMLUtils::GetProperty(link, L"FromGUID", TRE_NS)));
    // The ends of a link are stored as object ids but published as GUID texts, so that they can be
    // matched with the ids of the items.
    EXPECT_EQ(Guid(4), Bstr(CQSyncMLUtils::GetProperty(link, L"ToGUID", TRE_NS)));
    EXPECT_EQ(102, CQSyncMLUtils::GetProperty(link, L"RelationId", TRE_NS).llVal);
    EXPECT_EQ(VT_DATE, CQSyncMLUtils::GetProperty(link, L"LastModifiedDate", TRE_NS).vt);
    // Index 12 is link 105. Its source, object 11, is deleted and was not read, so there is no
    // GUID to name it.
    EXPECT_EQ(L"", Bstr(CQSyncMLUtils::GetProperty(CQSyncMLUtils::GetItemAt(all, 12), L"FromGUID", TRE_NS)));

    // Only accepted types, compared exactly.
    EXPECT_EQ(std::vector<std::wstring>({Guid(12), Guid(103)}),
              Ids(CQTREReader::ReadAllItems(m_path, {L"IMAGE/JPEG"}, m_factory)));
    // An empty list of types accepts nothing; it does not mean that all types are wanted.
    EXPECT_TRUE(Ids(CQTREReader::ReadAllItems(m_path, {}, m_factory)).empty());
}

// A row's sync GUID is its "SyncItemGUID" and, in place of its own GUID, the text its links
// name it by; the item keeps its own GUID as id.
K_TEST_F(PhoneDatabase, SyncGuidOfAnObjectRow)
{
    Object(10, L"Message1", L"sms");
    Object(8, L"Tag1", L"tag");
    // The sync GUID columns belong to the message table and not to Object1, so the message gets 77
    // here while its own GuidLow stays 10.
    Run(L"UPDATE Message1 SET SyncGuidHigh = 0, SyncGuidLow = 77 WHERE ObjectId = 10");
    Link(401, 10, 8);
    QItemsLib::IQEnumPtr all = CQTREReader::ReadAllItems(m_path, {L"tag", L"sms"}, m_factory);
    // The tag comes first because messages are read last. The link stands after the tag it points
    // to and is not repeated after the message, although it starts there.
    ASSERT_EQ(std::vector<std::wstring>({Guid(8), Guid(401), Guid(10)}), Ids(all));
    EXPECT_EQ(Guid(77), Bstr(CQSyncMLUtils::GetProperty(CQSyncMLUtils::GetItemAt(all, 1), L"FromGUID", TRE_NS)));
    QItemsLib::IQItemPtr message = CQSyncMLUtils::GetItemAt(all, 2);
    // SyncItemGUID has a namespace of its own, so looking it up under TRE_NS would not find it.
    // The two raw halves are not published.
    EXPECT_EQ(Guid(77), Bstr(CQSyncMLUtils::GetProperty(message, L"SyncItemGUID", L"TREReader")));
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(message, L"SyncGuidLow", TRE_NS));
}

// A column that is NULL, or holds no integer, is no value: never what the previous row left.
K_TEST_F(PhoneDatabase, RelationColumnsWithoutValues)
{
    Object(1, L"Tag1", L"tag");
    Object(2, L"Tag1", L"tag");
    // A complete link is inserted ahead of the incomplete ones, so there are values that could be
    // carried over by mistake.
    Link(201, 1, 2);
    Run(L"INSERT INTO Relations1 VALUES (NULL, NULL, 2, NULL, NULL, NULL, 0);"
        L"INSERT INTO Relations1 VALUES ('x', 'one', 2, 'high', 7, 'late', 0);");
    QItemsLib::IQEnumPtr all = CQTREReader::ReadAllItems(m_path, {L"tag"}, m_factory);
    // A half without an integer counts as 0 in a link: NULL with NULL gives Guid(0), and 'high'
    // with 7 gives Guid(7). This differs from objects, where such a half leaves the id given by
    // the library. Both incomplete rows point to tag 2 and so follow it, after link 201.
    const std::vector<std::wstring> expected = {Guid(1), Guid(201), Guid(2), Guid(201), Guid(0), Guid(7)};
    ASSERT_EQ(expected, Ids(all));
    for (long i : {4L, 5L}) {
        QItemsLib::IQItemPtr link = CQSyncMLUtils::GetItemAt(all, i);
        // The left id has no value, so it names no object and the text is empty; the right id 2 is
        // still resolved.
        EXPECT_EQ(L"", Bstr(CQSyncMLUtils::GetProperty(link, L"FromGUID", TRE_NS))) << i;
        EXPECT_EQ(Guid(2), Bstr(CQSyncMLUtils::GetProperty(link, L"ToGUID", TRE_NS))) << i;
        EXPECT_FALSE(CQSyncMLUtils::HasProperty(link, L"RelationId", TRE_NS)) << i;
        EXPECT_FALSE(CQSyncMLUtils::HasProperty(link, L"LastModifiedDate", TRE_NS)) << i;
    }
}

// An item is sent when it changed after its last sync with the given PC, or when that PC has no
// row for it. Links are judged by their own GUID and date, separately from the objects they join.
K_TEST_F(PhoneDatabase, SyncSelection)
{
    // Everything here was changed on day 10, so the sync days 9, 10, 11 and 20 below fall before,
    // on and after the change.
    Object(1, L"Tag1", L"tag", 0, 1, kDay0 + 10 * kDay);
    Object(2, L"Tag1", L"tag", 0, 1, kDay0 + 10 * kDay);
    Object(3, L"Tag1", L"tag", 0, 1, kDay0 + 10 * kDay);
    Link(301, 1, 2, 0, kDay0 + 10 * kDay);
    // PC -7: object 1 synced at the same date (left out), object 2 earlier (in), the link later
    // (left out), object 3 has no row (in); the second row of object 1 is never looked at.
    Run(L"INSERT INTO SyncTable2 VALUES (0, 1, -7, " + std::to_wstring(kDay0 + 10 * kDay) + L", NULL);"
        L"INSERT INTO SyncTable2 VALUES (0, 1, -7, " + std::to_wstring(kDay0) + L", NULL);"
        L"INSERT INTO SyncTable2 VALUES (0, 2, -7, " + std::to_wstring(kDay0 + 9 * kDay) + L", NULL);"
        L"INSERT INTO SyncTable2 VALUES (0, 301, -7, " + std::to_wstring(kDay0 + 11 * kDay) + L", NULL);"
        L"INSERT INTO SyncTable2 VALUES (0, 3, 5, " + std::to_wstring(kDay0 + 20 * kDay) + L", NULL);");
    // Object 3 has a row, but for PC 5, which does not count for PC -7. If the second row of
    // object 1, with day 0, were used, object 1 would appear here too.
    EXPECT_EQ(std::vector<std::wstring>({Guid(2), Guid(3)}),
              Ids(CQTREReader::ReadSyncItems(m_path, -7, {L"tag"}, m_factory)));
    // The link follows object 2 in the full list; without rows for the PC everything comes.
    EXPECT_EQ(std::vector<std::wstring>({Guid(1), Guid(301), Guid(2), Guid(301), Guid(3)}),
              Ids(CQTREReader::ReadSyncItems(m_path, 12345, {L"tag"}, m_factory)));
    // For PC 5 only object 3 has a row, synced on day 20 after its change on day 10, so it alone
    // is left out.
    EXPECT_EQ(std::vector<std::wstring>({Guid(1), Guid(301), Guid(2), Guid(301)}),
              Ids(CQTREReader::ReadSyncItems(m_path, 5, {L"tag"}, m_factory)));
}

// ReadAckItems sorts the ids of received items into two lists: an item with both FromGUID and
// ToGUID counts as a link and gives its RelationId, any other gives its ObjectId.
K_TEST(TREAcknowledgements, ObjectAndRelationIds)
{
    QItemsLib::IQEnumPtr items = CQSyncMLUtils::CreateItemList();
    // Each item gets both ids, so the result shows which one was chosen. The values 900 to 903 are
    // the wrong choice in their items and must not appear in either list.
    auto add = [&](const wchar_t* from, const wchar_t* to, LONGLONG objectId, LONGLONG relationId) {
        QItemsLib::IQItemPtr item = CQSyncMLUtils::CreateItem();
        if (from)
            CQSyncMLUtils::SetProperty(item, L"FromGUID", TRE_NS, _variant_t(from));
        if (to)
            CQSyncMLUtils::SetProperty(item, L"ToGUID", TRE_NS, _variant_t(to));
        _variant_t object, relation;
        // The variants are typed by hand as 64-bit integers, the type the reader gives to the id
        // columns of a database row.
        object.vt = relation.vt = VT_I8;
        object.llVal = objectId;
        relation.llVal = relationId;
        CQSyncMLUtils::SetProperty(item, L"ObjectId", TRE_NS, object);
        CQSyncMLUtils::SetProperty(item, L"RelationId", TRE_NS, relation);
        CQSyncMLUtils::AppendItem(items, item);
    };
    add(nullptr, nullptr, 1, 900);
    add(L"{a}", L"{b}", 901, 2);
    // 2147483648 is one more than a signed 32-bit integer can hold. In the last item 4294967301 is
    // 2^32 + 5 and would shrink to 5 if it were cut to 32 bits.
    add(L"{a}", nullptr, 2147483648LL, 902); // no ToGUID: an object
    add(L"{a}", L"{b}", 903, 4294967301LL);
    // The list starts with an entry to show that results are appended and existing entries stay in
    // front.
    std::vector<std::wstring> objects = {L"kept"}, relations;
    CQTREReader::ReadAckItems(items, objects, relations);
    EXPECT_EQ(std::vector<std::wstring>({L"kept", L"1", L"2147483648"}), objects);
    EXPECT_EQ(std::vector<std::wstring>({L"2", L"4294967301"}), relations);

    // An id that is no number fails the call and appends nothing.
    QItemsLib::IQItemPtr bad = CQSyncMLUtils::CreateItem();
    CQSyncMLUtils::SetProperty(bad, L"ObjectId", TRE_NS, _variant_t(L"not a number"));
    // The bad item comes after four good ones, so empty lists afterwards mean that the good ids
    // were not handed out before the failure.
    CQSyncMLUtils::AppendItem(items, bad);
    std::vector<std::wstring> none, neither;
    EXPECT_NE(0, QTestThrownCode([&] { CQTREReader::ReadAckItems(items, none, neither); }));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(neither.empty());
}

// A table the reader needs but cannot find must stop the read with an error. A shorter list would
// look like a phone with fewer objects.
K_TEST_F(PhoneDatabase, MissingTablesAndFiles)
{
    Object(1, L"Tag1", L"tag");
    // The single tag has no links, yet the read fails, so the relations table is needed in any
    // case.
    Run(L"DROP TABLE Relations1");
    EXPECT_NE(0, QTestThrownCode([&] { CQTREReader::ReadAllItems(m_path, {L"tag"}, m_factory); }));
    // The relations table is put back first, so the missing SyncTable2 is the only cause left for
    // the next failure.
    Run(L"CREATE TABLE Relations1 (RelationId, LeftObjectId, RightObjectId, GuidHigh, GuidLow, LastModifiedDate, "
        L"Flags); DROP TABLE SyncTable2");
    EXPECT_NE(0, QTestThrownCode([&] { CQTREReader::ReadSyncItems(m_path, 1, {L"tag"}, m_factory); }));

    // The copy is only read: a missing file is an error and is not created, a present one is
    // left byte for byte.
    const std::wstring missing = m_path + L".missing";
    EXPECT_NE(0, QTestThrownCode([&] { CQTREReader::ReadSyncDeletedItems(missing, 1, m_factory); }));
    // SQLite can create a file when it opens a path that does not exist, so the error alone would
    // not prove that nothing was left behind.
    EXPECT_FALSE(PathExists(missing));
    // The bytes are taken after the last change made by the test itself, so a difference could
    // come only from the read in between.
    const std::string before = ReadBytes(m_path);
    CQTREReader::ReadSyncDeletedItems(m_path, 1, m_factory);
    EXPECT_EQ(before, ReadBytes(m_path));
}
