// The generation-2 diary transfer end to end: the registered enumerator hands out the transfer
// of a simulated diary phone, whose diary application takes the objects, writes its
// acknowledgements and sends its own objects, as a host would see it.
#include "DiaryTransferTestSupport.h"
#include <algorithm>
#include <map>
#include <thread>

#include "KVariant.h"
#include "QDaylumeConversions.h"
#include "QItemPluginsLib.h"
#include "QSyncMLErrors.h"
#include "QSyncMLUtils.h"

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

namespace {

const wchar_t* const kIdA = L"0123456789abcdef0123456789abcdef";
const wchar_t* const kIdB = L"11111111222222223333333344444444";
const wchar_t* const kIdC = L"aaaaaaaabbbbbbbbccccccccdddddddd";

std::string Utf8(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// One object of the application's own, as it lies in its outbox.
std::string PhoneObject(const wchar_t* id, int type, const std::string& meta, const std::string& children,
                        const std::vector<std::pair<std::wstring, std::string>>& files)
{
    std::string text = "<Daylume Version=\"1.0\"><DaylumeData ID=\"" + Utf8(id) +
                       "\" MobileFavourite=\"0\"><MetaObject Type=\"" + std::to_string(type) +
                       "\" Date=\"20110331T140509\" Name=\"x\"" + meta + ">" + children +
                       "</MetaObject><BinaryObject Version=\"3e8\">";
    for (const auto& file : files) {
        const std::string ref = Utf8(file.first);
        text += "<Data BinaryType=\"" + file.second + "\" FileRef=\"" + ref + "\" FileName=\"" +
                ref.substr(ref.find_last_of('\\') + 1) + "\" Size=\"1\"/>";
    }
    return text + "</BinaryObject></DaylumeData></Daylume>";
}

} // namespace

class DiaryReceiveTest : public DiaryTransferTest {
protected:
    void PutOnPhone(const std::wstring& phonePath, const std::string& bytes)
    {
        WriteBytes(Phone(phonePath), bytes);
    }
    void PutObject(const wchar_t* name, const std::string& document)
    {
        PutOnPhone(std::wstring(kApp) + L"\\Outbox\\" + name, document);
    }
    // The content items received, each with its file's bytes as the subscriber found them.
    std::vector<std::pair<QItemsLib::IQItemPtr, std::string>> Received()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_received;
    }
    void RecordContent()
    {
        m_events.SetHook([this](const QItemsLib::IQItemPtr& event) {
            if (EventNumber(event, L"EventType") != 6)
                return;
            QItemsLib::IQItemPtr item = EventItem(event);
            const std::wstring uri = Text(Property(item, L"URI", TRE_NS));
            std::lock_guard<std::mutex> hold(m_mutex);
            if (Property(item, L"FromGUID", TRE_NS).vt == VT_EMPTY && item->GetKind() != _bstr_t(L"Tag"))
                m_received.push_back({item, uri.empty() ? std::string() : ReadBytes(uri)});
        });
    }
    std::mutex m_mutex;
    std::vector<std::pair<QItemsLib::IQItemPtr, std::string>> m_received;
};

TEST_F(DiaryReceiveTest, ObjectsOfThePhoneReachTheHostWithFilesAndContexts)
{
    const std::wstring image = std::wstring(kApp) + L"\\Image\\own.jpg";
    const std::wstring video = std::wstring(kApp) + L"\\Video\\own.jpg";
    const std::wstring note = std::wstring(kApp) + L"\\Note\\note.txt";
    PutOnPhone(image, "own-photo");
    PutOnPhone(video, "own-video");
    PutOnPhone(note, "note text");
    PutObject(L"a.xml", PhoneObject(kIdA, 0, " Tag=\"sea, sun\"", "<Calendar Description=\"Trip\" Type=\"2\"/>",
                                    {{image, "image/jpeg"}}));
    PutObject(L"b.xml", PhoneObject(kIdB, 6, "", "", {{note, "text/plain"}}));
    // The same file name as the first object's: each object's files have a folder of their own.
    PutObject(L"c.xml", PhoneObject(kIdC, 1, "", "", {{video, "video/mp4"}}));
    RecordContent();

    ASSERT_EQ(S_OK, Send(List({}))) << Narrow(ErrorXML()) << Narrow(m_engine.Log());
    const auto received = Received();
    ASSERT_EQ(4u, received.size()) << "three objects and the calendar";
    std::map<std::wstring, std::pair<QItemsLib::IQItemPtr, std::string>> byId;
    for (const auto& entry : received)
        byId[static_cast<const wchar_t*>(entry.first->GetID())] = entry;
    const auto photo = byId[L"{01234567-89ab-cdef-0123-456789abcdef}"];
    ASSERT_TRUE(photo.first) << "the photo's id in the PC form";
    EXPECT_EQ("own-photo", photo.second) << "the file is there while the host has its event";
    EXPECT_EQ("own-video", byId[L"{aaaaaaaa-bbbb-bbbb-cccc-ccccdddddddd}"].second);
    const auto text = byId[L"{11111111-2222-2222-3333-333344444444}"];
    ASSERT_TRUE(text.first);
    EXPECT_EQ(L"note text", Text(Property(text.first, L"Text", ZELVARPHOTOS_NS)));
    EXPECT_EQ(VT_EMPTY, Property(text.first, L"URI", TRE_NS).vt);

    // After the photo: its calendar with its link, then each tag with its link.
    std::vector<std::wstring> order;
    for (const QItemsLib::IQItemPtr& event : m_events.OfType(6)) {
        QItemsLib::IQItemPtr item = EventItem(event);
        const std::wstring relation = Text(Property(item, L"Relation", TRE_NS));
        order.push_back(relation.empty() ? std::wstring(static_cast<const wchar_t*>(item->GetKind())) : relation);
    }
    ASSERT_GE(order.size(), 7u);
    EXPECT_EQ(L"related", order[2]);
    EXPECT_EQ(L"related", order[4]);
    EXPECT_EQ(L"related", order[6]);

    // The phone has its answers: every object was taken out of its outbox; the received files
    // went with the session.
    for (const wchar_t* id : {kIdA, kIdB, kIdC})
        EXPECT_NE(std::wstring::npos, m_engine.Log().find(std::wstring(L"Daylume: AckFromPc ") + id + L"=1")) << Narrow(id);
    EXPECT_TRUE(FilesIn(Phone(std::wstring(kApp) + L"\\Outbox")).empty());
    const std::wstring uri = Text(Property(photo.first, L"URI", TRE_NS));
    EXPECT_FALSE(uri.empty());
    EXPECT_FALSE(PathExists(uri));

    // Item mode: three objects of ten thousand each, all done.
    const QItemsLib::IQItemPtr last = m_events.OfType(2).back();
    EXPECT_EQ(30000, static_cast<LONGLONG>(Property(last, L"Total", TRANSFER_EVENT_NS)));
    EXPECT_EQ(30000, static_cast<LONGLONG>(Property(last, L"Done", TRANSFER_EVENT_NS)));
    EXPECT_EQ(3, static_cast<LONGLONG>(Property(last, L"DoneItemCount", TRANSFER_EVENT_NS)));
}

TEST_F(DiaryReceiveTest, TheHostAnswersEachObjectFromItsSubscriber)
{
    const struct {
        const wchar_t* id;
        long status;
        const wchar_t* ack;
    } cases[] = {{kIdA, 1, L"1"}, {kIdB, 3, L"2"}, {kIdC, 4, L"3"}};
    int n = 0;
    for (const auto& c : cases) {
        const std::wstring file = std::wstring(kApp) + L"\\Image\\p" + std::to_wstring(n) + L".jpg";
        PutOnPhone(file, "photo");
        PutObject((std::to_wstring(n++) + L".xml").c_str(), PhoneObject(c.id, 0, "", "", {{file, "image/jpeg"}}));
    }
    std::vector<HRESULT> answers;
    m_events.SetHook([&](const QItemsLib::IQItemPtr& event) {
        if (EventNumber(event, L"EventType") != 6)
            return;
        QItemsLib::IQItemPtr item = EventItem(event);
        const std::wstring id = CQSyncMLUtils::MakeQCGUIDString(static_cast<const wchar_t*>(item->GetID()));
        for (const auto& c : cases) {
            if (id == c.id) {
                // An answer for another item is no verdict for this one.
                answers.push_back(Answer(Link(item, item), 1));
                answers.push_back(Answer(item, c.status));
                answers.push_back(Answer(item, 2));
            }
        }
    });
    ASSERT_EQ(S_OK, Send(List({}), kWaitForItemStatus)) << Narrow(ErrorXML());
    EXPECT_EQ(std::vector<HRESULT>(9, S_OK), answers);
    const std::wstring log = m_engine.Log();
    for (const auto& c : cases)
        EXPECT_NE(std::wstring::npos, log.find(std::wstring(L"Daylume: AckFromPc ") + c.id + L"=" + c.ack)) << Narrow(log);

    // No verdict without an item and a status.
    QItemsLib::IQItemPtr any = Item(L"image/jpeg");
    QItemsLib::IQEnumPtr one = List({any});
    SAFEARRAY* empty = SafeArrayCreateVector(VT_I4, 0, 0);
    _variant_t none;
    none.vt = VT_ARRAY | VT_I4;
    none.parray = empty;
    EXPECT_EQ(K_E_ERRORXML, m_transfer->SetItemStatus(reinterpret_cast<IQEnum*>(one.GetInterfacePtr()), none));
    EXPECT_TRUE(HasCode(ErrorXML(), K_ERROR_INVALID_PARAMETER));
}

// The application's status object comes with every session, also without objects of its own:
// it is no item (no event, no answer) and no share of the progress.
TEST_F(DiaryReceiveTest, TheStatusObjectOfThePhoneIsNoItem)
{
    const std::wstring note = std::wstring(kApp) + L"\\Note\\note.txt";
    const std::wstring ackFromPc = std::wstring(kApp) + L"\\AckFromPc";
    PutOnPhone(note, "note text");
    PutObject(L"a.xml", PhoneObject(kIdB, 6, "", "", {{note, "text/plain"}}));

    // One object of its own: item mode, one item of ten thousand.
    ASSERT_EQ(S_OK, Send(List({}))) << Narrow(ErrorXML());
    std::wstring log = m_engine.Log();
    EXPECT_NE(std::wstring::npos, log.find(L"Daylume: sending the status object")) << Narrow(log);
    EXPECT_NE(std::wstring::npos, log.find(L"SetIncomingObjectCount(2)")) << Narrow(log);
    EXPECT_NE(std::wstring::npos, log.find(std::wstring(L"Daylume: AckFromPc ") + kIdB + L"=1")) << Narrow(log);
    EXPECT_EQ(1u, m_events.OfType(6).size()) << "the note alone";
    EXPECT_TRUE(FilesIn(Phone(ackFromPc)).empty()) << "no answer besides the note's";
    QItemsLib::IQItemPtr last = m_events.OfType(2).back();
    EXPECT_EQ(10000, static_cast<LONGLONG>(Property(last, L"Total", TRANSFER_EVENT_NS)));
    EXPECT_EQ(10000, static_cast<LONGLONG>(Property(last, L"Done", TRANSFER_EVENT_NS)));
    EXPECT_EQ(1, static_cast<LONGLONG>(Property(last, L"TotalItemCount", TRANSFER_EVENT_NS)));
    EXPECT_EQ(1, static_cast<LONGLONG>(Property(last, L"DoneItemCount", TRANSFER_EVENT_NS)));

    // Nothing of its own left: the status object alone, byte mode over the photo sent.
    m_events.Clear();
    const std::string bytes(3000, 'p');
    ASSERT_EQ(S_OK, Send(List({FileItem(L"image/jpeg", L"out.jpg", bytes)}))) << Narrow(ErrorXML());
    log = m_engine.Log();
    EXPECT_NE(std::wstring::npos, log.find(L"SetIncomingObjectCount(1)")) << Narrow(log);
    EXPECT_TRUE(m_events.OfType(6).empty());
    EXPECT_TRUE(FilesIn(Phone(ackFromPc)).empty());
    last = m_events.OfType(2).back();
    EXPECT_EQ(static_cast<LONGLONG>(bytes.size()), static_cast<LONGLONG>(Property(last, L"Total", TRANSFER_EVENT_NS)));
    EXPECT_EQ(static_cast<LONGLONG>(bytes.size()), static_cast<LONGLONG>(Property(last, L"Done", TRANSFER_EVENT_NS)));
    EXPECT_EQ(1, static_cast<LONGLONG>(Property(last, L"TotalItemCount", TRANSFER_EVENT_NS)));
}

namespace {

DWORD Elapsed(DWORD start)
{
    return GetTickCount() - start;
}

} // namespace

// The faults of the phone, the PC and the connection while a Send runs: each ends the Send with
// the error the host also got as an event, and nothing is presented as sent that did not arrive.
TEST_F(DiaryTransferTest, FaultsDuringSend)
{
    const struct {
        const char* name;
        std::function<void()> arm;
        bool missingFile;
        HRESULT result;
        int code;
        long firstStatus; // of the first image, -1: none
    } cases[] = {
        {"no acknowledgement", [&] { m_engine.SetDiaryFault(SYNCML_DIARY_NO_ACK, 0); }, false, K_E_ERRORXML, 47001, -1},
        {"refused", [&] { m_engine.SetDiaryFault(SYNCML_DIARY_REFUSE, 0, 3); }, false, S_OK, 0, 4},
        {"phone memory full", [&] { m_engine.SetDiaryFault(SYNCML_DIARY_MEMORY_FULL, 0); }, false, K_E_ERRORXML, 47005, -1},
        {"PC file missing", [] {}, true, K_E_ERRORXML, 47001, -1},
        {"connection lost", [&] { m_engine.SetFault(SYNCML_STEP_OUTGOING_OBJECT, 0, SYNCML_FAULT_LOST_CONNECTION); },
         false, K_E_ERRORXML, 47006, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        QItemsLib::IQItemPtr first = FileItem(L"image/jpeg", L"first.jpg", std::string(1000, 'a'));
        QItemsLib::IQItemPtr second = FileItem(L"image/jpeg", L"second.jpg", "b");
        if (c.missingFile)
            DeleteFileW((m_pcFolder + L"\\first.jpg").c_str());
        c.arm();
        const HRESULT hr = Send(List({first, second}));
        EXPECT_EQ(c.result, hr);
        const std::wstring xml = ErrorXML();
        Flush();
        if (c.code) {
            EXPECT_TRUE(HasCode(xml, c.code)) << Narrow(xml);
            // The host had the error as an event too.
            bool seen = false;
            for (const QItemsLib::IQItemPtr& event : m_events.OfType(3))
                seen = seen || HasCode(Text(Property(event, L"ErrorXML", TRANSFER_EVENT_NS)), c.code);
            EXPECT_TRUE(seen) << Narrow(xml) << Narrow(m_engine.Log());
        }
        long status = -1;
        for (const QItemsLib::IQItemPtr& event : m_events.OfType(5)) {
            if (EventItem(event)->GetID() == first->GetID())
                status = EventNumber(event, L"ItemStatus");
        }
        EXPECT_EQ(c.firstStatus, status);
        if (c.missingFile) {
            EXPECT_FALSE(PathExists(AppFolder(L"Image") + L"\\" + Guid32(first) + L".xml")) << "no document for a missing file";
        }
        EXPECT_TRUE(m_events.WaitForType(c.result == S_OK ? 1 : 3));
    }
    // A lost connection leaves the object refusing requests until the phone comes back.
    EXPECT_EQ(K_E_ERRORXML, Send(List({})));
    EXPECT_TRUE(HasCode(ErrorXML(), Q_ERROR_DISCONNECTED)) << Narrow(ErrorXML());
}

TEST_F(DiaryTransferTest, WithoutTheStatusFileNothingIsSent)
{
    DeleteFileW(Phone(std::wstring(kApp) + L"\\QTStatus.xml").c_str());
    DeleteFileW(Phone(std::wstring(kApp) + L"\\PCStatus.xml").c_str());
    EXPECT_EQ(K_E_ERRORXML, Send(List({FileItem(L"image/jpeg", L"a.jpg", "a")})));
    EXPECT_TRUE(HasCode(ErrorXML(), K_ERROR_OPEN_FILE));
    EXPECT_FALSE(PathExists(Phone(std::wstring(kApp) + L"\\PCStatus.xml")));
    EXPECT_EQ(std::wstring::npos, m_engine.Log().find(L"Start()"));
}

TEST_F(DiaryTransferTest, AbortInEachPhase)
{
    // No session: at once.
    DWORD start = GetTickCount();
    EXPECT_EQ(S_OK, m_transfer->Abort(_variant_t(0L)));
    EXPECT_LT(Elapsed(start), 2000u);

    // A session that hangs at its first object: a second Send is refused, Abort ends the session.
    m_engine.SetFault(SYNCML_STEP_OUTGOING_OBJECT, 0, SYNCML_FAULT_STALL, 2);
    ASSERT_EQ(S_OK, Send(List({FileItem(L"image/jpeg", L"a.jpg", "a")}), kAsynchronous));
    EXPECT_EQ(K_E_ERRORXML, Send(List({})));
    const std::wstring busy = ErrorXML();
    EXPECT_TRUE(HasCode(busy, Q_ERROR_SESSION_RUNNING)) << Narrow(busy);
    EXPECT_NE(std::wstring::npos, busy.find(ErrorText_SessionRunning())) << Narrow(busy);
    start = GetTickCount();
    EXPECT_EQ(S_OK, m_transfer->Abort(_variant_t(0L)));
    EXPECT_LT(Elapsed(start), 20000u);
    EXPECT_TRUE(m_events.WaitForType(4));

    // After the session: at once again.
    start = GetTickCount();
    EXPECT_EQ(S_OK, m_transfer->Abort(_variant_t(0L)));
    EXPECT_LT(Elapsed(start), 2000u);

    // A waiting Send ends aborted.
    m_events.Clear();
    m_engine.SetFault(SYNCML_STEP_OUTGOING_OBJECT, 0, SYNCML_FAULT_STALL, 1);
    std::thread aborter([&] {
        Sleep(300);
        m_transfer->Abort(_variant_t(kAsynchronous));
    });
    EXPECT_EQ(E_ABORT, Send(List({FileItem(L"image/jpeg", L"b.jpg", "b")})));
    aborter.join();
}

TEST_F(DiaryReceiveTest, AbortWhileTheHostIsAskedForItsVerdict)
{
    const std::wstring file = std::wstring(kApp) + L"\\Image\\p.jpg";
    PutOnPhone(file, "photo");
    PutObject(L"a.xml", PhoneObject(kIdA, 0, "", "", {{file, "image/jpeg"}}));
    std::thread aborter;
    m_events.SetHook([&](const QItemsLib::IQItemPtr& event) {
        if (EventNumber(event, L"EventType") == 6 && !aborter.joinable())
            aborter = std::thread([this] { m_transfer->Abort(_variant_t(0L)); });
    });
    const DWORD start = GetTickCount();
    EXPECT_EQ(E_ABORT, Send(List({}), kWaitForItemStatus));
    EXPECT_LT(Elapsed(start), 30000u) << "the verdict is not waited for after Abort";
    if (aborter.joinable())
        aborter.join();
    EXPECT_NE(std::wstring::npos, m_engine.Log().find(std::wstring(L"Daylume: AckFromPc ") + kIdA + L"=0"));
    EXPECT_TRUE(PathExists(Phone(std::wstring(kApp) + L"\\Outbox\\a.xml"))) << "the phone keeps its object";
}

// The connection goes while the PC copies the file of the phone's object: the host gets no item
// for it, the phone keeps it, and the object refuses requests until the phone is back.
TEST_F(DiaryReceiveTest, ConnectionLostWhileAFileOfThePhoneMoves)
{
    const std::wstring file = std::wstring(kApp) + L"\\Image\\big.jpg";
    PutOnPhone(file, std::string(4000, 'p'));
    PutObject(L"a.xml", PhoneObject(kIdA, 0, "", "", {{file, "image/jpeg"}}));
    m_engine.SetDiaryFault(SYNCML_DIARY_LOST_CONNECTION, 0);
    RecordContent();
    EXPECT_EQ(K_E_ERRORXML, Send(List({})));
    EXPECT_TRUE(HasCode(ErrorXML(), 47006)) << Narrow(ErrorXML());
    Flush();
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(PathExists(Phone(std::wstring(kApp) + L"\\Outbox\\a.xml")));
    EXPECT_EQ(K_E_ERRORXML, Send(List({})));
    EXPECT_TRUE(HasCode(ErrorXML(), Q_ERROR_DISCONNECTED));
}

// What the host reads of the transfer, and the calls this class refuses.
TEST_F(DiaryTransferTest, InformationCapabilitiesAndRefusedCalls)
{
    CComPtr<IQTransferInfo> info;
    ASSERT_EQ(S_OK, m_object->QueryInterface(IID_IQTransferInfo, reinterpret_cast<void**>(&info)));
    CComBSTR type, uid;
    EXPECT_EQ(S_OK, info->get_Type(&type));
    EXPECT_EQ(S_OK, info->get_UID(&uid));
    EXPECT_EQ(std::wstring(L"daylume"), std::wstring(type.m_str));
    EXPECT_EQ(std::wstring(kPhone) + L"-dy2", std::wstring(uid.m_str));
    _variant_t types;
    EXPECT_EQ(S_OK, info->get_AcceptedTypes(&types));
    EXPECT_EQ(13, CKVariant::GetSafeArraySize(types));
    IQItem* rawConfig = nullptr;
    ASSERT_EQ(S_OK, info->get_Configuration(&rawConfig));
    QItemsLib::IQItemPtr config(reinterpret_cast<QItemsLib::IQItem*>(rawConfig), false);
    EXPECT_EQ(0, _wcsicmp(L"{4B233A1A-9ED6-403E-8DFE-54465B305330}",
                          Text(Property(config, L"TransferCLSID", TRANSFER_CONFIG_NS)).c_str()));
    EXPECT_NE(VT_EMPTY, Property(config, L"Storages", TRANSFER_CONFIG_NS).vt);

    for (long capability : {1L, 2L, 3L, 4L, 5L}) {
        VARIANT_BOOL supported = VARIANT_FALSE;
        EXPECT_EQ(S_OK, m_transfer->QueryCapability(capability, &supported));
        EXPECT_EQ(capability == 3 || capability == 4 ? VARIANT_FALSE : VARIANT_TRUE, supported) << capability;
    }
    IQEnum* out = nullptr;
    EXPECT_EQ(E_NOTIMPL, m_transfer->Enum(_variant_t(0L), _variant_t(), &out));
    EXPECT_EQ(E_NOTIMPL, m_transfer->Fetch(nullptr, _variant_t(0L), &out));
    EXPECT_EQ(E_NOTIMPL, m_transfer->Delete(nullptr, _variant_t(0L)));
    VARIANT_BOOL failed = VARIANT_TRUE;
    EXPECT_EQ(S_OK, m_transfer->CopyTRSFailedOnOOM(&failed));
    EXPECT_EQ(VARIANT_FALSE, failed);

    // One Init per object; the interfaces on offer.
    CComPtr<IQSyncMLTransferInit> init;
    ASSERT_EQ(S_OK, m_object->QueryInterface(IID_IQSyncMLTransferInit, reinterpret_cast<void**>(&init)));
    EXPECT_EQ(K_E_ERRORXML, init->Init(_bstr_t(kPhone.c_str()), nullptr));
    const std::wstring again = ErrorXML();
    EXPECT_TRUE(HasCode(again, Q_ERROR_ALREADY_INITIALIZED)) << Narrow(again);
    EXPECT_NE(std::wstring::npos, again.find(ErrorText_AlreadyInitialized())) << Narrow(again);
    CComPtr<IUnknown> part;
    EXPECT_EQ(E_NOINTERFACE, m_object->QueryInterface(IID_IQTransferInfo2, reinterpret_cast<void**>(&part)));
    CComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(S_OK, m_object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errors)));
    EXPECT_EQ(S_OK, errors->InterfaceSupportsErrorInfo(IID_IQEventControl));
    EXPECT_EQ(S_FALSE, errors->InterfaceSupportsErrorInfo(IID_IQTransferInfo2));
}

// Abort while the Send still prepares the session (slow phone file operations): the session
// never starts and the Send ends aborted.
TEST_F(DiaryTransferTest, AbortWhileTheSendPrepares)
{
    m_vexa.SetCopyDelay(3000);
    std::thread aborter([&] {
        Sleep(500);
        m_transfer->Abort(_variant_t(0L));
    });
    const DWORD start = GetTickCount();
    EXPECT_EQ(E_ABORT, Send(List({FileItem(L"image/jpeg", L"slow.jpg", std::string(5000, 's'))})));
    aborter.join();
    EXPECT_LT(Elapsed(start), 20000u);
    EXPECT_EQ(std::wstring::npos, m_engine.Log().find(L"Start()"));
    m_vexa.SetCopyDelay(0);
}

// A message of the phone with two parts, a sender and a recipient: the platform's plug-in composes
// it; the host gets the message file while it has the event, then the contacts with their links.
TEST_F(DiaryReceiveTest, AMessageOfThePhoneIsComposedFromItsParts)
{
    const std::wstring text = std::wstring(kApp) + L"\\Message\\text.txt";
    const std::wstring photo = std::wstring(kApp) + L"\\Message\\photo.jpg";
    PutOnPhone(text, "part text");
    PutOnPhone(photo, "part photo");
    PutObject(L"m.xml", PhoneObject(kIdA, 3, "", "<Sender Name=\"Ann\" Number=\"123\"/><Recipient Name=\"Bob\" Number=\"456\"/>",
                                    {{text, "text/plain"}, {photo, "image/jpeg"}}));
    RecordContent();
    ASSERT_EQ(S_OK, Send(List({}))) << Narrow(ErrorXML()) << Narrow(m_engine.Log());
    std::pair<QItemsLib::IQItemPtr, std::string> message;
    for (const auto& entry : Received()) {
        if (Text(Property(entry.first, L"ItemType", TRE_NS)) == L"application/vnd.zelvar.tre.mms")
            message = entry;
    }
    ASSERT_TRUE(message.first);
    EXPECT_NE(std::string::npos, message.second.find("text.txt")) << message.second;
    EXPECT_NE(std::string::npos, message.second.find("photo.jpg")) << message.second;
    std::vector<std::wstring> relations;
    for (const QItemsLib::IQItemPtr& event : m_events.OfType(6)) {
        const std::wstring relation = Text(Property(EventItem(event), L"Relation", TRE_NS));
        if (!relation.empty())
            relations.push_back(relation);
    }
    EXPECT_EQ((std::vector<std::wstring>{L"sender", L"recipient"}), relations);
}

// The waiting Send ends with the session: not at an engine error that the session goes on after,
// and at once when another application holds the connection.
TEST_F(DiaryTransferTest, TheWaitEndsWithTheSession)
{
    QItemsLib::IQItemPtr photo = FileItem(L"image/jpeg", L"a.jpg", "a");
    m_engine.SetFault(SYNCML_STEP_INCOMING_COUNT, SYNCML_ANY_INDEX, SYNCML_FAULT_ERROR, 0x80100010);
    EXPECT_EQ(K_E_ERRORXML, Send(List({photo})));
    EXPECT_TRUE(HasCode(ErrorXML(), 47001));
    // The session's events were delivered before the Send returned, its end included.
    EXPECT_EQ(1u, m_events.OfType(1).size());
    EXPECT_EQ(1u, m_events.OfType(5).size());

    m_events.Clear();
    m_engine.FailStart(0x80200005, L"reserved");
    const DWORD start = GetTickCount();
    EXPECT_EQ(S_OK, Send(List({photo})));
    EXPECT_LT(GetTickCount() - start, 10000u);
    EXPECT_TRUE(m_events.WaitForType(8));
    // The object takes the next request.
    EXPECT_EQ(S_OK, Send(List({photo}))) << Narrow(ErrorXML());
}
