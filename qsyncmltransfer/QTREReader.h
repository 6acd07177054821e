// Reads the copy of a phone's metadata database (SQLite) into items: objects of eight kinds, each
// followed by its links, the part of them a PC has not received yet, the deleted objects, and
// the acknowledgement ids of received items. Read-only; keeps nothing between calls.
#pragma once
#include <windows.h>

#include <memory_resource>
#include <string>
#include <unordered_map>
#include <vector>

#include "QSyncMLUtils.h"

class CKCOMClassFactory;
class CKDatabase;
class CKDatabaseField;

// A GUID as the phone stores it; its text is CQTREReader::ConvertTREGUID(high, low).
struct CQTREGUID {
    LONGLONG high;
    LONGLONG low;
};
// Object id -> the GUID its row gave, kept as numbers: the text is made where it is handed out.
// A large read keeps its entries together in a memory resource of its own.
typedef std::pmr::unordered_map<LONGLONG, CQTREGUID> CQTREGUIDMap;

class CQTREReader {
public:
    CQTREReader() = default;
    virtual ~CQTREReader() = default;

    // The "StoragePath" of the items is the phone's "URI", unchecked: the caller checks it where
    // it becomes a PC path.
    static QItemsLib::IQEnumPtr ReadAllItems(const std::wstring& path, const std::vector<std::wstring>& acceptedTypes,
                                             CKCOMClassFactory& factory);
    static QItemsLib::IQEnumPtr ReadSyncItems(const std::wstring& path, int pcId,
                                              const std::vector<std::wstring>& acceptedTypes,
                                              CKCOMClassFactory& factory);
    static QItemsLib::IQEnumPtr ReadSyncDeletedItems(const std::wstring& path, int pcId, CKCOMClassFactory& factory);
    // Appends the decimal RelationId of each link and ObjectId of each object; all or nothing.
    static void ReadAckItems(const QItemsLib::IQEnumPtr& items, std::vector<std::wstring>& objectIds,
                             std::vector<std::wstring>& relationIds);

    static QItemsLib::IQEnumPtr ReadAllItemsInternal(CKDatabase& database, const std::vector<std::wstring>& acceptedTypes,
                                                     CKCOMClassFactory& factory);
    static QItemsLib::IQEnumPtr ReadItemsFromTable(CKDatabase& database, const std::wstring& sql, CQTREGUIDMap& guids,
                                                   CKCOMClassFactory& factory);
    static QItemsLib::IQItemPtr CreateItem(const CKDatabaseField* row, int columns, CQTREGUIDMap& guids,
                                           CKCOMClassFactory& factory);

    static std::wstring ConvertTREGUID(LONGLONG high, LONGLONG low);
    static void ConvertGUIDToTREGUID(const std::wstring& text, LONGLONG& high, LONGLONG& low);
    static _variant_t ConvertTREDate(LONGLONG microseconds);
};
