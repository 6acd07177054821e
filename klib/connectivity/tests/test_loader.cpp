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

bool IsSignalled(const wchar_t* name)
{
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (!event)
        return false;
    bool signalled = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return signalled;
}

// The watchers act on their own threads: every wait for them is on a state, with a time-out
// long enough for a loaded machine.
const DWORD kPatience = 30000;

template <typename Condition> bool Eventually(Condition condition)
{
    DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > kPatience)
            return false;
        Sleep(5);
    }
    return true;
}

// A watcher resets an event only after it has acted on it: both events clear means that no
// watcher is at work on a signal.
bool Quiet()
{
    return Eventually([] { return !IsSignalled(KVEXA_UNLOAD_EVENT) && !IsSignalled(KVEXA_RELOAD_EVENT); });
}

// Holds both events signalled while a family starts: its watcher resets them before its first
// wait, so once they are clear it is waiting and sees every signal that follows.
class CWatcherStart {
public:
    CWatcherStart()
    {
        const wchar_t* names[2] = {KVEXA_UNLOAD_EVENT, KVEXA_RELOAD_EVENT};
        for (int i = 0; i < 2; ++i) {
            m_events[i] = CreateEventW(nullptr, TRUE, FALSE, names[i]);
            SetEvent(m_events[i]);
        }
    }
    ~CWatcherStart()
    {
        for (HANDLE event : m_events)
            CloseHandle(event);
    }
    bool Waiting() const { return Quiet(); }

private:
    HANDLE m_events[2] = {};
};

// A watcher that is still starting drops what came before it: the signal is sent again until
// the condition holds. Only for bringing a second family's watcher up.
template <typename Condition> bool SignalUntil(const wchar_t* name, Condition condition)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start <= kPatience) {
        Signal(name);
        for (int i = 0; i < 50; ++i) {
            if (condition())
                return Quiet();
            Sleep(5);
        }
    }
    return false;
}

bool VolLoaded()
{
    return VEXACancel(12345) == 0x80100014u; // the library's own answer for an unknown handle
}

bool VolUnloaded()
{
    return VEXACancel(12345) == 0x80100004u;
}

bool OrbLoaded()
{
    wchar_t* text = VEXAAllocString(L"x");
    if (text)
        VEXAFreeString(text);
    return text != nullptr;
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
    // A family started with the bit clear shows when the signal has been acted on.
    SetOptions(0);
    {
        CWatcherStart start;
        ASSERT_EQ(OrbAPI_Initialize(10, 0), 0u);
        ASSERT_TRUE(start.Waiting());
    }
    Signal(KVEXA_UNLOAD_EVENT);
    ASSERT_TRUE(Eventually([] { return !OrbLoaded(); }));
    ASSERT_TRUE(Quiet());
    EXPECT_TRUE(VolLoaded());
    EXPECT_EQ(OrbAPI_Terminate(0), 0u);
    EXPECT_EQ(VolAPI_Terminate(0), 0u);
    EXPECT_FALSE(Loaded("VexaAPI.dll"));
}

TEST_F(VexaLoader, WatcherUnloadsAndReloadsOnTheGlobalEvents)
{
    {
        CWatcherStart start;
        ASSERT_EQ(VolAPI_Initialize(32, 0), 0u);
        ASSERT_TRUE(start.Waiting());
    }
    ASSERT_EQ(OrbAPI_Initialize(10, 0), 0u);
    ASSERT_TRUE(SignalUntil(KVEXA_UNLOAD_EVENT, [] { return VolUnloaded() && !OrbLoaded(); }));
    EXPECT_EQ(VEXAAllocString(L"x"), nullptr);
    // Both watchers are waiting now: one signal reaches every started family.
    Signal(KVEXA_RELOAD_EVENT);
    EXPECT_TRUE(Eventually([] { return VolLoaded() && OrbLoaded(); }));
    ASSERT_TRUE(Quiet());
    Signal(KVEXA_UNLOAD_EVENT);
    EXPECT_TRUE(Eventually([] { return VolUnloaded() && !OrbLoaded(); }));
    ASSERT_TRUE(Quiet());
    Signal(KVEXA_RELOAD_EVENT);
    EXPECT_TRUE(Eventually([] { return VolLoaded() && OrbLoaded(); }));
    ASSERT_TRUE(Quiet());
    // The next Initialize after an unload loads again as well.
    Signal(KVEXA_UNLOAD_EVENT);
    EXPECT_TRUE(Eventually(VolUnloaded));
    ASSERT_TRUE(Quiet());
    ASSERT_EQ(VolAPI_Initialize(32, 0), 0u);
    EXPECT_TRUE(VolLoaded());
    EXPECT_EQ(VolAPI_Terminate(0), 0u);
    EXPECT_EQ(VolAPI_Terminate(0), 0u);
    EXPECT_EQ(OrbAPI_Terminate(0), 0u);
    EXPECT_FALSE(Loaded("VexaAPI.dll"));
}

TEST_F(VexaLoader, NoCallRunsIntoAnUnloadedModule)
{
    {
        CWatcherStart start;
        ASSERT_EQ(VolAPI_Initialize(32, 0), 0u);
        ASSERT_TRUE(start.Waiting());
    }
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
    ASSERT_TRUE(Quiet());
    Signal(KVEXA_RELOAD_EVENT);
    EXPECT_TRUE(Eventually(VolLoaded));
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(VolAPI_Terminate(0), 0u);
    EXPECT_FALSE(Loaded("VexaAPI.dll"));
}

TEST_F(VexaLoader, NoSignalActsAfterTheLastTerminate)
{
    // A reload that the watcher picked up while the last Terminate ran must not load a module
    // that nobody counts any more. The watcher is given the time that Terminate waits for it.
    for (int round = 0; round < 5; ++round) {
        {
            CWatcherStart start;
            ASSERT_EQ(VolAPI_Initialize(32, 0), 0u);
            ASSERT_TRUE(start.Waiting());
        }
        std::atomic<bool> stop{false};
        std::thread signaller([&] {
            // Its own handles: the events outlive the watcher that closes its own.
            HANDLE reload = CreateEventW(nullptr, TRUE, FALSE, KVEXA_RELOAD_EVENT);
            while (!stop)
                SetEvent(reload);
            ResetEvent(reload);
            CloseHandle(reload);
        });
        Sleep(20); // lets the watcher get busy
        EXPECT_EQ(VolAPI_Terminate(0), 0u);
        stop = true;
        signaller.join();
        DWORD begin = GetTickCount();
        bool loaded = false;
        while (!loaded && GetTickCount() - begin < 1000) {
            loaded = Loaded("VexaAPI.dll");
            Sleep(5);
        }
        ASSERT_FALSE(loaded) << "round " << round;
        ASSERT_EQ(VolAPI_Terminate(0), 0x80100004u);
    }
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
