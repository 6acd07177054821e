// The QSync phone service through the engine, as the PC meets it: a simulated phone "SN1", the
// sync-init document written to it, the PC's objects and documents as data packages, and the
// phone's metadata store checked with plain SQLite queries (the ones the PC's reader runs).
#include <windows.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "QSyncMLLib.h"
#include "SyncMLSimControl.h"
#include "SyncMLSimTest.h"
#include "VexaSimTest.h"

namespace {

constexpr DWORD kWait = 20000;
constexpr LONG kPcId = 1145258561; // "ABCD" folded, as the PC names itself
constexpr wchar_t kStore[] = L"C:\\Data\\QSync\\QDataStore.db";

const char kImageQuery[] =
    "SELECT * from Object1, Image1 WHERE (Object1.ObjectId = Image1.ObjectId AND Object1.Origin = \"1\" AND "
    "Object1.Flags = \"0\") OR (Object1.ObjectId = Image1.ObjectId AND Object1.Flags = \"0\" AND Object1.ObjectId in "
    "(SELECT TRSID from SyncTable2))";
const char kTagQuery[] = "SELECT * from Object1, Tag1 WHERE Object1.ObjectId = Tag1.ObjectId AND Object1.Flags = \"0\"";
const char kMessageQuery[] =
    "SELECT * from Object1, Message1 WHERE Object1.ObjectId = Message1.ObjectId AND Object1.Flags = \"0\"";
const char kLinkQuery[] = "SELECT RelationId, LeftObjectId, RightObjectId, GuidHigh, GuidLow, LastModifiedDate FROM "
                          "Relations1 WHERE Relations1.Flags = 0";
const char kDeletedQuery[] = "SELECT * from Object1 WHERE Object1.Flags = \"2\"";

std::string Le32(uint32_t v)
{
    std::string s;
    for (int shift = 0; shift < 32; shift += 8)
        s += static_cast<char>((v >> shift) & 0xFF);
    return s;
}

// A data package of the metadata and, when given, a UTF-16LE message text.
std::string Package(const std::string& xml, const std::wstring& text = L"")
{
    std::string p(1, '\x01');
    p += Le32(text.empty() ? 1 : 2) + Le32(0) + Le32(static_cast<uint32_t>(xml.size())) + xml;
    if (!text.empty()) {
        p += Le32(1) + Le32(static_cast<uint32_t>(text.size() * 2));
        for (wchar_t c : text)
            p += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    }
    return p;
}

// The sections of a package: metadata first.
std::vector<std::string> Sections(const std::string& p)
{
    std::vector<std::string> sections;
    if (p.size() < 5 || p[0] != 1)
        return sections;
    auto at = [&](size_t o) { return static_cast<uint32_t>(static_cast<unsigned char>(p[o])) |
                                     static_cast<uint32_t>(static_cast<unsigned char>(p[o + 1])) << 8 |
                                     static_cast<uint32_t>(static_cast<unsigned char>(p[o + 2])) << 16 |
                                     static_cast<uint32_t>(static_cast<unsigned char>(p[o + 3])) << 24; };
    size_t offset = 5;
    for (uint32_t i = 0; i < at(1) && offset + 8 <= p.size(); ++i) {
        const uint32_t size = at(offset + 4);
        sections.push_back(p.substr(offset + 8, size));
        offset += 8 + size;
    }
    return sections;
}

std::string Property(const std::string& name, const std::string& type, const std::string& text,
                     const std::string& space = "http://tre.zelvar.com/TrE")
{
    return "<property name=\"" + name + "\" namespace=\"" + space + "\" type=\"" + type + "\">" + text + "</property>";
}

std::string Guid(int n)
{
    char text[48];
    snprintf(text, sizeof(text), "{0000ABCD-0000-0000-0000-%012X}", n);
    return text;
}

// One object element: its id, its type, more properties and binary elements.
std::string Object(int n, const std::string& type, const std::string& more = "")
{
    return "<object>" + Property("GUID", "string", Guid(n)) + Property("ItemType", "string", type) + more + "</object>";
}

std::string Link(int n, int from, int to)
{
    return "<link>" + Property("GUID", "string", Guid(n)) + Property("FromGUID", "string", Guid(from)) +
           Property("ToGUID", "string", Guid(to)) + "</link>";
}

std::string Tre(const std::string& body)
{
    return "<tre version=\"1\">" + body + "</tre>";
}

std::string Operation(const std::string& name, const std::vector<std::string>& items, const char* element = "item")
{
    std::string body = "<" + name + ">";
    for (const std::string& item : items)
        body += std::string("<") + element + ">" + item + "</" + element + ">";
    return Tre(body + "</" + name + ">");
}

using PcSide = CSyncMLTestPc;

using Rows = std::vector<std::vector<std::string>>;

class QSyncService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(m_phones, L"qsyncsvc", m_root));
        ASSERT_TRUE(m_sim.IsLoaded()) << "QSyncML.dll is not registered";
        m_sim.Reset();
        m_folder = m_phones.PhoneFolder(L"SN1");
        ASSERT_FALSE(m_folder.empty());
    }
    void TearDown() override
    {
        EXPECT_TRUE(m_sim.WaitForIdle(kWait));
        m_sim.Reset();
        DeleteTree(m_root);
    }

    // The PC path of a phone path on drive C: of the simulated phone.
    std::wstring OnPhone(const std::wstring& phonePath) const { return m_folder + L"\\C" + phonePath.substr(2); }

    void WriteInit(const std::string& operation, const std::vector<std::string>& types = {"*"})
    {
        std::string xml = "<qsync version=\"1.0\"><settings embedbinaries=\"false\" operation=\"" + operation +
                          "\"/><device name=\"" + std::to_string(kPcId) + "\"/><itemtypes>";
        for (const std::string& type : types)
            xml += "<itemtype name=\"" + type + "\" sync=\"true\"/>";
        const std::wstring folder = OnPhone(L"C:\\data\\sync\\temp");
        SHCreateDirectory(folder);
        WriteBytes(folder + L"\\QSyncInit.xml", xml + "</itemtypes></qsync>");
    }

    // A media file as the PC copies it to the phone.
    void PutFile(const std::wstring& phonePath, const std::string& bytes)
    {
        const std::wstring path = OnPhone(phonePath);
        SHCreateDirectory(path.substr(0, path.find_last_of(L'\\')));
        WriteBytes(path, bytes);
    }

    static void SHCreateDirectory(const std::wstring& folder)
    {
        for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1))
            CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
    }

    // One session of the operation with the PC's objects.
    void Run(PcSide& pc, const std::string& operation, const std::vector<std::string>& types = {"*"})
    {
        WriteInit(operation, types);
        QSyncMLLib::IQSyncMLControlPtr control;
        ASSERT_EQ(S_OK, control.CreateInstance(__uuidof(QSyncMLLib::QSyncMLControl)));
        control->Initialize(L"SN1", L"QfabSync", L"./QDataStore", L"application/vnd.zelvar.qfab+xml", 0, 10000);
        control->SetCallbacks(&pc, &pc);
        control->Start();
        ASSERT_TRUE(pc.WaitForEnd());
        ASSERT_TRUE(m_sim.WaitForIdle(kWait));
    }

    // Sends the packages in a "DoNotSend" session; the phone's statuses.
    std::map<long, long> Send(const std::vector<std::string>& packages)
    {
        PcSide pc;
        pc.outgoing = packages;
        Run(pc, "DoNotSend");
        EXPECT_EQ(1, pc.end);
        EXPECT_TRUE(pc.errors.empty());
        return pc.statuses;
    }

    Rows Query(const std::string& sql, const std::wstring& database = kStore)
    {
        Rows rows;
        sqlite3* db = nullptr;
        if (sqlite3_open16(OnPhone(database).c_str(), &db) != SQLITE_OK) {
            sqlite3_close(db);
            ADD_FAILURE() << "no database";
            return rows;
        }
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }

    Rows Query(const std::string& sql, int column, const std::wstring& database = kStore)
    {
        Rows rows;
        for (const auto& row : Query(sql, database))
            rows.push_back({row.at(static_cast<size_t>(column))});
        return rows;
    }

    CVexaSimControl m_phones;
    CSyncMLSimControl m_sim;
    std::wstring m_root;
    std::wstring m_folder;
};

TEST_F(QSyncService, StoresObjectsLinksAndBodiesInTheTablesThePcReads)
{
    PutFile(L"C:\\Data\\Images\\a.jpg", "jpeg-a");
    const std::map<long, long> statuses = Send({
        // An image with an embedded tag and their link, as one object.
        Package(Tre(Object(1, "image/jpeg",
                           Property("Title", "string", " Beach ") + Property("Width", "integer", "640") +
                               Property("CreationDate", "dateTime", "2026-12-29T10:00:00Z") +
                               Property("Rating", "decimal", "4.500000000000000") +
                               Property("DRM", "boolean", "false") +
                               Property("URI", "string", "C:\\pc\\a.jpg") +
                               Property("Delete", "boolean", "true", "http://other/ns") +
                               "<binary path=\"\\\\C:\\Data\\Images\\a.jpg\"/>") +
                    Object(2, "application/vnd.zelvar.tre.tag", Property("Title", "string", "Holiday")) +
                    Link(3, 1, 2))),
        Package(Tre(Object(4, "application/vnd.zelvar.tre.sms", "<binary id=\"1\" filename=\"0000ABCD.msg\"/>")),
                L"Hello phone"),
    });
    EXPECT_EQ((std::map<long, long>{{0, 1}, {1, 1}}), statuses);

    // The image is the PC's (Origin 0) and shows through the sync table; its file stays where
    // the PC put it; the PC's own path and other namespaces are not kept.
    const Rows images = Query(
        "SELECT o.GuidHigh, o.GuidLow, o.Origin, o.Flags, o.URI, i.Title, typeof(i.Width), i.Width, i.CreationDate, "
        "typeof(i.Rating), i.DRM FROM Object1 o, Image1 i WHERE o.ObjectId = i.ObjectId");
    ASSERT_EQ(1u, images.size());
    EXPECT_EQ((std::vector<std::string>{"188896956645376", "1", "0", "0", "C:\\Data\\Images\\a.jpg", " Beach ", "integer",
                                        "640", "63966794400000000", "real", "0"}),
              images[0]);
    EXPECT_EQ(1u, Query(kImageQuery).size());
    EXPECT_EQ((Rows{{"Holiday"}}), Query("SELECT Title FROM Tag1"));
    EXPECT_EQ(1u, Query(kTagQuery).size());
    EXPECT_EQ("jpeg-a", ReadBytes(OnPhone(L"C:\\Data\\Images\\a.jpg")));

    // The link joins the image to the tag.
    const Rows links = Query(kLinkQuery);
    ASSERT_EQ(1u, links.size());
    EXPECT_EQ(Query("SELECT ObjectId FROM Object1 WHERE GuidLow = 1", 0)[0][0], links[0][1]);
    EXPECT_EQ(Query("SELECT ObjectId FROM Object1 WHERE GuidLow = 2", 0)[0][0], links[0][2]);

    // The message body is a file of the SMS folder, named relative to it, in UTF-16 with its mark.
    EXPECT_EQ((Rows{{"0000ABCD.msg"}}), Query(std::string(kMessageQuery), 7));
    const std::string body = ReadBytes(OnPhone(L"C:\\Data\\QSync\\Messages\\SMS\\0000ABCD.msg"));
    EXPECT_EQ(std::string("\xFF\xFEH\0e\0l\0l\0o\0", 12), body.substr(0, 12));

    // The PC holds all four as sent.
    EXPECT_EQ((Rows{{"4"}}), Query("SELECT COUNT(*) FROM SyncTable2 WHERE PCID = " + std::to_string(kPcId)));
    EXPECT_EQ((Rows{{"0"}}), Query("SELECT COUNT(*) FROM SyncTable2 s, Object1 o WHERE s.SyncGuidLow = o.GuidLow AND "
                                   "s.SyncDate < o.LastModifiedDate"));
}

TEST_F(QSyncService, RefusesWhatItCannotTakeAndStoresNothingOfIt)
{
    PutFile(L"C:\\Data\\Images\\ok.jpg", "ok");
    struct Case {
        const char* name;
        std::string package;
    };
    const std::vector<Case> cases = {
        {"no package", "\x02garbage"},
        {"no XML", Package("not xml")},
        {"another root", Package("<qsync/>")},
        {"no item type", Package(Tre("<object>" + Property("GUID", "string", Guid(10)) + "</object>"))},
        {"no GUID form", Package(Tre("<object>" + Property("GUID", "string", "item-11") +
                                     Property("ItemType", "string", "image/jpeg") + "</object>"))},
        {"file outside its drive",
         Package(Tre(Object(12, "image/jpeg", "<binary path=\"C:\\Data\\..\\..\\..\\phone.ini\"/>")))},
        {"device name", Package(Tre(Object(13, "image/jpeg", "<binary path=\"C:\\Data\\CON.jpg\"/>")))},
        {"no file", Package(Tre(Object(14, "image/jpeg", "<binary path=\"C:\\Data\\Images\\missing.jpg\"/>")))},
        {"unknown drive", Package(Tre(Object(15, "image/jpeg", "<binary path=\"Q:\\ok.jpg\"/>")))},
        {"link to nothing", Package(Tre(Object(16, "image/jpeg") + Link(17, 16, 99)))},
        {"body name with a folder",
         Package(Tre(Object(18, "application/vnd.zelvar.tre.sms", "<binary id=\"1\" filename=\"..\\x.msg\"/>")),
                 L"text")},
        {"unknown operation", Package(Operation("format_phone", {Guid(1)}))},
    };
    std::vector<std::string> packages;
    for (const Case& c : cases)
        packages.push_back(c.package);
    // A good object among them, and one the test control refuses.
    packages.push_back(Package(Tre(Object(20, "image/jpeg", "<binary path=\"C:\\Data\\Images\\ok.jpg\"/>"))));
    packages.push_back(Package(Tre(Object(21, "image/jpeg"))));
    m_sim.SetPhoneStatus(static_cast<LONG>(packages.size() - 1), 2);
    const std::map<long, long> statuses = Send(packages);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(2, statuses.at(static_cast<long>(i))) << cases[i].name;
    EXPECT_EQ(1, statuses.at(static_cast<long>(cases.size())));
    EXPECT_EQ(2, statuses.at(static_cast<long>(cases.size() + 1)));
    EXPECT_EQ((Rows{{"20"}}), Query("SELECT GuidLow FROM Object1"));
    EXPECT_EQ((Rows{{"0"}}), Query("SELECT COUNT(*) FROM Relations1"));
    EXPECT_FALSE(PathExists(OnPhone(L"C:\\Data\\QSync\\Messages\\SMS\\x.msg")));
}

TEST_F(QSyncService, DeletesHardAndSoftAndKeepsFilesOthersName)
{
    PutFile(L"C:\\Data\\Images\\a.jpg", "a");
    PutFile(L"C:\\Data\\Images\\a.jpg.thm", "thumb");
    PutFile(L"C:\\Data\\Images\\b.jpg", "b");
    PutFile(L"C:\\Data\\Images\\shared.jpg", "s");
    Send({Package(Tre(Object(1, "image/jpeg", "<binary path=\"C:\\Data\\Images\\a.jpg\"/>"))),
          Package(Tre(Object(2, "image/jpeg", "<binary path=\"C:\\Data\\Images\\b.jpg\"/>"))),
          Package(Tre(Object(3, "application/vnd.zelvar.tre.tag"))), Package(Tre(Link(4, 1, 3))),
          Package(Tre(Link(5, 2, 3))),
          Package(Tre(Object(6, "image/jpeg", "<binary path=\"C:\\Data\\Images\\shared.jpg\"/>"))),
          Package(Tre(Object(7, "image/jpeg", "<binary path=\"C:\\Data\\Images\\shared.jpg\"/>")))});

    const std::map<long, long> statuses =
        Send({Package(Operation("hard_delete", {Guid(1), Guid(6), Guid(99)})),
              Package(Operation("soft_delete", {Guid(2)}))});
    EXPECT_EQ((std::map<long, long>{{0, 1}, {1, 1}}), statuses);

    // Hard: the object, its link, its sync rows and its file are gone; a file another object
    // names stays.
    EXPECT_EQ((Rows{{"2", "2"}, {"3", "0"}, {"7", "0"}}), Query("SELECT GuidLow, Flags FROM Object1 ORDER BY GuidLow"));
    EXPECT_FALSE(PathExists(OnPhone(L"C:\\Data\\Images\\a.jpg")));
    EXPECT_FALSE(PathExists(OnPhone(L"C:\\Data\\Images\\a.jpg.thm")));
    EXPECT_EQ("s", ReadBytes(OnPhone(L"C:\\Data\\Images\\shared.jpg")));
    EXPECT_EQ((Rows{{"0"}}), Query("SELECT COUNT(*) FROM SyncTable2 WHERE SyncGuidLow IN (1, 4, 6)"));
    // Soft: the object and its link stay marked deleted, for every PC to learn of it.
    EXPECT_EQ((Rows{{"5", "2"}}), Query("SELECT GuidLow, Flags FROM Relations1"));
    EXPECT_EQ(1u, Query(kDeletedQuery).size());
    EXPECT_TRUE(Query(kLinkQuery).empty());
    EXPECT_FALSE(PathExists(OnPhone(L"C:\\Data\\Images\\b.jpg")));
}

TEST_F(QSyncService, AnObjectSentAgainKeepsOrReplacesItsFile)
{
    PutFile(L"C:\\Data\\Images\\old.jpg", "old");
    Send({Package(Tre(Object(1, "image/jpeg", "<binary path=\"C:\\Data\\Images\\old.jpg\"/>")))});
    // New metadata alone: the file stays the object's.
    Send({Package(Tre(Object(1, "image/jpeg", Property("Title", "string", "Renamed"))))});
    EXPECT_EQ((Rows{{"C:\\Data\\Images\\old.jpg", "Renamed"}}),
              Query("SELECT o.URI, i.Title FROM Object1 o, Image1 i WHERE o.ObjectId = i.ObjectId"));
    EXPECT_TRUE(PathExists(OnPhone(L"C:\\Data\\Images\\old.jpg")));
    // A new file: the old one goes.
    PutFile(L"C:\\Data\\Images\\new.jpg", "new");
    Send({Package(Tre(Object(1, "image/jpeg", "<binary path=\"C:\\Data\\Images\\new.jpg\"/>")))});
    EXPECT_EQ((Rows{{"C:\\Data\\Images\\new.jpg"}}), Query("SELECT URI FROM Object1"));
    EXPECT_FALSE(PathExists(OnPhone(L"C:\\Data\\Images\\old.jpg")));
    EXPECT_EQ("new", ReadBytes(OnPhone(L"C:\\Data\\Images\\new.jpg")));
}

TEST_F(QSyncService, TwoBodiesOfOneNameKeepTheirOwnFiles)
{
    const std::string sms = "application/vnd.zelvar.tre.sms";
    const std::string named = "<binary id=\"1\" filename=\"same.msg\"/>";
    Send({Package(Tre(Object(1, sms, named)), L"first"), Package(Tre(Object(2, sms, named)), L"second")});
    // The same object again replaces its own body.
    Send({Package(Tre(Object(1, sms, named)), L"first again")});
    EXPECT_EQ((Rows{{"1", "same.msg"}, {"2", "same (2).msg"}}),
              Query("SELECT GuidLow, URI FROM Object1 ORDER BY GuidLow"));
    const std::wstring folder = OnPhone(L"C:\\Data\\QSync\\Messages\\SMS\\");
    auto text = [](const std::string& bytes) {
        std::string plain;
        for (size_t i = 2; i < bytes.size(); i += 2)
            plain += bytes[i];
        return plain;
    };
    EXPECT_EQ("first again", text(ReadBytes(folder + L"same.msg")));
    EXPECT_EQ("second", text(ReadBytes(folder + L"same (2).msg")));
    EXPECT_FALSE(PathExists(folder + L"same.msg.old"));

    // MMS files move into the message folder, a second of one name beside the first; a note's
    // body is a file of the notes folder, named by its full path.
    const std::string mms = "application/vnd.zelvar.tre.mms";
    PutFile(L"C:\\Data\\Inbox\\m.mms", "first mms");
    Send({Package(Tre(Object(5, mms, "<binary path=\"C:\\Data\\Inbox\\m.mms\"/>")))});
    PutFile(L"C:\\Data\\Inbox\\m.mms", "second mms");
    Send({Package(Tre(Object(6, mms, "<binary path=\"C:\\Data\\Inbox\\m.mms\"/>"))),
          Package(Tre(Object(7, "text/plain", "<binary id=\"1\" filename=\"note.txt\"/>")), L"a note")});
    EXPECT_EQ((Rows{{"5", "m.mms"}, {"6", "m (2).mms"}, {"7", "C:\\Data\\QSync\\Notes\\note.txt"}}),
              Query("SELECT GuidLow, URI FROM Object1 WHERE GuidLow > 4 ORDER BY GuidLow"));
    EXPECT_EQ("first mms", ReadBytes(OnPhone(L"C:\\Data\\QSync\\Messages\\MMS\\m.mms")));
    EXPECT_EQ("second mms", ReadBytes(OnPhone(L"C:\\Data\\QSync\\Messages\\MMS\\m (2).mms")));
    EXPECT_FALSE(PathExists(OnPhone(L"C:\\Data\\Inbox\\m.mms")));
    EXPECT_EQ("a note", text(ReadBytes(OnPhone(L"C:\\Data\\QSync\\Notes\\note.txt"))));
}

TEST_F(QSyncService, CopyTrsAnswersWithACopyOfTheDatabaseAndTakesAcknowledgements)
{
    PutFile(L"C:\\Data\\Images\\a.jpg", "a");
    Send({Package(Tre(Object(1, "image/jpeg", "<binary path=\"C:\\Data\\Images\\a.jpg\"/>") +
                      Object(2, "application/vnd.zelvar.tre.tag") + Link(3, 1, 2)))});
    // Another PC's view: nothing of it is acknowledged yet for that PC.
    PcSide pc;
    const std::string ack = Tre("<copytrs_ack><objectid_ack>1</objectid_ack><objectid_ack>2</objectid_ack>"
                                "<relationid_ack>1</relationid_ack></copytrs_ack>");
    pc.outgoing = {Package(ack)};
    Query("DELETE FROM SyncTable2");
    Run(pc, "CopyTRS");
    EXPECT_EQ(1, pc.end);
    ASSERT_EQ(1u, pc.incoming.size());
    const std::vector<std::string> sections = Sections(pc.incoming[0]);
    ASSERT_EQ(1u, sections.size());
    EXPECT_NE(std::string::npos, sections[0].find("<binary path=\"C:\\data\\sync\\temp\\QDataStoreCopy.db\""));
    EXPECT_NE(std::string::npos, sections[0].find("<sms path=\"C:\\Data\\QSync\\Messages\\SMS\""));
    EXPECT_NE(std::string::npos, sections[0].find("<mms path=\"C:\\Data\\QSync\\Messages\\MMS\""));
    // The copy holds the objects as they were before the acknowledgement.
    const std::wstring copy = L"C:\\data\\sync\\temp\\QDataStoreCopy.db";
    EXPECT_EQ(0u, Query(kImageQuery, copy).size());
    EXPECT_EQ(1u, Query(kTagQuery, copy).size());
    EXPECT_EQ(1u, Query(kLinkQuery, copy).size());
    // The acknowledged objects and link are this PC's now, as last modified.
    EXPECT_EQ((std::map<long, long>{{0, 1}}), pc.statuses);
    EXPECT_EQ((Rows{{"1", "1"}, {"2", "2"}, {"3", "NULL"}}),
              Query("SELECT SyncGuidLow, TRSID FROM SyncTable2 WHERE PCID = " + std::to_string(kPcId) +
                    " ORDER BY SyncGuidLow"));
    EXPECT_EQ(1u, Query(kImageQuery).size());
}

TEST_F(QSyncService, BrowseListsWhatItHoldsWithItsPhonePaths)
{
    PutFile(L"C:\\Data\\Images\\a.jpg", "a");
    PutFile(L"C:\\Data\\Videos\\v.mp4", "v");
    Send({Package(Tre(Object(1, "image/jpeg", "<binary path=\"C:\\Data\\Images\\a.jpg\"/>"))),
          Package(Tre(Object(2, "video/mp4", "<binary path=\"C:\\Data\\Videos\\v.mp4\"/>"))),
          Package(Tre(Object(3, "application/vnd.zelvar.tre.sms", "<binary id=\"1\" filename=\"m.msg\"/>")),
                  L"sms text"),
          Package(Tre(Link(4, 1, 2)))});
    PcSide pc;
    Run(pc, "BrowseQC", {"image/jpeg", "application/vnd.zelvar.tre.sms"});
    EXPECT_EQ(1, pc.end);
    ASSERT_EQ(3u, pc.incoming.size());
    const std::vector<std::string> image = Sections(pc.incoming[0]);
    ASSERT_EQ(1u, image.size());
    EXPECT_NE(std::string::npos, image[0].find(Guid(1)));
    EXPECT_NE(std::string::npos, image[0].find("<binary path=\"C:\\Data\\Images\\a.jpg\""));
    EXPECT_NE(std::string::npos, image[0].find("type=\"dateTime\""));
    // The SMS carries its text, not a file.
    const std::vector<std::string> sms = Sections(pc.incoming[1]);
    ASSERT_EQ(2u, sms.size());
    EXPECT_EQ(std::string("s\0m\0s\0", 6), sms[1].substr(0, 6));
    EXPECT_EQ(std::string::npos, sms[0].find("<binary"));
    // The link of the image comes after the objects, the video is not asked for.
    const std::vector<std::string> link = Sections(pc.incoming[2]);
    ASSERT_EQ(1u, link.size());
    EXPECT_NE(std::string::npos, link[0].find("<link>"));
    EXPECT_NE(std::string::npos, link[0].find(Guid(2)));
}

TEST_F(QSyncService, SyncSendsItsOwnChangesUntilThePcTookThem)
{
    // Two photos captured on the phone and one the PC knows, deleted on the phone since.
    PutFile(L"C:\\Data\\Images\\own1.jpg", "1");
    Send({Package(Tre(Object(9, "image/jpeg")))});
    Query("INSERT INTO Object1 (GuidHigh, GuidLow, Flags, Origin, ItemType, URI, LastModifiedDate) VALUES "
          "(7, 1, 0, 1, 'image/jpeg', 'C:\\Data\\Images\\own1.jpg', 63901000800000000), "
          "(7, 2, 0, 1, 'image/jpeg', NULL, 63901000800000000)");
    Query("INSERT INTO Image1 (ObjectId) SELECT ObjectId FROM Object1 WHERE GuidHigh = 7");
    Query("UPDATE Object1 SET Flags = 2 WHERE GuidLow = 9");
    Query("INSERT INTO Relations1 (LeftObjectId, RightObjectId, GuidHigh, GuidLow, LastModifiedDate, Flags) "
          "SELECT a.ObjectId, b.ObjectId, 8, 1, 63901000800000000, 0 FROM Object1 a, Object1 b "
          "WHERE a.GuidLow = 1 AND b.GuidLow = 2");

    PcSide first;
    first.answers = {{2, 2}}; // the PC refuses the second photo
    Run(first, "Sync");
    EXPECT_EQ(1, first.end);
    ASSERT_EQ(4u, first.incoming.size());
    EXPECT_NE(std::string::npos, Sections(first.incoming[0])[0].find("State=\"deleted\""));
    // The link between the two photos follows the objects.
    EXPECT_NE(std::string::npos, Sections(first.incoming[3])[0].find("{00000000-0000-0008-0000-000000000001}"));
    EXPECT_NE(std::string::npos, Sections(first.incoming[1])[0].find("<binary path=\"C:\\Data\\Images\\own1.jpg\""));
    EXPECT_NE(std::string::npos, Sections(first.incoming[2])[0].find("{00000000-0000-0007-0000-000000000002}"));

    // What the PC took is not sent again; the refused photo is.
    PcSide second;
    Run(second, "Sync");
    ASSERT_EQ(1u, second.incoming.size());
    EXPECT_NE(std::string::npos, Sections(second.incoming[0])[0].find("{00000000-0000-0007-0000-000000000002}"));
    // "SendCaptured" sends only what the phone captured; a change of it goes again.
    Query("UPDATE Object1 SET LastModifiedDate = LastModifiedDate + 1 WHERE GuidHigh = 7 AND GuidLow = 1");
    PcSide captured;
    Run(captured, "SendCaptured");
    ASSERT_EQ(1u, captured.incoming.size());
    EXPECT_NE(std::string::npos, Sections(captured.incoming[0])[0].find("own1.jpg"));
    // "DoNotSend" sends nothing.
    PcSide none;
    Run(none, "DoNotSend");
    EXPECT_TRUE(none.incoming.empty());
}

TEST_F(QSyncService, FaultsOfTheSessionLeaveTheStoreConsistent)
{
    struct Case {
        const char* name;
        SyncMLStep step;
        SyncMLFaultKind kind;
        DWORD value;
        std::vector<std::string> errors;
        long end;
        Rows stored;
    };
    const std::vector<Case> cases = {
        {"memory full at the second object", SYNCML_STEP_OUTGOING_OBJECT, SYNCML_FAULT_ERROR_END, 0x80300001,
         {"5,0x80300001,1"}, 2, {{"1"}}},
        {"connection lost at the second object", SYNCML_STEP_OUTGOING_OBJECT, SYNCML_FAULT_LOST_CONNECTION, 0,
         {"5,0x80200006,1"}, 2, {{"1"}}},
        {"stall before the second object", SYNCML_STEP_OUTGOING_OBJECT, SYNCML_FAULT_STALL, 1, {}, 1, {{"1"}, {"2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(OnPhone(kStore).c_str());
        m_sim.Reset();
        m_sim.SetFault(c.step, 1, c.kind, c.value);
        PcSide pc;
        pc.outgoing = {Package(Tre(Object(1, "image/jpeg"))), Package(Tre(Object(2, "image/jpeg")))};
        Run(pc, "DoNotSend");
        EXPECT_EQ(c.end, pc.end);
        EXPECT_EQ(c.errors, pc.errors);
        EXPECT_EQ(c.stored, Query("SELECT GuidLow FROM Object1 ORDER BY GuidLow"));
    }

    // A connection lost while the phone sends leaves the rest unacknowledged for the next Sync.
    m_sim.Reset();
    Query("UPDATE Object1 SET Origin = 1");
    Query("DELETE FROM SyncTable2");
    m_sim.SetFault(SYNCML_STEP_INCOMING_OBJECT, 1, SYNCML_FAULT_LOST_CONNECTION);
    PcSide lost;
    Run(lost, "Sync");
    EXPECT_EQ(2, lost.end);
    EXPECT_EQ((Rows{{"1"}}), Query("SELECT SyncGuidLow FROM SyncTable2"));

    // Without its sync-init document the phone does not know what to do.
    m_sim.Reset();
    PcSide noInit;
    WriteInit("Sync");
    DeleteFileW(OnPhone(L"C:\\data\\sync\\temp\\QSyncInit.xml").c_str());
    QSyncMLLib::IQSyncMLControlPtr control;
    ASSERT_EQ(S_OK, control.CreateInstance(__uuidof(QSyncMLLib::QSyncMLControl)));
    control->Initialize(L"SN1", L"QfabSync", L"./QDataStore", L"application/vnd.zelvar.qfab+xml", 0, 10000);
    control->SetCallbacks(&noInit, &noInit);
    control->Start();
    ASSERT_TRUE(noInit.WaitForEnd());
    EXPECT_EQ(2, noInit.end);
    EXPECT_EQ((std::vector<std::string>{"1,0x80070002,-1"}), noInit.errors);
}

TEST_F(QSyncService, DragAndDropAcknowledgesByGuid)
{
    Send({Package(Tre(Object(1, "image/jpeg") + Object(2, "application/vnd.zelvar.tre.tag") + Link(3, 1, 2)))});
    Query("DELETE FROM SyncTable2");
    Send({Package(Operation("drag_n_drop", {Guid(1), Guid(3), Guid(99), "not a guid"}))});
    EXPECT_EQ((Rows{{"1", "1"}, {"3", "NULL"}}),
              Query("SELECT SyncGuidLow, TRSID FROM SyncTable2 WHERE PCID = " + std::to_string(kPcId) +
                    " ORDER BY SyncGuidLow"));
}

} // namespace
