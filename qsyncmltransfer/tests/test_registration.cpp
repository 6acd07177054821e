// QSyncMLTransfer.dll as an installer and the host see it: the registry values its scripts write
// and remove, its exports by ordinal, its class objects and its lock count.
#include <atlbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QSyncMLTransfer.h"

namespace {

const wchar_t* const kLibid = L"{A09E4996-17F0-47F8-A285-CD8598F7FCC6}";
const wchar_t* const kAppId = L"{82F41102-0970-4EC1-A194-1F63AE8A25CF}";
const wchar_t* const kEnumClsid = L"{D244E3E5-ABAE-456A-8296-69A97E7F5978}";
const wchar_t* const kTransfers = L"SOFTWARE\\Zelvar\\QPlatform\\Transfers";

// The classes of the object map, in its order. Each transfer class adds its row when it is built.
struct Registered {
    const wchar_t* clsid;
    const wchar_t* progId;
    const wchar_t* description;
    bool programmable;
};
const Registered kClasses[] = {
    {L"{8618EA8E-0C09-44B4-AC69-5031B2982FE3}", L"QSyncMLTransfer._QSyncMLCallback", L"_QSyncMLCallback Class", false},
    {kEnumClsid, L"QSyncMLTransfer.QSyncMLTransferEnum", L"QSyncMLTransferEnum Class", true},
};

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

std::vector<std::wstring> SubKeys(HKEY root, const std::wstring& path)
{
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(name);
    }
    RegCloseKey(key);
    return names;
}

std::wstring ModulePath() { return ReadString(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kEnumClsid + L"\\InprocServer32", nullptr); }

void ExpectRegistered()
{
    for (const Registered& c : kClasses) {
        SCOPED_TRACE(c.progId);
        const std::wstring versioned = std::wstring(c.progId) + L".1";
        EXPECT_EQ(c.description, ReadString(HKEY_CLASSES_ROOT, versioned, nullptr));
        EXPECT_EQ(c.clsid, ReadString(HKEY_CLASSES_ROOT, versioned + L"\\CLSID", nullptr));
        EXPECT_EQ(c.description, ReadString(HKEY_CLASSES_ROOT, c.progId, nullptr));
        EXPECT_EQ(c.clsid, ReadString(HKEY_CLASSES_ROOT, std::wstring(c.progId) + L"\\CLSID", nullptr));
        EXPECT_EQ(versioned, ReadString(HKEY_CLASSES_ROOT, std::wstring(c.progId) + L"\\CurVer", nullptr));
        const std::wstring key = std::wstring(L"CLSID\\") + c.clsid;
        EXPECT_EQ(c.description, ReadString(HKEY_CLASSES_ROOT, key, nullptr));
        EXPECT_EQ(versioned, ReadString(HKEY_CLASSES_ROOT, key + L"\\ProgID", nullptr));
        EXPECT_EQ(c.progId, ReadString(HKEY_CLASSES_ROOT, key + L"\\VersionIndependentProgID", nullptr));
        EXPECT_EQ(c.programmable, KeyExists(HKEY_CLASSES_ROOT, key + L"\\Programmable"));
        const std::wstring server = ReadString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr);
        EXPECT_NE(std::wstring::npos, server.find(L"QSyncMLTransfer.dll")) << server;
        EXPECT_EQ(L"Free", ReadString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel"));
        EXPECT_EQ(kAppId, ReadString(HKEY_CLASSES_ROOT, key, L"AppID"));
        EXPECT_EQ(kLibid, ReadString(HKEY_CLASSES_ROOT, key + L"\\TypeLib", nullptr));
    }
    EXPECT_EQ(L"QSyncMLTransfer", ReadString(HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + kAppId, nullptr));
    EXPECT_EQ(kAppId, ReadString(HKEY_CLASSES_ROOT, L"AppID\\QSyncMLTransfer.DLL", L"AppID"));
    // Only the enumerator is listed among the host's transfers.
    EXPECT_EQ(std::vector<std::wstring>{kEnumClsid}, SubKeys(HKEY_LOCAL_MACHINE, kTransfers));
    EXPECT_EQ(L"Zelvar QPlatform SyncML transfer",
              ReadString(HKEY_LOCAL_MACHINE, std::wstring(kTransfers) + L"\\" + kEnumClsid, L"Name"));
    EXPECT_EQ(L"QSyncMLTransfer 1.0 Type Library",
              ReadString(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibid + L"\\1.0", nullptr));
}

// The registered DLL, loaded into this process as COM loads it.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = ModulePath();
        m_module = LoadLibraryW(m_path.c_str());
        ASSERT_NE(nullptr, m_module) << "QSyncMLTransfer.dll is not registered";
    }
    void TearDown() override
    {
        if (m_module) FreeLibrary(m_module);
    }
    template <class F>
    F Export(const char* name)
    {
        return reinterpret_cast<F>(GetProcAddress(m_module, name));
    }

    std::wstring m_path;
    HMODULE m_module = nullptr;
};

typedef HRESULT(STDAPICALLTYPE* Plain)();
typedef HRESULT(STDAPICALLTYPE* GetClassObject)(REFCLSID, REFIID, void**);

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

TEST_F(ServerTest, UnregistrationRemovesItsKeysAndLeavesTheSharedRoots)
{
    // Under another thread locale; the call restores it.
    const LCID before = GetThreadLocale();
    SetThreadLocale(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT));
    const LCID german = GetThreadLocale();
    ASSERT_EQ(S_OK, Export<Plain>("DllUnregisterServer")());
    EXPECT_EQ(german, GetThreadLocale());
    for (const Registered& c : kClasses) {
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + c.clsid));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, c.progId));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(c.progId) + L".1"));
    }
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + kAppId));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\QSyncMLTransfer.DLL"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibid));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kTransfers) + L"\\" + kEnumClsid));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kTransfers));

    ASSERT_EQ(S_OK, Export<Plain>("DllRegisterServer")());
    EXPECT_EQ(german, GetThreadLocale());
    SetThreadLocale(before);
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
