// The phone's files as the diary application on it sees them: phone paths ("c:\system\...")
// mapped to the simulated phone's PC folders by the connectivity library's own path rules, so a
// path that the library would refuse names nothing here either.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "SyncMLPhoneService.h"
#include "VexaSimControl.h"

class CDaylumePhoneFiles {
public:
    explicit CDaylumePhoneFiles(const std::wstring& serialNumber);
    CDaylumePhoneFiles(const CDaylumePhoneFiles&) = delete;
    CDaylumePhoneFiles& operator=(const CDaylumePhoneFiles&) = delete;

    // The PC path of a phone path; empty when it names nothing on the phone.
    std::wstring PcPath(const std::wstring& phonePath);
    // The whole file, when it exists and holds at most limit bytes.
    bool Read(const std::wstring& phonePath, size_t limit, SyncMLBytes& bytes);
    // Creates or replaces the file.
    bool Write(const std::wstring& phonePath, const void* data, size_t size);
    bool Remove(const std::wstring& phonePath);
    // The file's size; -1 when there is no such file.
    LONGLONG Size(const std::wstring& phonePath);
    // Creates the folder and the folders above it, below its drive.
    bool BuildFolder(const std::wstring& phoneFolder);
    // The names of the folder's files that match the pattern ("*.xml"), in ordinal order.
    std::vector<std::wstring> FileNames(const std::wstring& phoneFolder, const wchar_t* pattern);
    // The connectivity library's control, for the faults of the phone's connection.
    CVexaSimControl& Library() { return m_library; }

private:
    std::wstring m_serialNumber;
    CVexaSimControl m_library;
};
