#include <gtest/gtest.h>

#include <stdexcept>

#include "KComBoundary.h"
#include "KException.h"
#include "KTestSupport.h"

namespace {

template <class Thrower>
CKException RunLadder(Thrower thrower)
{
    try {
        K_TRY {
            thrower();
        }
        K_CATCH(L"CLadderTest::Run")
    } catch (CKException& e) {
        return e;
    }
    ADD_FAILURE() << "ladder did not throw";
    return CKException();
}

// {5B0C1D52-2D7B-4B0E-9B7D-3C1E6A0F4A11}
const IID IID_ITestThrower = {0x5b0c1d52, 0x2d7b, 0x4b0e, {0x9b, 0x7d, 0x3c, 0x1e, 0x6a, 0x0f, 0x4a, 0x11}};
const CLSID CLSID_TestThrower = {0x5b0c1d52, 0x2d7b, 0x4b0e, {0x9b, 0x7d, 0x3c, 0x1e, 0x6a, 0x0f, 0x4a, 0x12}};

struct ITestThrower : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Fail(int kind) = 0;
};

// A small COM object whose method ends in the COM boundary.
class CTestThrower : public ITestThrower, public ISupportErrorInfo {
public:
    static const CLSID& GetObjectCLSID() { return CLSID_TestThrower; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_ITestThrower)
            *out = static_cast<ITestThrower*>(this);
        else if (iid == IID_ISupportErrorInfo)
            *out = static_cast<ISupportErrorInfo*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&m_refs); }
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return iid == IID_ITestThrower ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE Fail(int kind) override
    {
        K_COM_TRY {
            if (kind == 0) {
                CKException ex = CKException::FromSystemError(ERROR_FILE_NOT_FOUND, L"Failed to open registry key.",
                                                              K_ERROR_OPEN_REGISTRY_KEY, K_WFILE, __LINE__,
                                                              L"CTestThrower::Open");
                ex.AddParameter(L"Registry key", L"HKEY_CURRENT_USER\\x");
                throw ex;
            }
            if (kind == 1)
                return ReportPlain(E_ACCESSDENIED, L"", L"help.chm");
            if (kind == 2)
                return ReportPlain(K_E_ERRORXML, L"plain words, not error XML", L"");
            if (kind == 3)
                throw 7;
            return S_OK;
        }
        K_COM_CATCH(L"CTestThrower::Fail", IID_ITestThrower)
    }

    static HRESULT ReportPlain(HRESULT hr, const wchar_t* description, const wchar_t* helpFile)
    {
        ICreateErrorInfo* create = nullptr;
        CreateErrorInfo(&create);
        create->SetDescription(const_cast<LPOLESTR>(description));
        create->SetHelpFile(const_cast<LPOLESTR>(helpFile));
        IErrorInfo* info = nullptr;
        create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
        SetErrorInfo(0, info);
        info->Release();
        create->Release();
        return hr;
    }

private:
    LONG m_refs = 1;
};

CKException CallThrough(ITestThrower* object, int kind)
{
    try {
        K_TRY {
            HRESULT hr = object->Fail(kind);
            if (FAILED(hr))
                _com_issue_errorex(hr, object, IID_ITestThrower);
        }
        K_CATCH(L"CCaller::Call")
    } catch (CKException& e) {
        return e;
    }
    return CKException();
}

} // namespace

TEST(Ladder, EachHandlerGivesItsCodeAndText)
{
    struct Case {
        const char* what;
        void (*thrower)();
        int code;
        std::wstring text;
    } cases[] = {
        {"CKException", [] { throw CKException(L"inner", 2009, L"f.cpp", 3, L"C::Inner"); }, K_ERROR_STACKTRACE,
         L"Stacktrace."},
        {"std::exception", [] { throw std::runtime_error("disk on fire"); }, K_ERROR_STD_EXCEPTION,
         L"std exception caught: disk on fire"},
        {"char*", [] { throw "narrow"; }, K_ERROR_CHAR_EXCEPTION, L"char* exception caught: narrow"},
        {"wchar_t*", [] { throw L"wide"; }, K_ERROR_WCHAR_EXCEPTION, L"wchar_t* exception caught: wide"},
        {"other", [] { throw 42; }, K_ERROR_UNHANDLED_EXCEPTION,
         L"Unhandled exception caught (Possibly caused by access violation)"},
        {"_com_error", [] { throw _com_error(E_OUTOFMEMORY); }, K_ERROR_STACKTRACE, L""},
    };
    for (const Case& c : cases) {
        CKException e = RunLadder(c.thrower);
        const size_t last = e.Root().Children().size() - 1;
        EXPECT_EQ(KEntryCode(e, last), c.code) << c.what;
        EXPECT_EQ(KEntryValue(e, last, L"description"), c.text) << c.what;
        EXPECT_EQ(e.GetValue(L"sourcefunction").empty(), false) << c.what;
        EXPECT_EQ(e.Root().Children().back()->GetChildValue(L"sourcefunction")[0], L"CLadderTest::Run") << c.what;
    }
    CKException com = RunLadder([] { throw _com_error(E_OUTOFMEMORY); });
    ASSERT_EQ(com.Root().Children().size(), 2u);
    EXPECT_EQ(KEntryCode(com, 0), static_cast<int>(E_OUTOFMEMORY));
}

TEST(Ladder, QuietBoundaryReturnsNormally)
{
    bool after = false;
    auto quiet = [&] {
        K_QUIET_TRY {
            throw std::runtime_error("swallowed");
        }
        K_QUIET_CATCH(L"CLadderTest::~CLadderTest")
        after = true;
    };
    EXPECT_NO_THROW(quiet());
    EXPECT_TRUE(after);
}

TEST(ComBoundary, ErrorXmlRoundTripThroughErrorInfo)
{
    CTestThrower object;
    CKException e = CallThrough(&object, 0);
    // Server: system entry, library entry, its trace step; caller: converted-error trace step.
    ASSERT_EQ(e.Root().Children().size(), 4u);
    EXPECT_EQ(KEntryCode(e, 0), static_cast<int>(0x80070002));
    EXPECT_EQ(KEntryValue(e, 1, L"description"), L"Failed to open registry key.");
    EXPECT_EQ(e.GetValue(L"Registrykey"), L"HKEY_CURRENT_USER\\x");
    EXPECT_EQ(KEntryCode(e, 2), K_ERROR_STACKTRACE);
    EXPECT_EQ(KEntryValue(e, 3, L"description"), L"");
    EXPECT_EQ(e.Root().Children()[2]->GetChildValue(L"sourcefunction")[0], L"CTestThrower::Fail");
    EXPECT_EQ(e.Root().Children()[3]->GetChildValue(L"sourcefunction")[0], L"CCaller::Call");
    int code = 0;
    ASSERT_TRUE(e.TryGetErrorCode(code));
    EXPECT_EQ(code, 2004);
}

TEST(ComBoundary, BoundaryReturnsErrorXmlHResultWithErrorInfo)
{
    // The class's ProgID becomes the error's source.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{5B0C1D52-2D7B-4B0E-9B7D-3C1E6A0F4A12}\\ProgID", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t progId[] = L"KLibTest.Thrower.1";
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progId), sizeof(progId));
    RegCloseKey(key);

    CTestThrower object;
    EXPECT_EQ(object.Fail(3), K_E_ERRORXML);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    GUID guid = GUID_NULL;
    BSTR source = nullptr;
    info->GetDescription(&description);
    info->GetGUID(&guid);
    info->GetSource(&source);
    info->Release();
    EXPECT_STREQ(source, L"KLibTest.Thrower.1");
    SysFreeString(source);
    CKException parsed;
    parsed.LoadXML(description);
    SysFreeString(description);
    EXPECT_TRUE(IsEqualGUID(guid, IID_ITestThrower));
    EXPECT_EQ(KEntryCode(parsed, 0), K_ERROR_UNHANDLED_EXCEPTION);
    EXPECT_EQ(object.Fail(9), S_OK);
}

TEST(ComBoundary, OtherHResultGivesOneEntryWithHelpFileAsSourceFile)
{
    CTestThrower object;
    CKException e = CallThrough(&object, 1);
    ASSERT_EQ(e.Root().Children().size(), 2u);
    EXPECT_EQ(KEntryCode(e, 0), static_cast<int>(E_ACCESSDENIED));
    EXPECT_FALSE(KEntryValue(e, 0, L"description").empty());
    EXPECT_EQ(e.GetValue(L"sourcefile"), L"help.chm");
}

TEST(ComBoundary, ErrorXmlHResultWithPlainTextKeepsTheText)
{
    CTestThrower object;
    CKException e = CallThrough(&object, 2);
    ASSERT_GE(e.Root().Children().size(), 1u);
    EXPECT_EQ(KEntryValue(e, 0, L"description"), L"plain words, not error XML");
    EXPECT_EQ(KEntryCode(e, 0), static_cast<int>(K_E_ERRORXML));
}
