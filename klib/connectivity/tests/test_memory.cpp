// The memory part of the capability document and the phone's thumbnails.
#include <windows.h>

#include "KVEXAFileSystem.h"
#include "KVexaAPI.h"
#include "VexaTestSupport.h"

namespace {

class PhoneMemory : public VexaPhoneTest {
protected:
    CKVEXAFileSystem* Fs() { return m_root.GetFileSystem(L"SN1", 1); }
    void TearDown() override
    {
        m_root.Uninitialize();
        VexaPhoneTest::TearDown();
    }
    CKVexaAPI m_root;
};

std::wstring Memory(const std::wstring& type, const std::wstring& location, const std::wstring& free,
                    const std::wstring& used)
{
    std::wstring xml = L"<Memory>";
    if (!type.empty())
        xml += L"<MemType>" + type + L"</MemType>";
    if (location != L"-")
        xml += L"<Location>" + location + L"</Location>";
    xml += L"<Free>" + free + L"</Free><Used>" + used + L"</Used></Memory>";
    return xml;
}

// Figures and counts from the phone: negative or overflowing sizes are no store, and a document
// with a flood of memory elements costs no more calls to the phone than a real one.
TEST_F(PhoneMemory, HostileMemoryPartIsBounded)
{
    const struct {
        const wchar_t *free, *used;
    } refused[] = {{L"-1", L"10"}, {L"10", L"-5"}, {L"9223372036854775807", L"1"},
                   {L"9223372036854775000", L"9223372036854775000"}};
    for (const auto& c : refused) {
        const std::wstring text =
            L"<Capability><General>" + Memory(L"DEV", L"C:\\", c.free, c.used) + L"</General></Capability>";
        EXPECT_TRUE(Fs()->GetMemoryInfos(text).empty()) << c.free << L" " << c.used;
    }
    std::wstring flood = L"<Capability><General>";
    for (int i = 0; i < 20000; ++i)
        flood += Memory(L"MMC", L"Memory card", L"1", L"1");
    flood += L"</General></Capability>";
    m_sim.ClearCallLog();
    const std::list<CKVEXAMemoryInfo> stores = Fs()->GetMemoryInfos(flood);
    EXPECT_LE(stores.size(), 32u);
    EXPECT_FALSE(stores.empty());
    EXPECT_LT(CountOf(m_sim.CallLog(), L"\n"), 400u);
}

TEST_F(PhoneMemory, StoresOfTheCapabilityDocument)
{
    struct Case {
        const wchar_t *type, *location, *free, *used;
        bool listed;
        const wchar_t* expectedLocation;
        LONGLONG expectedFree, expectedTotal;
    } cases[] = {
        {L"DEV", L"-", L"10", L"5", true, L"C:\\", 10, 15},
        {L"MMC", L"", L"10", L"5", true, L"E:\\", 10, 15},
        {L"MMC", L"Memory card", L"1", L"1", true, L"\\\\Memory card\\", 1, 2},
        {L"DEV", L"Phone memory", L"1", L"1", true, L"\\\\", 1, 2},
        {L"MMC", L"E:\\", L"1", L"1", true, L"E:\\", 1, 2},
        {L"MMC", L"\\\\Memory card\\", L"1", L"1", true, L"\\\\Memory card\\", 1, 2},
        {L"mmc", L"", L"1", L"1", true, L"", 1, 2},
        {L"DEV", L"C:\\", L"0", L"0", false, L"", 0, 0},
        {L"DEV", L"C:\\", L"5000000000", L"1", true, L"C:\\", 5000000000LL, 5000000001LL},
    };
    for (const Case& c : cases) {
        std::wstring text = L"<Capability><General>" + Memory(c.type, c.location, c.free, c.used) +
                            L"</General><General>" + Memory(L"DEV", L"C:\\", L"7", L"7") + L"</General></Capability>";
        std::list<CKVEXAMemoryInfo> stores = Fs()->GetMemoryInfos(text);
        ASSERT_EQ(stores.size(), c.listed ? 1u : 0u) << c.type << L" " << c.location;
        if (!c.listed)
            continue;
        EXPECT_EQ(stores.front().m_memoryType, c.type);
        EXPECT_EQ(stores.front().m_location, c.expectedLocation);
        EXPECT_EQ(stores.front().m_free, c.expectedFree);
        EXPECT_EQ(stores.front().m_total, c.expectedTotal);
    }
}

TEST_F(PhoneMemory, ReadFromThePhoneAndWithoutARemovedCard)
{
    std::list<CKVEXAMemoryInfo> stores = Fs()->GetMemoryInfos(L"");
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores.front().m_memoryType, L"DEV");
    EXPECT_EQ(stores.front().m_location, L"C:\\");
    EXPECT_EQ(stores.front().m_total, 1073741824LL);
    EXPECT_EQ(stores.back().m_location, L"E:\\");
    EXPECT_EQ(stores.back().m_total, 2147483648LL);

    // A card that the phone names by its folder only, then taken out.
    m_sim.SetPhoneValue(L"SN1", L"Drive2", L"Location", L"Memory card");
    stores = Fs()->GetMemoryInfos(L"");
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores.back().m_location, L"\\\\Memory card\\");
    m_sim.SetPhoneValue(L"SN1", L"Drive2", L"Present", L"0");
    stores = Fs()->GetMemoryInfos(L"");
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores.front().m_memoryType, L"DEV");
}

TEST_F(PhoneMemory, ThumbnailsAreReportedOnlyWhenWritten)
{
    CreateDirectoryW((m_phone + L"\\C\\Images").c_str(), nullptr);
    WriteBytes(m_phone + L"\\C\\Images\\pic.jpg", "picture");
    WriteBytes(m_phone + L"\\C\\Images\\pic.jpg.thm", "thumbnail bytes");
    WriteBytes(m_phone + L"\\C\\Images\\bare.jpg", "picture");
    WriteBytes(m_phone + L"\\C\\Images\\note.txt", "text");
    EXPECT_TRUE(Fs()->GetThumbnail(L"C:\\Images\\pic.jpg", m_pc + L"\\t1.jpg"));
    EXPECT_EQ(ReadBytes(m_pc + L"\\t1.jpg"), "thumbnail bytes");
    EXPECT_FALSE(Fs()->GetThumbnail(L"C:\\Images\\bare.jpg", m_pc + L"\\t2.jpg"));
    EXPECT_FALSE(PathExists(m_pc + L"\\t2.jpg"));
    EXPECT_FALSE(Fs()->GetThumbnail(L"C:\\Images\\note.txt", m_pc + L"\\t3.jpg"));
    EXPECT_FALSE(PathExists(m_pc + L"\\t3.jpg"));
    // The PC side cannot take the file: not written, so not reported as written.
    EXPECT_FALSE(Fs()->GetThumbnail(L"C:\\Images\\pic.jpg", m_pc + L"\\missing\\t4.jpg"));
    std::wstring log = m_sim.CallLog();
    EXPECT_EQ(CountOf(log, L"VEXAGetFileMetadata("), CountOf(log, L"VEXAFreeFileMetadataStructure("));
    EXPECT_THROW(Fs()->GetThumbnail(L"C:\\Images\\none.jpg", m_pc + L"\\t5.jpg"), CKException);
}

TEST_F(PhoneMemory, CapabilityObjectComesFromThePhone)
{
    std::wstring text = Fs()->GetCapabilityObject();
    EXPECT_NE(text.find(L"<Capability"), std::wstring::npos);
    EXPECT_NE(text.find(L"<MemType>MMC</MemType>"), std::wstring::npos);
    std::wstring log = m_sim.CallLog();
    EXPECT_NE(log.find(L"VEXAReadFile(" + std::to_wstring(Fs()->GetHandle()) + L",null,x-obex/capability,0,null)"),
              std::wstring::npos);
    EXPECT_EQ(CountOf(log, L"VEXAAllocString("), 1u);
    EXPECT_EQ(CountOf(log, L"VEXAFreeFileInfoStructure(null,ptr)"), 1u);
    m_sim.InjectResult(L"VEXAReadFile", 0x80200006);
    try {
        Fs()->GetCapabilityObject();
        ADD_FAILURE() << "read over a lost connection";
    } catch (CKException& e) {
        EXPECT_EQ(e.GetValue(L"Filename"), L"OBEX capability object");
    }
}

} // namespace
