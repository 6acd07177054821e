// The diary phone preset of the simulated library as the system meets it through the layer: a
// capability document without the QSync service, and the diary application's status file and
// folders.
#include <windows.h>

#include <string>

#include "KBufMalloc.h"
#include "KVEXAFileSystem.h"
#include "KVexaAPI.h"
#include "VexaDiaryLayout.h"
#include "VexaTestSupport.h"

namespace {

class DiaryPhone : public VexaPhoneTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(VexaPhoneTest::SetUp());
        ASSERT_EQ(0u, m_sim.AddDiaryPhone(L"DY1", L"Diary phone"));
    }
    void TearDown() override
    {
        m_root.Uninitialize();
        VexaPhoneTest::TearDown();
    }
    CKVexaAPI m_root;
};

TEST_F(DiaryPhone, StatusFileAndFoldersWithoutTheQSyncService)
{
    CKVEXAFileSystem* fs = m_root.GetFileSystem(L"DY1", 1);
    const std::wstring capability = fs->GetCapabilityObject();
    EXPECT_NE(std::wstring::npos, capability.find(L"<Capability"));
    EXPECT_NE(std::wstring::npos, capability.find(L"<Memory>"));
    EXPECT_EQ(std::wstring::npos, capability.find(L"QSync"));

    ASSERT_TRUE(fs->FileExists(diaryphone::kStatusFile, diaryphone::kAppFolder));
    CKBufMalloc status;
    fs->ReadFile(diaryphone::kStatusFile, diaryphone::kAppFolder, status, 0);
    EXPECT_EQ(diaryphone::StatusDocument(),
              std::string(static_cast<const char*>(status.GetBuf()), static_cast<size_t>(status.GetSize())));
    EXPECT_NE(std::string::npos,
              diaryphone::StatusDocument().find("<AppVersion Application=\"Daylume_R62\" Version=\"2.0(1)\"/>"));
    for (const wchar_t* type : diaryphone::kSyncPathTypes) {
        EXPECT_NE(std::string::npos, diaryphone::StatusDocument().find(
                                         "Type=\"" + std::string(type, type + wcslen(type)) + "\" Path=\"c:\\system\\Apps\\Daylume\\"))
            << type;
        EXPECT_TRUE(fs->FolderExists(diaryphone::AppPath(type))) << type;
    }
    EXPECT_TRUE(fs->FolderExists(diaryphone::AppPath(diaryphone::kOutboxFolder)));

    // The default phone beside it is a QSync phone without the application.
    CKVEXAFileSystem* other = m_root.GetFileSystem(L"SN1", 1);
    EXPECT_NE(std::wstring::npos, other->GetCapabilityObject().find(L"<Name>QSync</Name>"));
    EXPECT_FALSE(other->FileExists(diaryphone::kStatusFile, diaryphone::kAppFolder));
}

TEST_F(DiaryPhone, AddedAgainItKeepsWhatThePhoneHolds)
{
    const std::wstring status = m_sim.PhonePath(L"DY1", diaryphone::AppPath(diaryphone::kStatusFile));
    ASSERT_FALSE(status.empty());
    WriteBytes(status, "<Daylume/>");
    WriteBytes(m_sim.PhoneFolder(L"DY1") + L"\\capability.xml", "<Capability/>");
    m_sim.RemovePhone(L"DY1");
    ASSERT_EQ(0u, m_sim.AddDiaryPhone(L"DY1", L"Diary phone"));
    EXPECT_EQ("<Daylume/>", ReadBytes(status));
    EXPECT_EQ(std::wstring(L"<Capability/>"), m_root.GetFileSystem(L"DY1", 1)->GetCapabilityObject());
}

TEST(PhonePaths, MappedAsTheLibraryChecksThem)
{
    CVexaSimControl sim;
    std::wstring root;
    ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(sim, L"kvexa_paths_", root));
    const std::wstring phone = sim.PhoneFolder(L"SN1");
    const struct {
        const wchar_t* phonePath;
        std::wstring pcPath; // empty: names nothing
    } cases[] = {
        {L"c:\\system\\Apps", phone + L"\\C\\system\\Apps"},
        {L"\\\\C:\\data\\x.jpg", phone + L"\\C\\data\\x.jpg"},
        {L"C:", phone + L"\\C"},
        {L"c:\\data\\..\\..\\x", L""},
        {L"c:\\data\\x.jpg:stream", L""},
        {L"data\\x", L""},
        {L"Q:\\x", L""},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.pcPath, sim.PhonePath(L"SN1", c.phonePath)) << c.phonePath;
    EXPECT_EQ(L"", sim.PhonePath(L"NOPHONE", L"c:\\x"));
    sim.ResetFaults();
    DeleteTree(root);
}

} // namespace
