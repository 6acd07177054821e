// The drives of the simulated phone the service runs on: phone paths ("C:\Data\a.jpg", also in
// the connectivity form "\\C:\Data\a.jpg" or with "/") as paths in the phone's folder on the PC,
// by the connectivity library's own path rules. Every part of a phone path comes from outside: a
// path that could leave its drive's folder, or name a device, names nothing here.
#pragma once
#include <string>

#include "VexaSimControl.h"

class CQSyncPhoneDrives {
public:
    explicit CQSyncPhoneDrives(const std::wstring& serialNumber);
    CQSyncPhoneDrives(const CQSyncPhoneDrives&) = delete;
    CQSyncPhoneDrives& operator=(const CQSyncPhoneDrives&) = delete;

    // Whether the connectivity library knows the phone.
    bool Known();
    // False for a path that names nothing on the phone.
    bool ToPcPath(const std::wstring& phonePath, std::wstring& pcPath);
    // The free bytes of the drive the phone path is on, as the phone counts them; -1 when unknown.
    long long FreeBytes(const std::wstring& phonePath);
    // A name that can stand as one part of a path on the phone and on the PC.
    static bool IsSafeName(const std::wstring& name);
    // The plain form "C:\Data\a.jpg" of a phone path.
    static std::wstring Plain(const std::wstring& phonePath);
    // The folder part of a phone path (up to and including its last separator) and its name.
    static void Split(const std::wstring& phonePath, std::wstring& folder, std::wstring& name);

private:
    std::wstring m_serialNumber;
    CVexaSimControl m_library;
};
