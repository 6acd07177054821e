// The phone's metadata store: one SQLite database with a row in Object1 and one in the table of
// its kind per object (Album1, Calendar1, Contact1, Image1, Location1, Tag1, Video1, Message1,
// Other1 for the rest), Relations1 for the links between objects and SyncTable2 for what each PC
// holds. Flags and Origin have numeric affinity (the PC's reader compares them with "0", "1" and
// "2"); GUIDs are two signed 64-bit halves and dates microseconds (CQSyncPhoneValues).
// Metadata the store does not know becomes a column of the kind's table, typed by its first value;
// QSyncColumns remembers each such column's XML type for the way back.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QSyncPhoneDocument.h"

struct sqlite3;

enum QSyncObjectFlags { QSYNC_FLAGS_CURRENT = 0, QSYNC_FLAGS_DELETED = 2 };
enum QSyncObjectOrigin { QSYNC_ORIGIN_PC = 0, QSYNC_ORIGIN_PHONE = 1 };

struct QSyncStoreObject {
    int64_t objectId = 0;
    int64_t high = 0;
    int64_t low = 0;
    int flags = QSYNC_FLAGS_CURRENT;
    int origin = QSYNC_ORIGIN_PC;
    std::wstring itemType;
    std::wstring uri;
    int64_t lastModified = 0;
    // The metadata beyond the columns above, as the XML writes it (TrE namespace).
    std::vector<QSyncPhoneProperty> properties;
};

struct QSyncStoreRelation {
    int64_t relationId = 0;
    int64_t high = 0;
    int64_t low = 0;
    int64_t left = 0;
    int64_t right = 0;
    int64_t lastModified = 0;
    int flags = QSYNC_FLAGS_CURRENT;
};

class CQSyncPhoneStore {
public:
    // Opens the database at the PC path, creating it and its tables when missing.
    explicit CQSyncPhoneStore(const std::wstring& path);
    ~CQSyncPhoneStore();
    CQSyncPhoneStore(const CQSyncPhoneStore&) = delete;
    CQSyncPhoneStore& operator=(const CQSyncPhoneStore&) = delete;

    void Begin();
    void Commit();
    void Rollback();

    // The object of the GUID (objectId 0 when none).
    QSyncStoreObject FindObject(int64_t high, int64_t low);
    QSyncStoreObject FindObject(int64_t objectId);
    // Adds the object, or replaces the one of its GUID (a deleted one comes back); its ObjectId.
    int64_t PutObject(const QSyncStoreObject& object);
    QSyncStoreRelation FindRelation(int64_t high, int64_t low);
    QSyncStoreRelation FindRelation(int64_t relationId);
    int64_t PutRelation(const QSyncStoreRelation& relation);
    // Hard: the rows go, with the object's links and sync rows. Soft: the object and its links stay
    // marked deleted, so that every PC learns of the deletion.
    void DeleteObject(int64_t objectId, bool hard);
    void DeleteRelation(int64_t relationId, bool hard);

    // The PC holds the object or link of the GUID as last modified at syncDate.
    void MarkSynced(int32_t pcId, int64_t high, int64_t low, int64_t syncDate, int64_t objectId);
    void ForgetSynced(int32_t pcId, int64_t high, int64_t low);
    // Whether the PC holds the object or link at this modification or a later one; whether it
    // holds it at all.
    bool IsSynced(int32_t pcId, int64_t high, int64_t low, int64_t lastModified);
    bool IsKnownTo(int32_t pcId, int64_t high, int64_t low);

    std::vector<QSyncStoreObject> Objects();
    std::vector<QSyncStoreRelation> Relations();
    // Whether a current or deleted object other than the one given keeps its file at uri.
    bool UriInUse(const std::wstring& uri, int64_t exceptObjectId);

    // A consistent copy of the whole database at the PC path (replacing what is there).
    void CopyTo(const std::wstring& path);
    // The database may grow by this many bytes at most (its drive's free room; negative: no
    // bound): a write beyond them fails as the phone's memory full.
    void LimitGrowth(int64_t bytes);
    int64_t SizeInBytes();

    // The kind table of an item type.
    static const wchar_t* KindTable(const std::wstring& itemType);

private:
    void Execute(const std::wstring& sql);
    void LoadColumns();
    // The kind table's column for the property, added when new; empty for a property the store
    // does not keep.
    std::wstring Column(const std::wstring& table, const QSyncPhoneProperty& property);
    void ReadKindColumns(QSyncStoreObject& object);

    sqlite3* m_db = nullptr;
    // (table, column) -> XML type, for the columns added for metadata.
    std::map<std::pair<std::wstring, std::wstring>, std::wstring> m_columns;
};
