// The generation-2 diary transfer end to end: the registered enumerator hands out the transfer
// of a simulated diary phone, whose diary application takes the objects, writes its
// acknowledgements and sends its own objects, as a host would see it.
#include "DiaryTransferTestSupport.h"
#include <algorithm>

#include "KVariant.h"
#include "QDaylumeConversions.h"
#include "QItemPluginsLib.h"
#include "QSyncMLErrors.h"

using namespace diary_test;

namespace {

std::vector<std::wstring> FilesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

std::wstring Guid32(const QItemsLib::IQItemPtr& item)
{
    std::wstring id = static_cast<const wchar_t*>(item->GetID());
    std::wstring digits;
    for (wchar_t c : id) {
        if (c != L'{' && c != L'}' && c != L'-')
            digits += c;
    }
    return digits;
}

} // namespace

TEST_F(DiaryTransferTest, SendEveryItemTypeWithItsFiles)
{
    QItemsLib::IQItemPtr first = FileItem(L"image/jpeg", L"a\\IMG_0001.jpg", "jpeg-one");
    QItemsLib::IQItemPtr second = FileItem(L"IMAGE/JPEG", L"b\\IMG_0001.jpg", "jpeg-two");
    Set(second, L"CreationDate", TRE_NS, _variant_t(40000.5, VT_DATE));
    QItemsLib::IQItemPtr video = FileItem(L"video/mp4", L"clip.mp4", std::string(3000, 'v'));
    QItemsLib::IQItemPtr audio = FileItem(L"audio/amr", L"voice.amr", "#!AMR");
    QItemsLib::IQItemPtr blog = FileItem(L"application/vnd.zelvar.daylume.blogpost", L"post.html", "<p>post</p>");
    QItemsLib::IQItemPtr note = Item(L"text/plain");
    Set(note, L"Text", ZELVARPHOTOS_NS, _variant_t(L"abc"));
    QItemsLib::IQItemPtr sms = Item(L"application/vnd.zelvar.tre.sms");
    Set(sms, L"MessageText", TRE_NS, _variant_t(L"hello"));

    // A message of three parts, made by the platform's plug-in.
    QItemPluginsLib::IQItemMMSPtr plugin(__uuidof(QItemPluginsLib::QItemMMS));
    QItemsLib::IQItemPtr mms = Item(L"application/vnd.zelvar.tre.mms");
    std::vector<std::wstring> parts = {PcFile(L"parts\\layout.smil", "<smil/>"), PcFile(L"parts\\photo.jpg", "part-jpeg"),
                                       PcFile(L"parts\\text.txt", "part-text")};
    VARIANT partArray = CKVariant::StringVectorToVariant(parts);
    _variant_t partPaths;
    partPaths.Attach(partArray);
    const std::wstring message = static_cast<const wchar_t*>(
        plugin->Compose(mms, nullptr, List({}), partPaths, _bstr_t(m_pcFolder.c_str())));
    Set(mms, L"URI", TRE_NS, _variant_t(message.c_str()));
    Set(mms, L"Size", TRE_NS, _variant_t(static_cast<LONGLONG>(ReadBytes(message).size())));

    QItemsLib::IQItemPtr calendar = Item(L"application/vnd.zelvar.tre.calendarcontext");
    Set(calendar, L"Title", TRE_NS, _variant_t(L"Meeting"));
    QItemsLib::IQItemPtr tag = Item(L"application/vnd.zelvar.tre.tag");
    Set(tag, L"Title", TRE_NS, _variant_t(L"holiday"));
    QItemsLib::IQItemPtr smil = Item(L"application/smil");
    QItemsLib::IQItemPtr calendarLink = Link(first, calendar);
    QItemsLib::IQItemPtr tagLink = Link(tag, first);

    ASSERT_EQ(S_OK, Send(List({first, second, video, audio, blog, note, sms, mms, calendar, tag, smil, calendarLink,
                               tagLink})))
        << Narrow(ErrorXML()) << Narrow(m_engine.Log());
    Flush();

    // Files in the folders of their types; the second IMG_0001.jpg did not replace the first.
    EXPECT_EQ("jpeg-one", ReadBytes(AppFolder(L"Image") + L"\\IMG_0001.jpg"));
    EXPECT_EQ("jpeg-two", ReadBytes(AppFolder(L"Image") + L"\\IMG_0001 (2).jpg"));
    EXPECT_EQ(std::string(3000, 'v'), ReadBytes(AppFolder(L"Video") + L"\\clip.mp4"));
    EXPECT_EQ("#!AMR", ReadBytes(AppFolder(L"Audio") + L"\\voice.amr"));
    EXPECT_EQ("<p>post</p>", ReadBytes(AppFolder(L"BlogPost") + L"\\post.html"));
    EXPECT_EQ(std::string("\xFF\xFE" "a\0b\0c\0", 8), ReadBytes(AppFolder(L"Note") + L"\\" + Guid32(note) + L".txt"));
    EXPECT_EQ(std::string("\xFF\xFE" "h\0e\0l\0l\0o\0", 12),
              ReadBytes(AppFolder(L"Message") + L"\\" + Guid32(sms) + L".txt"));
    for (const char* part : {"layout.smil", "photo.jpg", "text.txt"})
        EXPECT_TRUE(PathExists(AppFolder(L"Message") + L"\\" + std::wstring(part, part + strlen(part)))) << part;
    // The application took every object (its document beside the files) and its
    // acknowledgements were read and deleted.
    const std::pair<QItemsLib::IQItemPtr, const wchar_t*> taken[] = {
        {first, L"Image"}, {second, L"Image"}, {video, L"Video"}, {audio, L"Audio"},
        {blog, L"BlogPost"}, {note, L"Note"}, {sms, L"Message"}, {mms, L"Message"},
    };
    for (const auto& object : taken)
        EXPECT_TRUE(PathExists(AppFolder(object.second) + L"\\" + Guid32(object.first) + L".xml")) << Narrow(object.second);
    EXPECT_TRUE(FilesIn(AppFolder(L"AckToPC")).empty());
    const std::string firstDocument = ReadBytes(AppFolder(L"Image") + L"\\" + Guid32(first) + L".xml");
    EXPECT_NE(std::string::npos, firstDocument.find("Meeting")) << firstDocument;
    EXPECT_NE(std::string::npos, firstDocument.find("holiday")) << firstDocument;

    // Every item the phone took, with the contexts folded into the first image, has its status.
    std::vector<std::wstring> accepted;
    for (const QItemsLib::IQItemPtr& event : m_events.OfType(5)) {
        EXPECT_EQ(1, EventNumber(event, L"ItemStatus"));
        accepted.push_back(static_cast<const wchar_t*>(EventItem(event)->GetID()));
    }
    EXPECT_EQ(12u, accepted.size());
    for (const QItemsLib::IQItemPtr& item : {first, second, video, audio, blog, note, sms, mms, calendar, tag,
                                             calendarLink, tagLink})
        EXPECT_EQ(1, std::count(accepted.begin(), accepted.end(), std::wstring(static_cast<const wchar_t*>(item->GetID()))));

    // The item of a type the phone does not take: an error event with the item and its error XML.
    const std::vector<QItemsLib::IQItemPtr> errors = m_events.OfType(3);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(smil->GetID())),
              std::wstring(static_cast<const wchar_t*>(EventItem(errors[0])->GetID())));
    EXPECT_TRUE(HasCode(Text(Property(errors[0], L"ErrorXML", TRANSFER_EVENT_NS)), K_ERROR_UNDEFINED));

    // Byte mode: the progress reaches its total; the session ends with one finished event.
    const std::vector<QItemsLib::IQItemPtr> progress = m_events.OfType(2);
    ASSERT_FALSE(progress.empty());
    const QItemsLib::IQItemPtr last = progress.back();
    EXPECT_EQ(static_cast<LONGLONG>(Property(last, L"Total", TRANSFER_EVENT_NS)),
              static_cast<LONGLONG>(Property(last, L"Done", TRANSFER_EVENT_NS)));
    EXPECT_EQ(8, static_cast<LONGLONG>(Property(last, L"TotalItemCount", TRANSFER_EVENT_NS)));
    EXPECT_EQ(8, static_cast<LONGLONG>(Property(last, L"DoneItemCount", TRANSFER_EVENT_NS)));
    EXPECT_EQ(1u, m_events.OfType(1).size());

    // The host's items are as they were.
    EXPECT_EQ(VT_EMPTY, Property(note, L"Size", TRE_NS).vt);
    EXPECT_EQ(VT_EMPTY, Property(sms, L"Size", TRE_NS).vt);
}
