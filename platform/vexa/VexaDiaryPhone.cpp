// The diary phone preset: a phone without the QSync service whose diary application has written
// its status file and folders (VexaDiaryLayout.h).
#include "VexaDiaryPhone.h"

#include "VexaDiaryLayout.h"

namespace vexa {

namespace {

// The capability document names no service: the PC tells a diary phone by its status file.
const char kDiaryCapability[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<Capability Version=\"1.0\">\r\n"
    "<General>\r\n"
    "<Manufacturer>Vexa Diruz</Manufacturer>\r\n"
    "<Model>VX Diary</Model>\r\n"
    "<?vexa-memory?>\r\n"
    "</General>\r\n"
    "</Capability>\r\n";

bool WriteBytes(const std::wstring& path, const std::string& bytes, DWORD disposition)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

// The PC folder of a phone folder, built from its drive's folder down.
bool BuildPhoneFolder(const Phone& phone, const std::wstring& phoneFolder)
{
    std::vector<std::wstring> parts;
    std::wstring pcFolder;
    if (ResolveFolder({}, phoneFolder.c_str(), parts) != VEXA_OK || parts.empty() ||
        MapFolder(phone, {parts[0]}, pcFolder, nullptr) != VEXA_OK)
        return false;
    for (size_t i = 1; i < parts.size(); ++i) {
        pcFolder += L"\\" + parts[i];
        CreateDirectoryW(pcFolder.c_str(), nullptr);
    }
    return IsFolder(pcFolder);
}

} // namespace

bool MapPhonePath(const Phone& phone, const std::wstring& phonePath, std::wstring& pcPath)
{
    std::vector<std::wstring> parts;
    return ResolveFolder({}, phonePath.c_str(), parts) == VEXA_OK && !parts.empty() &&
           MapFolder(phone, parts, pcPath, nullptr) == VEXA_OK;
}

void WriteDiaryPhone(const std::wstring& serial, const std::wstring& friendlyName)
{
    const std::wstring capability = PhoneFolderOf(serial) + L"\\capability.xml";
    const bool hadCapability = IsFile(capability);
    WriteDefaultPhone(serial, friendlyName);
    if (!hadCapability)
        WriteBytes(capability, kDiaryCapability, CREATE_ALWAYS);
    Phone phone;
    if (!LoadPhone(serial, phone) || !BuildPhoneFolder(phone, diaryphone::kAppFolder))
        return;
    BuildPhoneFolder(phone, diaryphone::AppPath(diaryphone::kOutboxFolder));
    for (const wchar_t* type : diaryphone::kSyncPathTypes)
        BuildPhoneFolder(phone, diaryphone::AppPath(type));
    std::wstring status;
    if (MapPhonePath(phone, diaryphone::AppPath(diaryphone::kStatusFile), status))
        WriteBytes(status, diaryphone::StatusDocument(), CREATE_NEW);
}

} // namespace vexa
