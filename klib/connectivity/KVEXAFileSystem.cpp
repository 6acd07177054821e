#include "KVEXAFileSystem.h"

#include <limits>
#include <vector>

#include "KBuf.h"
#include "KBufMalloc.h"
#include "KFileUtilities.h"
#include "KLock.h"
#include "KLogging.h"
#include "KScopeExit.h"
#include "KString.h"
#include "KVexaAPI.h"
#include "KVariant.h"
#include "KVexaLoader.h"
#include "KXmlNode.h"
#include "KXmlPath.h"

namespace {

const wchar_t kAllocFailedText[] = L"Failed to allocate VEXAPI memory.";

constexpr DWORD kFolderMissing = 0x80500005;
constexpr DWORD kFolderInvalid = 0x80500001;
constexpr DWORD kFileMissing = 0x80400004;
constexpr DWORD kFolderExists = 0x80500004;
constexpr DWORD kNothingToCancel = 0x80100021;
constexpr DWORD kInvalidPointer = 0x80100012;
constexpr DWORD kFileTooBig = 0x80400008;
constexpr DWORD kMetadataFlags = 0x1008;
constexpr DWORD kMaxCapabilitySize = 16u << 20;
constexpr DWORD kMaxThumbnailSize = 16u << 20;
// A phone has a few memory stores; a document that lists more is read up to this many, since
// each may cost calls to the phone.
constexpr size_t kMaxMemoryStores = 32;

// A byte count of the capability document: XSD integer text, empty as 0.
LONGLONG ReadByteCount(const std::wstring* text)
{
    if (!text || text->empty())
        return 0;
    VARIANT value = CKVariant::FromXSDString(*text, L"integer");
    CKScopeExit clear([&value] { VariantClear(&value); });
    return CKVariant::ToInt(value);
}

// Gives a read's record and data back to the library on every path.
class CKReadRelease {
public:
    explicit CKReadRelease(KVEXA_FILE_INFO& record) : m_record(record) {}
    ~CKReadRelease()
    {
        m_record.name = nullptr;
        VEXAFreeFileInfoStructure(&m_record);
        if (m_data)
            VEXAFreeFileDataMemory(m_data);
    }
    BYTE*& Data() { return m_data; }

private:
    KVEXA_FILE_INFO& m_record;
    BYTE* m_data = nullptr;
};


bool BeginsWithTwoBackslashes(const std::wstring& path)
{
    return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
}

} // namespace

CKVEXAFileSystem::CKVEXAFileSystem(CKVexaAPI* owner) : m_handle(0), m_media(0), m_deviceId(0), m_listener(nullptr)
{
    m_owner = owner;
}

CKVEXAFileSystem::~CKVEXAFileSystem()
{
    K_FUNCTION(L"CKVEXAFileSystem::~CKVEXAFileSystem");
    K_TRY {
        Clear();
    }
    K_CATCH_LOG_DESCRIPTION
}

std::wstring CKVEXAFileSystem::GetR62Path(const std::wstring& path)
{
    if (path.empty() || BeginsWithTwoBackslashes(path))
        return path;
    std::wstring result = path;
    if (result.size() >= 2 && result[1] == L':')
        result = L"\\\\" + result;
    if (!result.empty() && result.back() == L'\\')
        result.pop_back();
    return result;
}

void CKVEXAFileSystem::Init(const std::wstring& serialNumber, DWORD media)
{
    K_FUNCTION(L"CKVEXAFileSystem::Init");
    K_TRY {
        if (m_handle != 0 && serialNumber == m_serialNumber)
            return;
        if (m_handle != 0)
            Clear();
        DWORD result = VolAPI_Initialize(32, 0);
        if (result != 0)
            K_THROW_VEXA(result);
        m_serialNumber = serialNumber;
        m_media = media;
        DWORD handle = 0;
        result = VEXAOpenFS(m_serialNumber.c_str(), &m_media, &handle, &m_deviceId);
        if (result != 0) {
            VolAPI_Terminate(0);
            K_THROW_VEXA(result);
        }
        m_handle = handle;
    }
    K_CATCH_RETHROW
}

void CKVEXAFileSystem::Clear()
{
    K_FUNCTION(L"CKVEXAFileSystem::Clear");
    K_TRY {
        StopListening();
        if (m_handle != 0) {
            VEXACloseFS(m_handle);
            VolAPI_Terminate(0);
        }
        m_handle = 0;
    }
    K_CATCH_RETHROW
}

void CKVEXAFileSystem::StartListening(IVolAPINotify* listener)
{
    K_FUNCTION(L"CKVEXAFileSystem::StartListening");
    K_TRY {
        StopListening();
        DWORD result = VEXARegisterFSNotifyIF(m_handle, KVEXA_REGISTER, listener);
        if (result != 0)
            K_THROW_VEXA(result);
        m_listener = listener;
    }
    K_CATCH_RETHROW
}

void CKVEXAFileSystem::StopListening()
{
    K_FUNCTION(L"CKVEXAFileSystem::StopListening");
    K_TRY {
        if (m_listener && m_handle != 0) {
            DWORD result = VEXARegisterFSNotifyIF(m_handle, KVEXA_UNREGISTER, m_listener);
            if (result != 0)
                K_THROW_VEXA(result);
        }
        m_listener = nullptr;
    }
    K_CATCH_RETHROW
}

void CKVEXAFileSystem::SetCurrentFolder(const std::wstring& path)
{
    K_FUNCTION(L"CKVEXAFileSystem::SetCurrentFolder");
    K_TRY {
        DWORD result = VEXASetCurrentFolder(m_handle, GetR62Path(path).c_str());
        if (result != 0)
            K_THROW_VEXA(result, {L"Path", path});
    }
    K_CATCH_RETHROW
}

std::wstring CKVEXAFileSystem::GetCurrentFolder()
{
    K_FUNCTION(L"CKVEXAFileSystem::GetCurrentFolder");
    K_TRY {
        wchar_t* text = nullptr;
        DWORD result = VEXAGetCurrentFolder(m_handle, &text);
        if (result != 0)
            K_THROW_VEXA(result);
        CKScopeExit release([text] {
            if (text)
                VEXAFreeString(text);
        });
        return text ? std::wstring(text) : std::wstring();
    }
    K_CATCH_RETHROW
}

bool CKVEXAFileSystem::FolderExists(const std::wstring& path)
{
    K_FUNCTION(L"CKVEXAFileSystem::FolderExists");
    K_TRY {
        try {
            std::wstring current = GetCurrentFolder();
            SetCurrentFolder(path);
            SetCurrentFolder(current);
            return true;
        } catch (CKException& error) {
            if (error.HasValue(L"VEXAPI_errorcode", static_cast<int>(kFolderMissing)))
                return false;
            throw CKException(error);
        }
    }
    K_CATCH_RETHROW
}

void CKVEXAFileSystem::CreateFolder(const std::wstring& name, const std::wstring& parentPath)
{
    K_FUNCTION(L"CKVEXAFileSystem::CreateFolder");
    K_TRY {
        DWORD result = VEXACreateFolder(m_handle, name.c_str(), GetR62Path(parentPath).c_str());
        if (result != 0)
            K_THROW_VEXA(result, {L"TargetPath", parentPath}, {L"FolderName", name});
    }
    K_CATCH_RETHROW
}

void CKVEXAFileSystem::BuildDirectory(const std::wstring& path)
{
    K_FUNCTION(L"CKVEXAFileSystem::BuildDirectory");
    K_TRY {
        if (FolderExists(path))
            return;
        std::vector<std::wstring> tokens = CKStringHelper::TokenizeString(path, L"\\");
        if (tokens.size() < 2)
            return; // a lone drive or folder name is never created
        std::wstring last = tokens.back();
        tokens.pop_back();
        std::wstring parent = CKStringHelper::UnTokenizeString(tokens, L"\\");
        // The split dropped the leading backslashes: a folder below "\\Memory card" must stay a
        // phone path in the recursion as well as in the creation.
        if (parent.find(L':') == std::wstring::npos && _wcsnicmp(parent.c_str(), L"\\\\", 2) != 0)
            parent = L"\\\\" + parent;
        BuildDirectory(parent);
        try {
            CreateFolder(last, parent);
        } catch (CKException& error) {
            // Made meanwhile, or named in another case than the test used: it is there.
            if (!error.HasValue(L"VEXAPI_errorcode", static_cast<int>(kFolderExists)))
                throw CKException(error);
        }
    }
    K_CATCH_RETHROW
}

void CKVEXAFileSystem::DeleteFileW(const std::wstring& name, const std::wstring& folderPath)
{
    K_FUNCTION(L"CKVEXAFileSystem::DeleteFileW");
    K_TRY {
        DWORD result = VEXADeleteFile(m_handle, name.c_str(), GetR62Path(folderPath).c_str());
        if (result != 0)
            K_THROW_VEXA(result, {L"TargetPath", folderPath});
    }
    K_CATCH_RETHROW
}

void CKVEXAFileSystem::CopyFileW(DWORD options, const std::wstring& name, const std::wstring& sourcePath,
                                 const std::wstring& targetPath)
{
    K_FUNCTION(L"CKVEXAFileSystem::CopyFileW");
    K_TRY {
        bool sourcePhone = (options & 0x02) || (options & 0x08);
        bool targetPhone = (options & 0x04) || (options & 0x08);
        std::wstring source = sourcePhone ? GetR62Path(sourcePath) : sourcePath;
        std::wstring target = targetPhone ? GetR62Path(targetPath) : targetPath;
        DWORD result = VEXACopyFile(m_handle, options, name.c_str(), source.c_str(), target.c_str());
        if (result != 0)
            K_THROW_VEXA(result, {L"File", name}, {L"SourcePath", sourcePath}, {L"TargetPath", targetPath});
    }
    K_CATCH_RETHROW
}

void CKVEXAFileSystem::ReadFile(const std::wstring& name, const std::wstring& folderPath, CKBuf& buffer, DWORD options)
{
    K_FUNCTION(L"CKVEXAFileSystem::ReadFile");
    K_TRY {
        // Whatever the buffer held is gone first: a failed read hands out no bytes at all.
        buffer.Clear();
        KVEXA_FILE_INFO record = {};
        record.name = name.c_str();
        CKReadRelease release(record);
        DWORD result = VEXAReadFile(m_handle, &record, &release.Data(), options, GetR62Path(folderPath).c_str());
        // The size must describe bytes that are there and fit the buffer's 32-bit copy.
        if (result == 0 && !release.Data() && record.size > 0)
            result = kInvalidPointer;
        if (result == 0 && record.size > 0x7FFFFFFFu)
            result = kFileTooBig;
        if (result != 0)
            K_THROW_VEXA(result, {L"Filename", name}, {L"SourcePath", folderPath});
        record.name = nullptr;
        buffer.Copy(release.Data(), static_cast<int>(record.size));
    }
    K_CATCH_RETHROW
}

void CKVEXAFileSystem::WriteFile(const std::wstring& name, const std::wstring& folderPath, CKBuf& buffer)
{
    K_FUNCTION(L"CKVEXAFileSystem::WriteFile");
    K_TRY {
        CKLockHolder hold(&buffer);
        LONGLONG size = buffer.GetSize();
        BYTE* block = VEXAAllocFileDataMemory(static_cast<DWORD>(size));
        if (!block)
            K_THROW_TEXT(kAllocFailedText, K_ERROR_VEXA_ALLOC_FAILED);
        CKScopeExit release([block] { VEXAFreeFileDataMemory(block); });
        if (size > 0)
            memcpy(block, buffer.GetBuf(), static_cast<size_t>(size));
        KVEXA_FILE_INFO record = {};
        record.name = name.c_str();
        record.size = static_cast<DWORD>(size);
        DWORD result = VEXAWriteFile(m_handle, &record, block, GetR62Path(folderPath).c_str());
        record.name = nullptr;
        if (result != 0)
            K_THROW_VEXA(result, {L"Filename", name}, {L"TargetPath", folderPath});
    }
    K_CATCH_RETHROW
}

bool CKVEXAFileSystem::FileExists(const std::wstring& name, const std::wstring& folderPath)
{
    K_FUNCTION(L"CKVEXAFileSystem::FileExists");
    K_TRY {
        KVEXA_FILE_INFO record = {};
        DWORD result = VEXAGetFileInfo(m_handle, name.c_str(), &record, GetR62Path(folderPath).c_str());
        if (result == 0) {
            record.name = nullptr;
            VEXAFreeFileInfoStructure(&record);
            return true;
        }
        if (result == kFileMissing || result == kFolderInvalid || result == kFolderMissing)
            return false;
        K_THROW_VEXA(result);
    }
    K_CATCH_RETHROW
}

void CKVEXAFileSystem::Cancel()
{
    K_FUNCTION(L"CKVEXAFileSystem::Cancel");
    K_TRY {
        DWORD result = VEXACancel(m_handle);
        if (result != 0 && result != kNothingToCancel)
            K_THROW_VEXA(result);
    }
    K_CATCH_RETHROW
}

std::wstring CKVEXAFileSystem::GetCapabilityObject()
{
    K_FUNCTION(L"CKVEXAFileSystem::GetCapabilityObject");
    K_TRY {
        const std::wstring filename = L"OBEX capability object";
        KVEXA_FILE_INFO record = {};
        record.type = VEXAAllocString(L"x-obex/capability");
        if (!record.type)
            K_THROW_TEXT(kAllocFailedText, K_ERROR_VEXA_ALLOC_FAILED);
        CKReadRelease release(record);
        DWORD result = VEXAReadFile(m_handle, &record, &release.Data(), 0, nullptr);
        if (result == 0 && !release.Data() && record.size > 0)
            result = kInvalidPointer;
        if (result == 0 && record.size > kMaxCapabilitySize)
            result = kFileTooBig;
        if (result != 0)
            K_THROW_VEXA(result, {L"Filename", filename});
        CKBufMalloc bytes(release.Data(), record.size, true);
        return CKFileUtilities::FileContentToString(bytes, KFILE_ENCODING_ANSI);
    }
    K_CATCH_RETHROW
}

bool CKVEXAFileSystem::GetThumbnail(const std::wstring& phoneFilePath, const std::wstring& pcFilePath)
{
    K_FUNCTION(L"CKVEXAFileSystem::GetThumbnail");
    K_TRY {
        std::wstring folder = GetR62Path(CKFileUtilities::GetPathFromFilename(phoneFilePath));
        std::wstring name = CKFileUtilities::GetFilenameFromPath(phoneFilePath);
        DWORD kind = 0;
        void* record = nullptr;
        DWORD result = VEXAGetFileMetadata(m_handle, name.c_str(), kMetadataFlags, &kind, &record, folder.c_str());
        if (result != 0)
            K_THROW_VEXA(result);
        CKScopeExit release([kind, record] { VEXAFreeFileMetadataStructure(kind, record); });
        DWORD size = 0;
        BYTE* bytes = nullptr;
        if (record && kind == KVEXA_METADATA_IMAGE) {
            size = static_cast<const KVEXA_IMAGE_METADATA*>(record)->thumbnailSize;
            bytes = static_cast<const KVEXA_IMAGE_METADATA*>(record)->thumbnail;
        } else if (record && kind == KVEXA_METADATA_MEDIA) {
            size = static_cast<const KVEXA_MEDIA_METADATA*>(record)->thumbnailSize;
            bytes = static_cast<const KVEXA_MEDIA_METADATA*>(record)->thumbnail;
        }
        // The figures come from the phone: no bytes, or more than any thumbnail, is none.
        if (size == 0 || !bytes || size > kMaxThumbnailSize)
            return false;
        {
            // Read in place: the bytes belong to the record.
            CKBufMalloc thumbnail;
            thumbnail.Attach(bytes, size);
            CKScopeExit detach([&thumbnail] { thumbnail.Detach(); });
            CKFileUtilities::WriteBufferToFile(thumbnail, pcFilePath);
        }
        // Writing reports nothing: only a file of the whole size counts as written.
        WIN32_FILE_ATTRIBUTE_DATA data;
        bool written = GetFileAttributesExW(pcFilePath.c_str(), GetFileExInfoStandard, &data) &&
                       !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.nFileSizeHigh == 0 &&
                       data.nFileSizeLow == size;
        if (!written && GetFileAttributesW(pcFilePath.c_str()) != INVALID_FILE_ATTRIBUTES &&
            !(GetFileAttributesW(pcFilePath.c_str()) & FILE_ATTRIBUTE_DIRECTORY))
            ::DeleteFileW(pcFilePath.c_str());
        return written;
    }
    K_CATCH_RETHROW
}

std::list<CKVEXAMemoryInfo> CKVEXAFileSystem::GetMemoryInfos(const std::wstring& capabilityText)
{
    K_FUNCTION(L"CKVEXAFileSystem::GetMemoryInfos");
    K_TRY {
        std::wstring text = capabilityText.empty() ? GetCapabilityObject() : capabilityText;
        CKXmlNode root;
        CKXmlParseInfo info;
        info.decodeReferences = true;
        info.entities = &KXmlEntities;
        try {
            root.Load(text.c_str(), &info);
        } catch (...) {
            // A malformed document gives what was parsed up to the fault.
        }
        std::vector<CKXmlNode*> memories;
        CKXmlPath::SelectNodes(&root, CKXmlPath(L"General/Memory"), memories);
        if (memories.size() > kMaxMemoryStores)
            memories.resize(kMaxMemoryStores);
        std::list<CKVEXAMemoryInfo> result;
        for (CKXmlNode* memory : memories) {
            CKVEXAMemoryInfo store;
            const std::wstring* type = memory->GetChildValue(L"MemType");
            const std::wstring* location = memory->GetChildValue(L"Location");
            store.m_memoryType = type ? *type : L"";
            store.m_location = location ? *location : L"";
            if (!store.m_location.empty() && store.m_location.find(L':') == std::wstring::npos &&
                _wcsnicmp(store.m_location.c_str(), L"\\\\", 2) != 0) {
                if (store.m_memoryType == L"MMC") {
                    try {
                        store.m_location = FolderExists(L"\\\\Memory card\\") ? L"\\\\Memory card\\" : L"\\\\";
                    } catch (CKException& error) {
                        // A card taken out of the phone: its store is not there, the others are.
                        if (error.HasValue(L"VEXAPI_errorcode", static_cast<int>(kFolderInvalid)))
                            continue;
                        throw CKException(error);
                    }
                } else {
                    store.m_location = L"\\\\";
                }
            }
            if (store.m_location.empty()) {
                if (store.m_memoryType == L"DEV")
                    store.m_location = L"C:\\";
                else if (store.m_memoryType == L"MMC")
                    store.m_location = L"E:\\";
            }
            store.m_free = ReadByteCount(memory->GetChildValue(L"Free"));
            store.m_used = ReadByteCount(memory->GetChildValue(L"Used"));
            // Figures from the phone: a negative count, or a sum beyond 64 bits, is no store.
            if (store.m_free < 0 || store.m_used < 0 ||
                store.m_free > std::numeric_limits<LONGLONG>::max() - store.m_used)
                continue;
            store.m_total = store.m_free + store.m_used;
            if (store.m_total > 0)
                result.push_back(store);
        }
        return result;
    }
    K_CATCH_RETHROW
}
