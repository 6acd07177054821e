/*
 * Maps paths on one phone, chosen by its serial number, to paths on the PC and asks for its free
 * space, both through a library object. Plain first brings a phone path to one form, so the kind
 * and number of slashes make no difference.
 */
#include "QSyncPhoneDrives.h"

#include <cwctype>

namespace {

constexpr size_t kMaxName = 255;

bool IsDeviceName(const std::wstring& name)
{
    // Only the part before the first dot counts, without trailing blanks and in upper case: "con
    // .txt" becomes CON and matches.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    for (wchar_t& c : stem)
        c = static_cast<wchar_t>(towupper(c));
    static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : devices)
        if (stem == device)
            return true;
    // Exactly one digit has to follow: COM1 matches, while COM10 has five characters and does not.
    return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'0' && stem[3] <= L'9';
}

} // namespace

CQSyncPhoneDrives::CQSyncPhoneDrives(const std::wstring& serialNumber) : m_serialNumber(serialNumber) {}

bool CQSyncPhoneDrives::Known()
{
    return !m_serialNumber.empty() && !m_library.PhoneFolder(m_serialNumber).empty();
}

bool CQSyncPhoneDrives::IsSafeName(const std::wstring& name)
{
    if (name.empty() || name.size() > kMaxName || name == L"." || name == L"..")
        return false;
    for (wchar_t c : name)
        if (c < 0x20 || wcschr(L"<>:\"/\\|?*", c))
            return false;
    // Trailing dots and blanks would name another file on the PC.
    return name.back() != L'.' && name.back() != L' ' && !IsDeviceName(name);
}

std::wstring CQSyncPhoneDrives::Plain(const std::wstring& phonePath)
{
    std::wstring plain;
    for (wchar_t c : phonePath) {
        const wchar_t d = c == L'/' ? L'\\' : c;
        // Drops a separator at the start or after another one, but keeps a single trailing one:
        // //e//a/ becomes e\a\.
        if (d == L'\\' && (plain.empty() || plain.back() == L'\\'))
            continue;
        plain += d;
    }
    return plain;
}

bool CQSyncPhoneDrives::ToPcPath(const std::wstring& phonePath, std::wstring& pcPath)
{
    const std::wstring plain = Plain(phonePath);
    // The library takes device names for files; here they name nothing.
    for (size_t start = plain.find(L'\\'); start != std::wstring::npos;) {
        const size_t end = plain.find(L'\\', start + 1);
        // In e\nul\x the first pass yields nul and the path is refused. A trailing backslash
        // yields an empty part, which passes.
        const std::wstring part = plain.substr(start + 1, end == std::wstring::npos ? end : end - start - 1);
        if (IsDeviceName(part))
            return false;
        start = end;
    }
    const std::wstring path = m_library.PhonePath(m_serialNumber, plain);
    if (path.empty())
        return false;
    // pcPath is written only on success; after false it still holds the caller's earlier value.
    pcPath = path;
    return true;
}

long long CQSyncPhoneDrives::FreeBytes(const std::wstring& phonePath)
{
    return m_library.FreeMemory(m_serialNumber, Plain(phonePath));
}

void CQSyncPhoneDrives::Split(const std::wstring& phonePath, std::wstring& folder, std::wstring& name)
{
    const size_t last = phonePath.find_last_of(L"\\/");
    folder = last == std::wstring::npos ? std::wstring() : phonePath.substr(0, last + 1);
    name = last == std::wstring::npos ? phonePath : phonePath.substr(last + 1);
}
