/*
 * Drives the registry wrapper against a real key below HKEY_CURRENT_USER. Each test starts from a
 * root key that does not exist yet, fills it through the wrapper or the raw API, and reads it
 * back; the fixture deletes the tree afterwards. A default passed to a read turns failure into
 * that default, while a null default or a true throw flag turns it into an exception. Those
 * exceptions are checked entry by entry, from the system's cause to the library's own code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "KException.h"
#include "KRegistry.h"

namespace {

// The process id keeps two runs at the same time from deleting each other's keys. Within one run
// the tests share this path and depend on TearDown to empty it.
std::wstring TestRoot()
{
    return L"HKEY_CURRENT_USER\\Software\\KLibTests\\Registry" + std::to_wstring(GetCurrentProcessId());
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override { root = TestRoot(); }
    void TearDown() override
    {
        // An exception that left TearDown would be reported as a failure of the test, so cleanup
        // problems are swallowed.
        try {
            CKRegistry::Delete(root, nullptr);
        } catch (...) {
        }
    }
    std::wstring root;
};

std::wstring Text(const CKXmlNode* entry, const wchar_t* child)
{
    const std::wstring* t = entry ? entry->GetChildValue(child) : nullptr;
    return t ? *t : L"<none>";
}

// The pointer belongs to the exception and is valid only as long as that lives. An index past the
// end throws through at().
const CKXmlNode* Entry(const CKException& e, size_t i) { return e.Root().Children().at(i).get(); }

TEST_F(Registry, WritesReadsListsAndDeletesValues)
{
    // Neither "a" nor "b" exists yet: writing a value must create the keys on the way to it.
    const std::wstring key = root + L"\\a\\b";
    CKRegistry::SetValue(key, L"Text", L"hello 100%");
    CKRegistry::SetValue(key, L"Empty", L"");
    // The top bit is set, so a detour through a signed number would show.
    CKRegistry::SetValue(key, L"Number", 0x80000001u);
    CKRegistry::SetValue(key + L"\\child1", L"x", 1u);
    CKRegistry::SetValue(key + L"\\child2", L"x", 2u);

    EXPECT_EQ(CKRegistry::GetStringValue(key, L"Text", nullptr), L"hello 100%");
    EXPECT_EQ(CKRegistry::GetStringValue(key, L"Empty", nullptr), L"");
    EXPECT_EQ(CKRegistry::GetDWORDValue(key, L"Number", 7, true), 0x80000001u);
    // Doubled and trailing separators are ignored.
    EXPECT_EQ(CKRegistry::GetStringValue(root + L"\\\\a\\b\\", L"Text", nullptr), L"hello 100%");

    // A value of the wrong type gives the default, or the error when asked to throw.
    EXPECT_EQ(CKRegistry::GetStringValue(key, L"Number", L"dflt"), L"dflt");
    EXPECT_EQ(CKRegistry::GetDWORDValue(key, L"Text", 7, false), 7u);
    EXPECT_THROW(CKRegistry::GetDWORDValue(key, L"Text", 7, true), CKException);
    // An empty default is still a default; only null asks for the exception.
    EXPECT_EQ(CKRegistry::GetStringValue(key, L"Missing", L""), L"");
    EXPECT_EQ(CKRegistry::GetDWORDValue(key + L"\\nokey", L"Missing", 9, false), 9u);

    std::vector<std::wstring> subKeys = CKRegistry::GetSubKeyNames(key);
    // Windows promises no order when it lists keys, so the names are sorted before the comparison.
    std::sort(subKeys.begin(), subKeys.end());
    EXPECT_EQ(subKeys, (std::vector<std::wstring>{L"child1", L"child2"}));
    EXPECT_TRUE(CKRegistry::GetSubKeyNames(root + L"\\none").empty());

    std::vector<CKRegistryValueName> all = CKRegistry::GetValueNames(key);
    // Three values were written directly in this key; those in the two child keys do not count.
    EXPECT_EQ(all.size(), 3u);
    std::vector<CKRegistryValueName> dwords = CKRegistry::GetValueNames(key, REG_DWORD);
    ASSERT_EQ(dwords.size(), 1u);
    EXPECT_EQ(dwords[0].name, L"Number");
    EXPECT_EQ(dwords[0].type, static_cast<DWORD>(REG_DWORD));

    EXPECT_TRUE(CKRegistry::Exists(key, nullptr));
    // Registry names ignore case, so "number" finds "Number".
    EXPECT_TRUE(CKRegistry::Exists(key, L"number"));
    EXPECT_FALSE(CKRegistry::Exists(key, L"nothing"));
    EXPECT_FALSE(CKRegistry::Exists(root + L"\\none", nullptr));

    CKRegistry::Delete(key, L"Text");
    EXPECT_FALSE(CKRegistry::Exists(key, L"Text"));
    EXPECT_NO_THROW(CKRegistry::Delete(key, L"Text"));
    EXPECT_NO_THROW(CKRegistry::Delete(root + L"\\none", nullptr));

    // A null value name deletes the key itself with everything below it, here "b" and its two
    // children, and leaves the parent alone.
    CKRegistry::Delete(root + L"\\a", nullptr);
    EXPECT_FALSE(CKRegistry::Exists(root + L"\\a", nullptr));
    EXPECT_TRUE(CKRegistry::Exists(root, nullptr));
}

TEST_F(Registry, ExpandStringIsReturnedUnexpanded)
{
    // Any value will do: writing it creates the root key, which has to exist before it can be
    // opened.
    CKRegistry::SetValue(root, L"seed", 1u);
    HKEY key = CKRegistry::RegOpenRegKey(root, true, true, false, false);
    const wchar_t text[] = L"%TEMP%\\x";
    // The size is in bytes and must include the terminating null: eight characters and the null at
    // two bytes each make 18. The array form of `text` lets sizeof count this.
    ASSERT_EQ(RegSetValueExW(key, L"Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(CKRegistry::GetStringValue(root, L"Expand", nullptr), L"%TEMP%\\x");
}

TEST_F(Registry, MissingKeyAndValueGiveSystemEntryThenLibraryEntry)
{
    const std::wstring key = root + L"\\missing";
    try {
        CKRegistry::GetStringValue(key, L"Value", nullptr);
        // FAIL records the failure and returns from the test. It does not throw here, so the
        // handler below cannot swallow it.
        FAIL();
    } catch (CKException& e) {
        const CKXmlNode* system = Entry(e, 0);
        EXPECT_EQ(Text(system, L"errorcode"), std::to_wstring(static_cast<int>(0x80070002)));
        EXPECT_EQ(Text(system, L"description"), CKException::GetSystemErrorMessage(ERROR_FILE_NOT_FOUND));
        // The key could not be opened, so that step has an entry of its own, which names the key
        // alone. The entry for the read comes later and adds the value name to the path.
        EXPECT_EQ(Text(Entry(e, 1), L"description"), L"Failed to open registry key.");
        EXPECT_EQ(Text(Entry(e, 1), L"Registrykey"), key);
        int code = 0;
        ASSERT_TRUE(e.TryGetErrorCode(code));
        EXPECT_EQ(code, 2014);
        const CKXmlNode* read = e.GetLastEntry(true);
        EXPECT_EQ(Text(read, L"Registrykey"), key + L"\\Value");
        EXPECT_EQ(Text(read, L"bUse64bitHive"), L"0");
        EXPECT_EQ(e.GetErrorCode(), E_FAIL);
    }

    // Now the key exists and only the value is missing: the system entry is the same, but the last
    // error must again be the one for the read.
    CKRegistry::SetValue(root, L"seed", 1u);
    try {
        CKRegistry::GetStringValue(root, L"Value", nullptr);
        FAIL();
    } catch (CKException& e) {
        EXPECT_EQ(Text(Entry(e, 0), L"errorcode"), std::to_wstring(static_cast<int>(0x80070002)));
        EXPECT_EQ(Text(e.GetLastEntry(true), L"errorcode"), L"2014");
        EXPECT_EQ(Text(e.GetLastEntry(true), L"Registrykey"), root + L"\\Value");
    }

    try {
        CKRegistry::RegOpenRegKey(key, true, false, false, false);
        FAIL();
    } catch (CKException& e) {
        // Opened directly, the failure ends with 2004; the 2014 seen above comes from the read
        // around it.
        EXPECT_EQ(Text(e.GetLastEntry(true), L"errorcode"), L"2004");
        EXPECT_EQ(Text(e.GetLastEntry(true), L"Registrykey"), key);
    }
    // The second argument decides what a missing key means: true throws, false returns null.
    EXPECT_EQ(CKRegistry::RegOpenRegKey(key, false, false, false, false), nullptr);
}

TEST_F(Registry, RootNamesAreExact)
{
    // Wrong case, no text, only separators and an unknown name. All four must throw although the
    // flag for missing keys is false: a bad root is a wrong argument and not an absent key.
    const wchar_t* bad[] = {L"hkey_current_user\\Software", L"", L"\\\\", L"HKEY_NOWHERE\\x"};
    for (const wchar_t* path : bad) {
        try {
            CKRegistry::RegOpenRegKey(path, false, false, false, false);
            ADD_FAILURE() << "no error for " << testing::PrintToString(std::wstring(path));
        } catch (CKException& e) {
            int code = 0;
            EXPECT_TRUE(e.TryGetErrorCode(code));
            EXPECT_EQ(code, 1010);
            EXPECT_EQ(e.Root().Children().size(), 2u); // 1010 and the trace step, no parameter
        }
    }
    // The root alone gives the predefined handle itself and no newly opened one.
    EXPECT_EQ(CKRegistry::RegOpenRegKey(L"HKEY_CURRENT_USER", true, false, false, false), HKEY_CURRENT_USER);
}

TEST_F(Registry, RecursiveDeleteRefusesEmptyPartsAndRootKeys)
{
    CKRegistry::SetValue(root + L"\\keep\\inner", L"v", 1u);
    // Reading ignores doubled and trailing separators, but a recursive delete refuses them,
    // because an empty part could make it start at a higher key than meant. A bare root key is
    // refused as well.
    const std::wstring bad[] = {root + L"\\keep\\", root + L"\\\\keep", L"HKEY_CURRENT_USER", L"HKEY_CURRENT_USER\\"};
    for (const std::wstring& path : bad) {
        try {
            CKRegistry::DeleteRecursively(path);
            ADD_FAILURE() << "no error";
        } catch (CKException& e) {
            EXPECT_EQ(Text(e.GetLastEntry(true), L"errorcode"), L"1010");
            EXPECT_EQ(Text(e.GetLastEntry(true), L"Registrykey"), path);
        }
    }
    // A refusal must come before anything is deleted, so the innermost value is still there.
    EXPECT_TRUE(CKRegistry::Exists(root + L"\\keep\\inner", L"v"));
    CKRegistry::DeleteRecursively(root + L"\\keep");
    EXPECT_FALSE(CKRegistry::Exists(root + L"\\keep", nullptr));
    EXPECT_TRUE(CKRegistry::Exists(root, nullptr));
}

// Only text values with their terminating null (or empty ones) are text: anything else is
// ERROR_INVALID_DATA, read as the default when one is given.
TEST_F(Registry, MalformedTextValuesAreInvalidData)
{
    CKRegistry::SetValue(root, L"seed", 1u);
    // The bytes are UTF-16 with the low byte first: 'a', 0, 'b', 0, 0, 0 is "ab" with its null.
    // "odd" has three bytes and so ends in half a character. "multi" and "binary" do end in a null
    // and fail on their type alone.
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::vector<BYTE> data;
        const wchar_t* text; // null: invalid data
    } cases[] = {
        {L"terminated", REG_SZ, {'a', 0, 'b', 0, 0, 0}, L"ab"},
        {L"empty", REG_SZ, {}, L""},
        {L"unterminated", REG_SZ, {'a', 0, 'b', 0}, nullptr},
        {L"odd", REG_SZ, {'a', 0, 0}, nullptr},
        {L"expand unterminated", REG_EXPAND_SZ, {'a', 0}, nullptr},
        {L"multi", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}, nullptr},
        {L"binary", REG_BINARY, {'a', 0, 0, 0}, nullptr},
    };
    // The raw API is needed to store these exact bytes and types. The caller owns the opened
    // handle and closes it after the loop.
    HKEY key = CKRegistry::RegOpenRegKey(root, true, true, false, false);
    for (const Case& c : cases)
        ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
    RegCloseKey(key);

    for (const Case& c : cases) {
        // Rows with valid text must ignore the default; the others must return it and not throw.
        EXPECT_EQ(CKRegistry::GetStringValue(root, c.name, L"dflt"), c.text ? c.text : L"dflt") << c.name;
        if (c.text) {
            EXPECT_EQ(CKRegistry::GetStringValue(root, c.name, nullptr), c.text) << c.name;
            continue;
        }
        try {
            CKRegistry::GetStringValue(root, c.name, nullptr);
            ADD_FAILURE() << "no error for " << testing::PrintToString(std::wstring(c.name));
        } catch (CKException& e) {
            // 0x8007000D is ERROR_INVALID_DATA, 13, in HRESULT form. It comes first as the cause,
            // with the library's 2014 after it.
            EXPECT_EQ(Text(Entry(e, 0), L"errorcode"), std::to_wstring(static_cast<int>(0x8007000D))) << c.name;
            EXPECT_EQ(Text(e.GetLastEntry(true), L"errorcode"), L"2014") << c.name;
            EXPECT_EQ(Text(e.GetLastEntry(true), L"Registrykey"), root + L"\\" + c.name) << c.name;
        }
    }
}

} // namespace
