// Connectivity error mapping, the phone form of paths and the device records: no phone needed.
#include <gtest/gtest.h>

#include "KVEXADevice.h"
#include "KVEXAFileSystem.h"
#include "KVexaAPI.h"

TEST(VexaErrors, CreateExceptionMapsCodesAndCarriesParameters)
{
    struct Case {
        DWORD code;
        const wchar_t* entryCode;
        const wchar_t* description;
    } cases[] = {
        {0x80300001, L"47005", L"Device memory full"},
        {0x80200006, L"47006", L"Connection is lost to Device"},
        {0x80100022, L"-2146435038", L"Operation failed because of timeout"},
        {0x80500004, L"-2142240764", L"Folder already exits in target folder"},
        {0x80400004, L"47001", L"File does not exits in Device or PC"},
        {0x80100101, L"47001", L"No error description available."},
    };
    for (const Case& c : cases) {
        CKException e = CKVexaAPI::CreateException(CKVexaAPI::GetErrorDescription(c.code), c.code, L"KVexaAPI", 7,
                                                   L"CKVEXAFileSystem::CopyFileW");
        CKXmlNode* entry = e.GetLastEntry(true);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(*entry->GetChildValue(L"errorcode"), c.entryCode) << std::hex << c.code;
        EXPECT_EQ(*entry->GetChildValue(L"description"), c.description);
        EXPECT_EQ(*entry->GetChildValue(L"VEXAPI_errordesc"), c.description);
        EXPECT_EQ(*entry->GetChildValue(L"sourcefunction"), L"CKVEXAFileSystem::CopyFileW");
        EXPECT_TRUE(e.HasValue(L"VEXAPI_errorcode", static_cast<int>(c.code)));
        EXPECT_EQ(e.Root().Children().size(), 1u);
    }
    CKException full = CKVexaAPI::CreateException(L"Device memory full", 0x80300001, L"u", 1, L"f");
    EXPECT_EQ(full.GetValue(L"VEXAPI_errorcode"), L"0x80300001");
}

TEST(VexaErrors, DescriptionsKeepTheirTextsExactly)
{
    EXPECT_EQ(CKVexaAPI::GetErrorDescription(0), L"No error description available.");
    EXPECT_EQ(CKVexaAPI::GetErrorDescription(0x80100100), L"No error description available.");
    EXPECT_EQ(CKVexaAPI::GetErrorDescription(0x80400005), L"Not allow to perform required operation to file in Device ");
    EXPECT_EQ(CKVexaAPI::GetErrorDescription(0x80400006), L"Not allow to perform required operation to file in Device");
    EXPECT_EQ(CKVexaAPI::GetErrorDescription(0x80500006), L"Not allow to perform required operation to folder in Devic");
    EXPECT_EQ(CKVexaAPI::GetErrorDescription(0x80100021), L"No running functions");
    EXPECT_EQ(CKVexaAPI::GetErrorDescription(0x80700004),
              L"Failed, device rejects the operation. Maybe settings in Sync profile are wrong on Device.");
    // The table has 62 texts, none shared by two codes but the two that differ by a blank.
    int described = 0;
    for (DWORD group = 1; group <= 7; ++group)
        for (DWORD low = 0; low <= 0x102; ++low)
            if (CKVexaAPI::GetErrorDescription(0x80000000 | (group << 20) | low) != L"No error description available.")
                ++described;
    EXPECT_EQ(described, 62);
}

TEST(VexaErrors, PhoneFormOfPaths)
{
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"", L""},
        {L"C:\\data\\", L"\\\\C:\\data"},
        {L"C:\\data", L"\\\\C:\\data"},
        {L"\\\\Memory card\\", L"\\\\Memory card\\"},
        {L"E:", L"\\\\E:"},
        {L"C:\\", L"\\\\C:"},
        {L"data\\", L"data"},
        {L"\\", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKVEXAFileSystem::GetR62Path(c.in), c.out) << c.in;
}

TEST(VexaDevices, RecordsCopyAndJudgeTheirConnections)
{
    KVEXA_CONNECTION connections[2] = {{1, 16, L"USB", nullptr, 0x08}, {2, 8, nullptr, L"x", 0x08}};
    KVEXA_DEVICE record = {L"SN", nullptr, L"PC", nullptr, 2, connections};
    CKVEXADevice device(record);
    EXPECT_EQ(device.m_serialNumber, L"SN");
    EXPECT_EQ(device.m_friendlyName, L"");
    ASSERT_EQ(device.m_connections.size(), 2u);
    EXPECT_EQ(device.m_connections.back().m_name, L"");
    EXPECT_FALSE(device.HasUsableConnection());
    connections[1].state = 0x07;
    CKVEXADevice usable(record);
    EXPECT_TRUE(usable.HasUsableConnection());
    KVEXA_DEVICE empty = {};
    EXPECT_FALSE(CKVEXADevice(empty).HasUsableConnection());

    KVEXA_DEVICE_INFO info = {0, 3, L"Model", nullptr, nullptr, 4, 5};
    usable.LoadFrom(info);
    CKVEXADevice copy(usable);
    EXPECT_EQ(copy.m_type, 3);
    EXPECT_EQ(copy.m_model, L"Model");
    EXPECT_EQ(copy.m_softwareVersion, L"");
    EXPECT_EQ(copy.m_number2, 5);
    EXPECT_EQ(copy.m_connections.size(), 2u);
}
