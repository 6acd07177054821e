// Static registry access by one text path that starts with the root key's name
// ("HKEY_CURRENT_USER\Software\..."). Every call opens, works and closes; nothing is cached.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct CKRegistryValueName {
    std::wstring name;
    DWORD type;
};

class CKRegistry {
public:
    // The caller closes the handle. A path that names only a root key gives its predefined handle.
    static HKEY RegOpenRegKey(const std::wstring& path, bool throwOnFailure, bool write, bool create,
                              bool bUse64bitHive);
    // With a default (not null) every failure returns it; without, every failure throws.
    static std::wstring GetStringValue(const std::wstring& path, const std::wstring& valueName,
                                       const wchar_t* defaultText, bool bUse64bitHive = false);
    static DWORD GetDWORDValue(const std::wstring& path, const std::wstring& valueName, DWORD defaultValue,
                               bool throwIfMissing, bool flag = false);
    static void SetValue(const std::wstring& path, const std::wstring& valueName, const std::wstring& value);
    static void SetValue(const std::wstring& path, const std::wstring& valueName, DWORD value);
    static std::vector<std::wstring> GetSubKeyNames(const std::wstring& path);
    static std::vector<CKRegistryValueName> GetValueNames(const std::wstring& path, DWORD typeFilter = 0xFFFFFFFF);
    static bool Exists(const std::wstring& path, const wchar_t* valueName, bool flag = false);
    // Without a value name the whole key and everything below it.
    static void Delete(const std::wstring& path, const wchar_t* valueName);
    static void DeleteRecursively(const std::wstring& path);
};
