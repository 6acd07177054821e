// File copies between PC and a simulated phone, the names a phone may give a PC file, and the
// linked items and sizes of item lists.
#include <windows.h>

#include <gtest/gtest.h>

#include "KFileUtilities.h"
#include "KVexaAPI.h"
#include "KVexaTypes.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLUtils.h"
#include "VexaSimTest.h"

namespace {

// Copies real files between a PC folder and the folder that stands for drive C of the simulated
// phone SN1, then checks the bytes on disk and the listener registrations in the simulator's call
// log. Failures are provoked by bad names and by a result injected into the simulator. The second
// half needs no phone: it builds items and relations in memory and checks how GetLinkedItems pairs
// and removes them and how sizes add up. The listener here accepts its callbacks, so a copy can be
// run with one or without.
class Listener : public IVolAPINotify {
public:
    LONG __stdcall OnFSOperationState(DWORD, DWORD, DWORD, DWORD) override
    {
        ++states;
        return 0;
    }
    LONG __stdcall OnFSConnectionLost(DWORD) override { return 0; }
    std::atomic<int> states{0};
};

class FileCopies : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.IsLoaded());
        // A fatal failure inside the helper returns only from the helper; this macro makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(sim, L"QFileCopies", root));
        pc = root + L"\\pc";
        CreateDirectoryW(pc.c_str(), nullptr);
        // The PC folder behind the phone's drive: C:\Images\a.jpg on the phone is
        // phoneC\Images\a.jpg here.
        phoneC = sim.PhoneFolder(L"SN1") + L"\\C";
    }
    void TearDown() override
    {
        // Takes back an injected result, so it cannot reach the next test.
        sim.ResetFaults();
        DeleteTree(root);
    }
    int Registrations() // listener registrations and unregistrations seen so far
    {
        const std::wstring log = sim.CallLog();
        int count = 0;
        // Registering and unregistering log the same name, so one finished copy counts as 2. The
        // search goes on one character after each hit, otherwise it would find the same hit
        // forever.
        for (size_t at = log.find(L"VEXARegisterFSNotifyIF"); at != std::wstring::npos;
             at = log.find(L"VEXARegisterFSNotifyIF", at + 1))
            ++count;
        return count;
    }

    // Members are built in this order and destroyed in reverse, so the simulator outlives the API
    // object.
    CVexaSimControl sim;
    CKVexaAPI vexa;
    std::wstring root, pc, phoneC;
};

// Gives 0 for an exception without a code, as the result of TryGetErrorCode is not looked at.
int ErrorCode(const CKException& error)
{
    int code = 0;
    error.TryGetErrorCode(code);
    return code;
}

} // namespace

// An existing folder as target keeps the phone's file name, a.jpg; a target that is not a folder,
// b.jpg, is taken as the full path of the new file.
TEST_F(FileCopies, FromThePhoneIntoAFolderOrToAFullPath)
{
    CreateDirectoryW((phoneC + L"\\Images").c_str(), nullptr);
    WriteBytes(phoneC + L"\\Images\\a.jpg", "jpeg bytes");
    Listener listener;
    // Registrations counts over the whole log, so the log has to be empty before the first copy.
    sim.ClearCallLog();
    EXPECT_EQ(pc + L"\\a.jpg", CQSyncMLUtils::CopyFileFromPhone(&vexa, L"C:\\Images\\a.jpg", L"SN1", pc, &listener));
    EXPECT_EQ("jpeg bytes", ReadBytes(pc + L"\\a.jpg"));
    EXPECT_EQ(2, Registrations()); // registered for the copy, and ended
    EXPECT_EQ(pc + L"\\b.jpg", CQSyncMLUtils::CopyFileFromPhone(&vexa, L"C:\\Images\\a.jpg", L"SN1", pc + L"\\b.jpg", nullptr));
    EXPECT_EQ("jpeg bytes", ReadBytes(pc + L"\\b.jpg"));
    EXPECT_EQ(2, Registrations()); // without a listener nothing is registered

    // Maps the path on the phone to the file name on the PC, which may differ: a.jpg arrives as
    // one.jpg.
    std::map<std::wstring, std::wstring> files = {{L"C:\\Images\\a.jpg", L"one.jpg"}};
    std::vector<std::wstring> copied = CQSyncMLUtils::CopyFilesFromPhone(&vexa, files, L"SN1", pc, nullptr);
    ASSERT_EQ(1u, copied.size());
    EXPECT_EQ(pc + L"\\one.jpg", copied[0]);
    EXPECT_EQ(root + L"\\", CKFileUtilities::GetPathFromFilename(pc));
}

TEST_F(FileCopies, APhoneNameBecomesOnlyAPlainFileOfTheTargetFolder)
{
    // Each name would lead away from a plain file: the parent folder, device names that Windows
    // reserves in either case and even with an extension, a colon that opens a stream, a final dot
    // that Windows drops, and no name at all.
    const wchar_t* unsafe[] = {L"C:\\x\\..", L"C:\\x\\CON", L"C:\\x\\nul.txt", L"C:\\x\\a:stream", L"C:\\x\\lpt1",
                               L"C:\\x\\dot.", L"C:\\x\\"};
    for (const wchar_t* path : unsafe) {
        try {
            CQSyncMLUtils::CopyFileFromPhone(&vexa, path, L"SN1", pc, nullptr);
            ADD_FAILURE() << "accepted " << path;
        } catch (const CKException& error) {
            // None of these files exists on the phone, so this code shows that the name was
            // refused and not that a file was missing.
            EXPECT_EQ(K_ERROR_INVALID_PARAMETER, ErrorCode(error)) << path;
        }
    }
    // Here the bad name is the map's value, the name for the PC, while the phone path is harmless.
    std::map<std::wstring, std::wstring> files = {{L"C:\\Images\\a.jpg", L"..\\escape.jpg"}};
    EXPECT_THROW(CQSyncMLUtils::CopyFilesFromPhone(&vexa, files, L"SN1", pc, nullptr), CKException);
    EXPECT_FALSE(PathExists(root + L"\\escape.jpg"));
    // Near misses that must pass: only single digits make COM a device, CONSOLE merely begins like
    // one, and two dots inside a name do not mean the parent folder.
    for (const wchar_t* name : {L"a.jpg", L"Com10", L"CONSOLE", L"x..y"})
        EXPECT_TRUE(CQSyncMLUtils::IsPlainFileName(name)) << name;
}

TEST_F(FileCopies, ToThePhoneBuildsTheFolderAndAFailureEndsTheRegistration)
{
    WriteBytes(pc + L"\\song.mp3", "mp3 bytes");
    Listener listener;
    CQSyncMLUtils::CopyFileToPhone(&vexa, pc + L"\\song.mp3", L"SN1", L"C:\\Music\\New\\", &listener);
    EXPECT_EQ("mp3 bytes", ReadBytes(phoneC + L"\\Music\\New\\song.mp3"));

    // Drops the registrations of the first, successful copy, so the 2 below belongs to the failing
    // one.
    sim.ClearCallLog();
    sim.InjectResult(L"VEXACopyFile", 0x80200006);
    try {
        CQSyncMLUtils::CopyFileToPhone(&vexa, pc + L"\\song.mp3", L"SN1", L"C:\\Music\\", &listener);
        ADD_FAILURE() << "no error";
    } catch (const CKException& error) {
        // The exception holds the simulator's code as an int; the literal is too large for int and
        // needs the cast to match.
        EXPECT_TRUE(error.HasValue(L"VEXAPI_errorcode", static_cast<int>(0x80200006)));
        EXPECT_NE(std::wstring::npos, error.GetXML().find(L"CQSyncMLUtils::CopyFileToPhone"));
    }
    // The failed copy must end its registration too, or the listener would stay registered after
    // its lifetime.
    EXPECT_EQ(2, Registrations());
    EXPECT_EQ(CKFileUtilities::GetTempDirectory() + L"QSyncMLTransfer", CQSyncMLUtils::GetTempFolder());
}

namespace {

// The size is stored as an unsigned 64-bit variant by setting the fields directly, so sizes above
// 4 GB fit.
QItemsLib::IQItemPtr Item(const std::wstring& id, ULONGLONG size = 0)
{
    QItemsLib::IQItemPtr item = CQSyncMLUtils::CreateItem();
    item->PutID(id.c_str());
    _variant_t bytes;
    bytes.vt = VT_UI8;
    bytes.ullVal = size;
    CQSyncMLUtils::SetProperty(item, L"Size", TRE_NS, bytes);
    return item;
}

QItemsLib::IQItemPtr Relation(const wchar_t* from, const wchar_t* to)
{
    QItemsLib::IQItemPtr relation = CQSyncMLUtils::CreateItem();
    CQSyncMLUtils::SetProperty(relation, L"FromGUID", TRE_NS, _variant_t(from));
    CQSyncMLUtils::SetProperty(relation, L"ToGUID", TRE_NS, _variant_t(to));
    return relation;
}

// Keeps the given order and puts in the same objects, which the pointer comparisons below rely on.
QItemsLib::IQEnumPtr List(std::initializer_list<QItemsLib::IQItemPtr> items)
{
    QItemsLib::IQEnumPtr list = CQSyncMLUtils::CreateItemList();
    for (const QItemsLib::IQItemPtr& item : items)
        CQSyncMLUtils::AppendItem(list, item);
    return list;
}

} // namespace

// With {out} as the own end, r1 and r3 lead to a and r2 leads to b. The pairs follow the item list
// first and the relation list second: (a, r1), (a, r3), (b, r2). The other relation lacks {out},
// and the item with an empty id matches nothing.
TEST(LinkedItems, PairsInBothDirectionsIgnoringCase)
{
    QItemsLib::IQItemPtr a = Item(L"{AAAA}"), b = Item(L"{bbbb}"), none = Item(L""), c = Item(L"{cccc}");
    QItemsLib::IQItemPtr r1 = Relation(L"{OUT}", L"{aaaa}"), r2 = Relation(L"{BBBB}", L"{out}"),
                         r3 = Relation(L"{aaaa}", L"{out}"), unrelated = Relation(L"{aaaa}", L"{cccc}");
    QItemsLib::IQEnumPtr items = List({a, none, b, c});
    QItemsLib::IQEnumPtr relations = List({r1, unrelated, r2, r3});

    CQLinkedItems kept = CQSyncMLUtils::GetLinkedItems(L"{out}", relations, items, false);
    ASSERT_EQ(3u, kept.size());
    EXPECT_EQ(a.GetInterfacePtr(), (kept[0].first).GetInterfacePtr());
    EXPECT_EQ(r1.GetInterfacePtr(), (kept[0].second).GetInterfacePtr());
    EXPECT_EQ(a.GetInterfacePtr(), (kept[1].first).GetInterfacePtr());
    EXPECT_EQ(r3.GetInterfacePtr(), (kept[1].second).GetInterfacePtr());
    EXPECT_EQ(b.GetInterfacePtr(), (kept[2].first).GetInterfacePtr());
    EXPECT_EQ(4, CQSyncMLUtils::GetItemCount(items));
    EXPECT_EQ(4, CQSyncMLUtils::GetItemCount(relations));

    // With remove, an item takes all its relations before it goes: no link is left behind.
    CQLinkedItems taken = CQSyncMLUtils::GetLinkedItems(L"{OUT}", relations, items, true);
    // Item a has two relations; were it removed after r1, r3 would find no partner and the result
    // would have two pairs.
    ASSERT_EQ(3u, taken.size());
    EXPECT_EQ(r3.GetInterfacePtr(), (taken[1].second).GetInterfacePtr());
    ASSERT_EQ(2, CQSyncMLUtils::GetItemCount(items)); // the item without id and the unlinked one stay
    EXPECT_EQ(none.GetInterfacePtr(), (CQSyncMLUtils::GetItemAt(items, 0)).GetInterfacePtr());
    EXPECT_EQ(c.GetInterfacePtr(), (CQSyncMLUtils::GetItemAt(items, 1)).GetInterfacePtr());
    // The relation from a to c stays although a is gone, because removal takes just the relations
    // that name the given id.
    ASSERT_EQ(1, CQSyncMLUtils::GetItemCount(relations));
    EXPECT_EQ(unrelated.GetInterfacePtr(), (CQSyncMLUtils::GetItemAt(relations, 0)).GetInterfacePtr());
    EXPECT_TRUE(CQSyncMLUtils::GetLinkedItems(L"{OUT}", relations, items, true).empty());
}

TEST(LinkedItems, AllItemsSize)
{
    EXPECT_EQ(6u, CQSyncMLUtils::GetAllItemsSize(List({Item(L"1", 1), Item(L"2", 2), Item(L"3", 3)})));
    EXPECT_EQ(0u, CQSyncMLUtils::GetAllItemsSize(List({})));
    QItemsLib::IQItemPtr text = Item(L"4");
    CQSyncMLUtils::SetProperty(text, L"Size", TRE_NS, _variant_t(L"5000000000"));
    // A size may also be text. 5000000000 + 1 exceeds the 32-bit limit of 4294967295, so a
    // narrower sum would fail here.
    EXPECT_EQ(5000000001ULL, CQSyncMLUtils::GetAllItemsSize(List({text, Item(L"5", 1)})));
}
