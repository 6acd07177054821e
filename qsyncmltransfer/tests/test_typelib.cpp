// The registered type library as a client reads it: its entries in order, the interfaces'
// methods, the coclasses' interfaces (imported ones from their own libraries) and the constants.
#include <atlbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QEvent.h"
#include "QSyncMLConstants.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLTransfer.h"
#include "QTransfer.h"

namespace {

// The library is registered for its own locale, US English.
constexpr LCID kLocale = 1033;

CComPtr<ITypeLib> Library()
{
    CComPtr<ITypeLib> lib;
    EXPECT_EQ(S_OK, LoadRegTypeLib(LIBID_QSyncMLTransferLib, 1, 0, kLocale, &lib));
    return lib;
}

std::wstring Text(BSTR text) { return text ? text : L""; }

struct Entry {
    const wchar_t* name;
    TYPEKIND kind;
    const wchar_t* help;
};

TEST(TypeLibrary, LibraryAttributesAndEntriesInOrder)
{
    CComPtr<ITypeLib> lib = Library();
    ASSERT_TRUE(lib);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(S_OK, lib->GetLibAttr(&attr));
    EXPECT_EQ(1, attr->wMajorVerNum);
    EXPECT_EQ(0, attr->wMinorVerNum);
    EXPECT_EQ(1033u, attr->lcid);
    EXPECT_TRUE(IsEqualGUID(LIBID_QSyncMLTransferLib, attr->guid));
    lib->ReleaseTLibAttr(attr);
    CComBSTR name, help;
    ASSERT_EQ(S_OK, lib->GetDocumentation(-1, &name, &help, nullptr, nullptr));
    EXPECT_EQ(L"QSyncMLTransferLib", Text(name));
    EXPECT_EQ(L"QSyncMLTransfer 1.0 Type Library", Text(help));

    const Entry expected[] = {
        {L"QSyncMLTransferEnum", TKIND_COCLASS, L"QSyncMLTransferEnum Class"},
        {L"IQSyncMLTransferEnum", TKIND_DISPATCH, L"IQSyncMLTransferEnum Interface"},
        {L"QSyncMLTransfer1X", TKIND_COCLASS, L"QSyncMLTransfer1X Class"},
        {L"IQSyncMLTransferInit", TKIND_DISPATCH, L"IQSyncMLTransferInit Interface"},
        {L"QSyncMLTransfer2X", TKIND_COCLASS, L"QSyncMLTransfer2X Class"},
        {L"QSyncMLTransfer", TKIND_COCLASS, L"QSyncMLTransfer Class"},
        {L"_QSyncMLCallback", TKIND_COCLASS, L"_QSyncMLCallback Class"},
        {L"_IQSyncMLCallback", TKIND_INTERFACE, L"_IQSyncMLCallback Interface"},
        {L"QSyncMLConstants", TKIND_MODULE, L"QSyncML Constants"},
    };
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), lib->GetTypeInfoCount());
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        CComBSTR entryName, entryHelp;
        TYPEKIND kind;
        ASSERT_EQ(S_OK, lib->GetTypeInfoType(i, &kind));
        ASSERT_EQ(S_OK, lib->GetDocumentation(static_cast<INT>(i), &entryName, &entryHelp, nullptr, nullptr));
        EXPECT_EQ(expected[i].name, Text(entryName)) << i;
        EXPECT_EQ(expected[i].kind, kind) << i;
        EXPECT_EQ(expected[i].help, Text(entryHelp)) << i;
    }
}

CComPtr<ITypeInfo> InfoOf(const GUID& guid)
{
    CComPtr<ITypeInfo> info;
    CComPtr<ITypeLib> lib = Library();
    if (lib) {
        EXPECT_EQ(S_OK, lib->GetTypeInfoOfGuid(guid, &info));
    }
    return info;
}

WORD FlagsOf(ITypeInfo* info)
{
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) return 0;
    const WORD flags = attr->wTypeFlags;
    info->ReleaseTypeAttr(attr);
    return flags;
}

TEST(TypeLibrary, InitHasDispid1WithItsParameterNames)
{
    CComPtr<ITypeInfo> info = InfoOf(IID_IQSyncMLTransferInit);
    ASSERT_TRUE(info);
    EXPECT_EQ(TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE, FlagsOf(info));
    HREFTYPE href;
    CComPtr<ITypeInfo> vtable;
    ASSERT_EQ(S_OK, info->GetRefTypeOfImplType(static_cast<UINT>(-1), &href));
    ASSERT_EQ(S_OK, info->GetRefTypeInfo(href, &vtable));
    EXPECT_TRUE(FlagsOf(vtable) & TYPEFLAG_FOLEAUTOMATION);

    BSTR names[4] = {};
    UINT count = 0;
    ASSERT_EQ(S_OK, info->GetNames(1, names, 4, &count));
    std::vector<std::wstring> got;
    for (UINT i = 0; i < count; ++i) {
        got.push_back(names[i]);
        SysFreeString(names[i]);
    }
    EXPECT_EQ((std::vector<std::wstring>{L"Init", L"strSerialNumber", L"piConfig"}), got);

    // Late binding finds it by name.
    LPOLESTR name = const_cast<LPOLESTR>(L"Init");
    MEMBERID id = 0;
    ASSERT_EQ(S_OK, info->GetIDsOfNames(&name, 1, &id));
    EXPECT_EQ(1, id);
}

TEST(TypeLibrary, EnumInterfaceIsDualWithoutOwnMembersAndCallbackIsPlain)
{
    CComPtr<ITypeInfo> enumInfo = InfoOf(IID_IQSyncMLTransferEnum);
    ASSERT_TRUE(enumInfo);
    EXPECT_TRUE(FlagsOf(enumInfo) & TYPEFLAG_FDUAL);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, enumInfo->GetTypeAttr(&attr));
    EXPECT_EQ(7, attr->cFuncs); // IUnknown and IDispatch only
    enumInfo->ReleaseTypeAttr(attr);

    CComPtr<ITypeInfo> callback = InfoOf(IID__IQSyncMLCallback);
    ASSERT_TRUE(callback);
    EXPECT_FALSE(FlagsOf(callback) & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE));
    BSTR names[3] = {};
    UINT count = 0;
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(S_OK, callback->GetFuncDesc(0, &desc));
    ASSERT_EQ(1, desc->cParams);
    EXPECT_EQ(VT_PTR, desc->lprgelemdescParam[0].tdesc.vt);
    EXPECT_EQ(VT_VOID, desc->lprgelemdescParam[0].tdesc.lptdesc->vt);
    ASSERT_EQ(S_OK, callback->GetNames(desc->memid, names, 3, &count));
    callback->ReleaseFuncDesc(desc);
    ASSERT_EQ(2u, count);
    EXPECT_EQ(std::wstring(L"Init"), names[0]);
    EXPECT_EQ(std::wstring(L"pSyncMLCallbackIF"), names[1]);
    for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
}

struct Implemented {
    GUID iid;
    GUID libid; // the library that declares it
    INT flags;
};

void ExpectInterfaces(const CLSID& clsid, const std::vector<Implemented>& expected)
{
    CComPtr<ITypeInfo> info = InfoOf(clsid);
    ASSERT_TRUE(info);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    const UINT count = attr->cImplTypes;
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCANCREATE);
    info->ReleaseTypeAttr(attr);
    ASSERT_EQ(expected.size(), count);
    for (UINT i = 0; i < count; ++i) {
        HREFTYPE href;
        INT flags = 0;
        CComPtr<ITypeInfo> implemented;
        ASSERT_EQ(S_OK, info->GetRefTypeOfImplType(i, &href));
        ASSERT_EQ(S_OK, info->GetImplTypeFlags(i, &flags));
        ASSERT_EQ(S_OK, info->GetRefTypeInfo(href, &implemented));
        TYPEATTR* implAttr = nullptr;
        ASSERT_EQ(S_OK, implemented->GetTypeAttr(&implAttr));
        EXPECT_TRUE(IsEqualGUID(expected[i].iid, implAttr->guid)) << i;
        implemented->ReleaseTypeAttr(implAttr);
        EXPECT_EQ(expected[i].flags, flags) << i;
        CComPtr<ITypeLib> container;
        UINT index = 0;
        ASSERT_EQ(S_OK, implemented->GetContainingTypeLib(&container, &index));
        TLIBATTR* libAttr = nullptr;
        ASSERT_EQ(S_OK, container->GetLibAttr(&libAttr));
        EXPECT_TRUE(IsEqualGUID(expected[i].libid, libAttr->guid)) << i;
        container->ReleaseTLibAttr(libAttr);
    }
}

TEST(TypeLibrary, CoclassesNameTheirInterfacesFromTheDeclaringLibraries)
{
    const INT kDefault = IMPLTYPEFLAG_FDEFAULT;
    const INT kSource = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
    const GUID own = LIBID_QSyncMLTransferLib;
    const GUID transfer = LIBID_QTransferLib;
    const GUID events = LIBID_QEventLib;
    ExpectInterfaces(CLSID_QSyncMLTransferEnum, {{IID_IQSyncMLTransferEnum, own, kDefault},
                                                 {IID_IQTransferEnum, transfer, 0},
                                                 {IID_IQTransferEnum2, transfer, 0},
                                                 {DIID__IQEventSink, events, kSource}});
    ExpectInterfaces(CLSID_QSyncMLTransfer1X, {{IID_IQSyncMLTransferInit, own, kDefault},
                                               {IID_IQTransferInfo, transfer, 0},
                                               {IID_IQTransfer, transfer, 0},
                                               {DIID__IQEventSink, events, kSource}});
    ExpectInterfaces(CLSID_QSyncMLTransfer2X, {{IID_IQSyncMLTransferInit, own, kDefault},
                                               {IID_IQTransferInfo, transfer, 0},
                                               {IID_IQTransfer, transfer, 0},
                                               {IID_IQEventControl, events, 0},
                                               {DIID__IQEventSink, events, kSource}});
    ExpectInterfaces(CLSID_QSyncMLTransfer, {{IID_IQSyncMLTransferInit, own, kDefault},
                                             {IID_IQTransferInfo, transfer, 0},
                                             {IID_IQTransferInfo2, transfer, 0},
                                             {IID_IQTransfer, transfer, 0},
                                             {IID_IQEventControl, events, 0},
                                             {DIID__IQEventSink, events, kSource}});
    ExpectInterfaces(CLSID__QSyncMLCallback, {{IID__IQSyncMLCallback, own, kDefault},
                                              {IID_IQSyncMLData, LIBID_QSyncMLLib, 0},
                                              {IID_IQSyncMLEvents, LIBID_QSyncMLLib, 0}});
}

TEST(TypeLibrary, ConstantsReadBackWithTheirValues)
{
    CComPtr<ITypeLib> lib = Library();
    ASSERT_TRUE(lib);
    CComPtr<ITypeInfo> module;
    for (UINT i = 0; i < lib->GetTypeInfoCount() && !module; ++i) {
        TYPEKIND kind;
        if (SUCCEEDED(lib->GetTypeInfoType(i, &kind)) && kind == TKIND_MODULE) {
            lib->GetTypeInfo(i, &module);
        }
    }
    ASSERT_TRUE(module);
    const std::pair<const wchar_t*, const wchar_t*> expected[] = {
        {L"SYNCML_NS", SYNCML_NS},
        {L"SYNCML_EVENT_PROPERTY_STARTSEND", L"StartSend"},
        {L"SYNCML_PROPERTY_COPYTRS", L"CopyTRSSupport"},
    };
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, module->GetTypeAttr(&attr));
    const WORD count = attr->cVars;
    module->ReleaseTypeAttr(attr);
    ASSERT_EQ(3, count);
    for (WORD i = 0; i < count; ++i) {
        VARDESC* desc = nullptr;
        ASSERT_EQ(S_OK, module->GetVarDesc(i, &desc));
        EXPECT_EQ(VAR_CONST, desc->varkind);
        ASSERT_EQ(VT_BSTR, desc->lpvarValue->vt);
        CComBSTR name;
        module->GetDocumentation(desc->memid, &name, nullptr, nullptr, nullptr);
        EXPECT_EQ(expected[i].first, Text(name));
        EXPECT_EQ(expected[i].second, Text(desc->lpvarValue->bstrVal));
        module->ReleaseVarDesc(desc);
    }
    // The same host as the other transfer namespaces.
    EXPECT_EQ(std::wstring(Q_PLATFORM_NS_HOST) + L"/Qfab/ns/transfer#syncml", SYNCML_NS);
}

} // namespace
