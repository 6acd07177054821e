#include "QSyncPhoneDrives.h"

#include <windows.h>

#include <cwctype>

namespace {

constexpr DWORD kIniText = 512;
constexpr size_t kMaxPath = 250;
constexpr size_t kMaxName = 128;

std::wstring IniText(const std::wstring& ini, const std::wstring& section, const wchar_t* key)
{
    wchar_t text[kIniText] = {};
    GetPrivateProfileStringW(section.c_str(), key, L"", text, kIniText, ini.c_str());
    return text;
}

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

std::vector<std::wstring> Parts(const std::wstring& path)
{
    std::vector<std::wstring> parts;
    std::wstring part;
    for (wchar_t c : path) {
        if (IsSeparator(c)) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

bool IsDeviceName(const std::wstring& name)
{
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    for (wchar_t& c : stem)
        c = static_cast<wchar_t>(towupper(c));
    static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : devices)
        if (stem == device)
            return true;
    return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'0' && stem[3] <= L'9';
}

} // namespace

CQSyncPhoneDrives::CQSyncPhoneDrives(const std::wstring& phoneFolder) : m_phoneFolder(phoneFolder)
{
    if (phoneFolder.empty())
        return;
    const std::wstring ini = phoneFolder + L"\\phone.ini";
    const UINT count = GetPrivateProfileIntW(L"Device", L"Drives", 0, ini.c_str());
    for (UINT i = 1; i <= count; ++i) {
        const std::wstring section = L"Drive" + std::to_wstring(i);
        Drive drive;
        drive.name = IniText(ini, section, L"Name");
        drive.alias = IniText(ini, section, L"Alias");
        drive.folder = IniText(ini, section, L"Folder");
        if (drive.folder.empty())
            drive.folder = drive.name;
        const bool present = GetPrivateProfileIntW(section.c_str(), L"Present", 1, ini.c_str()) != 0;
        // The drive's own folder must be one plain folder of the phone's folder.
        if (present && !drive.name.empty() && IsSafeName(drive.folder))
            m_drives.push_back(drive);
    }
}

bool CQSyncPhoneDrives::IsSafeName(const std::wstring& name)
{
    if (name.empty() || name.size() > kMaxName || name == L"." || name == L"..")
        return false;
    for (wchar_t c : name)
        if (c < 0x20 || wcschr(L"<>:\"/\\|?*", c))
            return false;
    // Trailing dots and blanks would name another file on the PC.
    if (name.back() == L'.' || name.back() == L' ')
        return false;
    return !IsDeviceName(name);
}

bool CQSyncPhoneDrives::ToPcPath(const std::wstring& phonePath, std::wstring& pcPath) const
{
    const std::vector<std::wstring> parts = Parts(phonePath);
    if (parts.empty())
        return false;
    for (const Drive& drive : m_drives) {
        if (_wcsicmp(drive.name.c_str(), parts[0].c_str()) != 0 &&
            (drive.alias.empty() || _wcsicmp(drive.alias.c_str(), parts[0].c_str()) != 0))
            continue;
        std::wstring path = m_phoneFolder + L"\\" + drive.folder;
        for (size_t i = 1; i < parts.size(); ++i) {
            if (!IsSafeName(parts[i]))
                return false;
            path += L"\\" + parts[i];
        }
        if (path.size() > kMaxPath)
            return false;
        pcPath = path;
        return true;
    }
    return false;
}

void CQSyncPhoneDrives::Split(const std::wstring& phonePath, std::wstring& folder, std::wstring& name)
{
    const size_t last = phonePath.find_last_of(L"\\/");
    folder = last == std::wstring::npos ? std::wstring() : phonePath.substr(0, last + 1);
    name = last == std::wstring::npos ? phonePath : phonePath.substr(last + 1);
}
