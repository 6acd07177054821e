// The QSync service of a phone (data store "./QDataStore"): what the phone's metadata engine
// does in a session. It reads the PC's sync-init document and serves its operation:
//   "Sync", "SendCaptured"  takes the PC's objects; sends its own objects (all, or those captured
//                            on the phone) that are new or changed for this PC, and its deletions
//   "DoNotSend"             takes the PC's objects and documents only
//   "BrowseQC"              sends every current object of the asked item types, then their links
//   "CopyTRS"               sends the response naming a fresh copy of its database
// What the PC sends is stored in the metadata store (CQSyncPhoneStore); the PC copies media
// files to the phone itself and names them in each object. A status scripted for an object
// through the engine's test control (SyncMLSim_SetPhoneStatus) refuses it unstored.
#pragma once
#include <cstdint>
#include <memory>

#include "QSyncPhoneDocument.h"
#include "QSyncPhoneDrives.h"
#include "QSyncPhoneStore.h"
#include "SyncMLPhoneService.h"

class CQSyncPhoneService : public CSyncMLPhoneService {
public:
    void Begin(const SyncMLSessionInfo& session) override;
    std::vector<SyncMLBytes> ObjectsForPC() override;
    void PCAnswered(long index, long answer) override;
    long Receive(long index, const SyncMLBytes& object) override;
    void End(long status) override;

private:
    // What one object sent to the PC stands for, to be marked once the PC took it.
    struct SentEntry {
        int64_t high;
        int64_t low;
        int64_t lastModified;
        int64_t objectId; // 0 for a link
        bool deletion;
    };
    // Files changed while taking one object: undone when the object is refused after all, the
    // replaced ones removed once it is stored.
    struct Undo {
        std::vector<std::wstring> created;
        std::vector<std::pair<std::wstring, std::wstring>> moved; // (from, to)
        std::vector<std::wstring> replaced;
        void Revert();
        void Keep();
    };

    bool Accepted(const std::wstring& itemType) const;
    std::vector<SyncMLBytes> Browse();
    std::vector<SyncMLBytes> Changes(bool capturedOnly);
    SyncMLBytes ObjectPackage(const QSyncStoreObject& object, const std::wstring& state);
    SyncMLBytes RelationPackage(const QSyncStoreRelation& relation);
    static std::wstring FullPath(const QSyncStoreObject& object);
    std::wstring PcPath(const std::wstring& phonePath);

    bool TakeElements(const QSyncPhoneMetadata& metadata, const std::wstring& text, Undo& undo);
    bool TakeObject(const QSyncPhoneElement& element, const std::wstring& text, Undo& undo);
    bool TakeLink(const QSyncPhoneElement& element);
    bool TakeOperation(const QSyncPhoneOperation& operation);
    void DeleteByGuid(const std::wstring& guid, bool hard);
    void RemoveFile(const std::wstring& phonePath, int64_t objectId);
    // Memory full (0x80300001) when the phone's drive has no room for the bytes.
    void CheckRoom(const std::wstring& phonePath, unsigned long long bytes);
    // A free name for a new file in the phone folder (the name itself when nothing is there).
    std::wstring FreeName(const std::wstring& phoneFolder, const std::wstring& name);

    std::unique_ptr<CQSyncPhoneDrives> m_drives;
    std::unique_ptr<CQSyncPhoneStore> m_store;
    QSyncPhoneInit m_init;
    std::vector<std::vector<SentEntry>> m_sent;
};
