// Reads the same 100 000 rows through CKStatement and through plain sqlite3_step, in one run,
// and prints both times and their ratio. Usage: kdb_benchmark [database file]
#include <windows.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "KDatabaseSQLite3.h"
#include "KException.h"

namespace {

// The INSERT in Fill spells out the same 100000; change both together, or each reader reports an
// unexpected row count.
const int kRows = 100000;
// Both readers address these columns by position, 0 to 4, so the order here must match their
// indexes.
const wchar_t kQuery[] = L"SELECT ItemID, Title, Size, Created, Thumbnail FROM Items";

double NowMs()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    // Converted to double before multiplying, so the product cannot overflow 64 bits and fractions
    // of a millisecond survive.
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

void Fill(const std::wstring& path)
{
    CKDatabaseSQLite3 db;
    db.Open(path);
    // A database file named on the command line loses its existing Items table here, which also
    // lets the benchmark run again on the same file.
    db.Execute(L"DROP TABLE IF EXISTS Items;"
               L"CREATE TABLE Items (ItemID TEXT, Title TEXT, Size INTEGER, Created REAL, Thumbnail BLOB);");
    db.BeginTransaction();
    // The recursive query counts i from 1 to 100000, one row each. For i = 255 the id is
    // {000000FF-0000-0000-0000-000000000000} and the size 261120. The blobs are random but each is
    // 32 bytes long, so their total is the same for both readers.
    db.Execute(L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
               L" INSERT INTO Items SELECT printf('{%08X-0000-0000-0000-000000000000}', i), 'Title of item ' || i,"
               L" i * 1024, 45000.0 + i / 86400.0, randomblob(32) FROM n;");
    db.CommitTransaction();
}

// What a reader does with a row: every column copied out.
struct Sink {
    // One pass adds up to 5,120,051,200,000, far beyond 32 bits.
    long long sizes = 0;
    size_t characters = 0;
    size_t bytes = 0;
    double times = 0.0;
};

double ReadThroughStatement(const std::wstring& path, Sink& sink)
{
    CKDatabaseSQLite3 db;
    db.Open(path, KDB_OPEN_READONLY);
    // The clock starts after the open, so preparing the statement is timed but opening the file is
    // not.
    const double start = NowMs();
    std::wstring tail;
    CKStatement statement = db.Prepare(kQuery, tail);
    CKDatabaseField* row = nullptr;
    int columns = 0;
    std::wstring id, title;
    int rows = 0;
    while (db.Step(statement, row, columns)) {
        // The conversion returns the field's own text, so it is copied before the next step. It
        // would be a null pointer for a NULL or empty column; Fill writes neither.
        id = db.ConvertTo_KDBTYPE_STRING(row[0]);
        title = db.ConvertTo_KDBTYPE_STRING(row[1]);
        sink.sizes += db.ConvertTo_KDBTYPE_LONG(row[2]);
        sink.times += db.ConvertTo_KDBTYPE_TIMESTAMP(row[3]);
        sink.characters += id.size() + title.size();
        sink.bytes += static_cast<size_t>(row[4].m_blob.GetSize());
        ++rows;
    }
    const double elapsed = NowMs() - start;
    if (rows != kRows)
        std::printf("CKStatement read %d rows\n", rows);
    return elapsed;
}

double ReadThroughSQLite(const std::wstring& path, Sink& sink)
{
    sqlite3* db = nullptr;
    sqlite3_open16(path.c_str(), &db);
    const double start = NowMs();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare16_v2(db, kQuery, -1, &statement, nullptr);
    std::wstring id, title;
    std::vector<unsigned char> blob;
    int rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The length comes in bytes and is halved to characters: an id of 38 characters reports 76
        // bytes.
        id.assign(static_cast<const wchar_t*>(sqlite3_column_text16(statement, 0)),
                  static_cast<size_t>(sqlite3_column_bytes16(statement, 0)) / sizeof(wchar_t));
        title.assign(static_cast<const wchar_t*>(sqlite3_column_text16(statement, 1)),
                     static_cast<size_t>(sqlite3_column_bytes16(statement, 1)) / sizeof(wchar_t));
        sink.sizes += sqlite3_column_int64(statement, 2);
        sink.times += sqlite3_column_double(statement, 3);
        const unsigned char* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 4));
        // SQLite's pointer holds only until the next step, so the bytes are copied out here.
        blob.assign(bytes, bytes + sqlite3_column_bytes(statement, 4));
        sink.characters += id.size() + title.size();
        sink.bytes += blob.size();
        ++rows;
    }
    // Must come before sqlite3_close, which refuses to close a connection that still has an
    // unfinalized statement.
    sqlite3_finalize(statement);
    const double elapsed = NowMs() - start;
    sqlite3_close(db);
    if (rows != kRows)
        std::printf("sqlite3_step read %d rows\n", rows);
    return elapsed;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    try {
        std::wstring path;
        if (argc > 1) {
            path = argv[1];
        } else {
            wchar_t temp[MAX_PATH + 1] = {};
            GetTempPathW(MAX_PATH, temp);
            path = std::wstring(temp) + L"kdb_benchmark.db";
        }
        Fill(path);
        // Warm the file cache once, then take the best of three turns of each road on the same file.
        Sink warm;
        ReadThroughSQLite(path, warm);
        // The warm-up has its own sink, so a and b each gather exactly three passes and can be
        // compared at the end.
        Sink a, b;
        // Larger than any real time, so the first turn always replaces it.
        double plain = 1e300, typed = 1e300;
        for (int turn = 0; turn < 3; ++turn) {
            plain = std::min(plain, ReadThroughSQLite(path, b));
            typed = std::min(typed, ReadThroughStatement(path, a));
        }
        std::printf("rows: %d\n", kRows);
        std::printf("sqlite3_step: %.1f ms\n", plain);
        std::printf("CKStatement:  %.1f ms\n", typed);
        std::printf("ratio CKStatement / sqlite3_step: %.2f\n", plain > 0 ? typed / plain : 0.0);
        // Only the temporary file is deleted; a file named by the user stays.
        if (argc <= 1)
            DeleteFileW(path.c_str());
        // Exit code 0 means both roads read the same bytes and sizes, 2 that they differ; 1 is
        // left for an exception.
        return a.bytes == b.bytes && a.sizes == b.sizes ? 0 : 2;
    } catch (CKException& e) {
        std::printf("failed: %ls\n", e.GetDescription(7).c_str());
        return 1;
    }
}
