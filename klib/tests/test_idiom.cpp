// The throw family, the catch policies and the scoped owners.
#include <gtest/gtest.h>

#include <stdexcept>

#include "KComBoundary.h"
#include "KException.h"
#include "KFindHandleHolder.h"
#include "KHandleHolder.h"
#include "KScopeExit.h"
#include "KScopedHandle.h"
#include "KTestSupport.h"

namespace {

std::wstring SystemText(DWORD err) { return CKException::GetSystemErrorMessage(err); }

void ThrowLibraryCode()
{
    K_FUNCTION(L"CIdiomTest::ThrowLibraryCode");
    K_THROW(K_ERROR_NOT_SUPPORTED);
}

TEST(ThrowFamily, LibraryCodeCarriesItsOwnTextAndTheFunctionName)
{
    CKException e = CatchK([] { ThrowLibraryCode(); });
    EXPECT_EQ(KCodes(e), std::vector<int>({K_ERROR_NOT_SUPPORTED}));
    EXPECT_EQ(KEntryValue(e, 0, L"description"), L"Method not supported.");
    EXPECT_EQ(KEntryValue(e, 0, L"sourcefunction"), L"CIdiomTest::ThrowLibraryCode");
    EXPECT_NE(KEntryValue(e, 0, L"sourcefile").find(L"test_idiom.cpp"), std::wstring::npos);
}

TEST(ThrowFamily, ConditionFormsThrowOnlyWhenTheConditionHolds)
{
    K_FUNCTION(L"CIdiomTest::Conditions");
    EXPECT_NO_THROW(K_THROW_IF(false, K_ERROR_INVALID_PARAMETER));
    EXPECT_NO_THROW(K_THROW_IF_FAILED(S_FALSE));
    EXPECT_NO_THROW(K_THROW_IF_WIN32_ERROR(ERROR_SUCCESS));
    EXPECT_NO_THROW(K_THROW_IF_WIN32_BOOL_FALSE(TRUE));
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_NO_THROW(K_THROW_LAST_ERROR_IF(false));

    CKException e = CatchK([] {
        K_FUNCTION(L"CIdiomTest::Conditions");
        K_THROW_IF(true, K_ERROR_INVALID_PARAMETER, {L"Name", L"value"}, {L"Count", 26, true});
    });
    EXPECT_EQ(KCodes(e), std::vector<int>({K_ERROR_INVALID_PARAMETER}));
    EXPECT_EQ(KEntryValue(e, 0, L"Name"), L"value");
    EXPECT_EQ(KEntryValue(e, 0, L"Count"), L"0x1A");
}

TEST(ThrowFamily, FailedCallGivesTheSystemTextThenTheLibraryEntry)
{
    const std::wstring missing = L"C:\\no-such-folder-idiom\\file.txt";
    CKException e = CatchK([&] {
        K_FUNCTION(L"CIdiomTest::Delete");
        K_THROW_IF_WIN32_BOOL_FALSE(DeleteFileW(missing.c_str()), K_ERROR_DELETE_FILE, {L"File", missing});
    });
    ASSERT_EQ(KEntryCount(e), 2u);
    const int err = KEntryCode(e, 0);
    EXPECT_EQ(err & 0xFFFF0000, static_cast<int>(0x80070000));
    EXPECT_EQ(KEntryValue(e, 0, L"description"), SystemText(err & 0xFFFF));
    EXPECT_EQ(KEntryValue(e, 0, L"File"), L"<none>");
    EXPECT_EQ(KEntryCode(e, 1), K_ERROR_DELETE_FILE);
    EXPECT_EQ(KEntryValue(e, 1, L"description"), L"Failed to delete file.");
    EXPECT_EQ(KEntryValue(e, 1, L"File"), missing);
    EXPECT_EQ(KEntryValue(e, 1, L"sourcefunction"), L"CIdiomTest::Delete");
    EXPECT_EQ(e.GetErrorCode(), E_FAIL);
}

TEST(ThrowFamily, Win32AndHResultCodes)
{
    struct Case {
        const char* what;
        void (*raise)();
        int code;
        std::wstring text;
    } cases[] = {
        {"registry error",
         [] {
             K_FUNCTION(L"C::F");
             K_THROW_IF_WIN32_ERROR(ERROR_ACCESS_DENIED);
         },
         static_cast<int>(0x80070005), SystemText(ERROR_ACCESS_DENIED)},
        {"an HRESULT given as a LONG stays",
         [] {
             K_FUNCTION(L"C::F");
             K_THROW_WIN32(E_OUTOFMEMORY);
         },
         static_cast<int>(E_OUTOFMEMORY), SystemText(static_cast<DWORD>(E_OUTOFMEMORY))},
        {"error 0 is HRESULT 0 by default",
         [] {
             K_FUNCTION(L"C::F");
             K_THROW_WIN32(0);
         },
         0, SystemText(0)},
        {"error 0 mapped explicitly",
         [] {
             K_FUNCTION(L"C::F");
             K_THROW_WIN32_ZERO_AS(0, E_FAIL);
         },
         static_cast<int>(E_FAIL), SystemText(0)},
        {"a failed COM call",
         [] {
             K_FUNCTION(L"C::F");
             K_THROW_IF_FAILED(E_NOTIMPL);
         },
         static_cast<int>(E_NOTIMPL), SystemText(static_cast<DWORD>(E_NOTIMPL))},
        {"last error",
         [] {
             K_FUNCTION(L"C::F");
             SetLastError(ERROR_INVALID_HANDLE);
             K_THROW_LAST_ERROR();
         },
         static_cast<int>(0x80070006), SystemText(ERROR_INVALID_HANDLE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKException e = CatchK(c.raise);
        ASSERT_EQ(KEntryCount(e), 1u);
        EXPECT_EQ(KEntryCode(e, 0), c.code);
        EXPECT_EQ(KEntryValue(e, 0, L"description"), c.text);
        EXPECT_EQ(KEntryValue(e, 0, L"sourcefunction"), L"C::F");
    }
}

// ---- catch policies -------------------------------------------------------------------------

template <class Thrower>
void Rethrowing(Thrower thrower)
{
    K_FUNCTION(L"CIdiomTest::Rethrowing");
    K_TRY {
        thrower();
    }
    K_CATCH_RETHROW
}

template <class Thrower>
void ByHand(Thrower thrower)
{
    K_TRY {
        thrower();
    }
    K_CATCH(L"CIdiomTest::Rethrowing")
}

// Everything but the line: the new policy makes the entries the ladder made.
std::wstring WithoutLines(const CKException& e)
{
    std::wstring xml = e.GetXML();
    for (size_t at = xml.find(L"<sourceline>"); at != std::wstring::npos; at = xml.find(L"<sourceline>", at + 1)) {
        const size_t end = xml.find(L"</sourceline>", at);
        xml.erase(at + 12, end - at - 12);
    }
    return xml;
}

TEST(CatchPolicies, RethrowMakesTheLaddersEntries)
{
    const std::vector<void (*)()> throwers = {
        [] { ThrowLibraryCode(); }, [] { throw std::runtime_error("bad"); },
        [] { throw "narrow"; },     [] { throw L"wide"; },
        [] { throw 42; },           [] { _com_raise_error(E_ACCESSDENIED); },
    };
    for (size_t i = 0; i < throwers.size(); ++i) {
        SCOPED_TRACE(i);
        CKException viaPolicy = CatchK([&] { Rethrowing(throwers[i]); });
        CKException viaLadder = CatchK([&] { ByHand(throwers[i]); });
        EXPECT_FALSE(viaPolicy.IsEmpty());
        EXPECT_EQ(WithoutLines(viaPolicy), WithoutLines(viaLadder));
    }
    CKException e = CatchK([] { Rethrowing([] { throw std::runtime_error("bad"); }); });
    EXPECT_EQ(KCodes(e), std::vector<int>({K_ERROR_STD_EXCEPTION}));
    EXPECT_EQ(KEntryValue(e, 0, L"description"), L"std exception caught: bad");
    EXPECT_EQ(KEntryValue(e, 0, L"sourcefunction"), L"CIdiomTest::Rethrowing");
}

void WithDetails(bool fail, const std::wstring& path)
{
    K_FUNCTION(L"CIdiomTest::WithDetails");
    K_TRY {
        K_THROW_IF(fail, K_ERROR_OPEN_FILE);
    }
    K_CATCH_DETAILS(K_ERROR_COPY_FILE, {L"File", path})
}

void WithDetailsOf(bool fail, const std::wstring& path)
{
    K_FUNCTION(L"CIdiomTest::WithDetails");
    K_TRY {
        K_THROW_IF(fail, K_ERROR_OPEN_FILE);
    }
    K_CATCH_DETAILS_WITH([&](CKException& e) {
        e.AddEntry(KErrorText(K_ERROR_COPY_FILE), K_ERROR_COPY_FILE, K_WFILE, __LINE__, kFunctionName_);
        e.AddParameter(L"File", path);
    })
}

TEST(CatchPolicies, DetailsAreAddedOnTheWayOut)
{
    for (auto run : {WithDetails, WithDetailsOf}) {
        EXPECT_NO_THROW(run(false, L"a.txt"));
        CKException e = CatchK([&] { run(true, L"a.txt"); });
        EXPECT_EQ(KCodes(e),
                  std::vector<int>({K_ERROR_OPEN_FILE, K_ERROR_STACKTRACE, K_ERROR_COPY_FILE, K_ERROR_STACKTRACE}));
        EXPECT_EQ(KEntryValue(e, 2, L"File"), L"a.txt");
        EXPECT_EQ(KEntryValue(e, 2, L"sourcefunction"), L"CIdiomTest::WithDetails");
        EXPECT_EQ(KEntryValue(e, 3, L"sourcefunction"), L"CIdiomTest::WithDetails");
    }
}

int Swallowing(int policy)
{
    K_FUNCTION(L"CIdiomTest::Swallowing");
    int reached = 0;
    switch (policy) {
    case 0:
        K_TRY {
            K_THROW(K_ERROR_UNDEFINED);
        }
        K_CATCH_LOG
        reached = 10;
        break;
    case 1:
        K_TRY {
            throw std::runtime_error("gone");
        }
        K_CATCH_LOG_DESCRIPTION
        reached = 11;
        break;
    case 2:
        K_TRY {
            K_THROW(K_ERROR_UNDEFINED);
        }
        K_CATCH_LOG_RETURN(12)
        break;
    case 3:
        K_TRY {
            throw 1;
        }
        K_CATCH_RETURN(13)
        break;
    }
    return reached;
}

TEST(CatchPolicies, SwallowingPoliciesGoOnOrReturn)
{
    for (int policy = 0; policy < 4; ++policy)
        EXPECT_EQ(Swallowing(policy), 10 + policy);
}

// {0C9B3E58-1F51-4F2B-8C55-9A61D0E4C701}
const CLSID CLSID_IdiomObject = {0x0c9b3e58, 0x1f51, 0x4f2b, {0x8c, 0x55, 0x9a, 0x61, 0xd0, 0xe4, 0xc7, 0x01}};

struct CIdiomObject {
    static const CLSID& GetObjectCLSID() { return CLSID_IdiomObject; }
    HRESULT Run(bool fail)
    {
        K_FUNCTION(L"CIdiomObject::Run");
        K_COM_TRY {
            K_THROW_IF(fail, K_ERROR_NOT_INITIALIZED);
            return S_OK;
        }
        K_CATCH_COM(IID_IUnknown)
    }
};

TEST(CatchPolicies, ComBoundaryReadsTheFunctionName)
{
    CIdiomObject object;
    EXPECT_EQ(object.Run(false), S_OK);
    EXPECT_EQ(object.Run(true), K_E_ERRORXML);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    ASSERT_NE(info, nullptr);
    BSTR raw = nullptr;
    info->GetDescription(&raw);
    info->Release();
    CKBstr description(raw);
    CKException e;
    e.LoadXML(description.Get());
    EXPECT_EQ(KCodes(e), std::vector<int>({K_ERROR_NOT_INITIALIZED, K_ERROR_STACKTRACE}));
    EXPECT_EQ(KEntryValue(e, 1, L"sourcefunction"), L"CIdiomObject::Run");
}

// ---- owners ---------------------------------------------------------------------------------

TEST(ScopedOwners, ReleaseOnceAndHandOver)
{
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        CKHandleHolder holder(raw);
        EXPECT_TRUE(holder.IsValid());
        CKHandle moved(std::move(holder));
        EXPECT_FALSE(holder.IsValid());
        EXPECT_EQ(moved.Get(), raw);
    }
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(raw, &flags)); // closed by the owner it was moved to

    CKHandleHolder invalid(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(invalid.IsValid());
    invalid.Close();

    WIN32_FIND_DATAW data;
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    CKFindHandleHolder find(FindFirstFileW((std::wstring(system) + L"\\*").c_str(), &data));
    EXPECT_TRUE(find.IsValid());
    find.Close();
    EXPECT_FALSE(find.IsValid());
}

TEST(ScopedOwners, ModuleBstrSafeArrayAndLocalMemory)
{
    {
        CKModule module(LoadLibraryW(L"msxml3.dll"));
        ASSERT_TRUE(module);
        HMODULE again = LoadLibraryW(L"msxml3.dll");
        EXPECT_EQ(again, module.Get());
        FreeLibrary(again);
    }
    {
        CKBstr text(SysAllocString(L"kept"));
        EXPECT_EQ(SysStringLen(text.Get()), 4u);
        BSTR given = text.Release();
        EXPECT_FALSE(text);
        SysFreeString(given);
    }
    {
        CKSafeArray array(SafeArrayCreateVector(VT_UI1, 0, 16));
        ASSERT_TRUE(array);
        EXPECT_EQ(array.Get()->rgsabound[0].cElements, 16u);
    }
    CKLocalMemory<wchar_t> message;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<LPWSTR>(message.Put()), 0, nullptr);
    EXPECT_GT(length, 0u);
    EXPECT_TRUE(message);
}

TEST(ScopedOwners, ScopeExitRunsUnlessDismissed)
{
    int runs = 0;
    {
        CKScopeExit count([&] { ++runs; });
    }
    {
        CKScopeExit skipped([&] { ++runs; });
        skipped.Dismiss();
    }
    try {
        CKScopeExit onThrow([&] { ++runs; });
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(runs, 2);
}

} // namespace
