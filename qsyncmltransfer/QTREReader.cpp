#include "QTREReader.h"

#include <string_view>
#include <unordered_set>

#include "KDatabaseField.h"
#include "KDatabaseSQLite3.h"
#include "KException.h"
#include "KGUID.h"
#include "KScopedHandle.h"
#include "KStringFormater.h"
#include "QSyncMLNamespaces.h"

namespace {

const wchar_t* const kReaderNs = L"TREReader";
const wchar_t* const kSyncItemGUID = L"SyncItemGUID";
// Microseconds from the phone's epoch to the OLE date's day 0.0 (1899-12-30 00:00).
const LONGLONG kOleEpochMicroseconds = 0x00D5047A8AC42000LL;
const double kMicrosecondsPerDay = 86400000000.0;

// The kinds of object in the order they are read, each with what it drops.
enum Adjustment { kKeepAll, kDropStoragePath, kDropUriAndStoragePath };
struct ObjectQuery {
    const wchar_t* sql;
    Adjustment adjustment;
};
const ObjectQuery kObjectQueries[] = {
    {L"SELECT * from Object1, Album1 WHERE Object1.ObjectId = Album1.ObjectId AND Object1.Flags = \"0\"",
     kDropUriAndStoragePath},
    {L"SELECT * from Object1, Calendar1 WHERE Object1.ObjectId = Calendar1.ObjectId AND Object1.Flags = \"0\"",
     kDropStoragePath},
    {L"SELECT * from Object1, Contact1 WHERE Object1.ObjectId = Contact1.ObjectId AND Object1.Flags = \"0\"",
     kDropStoragePath},
    {L"SELECT * from Object1, Image1 WHERE (Object1.ObjectId = Image1.ObjectId AND Object1.Origin = \"1\" AND "
     L"Object1.Flags = \"0\") OR (Object1.ObjectId = Image1.ObjectId AND Object1.Flags = \"0\" AND "
     L"Object1.ObjectId in (SELECT TRSID from SyncTable2))",
     kKeepAll},
    {L"SELECT * from Object1, Location1 WHERE Object1.ObjectId = Location1.ObjectId AND Object1.Flags = \"0\"",
     kDropStoragePath},
    {L"SELECT * from Object1, Tag1 WHERE Object1.ObjectId = Tag1.ObjectId AND Object1.Flags = \"0\"",
     kDropStoragePath},
    {L"SELECT * from Object1, Video1 WHERE (Object1.ObjectId = Video1.ObjectId AND Object1.Origin = \"1\" AND "
     L"Object1.Flags = \"0\") OR (Object1.ObjectId = Video1.ObjectId AND Object1.Flags = \"0\" AND "
     L"Object1.ObjectId in (SELECT TRSID from SyncTable2))",
     kKeepAll},
    {L"SELECT * from Object1, Message1 WHERE Object1.ObjectId = Message1.ObjectId AND Object1.Flags = \"0\"",
     kKeepAll},
};
const wchar_t* const kRelationQuery = L"SELECT RelationId, LeftObjectId, RightObjectId, GuidHigh, GuidLow, "
                                      L"LastModifiedDate FROM Relations1 WHERE Relations1.Flags = 0";
const wchar_t* const kSyncRowQuery = L"SELECT SyncGuidHigh, SyncGuidLow, PCID, SyncDate FROM SyncTable2 WHERE PCID=%d";
const wchar_t* const kDeletedQuery = L"SELECT * from Object1 WHERE Object1.Flags = \"2\"";

// "{" 8-4-4 digits of high "-" 4-12 digits of low "}", upper case, into a buffer of the caller.
constexpr size_t kTREGUIDLength = 38;
typedef wchar_t TREGUIDText[kTREGUIDLength + 1];

std::wstring_view FormatTREGUID(LONGLONG high, LONGLONG low, TREGUIDText& text)
{
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    static const int kPositions[32] = {1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 13, 15, 16, 17, 18,
                                       20, 21, 22, 23, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
    for (size_t i = 0; i < kTREGUIDLength; ++i)
        text[i] = L'-';
    text[0] = L'{';
    text[kTREGUIDLength - 1] = L'}';
    text[kTREGUIDLength] = L'\0';
    const ULONGLONG halves[2] = {static_cast<ULONGLONG>(high), static_cast<ULONGLONG>(low)};
    for (int digit = 0; digit < 32; ++digit) {
        const ULONGLONG half = halves[digit / 16];
        text[kPositions[digit]] = kDigits[(half >> (4 * (15 - digit % 16))) & 0xF];
    }
    return std::wstring_view(text, kTREGUIDLength);
}

bool IsInteger(const CKDatabaseField& field)
{
    return !field.m_null && field.m_type == KDBTYPE_LONG;
}

double TREDate(LONGLONG microseconds)
{
    return static_cast<double>(microseconds - kOleEpochMicroseconds) / kMicrosecondsPerDay;
}

// Values handed to the item library: it copies what it keeps, so none of them owns anything.
VARIANT Plain(VARTYPE type)
{
    VARIANT v = {};
    v.vt = type;
    return v;
}

VARIANT I8(LONGLONG value)
{
    VARIANT v = Plain(VT_I8);
    v.llVal = value;
    return v;
}

VARIANT Bool(bool value)
{
    VARIANT v = Plain(VT_BOOL);
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT Date(double value)
{
    VARIANT v = Plain(VT_DATE);
    v.date = value;
    return v;
}

VARIANT R8(double value)
{
    VARIANT v = Plain(VT_R8);
    v.dblVal = value;
    return v;
}

VARIANT Lent(BSTR text)
{
    VARIANT v = Plain(VT_BSTR);
    v.bstrVal = text;
    return v;
}

BSTR Raw(const _bstr_t& text)
{
    return static_cast<wchar_t*>(text);
}

std::wstring Text(const _bstr_t& text)
{
    return text.length() ? std::wstring(static_cast<const wchar_t*>(text)) : std::wstring();
}

// The BSTR of one argument position, lent to the item library for each call: rewritten in place
// while the length stays, reallocated when it changes, never made and freed per value.
class ArgumentText {
public:
    BSTR Assign(const wchar_t* text, size_t length)
    {
        K_FUNCTION(L"ArgumentText::Assign");
        BSTR current = m_text.Get();
        if (current && SysStringLen(current) == length) {
            wmemcpy(current, text, length);
            return current;
        }
        BSTR next = m_text.Release();
        const INT done = SysReAllocStringLen(&next, text, static_cast<UINT>(length));
        m_text.Reset(next);
        if (!done)
            K_THROW_HR(E_OUTOFMEMORY);
        return m_text.Get();
    }
    BSTR Assign(std::wstring_view text) { return Assign(text.data(), text.size()); }

private:
    CKBstr m_text;
};

// The raw calls of the item library's wrappers, failing as they do.
void PutProperty(QItemsLib::IQProperties* properties, BSTR name, BSTR ns, const VARIANT& value)
{
    const HRESULT hr = properties->put_Item(name, ns, value);
    if (FAILED(hr))
        _com_issue_errorex(hr, properties, IID_IQProperties);
}

void Append(QItemsLib::IQEnum* list, QItemsLib::IQItem* item)
{
    VARIANT element = Plain(VT_UNKNOWN);
    element.punkVal = item;
    const HRESULT hr = list->raw_Add(element, vtMissing);
    if (FAILED(hr))
        _com_issue_errorex(hr, list, IID_IQEnum);
}

void PutID(QItemsLib::IQItem* item, BSTR id)
{
    const HRESULT hr = item->put_ID(id);
    if (FAILED(hr))
        _com_issue_errorex(hr, item, IID_IQItem);
}

// What a column's name makes of it; the value's type decides the rest, row by row.
enum ColumnRole { kPlain, kSkipped, kGuidHigh, kGuidLow, kSyncGuidHigh, kSyncGuidLow, kObjectId, kUri, kItemType, kDate,
                  kFlag };

ColumnRole RoleOf(const std::wstring& name)
{
    static const struct {
        const wchar_t* name;
        ColumnRole role;
    } kRoles[] = {
        {L"ObjectDefId", kSkipped}, {L"Flags", kSkipped}, {L"MediaId", kSkipped}, {L"UsageCount", kSkipped},
        {L"GuidHigh", kGuidHigh}, {L"GuidLow", kGuidLow}, {L"SyncGuidHigh", kSyncGuidHigh},
        {L"SyncGuidLow", kSyncGuidLow}, {L"ObjectId", kObjectId}, {L"URI", kUri}, {L"ItemType", kItemType},
        {L"CreationDate", kDate}, {L"LastModifiedDate", kDate}, {L"ReleaseDate", kDate}, {L"CaptureDate", kDate},
        {L"DateTime", kDate}, {L"DateTimeOriginal", kDate}, {L"DateTimeDigitized", kDate}, {L"StartTime", kDate},
        {L"EndTime", kDate}, {L"SyncDate", kDate}, {L"DRM", kFlag}, {L"Protected", kFlag},
        {L"ThumbnailPresent", kFlag}, {L"Resized", kFlag}, {L"Received", kFlag},
    };
    for (const auto& entry : kRoles) {
        if (name == entry.name)
            return entry.role;
    }
    return kPlain;
}

// The accepted item types, looked up without a copy of the row's text.
typedef std::unordered_set<std::wstring_view> AcceptedTypes;

// One object as read, with what the enumeration needs of it without asking the item again.
struct ReadObject {
    QItemsLib::IQItemPtr item;
    bool hasId = false; // the item's id is the GUID of high and low
    CQTREGUID guid = {0, 0};
    bool accepted = false; // its "ItemType" value as set is a non-empty accepted type
};

// Turns the rows of one statement into items. The columns' names are the statement's: their
// roles and property names are worked out once, on its first row. What the kind drops is never
// set, which leaves the same properties in the same order as setting and removing it would.
class RowReader {
public:
    RowReader(Adjustment adjustment, const AcceptedTypes* accepted)
        : m_adjustment(adjustment), m_accepted(accepted), m_tre(TRE_NS), m_itemNs(TRANSFER_ITEM_NS),
          m_storagePath(L"StoragePath"), m_syncItemGUID(kSyncItemGUID), m_readerNs(kReaderNs) {}

    ReadObject Create(const CKDatabaseField* row, int columns, CQTREGUIDMap& guids, CKCOMClassFactory& factory)
    {
        if (m_columns.size() != static_cast<size_t>(columns)) {
            m_columns.clear();
            m_columns.resize(static_cast<size_t>(columns));
            for (int i = 0; i < columns; ++i) {
                m_columns[i].role = RoleOf(row[i].m_name);
                m_columns[i].name = _bstr_t(row[i].m_name.c_str());
            }
        }
        ReadObject object;
        object.item = CQSyncMLUtils::CreateItem(&factory);
        const QItemsLib::IQPropertiesPtr properties = object.item->GetProperties();
        LONGLONG objectId = 0, high = 0, low = 0, syncHigh = 0, syncLow = 0;
        for (int i = 0; i < columns; ++i) {
            const CKDatabaseField& field = row[i];
            Column& column = m_columns[i];
            if (field.m_null || column.role == kSkipped)
                continue;
            LONGLONG* half = column.role == kGuidHigh       ? &high
                             : column.role == kGuidLow      ? &low
                             : column.role == kSyncGuidHigh ? &syncHigh
                             : column.role == kSyncGuidLow  ? &syncLow
                                                            : nullptr;
            if (half) {
                if (field.m_type == KDBTYPE_LONG) // a half that is no integer is no half
                    *half = field.m_integer;
                continue;
            }
            if (column.role == kObjectId && field.m_type == KDBTYPE_LONG)
                objectId = field.m_integer;

            // A text URI is the item's "StoragePath"; any other URI keeps its column's name.
            const bool storagePath = column.role == kUri && field.m_type == KDBTYPE_STRING;
            VARIANT value;
            switch (field.m_type) {
            case KDBTYPE_STRING:
                // The text of a dropped "StoragePath" is never made.
                if (storagePath && m_adjustment != kKeepAll)
                    continue;
                value = Lent(column.text.Assign(field.m_text));
                break;
            case KDBTYPE_LONG:
                value = column.role == kDate   ? Date(TREDate(field.m_integer))
                        : column.role == kFlag ? Bool(field.m_integer != 0)
                                               : I8(field.m_integer);
                break;
            case KDBTYPE_TIMESTAMP: value = Date(field.m_double); break;
            case KDBTYPE_DOUBLE: value = R8(field.m_double); break;
            case KDBTYPE_BOOL: value = Bool(field.m_integer != 0); break;
            default: continue; // blobs make no property
            }
            if (column.role == kUri && !storagePath && m_adjustment == kDropUriAndStoragePath)
                continue;
            PutProperty(properties, storagePath ? Raw(m_storagePath) : Raw(column.name),
                        storagePath ? Raw(m_itemNs) : Raw(m_tre), value);
            if (column.role == kItemType && m_accepted) {
                const std::wstring type = field.m_type == KDBTYPE_STRING ? std::wstring()
                                                                         : Text(_bstr_t(_variant_t(value)));
                const std::wstring_view text =
                    field.m_type == KDBTYPE_STRING ? std::wstring_view(field.m_text.c_str()) : std::wstring_view(type);
                object.accepted = !text.empty() && m_accepted->count(text) != 0;
            }
        }
        if (high != 0 || low != 0) {
            TREGUIDText text;
            PutID(object.item, m_id.Assign(FormatTREGUID(high, low, text)));
            object.hasId = true;
            object.guid = {high, low};
            guids[objectId] = object.guid;
        }
        if (syncHigh != 0 || syncLow != 0) {
            TREGUIDText text;
            PutProperty(properties, Raw(m_syncItemGUID), Raw(m_readerNs),
                        Lent(m_syncGuid.Assign(FormatTREGUID(syncHigh, syncLow, text))));
            guids[objectId] = {syncHigh, syncLow};
        }
        return object;
    }

private:
    struct Column {
        ColumnRole role = kPlain;
        _bstr_t name;
        ArgumentText text;
    };
    const Adjustment m_adjustment;
    const AcceptedTypes* const m_accepted;
    std::vector<Column> m_columns;
    const _bstr_t m_tre, m_itemNs, m_storagePath, m_syncItemGUID, m_readerNs;
    ArgumentText m_id, m_syncGuid;
};

// Appends the objects of the statement's rows, in row order.
void ReadObjects(CKDatabase& database, const std::wstring& sql, Adjustment adjustment, const AcceptedTypes* accepted,
                 CQTREGUIDMap& guids, CKCOMClassFactory& factory, std::vector<ReadObject>& objects)
{
    std::wstring tail;
    CKStatement statement = database.Prepare(sql, tail);
    CKDatabaseField* row = nullptr;
    int columns = 0;
    RowReader reader(adjustment, accepted);
    while (database.Step(statement, row, columns))
        objects.push_back(reader.Create(row, columns, guids, factory));
}

// The links of one read, indexed by the GUIDs the objects look them up by (equal GUIDs, equal
// texts); each GUID chains its links in list order. A link that names no read object is found
// by none.
class LinkIndex {
public:
    explicit LinkIndex(size_t expected) : m_byTo(&m_arena), m_byFrom(&m_arena)
    {
        m_byTo.reserve(expected);
        m_byFrom.reserve(expected);
    }
    LinkIndex(const LinkIndex&) = delete;
    LinkIndex& operator=(const LinkIndex&) = delete;
    void Add(const CQTREGUID* from, const CQTREGUID* to, const QItemsLib::IQItemPtr& link)
    {
        const size_t index = m_links.size();
        m_links.push_back({link, kNone, kNone});
        if (to)
            Chain(m_byTo, *to, index, &Entry::nextTo);
        if (from)
            Chain(m_byFrom, *from, index, &Entry::nextFrom);
    }
    // Calls add for the links pointing to the object, or when there are none, for the links
    // starting from it.
    template <class Add>
    void ForLinksOf(const CQTREGUID& id, Add add) const
    {
        auto found = m_byTo.find(id);
        size_t Entry::*next = &Entry::nextTo;
        if (found == m_byTo.end()) {
            found = m_byFrom.find(id);
            next = &Entry::nextFrom;
            if (found == m_byFrom.end())
                return;
        }
        for (size_t index = found->second.first; index != kNone; index = m_links[index].*next)
            add(m_links[index].link);
    }

private:
    static const size_t kNone = static_cast<size_t>(-1);
    struct Entry {
        QItemsLib::IQItemPtr link;
        size_t nextTo, nextFrom;
    };
    struct GuidHash {
        size_t operator()(const CQTREGUID& guid) const
        {
            const ULONGLONG mixed = static_cast<ULONGLONG>(guid.high) * 0x9E3779B97F4A7C15ULL ^
                                    static_cast<ULONGLONG>(guid.low);
            return static_cast<size_t>(mixed ^ (mixed >> 32));
        }
    };
    struct GuidEqual {
        bool operator()(const CQTREGUID& a, const CQTREGUID& b) const { return a.high == b.high && a.low == b.low; }
    };
    // GUID -> (first, last) link of its chain.
    typedef std::pmr::unordered_map<CQTREGUID, std::pair<size_t, size_t>, GuidHash, GuidEqual> Chains;

    void Chain(Chains& chains, const CQTREGUID& key, size_t index, size_t Entry::*next)
    {
        auto inserted = chains.try_emplace(key, index, index);
        if (!inserted.second) {
            m_links[inserted.first->second.second].*next = index;
            inserted.first->second.second = index;
        }
    }

    std::vector<Entry> m_links;
    // The chains' entries together, away from the items made between them.
    std::pmr::monotonic_buffer_resource m_arena;
    Chains m_byTo;
    Chains m_byFrom;
};

// The GUID of the object a relation column names; none when it names none.
const CQTREGUID* GuidOf(const CQTREGUIDMap& guids, const CKDatabaseField& objectId)
{
    if (!IsInteger(objectId))
        return nullptr;
    const auto found = guids.find(objectId.m_integer);
    return found == guids.end() ? nullptr : &found->second;
}

void ReadLinks(CKDatabase& database, const CQTREGUIDMap& guids, CKCOMClassFactory& factory, LinkIndex& links)
{
    const _bstr_t tre(TRE_NS);
    const _bstr_t fromName(L"FromGUID"), toName(L"ToGUID"), dateName(L"LastModifiedDate"), idName(L"RelationId");
    ArgumentText id, fromText, toText, noText;
    const BSTR empty = noText.Assign(L"", 0); // a link to an object not read names the empty text
    std::wstring tail;
    CKStatement statement = database.Prepare(kRelationQuery, tail);
    CKDatabaseField* row = nullptr;
    int columns = 0;
    while (database.Step(statement, row, columns)) {
        // A column that is NULL or no integer is no value, never the previous row's.
        const bool hasId = IsInteger(row[0]);
        const CQTREGUID* from = GuidOf(guids, row[1]);
        const CQTREGUID* to = GuidOf(guids, row[2]);
        const LONGLONG high = IsInteger(row[3]) ? row[3].m_integer : 0;
        const LONGLONG low = IsInteger(row[4]) ? row[4].m_integer : 0;

        QItemsLib::IQItemPtr link = CQSyncMLUtils::CreateItem(&factory);
        TREGUIDText text;
        PutID(link, id.Assign(FormatTREGUID(high, low, text)));
        const QItemsLib::IQPropertiesPtr properties = link->GetProperties();
        PutProperty(properties, Raw(fromName), Raw(tre),
                    Lent(from ? fromText.Assign(FormatTREGUID(from->high, from->low, text)) : empty));
        PutProperty(properties, Raw(toName), Raw(tre),
                    Lent(to ? toText.Assign(FormatTREGUID(to->high, to->low, text)) : empty));
        if (IsInteger(row[5]))
            PutProperty(properties, Raw(dateName), Raw(tre), Date(TREDate(row[5].m_integer)));
        if (hasId)
            PutProperty(properties, Raw(idName), Raw(tre), I8(row[0].m_integer));
        links.Add(from, to, link);
    }
}

} // namespace

QItemsLib::IQItemPtr CQTREReader::CreateItem(const CKDatabaseField* row, int columns, CQTREGUIDMap& guids,
                                             CKCOMClassFactory& factory)
{
    K_FUNCTION(L"CQTREReader::CreateItem");
    K_TRY {
        RowReader reader(kKeepAll, nullptr);
        return reader.Create(row, columns, guids, factory).item;
    }
    K_CATCH_RETHROW
}

QItemsLib::IQEnumPtr CQTREReader::ReadItemsFromTable(CKDatabase& database, const std::wstring& sql,
                                                     CQTREGUIDMap& guids, CKCOMClassFactory& factory)
{
    K_FUNCTION(L"CQTREReader::ReadItemsFromTable");
    K_TRY {
        QItemsLib::IQEnumPtr list = CQSyncMLUtils::CreateItemList(&factory);
        std::vector<ReadObject> objects;
        ReadObjects(database, sql, kKeepAll, nullptr, guids, factory, objects);
        for (const ReadObject& object : objects)
            CQSyncMLUtils::AppendItem(list, object.item);
        return list;
    }
    K_CATCH_RETHROW
}

QItemsLib::IQEnumPtr CQTREReader::ReadAllItemsInternal(CKDatabase& database,
                                                       const std::vector<std::wstring>& acceptedTypes,
                                                       CKCOMClassFactory& factory)
{
    K_FUNCTION(L"CQTREReader::ReadAllItemsInternal");
    K_TRY {
        QItemsLib::IQEnumPtr result = CQSyncMLUtils::CreateItemList(&factory);
        std::vector<ReadObject> objects;
        std::pmr::monotonic_buffer_resource arena; // the map's entries together, away from the items
        CQTREGUIDMap guids(&arena);
        const AcceptedTypes accepted(acceptedTypes.begin(), acceptedTypes.end());
        for (const ObjectQuery& query : kObjectQueries)
            ReadObjects(database, query.sql, query.adjustment, &accepted, guids, factory, objects);

        // Each accepted object, then the links that point to it, or when none does, the links
        // that start from it; looked up in an index, in the links' own order.
        LinkIndex links(guids.size());
        ReadLinks(database, guids, factory, links);
        for (const ReadObject& object : objects) {
            if (!object.accepted)
                continue;
            Append(result, object.item);
            // An item whose row gave no GUID has an id of its own, which no link names.
            if (object.hasId)
                links.ForLinksOf(object.guid, [&](const QItemsLib::IQItemPtr& link) { Append(result, link); });
        }
        return result;
    }
    K_CATCH_RETHROW
}

QItemsLib::IQEnumPtr CQTREReader::ReadAllItems(const std::wstring& path, const std::vector<std::wstring>& acceptedTypes,
                                               CKCOMClassFactory& factory)
{
    K_FUNCTION(L"CQTREReader::ReadAllItems");
    K_TRY {
        CKDatabaseSQLite3 database;
        database.Open(path, KDB_OPEN_READONLY); // never created, never written
        return ReadAllItemsInternal(database, acceptedTypes, factory);
    }
    K_CATCH_RETHROW
}

QItemsLib::IQEnumPtr CQTREReader::ReadSyncItems(const std::wstring& path, int pcId,
                                                const std::vector<std::wstring>& acceptedTypes,
                                                CKCOMClassFactory& factory)
{
    K_FUNCTION(L"CQTREReader::ReadSyncItems");
    K_TRY {
        CKDatabaseSQLite3 database;
        database.Open(path, KDB_OPEN_READONLY); // never created, never written
        QItemsLib::IQEnumPtr all = ReadAllItemsInternal(database, acceptedTypes, factory);
        QItemsLib::IQEnumPtr result = CQSyncMLUtils::CreateItemList(&factory);

        CQTREGUIDMap syncGuids;
        QItemsLib::IQEnumPtr rows =
            ReadItemsFromTable(database, CKStringFormater::Format(kSyncRowQuery, pcId), syncGuids, factory);
        // The first sync row of each GUID, as a search of the rows in order would find it.
        std::unordered_map<std::wstring, QItemsLib::IQItemPtr> firstRow;
        const long rowCount = CQSyncMLUtils::GetItemCount(rows);
        for (long i = 0; i < rowCount; ++i) {
            QItemsLib::IQItemPtr row = CQSyncMLUtils::GetItemAt(rows, i);
            firstRow.emplace(Text(_bstr_t(CQSyncMLUtils::GetProperty(row, kSyncItemGUID, kReaderNs))), row);
        }

        const long count = CQSyncMLUtils::GetItemCount(all);
        for (long i = 0; i < count; ++i) {
            QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(all, i);
            const auto found = firstRow.find(Text(item->GetID()));
            if (found != firstRow.end()) {
                const double modified = static_cast<double>(CQSyncMLUtils::GetProperty(item, L"LastModifiedDate", TRE_NS));
                const double synced = static_cast<double>(CQSyncMLUtils::GetProperty(found->second, L"SyncDate", TRE_NS));
                if (!(synced < modified))
                    continue;
            }
            CQSyncMLUtils::AppendItem(result, item);
        }
        return result;
    }
    K_CATCH_RETHROW
}

QItemsLib::IQEnumPtr CQTREReader::ReadSyncDeletedItems(const std::wstring& path, int, CKCOMClassFactory& factory)
{
    K_FUNCTION(L"CQTREReader::ReadSyncDeletedItems");
    K_TRY {
        CKDatabaseSQLite3 database;
        database.Open(path, KDB_OPEN_READONLY); // never created, never written
        CQTREGUIDMap guids;
        return ReadItemsFromTable(database, kDeletedQuery, guids, factory);
    }
    K_CATCH_RETHROW
}

void CQTREReader::ReadAckItems(const QItemsLib::IQEnumPtr& items, std::vector<std::wstring>& objectIds,
                               std::vector<std::wstring>& relationIds)
{
    K_FUNCTION(L"CQTREReader::ReadAckItems");
    K_TRY {
        // Ids are the phone's 64-bit numbers; the lists change only when every id was read.
        std::vector<std::wstring> objects, relations;
        const long count = CQSyncMLUtils::GetItemCount(items);
        for (long i = 0; i < count; ++i) {
            QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(items, i);
            const bool link = CQSyncMLUtils::HasProperty(item, L"FromGUID", TRE_NS) &&
                              CQSyncMLUtils::HasProperty(item, L"ToGUID", TRE_NS);
            _variant_t id = CQSyncMLUtils::GetProperty(item, link ? L"RelationId" : L"ObjectId", TRE_NS);
            id.ChangeType(VT_I8);
            (link ? relations : objects).push_back(CKStringFormater::Format(L"%I64d", id.llVal));
        }
        objectIds.insert(objectIds.end(), objects.begin(), objects.end());
        relationIds.insert(relationIds.end(), relations.begin(), relations.end());
    }
    K_CATCH_RETHROW
}

std::wstring CQTREReader::ConvertTREGUID(LONGLONG high, LONGLONG low)
{
    TREGUIDText text;
    return std::wstring(FormatTREGUID(high, low, text));
}

void CQTREReader::ConvertGUIDToTREGUID(const std::wstring& text, LONGLONG& high, LONGLONG& low)
{
    K_FUNCTION(L"CQTREReader::ConvertGUIDToTREGUID");
    K_TRY {
        const GUID guid = CKGUID::StringToGUID(text);
        const ULONGLONG h = static_cast<ULONGLONG>(guid.Data1) << 32 | static_cast<ULONGLONG>(guid.Data2) << 16 |
                            guid.Data3;
        ULONGLONG l = 0;
        for (BYTE b : guid.Data4)
            l = l << 8 | b;
        high = static_cast<LONGLONG>(h);
        low = static_cast<LONGLONG>(l);
    }
    K_CATCH_RETHROW
}

_variant_t CQTREReader::ConvertTREDate(LONGLONG microseconds)
{
    return _variant_t(TREDate(microseconds), VT_DATE);
}
