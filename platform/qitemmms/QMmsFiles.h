// The plug-in's file work: whole files read with a bound, new files written under a name that
// no other file in the folder has, and names taken from a message checked before they name files.
#pragma once
#include <windows.h>

#include <string>

class CQMmsFiles {
public:
    // The thread's last Win32 error as an HRESULT; E_FAIL when none is set.
    static HRESULT LastError();

    static bool IsFolder(const std::wstring& path);
    static std::wstring Join(const std::wstring& folder, const std::wstring& name);
    // The text after the last slash or backslash.
    static std::wstring NameOf(const std::wstring& path);
    // A plain file name: no folder, drive, stream or device, not "." or "..", not empty.
    static bool IsSafeName(const std::wstring& name);

    // Fails with ERROR_FILE_TOO_LARGE beyond limit bytes.
    static HRESULT ReadAll(const std::wstring& path, size_t limit, std::string& bytes);
    // Writes a new file in folder under name, or under "stem (2).ext" and so on when the name is
    // taken; an existing file is never replaced. A failed write leaves no file.
    static HRESULT WriteNew(const std::wstring& folder, const std::wstring& name, const std::string& bytes,
                            std::wstring& path);
};
