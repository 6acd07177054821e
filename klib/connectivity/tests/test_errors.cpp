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
    // Every text as the library's callers know it, trailing blanks and misspellings included.
    struct Case {
        DWORD code;
        const wchar_t* text;
    } cases[] = {
        {0x80100000, L"DLL initialization failed"},
        {0x80100002, L"Failed to get connection to System."},
        {0x80100004, L"API is not initialized"},
        {0x80100005, L"Failed, not supported API version"},
        {0x80100006, L"Failed, not supported manufacturer"},
        {0x80100010, L"Failed, unknown error"},
        {0x80100011, L"Failed, unknown error from Device"},
        {0x80100012, L"Required pointer is invalid"},
        {0x80100013, L"Invalid Parameter value "},
        {0x80100014, L"Invalid HANDLE"},
        {0x80100015, L"Memory allocation failed in PC"},
        {0x80100016, L"Failed, Called interface was marshalled for a different thread."},
        {0x80100020, L"Operation cancelled by VexaLinkAPI-User"},
        {0x80100021, L"No running functions"},
        {0x80100022, L"Operation failed because of timeout"},
        {0x80100023, L"Device do not support operation"},
        {0x80100024, L"VexaLinkAPI do not support operation (not implemented)"},
        {0x80200000, L"Given phone is not connected (refresh device list)"},
        {0x80200001, L"Phone is connected but not via given Media"},
        {0x80200002, L"Phone is not connected with given DevID"},
        {0x80200003, L"Connection type was invalid"},
        {0x80200004, L"Device do not support connection type"},
        {0x80200005, L"Other application is recerved connection"},
        {0x80200006, L"Connection is lost to Device"},
        {0x80200007, L"Connection removed, other application is reserved connection."},
        {0x80200008, L"Connection failed, unknown reason"},
        {0x80200009, L"Connection removed, PC goes suspend state"},
        {0x8020000A, L"Friendly name already exist"},
        {0x8020000B, L"Failed, target media is active but it is not working (e.g. BT-hardware stopped or removed)"},
        {0x8020000C, L"Failed, cache is not available (VEXASearchDevices)"},
        {0x8020000D, L"Failed, target media is active (or ready yet)"},
        {0x80200100, L"Failed, pairing failed"},
        {0x80200101, L"Failed, wrong password on device. "},
        {0x80200102, L"Failed, password includes invalid characters or missing. "},
        {0x80300000, L"All items are listed"},
        {0x80300001, L"Device memory full"},
        {0x80400001, L"File name includes invalid characters in Device or PC"},
        {0x80400002, L"Max unicode charaters in File name (includes current/target path) "},
        {0x80400003, L"File is already exits in Device or PC"},
        {0x80400004, L"File does not exits in Device or PC"},
        {0x80400005, L"Not allow to perform required operation to file in Device "},
        {0x80400006, L"Not allow to perform required operation to file in Device"},
        {0x80400007, L"Other application is recerved file in Device or PC"},
        {0x80400008, L"Device reject the operation because file size is too big"},
        {0x80400009, L"Device reject the operation because file unsupported type"},
        {0x8040000A, L"Not allow to perform required operation to file in PC "},
        {0x8040000B, L"File move or rename: File is copied to target path with new name but remove the source file failed. "},
        {0x80500000, L"Device's folder contain invalid data"},
        {0x80500001, L"Current/Target folder is invalid in device (e.g MMC card removed). "},
        {0x80500002, L"Current/Target folder max unicode charaters count is limited to "},
        {0x80500003, L"Folder name includes invalid characters in Device or PC"},
        {0x80500004, L"Folder already exits in target folder"},
        {0x80500005, L"Folder not found (PC/Device)"},
        {0x80500006, L"Not allow to perform required operation to folder in Devic"},
        {0x80500007, L"Not allow to perform required operation because folder is not empty"},
        {0x80500008, L"Not allow to perform required operation to folder in PC"},
        {0x80600000, L"Can not start Device's installer"},
        {0x80700000, L"Failed, device rejects the operation. Maybe device's UI was not IDLE-state."},
        {0x80700001, L"Failed, device's SA sync client is busy."},
        {0x80700002, L"Failed, device rejects the operation. No permission."},
        {0x80700003, L"Failed, device rejects the operation. Device is locked."},
        {0x80700004, L"Failed, device rejects the operation. Maybe settings in Sync profile are wrong on Device."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKVexaAPI::GetErrorDescription(c.code), c.text) << std::hex << c.code;
    EXPECT_EQ(CKVexaAPI::GetErrorDescription(0), L"No error description available.");
    EXPECT_EQ(CKVexaAPI::GetErrorDescription(0x80100100), L"No error description available.");
    // No code outside the table has a text.
    int described = 0;
    for (DWORD group = 1; group <= 7; ++group)
        for (DWORD low = 0; low <= 0x102; ++low)
            if (CKVexaAPI::GetErrorDescription(0x80000000 | (group << 20) | low) != L"No error description available.")
                ++described;
    EXPECT_EQ(described, static_cast<int>(sizeof(cases) / sizeof(cases[0])));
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
