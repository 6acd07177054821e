#include "KVexaAPI.h"

#include "KVEXAContentAccess.h"
#include "KVEXADeviceManager.h"
#include "KVEXAFileSystem.h"
#include "KVEXASynchronization.h"
#include "KVexaLoader.h"

namespace {

struct KVexaErrorText {
    DWORD code;
    const wchar_t* text;
};

const KVexaErrorText kErrorTexts[] = {
    {0x80100000, L"DLL initialization failed"},
    {0x80100002, L"Failed to get connection to System."},
    {0x80100004, L"API is not initialized"},
    {0x80100005, L"Failed, not supported API version"},
    {0x80100006, L"Failed, not supported manufacturer"},
    {0x80100010, L"Failed, unknown error"},
    {0x80100011, L"Failed, unknown error from Device"},
    {0x80100012, L"Required pointer is invalid"},
    {0x80100013, L"Invalid Parameter value "},
    {0x80100014, L"Invalid HANDLE"},
    {0x80100015, L"Memory allocation failed in PC"},
    {0x80100016, L"Failed, Called interface was marshalled for a different thread."},
    {0x80100020, L"Operation cancelled by VexaLinkAPI-User"},
    {0x80100021, L"No running functions"},
    {0x80100022, L"Operation failed because of timeout"},
    {0x80100023, L"Device do not support operation"},
    {0x80100024, L"VexaLinkAPI do not support operation (not implemented)"},
    {0x80200000, L"Given phone is not connected (refresh device list)"},
    {0x80200001, L"Phone is connected but not via given Media"},
    {0x80200002, L"Phone is not connected with given DevID"},
    {0x80200003, L"Connection type was invalid"},
    {0x80200004, L"Device do not support connection type"},
    {0x80200005, L"Other application is recerved connection"},
    {0x80200006, L"Connection is lost to Device"},
    {0x80200007, L"Connection removed, other application is reserved connection."},
    {0x80200008, L"Connection failed, unknown reason"},
    {0x80200009, L"Connection removed, PC goes suspend state"},
    {0x8020000A, L"Friendly name already exist"},
    {0x8020000B, L"Failed, target media is active but it is not working (e.g. BT-hardware stopped or removed)"},
    {0x8020000C, L"Failed, cache is not available (VEXASearchDevices)"},
    {0x8020000D, L"Failed, target media is active (or ready yet)"},
    {0x80200100, L"Failed, pairing failed"},
    {0x80200101, L"Failed, wrong password on device. "},
    {0x80200102, L"Failed, password includes invalid characters or missing. "},
    {0x80300000, L"All items are listed"},
    {0x80300001, L"Device memory full"},
    {0x80400001, L"File name includes invalid characters in Device or PC"},
    {0x80400002, L"Max unicode charaters in File name (includes current/target path) "},
    {0x80400003, L"File is already exits in Device or PC"},
    {0x80400004, L"File does not exits in Device or PC"},
    {0x80400005, L"Not allow to perform required operation to file in Device "},
    {0x80400006, L"Not allow to perform required operation to file in Device"},
    {0x80400007, L"Other application is recerved file in Device or PC"},
    {0x80400008, L"Device reject the operation because file size is too big"},
    {0x80400009, L"Device reject the operation because file unsupported type"},
    {0x8040000A, L"Not allow to perform required operation to file in PC "},
    {0x8040000B, L"File move or rename: File is copied to target path with new name but remove the source file failed. "},
    {0x80500000, L"Device's folder contain invalid data"},
    {0x80500001, L"Current/Target folder is invalid in device (e.g MMC card removed). "},
    {0x80500002, L"Current/Target folder max unicode charaters count is limited to "},
    {0x80500003, L"Folder name includes invalid characters in Device or PC"},
    {0x80500004, L"Folder already exits in target folder"},
    {0x80500005, L"Folder not found (PC/Device)"},
    {0x80500006, L"Not allow to perform required operation to folder in Devic"},
    {0x80500007, L"Not allow to perform required operation because folder is not empty"},
    {0x80500008, L"Not allow to perform required operation to folder in PC"},
    {0x80600000, L"Can not start Device's installer"},
    {0x80700000, L"Failed, device rejects the operation. Maybe device's UI was not IDLE-state."},
    {0x80700001, L"Failed, device's SA sync client is busy."},
    {0x80700002, L"Failed, device rejects the operation. No permission."},
    {0x80700003, L"Failed, device rejects the operation. Device is locked."},
    {0x80700004, L"Failed, device rejects the operation. Maybe settings in Sync profile are wrong on Device."},
};

} // namespace

std::wstring CKVexaAPI::GetErrorDescription(DWORD code)
{
    for (const KVexaErrorText& entry : kErrorTexts)
        if (entry.code == code)
            return entry.text;
    return L"No error description available.";
}

CKException CKVexaAPI::CreateException(const std::wstring& description, DWORD code, const wchar_t* sourceUnit,
                                       int sourceLine, const wchar_t* sourceFunction)
{
    int entryCode;
    switch (code) {
    case 0x80300001: entryCode = K_ERROR_VEXA_DEVICE_MEMORY_FULL; break;
    case 0x80200006: entryCode = K_ERROR_VEXA_CONNECTION_LOST; break;
    case 0x80100022:
    case 0x80500004: entryCode = static_cast<int>(code); break;
    default: entryCode = K_ERROR_VEXA_FAILED; break;
    }
    CKException error;
    error.AddEntry(description, entryCode, sourceUnit, sourceLine, sourceFunction);
    error.AddParameter(L"VEXAPI_errordesc", description);
    error.AddParameter(L"VEXAPI_errorcode", static_cast<int>(code), true);
    return error;
}

void KThrowVexa(DWORD result, const KErrorSite& site, KErrorDetails details)
{
    CKException error = CKVexaAPI::CreateException(CKVexaAPI::GetErrorDescription(result), result, site.file,
                                                   site.line, site.function);
    KAddErrorDetails(error, site, details);
    throw error;
}

CKVexaAPI::CKVexaAPI()
    : m_initialized(false)
{
    K_FUNCTION(L"CKVexaAPI::CKVexaAPI");
    K_TRY {
        m_deviceManager = std::make_unique<CKVEXADeviceManager>(this);
        m_fileSystem = std::make_unique<CKVEXAFileSystem>(this);
        m_synchronization = std::make_unique<CKVEXASynchronization>(this);
        m_contentAccess = std::make_unique<CKVEXAContentAccess>(this);
        m_initialized = false;
    }
    K_CATCH_LOG
}

CKVexaAPI::~CKVexaAPI()
{
    K_FUNCTION(L"CKVexaAPI::~CKVexaAPI");
    K_TRY {
        Uninitialize();
    }
    K_CATCH_LOG
    // The sessions go in the order they were made, not the reverse the members would take.
    m_deviceManager.reset();
    m_fileSystem.reset();
    m_synchronization.reset();
    m_contentAccess.reset();
}

void CKVexaAPI::Initialize()
{
    K_FUNCTION(L"CKVexaAPI::Initialize");
    K_TRY {
        if (m_initialized)
            return;
        DWORD result = OrbAPI_Initialize(10, 0);
        if (result != 0)
            K_THROW_VEXA(result);
        m_initialized = true;
    }
    K_CATCH_RETHROW
}

void CKVexaAPI::Uninitialize()
{
    K_FUNCTION(L"CKVexaAPI::Uninitialize");
    K_TRY {
        if (m_deviceManager && m_deviceManager->GetHandle() != 0)
            m_deviceManager->Clear();
        if (m_fileSystem && m_fileSystem->GetHandle() != 0)
            m_fileSystem->Clear();
        if (m_synchronization && m_synchronization->GetHandle() != 0)
            m_synchronization->Clear();
        if (m_contentAccess && m_contentAccess->GetHandle() != 0)
            m_contentAccess->Clear();
        if (m_initialized) {
            OrbAPI_Terminate(0);
            m_initialized = false;
        }
    }
    K_CATCH_RETHROW
}

CKVEXADeviceManager* CKVexaAPI::GetDeviceManager()
{
    K_FUNCTION(L"CKVexaAPI::GetDeviceManager");
    K_TRY {
        Initialize();
        if (!m_deviceManager)
            K_THROW(K_ERROR_NOT_INITIALIZED);
        if (m_deviceManager->GetHandle() == 0)
            m_deviceManager->Init();
        return m_deviceManager.get();
    }
    K_CATCH_RETHROW
}

CKVEXAFileSystem* CKVexaAPI::GetFileSystem(const std::wstring& serialNumber, DWORD media)
{
    K_FUNCTION(L"CKVexaAPI::GetFileSystem");
    K_TRY {
        Initialize();
        if (!m_fileSystem)
            K_THROW(K_ERROR_NOT_INITIALIZED);
        m_fileSystem->Init(serialNumber, media);
        return m_fileSystem.get();
    }
    K_CATCH_RETHROW
}

void CKVexaAPI::ClearFileSystem(const std::wstring& serialNumber)
{
    K_FUNCTION(L"CKVexaAPI::ClearFileSystem");
    K_TRY {
        Initialize();
        if (m_fileSystem && m_fileSystem->GetHandle() != 0 &&
            (serialNumber.empty() || serialNumber == m_fileSystem->GetSerialNumber()))
            m_fileSystem->Clear();
    }
    K_CATCH_RETHROW
}
