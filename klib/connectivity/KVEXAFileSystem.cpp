#include "KVEXAFileSystem.h"

#include <vector>

#include "KBuf.h"
#include "KLock.h"
#include "KLogging.h"
#include "KString.h"
#include "KVexaAPI.h"
#include "KVexaLoader.h"

namespace {

constexpr DWORD kFolderMissing = 0x80500005;
constexpr DWORD kFolderInvalid = 0x80500001;
constexpr DWORD kFileMissing = 0x80400004;
constexpr DWORD kFolderExists = 0x80500004;
constexpr DWORD kNothingToCancel = 0x80100021;
constexpr DWORD kInvalidPointer = 0x80100012;
constexpr DWORD kFileTooBig = 0x80400008;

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

struct KVexaParameter {
    const wchar_t* name;
    const std::wstring& text;
};

// The connectivity error of a failed call, with the caller's own texts as parameters.
[[noreturn]] void Fail(DWORD result, const wchar_t* file, int line, const wchar_t* function,
                       std::initializer_list<KVexaParameter> parameters = {})
{
    CKException error = CKVexaAPI::CreateException(CKVexaAPI::GetErrorDescription(result), result, file, line, function);
    for (const KVexaParameter& p : parameters)
        error.AddParameter(p.name, p.text);
    throw error;
}

#define KVEXA_FAIL(result, function, ...) Fail((result), K_WFILE, __LINE__, (function), ##__VA_ARGS__)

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
    try {
        Clear();
    } catch (CKException& error) {
        CKLogging::Log(CKLogLevel(KLOG_WARNING), L"%s\n", error.GetDescription(7).c_str());
    } catch (...) {
    }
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
    K_TRY {
        if (m_handle != 0 && serialNumber == m_serialNumber)
            return;
        if (m_handle != 0)
            Clear();
        DWORD result = VolAPI_Initialize(32, 0);
        if (result != 0)
            KVEXA_FAIL(result, L"CKVEXAFileSystem::Init");
        m_serialNumber = serialNumber;
        m_media = media;
        DWORD handle = 0;
        result = VEXAOpenFS(m_serialNumber.c_str(), &m_media, &handle, &m_deviceId);
        if (result != 0) {
            VolAPI_Terminate(0);
            KVEXA_FAIL(result, L"CKVEXAFileSystem::Init");
        }
        m_handle = handle;
    }
    K_CATCH(L"CKVEXAFileSystem::Init")
}

void CKVEXAFileSystem::Clear()
{
    K_TRY {
        StopListening();
        if (m_handle != 0) {
            VEXACloseFS(m_handle);
            VolAPI_Terminate(0);
        }
        m_handle = 0;
    }
    K_CATCH(L"CKVEXAFileSystem::Clear")
}

void CKVEXAFileSystem::StartListening(IVolAPINotify* listener)
{
    K_TRY {
        StopListening();
        DWORD result = VEXARegisterFSNotifyIF(m_handle, KVEXA_REGISTER, listener);
        if (result != 0)
            KVEXA_FAIL(result, L"CKVEXAFileSystem::StartListening");
        m_listener = listener;
    }
    K_CATCH(L"CKVEXAFileSystem::StartListening")
}

void CKVEXAFileSystem::StopListening()
{
    K_TRY {
        if (m_listener && m_handle != 0) {
            DWORD result = VEXARegisterFSNotifyIF(m_handle, KVEXA_UNREGISTER, m_listener);
            if (result != 0)
                KVEXA_FAIL(result, L"CKVEXAFileSystem::StopListening");
        }
        m_listener = nullptr;
    }
    K_CATCH(L"CKVEXAFileSystem::StopListening")
}

void CKVEXAFileSystem::SetCurrentFolder(const std::wstring& path)
{
    K_TRY {
        DWORD result = VEXASetCurrentFolder(m_handle, GetR62Path(path).c_str());
        if (result != 0)
            KVEXA_FAIL(result, L"CKVEXAFileSystem::SetCurrentFolder", {{L"Path", path}});
    }
    K_CATCH(L"CKVEXAFileSystem::SetCurrentFolder")
}

std::wstring CKVEXAFileSystem::GetCurrentFolder()
{
    K_TRY {
        wchar_t* text = nullptr;
        DWORD result = VEXAGetCurrentFolder(m_handle, &text);
        if (result != 0)
            KVEXA_FAIL(result, L"CKVEXAFileSystem::GetCurrentFolder");
        struct Release {
            wchar_t* text;
            ~Release()
            {
                if (text)
                    VEXAFreeString(text);
            }
        } release{text};
        return text ? std::wstring(text) : std::wstring();
    }
    K_CATCH(L"CKVEXAFileSystem::GetCurrentFolder")
}

bool CKVEXAFileSystem::FolderExists(const std::wstring& path)
{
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
    K_CATCH(L"CKVEXAFileSystem::FolderExists")
}

void CKVEXAFileSystem::CreateFolder(const std::wstring& name, const std::wstring& parentPath)
{
    K_TRY {
        DWORD result = VEXACreateFolder(m_handle, name.c_str(), GetR62Path(parentPath).c_str());
        if (result != 0)
            KVEXA_FAIL(result, L"CKVEXAFileSystem::CreateFolder", {{L"TargetPath", parentPath}, {L"FolderName", name}});
    }
    K_CATCH(L"CKVEXAFileSystem::CreateFolder")
}

void CKVEXAFileSystem::BuildDirectory(const std::wstring& path)
{
    K_TRY {
        if (FolderExists(path))
            return;
        std::list<std::wstring> tokens = CKStringHelper::TokenizeString(path, L"\\");
        if (tokens.size() < 2)
            return; // a lone drive or folder name is never created
        std::wstring last = tokens.back();
        tokens.pop_back();
        std::wstring parent =
            CKStringHelper::UnTokenizeString(std::vector<std::wstring>(tokens.begin(), tokens.end()), L"\\");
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
    K_CATCH(L"CKVEXAFileSystem::BuildDirectory")
}

void CKVEXAFileSystem::DeleteFileW(const std::wstring& name, const std::wstring& folderPath)
{
    K_TRY {
        DWORD result = VEXADeleteFile(m_handle, name.c_str(), GetR62Path(folderPath).c_str());
        if (result != 0)
            KVEXA_FAIL(result, L"CKVEXAFileSystem::DeleteFileW", {{L"TargetPath", folderPath}});
    }
    K_CATCH(L"CKVEXAFileSystem::DeleteFileW")
}

void CKVEXAFileSystem::CopyFileW(DWORD options, const std::wstring& name, const std::wstring& sourcePath,
                                 const std::wstring& targetPath)
{
    K_TRY {
        bool sourcePhone = (options & 0x02) || (options & 0x08);
        bool targetPhone = (options & 0x04) || (options & 0x08);
        std::wstring source = sourcePhone ? GetR62Path(sourcePath) : sourcePath;
        std::wstring target = targetPhone ? GetR62Path(targetPath) : targetPath;
        DWORD result = VEXACopyFile(m_handle, options, name.c_str(), source.c_str(), target.c_str());
        if (result != 0)
            KVEXA_FAIL(result, L"CKVEXAFileSystem::CopyFileW",
                       {{L"File", name}, {L"SourcePath", sourcePath}, {L"TargetPath", targetPath}});
    }
    K_CATCH(L"CKVEXAFileSystem::CopyFileW")
}

void CKVEXAFileSystem::ReadFile(const std::wstring& name, const std::wstring& folderPath, CKBuf& buffer, DWORD options)
{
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
            KVEXA_FAIL(result, L"CKVEXAFileSystem::ReadFile", {{L"Filename", name}, {L"SourcePath", folderPath}});
        record.name = nullptr;
        buffer.Copy(release.Data(), static_cast<int>(record.size));
    }
    K_CATCH(L"CKVEXAFileSystem::ReadFile")
}

void CKVEXAFileSystem::WriteFile(const std::wstring& name, const std::wstring& folderPath, CKBuf& buffer)
{
    K_TRY {
        CKLockHolder hold(&buffer);
        LONGLONG size = buffer.GetSize();
        BYTE* block = VEXAAllocFileDataMemory(static_cast<DWORD>(size));
        if (!block)
            throw CKException(L"Failed to allocate VEXAPI memory.", K_ERROR_VEXA_ALLOC_FAILED, K_WFILE, __LINE__,
                              L"CKVEXAFileSystem::WriteFile");
        struct Release {
            BYTE* block;
            ~Release() { VEXAFreeFileDataMemory(block); }
        } release{block};
        if (size > 0)
            memcpy(block, buffer.GetBuf(), static_cast<size_t>(size));
        KVEXA_FILE_INFO record = {};
        record.name = name.c_str();
        record.size = static_cast<DWORD>(size);
        DWORD result = VEXAWriteFile(m_handle, &record, block, GetR62Path(folderPath).c_str());
        record.name = nullptr;
        if (result != 0)
            KVEXA_FAIL(result, L"CKVEXAFileSystem::WriteFile", {{L"Filename", name}, {L"TargetPath", folderPath}});
    }
    K_CATCH(L"CKVEXAFileSystem::WriteFile")
}

bool CKVEXAFileSystem::FileExists(const std::wstring& name, const std::wstring& folderPath)
{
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
        KVEXA_FAIL(result, L"CKVEXAFileSystem::FileExists");
    }
    K_CATCH(L"CKVEXAFileSystem::FileExists")
}

void CKVEXAFileSystem::Cancel()
{
    K_TRY {
        DWORD result = VEXACancel(m_handle);
        if (result != 0 && result != kNothingToCancel)
            KVEXA_FAIL(result, L"CKVEXAFileSystem::Cancel");
    }
    K_CATCH(L"CKVEXAFileSystem::Cancel")
}
