/*
 * Reads and writes whole files through Win32 handles and returns failures as HRESULTs taken from
 * the thread's last error. WriteNew builds candidate paths with Join and lets the file system
 * decide whether a name is free, so several threads can write into one folder. IsSafeName refuses
 * slashes, so a name that carries a folder has to go through NameOf first. Nothing is kept between
 * calls.
 */
#include "QMmsFiles.h"

#include <atlbase.h>

#include <algorithm>
#include <cwctype>

namespace {
constexpr DWORD kChunk = 1 << 20;
constexpr int kMaxNameTries = 10000;

// Windows takes a device name with an extension for the device too, so the text before the first
// dot counts, without trailing blanks and in capitals: "con .txt" gives "CON".
bool IsDeviceName(const std::wstring& name)
{
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (wchar_t& c : stem) c = static_cast<wchar_t>(towupper(c));
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : kDevices)
        if (stem == device) return true;
    // COM1 to COM9 and LPT1 to LPT9; "COM10" has five characters and does not match.
    return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'1' && stem[3] <= L'9';
}
} // namespace

HRESULT CQMmsFiles::LastError()
{
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

bool CQMmsFiles::IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return !path.empty() && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring CQMmsFiles::Join(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder + name;
    return folder + L'\\' + name;
}

std::wstring CQMmsFiles::NameOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool CQMmsFiles::IsSafeName(const std::wstring& name)
{
    if (name.empty() || name == L"." || name == L"..") return false;
    if (name.back() == L'.' || name.back() == L' ') return false; // Windows drops them: another name
    for (wchar_t c : name)
        if (c < 32 || wcschr(L"\\/:*?\"<>|", c)) return false;
    return !IsDeviceName(name);
}

HRESULT CQMmsFiles::ReadAll(const std::wstring& path, size_t limit, std::string& bytes)
{
    bytes.clear();
    CHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.IsValid()) return LastError();
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size)) return LastError();
    // Checked before the buffer is sized, so an oversized file takes no memory.
    if (size.QuadPart > static_cast<LONGLONG>(limit)) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < bytes.size()) {
        // ReadFile counts in a DWORD, so the file is taken in steps of at most 1 MiB.
        const DWORD want = static_cast<DWORD>(std::min<size_t>(kChunk, bytes.size() - done));
        DWORD got = 0;
        if (!ReadFile(file, &bytes[done], want, &got, nullptr)) return LastError();
        if (got == 0) break; // the file shrank while it was read
        done += got;
    }
    bytes.resize(done);
    return S_OK;
}

HRESULT CQMmsFiles::WriteNew(const std::wstring& folder, const std::wstring& name, const std::string& bytes,
                             std::wstring& path)
{
    const size_t dot = name.rfind(L'.');
    // The number goes before the last dot: "a.tar.gz" becomes "a.tar (2).gz". A name whose last
    // dot comes first has no extension here, so ".txt" becomes ".txt (2)".
    const std::wstring stem = dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
    const std::wstring extension = stem.size() == name.size() ? std::wstring() : name.substr(dot);
    CHandle file;
    for (int attempt = 1; attempt <= kMaxNameTries && !file.IsValid(); ++attempt) {
        path = Join(folder, attempt == 1 ? name : stem + L" (" + std::to_wstring(attempt) + L")" + extension);
        // CREATE_NEW tests for the name and takes it in one step; a separate check would let two
        // threads pick the same path.
        file.Attach(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid() && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return LastError();
    }
    if (!file.IsValid()) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(kChunk, bytes.size() - done));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, want, &written, nullptr) || written == 0) {
            // Saved first, because Close and DeleteFileW can change the last error. The handle
            // shares no access, so it has to be closed before the delete can work.
            const HRESULT hr = LastError();
            file.Close();
            DeleteFileW(path.c_str());
            return hr;
        }
        done += written;
    }
    return S_OK;
}
