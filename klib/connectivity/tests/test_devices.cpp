// The device manager and the connection root against the simulated library.
#include <windows.h>

#include <atomic>

#include "KVEXADeviceManager.h"
#include "KVEXAFileSystem.h"
#include "KVexaAPI.h"
#include "VexaTestSupport.h"

namespace {

class DeviceManager : public VexaPhoneTest {};

TEST_F(DeviceManager, ListsPhonesWithTheirConnectionsAndFacts)
{
    m_sim.AddPhone(L"SN2", L"Phone two");
    m_sim.SetPhoneValue(L"SN2", L"Connection1", L"State", L"8");
    m_sim.SetPhoneValue(L"SN2", L"Connection2", L"State", L"8");
    CKVexaAPI root;
    std::list<CKVEXADevice> devices = root.GetDeviceManager()->GetConnectedDevices();
    ASSERT_EQ(devices.size(), 2u);
    const CKVEXADevice& one = devices.front();
    EXPECT_EQ(one.m_serialNumber, L"SN1");
    EXPECT_EQ(one.m_friendlyName, L"Phone one");
    EXPECT_EQ(one.m_manufacturer, L"Vexa Diruz");
    EXPECT_EQ(one.m_model, L"VX Simulated");
    EXPECT_EQ(one.m_softwareVersion, L"V 1.0.0");
    EXPECT_EQ(one.m_type, 2);
    ASSERT_EQ(one.m_connections.size(), 2u);
    EXPECT_EQ(one.m_connections.front().m_media, 16);
    EXPECT_EQ(one.m_connections.front().m_name, L"USB");
    EXPECT_EQ(one.m_connections.back().m_media, 8);
    EXPECT_TRUE(one.HasUsableConnection());
    EXPECT_FALSE(devices.back().HasUsableConnection());
    EXPECT_EQ(CountOf(m_sim.CallLog(), L"VEXAFreeDeviceStructure(2)"), 1u);

    // A phone whose device information cannot be read is still there.
    m_sim.InjectResult(L"VEXAGetDeviceInfo", 0x80100011);
    CKVEXADevice bare = root.GetDeviceManager()->GetDevice(L"SN1");
    EXPECT_EQ(bare.m_friendlyName, L"Phone one");
    EXPECT_EQ(bare.m_model, L"");
    EXPECT_EQ(bare.m_connections.size(), 2u);
}

TEST_F(DeviceManager, ErrorsOfTheLibraryAreThrownWithTheirCodes)
{
    CKVexaAPI root;
    try {
        root.GetDeviceManager()->GetDevice(L"NOPE");
        FAIL() << "an unknown phone was found";
    } catch (CKException& e) {
        EXPECT_TRUE(e.HasValue(L"VEXAPI_errorcode", static_cast<int>(0x80200000)));
        EXPECT_EQ(e.GetValue(L"VEXAPI_errordesc"), L"Given phone is not connected (refresh device list)");
        EXPECT_EQ(e.GetValue(L"sourcefunction"), L"CKVEXADeviceManager::GetDevice");
        int code = 0;
        EXPECT_TRUE(e.TryGetErrorCode(code));
        EXPECT_EQ(code, 47001);
    }
    // A failed open gives its start back.
    root.Uninitialize();
    m_sim.ClearCallLog();
    m_sim.InjectResult(L"VEXAOpenDM", 0x80100002);
    EXPECT_THROW(root.GetDeviceManager(), CKException);
    std::wstring log = m_sim.CallLog();
    EXPECT_EQ(CountOf(log, L"HubAPI_Initialize(32,0)"), 1u);
    EXPECT_EQ(CountOf(log, L"HubAPI_Terminate(0)"), 1u);
}

TEST_F(DeviceManager, NoPhoneGivesAnEmptyListAndStillFreesTheArray)
{
    m_sim.RemovePhone(L"SN1");
    CKVexaAPI root;
    EXPECT_TRUE(root.GetDeviceManager()->GetConnectedDevices().empty());
    EXPECT_EQ(CountOf(m_sim.CallLog(), L"VEXAFreeDeviceStructure(0)"), 1u);
}

struct Listener : IHubAPIDeviceNotify {
    CKVexaAPI* root = nullptr;
    HANDLE added = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE removed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::wstring addedSerial, removedSerial, nameSeen;
    std::atomic<DWORD> thread{0};
    ~Listener()
    {
        CloseHandle(added);
        CloseHandle(removed);
    }
    void __stdcall OnDeviceListUpdated() override {}
    void __stdcall OnDeviceAdded(const wchar_t* serial, DWORD) override
    {
        thread = GetCurrentThreadId();
        addedSerial = serial;
        // A listener may call back into the library.
        try {
            if (root)
                nameSeen = root->GetDeviceManager()->GetDevice(serial).m_friendlyName;
        } catch (...) {
        }
        SetEvent(added);
    }
    void __stdcall OnDeviceRemoved(const wchar_t* serial, DWORD) override
    {
        removedSerial = serial;
        SetEvent(removed);
    }
    void __stdcall OnDeviceUpdated(const wchar_t*, DWORD) override {}
};

TEST_F(DeviceManager, PhonesAddedAndRemovedAtRunTimeReachTheListener)
{
    CKVexaAPI root;
    Listener listener;
    listener.root = &root;
    root.GetDeviceManager()->StartListening(&listener);
    m_sim.AddPhone(L"SN3", L"Phone three");
    ASSERT_EQ(WaitForSingleObject(listener.added, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(listener.addedSerial, L"SN3");
    EXPECT_EQ(listener.nameSeen, L"Phone three");
    EXPECT_NE(listener.thread.load(), GetCurrentThreadId());
    m_sim.RemovePhone(L"SN3");
    ASSERT_EQ(WaitForSingleObject(listener.removed, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(listener.removedSerial, L"SN3");
    root.GetDeviceManager()->StopListening();
    m_sim.AddPhone(L"SN4", L"Phone four");
    EXPECT_EQ(WaitForSingleObject(listener.added, 300), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(DeviceManager, OneListenerPerManager)
{
    CKVexaAPI root;
    Listener first, second;
    CKVEXADeviceManager* manager = root.GetDeviceManager();
    manager->StartListening(&first);
    m_sim.ClearCallLog();
    manager->StartListening(&second);
    std::wstring log = m_sim.CallLog();
    size_t unregister = log.find(L"VEXARegisterDMNotifyIF(" + std::to_wstring(manager->GetHandle()) + L",32");
    size_t reg = log.find(L"VEXARegisterDMNotifyIF(" + std::to_wstring(manager->GetHandle()) + L",16");
    ASSERT_NE(unregister, std::wstring::npos);
    ASSERT_NE(reg, std::wstring::npos);
    EXPECT_LT(unregister, reg);
    m_sim.AddPhone(L"SN5", L"Phone five");
    EXPECT_EQ(WaitForSingleObject(second.added, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first.added, 100), static_cast<DWORD>(WAIT_TIMEOUT));

    // Without an open session the listener is forgotten without a call.
    root.Uninitialize();
    CKVEXADeviceManager closed(nullptr);
    m_sim.ClearCallLog();
    closed.StopListening();
    EXPECT_EQ(m_sim.CallLog(), L"");
}

struct SlowListener : IHubAPIDeviceNotify {
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> finished{false};
    ~SlowListener() { CloseHandle(entered); }
    void __stdcall OnDeviceListUpdated() override {}
    void __stdcall OnDeviceAdded(const wchar_t*, DWORD) override
    {
        SetEvent(entered);
        Sleep(300);
        finished = true;
    }
    void __stdcall OnDeviceRemoved(const wchar_t*, DWORD) override {}
    void __stdcall OnDeviceUpdated(const wchar_t*, DWORD) override {}
};

TEST_F(DeviceManager, StopListeningWaitsForARunningNotification)
{
    CKVexaAPI root;
    SlowListener listener;
    root.GetDeviceManager()->StartListening(&listener);
    m_sim.AddPhone(L"SN6", L"Phone six");
    ASSERT_EQ(WaitForSingleObject(listener.entered, 5000), WAIT_OBJECT_0);
    root.GetDeviceManager()->StopListening();
    EXPECT_TRUE(listener.finished.load());
}

class Root : public VexaPhoneTest {};

TEST_F(Root, StartsAndStopsItsFamilyInBalance)
{
    {
        CKVexaAPI root;
        root.Uninitialize(); // never initialised: nothing
        EXPECT_EQ(m_sim.CallLog(), L"");
        for (int i = 0; i < 3; ++i) {
            root.GetDeviceManager();
            root.GetDeviceManager();
            root.GetFileSystem(L"SN1", 1);
            root.Uninitialize();
        }
    }
    std::wstring log = m_sim.CallLog();
    EXPECT_EQ(CountOf(log, L"OrbAPI_Initialize(10,0)"), 3u);
    EXPECT_EQ(CountOf(log, L"OrbAPI_Terminate(0)"), 3u);
    EXPECT_EQ(CountOf(log, L"HubAPI_Initialize"), CountOf(log, L"HubAPI_Terminate"));
    EXPECT_EQ(CountOf(log, L"VolAPI_Initialize"), CountOf(log, L"VolAPI_Terminate"));
    EXPECT_EQ(CountOf(log, L"VEXAOpenFS"), 3u);

    m_sim.InjectResult(L"OrbAPI_Initialize", 0x80100000);
    CKVexaAPI failing;
    EXPECT_THROW(failing.GetDeviceManager(), CKException);
    EXPECT_NO_THROW(failing.GetDeviceManager()); // the next call tries again
}

TEST_F(Root, ClearFileSystemOnlyForItsPhone)
{
    m_sim.AddPhone(L"SN2", L"Phone two");
    CKVexaAPI root;
    CKVEXAFileSystem* fs = root.GetFileSystem(L"SN1", 1);
    ASSERT_NE(fs->GetHandle(), 0u);
    root.ClearFileSystem(L"SN2");
    EXPECT_NE(fs->GetHandle(), 0u);
    root.ClearFileSystem(L"sn1");
    EXPECT_NE(fs->GetHandle(), 0u);
    root.ClearFileSystem(L"SN1");
    EXPECT_EQ(fs->GetHandle(), 0u);
    root.GetFileSystem(L"SN2", 1);
    root.ClearFileSystem(L"");
    EXPECT_EQ(fs->GetHandle(), 0u);
    EXPECT_EQ(fs->GetSerialNumber(), L"SN2");
}

} // namespace
