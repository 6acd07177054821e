// The ATL test class seen from another module: registration, creation by class id,
// IDispatch through the type library, error information and the connection point.
#include <atlcom.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AtlTestServer.h"

namespace {

// The class id as registry text. It has to denote the same class as CLSID_AtlTestObject, since the
// tests look up keys by one and create objects by the other.
const wchar_t* const kClsid = L"{6053A8D6-BBFB-483A-B842-65801AA67672}";

// Accepts REG_SZ values only, and a null name reads the default value. The "<missing>" marker
// keeps an absent value or one of another type distinct from an empty string, and shows up
// readably in a failed comparison.
std::wstring ReadString(HKEY root, const std::wstring& path, const wchar_t* name)
{
    wchar_t data[1024] = {};
    DWORD size = sizeof(data);
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return data;
}

bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A sink of _IAtlTestEvents that records what arrives.
class TestSink : public IDispatch {
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        // The event interface is answered with the plain IDispatch pointer, because a
        // dispinterface is called through Invoke alone. IPersist is claimed only when refuse is
        // set; the cast to IDispatch is harmless there, as the server merely tests whether the
        // query succeeds.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IAtlTestEvents) ||
            (refuse && IsEqualIID(iid, IID_IPersist))) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    // Never deletes: the sinks are locals of the test, which reads refs at the end to see whether
    // the server let go of them.
    STDMETHOD_(ULONG, Release)() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    // Type information and name lookup can stay unimplemented, since the server fires with the
    // fixed id 1 and asks for neither.
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Accepts exactly what Fire sends, id 1 with one argument, so any other call shape shows
        // up as a failure returned by Fire.
        if (id != 1 || !params || params->cArgs != 1) return DISP_E_MEMBERNOTFOUND;
        CComVariant text;
        text.ChangeType(VT_BSTR, &params->rgvarg[0]);
        // A BSTR may be null when the text is empty, and a wstring must not be built from null.
        received.push_back(text.bstrVal ? text.bstrVal : L"");
        return S_OK;
    }

    LONG refs = 1; // owned by the test
    bool refuse = false; // answers IPersist, which the test object's Advise turns away
    std::vector<std::wstring> received;
};

// Does what a scripting client does: turns the name into an id, then invokes it. An unknown name
// returns the lookup's error without reaching Invoke. Callers pass args in declaration order, and
// exception may be left null.
HRESULT InvokeByName(IDispatch* dispatch, const wchar_t* name, WORD flags, std::vector<CComVariant> args,
                     VARIANT* result, EXCEPINFO* exception = nullptr)
{
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    // DISPPARAMS expects the last argument first, so {5, 7} is passed as {7, 5}. These are shallow
    // copies: args still owns any strings and stays alive until the call returns, so the copies
    // must not be cleared.
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A property put must name its value argument DISPID_PROPERTYPUT; without it, type library
    // dispatch rejects the call.
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    UINT argError = 0;
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, exception, &argError);
}

TEST(AtlServer, RegistersThroughItsScripts)
{
    // This test only reads, so the server must have been registered before it runs.
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsid;
    EXPECT_EQ(L"AtlTestObject Class", ReadString(HKEY_CLASSES_ROOT, clsidKey, nullptr));
    EXPECT_EQ(L"QSyncTest.AtlTestObject.1", ReadString(HKEY_CLASSES_ROOT, clsidKey + L"\\ProgID", nullptr));
    EXPECT_EQ(L"Free", ReadString(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", L"ThreadingModel"));
    EXPECT_EQ(L"{92B9EC73-A5F0-40DF-ADB0-2F8EE1F91A65}", ReadString(HKEY_CLASSES_ROOT, clsidKey, L"AppID"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, clsidKey + L"\\Programmable"));
    EXPECT_EQ(L"AtlTestServer", ReadString(HKEY_CLASSES_ROOT, L"AppID\\{92B9EC73-A5F0-40DF-ADB0-2F8EE1F91A65}", nullptr));
    EXPECT_EQ(L"It's the test object",
              ReadString(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\QSyncTest\\") + kClsid, L"Name"));
    CLSID fromProgId = {};
    // The ProgID without a version number must lead to the same class as the versioned one stored
    // under the class key.
    ASSERT_EQ(S_OK, CLSIDFromProgID(L"QSyncTest.AtlTestObject", &fromProgId));
    EXPECT_TRUE(IsEqualCLSID(CLSID_AtlTestObject, fromProgId));
    const std::wstring module = ReadString(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", nullptr);
    EXPECT_NE(std::wstring::npos, module.find(L"AtlTestServer.dll"));
    // The type library is registered.
    CComPtr<ITypeLib> lib;
    // Loading by id, version 1.0, succeeds only if the registered path points to a library that
    // can be loaded. IDispatch on the test object depends on this library.
    EXPECT_EQ(S_OK, LoadRegTypeLib(LIBID_AtlTestLib, 1, 0, 0, &lib));
}

TEST(AtlServer, CreatedByClassIdDispatchesThroughTypeLibrary)
{
    CComPtr<IAtlTestObject> object;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AtlTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IAtlTestObject,
                                     reinterpret_cast<void**>(&object)));
    long sum = 0;
    EXPECT_EQ(S_OK, object->Add(2, 40, &sum));
    EXPECT_EQ(42, sum);

    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)));
    CComVariant result;
    ASSERT_EQ(S_OK, InvokeByName(dispatch, L"Add", DISPATCH_METHOD, {CComVariant(5), CComVariant(7)}, &result));
    // The sum pointer of the vtable call becomes the return value here; a long travels as VT_I4,
    // and 5 + 7 gives 12.
    EXPECT_EQ(VT_I4, result.vt);
    EXPECT_EQ(12, result.lVal);

    ASSERT_EQ(S_OK, InvokeByName(dispatch, L"Text", DISPATCH_PROPERTYPUT, {CComVariant(L"set by name")}, nullptr));
    // The variant is reused, so the integer from Add is cleared before the property is read into
    // it.
    result.Clear();
    ASSERT_EQ(S_OK, InvokeByName(dispatch, L"Text", DISPATCH_PROPERTYGET, {}, &result));
    ASSERT_EQ(VT_BSTR, result.vt);
    EXPECT_STREQ(L"set by name", result.bstrVal);

    CComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, dispatch->GetTypeInfo(0, 0, &info));
    // The name lookup fails, so Invoke is never reached.
    EXPECT_EQ(DISP_E_UNKNOWNNAME, InvokeByName(dispatch, L"NoSuchMethod", DISPATCH_METHOD, {}, nullptr));

    // Identity: IUnknown from any interface is the same pointer.
    CComPtr<IUnknown> first, second;
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&first));
    dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&second));
    EXPECT_EQ(first.p, second.p);
}

TEST(AtlServer, ErrorInfoIsVouchedForByISupportErrorInfo)
{
    CComPtr<IAtlTestObject> object;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AtlTestObject, nullptr, CLSCTX_ALL, IID_IAtlTestObject,
                                     reinterpret_cast<void**>(&object)));
    // The server passes E_INVALIDARG along with the description, and the same code must come back
    // unchanged.
    EXPECT_EQ(E_INVALIDARG, object->Fail(CComBSTR(L"the description")));
    CComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IAtlTestObject));
    // IAtlTestPlain is implemented but not vouched for. S_FALSE is a success code, so the exact
    // value has to be compared; SUCCEEDED would accept both answers.
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IAtlTestPlain));
    CComPtr<IErrorInfo> info;
    // GetErrorInfo also clears the thread's error object, so it is fetched once and all three
    // fields are read from that one pointer.
    ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
    CComBSTR description, source;
    GUID guid = {};
    info->GetDescription(&description);
    info->GetSource(&source);
    info->GetGUID(&guid);
    EXPECT_STREQ(L"the description", description);
    // The source is not passed in by the object: the error report looks it up from the class id,
    // which yields the versioned ProgID and so relies on the registration.
    EXPECT_STREQ(L"QSyncTest.AtlTestObject.1", source);
    EXPECT_TRUE(IsEqualGUID(IID_IAtlTestObject, guid));

    // Through IDispatch the error arrives as an exception.
    CComPtr<IDispatch> dispatch;
    object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    EXCEPINFO exception = {};
    // The method's own failure code is replaced by DISP_E_EXCEPTION, and its details move into the
    // EXCEPINFO.
    EXPECT_EQ(DISP_E_EXCEPTION,
              InvokeByName(dispatch, L"Fail", DISPATCH_METHOD, {CComVariant(L"by name")}, nullptr, &exception));
    EXPECT_STREQ(L"by name", exception.bstrDescription);
    // The caller owns the strings in a filled EXCEPINFO. SysFreeString accepts null, so fields
    // that were not set need no check.
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);
}

TEST(AtlServer, FiresThroughConnectionPointToTwoSinks)
{
    // Declared outside the block so that the sinks outlive the object, whose final release still
    // calls Release on the second one. Their counts are checked after that.
    TestSink first, second;
    {
        CComPtr<IAtlTestObject> object;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AtlTestObject, nullptr, CLSCTX_ALL, IID_IAtlTestObject,
                                         reinterpret_cast<void**>(&object)));
        CComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(S_OK, object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
        CComPtr<IConnectionPoint> point;
        // The object does implement IDispatch, but its connection point map lists only the event
        // interface.
        EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IDispatch, &point));
        ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IAtlTestEvents, &point));
        IID iid = {};
        point->GetConnectionInterface(&iid);
        EXPECT_TRUE(IsEqualIID(DIID__IAtlTestEvents, iid));
        CComPtr<IConnectionPointContainer> back;
        ASSERT_EQ(S_OK, point->GetConnectionPointContainer(&back));
        EXPECT_EQ(container.p, back.p);

        DWORD cookie1 = 0, cookie2 = 0;
        ASSERT_EQ(S_OK, point->Advise(&first, &cookie1));
        ASSERT_EQ(S_OK, point->Advise(&second, &cookie2));
        EXPECT_NE(cookie1, cookie2);
        long advised = 0;
        object->get_AdviseCount(&advised);
        EXPECT_EQ(2, advised); // the class's own Advise was reached

        // The replaced Advise refuses a sink after ATL took it, and undoes ATL's advise.
        TestSink refused;
        refused.refuse = true;
        DWORD cookie3 = 0;
        EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(&refused, &cookie3));
        EXPECT_EQ(1, refused.refs); // ATL's advise was undone and its reference released
        object->get_AdviseCount(&advised);
        // Still 2, because the refusal returns before the server's counter is raised.
        EXPECT_EQ(2, advised);
        // Fails before the sink is touched. The cookie passed is the live one of the first sink
        // and must survive this failure, as Unadvise needs it further down.
        EXPECT_EQ(E_POINTER, point->Advise(nullptr, &cookie1));

        ASSERT_EQ(S_OK, object->Fire(CComVariant(L"one")));
        CComPtr<IEnumConnections> connections;
        ASSERT_EQ(S_OK, point->EnumConnections(&connections));
        CONNECTDATA data[3] = {};
        ULONG fetched = 0;
        // Three entries are requested and two exist, so the call reports S_FALSE with two fetched.
        // S_OK would mean that all three were filled.
        EXPECT_EQ(S_FALSE, connections->Next(3, data, &fetched));
        EXPECT_EQ(2u, fetched);
        // Each entry returned carries a reference for the caller. Keeping it would leave the sink
        // counts above 1 at the end.
        for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
        connections.Release();

        ASSERT_EQ(S_OK, point->Unadvise(cookie1));
        // A spent cookie is rejected, and the server lowers its count only on success, so it reads
        // 1 rather than 0 below.
        EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(cookie1));
        object->get_AdviseCount(&advised);
        EXPECT_EQ(1, advised);
        ASSERT_EQ(S_OK, object->Fire(CComVariant(L"two")));
        // The object is released with the second sink still advised.
    }
    // The first sink was disconnected between the two events and so must have missed "two".
    EXPECT_EQ((std::vector<std::wstring>{L"one"}), first.received);
    EXPECT_EQ((std::vector<std::wstring>{L"one", L"two"}), second.received);
    EXPECT_EQ(1, first.refs);
    EXPECT_EQ(1, second.refs); // the final release let go of the still advised sink
}

// An outer object that aggregates the test object and forwards everything else to it.
class Outer : public IUnknown {
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        // The outer object answers IUnknown itself; passing that on would expose the inner
        // object's separate identity.
        if (IsEqualIID(iid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, ppv);
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    STDMETHOD_(ULONG, Release)() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }
    LONG refs = 1;
    // The inner object's own IUnknown, which does not delegate to the outer one. It carries one
    // reference that the test releases by hand, as Outer has no cleanup.
    IUnknown* inner = nullptr;
};

TEST(AtlServer, AggregatesAndCountsInModuleLock)
{
    Outer outer;
    // COM's aggregation rule: an outer object may ask only for IUnknown at creation, as it needs
    // the pointer that controls the inner object's lifetime. The next call breaks the rule by
    // asking for another interface and must be refused.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AtlTestObject, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&outer.inner)));
    IUnknown* wrong = nullptr;
    EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_AtlTestObject, &outer, CLSCTX_INPROC_SERVER,
                                                      IID_IAtlTestObject, reinterpret_cast<void**>(&wrong)));
    IAtlTestObject* object = nullptr;
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_IAtlTestObject, reinterpret_cast<void**>(&object)));
    IUnknown* identity = nullptr;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity); // the inner object answers with the outer identity
    identity->Release();
    long sum = 0;
    EXPECT_EQ(S_OK, object->Add(1, 1, &sum));
    EXPECT_EQ(2, sum);
    object->Release();
    // References taken through the inner object's interfaces count on the outer one. After both
    // releases only the test's own is left.
    EXPECT_EQ(1, outer.refs);

    // Takes no reference on the DLL; it is already loaded because the aggregated object still
    // exists.
    HMODULE module = GetModuleHandleW(L"AtlTestServer.dll");
    ASSERT_NE(nullptr, module);
    auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_NE(nullptr, canUnload);
    EXPECT_EQ(S_FALSE, canUnload()); // the aggregated object still lives
    outer.inner->Release();
    // Releasing the inner pointer destroys the last object and brings the module's count to zero.
    // This also holds only if the tests that ran earlier in the process left no object behind.
    EXPECT_EQ(S_OK, canUnload());
}

TEST(AtlServer, UnregistersCleanlyAndRegistersAgain)
{
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsid;
    // The path must be read first, since unregistering deletes the key that stores it.
    const std::wstring path = ReadString(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", nullptr);
    // An explicit load keeps the DLL in memory, so both function pointers stay valid until
    // FreeLibrary.
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(nullptr, module);
    auto unregister = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module, "DllUnregisterServer"));
    auto reregister = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module, "DllRegisterServer"));
    ASSERT_EQ(S_OK, unregister());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"QSyncTest.AtlTestObject"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"QSyncTest.AtlTestObject.1"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\{92B9EC73-A5F0-40DF-ADB0-2F8EE1F91A65}"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\QSyncTest\\") + kClsid));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QSyncTest")); // NoRemove
    // CLSID is shared by every COM class on the machine, so removing one class must never take it
    // along.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
    CComPtr<ITypeLib> lib;
    EXPECT_TRUE(FAILED(LoadRegTypeLib(LIBID_AtlTestLib, 1, 0, 0, &lib)));
    // With the class key gone, creation fails at the lookup, even though the DLL is still loaded.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_AtlTestObject, nullptr, CLSCTX_ALL, IID_IUnknown,
                                                    reinterpret_cast<void**>(&lib)));
    // Restores the registration that the other tests rely on. The checks since unregistering use
    // EXPECT rather than ASSERT, so a failed one does not end the test before this point.
    ASSERT_EQ(S_OK, reregister());
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32"));
    FreeLibrary(module);
}

} // namespace
