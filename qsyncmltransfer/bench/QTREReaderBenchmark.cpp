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
#include "QTREBenchmarkDatabase.h"
#include "QTREReader.h"

using namespace qtrebench;

namespace {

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
