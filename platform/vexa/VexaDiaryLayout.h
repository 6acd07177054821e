// The diary application's place on a diary phone: its folder, its status file and the folders
// that the status file names. Shared by the diary phone preset of the simulated connectivity
// library (VexaSim_AddDiaryPhone) and the diary application beside the simulated phone
// (QSyncML.dll), which both write the status file when the phone has none.
//
// Phone paths (as the PC names them):
//   c:\system\Apps\Daylume\QTStatus.xml     the application's status file (UTF-8), read by the PC
//   c:\system\Apps\Daylume\PCStatus.xml     the PC's status file, read by the application
//   c:\system\Apps\Daylume\<type>           the folder of each SyncPath type of the status file
//   c:\system\Apps\Daylume\Outbox\*.xml     the application's own objects for the PC: one object
//                                           document each, sent in name order after the status
//                                           object; their media files lie in the folders of
//                                           their types
#pragma once
#include <string>

namespace diaryphone {

constexpr wchar_t kAppFolder[] = L"c:\\system\\Apps\\Daylume";
constexpr wchar_t kStatusFile[] = L"QTStatus.xml";
constexpr wchar_t kPCStatusFile[] = L"PCStatus.xml";
constexpr wchar_t kOutboxFolder[] = L"Outbox";

// The SyncPath types of the status file, each with a folder of its name below the application's.
constexpr const wchar_t* kSyncPathTypes[] = {L"AckToPC", L"AckFromPc", L"Message", L"Image",
                                             L"Video",   L"Note",      L"Audio",   L"BlogPost"};

inline std::wstring AppPath(const std::wstring& name)
{
    return std::wstring(kAppFolder) + L"\\" + name;
}

constexpr char kStatusHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Daylume>\r\n<DaylumeStatus VERSION=\"2.0\">\r\n"
                               "<AppVersion Application=\"Daylume_R62\" Version=\"2.0(1)\"/>\r\n";
constexpr char kStatusTail[] = "</DaylumeStatus>\r\n</Daylume>\r\n";

// The status object that the application sends first in every session, also when the PC takes
// no objects: its version, no data.
inline std::string StatusObject()
{
    return std::string(kStatusHead) + kStatusTail;
}

// The status file as the application writes it: its version for the PC's type decision, and
// its folders.
inline std::string StatusDocument()
{
    std::string text = kStatusHead;
    for (const wchar_t* type : kSyncPathTypes) {
        // The names are ASCII.
        const std::wstring path = AppPath(type);
        text += "<SyncPath Type=\"" + std::string(type, type + wcslen(type)) + "\" Path=\"" +
                std::string(path.begin(), path.end()) + "\"/>\r\n";
    }
    return text + kStatusTail;
}

} // namespace diaryphone
