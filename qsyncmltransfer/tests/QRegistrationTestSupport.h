// Test support of the registration tests: the values the DLL's scripts write, and the DLL
// loaded from where it is registered.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace registration_test {


constexpr const wchar_t* kLibid = L"{A09E4996-17F0-47F8-A285-CD8598F7FCC6}";
constexpr const wchar_t* kAppId = L"{82F41102-0970-4EC1-A194-1F63AE8A25CF}";
constexpr const wchar_t* kEnumClsid = L"{D244E3E5-ABAE-456A-8296-69A97E7F5978}";
constexpr const wchar_t* kTransfers = L"SOFTWARE\\Zelvar\\QPlatform\\Transfers";

// The five classes of the object map, in its order.
struct Registered {
    const wchar_t* clsid;
    const wchar_t* progId;
    const wchar_t* description;
    bool programmable;
};
constexpr Registered kClasses[] = {
    {L"{8618EA8E-0C09-44B4-AC69-5031B2982FE3}", L"QSyncMLTransfer._QSyncMLCallback", L"_QSyncMLCallback Class", false},
    {L"{4A09BCC8-4E8F-4C65-B243-151FC70BF203}", L"QSyncMLTransfer.QSyncMLTransfer1X", L"QSyncMLTransfer1X Class", true},
    {L"{4B233A1A-9ED6-403E-8DFE-54465B305330}", L"QSyncMLTransfer.QSyncMLTransfer2X", L"QSyncMLTransfer2X Class", true},
    {kEnumClsid, L"QSyncMLTransfer.QSyncMLTransferEnum", L"QSyncMLTransferEnum Class", true},
    {L"{3CB25F1D-DEF5-4334-A52E-8DE65C5BA43A}", L"QSyncMLTransfer.QSyncMLTransfer", L"QSyncMLTransfer Class", true},
};

inline std::wstring ReadString(HKEY root, const std::wstring& path, const wchar_t* name)
{
    wchar_t data[1024] = {};
    DWORD size = sizeof(data);
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return data;
}

inline bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

inline std::vector<std::wstring> SubKeys(HKEY root, const std::wstring& path)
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

inline std::wstring ModulePath() { return ReadString(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kEnumClsid + L"\\InprocServer32", nullptr); }

inline void ExpectRegistered()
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

} // namespace registration_test
