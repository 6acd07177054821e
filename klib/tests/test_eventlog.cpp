#include <gtest/gtest.h>

#include "KEventLog.h"
#include "KEventMessagesModule.h"
#include "KLogTestFiles.h"
#include "KLogging.h"
#include "KRegistry.h"

namespace {

TEST(EventLog, RegistersTheSourceAndRewritesAForeignMessageModule)
{
    const std::wstring source = L"KEventLogTest" + std::to_wstring(GetCurrentProcessId());
    const std::wstring key = L"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\EventLog\\Application\\" + source;
    const std::wstring module = CKEventLog::MessageModulePath();
    EXPECT_EQ(module, KTestTempFolder() + L"KEventMessages.dll");

    // A file of that name that is not the module is replaced.
    HANDLE junk = CreateFileW(module.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (junk != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(junk, "not a module", 12, &written, nullptr);
        CloseHandle(junk);
    }

    CKEventLog log;
    log.SetConfig(CKLogConfig(source.c_str(), L"9.9"));
    log.Init();
    EXPECT_EQ(CKRegistry::GetStringValue(key, L"EventMessageFile", nullptr), module);
    EXPECT_EQ(CKRegistry::GetDWORDValue(key, L"TypesSupported", 0, true), 7u);
    const std::vector<unsigned char> bytes = KTestReadBytes(module);
    ASSERT_EQ(bytes.size(), KEventMessagesModuleSize);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), KEventMessagesModule));
    log.Log(KLOG_WARNING, L"a warning", false); // Wine's event log stores nothing; it must not fail

    // The module loads and formats its one message with the inserted text unchanged.
    HMODULE messages = LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(messages, nullptr);
    const wchar_t* inserts[] = {L"Zelvar Q Platform 2.7.66 (KLib 0.8.714)\n\n100% text"};
    wchar_t text[256] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, messages, 1,
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 256,
                                        reinterpret_cast<va_list*>(const_cast<wchar_t**>(inserts)));
    FreeLibrary(messages);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(std::wstring(text), std::wstring(inserts[0]) + L"\r\n");

    CKRegistry::Delete(key, nullptr);
}

// A resource-only DLL as the platform's linker makes one: headers and the message table, nothing
// that could run, export or import.
TEST(EventLog, MessageModuleIsAResourceOnlyDll)
{
    ASSERT_EQ(KEventMessagesModuleSize, 1536u);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(KEventMessagesModule);
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(KEventMessagesModule + dos->e_lfanew);
    ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
    EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    EXPECT_EQ(nt->OptionalHeader.AddressOfEntryPoint, 0u);
    EXPECT_EQ(nt->OptionalHeader.SizeOfCode, 0u);
    EXPECT_EQ(nt->OptionalHeader.SizeOfHeaders, 1024u);
    const IMAGE_DATA_DIRECTORY* directories = nt->OptionalHeader.DataDirectory;
    EXPECT_EQ(directories[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress, 0u);
    EXPECT_EQ(directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress, 0u);
    EXPECT_NE(directories[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress, 0u);
    ASSERT_EQ(nt->FileHeader.NumberOfSections, 1);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(section->Name), 5), ".rsrc");
    EXPECT_EQ(section->PointerToRawData, 1024u);
    EXPECT_EQ(section->PointerToRawData + section->SizeOfRawData, 1536u);
    EXPECT_FALSE(section->Characteristics & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE));
}

} // namespace
