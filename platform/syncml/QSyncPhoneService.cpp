#include "QSyncPhoneService.h"

#include <windows.h>

#include <cwctype>
#include <set>

#include "KScopeExit.h"
#include "QSyncPhoneLayout.h"
#include "QSyncPhonePackage.h"
#include "QSyncPhoneValues.h"
#include "SyncMLScript.h"

SYNCML_PHONE_SERVICE(L"./QDataStore", CQSyncPhoneService)

namespace {

constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x80200000);
constexpr HRESULT kMemoryFull = static_cast<HRESULT>(0x80300001);
constexpr long kStatusTaken = 1;
constexpr long kStatusRefused = 2;
constexpr long kAnswerTaken = 1;
constexpr long kAnswerIgnored = 3;
constexpr long kAnswerAcknowledged = 4;
// Bounds what one file read from the phone may hold (the sync-init document, a message body).
constexpr DWORD kMaxTextFile = 16 * 1024 * 1024;
constexpr int kMaxNameTries = 1000;
constexpr wchar_t kSmsType[] = L"application/vnd.zelvar.tre.sms";
constexpr wchar_t kMmsType[] = L"application/vnd.zelvar.tre.mms";
constexpr wchar_t kDeletedState[] = L"deleted";

struct FileOwner {
    HANDLE h;
    explicit FileOwner(HANDLE handle) : h(handle) {}
    ~FileOwner()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    FileOwner(const FileOwner&) = delete;
    FileOwner& operator=(const FileOwner&) = delete;
};

bool SameText(const std::wstring& a, const wchar_t* b)
{
    return _wcsicmp(a.c_str(), b) == 0;
}

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReadWhole(const std::wstring& path, SyncMLBytes& bytes)
{
    FileOwner file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file.h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.h, &size) || size.QuadPart > kMaxTextFile)
        return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    return bytes.empty() ||
           (ReadFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) && read == bytes.size());
}

void BuildFolders(const std::wstring& folder)
{
    for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1))
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
}

// A new file; fails (memory full for a full disk) rather than replace one.
void WriteNew(const std::wstring& path, const SyncMLBytes& bytes)
{
    const size_t last = path.find_last_of(L'\\');
    if (last != std::wstring::npos)
        BuildFolders(path.substr(0, last));
    DWORD error = ERROR_SUCCESS;
    {
        FileOwner file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.h == INVALID_HANDLE_VALUE)
            throw CSyncMLPhoneFailure(HRESULT_FROM_WIN32(GetLastError()));
        DWORD written = 0;
        if (!bytes.empty() &&
            (!WriteFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
             written != bytes.size()))
            error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        DeleteFileW(path.c_str());
        throw CSyncMLPhoneFailure(error == ERROR_DISK_FULL ? kMemoryFull : HRESULT_FROM_WIN32(error));
    }
}

// Message bodies are kept as UTF-16LE with its byte-order mark, which the PC's reader honours.
SyncMLBytes BodyBytes(const std::wstring& text)
{
    SyncMLBytes bytes = {0xFF, 0xFE};
    for (wchar_t c : text) {
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
    }
    return bytes;
}

std::wstring BodyText(const SyncMLBytes& bytes)
{
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::wstring text;
        for (size_t at = 2; at + 1 < bytes.size(); at += 2)
            text += static_cast<wchar_t>(bytes[at] | (bytes[at + 1] << 8));
        return text;
    }
    return CQSyncPhoneDocument::FromUtf8(bytes);
}

std::wstring Join(const std::wstring& folder, const std::wstring& name)
{
    return folder.empty() || folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

const QSyncPhoneProperty* TreProperty(const QSyncPhoneElement& element, const wchar_t* name)
{
    for (const QSyncPhoneProperty& property : element.properties)
        if (property.name == name && property.space == kQSyncTreNamespace)
            return &property;
    return nullptr;
}

bool GuidOf(const QSyncPhoneElement& element, const wchar_t* name, int64_t& high, int64_t& low)
{
    const QSyncPhoneProperty* property = TreProperty(element, name);
    return property && CQSyncPhoneValues::GuidToHalves(property->text, high, low);
}

QSyncPhoneProperty Tre(const wchar_t* name, const wchar_t* type, const std::wstring& text)
{
    return {name, kQSyncTreNamespace, type, text};
}

std::wstring DateText(int64_t microseconds)
{
    return CQSyncPhoneValues::FormatW3C(CQSyncPhoneValues::MicrosecondsToDate(microseconds));
}

} // namespace

void CQSyncPhoneService::Undo::Revert()
{
    for (const std::wstring& path : created)
        DeleteFileW(path.c_str());
    for (const auto& move : moved)
        MoveFileW(move.second.c_str(), move.first.c_str());
    created.clear();
    moved.clear();
    replaced.clear();
}

void CQSyncPhoneService::Undo::Keep()
{
    for (const std::wstring& path : replaced)
        DeleteFileW(path.c_str());
    created.clear();
    moved.clear();
    replaced.clear();
}

void CQSyncPhoneService::Begin(const SyncMLSessionInfo& session)
{
    m_drives.reset(new CQSyncPhoneDrives(session.serialNumber));
    if (!m_drives->Known())
        throw CSyncMLPhoneFailure(kNotConnected);
    SyncMLBytes init;
    if (!ReadWhole(PcPath(kQSyncInitFile), init))
        throw CSyncMLPhoneFailure(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    if (!CQSyncPhoneDocument::ReadInit(init, m_init))
        throw CSyncMLPhoneFailure(E_INVALIDARG);
    static const wchar_t* const operations[] = {L"Sync", L"DoNotSend", L"SendCaptured", L"CopyTRS", L"BrowseQC"};
    bool known = false;
    for (const wchar_t* operation : operations)
        known = known || m_init.operation == operation;
    if (!known)
        throw CSyncMLPhoneFailure(E_INVALIDARG);
    const std::wstring store = PcPath(kQSyncStoreFile);
    BuildFolders(store.substr(0, store.find_last_of(L'\\')));
    m_store.reset(new CQSyncPhoneStore(store));
    // The store grows only into the room its drive has left.
    m_store->LimitGrowth(m_drives->FreeBytes(kQSyncStoreFile));
}

void CQSyncPhoneService::CheckRoom(const std::wstring& phonePath, unsigned long long bytes)
{
    const long long free = m_drives->FreeBytes(phonePath);
    if (free >= 0 && static_cast<unsigned long long>(free) < bytes)
        throw CSyncMLPhoneFailure(kMemoryFull);
}

std::wstring CQSyncPhoneService::PcPath(const std::wstring& phonePath)
{
    std::wstring path;
    if (!m_drives || !m_drives->ToPcPath(phonePath, path))
        throw CSyncMLPhoneFailure(E_INVALIDARG);
    return path;
}

bool CQSyncPhoneService::Accepted(const std::wstring& itemType) const
{
    if (m_init.allTypes)
        return true;
    for (const std::wstring& type : m_init.types)
        if (type == itemType)
            return true;
    return false;
}

std::vector<SyncMLBytes> CQSyncPhoneService::ObjectsForPC()
{
    const std::wstring& operation = m_init.operation;
    std::vector<SyncMLBytes> objects;
    if (operation == L"CopyTRS") {
        const std::wstring copy = PcPath(kQSyncStoreCopyFile);
        BuildFolders(copy.substr(0, copy.find_last_of(L'\\')));
        DeleteFileW(copy.c_str());
        // Without room for the copy the phone answers all the same, naming a database that is
        // not there: the PC learns that the copy failed for memory.
        const long long free = m_drives->FreeBytes(kQSyncStoreCopyFile);
        if (free < 0 || free >= m_store->SizeInBytes())
            m_store->CopyTo(copy);
        objects.push_back(CQSyncPhonePackage::Write(
            CQSyncPhoneDocument::WriteResponse(kQSyncStoreCopyFile, kQSyncSmsFolder, kQSyncMmsFolder), L""));
    } else if (operation == L"BrowseQC") {
        objects = Browse();
    } else if (operation == L"Sync" || operation == L"SendCaptured") {
        objects = Changes(operation == L"SendCaptured");
    }
    m_sent.resize(objects.size());
    return objects;
}

std::wstring CQSyncPhoneService::FullPath(const QSyncStoreObject& object)
{
    if (object.uri.empty())
        return std::wstring();
    if (SameText(object.itemType, kSmsType))
        return Join(kQSyncSmsFolder, object.uri);
    if (SameText(object.itemType, kMmsType))
        return Join(kQSyncMmsFolder, object.uri);
    return object.uri;
}

SyncMLBytes CQSyncPhoneService::ObjectPackage(const QSyncStoreObject& object, const std::wstring& state)
{
    QSyncPhoneElement element;
    element.guid = CQSyncPhoneValues::HalvesToGuid(object.high, object.low);
    element.properties.push_back(Tre(L"ItemType", L"string", object.itemType));
    std::wstring text;
    if (state.empty()) {
        element.properties.push_back(Tre(L"LastModifiedDate", L"dateTime", DateText(object.lastModified)));
        element.properties.push_back(Tre(L"ObjectId", L"integer", std::to_wstring(object.objectId)));
        element.properties.insert(element.properties.end(), object.properties.begin(), object.properties.end());
        const std::wstring path = FullPath(object);
        std::wstring pcPath;
        if (!path.empty() && m_drives->ToPcPath(path, pcPath) && IsFile(pcPath)) {
            const bool sms = SameText(object.itemType, kSmsType);
            const bool body = sms || SameText(object.itemType, L"text/plain");
            SyncMLBytes bytes;
            if (body && ReadWhole(pcPath, bytes))
                text = BodyText(bytes);
            // An SMS travels as its text alone.
            if (!sms) {
                element.properties.push_back(Tre(L"URI", L"string", path));
                element.binaryPath = path;
            }
        }
    }
    return CQSyncPhonePackage::Write(CQSyncPhoneDocument::WriteMetadata({element}, state), text);
}

SyncMLBytes CQSyncPhoneService::RelationPackage(const QSyncStoreRelation& relation)
{
    const QSyncStoreObject left = m_store->FindObject(relation.left);
    const QSyncStoreObject right = m_store->FindObject(relation.right);
    QSyncPhoneElement element;
    element.link = true;
    element.guid = CQSyncPhoneValues::HalvesToGuid(relation.high, relation.low);
    element.properties = {Tre(L"FromGUID", L"string", CQSyncPhoneValues::HalvesToGuid(left.high, left.low)),
                          Tre(L"ToGUID", L"string", CQSyncPhoneValues::HalvesToGuid(right.high, right.low)),
                          Tre(L"LastModifiedDate", L"dateTime", DateText(relation.lastModified)),
                          Tre(L"RelationId", L"integer", std::to_wstring(relation.relationId))};
    return CQSyncPhonePackage::Write(CQSyncPhoneDocument::WriteMetadata({element}, L""), L"");
}

std::vector<SyncMLBytes> CQSyncPhoneService::Browse()
{
    std::vector<SyncMLBytes> objects;
    std::set<int64_t> listed;
    for (const QSyncStoreObject& object : m_store->Objects()) {
        if (object.flags != QSYNC_FLAGS_CURRENT || !Accepted(object.itemType))
            continue;
        objects.push_back(ObjectPackage(object, L""));
        listed.insert(object.objectId);
    }
    // Links after the objects, so that both ends are known when a link arrives.
    for (const QSyncStoreRelation& relation : m_store->Relations())
        if (relation.flags == QSYNC_FLAGS_CURRENT && (listed.count(relation.left) || listed.count(relation.right)))
            objects.push_back(RelationPackage(relation));
    return objects;
}

std::vector<SyncMLBytes> CQSyncPhoneService::Changes(bool capturedOnly)
{
    const int32_t pc = m_init.pcId;
    std::vector<SyncMLBytes> objects;
    std::set<int64_t> current;
    for (const QSyncStoreObject& object : m_store->Objects()) {
        if (object.flags == QSYNC_FLAGS_CURRENT)
            current.insert(object.objectId);
        if (!Accepted(object.itemType) || (capturedOnly && object.origin != QSYNC_ORIGIN_PHONE))
            continue;
        if (object.flags == QSYNC_FLAGS_CURRENT && !m_store->IsSynced(pc, object.high, object.low, object.lastModified)) {
            objects.push_back(ObjectPackage(object, L""));
            m_sent.push_back({{object.high, object.low, object.lastModified, object.objectId, false}});
        } else if (object.flags == QSYNC_FLAGS_DELETED && !capturedOnly &&
                   m_store->IsKnownTo(pc, object.high, object.low)) {
            objects.push_back(ObjectPackage(object, kDeletedState));
            m_sent.push_back({{object.high, object.low, object.lastModified, object.objectId, true}});
        }
    }
    if (!capturedOnly) {
        for (const QSyncStoreRelation& relation : m_store->Relations()) {
            if (relation.flags != QSYNC_FLAGS_CURRENT || !current.count(relation.left) ||
                !current.count(relation.right) ||
                m_store->IsSynced(pc, relation.high, relation.low, relation.lastModified))
                continue;
            objects.push_back(RelationPackage(relation));
            m_sent.push_back({{relation.high, relation.low, relation.lastModified, 0, false}});
        }
    }
    return objects;
}

void CQSyncPhoneService::PCAnswered(long index, long answer)
{
    if (index < 0 || static_cast<size_t>(index) >= m_sent.size())
        return;
    if (answer != kAnswerTaken && answer != kAnswerIgnored && answer != kAnswerAcknowledged)
        return;
    for (const SentEntry& entry : m_sent[static_cast<size_t>(index)]) {
        if (entry.deletion)
            m_store->ForgetSynced(m_init.pcId, entry.high, entry.low);
        else
            m_store->MarkSynced(m_init.pcId, entry.high, entry.low, entry.lastModified, entry.objectId);
    }
}

long CQSyncPhoneService::Receive(long index, const SyncMLBytes& object)
{
    const long scripted = CSyncMLScript::Instance().PhoneStatus(index);
    if (scripted != kStatusTaken)
        return scripted;
    SyncMLBytes bytes;
    std::wstring text;
    QSyncPhoneMetadata metadata;
    if (!CQSyncPhonePackage::Read(object, bytes, text) || !CQSyncPhoneDocument::ReadMetadata(bytes, metadata) ||
        (metadata.elements.empty() && metadata.operations.empty()))
        return kStatusRefused;
    Undo undo;
    m_store->Begin();
    // A failure or a refusal leaves neither rows nor files of the object.
    CKScopeExit refuse([&] {
        m_store->Rollback();
        undo.Revert();
    });
    bool taken = TakeElements(metadata, text, undo);
    for (const QSyncPhoneOperation& operation : metadata.operations)
        taken = taken && TakeOperation(operation);
    if (!taken)
        return kStatusRefused;
    m_store->Commit();
    refuse.Dismiss();
    undo.Keep();
    return kStatusTaken;
}

bool CQSyncPhoneService::TakeElements(const QSyncPhoneMetadata& metadata, const std::wstring& text, Undo& undo)
{
    // Objects before links: a document may carry an object with the objects its links reach.
    bool first = true;
    for (const QSyncPhoneElement& element : metadata.elements) {
        if (!element.link && !TakeObject(element, first ? text : std::wstring(), undo))
            return false;
        first = false;
    }
    for (const QSyncPhoneElement& element : metadata.elements)
        if (element.link && !TakeLink(element))
            return false;
    return true;
}

bool CQSyncPhoneService::TakeObject(const QSyncPhoneElement& element, const std::wstring& text, Undo& undo)
{
    QSyncStoreObject object;
    const QSyncPhoneProperty* type = TreProperty(element, L"ItemType");
    if (!CQSyncPhoneValues::GuidToHalves(element.guid, object.high, object.low) || !type || type->text.empty())
        return false;
    object.itemType = type->text;
    object.origin = QSYNC_ORIGIN_PC;
    object.lastModified = CQSyncPhoneValues::NowMicroseconds();
    DATE modified = 0;
    const QSyncPhoneProperty* date = TreProperty(element, L"LastModifiedDate");
    if (date && CQSyncPhoneValues::ParseW3C(date->text, modified))
        object.lastModified = CQSyncPhoneValues::DateToMicroseconds(modified);
    object.properties = element.properties;
    const QSyncStoreObject existing = m_store->FindObject(object.high, object.low);
    const bool sms = SameText(object.itemType, kSmsType);
    const bool mms = SameText(object.itemType, kMmsType);

    if (!element.binaryPath.empty()) {
        // The media file the PC copied to the phone; an MMS moves to the message folder.
        const std::wstring path = CQSyncPhoneDrives::Plain(element.binaryPath);
        std::wstring pcPath;
        if (!m_drives->ToPcPath(path, pcPath) || !IsFile(pcPath))
            return false;
        object.uri = path;
        if (mms) {
            std::wstring folder, name;
            CQSyncPhoneDrives::Split(path, folder, name);
            const std::wstring target = Join(kQSyncMmsFolder, FreeName(kQSyncMmsFolder, name));
            const std::wstring targetPc = PcPath(target);
            BuildFolders(targetPc.substr(0, targetPc.find_last_of(L'\\')));
            if (!MoveFileW(pcPath.c_str(), targetPc.c_str()))
                throw CSyncMLPhoneFailure(HRESULT_FROM_WIN32(GetLastError()));
            undo.moved.emplace_back(pcPath, targetPc);
            CQSyncPhoneDrives::Split(target, folder, object.uri);
        }
    } else if (!element.bodyName.empty() && !text.empty()) {
        // A message or note body: the text of the package, kept as a file of its own.
        if (!CQSyncPhoneDrives::IsSafeName(element.bodyName))
            return false;
        const wchar_t* folder = sms ? kQSyncSmsFolder : kQSyncNotesFolder;
        const std::wstring own = sms ? element.bodyName : Join(folder, element.bodyName);
        std::wstring name = element.bodyName;
        const std::wstring pcPath = PcPath(Join(folder, name));
        // The object's own earlier body is replaced; any other file of that name stays.
        if (existing.objectId && SameText(existing.uri, own.c_str()) && !m_store->UriInUse(own, existing.objectId) &&
            IsFile(pcPath)) {
            const std::wstring old = pcPath + L".old";
            DeleteFileW(old.c_str());
            if (!MoveFileW(pcPath.c_str(), old.c_str()))
                throw CSyncMLPhoneFailure(HRESULT_FROM_WIN32(GetLastError()));
            undo.moved.emplace_back(pcPath, old);
            undo.replaced.push_back(old);
        } else {
            name = FreeName(folder, name);
        }
        const std::wstring target = PcPath(Join(folder, name));
        const SyncMLBytes body = BodyBytes(text);
        CheckRoom(Join(folder, name), body.size());
        WriteNew(target, body);
        undo.created.push_back(target);
        object.uri = sms ? name : Join(folder, name);
    }
    if (existing.objectId) {
        // Metadata alone keeps the object's file; a new file replaces the old one, which goes
        // once the object is stored, unless another object names it too.
        const std::wstring previous = FullPath(existing);
        std::wstring previousPc;
        if (object.uri.empty())
            object.uri = existing.uri;
        else if (!previous.empty() && !SameText(previous, FullPath(object).c_str()) &&
                 !m_store->UriInUse(existing.uri, existing.objectId) && m_drives->ToPcPath(previous, previousPc)) {
            undo.replaced.push_back(previousPc);
            undo.replaced.push_back(previousPc + L".thm");
        }
    }
    const int64_t id = m_store->PutObject(object);
    // The PC that sent the object holds it as it is now.
    m_store->MarkSynced(m_init.pcId, object.high, object.low, object.lastModified, id);
    return true;
}

bool CQSyncPhoneService::TakeLink(const QSyncPhoneElement& element)
{
    QSyncStoreRelation relation;
    int64_t fromHigh, fromLow, toHigh, toLow;
    if (!CQSyncPhoneValues::GuidToHalves(element.guid, relation.high, relation.low) ||
        !GuidOf(element, L"FromGUID", fromHigh, fromLow) || !GuidOf(element, L"ToGUID", toHigh, toLow))
        return false;
    const QSyncStoreObject from = m_store->FindObject(fromHigh, fromLow);
    const QSyncStoreObject to = m_store->FindObject(toHigh, toLow);
    // A link joins two current objects of the store.
    if (!from.objectId || !to.objectId || from.flags != QSYNC_FLAGS_CURRENT || to.flags != QSYNC_FLAGS_CURRENT)
        return false;
    relation.left = from.objectId;
    relation.right = to.objectId;
    relation.lastModified = CQSyncPhoneValues::NowMicroseconds();
    DATE modified = 0;
    const QSyncPhoneProperty* date = TreProperty(element, L"LastModifiedDate");
    if (date && CQSyncPhoneValues::ParseW3C(date->text, modified))
        relation.lastModified = CQSyncPhoneValues::DateToMicroseconds(modified);
    m_store->PutRelation(relation);
    m_store->MarkSynced(m_init.pcId, relation.high, relation.low, relation.lastModified, 0);
    return true;
}

bool CQSyncPhoneService::TakeOperation(const QSyncPhoneOperation& operation)
{
    const int32_t pc = m_init.pcId;
    if (operation.name == L"hard_delete" || operation.name == L"soft_delete") {
        for (const std::wstring& guid : operation.items)
            DeleteByGuid(guid, operation.name == L"hard_delete");
        return true;
    }
    if (operation.name == L"copytrs_ack") {
        for (const std::wstring& text : operation.objectAcks) {
            const QSyncStoreObject object = m_store->FindObject(static_cast<int64_t>(_wtoi64(text.c_str())));
            if (object.objectId)
                m_store->MarkSynced(pc, object.high, object.low, object.lastModified, object.objectId);
        }
        for (const std::wstring& text : operation.relationAcks) {
            const QSyncStoreRelation relation = m_store->FindRelation(static_cast<int64_t>(_wtoi64(text.c_str())));
            if (relation.relationId)
                m_store->MarkSynced(pc, relation.high, relation.low, relation.lastModified, 0);
        }
        return true;
    }
    if (operation.name == L"drag_n_drop") {
        for (const std::wstring& guid : operation.items) {
            int64_t high, low;
            if (!CQSyncPhoneValues::GuidToHalves(guid, high, low))
                continue;
            const QSyncStoreObject object = m_store->FindObject(high, low);
            const QSyncStoreRelation relation = m_store->FindRelation(high, low);
            if (object.objectId)
                m_store->MarkSynced(pc, high, low, object.lastModified, object.objectId);
            else if (relation.relationId)
                m_store->MarkSynced(pc, high, low, relation.lastModified, 0);
        }
        return true;
    }
    return false;
}

void CQSyncPhoneService::DeleteByGuid(const std::wstring& guid, bool hard)
{
    int64_t high, low;
    if (!CQSyncPhoneValues::GuidToHalves(guid, high, low))
        return;
    const QSyncStoreObject object = m_store->FindObject(high, low);
    if (object.objectId) {
        const std::wstring path = FullPath(object);
        m_store->DeleteObject(object.objectId, hard);
        // The file goes at once, the tombstone of a soft delete needs none.
        if (!path.empty())
            RemoveFile(path, object.objectId);
        return;
    }
    const QSyncStoreRelation relation = m_store->FindRelation(high, low);
    if (relation.relationId)
        m_store->DeleteRelation(relation.relationId, hard);
}

void CQSyncPhoneService::RemoveFile(const std::wstring& phonePath, int64_t objectId)
{
    std::wstring pcPath;
    // Another object that names the same file keeps it.
    if (!m_drives->ToPcPath(phonePath, pcPath) || m_store->UriInUse(phonePath, objectId))
        return;
    DeleteFileW(pcPath.c_str());
    DeleteFileW((pcPath + L".thm").c_str());
}

std::wstring CQSyncPhoneService::FreeName(const std::wstring& phoneFolder, const std::wstring& name)
{
    const size_t dot = name.find_last_of(L'.');
    const std::wstring stem = dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
    const std::wstring extension = stem.size() == name.size() ? std::wstring() : name.substr(dot);
    std::wstring candidate = name;
    for (int n = 2; n < kMaxNameTries; ++n) {
        if (!Exists(PcPath(Join(phoneFolder, candidate))))
            return candidate;
        candidate = stem + L" (" + std::to_wstring(n) + L")" + extension;
    }
    throw CSyncMLPhoneFailure(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
}

void CQSyncPhoneService::End(long)
{
    m_store.reset();
}
