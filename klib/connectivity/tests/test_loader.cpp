// The loaders: finding the module through the registry, counting, the watcher and its global
// events. These tests rewrite the library's registry values and run alone.
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "KVexaLoader.h"
#include "VexaSimControl.h"

namespace {

const char kKey[] = "SOFTWARE\\Vexa Diruz\\API\\";

std::string ReadValue(const char* name, DWORD& type, bool& present)
{
    char buffer[600] = {};
    DWORD size = sizeof(buffer) - 1;
    HKEY key = nullptr;
    present = false;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        present = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    return std::string(buffer, present ? size : 0);
}

void WriteValue(const char* name, DWORD type, const std::string& data)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
}

void DeleteValue(const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, name);
        RegCloseKey(key);
    }
}

void SetOptions(DWORD options)
{
    WriteValue("Options", REG_DWORD, std::string(reinterpret_cast<const char*>(&options), 4));
}

std::string Text(const std::string& s)
{
    return std::string(s.c_str()) + '\0';
}

void Signal(const wchar_t* name)
{
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    ASSERT_NE(event, nullptr);
    SetEvent(event);
    CloseHandle(event);
}

// The watcher opens (or creates) both events and resets them before it waits: signals are
// sent only once it is there.
void WaitForWatcher()
{
    for (int i = 0; i < 200; ++i) {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, KVEXA_RELOAD_EVENT);
        if (event) {
            CloseHandle(event);
            break;
        }
        Sleep(10);
    }
    Sleep(100);
}

// Polls a stub until it answers the expected code (the watcher acts on its own thread).
bool StubAnswers(DWORD expected)
{
    for (int i = 0; i < 200; ++i) {
        if (VEXACancel(12345) == expected)
            return true;
        Sleep(10);
    }
    return false;
}

class VexaLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_volApi = ReadValue("VolAPI", m_volType, m_volPresent);
        m_options = ReadValue("Options", m_optionsType, m_optionsPresent);
        ASSERT_TRUE(m_volPresent) << "the connectivity library is not registered";
        m_dll = std::string(m_volApi.c_str());
        m_folder = m_dll.substr(0, m_dll.find_last_of('\\') + 1);
        SetOptions(0);
    }
    void TearDown() override
    {
        WriteValue("VolAPI", m_volType, m_volApi);
        if (m_optionsPresent)
            WriteValue("Options", m_optionsType, m_options);
        else
            DeleteValue("Options");
    }
    bool Loaded(const std::string& name) { return GetModuleHandleA((m_folder + name).c_str()) != nullptr; }

    std::string m_volApi, m_options, m_dll, m_folder;
    DWORD m_volType = 0, m_optionsType = 0;
    bool m_volPresent = false, m_optionsPresent = false;
};

TEST_F(VexaLoader, CountsItsUsersAndUnloadsWithTheLast)
{
    EXPECT_EQ(VolAPI_Terminate(0), 0x80100004u);
    ASSERT_FALSE(Loaded("VexaAPI.dll"));
    ASSERT_EQ(VolAPI_Initialize(32, 0), 0u);
    ASSERT_EQ(VolAPI_Initialize(32, 0), 0u);
    EXPECT_TRUE(Loaded("VexaAPI.dll"));
    EXPECT_EQ(VEXACancel(12345), 0x80100014u); // the library's own answer for an unknown handle
    EXPECT_EQ(VolAPI_Terminate(0), 0u);
    EXPECT_TRUE(Loaded("VexaAPI.dll"));
    EXPECT_EQ(VolAPI_Terminate(0), 0u);
    EXPECT_FALSE(Loaded("VexaAPI.dll"));
    EXPECT_EQ(VEXACancel(12345), 0x80100004u);
    EXPECT_EQ(VEXAAllocFileDataMemory(4), nullptr);
    EXPECT_EQ(VolAPI_Terminate(0), 0x80100004u);
}




TEST_F(VexaLoader, NoWatcherWithOptionsBitZero)
{
    SetOptions(1);
    ASSERT_EQ(VolAPI_Initialize(32, 0), 0u);
    HANDLE unload = CreateEventW(nullptr, TRUE, FALSE, KVEXA_UNLOAD_EVENT);
    SetEvent(unload);
    Sleep(300);
    EXPECT_EQ(VEXACancel(12345), 0x80100014u);
    ResetEvent(unload);
    CloseHandle(unload);
    EXPECT_EQ(VolAPI_Terminate(0), 0u);
    EXPECT_FALSE(Loaded("VexaAPI.dll"));
}

TEST_F(VexaLoader, WatcherUnloadsAndReloadsOnTheGlobalEvents)
{
    ASSERT_EQ(VolAPI_Initialize(32, 0), 0u);
    ASSERT_EQ(OrbAPI_Initialize(10, 0), 0u);
    WaitForWatcher();
    Signal(KVEXA_UNLOAD_EVENT);
    EXPECT_TRUE(StubAnswers(0x80100004u));
    for (int i = 0; i < 100 && VEXAAllocString(L"x"); ++i)
        Sleep(10);
    EXPECT_EQ(VEXAAllocString(L"x"), nullptr);
    Signal(KVEXA_RELOAD_EVENT);
    EXPECT_TRUE(StubAnswers(0x80100014u));
    // The next Initialize after an unload loads again as well.
    Signal(KVEXA_UNLOAD_EVENT);
    EXPECT_TRUE(StubAnswers(0x80100004u));
    ASSERT_EQ(VolAPI_Initialize(32, 0), 0u);
    EXPECT_EQ(VEXACancel(12345), 0x80100014u);
    EXPECT_EQ(VolAPI_Terminate(0), 0u);
    EXPECT_EQ(VolAPI_Terminate(0), 0u);
    EXPECT_EQ(OrbAPI_Terminate(0), 0u);
    EXPECT_FALSE(Loaded("VexaAPI.dll"));
}

TEST_F(VexaLoader, NoCallRunsIntoAnUnloadedModule)
{
    ASSERT_EQ(VolAPI_Initialize(32, 0), 0u);
    WaitForWatcher();
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, strange{0};
    std::thread caller([&] {
        while (!stop) {
            DWORD r = VEXACancel(12345);
            if (r != 0x80100014u && r != 0x80100004u)
                ++strange;
            ++calls;
        }
    });
    for (int i = 0; i < 20; ++i) {
        Signal(KVEXA_UNLOAD_EVENT);
        Sleep(15);
        Signal(KVEXA_RELOAD_EVENT);
        Sleep(15);
    }
    stop = true;
    caller.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(strange.load(), 0);
    // A signal that comes while the watcher still handles the same event is reset with it:
    // once things are quiet, one more reload brings the module back.
    Sleep(300);
    Signal(KVEXA_RELOAD_EVENT);
    EXPECT_TRUE(StubAnswers(0x80100014u));
    EXPECT_EQ(VolAPI_Terminate(0), 0u);
}

// A failed Initialize keeps its count (the wrappers never give it back), so the family stays
// counted for the rest of the process: these cases come last.
TEST_F(VexaLoader, StartResultsOfTheLibrary)
{
    CVexaSimControl sim; // holds the module, so that the injection stays
    ASSERT_TRUE(sim.IsLoaded());
    sim.InjectResult(L"HubAPI_Initialize", 5);
    EXPECT_EQ(HubAPI_Initialize(32, 0), 0u);
    EXPECT_EQ(HubAPI_Terminate(0), 0u);
    sim.InjectResult(L"HubAPI_Initialize", 0x80100005);
    EXPECT_EQ(HubAPI_Initialize(32, 0), 0x80100005u);
    DWORD handle = 0;
    EXPECT_EQ(VEXAOpenDM(&handle), 0x80100004u);
    sim.ResetFaults();
}

TEST_F(VexaLoader, LoadsOnlyTheFullRegisteredPath)
{
    // A bare name would be found through the search path (the current folder holds it).
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryA(m_folder.c_str());
    WriteValue("VolAPI", REG_SZ, Text("VexaAPI.dll"));
    EXPECT_EQ(VolAPI_Initialize(32, 0), 0x80100100u);
    EXPECT_FALSE(Loaded("VexaAPI.dll"));
    SetCurrentDirectoryW(previous);
    DeleteValue("VolAPI");
    EXPECT_EQ(VolAPI_Initialize(32, 0), 0x80100100u);
    WriteValue("VolAPI", REG_SZ, Text(m_folder + "Missing.dll"));
    EXPECT_EQ(VolAPI_Initialize(32, 0), 0x80100100u);
}

TEST_F(VexaLoader, AModuleWithoutItsStartFunctionNeverCountsAsStarted)
{
    WriteValue("VolAPI", REG_SZ, Text(m_folder + "RawAPI.dll"));
    EXPECT_EQ(VolAPI_Initialize(32, 0), 0x80100101u);
    EXPECT_FALSE(Loaded("RawAPI.dll"));
    EXPECT_EQ(VolAPI_Initialize(32, 0), 0x80100101u);
    EXPECT_EQ(VEXACancel(12345), 0x80100004u);
}

} // namespace
