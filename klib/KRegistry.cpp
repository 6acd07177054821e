#include "KRegistry.h"

#include <cwchar>
#include <list>

#include "KException.h"
#include "KScopedHandle.h"
#include "KString.h"
#include "KStringFormater.h"

namespace {

const wchar_t kRegistryKey[] = L"Registry key";

HKEY RootKey(const std::wstring& name)
{
    static const struct {
        const wchar_t* name;
        HKEY key;
    } roots[] = {
        {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {L"HKEY_USERS", HKEY_USERS},
        {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    };
    for (const auto& root : roots) {
        if (name == root.name)
            return root.key;
    }
    return nullptr;
}

// Registry paths are joined and split here, not by the path helpers of CKFileUtilities: those
// take '/' for a separator too, and in a key name it is an ordinary character.
std::wstring JoinKey(const std::wstring& path, const std::wstring& name)
{
    if (name.empty())
        return path;
    if (!path.empty() && path.back() == L'\\')
        return path + name;
    return path + L'\\' + name;
}

std::wstring ValuePath(const std::wstring& path, const std::wstring& name) { return path + L'\\' + name; }

} // namespace

HKEY CKRegistry::RegOpenRegKey(const std::wstring& path, bool throwOnFailure, bool write, bool create,
                               bool bUse64bitHive)
{
    K_FUNCTION(L"CKRegistry::RegOpenRegKey");
    K_TRY {
        const std::vector<std::wstring> parts = CKStringHelper::TokenizeString(path, L"\\");
        HKEY root = parts.empty() ? nullptr : RootKey(parts[0]);
        K_THROW_IF(!root, K_ERROR_INVALID_PARAMETER);
        if (parts.size() == 1)
            return root;
        REGSAM readRights = KEY_READ | (bUse64bitHive ? KEY_WOW64_64KEY : 0);
        CKRegKey current(root);
        for (size_t i = 1; i < parts.size(); ++i) {
            const REGSAM rights = readRights | ((write && i + 1 == parts.size()) ? KEY_WRITE : 0);
            HKEY next = nullptr;
            LONG err = create ? RegCreateKeyExW(current.Get(), parts[i].c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                rights, nullptr, &next, nullptr)
                              : RegOpenKeyExW(current.Get(), parts[i].c_str(), 0, rights, &next);
            if (err != ERROR_SUCCESS) {
                if (throwOnFailure || create)
                    K_THROW_WIN32(err, K_ERROR_OPEN_REGISTRY_KEY, {kRegistryKey, path});
                return nullptr;
            }
            current.Reset(next);
        }
        return current.Release();
    }
    K_CATCH_RETHROW
}

std::wstring CKRegistry::GetStringValue(const std::wstring& path, const std::wstring& valueName,
                                        const wchar_t* defaultText, bool bUse64bitHive)
{
    K_FUNCTION(L"CKRegistry::GetStringValue");
    K_TRY {
        // With a default, any failure gives the default.
        try {
            CKRegKey key(RegOpenRegKey(path, defaultText == nullptr, false, false, bUse64bitHive));
            if (!key.Get())
                return defaultText ? defaultText : L"";
            DWORD type = 0, size = 0;
            LONG err = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, nullptr, &size);
            std::wstring data;
            if (err == ERROR_SUCCESS) {
                data.assign(size / sizeof(wchar_t) + 1, L'\0');
                DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
                err = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(&data[0]), &got);
                if (err == ERROR_SUCCESS) {
                    const bool textType = type == REG_SZ || type == REG_EXPAND_SZ;
                    const bool terminated = got == 0 || (got % 2 == 0 && data[got / 2 - 1] == L'\0');
                    if (!textType || !terminated)
                        err = ERROR_INVALID_DATA;
                    else
                        data.resize(got == 0 ? 0 : got / 2 - 1);
                }
            }
            if (err != ERROR_SUCCESS) {
                if (defaultText)
                    return defaultText;
                K_THROW_WIN32(err);
            }
            return data;
        } catch (...) {
            if (defaultText)
                return defaultText;
            throw;
        }
    }
    K_CATCH_DETAILS(K_ERROR_READ_REGISTRY_VALUE, {kRegistryKey, ValuePath(path, valueName)},
                    {L"bUse64bitHive", bUse64bitHive ? 1 : 0, false})
}

DWORD CKRegistry::GetDWORDValue(const std::wstring& path, const std::wstring& valueName, DWORD defaultValue,
                                bool throwIfMissing, bool flag)
{
    K_FUNCTION(L"CKRegistry::GetDWORDValue");
    K_TRY {
        CKRegKey key(RegOpenRegKey(path, throwIfMissing, false, flag, false));
        if (!key.Get())
            return defaultValue;
        DWORD type = 0, value = 0, size = sizeof(value);
        LONG err = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                    &size);
        if (err == ERROR_MORE_DATA || (err == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(value))))
            err = ERROR_INVALID_DATA;
        if (err != ERROR_SUCCESS) {
            if (!throwIfMissing)
                return defaultValue;
            K_THROW_WIN32(err, K_ERROR_READ_REGISTRY_VALUE, {kRegistryKey, ValuePath(path, valueName)});
        }
        return value;
    }
    K_CATCH_RETHROW
}

void CKRegistry::SetValue(const std::wstring& path, const std::wstring& valueName, const std::wstring& value)
{
    K_FUNCTION(L"CKRegistry::SetValue");
    K_TRY {
        CKRegKey key(RegOpenRegKey(path, true, true, true, false));
        const LONG err = RegSetValueExW(key.Get(), valueName.c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        if (err != ERROR_SUCCESS)
            K_THROW_WIN32(err, K_ERROR_WRITE_REGISTRY_VALUE, {kRegistryKey, ValuePath(path, valueName)});
    }
    K_CATCH_RETHROW
}

void CKRegistry::SetValue(const std::wstring& path, const std::wstring& valueName, DWORD value)
{
    K_FUNCTION(L"CKRegistry::SetValue");
    K_TRY {
        CKRegKey key(RegOpenRegKey(path, true, true, true, false));
        const LONG err = RegSetValueExW(key.Get(), valueName.c_str(), 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&value), sizeof(value));
        if (err != ERROR_SUCCESS)
            K_THROW_WIN32(err, K_ERROR_WRITE_REGISTRY_VALUE, {kRegistryKey, ValuePath(path, valueName)});
    }
    K_CATCH_RETHROW
}

std::vector<std::wstring> CKRegistry::GetSubKeyNames(const std::wstring& path)
{
    K_FUNCTION(L"CKRegistry::GetSubKeyNames");
    K_TRY {
        std::vector<std::wstring> names;
        CKRegKey key(RegOpenRegKey(path, false, false, false, false));
        if (!key.Get())
            return names;
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            DWORD length = 256;
            if (RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names.emplace_back(name, length);
        }
        return names;
    }
    K_CATCH_RETHROW
}

std::vector<CKRegistryValueName> CKRegistry::GetValueNames(const std::wstring& path, DWORD typeFilter)
{
    K_FUNCTION(L"CKRegistry::GetValueNames");
    K_TRY {
        std::vector<CKRegistryValueName> names;
        CKRegKey key(RegOpenRegKey(path, false, false, false, false));
        if (!key.Get())
            return names;
        std::vector<wchar_t> name(16384);
        for (DWORD index = 0;; ++index) {
            DWORD length = static_cast<DWORD>(name.size());
            DWORD type = 0;
            if (RegEnumValueW(key.Get(), index, name.data(), &length, nullptr, &type, nullptr, nullptr)
                != ERROR_SUCCESS)
                break;
            if (typeFilter == 0xFFFFFFFF || type == typeFilter)
                names.push_back({std::wstring(name.data(), length), type});
        }
        return names;
    }
    K_CATCH_RETHROW
}

bool CKRegistry::Exists(const std::wstring& path, const wchar_t* valueName, bool flag)
{
    K_FUNCTION(L"CKRegistry::Exists");
    K_TRY {
        {
            CKRegKey key(RegOpenRegKey(path, false, false, flag, false));
            if (!key.Get())
                return false;
        }
        if (!valueName)
            return true;
        for (const CKRegistryValueName& value : GetValueNames(path)) {
            if (_wcsicmp(value.name.c_str(), valueName) == 0)
                return true;
        }
        return false;
    }
    K_CATCH_RETHROW
}

void CKRegistry::Delete(const std::wstring& path, const wchar_t* valueName)
{
    K_FUNCTION(L"CKRegistry::Delete");
    K_TRY {
        if (valueName) {
            if (!Exists(path, valueName))
                return;
            CKRegKey key(RegOpenRegKey(path, false, true, false, false));
            const LONG err = key.Get() ? RegDeleteValueW(key.Get(), valueName) : ERROR_FILE_NOT_FOUND;
            if (err != ERROR_SUCCESS)
                K_THROW_WIN32(err, K_ERROR_DELETE_REGISTRY_VALUE, {kRegistryKey, ValuePath(path, valueName)});
        } else if (Exists(path, nullptr)) {
            DeleteRecursively(path);
        }
    }
    K_CATCH_RETHROW
}

void CKRegistry::DeleteRecursively(const std::wstring& path)
{
    K_FUNCTION(L"CKRegistry::DeleteRecursively");
    K_TRY {
        // An empty part would make the "last part" empty or let the parent stand in for the key:
        // refuse it rather than delete the wrong key. A bare root key is never deleted either.
        const bool emptyPart = path.empty() || path.front() == L'\\' || path.back() == L'\\'
                               || path.find(L"\\\\") != std::wstring::npos;
        const std::vector<std::wstring> parts = CKStringHelper::TokenizeString(path, L"\\");
        K_THROW_IF(emptyPart || parts.size() < 2 || !RootKey(parts.front()), K_ERROR_INVALID_PARAMETER,
                   {kRegistryKey, path});
        for (const std::wstring& name : GetSubKeyNames(path))
            DeleteRecursively(JoinKey(path, name));
        for (const CKRegistryValueName& value : GetValueNames(path))
            Delete(path, value.name.c_str());
        const size_t separator = path.rfind(L'\\');
        const std::wstring parent = path.substr(0, separator + 1);
        const std::wstring last = path.substr(separator + 1);
        CKRegKey key(RegOpenRegKey(parent, false, true, false, false));
        const LONG err = key.Get() ? RegDeleteKeyW(key.Get(), last.c_str()) : ERROR_FILE_NOT_FOUND;
        if (err != ERROR_SUCCESS)
            K_THROW_WIN32(err, K_ERROR_DELETE_REGISTRY_KEY, {kRegistryKey, path});
    }
    K_CATCH_RETHROW
}
