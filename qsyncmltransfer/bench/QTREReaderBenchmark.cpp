// Full enumeration of a phone database of 10 000 objects and 20 000 links through CQTREReader,
// against plain sqlite3 reading the same rows, interleaved in one run; prints the medians and
// their ratio, with the shares of the item library and of the database layer. Needs the item
// library registered. Usage: qtre_benchmark [rounds]
#include <windows.h>
#include <objbase.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KCOMClassFactory.h"
#include "KDatabaseSQLite3.h"
#include "KException.h"
#include "QTREReader.h"

namespace {

const int kObjects = 10000;
const int kLinks = 20000;
const int kKinds = 8;
const wchar_t* const kTables[kKinds] = {L"Album1", L"Calendar1", L"Contact1", L"Image1",
                                        L"Location1", L"Tag1", L"Video1", L"Message1"};
const wchar_t* const kTypes[kKinds] = {L"album", L"calendar", L"contact", L"image/jpeg",
                                       L"location", L"tag", L"video/mp4", L"sms"};
// The same rows the reader asks for (its eight object queries and the links).
const char* const kPlainQueries[] = {
    "SELECT * from Object1, Album1 WHERE Object1.ObjectId = Album1.ObjectId AND Object1.Flags = \"0\"",
    "SELECT * from Object1, Calendar1 WHERE Object1.ObjectId = Calendar1.ObjectId AND Object1.Flags = \"0\"",
    "SELECT * from Object1, Contact1 WHERE Object1.ObjectId = Contact1.ObjectId AND Object1.Flags = \"0\"",
    "SELECT * from Object1, Image1 WHERE (Object1.ObjectId = Image1.ObjectId AND Object1.Origin = \"1\" AND "
    "Object1.Flags = \"0\") OR (Object1.ObjectId = Image1.ObjectId AND Object1.Flags = \"0\" AND "
    "Object1.ObjectId in (SELECT TRSID from SyncTable2))",
    "SELECT * from Object1, Location1 WHERE Object1.ObjectId = Location1.ObjectId AND Object1.Flags = \"0\"",
    "SELECT * from Object1, Tag1 WHERE Object1.ObjectId = Tag1.ObjectId AND Object1.Flags = \"0\"",
    "SELECT * from Object1, Video1 WHERE (Object1.ObjectId = Video1.ObjectId AND Object1.Origin = \"1\" AND "
    "Object1.Flags = \"0\") OR (Object1.ObjectId = Video1.ObjectId AND Object1.Flags = \"0\" AND "
    "Object1.ObjectId in (SELECT TRSID from SyncTable2))",
    "SELECT * from Object1, Message1 WHERE Object1.ObjectId = Message1.ObjectId AND Object1.Flags = \"0\"",
    "SELECT RelationId, LeftObjectId, RightObjectId, GuidHigh, GuidLow, LastModifiedDate FROM Relations1 "
    "WHERE Relations1.Flags = 0",
};

double NowMs()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

void Fill(const std::wstring& path)
{
    DeleteFileW(path.c_str());
    CKDatabaseSQLite3 db;
    db.Open(path);
    std::wstring schema =
        L"CREATE TABLE Object1 (ObjectId INTEGER PRIMARY KEY, ObjectDefId INTEGER, Flags INTEGER, Origin INTEGER, "
        L"GuidHigh INTEGER, GuidLow INTEGER, ItemType TEXT, URI TEXT, Title TEXT, CreationDate INTEGER, "
        L"LastModifiedDate INTEGER, Size INTEGER, Received INTEGER);"
        L"CREATE TABLE Relations1 (RelationId INTEGER PRIMARY KEY, LeftObjectId INTEGER, RightObjectId INTEGER, "
        L"GuidHigh INTEGER, GuidLow INTEGER, LastModifiedDate INTEGER, Flags INTEGER);"
        L"CREATE TABLE SyncTable2 (SyncGuidHigh INTEGER, SyncGuidLow INTEGER, PCID INTEGER, SyncDate INTEGER, "
        L"TRSID INTEGER);";
    for (const wchar_t* table : kTables)
        schema += std::wstring(L"CREATE TABLE ") + table + L" (ObjectId INTEGER PRIMARY KEY, Name TEXT, Rating REAL);";
    db.Execute(schema);
    db.BeginTransaction();
    db.Execute(L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
               L"INSERT INTO Object1 SELECT i, 9, 0, 1, 4660, i, "
               L"CASE i % 8 WHEN 0 THEN 'album' WHEN 1 THEN 'calendar' WHEN 2 THEN 'contact' WHEN 3 THEN 'image/jpeg' "
               L"WHEN 4 THEN 'location' WHEN 5 THEN 'tag' WHEN 6 THEN 'video/mp4' ELSE 'sms' END, "
               L"'E:\\Images\\' || i || '.jpg', 'Title of object ' || i, 59959094400000000 + i * 1000000, "
               L"59959094400000000 + i * 2000000, i * 1024, i % 2 FROM n;");
    for (int kind = 0; kind < kKinds; ++kind)
        db.Execute(std::wstring(L"INSERT INTO ") + kTables[kind] + L" SELECT ObjectId, 'Name ' || ObjectId, 2.5 "
                   L"FROM Object1 WHERE ObjectId % 8 = " + std::to_wstring(kind));
    db.Execute(L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
               L"INSERT INTO Relations1 SELECT i, 1 + (i * 7919) % 10000, 1 + (i * 104729) % 10000, 22136, i, "
               L"59959094400000000 + i, 0 FROM n;");
    db.CommitTransaction();
}

// Every column of every row copied out, as a reader would.
double ReadPlain(const std::string& path, size_t& rows)
{
    const double start = NowMs();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    long long sum = 0;
    size_t characters = 0;
    rows = 0;
    for (const char* query : kPlainQueries) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, query, -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ++rows;
            const int columns = sqlite3_column_count(statement);
            for (int i = 0; i < columns; ++i) {
                switch (sqlite3_column_type(statement, i)) {
                case SQLITE_INTEGER: sum += sqlite3_column_int64(statement, i); break;
                case SQLITE_FLOAT: sum += static_cast<long long>(sqlite3_column_double(statement, i)); break;
                case SQLITE_TEXT: {
                    const wchar_t* text = static_cast<const wchar_t*>(sqlite3_column_text16(statement, i));
                    characters += std::wstring(text, sqlite3_column_bytes16(statement, i) / 2).size();
                    break;
                }
                default: break;
                }
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    const double elapsed = NowMs() - start;
    if (sum == 42 && characters == 42)
        std::printf(" ");
    return elapsed;
}

// The database layer's share: the same rows stepped through CKDatabaseSQLite3, without items.
double ReadThroughDatabaseLayer(const std::wstring& path)
{
    const double start = NowMs();
    CKDatabaseSQLite3 db;
    db.Open(path, KDB_OPEN_READONLY);
    size_t characters = 0;
    for (const char* query : kPlainQueries) {
        std::wstring tail;
        CKStatement statement = db.Prepare(static_cast<const wchar_t*>(_bstr_t(query)), tail);
        CKDatabaseField* row = nullptr;
        int columns = 0;
        while (db.Step(statement, row, columns)) {
            for (int i = 0; i < columns; ++i)
                characters += row[i].m_text.size();
        }
    }
    const double elapsed = NowMs() - start;
    if (characters == 42)
        std::printf(" ");
    return elapsed;
}

double ReadThroughReader(const std::wstring& path, const std::vector<std::wstring>& types, long& items)
{
    CKCOMClassFactory factory;
    const double start = NowMs();
    QItemsLib::IQEnumPtr list = CQTREReader::ReadAllItems(path, types, factory);
    items = list->GetCount();
    return NowMs() - start;
}

// The item library's share: as many items, ids, properties and list entries as the reader
// makes for this database (12 properties per object, 4 per link), without the database.
double BuildItemsOnly(long& items)
{
    CKCOMClassFactory factory;
    const double start = NowMs();
    const _bstr_t ns(L"urn:benchmark"), id(L"{00000000-0000-1234-0000-000000000001}");
    _bstr_t names[12];
    for (int i = 0; i < 12; ++i)
        names[i] = _bstr_t(std::to_wstring(i).c_str());
    QItemsLib::IQEnumPtr kind = CQSyncMLUtils::CreateItemList(&factory);
    QItemsLib::IQEnumPtr result = CQSyncMLUtils::CreateItemList(&factory);
    for (int i = 0; i < kObjects + kLinks; ++i) {
        QItemsLib::IQItemPtr item = CQSyncMLUtils::CreateItem(&factory);
        item->PutID(id);
        QItemsLib::IQPropertiesPtr properties = item->GetProperties();
        const int count = i < kObjects ? 12 : 4;
        for (int k = 0; k < count; ++k)
            properties->PutItem(names[k], ns, k % 2 ? _variant_t(L"text of a property") : _variant_t(7L));
        if (i < kObjects)
            CQSyncMLUtils::AppendItem(kind, item);
        CQSyncMLUtils::AppendItem(result, item);
    }
    items = result->GetCount();
    return NowMs() - start;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = 0;
    try {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const std::wstring path = std::wstring(temp) + L"qtre_benchmark.db";
        Fill(path);
        const std::string narrowPath(_bstr_t(path.c_str()));
        const std::vector<std::wstring> types(kTypes, kTypes + kKinds);

        std::vector<double> plain, reader, library, layer;
        size_t rows = 0;
        long items = 0;
        ReadThroughReader(path, types, items); // warm both paths once
        ReadPlain(narrowPath, rows);
        for (int i = 0; i < rounds; ++i) {
            reader.push_back(ReadThroughReader(path, types, items));
            plain.push_back(ReadPlain(narrowPath, rows));
            long built = 0;
            library.push_back(BuildItemsOnly(built));
            layer.push_back(ReadThroughDatabaseLayer(path));
        }
        const double readerMs = Median(reader), plainMs = Median(plain), libraryMs = Median(library);
        const double layerMs = Median(layer);
        std::printf("rows read: %u, items listed: %ld, rounds: %d\n", static_cast<unsigned>(rows), items, rounds);
        std::printf("plain sqlite3 median: %.1f ms\n", plainMs);
        std::printf("CQTREReader median:   %.1f ms\n", readerMs);
        std::printf("item library alone:   %.1f ms (the same items, ids, properties and list entries)\n", libraryMs);
        std::printf("database layer alone: %.1f ms (the same rows through CKDatabaseSQLite3::Step)\n", layerMs);
        std::printf("ratio reader / plain: %.2f (goal: at most 2)\n", readerMs / plainMs);
        std::printf("ratio database layer / plain: %.2f\n", layerMs / plainMs);
        std::printf("ratio (reader - item library) / plain: %.2f\n", (readerMs - libraryMs) / plainMs);
        DeleteFileW(path.c_str());
    } catch (const CKException& error) {
        std::printf("failed: %s\n", static_cast<const char*>(_bstr_t(error.GetDescription().c_str())));
        result = 1;
    }
    CoUninitialize();
    return result;
}
