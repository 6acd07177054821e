#include "atlregistrar.h"

#include <cwctype>
#include <memory>
#include <vector>

namespace ATL {

namespace {

constexpr HRESULT kBadScript = DISP_E_EXCEPTION;

std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

struct Token {
    std::wstring text;
    bool quoted;
};

// Splits a script into words, quoted texts ('...' with '' for a quote) and the marks { } =.
// A "{" directly followed by a non-blank starts a name such as a braced GUID.
bool Tokenize(const std::wstring& script, std::vector<Token>& tokens)
{
    size_t i = 0;
    const size_t n = script.size();
    while (i < n) {
        const wchar_t c = script[i];
        if (std::iswspace(c)) {
            ++i;
        } else if (c == L'\'') {
            std::wstring text;
            ++i;
            for (;;) {
                if (i >= n) return false;
                if (script[i] == L'\'') {
                    if (i + 1 < n && script[i + 1] == L'\'') {
                        text += L'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += script[i++];
            }
            tokens.push_back({text, true});
        } else if (c == L'{' && i + 1 < n && !std::iswspace(script[i + 1]) && script[i + 1] != L'}') {
            const size_t close = script.find(L'}', i);
            if (close == std::wstring::npos) return false;
            tokens.push_back({script.substr(i, close - i + 1), false});
            i = close + 1;
        } else if (c == L'{' || c == L'}' || c == L'=') {
            tokens.push_back({std::wstring(1, c), false});
            ++i;
        } else {
            const size_t start = i;
            while (i < n && !std::iswspace(script[i]) && script[i] != L'{' && script[i] != L'}' && script[i] != L'=' &&
                   script[i] != L'\'')
                ++i;
            tokens.push_back({script.substr(start, i - start), false});
        }
    }
    return true;
}

struct RegKeyOwner {
    HKEY key = nullptr;
    ~RegKeyOwner()
    {
        if (key) RegCloseKey(key);
    }
};

class ScriptRunner {
public:
    ScriptRunner(const std::vector<Token>& tokens, const std::map<std::wstring, std::wstring>& replacements,
                 bool registering)
        : m_tokens(tokens), m_replacements(replacements), m_registering(registering), m_pos(0)
    {
    }

    HRESULT Run()
    {
        while (m_pos < m_tokens.size()) {
            HKEY root = RootKey(Upper(m_tokens[m_pos].text));
            if (!root || m_tokens[m_pos].quoted) return kBadScript;
            ++m_pos;
            if (!Is(L"{")) return kBadScript;
            ++m_pos;
            HRESULT hr = Body(root, true);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

private:
    static HKEY RootKey(const std::wstring& name)
    {
        if (name == L"HKCR" || name == L"HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
        if (name == L"HKLM" || name == L"HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
        if (name == L"HKCU" || name == L"HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
        if (name == L"HKU" || name == L"HKEY_USERS") return HKEY_USERS;
        return nullptr;
    }

    bool Is(const wchar_t* mark) const
    {
        return m_pos < m_tokens.size() && !m_tokens[m_pos].quoted && m_tokens[m_pos].text == mark;
    }

    bool Expand(const std::wstring& text, std::wstring& out) const
    {
        out.clear();
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != L'%') {
                out += text[i];
                continue;
            }
            const size_t close = text.find(L'%', i + 1);
            if (close == std::wstring::npos) return false;
            if (close == i + 1) {
                out += L'%';
            } else {
                auto found = m_replacements.find(Upper(text.substr(i + 1, close - i - 1)));
                if (found == m_replacements.end()) return false;
                out += found->second;
            }
            i = close;
        }
        return true;
    }

    bool Name(std::wstring& name)
    {
        if (m_pos >= m_tokens.size()) return false;
        const Token& token = m_tokens[m_pos];
        if (!token.quoted && (token.text == L"{" || token.text == L"}" || token.text == L"=")) return false;
        ++m_pos;
        return Expand(token.text, name);
    }

    // "= type value" after a key or a val name; m_pos stands on "=".
    HRESULT ReadValue(DWORD& type, std::vector<BYTE>& data)
    {
        ++m_pos;
        std::wstring kind;
        if (!Name(kind)) return kBadScript;
        kind = Upper(kind);
        std::wstring text;
        if (!Name(text)) return kBadScript;
        data.clear();
        if (kind == L"S" || kind == L"E") {
            type = kind == L"S" ? REG_SZ : REG_EXPAND_SZ;
            const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
            data.assign(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
        } else if (kind == L"D") {
            type = REG_DWORD;
            wchar_t* end = nullptr;
            const DWORD value = static_cast<DWORD>(wcstoul(text.c_str(), &end, 0));
            if (text.empty() || (end && *end)) return kBadScript;
            const BYTE* bytes = reinterpret_cast<const BYTE*>(&value);
            data.assign(bytes, bytes + sizeof(value));
        } else if (kind == L"B") {
            type = REG_BINARY;
            if (text.size() % 2) return kBadScript;
            for (size_t i = 0; i < text.size(); i += 2) {
                wchar_t* end = nullptr;
                const std::wstring pair = text.substr(i, 2);
                const unsigned long byte = wcstoul(pair.c_str(), &end, 16);
                if (end && *end) return kBadScript;
                data.push_back(static_cast<BYTE>(byte));
            }
        } else {
            return kBadScript;
        }
        return S_OK;
    }

    static HRESULT SetValue(HKEY key, const wchar_t* name, DWORD type, const std::vector<BYTE>& data)
    {
        const LONG err = RegSetValueExW(key, name, 0, type, data.empty() ? nullptr : data.data(),
                                        static_cast<DWORD>(data.size()));
        return err == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(err);
    }

    static HRESULT DeleteTree(HKEY parent, const std::wstring& name)
    {
        const LONG err = RegDeleteTreeW(parent, name.c_str());
        if (err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND) return S_OK;
        return HRESULT_FROM_WIN32(err);
    }

    // Skips a { ... } block (a deleted or absent key's content).
    HRESULT SkipBlock()
    {
        int depth = 0;
        do {
            if (m_pos >= m_tokens.size()) return kBadScript;
            if (Is(L"{")) ++depth;
            else if (Is(L"}")) --depth;
            ++m_pos;
        } while (depth > 0);
        return S_OK;
    }

    // The content of a key up to its closing "}"; parent is null when the key is absent
    // (unregistering), so only the syntax is followed.
    HRESULT Body(HKEY parent, bool isRoot)
    {
        for (;;) {
            if (m_pos >= m_tokens.size()) return kBadScript;
            if (Is(L"}")) {
                ++m_pos;
                return S_OK;
            }
            const Token& first = m_tokens[m_pos];
            if (!first.quoted && Upper(first.text) == L"VAL" && !isRoot) {
                ++m_pos;
                std::wstring name;
                if (!Name(name) || !Is(L"=")) return kBadScript;
                DWORD type = 0;
                std::vector<BYTE> data;
                HRESULT hr = ReadValue(type, data);
                if (FAILED(hr)) return hr;
                if (!parent) continue;
                if (m_registering) {
                    hr = SetValue(parent, name.c_str(), type, data);
                    if (FAILED(hr)) return hr;
                } else {
                    RegDeleteValueW(parent, name.c_str());
                }
                continue;
            }
            HRESULT hr = Key(parent);
            if (FAILED(hr)) return hr;
        }
    }

    HRESULT Key(HKEY parent)
    {
        bool noRemove = false, forceRemove = false, deleteKey = false;
        for (;;) {
            if (m_pos >= m_tokens.size()) return kBadScript;
            const Token& token = m_tokens[m_pos];
            const std::wstring word = token.quoted ? std::wstring() : Upper(token.text);
            if (word == L"NOREMOVE") noRemove = true;
            else if (word == L"FORCEREMOVE") forceRemove = true;
            else if (word == L"DELETE") deleteKey = true;
            else break;
            ++m_pos;
        }
        std::wstring name;
        if (!Name(name) || name.empty()) return kBadScript;
        bool hasValue = false;
        DWORD type = 0;
        std::vector<BYTE> data;
        if (Is(L"=")) {
            HRESULT hr = ReadValue(type, data);
            if (FAILED(hr)) return hr;
            hasValue = true;
        }
        const bool hasBlock = Is(L"{");
        if (hasBlock) ++m_pos;

        if (!parent) return hasBlock ? Body(nullptr, false) : S_OK;

        if (m_registering) {
            if (deleteKey) {
                HRESULT hr = DeleteTree(parent, name);
                if (FAILED(hr)) return hr;
                if (hasBlock) {
                    --m_pos;
                    return SkipBlock();
                }
                return S_OK;
            }
            if (forceRemove) {
                HRESULT hr = DeleteTree(parent, name);
                if (FAILED(hr)) return hr;
            }
            RegKeyOwner key;
            LONG err = RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.key, nullptr);
            if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
            if (hasValue) {
                HRESULT hr = SetValue(key.key, nullptr, type, data);
                if (FAILED(hr)) return hr;
            }
            return hasBlock ? Body(key.key, false) : S_OK;
        }

        // Unregistering.
        if ((forceRemove || deleteKey) && !noRemove) {
            HRESULT hr = DeleteTree(parent, name);
            if (FAILED(hr)) return hr;
            if (hasBlock) {
                --m_pos;
                return SkipBlock();
            }
            return S_OK;
        }
        RegKeyOwner key;
        LONG err = RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key.key);
        if (err != ERROR_SUCCESS) {
            key.key = nullptr;
            return hasBlock ? Body(nullptr, false) : S_OK;
        }
        if (hasBlock) {
            HRESULT hr = Body(key.key, false);
            if (FAILED(hr)) return hr;
        }
        if (noRemove) return S_OK;
        DWORD subkeys = 0;
        if (RegQueryInfoKeyW(key.key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr) == ERROR_SUCCESS &&
            subkeys == 0) {
            RegCloseKey(key.key);
            key.key = nullptr;
            err = RegDeleteKeyW(parent, name.c_str());
            if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(err);
        }
        return S_OK;
    }

    const std::vector<Token>& m_tokens;
    const std::map<std::wstring, std::wstring>& m_replacements;
    bool m_registering;
    size_t m_pos;
};

} // namespace

HRESULT CRegObject::AddReplacement(LPCOLESTR key, LPCOLESTR item)
{
    if (!key) return E_INVALIDARG;
    m_replacements[Upper(key)] = item ? item : L"";
    return S_OK;
}

HRESULT CRegObject::ClearReplacements()
{
    m_replacements.clear();
    return S_OK;
}

HRESULT CRegObject::Run(LPCOLESTR script, bool registering)
{
    if (!script) return E_POINTER;
    std::vector<Token> tokens;
    if (!Tokenize(script, tokens)) return kBadScript;
    return ScriptRunner(tokens, m_replacements, registering).Run();
}

HRESULT CRegObject::RunResource(HINSTANCE module, UINT id, bool registering)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
    if (!found) return HRESULT_FROM_WIN32(GetLastError());
    HGLOBAL loaded = LoadResource(module, found);
    const DWORD size = SizeofResource(module, found);
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (!bytes) return HRESULT_FROM_WIN32(GetLastError());
    std::wstring script;
    if (size >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        script.assign(reinterpret_cast<const wchar_t*>(bytes + 2), (size - 2) / sizeof(wchar_t));
    } else {
        int offset = (size >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF) ? 3 : 0;
        const int length = MultiByteToWideChar(CP_UTF8, 0, bytes + offset, static_cast<int>(size) - offset, nullptr, 0);
        script.resize(static_cast<size_t>(length > 0 ? length : 0));
        if (length > 0)
            MultiByteToWideChar(CP_UTF8, 0, bytes + offset, static_cast<int>(size) - offset, &script[0], length);
    }
    // A resource may carry a trailing NUL.
    while (!script.empty() && script.back() == L'\0') script.pop_back();
    return Run(script.c_str(), registering);
}

} // namespace ATL
