#include "DaylumeFolders.h"

#include "DaylumeXml.h"
#include "SyncMLScript.h"
#include "VexaDiaryLayout.h"

namespace {

constexpr size_t kStatusFileLimit = 1 << 20;

// Object type codes of the document's MetaObject Type.
enum ObjectType {
    kImage = 0,
    kVideo = 1,
    kSentMms = 2,
    kReceivedMms = 3,
    kSentSms = 4,
    kReceivedSms = 5,
    kNote = 6,
    kBlogPost = 8,
    kAudio = 10,
};

} // namespace

bool CDaylumeFolders::Load(CDaylumePhoneFiles& files)
{
    m_paths.clear();
    if (!files.BuildFolder(diaryphone::kAppFolder))
        return false;
    const std::wstring statusFile = diaryphone::AppPath(diaryphone::kStatusFile);
    SyncMLBytes bytes;
    CDaylumeXml status;
    if (!files.Read(statusFile, kStatusFileLimit, bytes)) {
        const std::string text = diaryphone::StatusDocument();
        files.Write(statusFile, text.data(), text.size());
        CSyncMLScript::Instance().Log(L"Daylume: QTStatus.xml written");
    } else if (!status.Load(bytes)) {
        CSyncMLScript::Instance().Log(L"Daylume: QTStatus.xml unreadable");
    }
    for (const wchar_t* type : diaryphone::kSyncPathTypes) {
        const std::wstring query =
            std::wstring(L"Daylume/DaylumeStatus[@VERSION = \"2.0\"]/SyncPath[@Type = \"") + type + L"\"]/@Path";
        std::wstring path;
        if (!status.Text(query.c_str(), path))
            path = diaryphone::AppPath(type);
        files.BuildFolder(path);
        m_paths[type] = path;
    }
    files.BuildFolder(diaryphone::AppPath(diaryphone::kOutboxFolder));
    return true;
}

std::wstring CDaylumeFolders::Path(const std::wstring& type) const
{
    auto found = m_paths.find(type);
    return found == m_paths.end() ? std::wstring() : found->second;
}

std::wstring CDaylumeFolders::TypeOfObject(long code)
{
    switch (code) {
    case kImage:
        return L"Image";
    case kVideo:
        return L"Video";
    case kSentMms:
    case kReceivedMms:
    case kSentSms:
    case kReceivedSms:
        return L"Message";
    case kNote:
        return L"Note";
    case kBlogPost:
        return L"BlogPost";
    case kAudio:
        return L"Audio";
    default:
        return std::wstring();
    }
}
