#include <gtest/gtest.h>

#include "KException.h"

namespace {

// The two-entry error of a failed registry open, as the registry wrapper raises it.
CKException RegistryOpenFailure()
{
    CKException ex = CKException::FromSystemError(ERROR_FILE_NOT_FOUND, KErrorText(K_ERROR_OPEN_REGISTRY_KEY),
                                                  K_ERROR_OPEN_REGISTRY_KEY, L"KRegistry.cpp", 42,
                                                  L"CKRegistry::RegOpenRegKey");
    ex.AddParameter(L"Registry key", L"HKEY_CURRENT_USER\\Software\\Missing");
    return ex;
}

std::wstring SystemText(DWORD code)
{
    return CKException::GetSystemErrorMessage(code);
}

} // namespace

TEST(Exception, EmptyForms)
{
    CKException ex;
    EXPECT_TRUE(ex.IsEmpty());
    EXPECT_EQ(ex.GetXML(), L"\r\n<error/>");
    EXPECT_EQ(ex.GetDescription(7), L"\nStack trace:\n");
    EXPECT_EQ(ex.GetErrorCode(), 0);
    int code = 99;
    EXPECT_FALSE(ex.TryGetErrorCode(code));
    EXPECT_EQ(ex.GetLastEntry(false), nullptr);
}

TEST(Exception, RegistryOpenFailureXml)
{
    CKException ex = RegistryOpenFailure();
    const std::wstring expected =
        L"\r\n<error>"
        L"\r\n\t<errorentry>"
        L"\r\n\t\t<description>" + SystemText(ERROR_FILE_NOT_FOUND) + L"</description>"
        L"\r\n\t\t<errorcode>-2147024894</errorcode>"
        L"\r\n\t\t<sourcefile>KRegistry.cpp</sourcefile>"
        L"\r\n\t\t<sourceline>42</sourceline>"
        L"\r\n\t\t<sourcefunction>CKRegistry::RegOpenRegKey</sourcefunction>"
        L"\r\n\t</errorentry>"
        L"\r\n\t<errorentry>"
        L"\r\n\t\t<description>Failed to open registry key.</description>"
        L"\r\n\t\t<errorcode>2004</errorcode>"
        L"\r\n\t\t<sourcefile>KRegistry.cpp</sourcefile>"
        L"\r\n\t\t<sourceline>42</sourceline>"
        L"\r\n\t\t<sourcefunction>CKRegistry::RegOpenRegKey</sourcefunction>"
        L"\r\n\t\t<Registrykey>HKEY_CURRENT_USER\\Software\\Missing</Registrykey>"
        L"\r\n\t</errorentry>"
        L"\r\n</error>";
    EXPECT_EQ(ex.GetXML(), expected);
    EXPECT_EQ(ex.GetErrorCode(), E_FAIL);
    int code = 0;
    ASSERT_TRUE(ex.TryGetErrorCode(code));
    EXPECT_EQ(code, 2004);
}

TEST(Exception, LadderStepDescriptionAndStackTrace)
{
    CKException ex = RegistryOpenFailure();
    ex.AddEntry(K_TEXT_STACKTRACE, K_ERROR_STACKTRACE, L"KRegistry.cpp", 50, L"CKRegistry::GetValue");
    ex.AddEntry(K_TEXT_STACKTRACE, K_ERROR_STACKTRACE, L"KRegistry.cpp", 50, L"CKRegistry::GetValue");
    EXPECT_EQ(ex.GetDescription(7),
              L"Failed to open registry key.\n"
              L"\terrorcode:\t2004\n"
              L"\tRegistrykey:\tHKEY_CURRENT_USER\\Software\\Missing\n" +
                  SystemText(ERROR_FILE_NOT_FOUND) +
                  L"\n"
                  L"\terrorcode:\t-2147024894\n"
                  L"\n"
                  L"Stack trace:\n"
                  L"\tKRegistry.cpp(50) : CKRegistry::GetValue\n"
                  L"\tKRegistry.cpp(42) : CKRegistry::RegOpenRegKey\n");
    // Flag 1 takes every entry, flag 4 off drops the code lines.
    EXPECT_EQ(ex.GetDescription(1),
              L"Failed to open registry key.\n"
              L"\tRegistrykey:\tHKEY_CURRENT_USER\\Software\\Missing\n" +
                  SystemText(ERROR_FILE_NOT_FOUND) + L"\n");
    // Parameters go to the newest entry that is not a trace step.
    ex.AddParameter(L"Extra", L"1");
    EXPECT_EQ(ex.GetLastEntry(true)->Children().back()->name, L"Extra");
}

TEST(Exception, PercentIsDoubled)
{
    CKException ex(L"100% wrong", 1006, L"f.cpp", 1, L"C::M");
    EXPECT_EQ(ex.GetDescription(0), L"100%% wrong\n");
}

TEST(Exception, ParseAndWriteCycleKeepsEntriesAndGrowsWhitespace)
{
    CKException ex = RegistryOpenFailure();
    const std::wstring first = ex.GetXML();
    CKException parsed;
    parsed.LoadXML(first);
    EXPECT_EQ(parsed.Root().Children().size(), 2u);
    EXPECT_EQ(parsed.GetValue(L"Registrykey"), L"HKEY_CURRENT_USER\\Software\\Missing");
    EXPECT_EQ(parsed.GetDescription(7), ex.GetDescription(7));
    const std::wstring second = parsed.GetXML();
    // The entry keeps "\r\n\t" before its closing tag and writes it again at the children's depth.
    EXPECT_NE(second.find(L"</Registrykey>\r\n\t\t\r\n\t\r\n\t</errorentry>"), std::wstring::npos) << second;
    CKException again;
    again.LoadXML(second);
    const std::wstring third = again.GetXML();
    EXPECT_GT(third.size(), second.size());
    EXPECT_EQ(again.GetDescription(7), ex.GetDescription(7));
}

TEST(Exception, LoadXmlToleratesGarbage)
{
    CKException ex;
    ex.LoadXML(L"no markup at all");
    EXPECT_TRUE(ex.IsEmpty());
    ex.LoadXML(L"<error><errorentry><description>x</description><errorcode>7</errorcode></errorentry><broken");
    EXPECT_FALSE(ex.IsEmpty());
    EXPECT_EQ(ex.GetValue(L"description"), L"x");
}

TEST(Exception, HasValueHexAndDecimal)
{
    CKException hex(L"a", 47001, L"f", 1, L"C::M");
    hex.AddParameter(L"VEXAPI_errorcode", static_cast<int>(0x80300001), true);
    CKException dec(L"a", 47001, L"f", 1, L"C::M");
    dec.AddParameter(L"VEXAPI_errorcode", static_cast<int>(0x80300001), false);
    EXPECT_EQ(hex.GetValue(L"VEXAPI_errorcode"), L"0x80300001");
    EXPECT_EQ(dec.GetValue(L"VEXAPI_errorcode"), L"-2144337919");
    for (const CKException* e : {&hex, &dec}) {
        EXPECT_TRUE(e->HasValue(L"VEXAPI_errorcode", static_cast<int>(0x80300001)));
        EXPECT_FALSE(e->HasValue(L"VEXAPI_errorcode", static_cast<int>(0x80300002)));
        EXPECT_TRUE(e->HasValue(L"errorcode", 47001));
    }
}

TEST(Exception, ParameterNamesAreCleaned)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* element;
    } cases[] = {
        {L"Registry key", L"Registrykey"}, {L"a<b&c", L"abc"},       {L"Path:\"x\"/y", L"Pathxy"},
        {L"1st value", L"stvalue"},        {L"VEXAPI_errorcode", L"VEXAPI_errorcode"},
        {L"<>&", L"Parameter"},            {L"na-me.2", L"na-me.2"},
    };
    for (const Case& c : cases) {
        CKException ex(L"d", 1006, L"f", 1, L"C::M");
        ex.AddParameter(c.name, L"v");
        EXPECT_EQ(ex.GetLastEntry(true)->Children().back()->name, c.element) << c.name;
        CKException back;
        back.LoadXML(ex.GetXML());
        EXPECT_EQ(back.GetValue(c.element), L"v") << c.name;
    }
}

TEST(Exception, AddParameterWithoutNonTraceEntryAddsNothing)
{
    CKException ex;
    ex.AddParameter(L"x", L"y");
    EXPECT_TRUE(ex.IsEmpty());
    ex.AddEntry(K_TEXT_STACKTRACE, K_ERROR_STACKTRACE, L"f", 1, L"C::M");
    ex.AddParameter(L"x", L"y");
    EXPECT_EQ(ex.GetValue(L"x"), L"");
}

TEST(Exception, CopyAssignAppendFind)
{
    CKException a(L"first", 2009, L"f", 1, L"C::A");
    a.AddEntry(L"second", -2147024891);
    CKException copy(a);
    EXPECT_EQ(copy.GetXML(), a.GetXML());
    CKException stored;
    stored = a;
    stored.AppendEntries(stored);
    EXPECT_EQ(stored.Root().Children().size(), 4u);
    CKException found;
    ASSERT_TRUE(a.FindErrorCode(-2147024891, &found));
    EXPECT_EQ(found.GetValue(L"description"), L"second");
    EXPECT_FALSE(a.FindErrorCode(1, nullptr));
    EXPECT_EQ(a.GetErrorCode(), static_cast<HRESULT>(0x80070005));
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetXML(), L"\r\n<error/>");
}

TEST(Exception, SystemErrorMessage)
{
    wchar_t* raw = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   ERROR_ACCESS_DENIED, 0x400, reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
    ASSERT_NE(raw, nullptr);
    std::wstring expected = raw;
    LocalFree(raw);
    while (!expected.empty() && iswspace(expected.back()))
        expected.pop_back();
    EXPECT_EQ(CKException::GetSystemErrorMessage(ERROR_ACCESS_DENIED), expected);
    EXPECT_EQ(CKException::GetSystemErrorMessage(0x2FFFFFFF),
              L"Unable to format error message from error number 805306367");
}

namespace {

_com_error ComErrorWithDescription(HRESULT hr, const wchar_t* description)
{
    ICreateErrorInfo* create = nullptr;
    EXPECT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(description));
    IErrorInfo* info = nullptr;
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    create->Release();
    return _com_error(hr, info, false); // takes the reference
}

} // namespace

// Only an "error" root with entries is error XML; other well-formed text under 0x80045D53 is
// still an error, with its text, not an exception that reports success.
TEST(Exception, ErrorXmlResultWithOtherXmlIsOneEntry)
{
    const struct {
        const wchar_t* description;
    } cases[] = {{L"<a><b/></a>"}, {L"<error><other/></error>"}, {L"<error/>"}, {L"plain text"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.description, c.description + wcslen(c.description)));
        CKException e(ComErrorWithDescription(K_E_ERRORXML, c.description));
        EXPECT_EQ(e.Root().name, L"error");
        ASSERT_EQ(e.Root().Children().size(), 1u);
        EXPECT_EQ(e.GetValue(L"description"), c.description);
        EXPECT_EQ(CKException::GetEntryErrorCode(e.GetLastEntry(true)), K_E_ERRORXML);
        EXPECT_TRUE(FAILED(e.GetErrorCode()));
    }
    CKException xml(ComErrorWithDescription(
        K_E_ERRORXML, L"<error><errorentry><description>x</description><errorcode>7</errorcode></errorentry></error>"));
    EXPECT_EQ(xml.GetValue(L"description"), L"x");
    EXPECT_EQ(xml.GetErrorCode(), E_FAIL);
}

TEST(Exception, LoadXmlKeepsEntriesBeforeTooDeepNesting)
{
    std::wstring text = L"<error><errorentry><description>kept</description><errorcode>7</errorcode></errorentry>";
    for (int i = 0; i < 5000; ++i)
        text += L"<a>";
    CKException ex;
    ASSERT_NO_THROW(ex.LoadXML(text));
    EXPECT_EQ(ex.GetValue(L"description"), L"kept");
    int code = 0;
    EXPECT_TRUE(ex.TryGetErrorCode(code));
    EXPECT_EQ(code, 7);
}
