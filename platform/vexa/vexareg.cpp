// Registers the connectivity library in the registry location where its callers look for it,
// as its installer would: every family names its module by full path.
//   vexareg register [phone root]   vexareg unregister
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

const wchar_t kKey[] = L"SOFTWARE\\Vexa Diruz\\API\\";

bool SetText(HKEY key, const wchar_t* name, const std::wstring& value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

int Register(const wchar_t* root)
{
    wchar_t self[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return 1;
    std::wstring folder(self);
    folder.erase(folder.find_last_of(L'\\') + 1);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 1;
    bool ok = true;
    for (const wchar_t* family : {L"VolAPI", L"HubAPI", L"OrbAPI", L"TwinAPI"})
        ok = SetText(key, family, folder + L"VexaAPI.dll") && ok;
    ok = SetText(key, L"ArtAPI", folder + L"RawAPI.dll") && ok;
    if (root && *root)
        ok = SetText(key, L"SimulatorRoot", root) && ok;
    RegCloseKey(key);
    return ok ? 0 : 1;
}

int Unregister()
{
    LONG r = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey);
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 2 && wcscmp(argv[1], L"register") == 0)
        return Register(argc >= 3 ? argv[2] : nullptr);
    if (argc >= 2 && wcscmp(argv[1], L"unregister") == 0)
        return Unregister();
    fwprintf(stderr, L"usage: vexareg register [phone root] | unregister\n");
    return 2;
}
