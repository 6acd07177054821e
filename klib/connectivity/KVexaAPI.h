// The per-object root of the phone connection: owns the four sessions on the connectivity
// library, starts its OrbAPI family once, and turns the library's result codes into errors.
#pragma once
#include <windows.h>

#include <string>

#include "KException.h"

class CKVEXADeviceManager;
class CKVEXAFileSystem;
class CKVEXASynchronization;
class CKVEXAContentAccess;

// Connectivity error codes of the system.
enum KVEXA_ERROR_CODE {
    K_ERROR_VEXA_FAILED = 47001,
    K_ERROR_VEXA_ALLOC_FAILED = 47004,
    K_ERROR_VEXA_DEVICE_MEMORY_FULL = 47005,
    K_ERROR_VEXA_CONNECTION_LOST = 47006,
};

class CKVexaAPI {
public:
    CKVexaAPI();
    virtual ~CKVexaAPI();
    CKVexaAPI(const CKVexaAPI&) = delete;
    CKVexaAPI& operator=(const CKVexaAPI&) = delete;

    void Initialize();
    void Uninitialize();
    CKVEXADeviceManager* GetDeviceManager();
    CKVEXAFileSystem* GetFileSystem(const std::wstring& serialNumber, DWORD media);
    void ClearFileSystem(const std::wstring& serialNumber);

    static std::wstring GetErrorDescription(DWORD code);
    static CKException CreateException(const std::wstring& description, DWORD code, const wchar_t* sourceUnit,
                                       int sourceLine, const wchar_t* sourceFunction);

private:
    CKVEXADeviceManager* m_deviceManager;
    CKVEXAFileSystem* m_fileSystem;
    CKVEXASynchronization* m_synchronization;
    CKVEXAContentAccess* m_contentAccess;
    bool m_initialized;
};

// Throws the library's result as the connectivity error of the named function.
#define KVEXA_THROW(result, function)                                                             \
    throw CKVexaAPI::CreateException(CKVexaAPI::GetErrorDescription(result), (result), K_WFILE, __LINE__, function)
