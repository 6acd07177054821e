// The per-object root of the phone connection: owns the four sessions on the connectivity
// library, starts its OrbAPI family once, and turns the library's result codes into errors.
#pragma once
#include <windows.h>

#include <memory>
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
    std::unique_ptr<CKVEXADeviceManager> m_deviceManager;
    std::unique_ptr<CKVEXAFileSystem> m_fileSystem;
    std::unique_ptr<CKVEXASynchronization> m_synchronization;
    std::unique_ptr<CKVEXAContentAccess> m_contentAccess;
    bool m_initialized;
};

// The library's result as the connectivity error of the function named by K_FUNCTION, with
// details as for the throw family:   K_THROW_VEXA(result, {L"Filename", name});
[[noreturn]] void KThrowVexa(DWORD result, const KErrorSite& site, KErrorDetails details);
#define K_THROW_VEXA(result, ...) KThrowVexa((result), K_SITE, {__VA_ARGS__})
