// The phone database of the benchmarks: 10 000 objects of the eight kinds and 20 000 links, in
// the tables the phone's metadata store has, and plain sqlite3 reading the rows the reader asks for.
#pragma once
#include <windows.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "KDatabaseSQLite3.h"

namespace qtrebench {

constexpr int kObjects = 10000;
constexpr int kLinks = 20000;
constexpr int kKinds = 8;
inline const wchar_t* const kTables[kKinds] = {L"Album1", L"Calendar1", L"Contact1", L"Image1",
                                        L"Location1", L"Tag1", L"Video1", L"Message1"};
inline const wchar_t* const kTypes[kKinds] = {L"album", L"calendar", L"contact", L"image/jpeg",
                                       L"location", L"tag", L"video/mp4", L"sms"};
// The same rows the reader asks for (its eight object queries and the links).
inline const char* const kPlainQueries[] = {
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

inline double NowMs()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

inline void Fill(const std::wstring& path)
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
inline double ReadPlain(const std::string& path, size_t& rows)
{
    const double start = NowMs();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    long long sum = 0;
    size_t characters = 0;
    std::wstring copy;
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
                    // Into one buffer, as the database layer does: no allocation per value.
                    const wchar_t* text = static_cast<const wchar_t*>(sqlite3_column_text16(statement, i));
                    copy.assign(text, sqlite3_column_bytes16(statement, i) / 2);
                    characters += copy.size();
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

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace qtrebench
