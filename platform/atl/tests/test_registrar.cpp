// The registrar's script language, run directly against HKCU.
#include <atlregistrar.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const wchar_t* const kRoot = L"Software\\QSyncTest\\Registrar";

// Opens the key for reading only, so asking never creates it. Any failure to open, not just a
// missing key, counts as absent.
bool KeyExists(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A null name reads the key's default value. Only the output that matches the stored type is
// written, so text and number keep what an earlier call left there; bytes receives the raw data
// for any type. Values over 512 bytes make the call fail.
bool ReadValue(const std::wstring& path, const wchar_t* name, DWORD& type, std::wstring& text, DWORD& number,
               std::string& bytes)
{
    BYTE data[512] = {};
    DWORD size = sizeof(data);
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
        return false;
    if (type == REG_SZ) text = reinterpret_cast<const wchar_t*>(data);
    if (type == REG_DWORD) number = *reinterpret_cast<DWORD*>(data);
    bytes.assign(reinterpret_cast<const char*>(data), size);
    return true;
}

class Registrar : public ::testing::Test {
protected:
    // Clearing before each test matters as well as after it, because a run that was cut short
    // leaves keys behind that would falsify the checks for absent ones.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kRoot); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\QSyncTest"); }
};

// Covers the quoting rules in one script: a doubled quote stands for one quote, %% for a percent
// sign, and %Name% differs in case from %NAME% to show that replacement names ignore case. Kept,
// despite its name, carries no NoRemove and so goes on unregistration.
const wchar_t* const kScript = LR"(
HKCU
{
    NoRemove Software
    {
        NoRemove QSyncTest
        {
            NoRemove Registrar
            {
                Plain = s 'default of %NAME%'
                {
                    val Text = s 'it''s 100%% %Name%'
                    val Number = d '0x2A'
                    val Bytes = b '00ff7F'
                    Sub
                }
                ForceRemove {6B29FC40-CA47-1067-B31D-00DD010662DA} = s 'guid key'
                {
                    'quoted name' = s ''
                }
                Kept
            }
        }
    }
}
)";

TEST_F(Registrar, RegistersKeysDefaultAndNamedValuesWithReplacements)
{
    ATL::CRegObject registrar;
    registrar.AddReplacement(L"NAME", L"me");
    ASSERT_EQ(S_OK, registrar.StringRegister(kScript));

    const std::wstring plain = std::wstring(kRoot) + L"\\Plain";
    DWORD type = 0, number = 0;
    std::wstring text;
    std::string bytes;
    ASSERT_TRUE(ReadValue(plain, nullptr, type, text, number, bytes));
    EXPECT_EQ(L"default of me", text);
    ASSERT_TRUE(ReadValue(plain, L"Text", type, text, number, bytes));
    EXPECT_EQ(L"it's 100% me", text);
    ASSERT_TRUE(ReadValue(plain, L"Number", type, text, number, bytes));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    // The script writes the number in hexadecimal: 0x2A is 2 * 16 + 10 = 42.
    EXPECT_EQ(42u, number);
    ASSERT_TRUE(ReadValue(plain, L"Bytes", type, text, number, bytes));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    // The length is given explicitly because the first byte is zero, which would otherwise end the
    // literal and compare against an empty string.
    EXPECT_EQ(std::string("\x00\xff\x7f", 3), bytes);
    EXPECT_TRUE(KeyExists(plain + L"\\Sub"));
    EXPECT_TRUE(KeyExists(std::wstring(kRoot) + L"\\{6B29FC40-CA47-1067-B31D-00DD010662DA}\\quoted name"));
}

TEST_F(Registrar, ForceRemoveReplacesAndUnregisterKeepsNoRemoveKeys)
{
    const std::wstring guidKey = std::wstring(kRoot) + L"\\{6B29FC40-CA47-1067-B31D-00DD010662DA}";
    HKEY stale = nullptr;
    // Plants a subkey under the ForceRemove key before registering. The script does not mention
    // it, so it can vanish only if the whole key is deleted first.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, (guidKey + L"\\Stale").c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &stale, nullptr));
    RegCloseKey(stale);

    ATL::CRegObject registrar;
    // Added in lower case while the script asks for %NAME% and %Name%, the reverse of the test
    // above.
    registrar.AddReplacement(L"name", L"x");
    ASSERT_EQ(S_OK, registrar.StringRegister(kScript));
    EXPECT_FALSE(KeyExists(guidKey + L"\\Stale")); // ForceRemove replaced the key whole

    // A foreign key beside ours stays after unregistration, as do the NoRemove keys.
    HKEY foreign = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kRoot) + L"\\Foreign").c_str(), 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &foreign, nullptr));
    RegCloseKey(foreign);
    ASSERT_EQ(S_OK, registrar.StringUnregister(kScript));
    // Plain goes together with its values and its Sub key, as no NoRemove protects it.
    EXPECT_FALSE(KeyExists(std::wstring(kRoot) + L"\\Plain"));
    EXPECT_FALSE(KeyExists(guidKey));
    EXPECT_FALSE(KeyExists(std::wstring(kRoot) + L"\\Kept"));
    EXPECT_TRUE(KeyExists(std::wstring(kRoot) + L"\\Foreign"));
    // The root survives on account of its NoRemove, which also spares the foreign key inside it.
    EXPECT_TRUE(KeyExists(kRoot));

    // Unregistering what is not there succeeds.
    EXPECT_EQ(S_OK, registrar.StringUnregister(kScript));
}

TEST_F(Registrar, RejectsBrokenScriptsAndUnknownReplacements)
{
    // Each script breaks one rule. The last is well formed, but no replacement was added for its
    // name, and that must be an error rather than an empty text.
    const wchar_t* const broken[] = {
        L"HKCU { Software { QSyncTest ",              // unclosed
        L"HKXX { Software }",                          // unknown root
        L"HKCU { NoRemove Software { val X = q '1' } }", // unknown type
        L"HKCU { NoRemove Software { X = s 'open } }",  // unclosed text
        L"HKCU { NoRemove Software { X = s '%UNKNOWN%' } }",
    };
    for (const wchar_t* script : broken) {
        // A fresh registrar for each script keeps one failure from affecting the next.
        ATL::CRegObject registrar;
        EXPECT_TRUE(FAILED(registrar.StringRegister(script))) << std::string(script, script + wcslen(script));
    }
}

} // namespace
