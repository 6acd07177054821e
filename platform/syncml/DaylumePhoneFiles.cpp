#include "DaylumePhoneFiles.h"

#include <atlbase.h>

#include <algorithm>

CDaylumePhoneFiles::CDaylumePhoneFiles(const std::wstring& serialNumber) : m_serialNumber(serialNumber) {}

std::wstring CDaylumePhoneFiles::PcPath(const std::wstring& phonePath)
{
    return phonePath.empty() ? std::wstring() : m_library.PhonePath(m_serialNumber, phonePath);
}

bool CDaylumePhoneFiles::Read(const std::wstring& phonePath, size_t limit, SyncMLBytes& bytes)
{
    const std::wstring path = PcPath(phonePath);
    if (path.empty())
        return false;
    CHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size;
    if (!file.IsValid() || !GetFileSizeEx(file, &size) ||
        static_cast<ULONGLONG>(size.QuadPart) > limit)
        return false;
    bytes.assign(static_cast<size_t>(size.QuadPart), 0);
    DWORD read = 0;
    return bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
                             read == bytes.size());
}

bool CDaylumePhoneFiles::Write(const std::wstring& phonePath, const void* data, size_t size)
{
    const std::wstring path = PcPath(phonePath);
    if (path.empty())
        return false;
    // A new file, not one rewritten in place: the library sees a changed folder and counts its
    // free room again.
    DeleteFileW(path.c_str());
    CHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    DWORD written = 0;
    return file.IsValid() &&
           (size == 0 || (WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size));
}

bool CDaylumePhoneFiles::Remove(const std::wstring& phonePath)
{
    const std::wstring path = PcPath(phonePath);
    return !path.empty() && DeleteFileW(path.c_str());
}

LONGLONG CDaylumePhoneFiles::Size(const std::wstring& phonePath)
{
    const std::wstring path = PcPath(phonePath);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool CDaylumePhoneFiles::BuildFolder(const std::wstring& phoneFolder)
{
    // Each level is mapped on its own: the drive's folder exists, the levels below may not.
    for (size_t end = phoneFolder.find(L'\\'); end != std::wstring::npos; end = phoneFolder.find(L'\\', end + 1)) {
        const std::wstring level = PcPath(phoneFolder.substr(0, end));
        if (!level.empty())
            CreateDirectoryW(level.c_str(), nullptr);
    }
    const std::wstring path = PcPath(phoneFolder);
    if (path.empty())
        return false;
    CreateDirectoryW(path.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> CDaylumePhoneFiles::FileNames(const std::wstring& phoneFolder, const wchar_t* pattern)
{
    std::vector<std::wstring> names;
    const std::wstring path = PcPath(phoneFolder);
    if (path.empty())
        return names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\" + pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}
