// The diary application beside a simulated diary phone, driven through the SyncML engine by a
// test PC: its status file and folders, the PC's objects taken with their files and
// acknowledged, its own objects sent when the PC takes them and the PC's answers read, and the
// scripted faults.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "MSXML2Lib.h"
#include "QSyncMLLib.h"
#include "SyncMLSimControl.h"
#include "VexaDiaryLayout.h"
#include "VexaSimTest.h"

namespace {

// Milliseconds for one wait. RunSession waits twice, for the end status and then for the engine to
// be idle, so a hanging session can take double this time.
constexpr DWORD kWait = 20000;
const wchar_t kPhone[] = L"DY1";
const wchar_t kApp[] = L"c:\\system\\Apps\\Daylume";
// IDs of 32 hexadecimal digits, the form the application accepts. The ID also names the stored
// document (ID.xml) and the acknowledgement file.
const char kId1[] = "0123456789ABCDEF0123456789ABCDEF";
const char kId2[] = "FEDCBA9876543210FEDCBA9876543210";
const char kId3[] = "00000000111111112222222233333333";

// An element of VT_UI1 is one byte, so the element count of the first dimension is the length.
// Zero bytes inside the data are kept.
std::string BytesOf(const VARIANT& v)
{
    if (v.vt != (VT_ARRAY | VT_UI1))
        return std::string();
    void* data = nullptr;
    SafeArrayAccessData(v.parray, &data);
    std::string bytes(static_cast<const char*>(data), v.parray->rgsabound[0].cElements);
    SafeArrayUnaccessData(v.parray);
    return bytes;
}

// Converts unit by unit without a code page, which is right for ASCII such as kApp and the log
// lines searched here; a unit above 0xFF would lose its high byte.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// A diary object document: id, MetaObject Type code and the phone paths of its files.
std::string Document(const std::string& id, int type, const std::vector<std::string>& files)
{
    // The ID goes in unescaped and unchecked, so that tests can build documents with IDs the
    // application must refuse.
    std::string text = "<Daylume Version=\"1.0\"><DaylumeData ID=\"" + id +
                       "\" MobileFavourite=\"0\"><MetaObject Type=\"" + std::to_string(type) +
                       "\" Date=\"20110331T140509\" Name=\"x\"/><BinaryObject Version=\"3e8\">";
    // FileName is the part after the last backslash, so "...\Image\IMG_0001.jpg" gives
    // "IMG_0001.jpg"; without a backslash, npos + 1 is 0 and the whole text is used. Size is 1
    // whatever the file holds.
    for (const std::string& file : files)
        text += "<Data BinaryType=\"image/jpeg\" FileRef=\"" + file + "\" FileName=\"" +
                file.substr(file.find_last_of('\\') + 1) + "\" Size=\"1\"/>";
    return text + "</BinaryObject></DaylumeData></Daylume>";
}

std::string AppFolder(const char* type)
{
    return Narrow(kApp) + "\\" + type;
}

// The PC's side of a diary session: hands out the documents of outgoing, records what comes
// back, and answers each incoming object through the hook.
class TestPC : public IQSyncMLData, public IQSyncMLEvents {
public:
    // The callbacks read this without the lock, so a test changes it only between sessions. The
    // same holds for onIncoming.
    std::vector<std::string> outgoing;
    std::function<void(const std::string& object)> onIncoming;

    // Both base interfaces derive from IUnknown, so IUnknown is answered through IQSyncMLData each
    // time: COM identity requires the same pointer for repeated queries.
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        *object = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQSyncMLData))
            *object = static_cast<IQSyncMLData*>(this);
        else if (IsEqualIID(iid, IID_IQSyncMLEvents))
            *object = static_cast<IQSyncMLEvents*>(this);
        else
            return E_NOINTERFACE;
        return S_OK;
    }
    // Constant counts, because the object is a member of the fixture and its lifetime does not
    // depend on references. TearDown waits for the engine to be idle before the fixture is
    // destroyed.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP GetOutgoingObjectCount(long* count) override
    {
        *count = static_cast<long>(outgoing.size());
        return S_OK;
    }
    STDMETHODIMP GetOutgoingObject(long index, VARIANT* object) override
    {
        // at() throws for an index outside the count reported above. The new array belongs to the
        // caller, as with any COM out parameter.
        const std::string& bytes = outgoing.at(static_cast<size_t>(index));
        object->vt = VT_ARRAY | VT_UI1;
        object->parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        void* data = nullptr;
        SafeArrayAccessData(object->parray, &data);
        memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(object->parray);
        return S_OK;
    }
    STDMETHODIMP SetIncomingObjectCount(long count) override
    {
        return Record("SetIncomingObjectCount(" + std::to_string(count) + ")");
    }
    STDMETHODIMP SetIncomingObject(VARIANT object, long* result) override
    {
        const std::string bytes = BytesOf(object);
        {
            // The lock ends with this block, before the hook runs. The hook writes or copies
            // files, and a hook that called Incoming() with the lock held would block itself, as
            // std::mutex is not recursive.
            std::lock_guard<std::mutex> hold(m_lock);
            m_incoming.push_back(bytes);
        }
        if (onIncoming)
            onIncoming(bytes);
        *result = 1;
        // The answer through the engine is 1 for each object. The diary's own yes or no is a file
        // in AckFromPc, which a test writes from the hook, so the two can differ.
        return S_OK;
    }
    STDMETHODIMP SendingToPhone(long) override { return S_OK; }
    STDMETHODIMP OnError(long step, long error, long index) override
    {
        char text[64];
        // The code arrives as a signed long; printed as unsigned it reads as in the headers, for
        // example 0x80200006 instead of a negative number.
        snprintf(text, sizeof(text), "OnError(%ld,0x%08lX,%ld)", step, static_cast<unsigned long>(error), index);
        return Record(text);
    }
    STDMETHODIMP OnOutgoingObject(long index, long status) override
    {
        return Record("OnOutgoingObject(" + std::to_string(index) + "," + std::to_string(status) + ")");
    }
    STDMETHODIMP OnStatus(long status) override
    {
        // The heartbeat is not recorded and does not end the wait, so the expected call lists hold
        // the end status alone.
        if (status == 3)
            return S_OK;
        // Record takes m_lock itself, so it must run before the lock below. Recording first also
        // means that a thread woken by m_ended finds the OnStatus entry in Calls().
        HRESULT hr = Record("OnStatus(" + std::to_string(status) + ")");
        std::lock_guard<std::mutex> hold(m_lock);
        m_ended = true;
        m_changed.notify_all();
        return hr;
    }

    // The calls after SetIncomingObjectCount, GetOutgoing* and SendingToPhone left out.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    std::vector<std::string> Incoming()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_incoming;
    }
    bool WaitForEnd()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // The predicate covers a session that ends before the wait begins, when the notification
        // would otherwise be missed. False means the time ran out.
        return m_changed.wait_for(hold, std::chrono::milliseconds(kWait), [this] { return m_ended; });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.clear();
        m_incoming.clear();
        // Without this, WaitForEnd would return at once on the end of the previous session.
        m_ended = false;
    }

private:
    // Returns S_OK in each case, since a failed data callback would make the engine report an
    // error and stop the session.
    HRESULT Record(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(call);
        return S_OK;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_incoming;
    bool m_ended = false;
};

using Calls = std::vector<std::string>;

class DiaryApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_engine.IsLoaded()) << "QSyncML.dll is not registered";
        ASSERT_TRUE(m_vexa.IsLoaded()) << "the connectivity library is not registered";
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process ID keeps test processes that run side by side apart; what an interrupted run
        // left under the same ID is deleted next.
        m_root = std::wstring(temp) + L"syncml_diary_" + std::to_wstring(GetCurrentProcessId());
        DeleteTree(m_root);
        ASSERT_EQ(0u, m_vexa.SetRoot(m_root));
        m_vexa.ResetFaults();
        ASSERT_EQ(0u, m_vexa.AddDiaryPhone(kPhone, L"Diary phone"));
        m_engine.Reset();
        ASSERT_EQ(S_OK, m_control.CreateInstance(__uuidof(QSyncMLLib::QSyncMLControl)));
        m_control->Initialize(kPhone, L"Daylume 1.0 Desktop Synchronisation Server", L"Daylume",
                              L"application/vnd.zelvar.daylume+xml", 0, 3000);
        m_control->SetCallbacks(&m_pc, &m_pc);
    }
    void TearDown() override
    {
        // The control is released first, then the engine must become idle. Resetting the scripts
        // or deleting the tree earlier would take them from a session still running.
        m_control = nullptr;
        EXPECT_TRUE(m_engine.WaitForIdle(kWait));
        m_engine.Reset();
        m_vexa.ResetFaults();
        DeleteTree(m_root);
    }

    std::wstring Pc(const std::string& phonePath)
    {
        return m_vexa.PhonePath(kPhone, std::wstring(phonePath.begin(), phonePath.end()));
    }
    // Returns void because ASSERT_FALSE needs that. A failed assertion leaves this method alone,
    // and the calling test goes on with the failure recorded.
    void PutOnPhone(const std::string& phonePath, const std::string& bytes)
    {
        const std::wstring path = Pc(phonePath);
        ASSERT_FALSE(path.empty()) << phonePath;
        WriteBytes(path, bytes);
    }
    std::string OnPhone(const std::string& phonePath) { return ReadBytes(Pc(phonePath)); }
    // The PC's status file as the PC writes it, taking objects from the phone or not.
    void WritePCStatus(bool takesObjects)
    {
        // The flag is the reverse of the parameter: StatusObjectOnly is "0" when the PC takes
        // objects and "1" when it wants the status object alone.
        PutOnPhone(Narrow(kApp) + "\\PCStatus.xml",
                   std::string("<Daylume><DaylumeStatus VERSION=\"2.0\"><MultiSession Supported=\"2\"/>"
                               "<StatusObjectOnly Active=\"") +
                       (takesObjects ? "0" : "1") + "\"/><UseAckFiles Disabled=\"0\"/></DaylumeStatus></Daylume>");
    }
    Calls RunSession()
    {
        // Cleared before Start, because callbacks can arrive on the engine's thread as soon as the
        // session is launched.
        m_pc.Clear();
        m_control->Start();
        EXPECT_TRUE(m_pc.WaitForEnd());
        // The end status is a callback from a session whose thread is still running. Waiting until
        // it is idle lets the tests read files and log, and change m_pc, without a race.
        EXPECT_TRUE(m_engine.WaitForIdle(kWait));
        return m_pc.Calls();
    }
    std::string Log() { return Narrow(m_engine.Log()); }

    CSyncMLSimControl m_engine;
    CVexaSimControl m_vexa;
    std::wstring m_root;
    TestPC m_pc;
    // Declared after m_pc, so it is destroyed before the callbacks it was given.
    QSyncMLLib::IQSyncMLControlPtr m_control;
};

TEST_F(DiaryApp, StatusFileNamesTheVersionAndEveryFolder)
{
    // As the preset leaves it, and as the application writes it again when it is gone.
    for (bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten ? "written by the application" : "written by the preset");
        const std::string status = Narrow(kApp) + "\\QTStatus.xml";
        if (rewritten) {
            // The deletion must succeed, or the second pass would check the preset's file again
            // and prove nothing about the application.
            ASSERT_TRUE(DeleteFileW(Pc(status).c_str()));
            RunSession();
            EXPECT_NE(std::string::npos, Log().find("Daylume: QTStatus.xml written"));
        }
        MSXML2::IXMLDOMDocument2Ptr document;
        ASSERT_EQ(S_OK, document.CreateInstance(__uuidof(MSXML2::DOMDocument30)));
        // MSXML 3 selects with XSLPattern unless told otherwise, so this has to come before the
        // queries.
        document->setProperty(L"SelectionLanguage", L"XPath");
        const std::string bytes = OnPhone(status);
        // _bstr_t widens the bytes by the ANSI code page, which is exact here because the version
        // and the paths checked are ASCII.
        ASSERT_EQ(VARIANT_TRUE, document->loadXML(_bstr_t(bytes.c_str())));
        // The queries of the PC: its type decision and its folders.
        MSXML2::IXMLDOMNodePtr version =
            document->selectSingleNode(L"Daylume/DaylumeStatus/AppVersion[@Application = \"Daylume_R62\"]/@Version");
        ASSERT_TRUE(version);
        EXPECT_EQ(std::string("2.0(1)"), std::string(version->Gettext()));
        for (const wchar_t* type : diaryphone::kSyncPathTypes) {
            // For the type Image the query must give c:\system\Apps\Daylume\Image.
            const std::wstring query =
                std::wstring(L"Daylume/DaylumeStatus [@VERSION = \"2.0\"]/SyncPath [@Type = \"") + type + L"\"]/@Path";
            MSXML2::IXMLDOMNodePtr path = document->selectSingleNode(query.c_str());
            ASSERT_TRUE(path) << Narrow(type);
            const std::string folder = AppFolder(Narrow(type).c_str());
            EXPECT_EQ(folder, std::string(path->Gettext()));
            // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so a missing
            // folder must be excluded before that bit is tested.
            const DWORD attributes = GetFileAttributesW(Pc(folder).c_str());
            EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << folder;
        }
    }
}

TEST_F(DiaryApp, TakesThePCsObjectsWithTheirFilesAndAcknowledgesThem)
{
    const std::string image = AppFolder("Image") + "\\IMG_0001.jpg";
    const std::string part1 = AppFolder("Message") + "\\slide.smil", part2 = AppFolder("Message") + "\\pic.jpg";
    const std::string note = AppFolder("Note") + "\\" + kId3 + ".txt";
    // The files go to the phone before the session, because a document that names a missing file
    // is refused.
    for (const std::string& file : {image, part1, part2, note})
        PutOnPhone(file, "bytes of " + file);
    // Type code 0 belongs to the Image folder, 3 to Message and 6 to Note; the message has two
    // files, which must both be there.
    m_pc.outgoing = {Document(kId1, 0, {image}), Document(kId2, 3, {part1, part2}), Document(kId3, 6, {note})};

    // The one incoming object is the status object; no PCStatus.xml was written, so nothing else
    // is sent. The statuses follow in the order of m_pc.outgoing.
    EXPECT_EQ((Calls{"SetIncomingObjectCount(1)", "OnOutgoingObject(0,1)", "OnOutgoingObject(1,1)",
                     "OnOutgoingObject(2,1)", "OnStatus(1)"}),
              RunSession());
    const struct {
        const char* id;
        const char* folder;
    } taken[] = {{kId1, "Image"}, {kId2, "Message"}, {kId3, "Note"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(taken[i].id);
        // The document is stored byte for byte as ID.xml in the folder of its type, beside the
        // files it names.
        EXPECT_EQ(m_pc.outgoing[i], OnPhone(AppFolder(taken[i].folder) + "\\" + taken[i].id + ".xml"));
        // Hexadecimal text in UTF-16LE, without byte-order mark.
        EXPECT_EQ(std::string("1\0", 2), OnPhone(AppFolder("AckToPC") + "\\" + taken[i].id));
    }
    EXPECT_EQ("bytes of " + image, OnPhone(image));
}

TEST_F(DiaryApp, FollowsTheFoldersItsStatusFileNames)
{
    // UTF-8 with a non-ASCII folder; a SyncPath of another version or a later duplicate does not count.
    const std::string pictures = Narrow(kApp) + "\\Bilder";
    // Three paths compete for Image: c:\old under version 1.0, then two under version 2.0, of
    // which the first counts. The bytes C3 A4 are UTF-8 for U+00E4, the same letter as the single
    // byte E4 in the Latin-1 document below.
    const std::string status = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Daylume>"
                               "<DaylumeStatus VERSION=\"1.0\"><SyncPath Type=\"Image\" Path=\"c:\\old\"/></DaylumeStatus>"
                               "<DaylumeStatus VERSION=\"2.0\"><SyncPath Type=\"Image\" Path=\"" +
                               pictures + "\xC3\xA4\"/><SyncPath Type=\"Image\" Path=\"c:\\later\"/></DaylumeStatus></Daylume>";
    PutOnPhone(Narrow(kApp) + "\\QTStatus.xml", status);
    const std::wstring folder = m_vexa.PhonePath(kPhone, std::wstring(kApp) + L"\\Bilder\u00E4");
    ASSERT_FALSE(folder.empty());
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(folder + L"\\IMG_0001.jpg", "jpeg");
    m_pc.outgoing = {Document(kId1, 0, {pictures + "\xE4\\IMG_0001.jpg"})};
    // The document names the file in Latin-1 here; written as UTF-8 it is the same path.
    m_pc.outgoing[0].insert(0, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");

    EXPECT_EQ((Calls{"SetIncomingObjectCount(1)", "OnOutgoingObject(0,1)", "OnStatus(1)"}), RunSession());
    // kId1 + 32 leaves out the terminating zero. The stored document keeps its Latin-1 bytes and
    // its declaration; the conversion serves the path comparison alone.
    EXPECT_EQ(m_pc.outgoing[0], ReadBytes(folder + L"\\" + std::wstring(kId1, kId1 + 32) + L".xml"));
    // An existing status file is followed and left as it is; the application writes one when it is
    // gone.
    EXPECT_EQ(status, OnPhone(Narrow(kApp) + "\\QTStatus.xml"));
    EXPECT_FALSE(PathExists(Pc("c:\\old")));
    EXPECT_FALSE(PathExists(Pc("c:\\later")));
}

TEST_F(DiaryApp, RefusesObjectsItCannotTake)
{
    const std::string image = AppFolder("Image") + "\\IMG_0001.jpg";
    PutOnPhone(image, "jpeg");
    PutOnPhone(AppFolder("Note") + "\\n.txt", "text");
    struct Case {
        const char* what;
        std::string document;
        bool acknowledged; // with 0; else no AckToPC file at all
    };
    // The cases keep the rest of the object valid, so the named point is what refuses it: the
    // first has one good file beside the missing one, and Note\n.txt exists. The ID naming a path
    // has 6 + 26 = 32 characters, so its length alone does not give it away. Without a usable ID
    // there is no name for an acknowledgement file, hence the last three have none.
    const std::vector<Case> cases = {
        {"missing file", Document(kId1, 0, {image, AppFolder("Image") + "\\gone.jpg"}), true},
        {"file in another type's folder", Document(kId1, 0, {AppFolder("Note") + "\\n.txt"}), true},
        {"file reference leaving its folder", Document(kId1, 0, {AppFolder("Image") + "\\..\\Note\\n.txt"}), true},
        {"file reference with a stream", Document(kId1, 0, {AppFolder("Image") + "\\IMG_0001.jpg:x"}), true},
        {"device name", Document(kId1, 0, {AppFolder("Image") + "\\com1.jpg"}), true},
        {"unknown object type", Document(kId1, 7, {image}), true},
        {"id naming a path", Document("..\\..\\0123456789ABCDEF0123456789", 0, {image}), false},
        {"id of 31 digits", Document(std::string(kId1).substr(1), 0, {image}), false},
        {"no document", "not xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the log as well, so the "refused" found at the end belongs to this case and not
        // to an earlier one.
        m_engine.Reset();
        // The cases share kId1, so the folder is emptied; otherwise an acknowledgement of the
        // previous case would pass for this one.
        DeleteTree(Pc(AppFolder("AckToPC")));
        CreateDirectoryW(Pc(AppFolder("AckToPC")).c_str(), nullptr);
        m_pc.outgoing = {c.document};
        // A refusal is status 0 for the object and no error: the session goes on and finishes with
        // 1.
        EXPECT_EQ((Calls{"SetIncomingObjectCount(1)", "OnOutgoingObject(0,0)", "OnStatus(1)"}), RunSession());
        EXPECT_FALSE(PathExists(Pc(AppFolder("Image") + "\\" + kId1 + ".xml")));
        const std::wstring ack = Pc(AppFolder("AckToPC") + "\\" + kId1);
        if (c.acknowledged)
            EXPECT_EQ(std::string("0\0", 2), ReadBytes(ack));
        else
            EXPECT_FALSE(PathExists(ack));
        EXPECT_NE(std::string::npos, Log().find("refused"));
    }
    EXPECT_EQ("jpeg", OnPhone(image));
}

TEST_F(DiaryApp, ScriptedFaultsOfThePCsObjects)
{
    const std::string image = AppFolder("Image") + "\\IMG_0001.jpg";
    PutOnPhone(image, "jpeg");
    // Both documents name the same image, which may belong to more than one object.
    m_pc.outgoing = {Document(kId1, 0, {image}), Document(kId2, 0, {image})};
    const std::string stored1 = AppFolder("Image") + "\\" + kId1 + ".xml";
    const std::string stored2 = AppFolder("Image") + "\\" + kId2 + ".xml";
    const std::string ack1 = AppFolder("AckToPC") + "\\" + kId1;
    const std::string ack2 = AppFolder("AckToPC") + "\\" + kId2;

    // No acknowledgement for the second object; the first one is refused with value 3.
    m_engine.SetDiaryFault(SYNCML_DIARY_NO_ACK, 1);
    m_engine.SetDiaryFault(SYNCML_DIARY_REFUSE, 0, 3);
    // The engine's status and the acknowledgement file are separate: object 0 reports the scripted
    // value 3, and object 1 reports 1 although its file is not written.
    EXPECT_EQ((Calls{"SetIncomingObjectCount(1)", "OnOutgoingObject(0,3)", "OnOutgoingObject(1,1)", "OnStatus(1)"}),
              RunSession());
    EXPECT_FALSE(PathExists(Pc(stored1)));
    // The length 2 is given because the text is UTF-16LE: '3' is the bytes 33 00, and a string
    // built from the literal alone would stop at the zero.
    EXPECT_EQ(std::string("3\0", 2), OnPhone(ack1));
    EXPECT_EQ(m_pc.outgoing[1], OnPhone(stored2));
    EXPECT_FALSE(PathExists(Pc(ack2)));

    // The faults struck once: the next session takes both. Then memory runs out at the second.
    RunSession();
    EXPECT_EQ(m_pc.outgoing[0], OnPhone(stored1));
    EXPECT_EQ(std::string("1\0", 2), OnPhone(ack2));
    // The session before stored this object and its acknowledgement; with both removed, their
    // absence below shows that the session out of memory wrote neither.
    DeleteFileW(Pc(stored2).c_str());
    DeleteFileW(Pc(ack2).c_str());
    m_engine.SetDiaryFault(SYNCML_DIARY_MEMORY_FULL, 1);
    // Step 5 is the handing over of an object. Statuses are reported after all objects have
    // passed, so the stop at object 1 also leaves out the status of object 0.
    EXPECT_EQ((Calls{"SetIncomingObjectCount(1)", "OnError(5,0x80300001,1)", "OnStatus(2)"}), RunSession());
    EXPECT_FALSE(PathExists(Pc(stored2)));
    EXPECT_FALSE(PathExists(Pc(ack2)));
}

TEST_F(DiaryApp, SendsItsOwnObjectsWhenThePCTakesThemAndReadsTheAnswers)
{
    const std::string outbox = Narrow(kApp) + "\\Outbox";
    const std::string photo = AppFolder("Image") + "\\own.jpg", text = AppFolder("Note") + "\\own.txt";
    PutOnPhone(photo, "own jpeg");
    PutOnPhone(text, "own text");
    const std::string first = Document(kId1, 0, {photo}), second = Document(kId2, 6, {text});
    // Written in reverse to show that the file names give the order: a.xml is sent before b.xml.
    PutOnPhone(outbox + "\\b.xml", second);
    PutOnPhone(outbox + "\\a.xml", first);
    // The PC keeps the first object and answers 0 for the second.
    m_pc.onIncoming = [&](const std::string& object) {
        // The answer file is written while the object is being delivered, so it is in place when
        // the application looks for it. It is plain one-byte text here, unlike the UTF-16LE of
        // AckToPC. The object without an ID matches neither entry and gets no file.
        for (const auto& answer : std::vector<std::pair<std::string, std::string>>{{kId1, "1"}, {kId2, "0"}})
            if (object.find(answer.first) != std::string::npos)
                PutOnPhone(AppFolder("AckFromPc") + "\\" + answer.first, answer.second);
    };

    // Without the PC's status file, or when the PC takes no objects, the status object goes alone:
    // the application's version and no data.
    const std::string status = diaryphone::StatusObject();
    EXPECT_EQ((Calls{"SetIncomingObjectCount(1)", "OnStatus(1)"}), RunSession());
    EXPECT_EQ((std::vector<std::string>{status}), m_pc.Incoming());
    EXPECT_NE(std::string::npos, Log().find("Daylume: no PCStatus.xml"));
    WritePCStatus(false);
    EXPECT_EQ((Calls{"SetIncomingObjectCount(1)", "OnStatus(1)"}), RunSession());
    EXPECT_EQ((std::vector<std::string>{status}), m_pc.Incoming());
    EXPECT_NE(std::string::npos, status.find("<DaylumeStatus VERSION=\"2.0\">"));
    EXPECT_NE(std::string::npos, status.find("Version=\"2.0(1)\""));
    EXPECT_EQ(std::string::npos, status.find("BinaryObject"));

    WritePCStatus(true);
    // An object without a usable ID goes as it stands; no answer is looked for.
    const std::string noId = Document("..\\..\\x", 0, {});
    // This ID would lead out of the AckFromPc folder if it were used as a file name.
    PutOnPhone(outbox + "\\c.xml", noId);
    // Four objects: the status object, then a.xml, b.xml and c.xml.
    EXPECT_EQ((Calls{"SetIncomingObjectCount(4)", "OnStatus(1)"}), RunSession());
    EXPECT_EQ((std::vector<std::string>{status, first, second, noId}), m_pc.Incoming());
    EXPECT_TRUE(PathExists(Pc(outbox + "\\c.xml")));
    // Only a.xml leaves the Outbox, as its answer was 1; b.xml stays because of its 0 and c.xml
    // because no answer was looked for.
    EXPECT_FALSE(PathExists(Pc(outbox + "\\a.xml")));
    EXPECT_TRUE(PathExists(Pc(outbox + "\\b.xml")));
    // Both answer files are gone once read, yes or no, so an old answer cannot decide a later
    // session.
    EXPECT_FALSE(PathExists(Pc(AppFolder("AckFromPc") + "\\" + kId1)));
    EXPECT_FALSE(PathExists(Pc(AppFolder("AckFromPc") + "\\" + kId2)));
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Daylume: AckFromPc " + std::string(kId1) + "=1"));
    EXPECT_NE(std::string::npos, log.find("Daylume: AckFromPc " + std::string(kId2) + "=0"));
    EXPECT_NE(std::string::npos, log.find("Daylume: no answer for an object without ID"));
    // Taking an object out of the Outbox removes its document, not the file the document names.
    EXPECT_EQ("own jpeg", OnPhone(photo));

    // The object without the PC's yes goes again; without an answer file it stays.
    m_pc.onIncoming = nullptr;
    // With c.xml deleted and a.xml gone, b.xml is left: the status object and one more make 2. No
    // hook is set now, so no answer file appears.
    DeleteFileW(Pc(outbox + "\\c.xml").c_str());
    EXPECT_EQ((Calls{"SetIncomingObjectCount(2)", "OnStatus(1)"}), RunSession());
    EXPECT_EQ((std::vector<std::string>{status, second}), m_pc.Incoming());
    EXPECT_TRUE(PathExists(Pc(outbox + "\\b.xml")));
    EXPECT_NE(std::string::npos, Log().find("Daylume: no AckFromPc " + std::string(kId2)));
}

TEST_F(DiaryApp, ConnectionLostWhileThePCCopiesAnOwnFile)
{
    const std::string photo = AppFolder("Image") + "\\own.jpg";
    // The loss comes after half of the object's smallest file, here its single one: 2000 of 4000
    // bytes.
    const std::string content(4000, 'j');
    PutOnPhone(photo, content);
    // The loss is armed for the second object, after the PC answered the first (one without ID).
    PutOnPhone(Narrow(kApp) + "\\Outbox\\a.xml", Document("no id", 6, {}));
    PutOnPhone(Narrow(kApp) + "\\Outbox\\b.xml", Document(kId1, 0, {photo}));
    WritePCStatus(true);

    // The PC copies the file through the connectivity library, as the system does.
    HMODULE library = m_vexa.Module();
    // Found by name, so the compiler cannot check the signatures. Each must match the export,
    // __stdcall included, or the call damages the stack in a 32-bit process.
    auto initialize = reinterpret_cast<DWORD(__stdcall*)(DWORD, DWORD)>(
        reinterpret_cast<void*>(GetProcAddress(library, "VolAPI_Initialize")));
    auto open = reinterpret_cast<DWORD(__stdcall*)(const wchar_t*, DWORD*, DWORD*, DWORD*)>(
        reinterpret_cast<void*>(GetProcAddress(library, "VEXAOpenFS")));
    auto copy = reinterpret_cast<DWORD(__stdcall*)(DWORD, DWORD, const wchar_t*, const wchar_t*, const wchar_t*)>(
        reinterpret_cast<void*>(GetProcAddress(library, "VEXACopyFile")));
    auto close = reinterpret_cast<DWORD(__stdcall*)(DWORD)>(reinterpret_cast<void*>(GetProcAddress(library, "VEXACloseFS")));
    auto terminate = reinterpret_cast<DWORD(__stdcall*)(DWORD)>(
        reinterpret_cast<void*>(GetProcAddress(library, "VolAPI_Terminate")));
    ASSERT_TRUE(initialize && open && copy && close && terminate);
    ASSERT_EQ(0u, initialize(32, 0));
    DWORD media = 1, fs = 0, device = 0;
    ASSERT_EQ(0u, open(kPhone, &media, &fs, &device));
    const std::wstring pcFolder = m_root + L"\\pc";
    CreateDirectoryW(pcFolder.c_str(), nullptr);
    const std::wstring imageFolder = L"\\\\" + std::wstring(kApp) + L"\\Image";
    std::vector<DWORD> results;
    // Runs for each object, the status object too, so a session of three objects gives three
    // results. It captures by reference, fs included, and so uses the new connection after the
    // second open.
    m_pc.onIncoming = [&](const std::string&) {
        results.push_back(copy(fs, 0x12, L"own.jpg", imageFolder.c_str(), pcFolder.c_str()));
    };

    // Index 1 counts the application's own objects from 0: a.xml is 0 and b.xml is 1.
    m_engine.SetDiaryFault(SYNCML_DIARY_LOST_CONNECTION, 1);
    // Own object 1 is the session's object 2, after the status object.
    EXPECT_EQ((Calls{"SetIncomingObjectCount(3)", "OnError(3,0x80200006,2)", "OnStatus(2)"}), RunSession());
    // The copies during the status object and a.xml succeed; the third, during b.xml, meets the
    // lost connection.
    EXPECT_EQ((std::vector<DWORD>{0u, 0u, 0x80200006u}), results);
    // The broken copy left the earlier whole one in place.
    EXPECT_EQ(content, ReadBytes(pcFolder + L"\\own.jpg"));
    // Without an answer the object stays in the Outbox, which is why the next session again has
    // three objects.
    EXPECT_TRUE(PathExists(Pc(Narrow(kApp) + "\\Outbox\\b.xml")));
    close(fs);

    // The loss struck once: on a new connection the file comes whole.
    ASSERT_EQ(0u, open(kPhone, &media, &fs, &device));
    results.clear();
    // The first session left a whole copy, so it is deleted; the comparison below then proves the
    // new transfer.
    DeleteFileW((pcFolder + L"\\own.jpg").c_str());
    EXPECT_EQ((Calls{"SetIncomingObjectCount(3)", "OnStatus(1)"}), RunSession());
    EXPECT_EQ((std::vector<DWORD>{0u, 0u, 0u}), results);
    EXPECT_EQ(content, ReadBytes(pcFolder + L"\\own.jpg"));
    close(fs);
    terminate(0);
}

TEST_F(DiaryApp, WithoutAPhoneTheApplicationDoesNothing)
{
    // Replaces the phone set in SetUp by one the simulation does not have, leaving the other
    // arguments the same.
    m_control->Initialize(L"NOPHONE", L"Daylume 1.0 Desktop Synchronisation Server", L"Daylume",
                          L"application/vnd.zelvar.daylume+xml", 0, 3000);
    m_pc.outgoing = {Document(kId1, 0, {})};
    // Not even the status object is sent, and the PC's object gets status 0, yet the session
    // finishes with 1: the missing phone is no engine error here.
    EXPECT_EQ((Calls{"SetIncomingObjectCount(0)", "OnOutgoingObject(0,0)", "OnStatus(1)"}), RunSession());
    EXPECT_NE(std::string::npos, Log().find("Daylume: no phone"));
}

} // namespace
