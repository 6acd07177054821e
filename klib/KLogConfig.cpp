#include "KLogConfig.h"

#include <windows.h>

#include <vector>

#include "KException.h"
#include "KRegistry.h"

void KLogInternalFailure(const wchar_t* function, const CKException* error)
{
    std::wstring text;
    if (error)
        text = std::wstring(L"Error in logging function ") + function + L" : \n" + error->GetDescription(K_DESCRIPTION_FULL);
    else
        text = std::wstring(L"Access violation in logging function ") + function;
    OutputDebugStringW(text.c_str());
}

void KLogInternalFailureOfCurrent(const wchar_t* function)
{
    try {
        throw;
    } catch (CKException& error) {
        KLogInternalFailure(function, &error);
    } catch (...) {
        KLogInternalFailure(function, nullptr);
    }
}

CKLogConfig::CKLogConfig(const wchar_t* name, const wchar_t* version)
    : EventLogLevel(2), FileLogLevel(0), FileMaxSize(0x100000)
{
    K_FUNCTION(L"CKLogConfig::CKLogConfig");
    K_TRY {
        sourceName = name ? name : L"";
        sourceVersion = version ? version : L"";
    }
    K_CATCH_LOG_GUARD
}

CKLogConfig::CKLogConfig(const CKLogConfig& other)
    : EventLogLevel(other.EventLogLevel), FileLogLevel(other.FileLogLevel), FileMaxSize(other.FileMaxSize)
{
    K_FUNCTION(L"CKLogConfig::CKLogConfig");
    K_TRY {
        sourceName = other.sourceName;
        sourceVersion = other.sourceVersion;
        File = other.File;
    }
    K_CATCH_LOG_GUARD
}

CKLogConfig::~CKLogConfig() = default;

CKLogConfig& CKLogConfig::operator=(const CKLogConfig& other)
{
    K_FUNCTION(L"CKLogConfig::operator =");
    K_TRY {
        if (this != &other) {
            sourceName = other.sourceName;
            sourceVersion = other.sourceVersion;
            EventLogLevel = other.EventLogLevel;
            FileLogLevel = other.FileLogLevel;
            File = other.File;
            FileMaxSize = other.FileMaxSize;
        }
    }
    K_CATCH_LOG_GUARD
    return *this;
}

void CKLogConfig::ReadConfig()
{
    K_FUNCTION(L"CKLogConfig::ReadConfig");
    K_TRY {
        K_TRY {
            std::wstring key = L"HKEY_CURRENT_USER\\Software\\Zelvar\\Logging";
            if (!sourceName.empty())
                key += L"\\" + sourceName;
            EventLogLevel = static_cast<int>(CKRegistry::GetDWORDValue(key, L"EventLogLevel", 2, false));
            FileLogLevel = static_cast<int>(CKRegistry::GetDWORDValue(key, L"FileLogLevel", 0, false));
            const std::wstring file = CKRegistry::GetStringValue(key, L"File", L"");
            std::wstring expanded;
            if (!file.empty()) {
                const DWORD needed = ExpandEnvironmentStringsW(file.c_str(), nullptr, 0);
                std::vector<wchar_t> buffer(needed ? needed : 1);
                if (needed && ExpandEnvironmentStringsW(file.c_str(), buffer.data(), needed) <= needed)
                    expanded = buffer.data();
                else
                    expanded = file;
            }
            File = expanded;
            FileMaxSize = static_cast<int>(CKRegistry::GetDWORDValue(key, L"FileMaxSize", 0x100000, false));
        }
        K_CATCH_RETHROW
    }
    K_CATCH_LOG_GUARD
}
