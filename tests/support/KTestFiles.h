// Files for tests: a scratch folder per test, whole files written and read.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A fresh folder below the temporary folder for one test, removed with everything in it.
class KScratchFolder {
public:
    KScratchFolder()
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        static LONG counter = 0;
        wchar_t name[64];
        // The process id separates test programs running at once, the atomic counter the folders
        // within one: process 1234 starts with klibtest-1234-1.
        swprintf(name, 64, L"klibtest-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
        m_path = std::wstring(temp) + name;
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~KScratchFolder() { RemoveTree(m_path); }
    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }
    std::wstring File(const std::wstring& name) const { return *this / name; }

    // The names of the entries in the folder, in the file system's order.
    std::vector<std::wstring> Names() const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((m_path + L"\\*").c_str(), &data);
        // A folder that can't be listed gives the same empty result as an empty one.
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do {
            const std::wstring name = data.cFileName;
            if (name != L"." && name != L"..")
                names.push_back(name);
        } while (FindNextFileW(find, &data));
        FindClose(find);
        return names;
    }

    static void RemoveTree(const std::wstring& given)
    {
        // This four-character prefix lifts the MAX_PATH limit for deep trees, but turns off path
        // normalization, so given must be absolute and use backslashes. Recursive calls pass paths
        // that already have it.
        const std::wstring prefix = std::wstring(2, L'\\') + L"?\\";
        const std::wstring path = given.compare(0, 4, prefix) == 0 ? given : prefix + given;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring entry = path + L"\\" + name;
                // Links to folders are not entered; otherwise the files of their targets, outside
                // this tree, would be deleted.
                if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    RemoveTree(entry);
                } else {
                    // DeleteFileW refuses read-only files, so the attributes are reset first. It
                    // also fails on a folder link, which RemoveDirectoryW then removes without
                    // touching the target.
                    SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
                    if (!DeleteFileW(entry.c_str()))
                        RemoveDirectoryW(entry.c_str());
                }
            } while (FindNextFileW(find, &data));
            // The search handle must be closed first, as it would keep the folder itself from
            // going away.
            FindClose(find);
        }
        RemoveDirectoryW(path.c_str());
    }

private:
    std::wstring m_path;
};

inline void KWriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // ASSERT_NE returns from this function only, which must therefore stay void; the calling test
    // carries on after the recorded failure.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

// A file that can't be opened, also because a writer still holds it, reads as a marker text, so a
// comparison in a test fails visibly. An empty file gives an empty string.
inline std::string KReadBytes(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes(GetFileSize(h, nullptr), '\0');
    DWORD read = 0;
    if (!bytes.empty())
        ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    // Cuts the buffer to what arrived; a failed read leaves it empty instead of full of zero
    // bytes.
    bytes.resize(read);
    CloseHandle(h);
    return bytes;
}

// True for folders as well as files.
inline bool KExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
