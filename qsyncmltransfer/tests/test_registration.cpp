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


// Looks up each export twice, by number and by name, and compares the addresses. An export that
// moved to another ordinal fails here even though a lookup by name would still find it.
TEST_F(ServerTest, ExportsByOrdinalInTheirOrder)
{
    const char* const names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"};
    for (WORD ordinal = 1; ordinal <= 4; ++ordinal) {
        // MAKEINTRESOURCEA puts the ordinal in the low word of the name pointer. GetProcAddress
        // reads a pointer with a zero high word as an ordinal, not as text.
        FARPROC byOrdinal = GetProcAddress(m_module, MAKEINTRESOURCEA(ordinal));
        EXPECT_NE(nullptr, byOrdinal);
        // Ordinals start at 1 and the array at 0, so ordinal 3 is compared with names[2],
        // "DllRegisterServer".
        EXPECT_EQ(byOrdinal, GetProcAddress(m_module, names[ordinal - 1])) << names[ordinal - 1];
    }
}

TEST_F(ServerTest, ResourcesAndVersionInformation)
{
    // The registry scripts 101 to 106 in US English, the type library, the manifest.
    for (WORD id = 101; id <= 106; ++id)
        EXPECT_NE(nullptr, FindResourceExW(m_module, L"REGISTRY", MAKEINTRESOURCEW(id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US))) << id;
    EXPECT_NE(nullptr, FindResourceW(m_module, MAKEINTRESOURCEW(1), L"TYPELIB"));
    EXPECT_NE(nullptr, FindResourceW(m_module, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24)));
    wchar_t name[64] = {};
    // LoadStringW returns the number of characters without the terminator: "QSyncMLTransfer" has
    // 15.
    EXPECT_EQ(15, LoadStringW(m_module, 100, name, 64));
    EXPECT_EQ(std::wstring(L"QSyncMLTransfer"), name);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(m_path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    // VerQueryValueW hands out pointers into this buffer instead of copies, so it has to outlive
    // fixed and each value read below.
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(m_path.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first, so the high word 2 is the major number and 7 the minor.
    // With 66 and 0 from the next field the version reads 2.7.66.0.
    EXPECT_EQ(MAKELONG(7, 2), fixed->dwFileVersionMS);
    EXPECT_EQ(MAKELONG(0, 66), fixed->dwFileVersionLS);
    EXPECT_EQ(MAKELONG(7, 2), fixed->dwProductVersionMS);
    EXPECT_EQ(MAKELONG(0, 66), fixed->dwProductVersionLS);
    const std::pair<const wchar_t*, const wchar_t*> texts[] = {
        {L"CompanyName", L"Zelvar"},
        {L"ProductName", L"Zelvar Q Platform"},
        {L"InternalName", L"Zelvar Q Platform"},
        {L"FileDescription", L"Zelvar Q Platform"},
    };
    for (const auto& text : texts) {
        wchar_t* value = nullptr;
        // The block name is the language 0409 (US English) followed by the code page 04b0 (1200,
        // Unicode), both in hexadecimal.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + text.first;
        ASSERT_TRUE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << text.first;
        EXPECT_EQ(std::wstring(text.second), value);
    }
}

TEST_F(ServerTest, RegistrationWritesTheScriptsValues)
{
    ExpectRegistered();
}

// Follows DllCanUnloadNow through the life of the server's objects: S_OK while none exists,
// S_FALSE while an instance or a server lock is held, and S_OK again afterwards.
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
        // The inner block ends the life of both instances before the next unload check. The
        // aggregated object is declared after its outer object and is therefore released first.
        CComPtr<IUnknown> enumerator;
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&enumerator)));
        EXPECT_EQ(S_FALSE, canUnloadNow());
        // Aggregated creation is supported.
        CComPtr<IUnknown> inner;
        // The enumerator serves as the controlling outer object. COM requires IID_IUnknown to be
        // requested when an object is created as part of another.
        EXPECT_EQ(S_OK, factory->CreateInstance(enumerator, IID_IUnknown, reinterpret_cast<void**>(&inner)));
    }
    // Both factory pointers are still held here, so references to the class object alone must not
    // keep the server loaded.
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
    // Init belongs to the transfer objects; the enumerator must refuse that interface.
    EXPECT_EQ(E_NOINTERFACE, enumerator->QueryInterface(IID_IQSyncMLTransferInit, reinterpret_cast<void**>(&none)));
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(S_OK, enumerator->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)));
    CComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, dispatch->GetTypeInfo(0, 0, &info));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    // The type information behind IDispatch has to describe the enumerator's own interface. A
    // mismatch does not end the test, so the attributes are still given back.
    EXPECT_TRUE(IsEqualGUID(IID_IQSyncMLTransferEnum, attr->guid));
    // The TYPEATTR belongs to the type information and has to be returned through it, while info
    // is still held.
    info->ReleaseTypeAttr(attr);
}

} // namespace
