#include "KVEXADeviceManager.h"

#include <vector>

#include "KScopeExit.h"
#include "KVexaAPI.h"
#include "KVexaLoader.h"

namespace {

constexpr DWORD kDeviceInfoLevel = 0x10000;
constexpr DWORD kDeviceCapacity = 128;

// Gives library records back on every path once the library has filled them.
class CKDeviceRecords {
public:
    CKDeviceRecords(KVEXA_DEVICE* devices, DWORD& count) : m_devices(devices), m_count(count) {}
    ~CKDeviceRecords()
    {
        if (m_armed)
            VEXAFreeDeviceStructure(m_count, m_devices);
    }
    void Arm() { m_armed = true; }

private:
    KVEXA_DEVICE* m_devices;
    DWORD& m_count;
    bool m_armed = false;
};

void LoadDeviceInfo(DWORD handle, CKVEXADevice& device)
{
    KVEXA_DEVICE_INFO info = {};
    if (VEXAGetDeviceInfo(handle, device.m_serialNumber.c_str(), kDeviceInfoLevel, &info) != 0)
        return; // the device is returned without its device information
    CKScopeExit release([&info] { VEXAFreeDeviceInfoStructure(kDeviceInfoLevel, &info); });
    device.LoadFrom(info);
}

} // namespace

CKVEXADeviceManager::CKVEXADeviceManager(CKVexaAPI* owner) : m_handle(0), m_listener(nullptr)
{
    m_owner = owner;
}

CKVEXADeviceManager::~CKVEXADeviceManager()
{
    K_FUNCTION(L"CKVEXADeviceManager::~CKVEXADeviceManager");
    K_TRY {
        Clear();
    }
    K_CATCH_LOG
}

int CKVEXADeviceManager::Init()
{
    K_FUNCTION(L"CKVEXADeviceManager::Init");
    K_TRY {
        if (m_handle != 0)
            Clear();
        DWORD result = HubAPI_Initialize(32, 0);
        if (result != 0)
            K_THROW_VEXA(result);
        result = VEXAOpenDM(&m_handle);
        if (result != 0) {
            m_handle = 0;
            HubAPI_Terminate(0);
            K_THROW_VEXA(result);
        }
        return 0;
    }
    K_CATCH_RETHROW
}

void CKVEXADeviceManager::Clear()
{
    K_FUNCTION(L"CKVEXADeviceManager::Clear");
    K_TRY {
        StopListening();
        if (m_handle != 0) {
            VEXACloseDM(m_handle);
            HubAPI_Terminate(0);
        }
        m_handle = 0;
    }
    K_CATCH_RETHROW
}

int CKVEXADeviceManager::StartListening(IHubAPIDeviceNotify* listener)
{
    K_FUNCTION(L"CKVEXADeviceManager::StartListening");
    K_TRY {
        StopListening();
        DWORD result = VEXARegisterDMNotifyIF(m_handle, KVEXA_REGISTER, listener);
        if (result != 0)
            K_THROW_VEXA(result);
        m_listener = listener;
        return 0;
    }
    K_CATCH_RETHROW
}

void CKVEXADeviceManager::StopListening()
{
    K_FUNCTION(L"CKVEXADeviceManager::StopListening");
    K_TRY {
        if (m_listener && m_handle != 0) {
            DWORD result = VEXARegisterDMNotifyIF(m_handle, KVEXA_UNREGISTER, m_listener);
            if (result != 0)
                K_THROW_VEXA(result);
        }
        m_listener = nullptr;
    }
    K_CATCH_RETHROW
}

CKVEXADevice CKVEXADeviceManager::GetDevice(const std::wstring& serialNumber)
{
    K_FUNCTION(L"CKVEXADeviceManager::GetDevice");
    K_TRY {
        KVEXA_DEVICE record = {};
        DWORD count = 1;
        CKDeviceRecords release(&record, count);
        DWORD result = VEXAGetDevice(m_handle, serialNumber.c_str(), &record);
        if (result != 0)
            K_THROW_VEXA(result);
        release.Arm();
        CKVEXADevice device(record);
        LoadDeviceInfo(m_handle, device);
        return device;
    }
    K_CATCH_RETHROW
}

std::list<CKVEXADevice> CKVEXADeviceManager::GetConnectedDevices()
{
    K_FUNCTION(L"CKVEXADeviceManager::GetConnectedDevices");
    K_TRY {
        std::vector<KVEXA_DEVICE> records(kDeviceCapacity, KVEXA_DEVICE{});
        DWORD count = kDeviceCapacity;
        CKDeviceRecords release(records.data(), count);
        DWORD result = VEXAGetDevices(m_handle, &count, records.data());
        if (result != 0)
            K_THROW_VEXA(result);
        // The array holds no more than its capacity, whatever count the library reports.
        if (count > kDeviceCapacity)
            count = kDeviceCapacity;
        release.Arm();
        std::list<CKVEXADevice> devices;
        for (DWORD i = 0; i < count; ++i) {
            CKVEXADevice device(records[i]);
            LoadDeviceInfo(m_handle, device);
            devices.push_back(device);
        }
        return devices;
    }
    K_CATCH_RETHROW
}
