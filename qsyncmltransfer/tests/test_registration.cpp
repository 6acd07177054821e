// QSyncMLTransfer.dll as an installer and the host see it: the registry values its scripts write
// and remove, its exports by ordinal, its class objects and its lock count.
#include <atlbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QRegistrationTestSupport.h"
#include "QSyncMLTransfer.h"

using namespace registration_test;

namespace {


TEST_F(ServerTest, ExportsByOrdinalInTheirOrder)
{
    const char* const names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"};
    for (WORD ordinal = 1; ordinal <= 4; ++ordinal) {
        FARPROC byOrdinal = GetProcAddress(m_module, MAKEINTRESOURCEA(ordinal));
        EXPECT_NE(nullptr, byOrdinal);
        EXPECT_EQ(byOrdinal, GetProcAddress(m_module, names[ordinal - 1])) << names[ordinal - 1];
    }
}

TEST_F(ServerTest, RegistrationWritesTheScriptsValues)
{
    ExpectRegistered();
}

TEST_F(ServerTest, ClassObjectsAndLockCount)
{
    GetClassObject getClassObject = Export<GetClassObject>("DllGetClassObject");
    Plain canUnloadNow = Export<Plain>("DllCanUnloadNow");
    IUnknown* unknown = nullptr;
    const CLSID unknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(unknownClass, IID_IClassFactory, reinterpret_cast<void**>(&unknown)));
    EXPECT_EQ(nullptr, unknown);

    EXPECT_EQ(S_OK, canUnloadNow());
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, getClassObject(CLSID_QSyncMLTransferEnum, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    CComPtr<IClassFactory> again;
    ASSERT_EQ(S_OK, getClassObject(CLSID_QSyncMLTransferEnum, IID_IClassFactory, reinterpret_cast<void**>(&again)));
    EXPECT_TRUE(factory.IsEqualObject(again)); // created once, kept
    {
        CComPtr<IUnknown> enumerator;
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&enumerator)));
        EXPECT_EQ(S_FALSE, canUnloadNow());
        // Aggregated creation is supported.
        CComPtr<IUnknown> inner;
        EXPECT_EQ(S_OK, factory->CreateInstance(enumerator, IID_IUnknown, reinterpret_cast<void**>(&inner)));
    }
    EXPECT_EQ(S_OK, canUnloadNow());
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_FALSE, canUnloadNow());
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(S_OK, canUnloadNow());
}

TEST_F(ServerTest, EnumeratorByProgIdAnswersItsInterfaces)
{
    CLSID clsid;
    ASSERT_EQ(S_OK, CLSIDFromProgID(L"QSyncMLTransfer.QSyncMLTransferEnum", &clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_QSyncMLTransferEnum, clsid));
    CComPtr<IUnknown> enumerator;
    ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&enumerator)));
    const IID* const answered[] = {&IID_IQSyncMLTransferEnum, &IID_IDispatch, &IID_ISupportErrorInfo,
                                   &IID_IQTransferEnum, &IID_IQTransferEnum2, &IID_IConnectionPointContainer};
    for (const IID* iid : answered) {
        CComPtr<IUnknown> part;
        EXPECT_EQ(S_OK, enumerator->QueryInterface(*iid, reinterpret_cast<void**>(&part)));
    }
    CComPtr<IUnknown> none;
    EXPECT_EQ(E_NOINTERFACE, enumerator->QueryInterface(IID_IQSyncMLTransferInit, reinterpret_cast<void**>(&none)));
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(S_OK, enumerator->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)));
    CComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, dispatch->GetTypeInfo(0, 0, &info));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    EXPECT_TRUE(IsEqualGUID(IID_IQSyncMLTransferEnum, attr->guid));
    info->ReleaseTypeAttr(attr);
}

} // namespace
