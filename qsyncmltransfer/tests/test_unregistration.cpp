// Unregistration and registration again, under another thread locale: the DLL's keys go, the
// shared roots stay, the values come back, and the caller's locale is restored. Runs while the
// DLL's fixture is cleaned up, when no other test uses the registration.
#include <atlbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QRegistrationTestSupport.h"
#include "QSyncMLTransfer.h"

using namespace registration_test;

namespace {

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

} // namespace
