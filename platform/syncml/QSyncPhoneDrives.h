// The drives of the simulated phone the service runs on: phone paths ("C:\Data\a.jpg", also in
// the connectivity form "\\C:\Data\a.jpg" or with "/") as paths in the phone's folder on the PC.
// Every part of a phone path comes from outside: a path that could leave its drive's folder, or
// name a device, a stream or another file than the one it reads as, is refused.
#pragma once
#include <string>
#include <vector>

class CQSyncPhoneDrives {
public:
    // Reads the drives of the phone's description (phone.ini in the phone's folder).
    explicit CQSyncPhoneDrives(const std::wstring& phoneFolder);

    bool Empty() const { return m_drives.empty(); }
    // False for a path on no present drive, or one with an unsafe part.
    bool ToPcPath(const std::wstring& phonePath, std::wstring& pcPath) const;
    // A name that can stand as one part of a path on the phone and on the PC.
    static bool IsSafeName(const std::wstring& name);
    // The folder part of a phone path (up to and including its last separator) and its name.
    static void Split(const std::wstring& phonePath, std::wstring& folder, std::wstring& name);

private:
    struct Drive {
        std::wstring name;
        std::wstring alias;
        std::wstring folder;
    };
    std::wstring m_phoneFolder;
    std::vector<Drive> m_drives;
};
