#include <gtest/gtest.h>

#include <atomic>

#include "KCOMClassFactory.h"
#include "KCOMUtilities.h"
#include "KException.h"
#include "KGUID.h"

namespace {

// {6A1F2B3C-4D5E-4F60-8172-93A4B5C6D7E8}
const GUID kGuid = {0x6a1f2b3c, 0x4d5e, 0x4f60, {0x81, 0x72, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8}};
const wchar_t kGuidText[] = L"{6a1f2b3c-4d5e-4f60-8172-93a4b5c6d7e8}";

TEST(GUIDText, RoundTripsInEveryAcceptedForm)
{
    EXPECT_EQ(CKGUID::GUIDToString(kGuid), kGuidText);
    EXPECT_EQ(CKGUID::GUIDToString(kGuid, true), std::wstring(kGuidText).substr(1, 36));
    const wchar_t* forms[] = {L"{6a1f2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", L"6a1f2b3c-4d5e-4f60-8172-93a4b5c6d7e8",
                              L"{6A1F2B3C-4D5E-4F60-8172-93A4B5C6D7E8}"};
    for (const wchar_t* form : forms)
        EXPECT_TRUE(IsEqualGUID(CKGUID::StringToGUID(form), kGuid)) << testing::PrintToString(std::wstring(form));
    EXPECT_TRUE(IsEqualGUID(CKGUID::StringToGUID(L""), GUID_NULL));
    const GUID a = CKGUID::CreateGUID(), b = CKGUID::CreateGUID();
    EXPECT_FALSE(IsEqualGUID(a, b));
}

TEST(GUIDText, MalformedTextIsOneEntryWithTheHResult)
{
    for (const wchar_t* bad : {L"{6a1f2b3c-4d5e", L"not a guid"}) {
        try {
            CKGUID::StringToGUID(bad);
            ADD_FAILURE() << "no error";
        } catch (CKException& e) {
            ASSERT_EQ(e.Root().Children().size(), 2u); // the entry and the trace step
            EXPECT_LT(CKException::GetEntryErrorCode(e.GetLastEntry(true)), 0);
            EXPECT_LT(e.GetErrorCode(), 0);
        }
    }
}

// A class object registered in this process: counts how often COM asks for it.
class CountingFactory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IClassFactory)
            ++factoryQueries;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        ++instances;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return QueryInterface(iid, out); // the factory stands in for its product
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    std::atomic<long> refs{1};
    std::atomic<int> factoryQueries{0};
    std::atomic<int> instances{0};
};

TEST(COMCreation, CachedClassObjectIsAskedForOnce)
{
    CountingFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kGuid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    {
        CKCOMClassFactory cache;
        const int before = factory.factoryQueries.load();
        IUnknownPtr first = cache.CreateObject(kGuid, L"Test::Counting");
        IUnknownPtr second = cache.CreateObject(kGuid, L"Test::Counting");
        EXPECT_TRUE(first != nullptr);
        EXPECT_TRUE(second != nullptr);
        EXPECT_EQ(factory.instances.load(), 2);
        EXPECT_EQ(factory.factoryQueries.load() - before, 1);
        IUnknownPtr direct = CKCOMUtils::CreateObject(kGuid, nullptr);
        EXPECT_TRUE(direct != nullptr);
        EXPECT_EQ(factory.instances.load(), 3);
        cache.Clear();
    }
    CoRevokeClassObject(cookie);
    EXPECT_EQ(factory.refs.load(), 1);
}

TEST(COMCreation, SystemClassIsCreated)
{
    // MSXML 3's DOMDocument30.
    const CLSID domDocument30 = {0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
    IUnknownPtr document = CKCOMUtils::CreateObject(domDocument30, L"MSXML2::DOMDocument30");
    EXPECT_TRUE(document != nullptr);
}

TEST(COMCreation, UnregisteredClassNamesTheClass)
{
    // {0BADC1A5-0000-4000-8000-00000000DEAD}
    const CLSID missing = {0x0badc1a5, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0xde, 0xad}};
    struct Case {
        const wchar_t* progId;
        bool throughCache;
    } cases[] = {{L"Test::Missing", true}, {L"Test::Missing", false}, {nullptr, false}};
    for (const Case& c : cases) {
        try {
            CKCOMClassFactory cache;
            if (c.throughCache)
                cache.CreateObject(missing, c.progId);
            else
                CKCOMUtils::CreateObject(missing, c.progId);
            ADD_FAILURE() << "no error";
        } catch (CKException& e) {
            const CKXmlNode* entry = e.GetLastEntry(true);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(CKException::GetEntryErrorCode(entry), static_cast<int>(REGDB_E_CLASSNOTREG));
            EXPECT_EQ(*entry->GetChildValue(L"description"), CKException::GetSystemErrorMessage(REGDB_E_CLASSNOTREG));
            EXPECT_EQ(e.GetValue(L"ClassID"), L"0badc1a5-0000-4000-8000-00000000dead");
            EXPECT_EQ(e.GetValue(L"ProgID"), c.progId ? c.progId : L"");
            EXPECT_EQ(e.GetErrorCode(), REGDB_E_CLASSNOTREG);
        }
    }
}

} // namespace
