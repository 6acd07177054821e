/*
 * Keeps the store in one SQLite connection and reaches it through short-lived Statement objects,
 * whose errors all end in Fail as a CSyncMLPhoneFailure. Writes go by GUID: PutObject and
 * PutRelation look the GUID up first, then update or insert, and PutObject widens a kind table
 * when a new property turns up. m_columns mirrors the QSyncColumns table and must stay in step
 * with it. The writing methods open no transaction themselves, so a caller that needs their
 * several statements to succeed or fail together puts them between Begin and Commit and calls
 * Rollback on failure.
 */
#include "QSyncPhoneStore.h"

#include <windows.h>

#include <sqlite3.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "KScopeExit.h"
#include "QSyncPhoneValues.h"

namespace {

constexpr HRESULT kMemoryFull = static_cast<HRESULT>(0x80300001);
constexpr int kBusyMilliseconds = 5000;
constexpr size_t kMaxColumnName = 64;

const wchar_t* const kSchema[] = {
    L"CREATE TABLE IF NOT EXISTS Object1 (ObjectId INTEGER PRIMARY KEY AUTOINCREMENT, ObjectDefId INTEGER, "
    L"GuidHigh INTEGER NOT NULL, GuidLow INTEGER NOT NULL, Flags INTEGER NOT NULL DEFAULT 0, "
    L"Origin INTEGER NOT NULL DEFAULT 0, ItemType TEXT, URI TEXT, LastModifiedDate INTEGER)",
    L"CREATE UNIQUE INDEX IF NOT EXISTS Object1Guid ON Object1 (GuidHigh, GuidLow)",
    L"CREATE TABLE IF NOT EXISTS Relations1 (RelationId INTEGER PRIMARY KEY AUTOINCREMENT, "
    L"LeftObjectId INTEGER NOT NULL, RightObjectId INTEGER NOT NULL, GuidHigh INTEGER NOT NULL, "
    L"GuidLow INTEGER NOT NULL, LastModifiedDate INTEGER, Flags INTEGER NOT NULL DEFAULT 0)",
    L"CREATE UNIQUE INDEX IF NOT EXISTS Relations1Guid ON Relations1 (GuidHigh, GuidLow)",
    L"CREATE TABLE IF NOT EXISTS SyncTable2 (SyncGuidHigh INTEGER NOT NULL, SyncGuidLow INTEGER NOT NULL, "
    L"PCID INTEGER NOT NULL, SyncDate INTEGER, TRSID INTEGER, PRIMARY KEY (PCID, SyncGuidHigh, SyncGuidLow))",
    L"CREATE TABLE IF NOT EXISTS QSyncColumns (TableName TEXT NOT NULL, ColumnName TEXT NOT NULL, "
    L"XsdType TEXT NOT NULL, PRIMARY KEY (TableName, ColumnName))",
};

// In the order of their ObjectDefId.
const wchar_t* const kKindTables[] = {L"Album1",    L"Calendar1", L"Contact1", L"Image1", L"Location1",
                                      L"Tag1",      L"Video1",    L"Message1", L"Other1"};

// Names the store gives a meaning of its own, or that the PC's reader reads as such.
const wchar_t* const kReservedNames[] = {L"ObjectId",   L"ObjectDefId", L"GuidHigh",    L"GuidLow",  L"SyncGuidHigh",
                                         L"SyncGuidLow", L"Flags",      L"Origin",      L"MediaId",  L"UsageCount",
                                         L"URI",         L"GUID",       L"ItemType",    L"RelationId", L"FromGUID",
                                         L"ToGUID",      L"LinkType",   L"LastModifiedDate"};

[[noreturn]] void Fail(int code)
{
    // Extended SQLite codes keep the primary code in their low byte: 266, a failed read, gives 10,
    // SQLITE_IOERR. Only a full database, by the disk or by the bound of LimitGrowth, gets a
    // result of its own.
    const int primary = code & 0xFF;
    throw CSyncMLPhoneFailure(primary == SQLITE_FULL ? kMemoryFull : E_FAIL);
}

// Owns one prepared statement for its lifetime. A query left standing on a row keeps its read open
// until the object is destroyed, so some callers confine it to a block. Bind returns the statement
// itself, which lets calls chain on a temporary.
class Statement {
public:
    Statement(sqlite3* db, const std::wstring& sql) : m_db(db)
    {
        // SQLite leaves the pointer null when preparing fails, so throwing here leaks nothing
        // although the destructor will not run.
        const int r = sqlite3_prepare16_v2(db, sql.c_str(), -1, &m_statement, nullptr);
        if (r != SQLITE_OK)
            Fail(r);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, result columns from 0. A plain int fits this overload and the
    // double one equally well and would not compile, hence the casts to int64_t at the callers.
    Statement& Bind(int index, int64_t value) { return Check(sqlite3_bind_int64(m_statement, index, value)); }
    Statement& Bind(int index, double value) { return Check(sqlite3_bind_double(m_statement, index, value)); }
    Statement& Bind(int index, const std::wstring& text)
    {
        // The length is in bytes, not characters. SQLITE_TRANSIENT makes SQLite copy the text at
        // once, so a temporary string may die before the statement runs.
        return Check(sqlite3_bind_text16(m_statement, index, text.c_str(),
                                         static_cast<int>(text.size() * sizeof(wchar_t)), SQLITE_TRANSIENT));
    }
    Statement& BindNull(int index) { return Check(sqlite3_bind_null(m_statement, index)); }
    // True while there is a row.
    bool Step()
    {
        const int r = sqlite3_step(m_statement);
        if (r == SQLITE_ROW)
            return true;
        if (r == SQLITE_DONE)
            return false;
        Fail(r);
    }
    void Run()
    {
        while (Step()) {
        }
    }
    int Columns() const { return sqlite3_column_count(m_statement); }
    int Type(int column) const { return sqlite3_column_type(m_statement, column); }
    std::wstring Name(int column) const
    {
        const void* name = sqlite3_column_name16(m_statement, column);
        return name ? static_cast<const wchar_t*>(name) : L"";
    }
    int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }
    double Real(int column) const { return sqlite3_column_double(m_statement, column); }
    std::wstring Text(int column) const
    {
        // The text is fetched before its size, because fetching may convert the value to UTF-16
        // and the byte count has to be that of the converted form. NULL reads as an empty string.
        const void* text = sqlite3_column_text16(m_statement, column);
        const int bytes = sqlite3_column_bytes16(m_statement, column);
        return text ? std::wstring(static_cast<const wchar_t*>(text), static_cast<size_t>(bytes) / sizeof(wchar_t))
                    : std::wstring();
    }

private:
    Statement& Check(int r)
    {
        if (r != SQLITE_OK)
            Fail(r);
        return *this;
    }

    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

bool SameText(const std::wstring& a, const wchar_t* b)
{
    return _wcsicmp(a.c_str(), b) == 0;
}

// Column names cannot be bound as parameters and go into the SQL text itself, so this check is
// what keeps quotes, spaces and other syntax out of it. It admits an ASCII letter followed by
// ASCII letters, digits or underscores, up to kMaxColumnName characters.
bool IsColumnName(const std::wstring& name)
{
    if (name.empty() || name.size() > kMaxColumnName || !iswalpha(name[0]) || name[0] > 0x7F)
        return false;
    for (wchar_t c : name)
        if (c > 0x7F || !(iswalnum(c) || c == L'_'))
            return false;
    // Compared without case, as SQLite compares column names: "objectid" would collide with the
    // key column just as "ObjectId" does.
    for (const wchar_t* reserved : kReservedNames)
        if (SameText(name, reserved))
            return false;
    return true;
}

// Must agree with what BindValue binds: dates are bound as microseconds and booleans as 0 or 1, so
// both need INTEGER. A type not listed keeps its text.
const wchar_t* Affinity(const std::wstring& type)
{
    if (SameText(type, L"integer") || SameText(type, L"boolean") || SameText(type, L"dateTime"))
        return L"INTEGER";
    if (SameText(type, L"decimal"))
        return L"REAL";
    return L"TEXT";
}

// Binds the value in its type's native form when the whole text parses, and otherwise as the text
// it came as, so nothing is lost. For an integer, "12" is bound as the number 12, while "12a"
// stops the parse at the "a" and is bound as text. ReadKindColumns relies on this when it reports
// such text as a string.
void BindValue(Statement& statement, int index, const QSyncPhoneProperty& property)
{
    const std::wstring& text = property.text;
    wchar_t* end = nullptr;
    if (SameText(property.type, L"integer")) {
        const long long value = wcstoll(text.c_str(), &end, 10);
        // A parse that consumed everything leaves end at the terminator. The test for empty text
        // is needed because there end also points at the terminator, with no number read.
        if (!text.empty() && end && !*end) {
            statement.Bind(index, static_cast<int64_t>(value));
            return;
        }
    } else if (SameText(property.type, L"decimal")) {
        const double value = wcstod(text.c_str(), &end);
        if (!text.empty() && end && !*end) {
            statement.Bind(index, value);
            return;
        }
    } else if (SameText(property.type, L"boolean")) {
        statement.Bind(index, static_cast<int64_t>(SameText(text, L"true") || text == L"1" ? 1 : 0));
        return;
    } else if (SameText(property.type, L"dateTime")) {
        DATE date = 0;
        if (CQSyncPhoneValues::ParseW3C(text, date)) {
            statement.Bind(index, CQSyncPhoneValues::DateToMicroseconds(date));
            return;
        }
    }
    statement.Bind(index, text);
}

std::wstring Quoted(const std::wstring& name)
{
    // Quoting lets a property be called Order or Group, which are SQL keywords. Quotes inside the
    // name are not doubled, so it must be one that IsColumnName lets through.
    return L"\"" + name + L"\"";
}

std::wstring DecimalText(double value)
{
    wchar_t text[64];
    // Fixed notation, never an exponent: 0.5 becomes "0.500000000000000".
    swprintf(text, 64, L"%.15f", value);
    return text;
}

// The indexes follow the column order of kObjectColumns, and the two must change together. The
// properties stay empty here; ReadKindColumns fills them.
QSyncStoreObject ReadObject(const Statement& row)
{
    QSyncStoreObject object;
    object.objectId = row.Int(0);
    object.high = row.Int(1);
    object.low = row.Int(2);
    object.flags = static_cast<int>(row.Int(3));
    object.origin = static_cast<int>(row.Int(4));
    object.itemType = row.Text(5);
    object.uri = row.Text(6);
    object.lastModified = row.Int(7);
    return object;
}

// Reads by position in kRelationColumns, where the two ends come before the GUID halves, unlike in
// the struct.
QSyncStoreRelation ReadRelation(const Statement& row)
{
    QSyncStoreRelation relation;
    relation.relationId = row.Int(0);
    relation.left = row.Int(1);
    relation.right = row.Int(2);
    relation.high = row.Int(3);
    relation.low = row.Int(4);
    relation.lastModified = row.Int(5);
    relation.flags = static_cast<int>(row.Int(6));
    return relation;
}

const wchar_t kObjectColumns[] =
    L"SELECT ObjectId, GuidHigh, GuidLow, Flags, Origin, ItemType, URI, LastModifiedDate FROM Object1 ";
const wchar_t kRelationColumns[] =
    L"SELECT RelationId, LeftObjectId, RightObjectId, GuidHigh, GuidLow, LastModifiedDate, Flags FROM Relations1 ";

} // namespace

CQSyncPhoneStore::CQSyncPhoneStore(const std::wstring& path)
{
    // SQLite can hand back a connection even when opening fails, and it still has to be closed;
    // closing a null one does nothing.
    const int r = sqlite3_open16(path.c_str(), &m_db);
    // The destructor does not run for a store that could not be made.
    CKScopeExit close([&] { sqlite3_close(m_db); });
    if (r != SQLITE_OK)
        Fail(r);
    // Another connection's lock is waited for up to this long before a statement fails as busy.
    sqlite3_busy_timeout(m_db, kBusyMilliseconds);
    // The simulated phone keeps its store on the PC's disk: waiting for the disk, or creating a
    // journal file, at each object would measure the disk, not the session (about 3 ms an object
    // against 0.7 ms without). Each object is still its own transaction.
    Execute(L"PRAGMA synchronous = OFF");
    Execute(L"PRAGMA journal_mode = MEMORY");
    // IF NOT EXISTS lets the same statements run on a new and on an existing database. A changed
    // column list here would therefore not reach a table that already exists.
    for (const wchar_t* sql : kSchema)
        Execute(sql);
    for (const wchar_t* table : kKindTables)
        Execute(std::wstring(L"CREATE TABLE IF NOT EXISTS ") + table + L" (ObjectId INTEGER PRIMARY KEY)");
    // Comes after the schema, because it reads QSyncColumns, which a new database has only from
    // then on.
    LoadColumns();
    close.Dismiss();
}

CQSyncPhoneStore::~CQSyncPhoneStore()
{
    sqlite3_close(m_db);
}

void CQSyncPhoneStore::Execute(const std::wstring& sql)
{
    Statement(m_db, sql).Run();
}

void CQSyncPhoneStore::Begin()
{
    // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
    // in the middle of the work. Transactions do not nest: a second Begin before Commit or
    // Rollback fails.
    Execute(L"BEGIN IMMEDIATE");
}

void CQSyncPhoneStore::Commit()
{
    Execute(L"COMMIT");
}

void CQSyncPhoneStore::Rollback()
{
    // SQLite may already have rolled back by itself after an error such as a full database, and
    // then there is nothing left to undo. The result of the command is ignored.
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    // Columns added inside the transaction are gone again.
    m_columns.clear();
    LoadColumns();
}

void CQSyncPhoneStore::LoadColumns()
{
    Statement columns(m_db, L"SELECT TableName, ColumnName, XsdType FROM QSyncColumns");
    while (columns.Step())
        m_columns[{columns.Text(0), columns.Text(1)}] = columns.Text(2);
}

// Maps an item type to its table, ignoring case: "Image/JPEG" is lowered to "image/jpeg" and gives
// Image1, while an empty or unknown type gives Other1. PutObject, DeleteObject and ReadKindColumns
// find an object's existing row by running its stored type through here again, so changing a
// mapping would cut them off from rows already written under the old one. Each result must also
// appear in kKindTables.
const wchar_t* CQSyncPhoneStore::KindTable(const std::wstring& itemType)
{
    std::wstring type = itemType;
    for (wchar_t& c : type)
        c = static_cast<wchar_t>(towlower(c));
    auto starts = [&](const wchar_t* prefix) { return type.compare(0, wcslen(prefix), prefix) == 0; };
    auto ends = [&](const wchar_t* suffix) {
        const size_t n = wcslen(suffix);
        // The size test comes first, since for a type shorter than the suffix the unsigned
        // subtraction would wrap around.
        return type.size() >= n && type.compare(type.size() - n, n, suffix) == 0;
    };
    if (starts(L"image/"))
        return L"Image1";
    if (starts(L"video/") || starts(L"audio/"))
        return L"Video1";
    if (type == L"application/vnd.zelvar.tre.sms" || type == L"application/vnd.zelvar.tre.mms" ||
        type == L"text/plain")
        return L"Message1";
    // The dot is part of the suffix, so a type ending in ".locationtag" does not match here and
    // goes on to Location1.
    if (ends(L".tag"))
        return L"Tag1";
    if (ends(L".locationcontext") || ends(L".locationtag"))
        return L"Location1";
    if (ends(L".contactcontext"))
        return L"Contact1";
    if (ends(L".calendarcontext"))
        return L"Calendar1";
    if (ends(L".album") || ends(L".blogpost"))
        return L"Album1";
    return L"Other1";
}

// Returns the name under which the table really has the column, which can differ in case from the
// property's: after "Title" was added, "title" yields "Title". A new name changes the table,
// QSyncColumns and m_columns, in that order, so the map is touched only once both statements have
// succeeded.
std::wstring CQSyncPhoneStore::Column(const std::wstring& table, const QSyncPhoneProperty& property)
{
    if (property.space != kQSyncTreNamespace || !IsColumnName(property.name))
        return std::wstring();
    // SQLite's column names ignore case: one column per name.
    for (const auto& entry : m_columns)
        if (entry.first.first == table && SameText(entry.first.second, property.name.c_str()))
            return entry.first.second;
    // The column takes the affinity of this first value's type and keeps it; later values of other
    // types go into the same column.
    Execute(L"ALTER TABLE " + table + L" ADD COLUMN " + Quoted(property.name) + L" " + Affinity(property.type));
    Statement(m_db, L"INSERT INTO QSyncColumns (TableName, ColumnName, XsdType) VALUES (?, ?, ?)")
        .Bind(1, table)
        .Bind(2, property.name)
        .Bind(3, property.type)
        .Run();
    m_columns[{table, property.name}] = property.type;
    return property.name;
}

// Deleted objects are found too, so a caller that cares has to look at flags. The properties are
// not read.
QSyncStoreObject CQSyncPhoneStore::FindObject(int64_t high, int64_t low)
{
    Statement find(m_db, std::wstring(kObjectColumns) + L"WHERE GuidHigh = ? AND GuidLow = ?");
    find.Bind(1, high).Bind(2, low);
    return find.Step() ? ReadObject(find) : QSyncStoreObject();
}

QSyncStoreObject CQSyncPhoneStore::FindObject(int64_t objectId)
{
    Statement find(m_db, std::wstring(kObjectColumns) + L"WHERE ObjectId = ?");
    find.Bind(1, objectId);
    return find.Step() ? ReadObject(find) : QSyncStoreObject();
}

// The GUID alone decides between update and insert; the objectId passed in is not used. An
// existing object keeps its ObjectId, so links to it stay valid, but its kind row is rebuilt from
// scratch, and properties missing from the new object are gone afterwards.
int64_t CQSyncPhoneStore::PutObject(const QSyncStoreObject& object)
{
    const std::wstring table = KindTable(object.itemType);
    const QSyncStoreObject existing = FindObject(object.high, object.low);
    // The position in kKindTables counted from 1: Album1 gives 1 and Image1, the fourth, gives 4.
    // Reordering the array would change the meaning of ids already stored.
    const int64_t kind =
        std::find_if(std::begin(kKindTables), std::end(kKindTables),
                     [&](const wchar_t* t) { return table == t; }) - std::begin(kKindTables) + 1;
    int64_t id = existing.objectId;
    if (id) {
        // The old row is removed by the old item type, because the new type may belong to another
        // table. Removing it also frees the ObjectId for the insert below when the table is the
        // same.
        Statement(m_db, std::wstring(L"DELETE FROM ") + KindTable(existing.itemType) + L" WHERE ObjectId = ?")
            .Bind(1, id)
            .Run();
        Statement(m_db, L"UPDATE Object1 SET ObjectDefId = ?, Flags = ?, Origin = ?, ItemType = ?, URI = ?, "
                        L"LastModifiedDate = ? WHERE ObjectId = ?")
            .Bind(1, kind)
            .Bind(2, static_cast<int64_t>(object.flags))
            .Bind(3, static_cast<int64_t>(object.origin))
            .Bind(4, object.itemType)
            .Bind(5, object.uri)
            .Bind(6, object.lastModified)
            .Bind(7, id)
            .Run();
    } else {
        Statement(m_db, L"INSERT INTO Object1 (ObjectDefId, GuidHigh, GuidLow, Flags, Origin, ItemType, URI, "
                        L"LastModifiedDate) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
            .Bind(1, kind)
            .Bind(2, object.high)
            .Bind(3, object.low)
            .Bind(4, static_cast<int64_t>(object.flags))
            .Bind(5, static_cast<int64_t>(object.origin))
            .Bind(6, object.itemType)
            .Bind(7, object.uri)
            .Bind(8, object.lastModified)
            .Run();
        // Must be read before the properties are handled: Column may insert into QSyncColumns,
        // which would replace the last row id.
        id = sqlite3_last_insert_rowid(m_db);
    }
    // The kind row: one column per kept property; a later value of the same name wins.
    std::vector<std::wstring> names;
    // Runs parallel to names. The pointers refer into object.properties, which stays unchanged for
    // the whole call.
    std::vector<const QSyncPhoneProperty*> values;
    for (const QSyncPhoneProperty& property : object.properties) {
        const std::wstring column = Column(table, property);
        if (column.empty())
            continue;
        auto found = std::find(names.begin(), names.end(), column);
        if (found != names.end()) {
            // With "Title" = A followed by "title" = B, both resolve to one column and B takes A's
            // place. Naming a column twice in the insert is thus avoided.
            values[static_cast<size_t>(found - names.begin())] = &property;
            continue;
        }
        names.push_back(column);
        values.push_back(&property);
    }
    std::wstring sql = L"INSERT INTO " + table + L" (ObjectId";
    std::wstring marks = L"?";
    for (const std::wstring& name : names) {
        sql += L", " + Quoted(name);
        marks += L", ?";
    }
    // Prepared only after the loop, when all the columns it names exist. Two properties give a
    // list such as (ObjectId, "Width", "Height") with three marks; without properties the row
    // still gets written, holding the ObjectId alone.
    Statement insert(m_db, sql + L") VALUES (" + marks + L")");
    insert.Bind(1, id);
    // Parameter 1 is the ObjectId, so property 0 goes to parameter 2.
    for (size_t i = 0; i < values.size(); ++i)
        BindValue(insert, static_cast<int>(i) + 2, *values[i]);
    insert.Run();
    return id;
}

QSyncStoreRelation CQSyncPhoneStore::FindRelation(int64_t high, int64_t low)
{
    Statement find(m_db, std::wstring(kRelationColumns) + L"WHERE GuidHigh = ? AND GuidLow = ?");
    find.Bind(1, high).Bind(2, low);
    return find.Step() ? ReadRelation(find) : QSyncStoreRelation();
}

QSyncStoreRelation CQSyncPhoneStore::FindRelation(int64_t relationId)
{
    Statement find(m_db, std::wstring(kRelationColumns) + L"WHERE RelationId = ?");
    find.Bind(1, relationId);
    return find.Step() ? ReadRelation(find) : QSyncStoreRelation();
}

// A known GUID keeps its RelationId and has its ends, date and flags overwritten, which also
// revives a link marked deleted if the new flags say so.
int64_t CQSyncPhoneStore::PutRelation(const QSyncStoreRelation& relation)
{
    const QSyncStoreRelation existing = FindRelation(relation.high, relation.low);
    if (existing.relationId) {
        Statement(m_db, L"UPDATE Relations1 SET LeftObjectId = ?, RightObjectId = ?, LastModifiedDate = ?, "
                        L"Flags = ? WHERE RelationId = ?")
            .Bind(1, relation.left)
            .Bind(2, relation.right)
            .Bind(3, relation.lastModified)
            .Bind(4, static_cast<int64_t>(relation.flags))
            .Bind(5, existing.relationId)
            .Run();
        return existing.relationId;
    }
    Statement(m_db, L"INSERT INTO Relations1 (LeftObjectId, RightObjectId, GuidHigh, GuidLow, LastModifiedDate, "
                    L"Flags) VALUES (?, ?, ?, ?, ?, ?)")
        .Bind(1, relation.left)
        .Bind(2, relation.right)
        .Bind(3, relation.high)
        .Bind(4, relation.low)
        .Bind(5, relation.lastModified)
        .Bind(6, static_cast<int64_t>(relation.flags))
        .Run();
    return sqlite3_last_insert_rowid(m_db);
}

void CQSyncPhoneStore::DeleteObject(int64_t objectId, bool hard)
{
    // Read up front because the item type and GUID are needed below, after the rows that hold them
    // may be gone. An unknown id is silently ignored.
    const QSyncStoreObject object = FindObject(objectId);
    if (!object.objectId)
        return;
    // The ids are collected and the query closed before any link is deleted, so that Relations1 is
    // not changed while it is being read. A link from the object to itself matches once, being one
    // row.
    std::vector<int64_t> links;
    {
        Statement find(m_db, L"SELECT RelationId FROM Relations1 WHERE LeftObjectId = ? OR RightObjectId = ?");
        find.Bind(1, objectId).Bind(2, objectId);
        while (find.Step())
            links.push_back(find.Int(0));
    }
    for (int64_t link : links)
        DeleteRelation(link, hard);
    if (hard) {
        Statement(m_db, std::wstring(L"DELETE FROM ") + KindTable(object.itemType) + L" WHERE ObjectId = ?")
            .Bind(1, objectId)
            .Run();
        Statement(m_db, L"DELETE FROM Object1 WHERE ObjectId = ?").Bind(1, objectId).Run();
        Statement(m_db, L"DELETE FROM SyncTable2 WHERE SyncGuidHigh = ? AND SyncGuidLow = ?")
            .Bind(1, object.high)
            .Bind(2, object.low)
            .Run();
    } else {
        // The sync rows stay. The new date is what makes IsSynced answer false for a PC whose
        // SyncDate is older, while IsKnownTo still answers true, so the deletion can be told to
        // that PC.
        Statement(m_db, L"UPDATE Object1 SET Flags = ?, LastModifiedDate = ? WHERE ObjectId = ?")
            .Bind(1, static_cast<int64_t>(QSYNC_FLAGS_DELETED))
            .Bind(2, CQSyncPhoneValues::NowMicroseconds())
            .Bind(3, objectId)
            .Run();
    }
}

void CQSyncPhoneStore::DeleteRelation(int64_t relationId, bool hard)
{
    const QSyncStoreRelation relation = FindRelation(relationId);
    if (!relation.relationId)
        return;
    if (hard) {
        Statement(m_db, L"DELETE FROM Relations1 WHERE RelationId = ?").Bind(1, relationId).Run();
        Statement(m_db, L"DELETE FROM SyncTable2 WHERE SyncGuidHigh = ? AND SyncGuidLow = ?")
            .Bind(1, relation.high)
            .Bind(2, relation.low)
            .Run();
    } else {
        Statement(m_db, L"UPDATE Relations1 SET Flags = ?, LastModifiedDate = ? WHERE RelationId = ?")
            .Bind(1, static_cast<int64_t>(QSYNC_FLAGS_DELETED))
            .Bind(2, CQSyncPhoneValues::NowMicroseconds())
            .Bind(3, relationId)
            .Run();
    }
}

void CQSyncPhoneStore::MarkSynced(int32_t pcId, int64_t high, int64_t low, int64_t syncDate, int64_t objectId)
{
    // The primary key is the PC together with the GUID, so marking again replaces the earlier row
    // and its date.
    Statement mark(m_db, L"INSERT OR REPLACE INTO SyncTable2 (SyncGuidHigh, SyncGuidLow, PCID, SyncDate, TRSID) "
                         L"VALUES (?, ?, ?, ?, ?)");
    mark.Bind(1, high).Bind(2, low).Bind(3, static_cast<int64_t>(pcId)).Bind(4, syncDate);
    // An objectId of 0 is stored as NULL.
    if (objectId)
        mark.Bind(5, objectId);
    else
        mark.BindNull(5);
    mark.Run();
}

void CQSyncPhoneStore::ForgetSynced(int32_t pcId, int64_t high, int64_t low)
{
    Statement(m_db, L"DELETE FROM SyncTable2 WHERE PCID = ? AND SyncGuidHigh = ? AND SyncGuidLow = ?")
        .Bind(1, static_cast<int64_t>(pcId))
        .Bind(2, high)
        .Bind(3, low)
        .Run();
}

bool CQSyncPhoneStore::IsSynced(int32_t pcId, int64_t high, int64_t low, int64_t lastModified)
{
    Statement find(m_db, L"SELECT SyncDate FROM SyncTable2 WHERE PCID = ? AND SyncGuidHigh = ? AND SyncGuidLow = ?");
    find.Bind(1, static_cast<int64_t>(pcId)).Bind(2, high).Bind(3, low);
    // A SyncDate of 100 covers a modification at 100 but not one at 101. Without a row the answer
    // is false.
    return find.Step() && find.Int(0) >= lastModified;
}

bool CQSyncPhoneStore::IsKnownTo(int32_t pcId, int64_t high, int64_t low)
{
    Statement find(m_db, L"SELECT 1 FROM SyncTable2 WHERE PCID = ? AND SyncGuidHigh = ? AND SyncGuidLow = ?");
    find.Bind(1, static_cast<int64_t>(pcId)).Bind(2, high).Bind(3, low);
    return find.Step();
}

// Turns the kind row back into properties. The type of the stored value has the last word over the
// type recorded for the column, since one column can hold values of several types. An object
// without a kind row gets no properties.
void CQSyncPhoneStore::ReadKindColumns(QSyncStoreObject& object)
{
    const std::wstring table = KindTable(object.itemType);
    // The column list differs per database, as Column adds to it, hence the star and the lookup by
    // name.
    Statement row(m_db, L"SELECT * FROM " + table + L" WHERE ObjectId = ?");
    row.Bind(1, object.objectId);
    if (!row.Step())
        return;
    for (int column = 0; column < row.Columns(); ++column) {
        const std::wstring name = row.Name(column);
        // Asked before the value is fetched, since fetching it in another form may convert it and
        // leave the type undefined.
        const int type = row.Type(column);
        // NULL means that this object had no such property and the column came from another one.
        // An empty text is not NULL and does come back as a property.
        if (name == L"ObjectId" || type == SQLITE_NULL || type == SQLITE_BLOB)
            continue;
        auto known = m_columns.find({table, name});
        std::wstring xsd = known != m_columns.end() ? known->second
                                                    : (type == SQLITE_INTEGER ? L"integer"
                                                       : type == SQLITE_FLOAT ? L"decimal"
                                                                              : L"string");
        std::wstring text;
        if (type == SQLITE_INTEGER && SameText(xsd, L"dateTime")) {
            text = CQSyncPhoneValues::FormatW3C(CQSyncPhoneValues::MicrosecondsToDate(row.Int(column)));
        } else if (type == SQLITE_INTEGER && SameText(xsd, L"boolean")) {
            text = row.Int(column) ? L"true" : L"false";
        } else if (type == SQLITE_INTEGER) {
            xsd = SameText(xsd, L"decimal") ? xsd : std::wstring(L"integer");
            text = std::to_wstring(row.Int(column));
        } else if (type == SQLITE_FLOAT) {
            // A value such as 2.5 put into an INTEGER column stays a floating-point number in
            // SQLite, so it is reported as decimal even though the column was recorded as integer.
            xsd = L"decimal";
            text = DecimalText(row.Real(column));
        } else {
            // Text kept as it came, in the type it came with (a list, Base64 or a string).
            text = row.Text(column);
            // Text in a column of one of these types is a value that was not stored as a number,
            // for example "12a" in an integer column, so claiming the column's type would be
            // wrong.
            if (SameText(xsd, L"integer") || SameText(xsd, L"decimal") || SameText(xsd, L"boolean") ||
                SameText(xsd, L"dateTime"))
                xsd = L"string";
        }
        object.properties.push_back({name, kQSyncTreNamespace, xsd, text});
    }
}

std::vector<QSyncStoreObject> CQSyncPhoneStore::Objects()
{
    std::vector<QSyncStoreObject> objects;
    {
        Statement all(m_db, std::wstring(kObjectColumns) + L"ORDER BY ObjectId");
        while (all.Step())
            objects.push_back(ReadObject(all));
    }
    // Runs after the query over Object1 is closed, with one further query per object.
    for (QSyncStoreObject& object : objects)
        ReadKindColumns(object);
    return objects;
}

std::vector<QSyncStoreRelation> CQSyncPhoneStore::Relations()
{
    std::vector<QSyncStoreRelation> relations;
    Statement all(m_db, std::wstring(kRelationColumns) + L"ORDER BY RelationId");
    while (all.Step())
        relations.push_back(ReadRelation(all));
    return relations;
}

bool CQSyncPhoneStore::UriInUse(const std::wstring& uri, int64_t exceptObjectId)
{
    // NOCASE folds ASCII letters only. ObjectIds start at 1, so passing 0 excludes no object.
    Statement find(m_db, L"SELECT 1 FROM Object1 WHERE URI = ? COLLATE NOCASE AND ObjectId <> ?");
    find.Bind(1, uri).Bind(2, exceptObjectId);
    return find.Step();
}

void CQSyncPhoneStore::LimitGrowth(int64_t bytes)
{
    if (bytes < 0)
        return;
    Statement size(m_db, L"SELECT page_size, page_count FROM pragma_page_size(), pragma_page_count()");
    if (!size.Step() || size.Int(0) <= 0)
        return;
    Execute(L"PRAGMA max_page_count = " + std::to_wstring(size.Int(1) + bytes / size.Int(0)));
}

int64_t CQSyncPhoneStore::SizeInBytes()
{
    // Counts pages that deletions have left free as well.
    Statement size(m_db, L"SELECT page_size * page_count FROM pragma_page_size(), pragma_page_count()");
    return size.Step() ? size.Int(0) : 0;
}

void CQSyncPhoneStore::CopyTo(const std::wstring& path)
{
    DeleteFileW(path.c_str());
    // Declared before the connection and the backup so that it runs after both are closed; Windows
    // would not delete the half-written file while SQLite has it open.
    CKScopeExit remove([&] { DeleteFileW(path.c_str()); });
    sqlite3* opened = nullptr;
    const int r = sqlite3_open16(path.c_str(), &opened);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> copy(opened, &sqlite3_close);
    if (r != SQLITE_OK)
        Fail(r);
    std::unique_ptr<sqlite3_backup, int (*)(sqlite3_backup*)> backup(
        sqlite3_backup_init(copy.get(), "main", m_db, "main"), &sqlite3_backup_finish);
    // SQLite records a failed start of a backup in the destination connection, so the code is
    // asked for there.
    if (!backup)
        Fail(sqlite3_errcode(copy.get()));
    // -1 copies all pages in a single step, so anything but SQLITE_DONE is a failure.
    const int step = sqlite3_backup_step(backup.get(), -1);
    if (step != SQLITE_DONE)
        Fail(step);
    // Released first so that the deleter does not finish the backup a second time, and called by
    // hand because its result matters.
    const int finished = sqlite3_backup_finish(backup.release());
    if (finished != SQLITE_OK)
        Fail(finished);
    remove.Dismiss();
}
