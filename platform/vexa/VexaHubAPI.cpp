// HubAPI: the list of connected phones and the device notifications.
// Notifications run on the library's notification thread, never under the library's lock, so a
// listener may call back into the library; unregistering waits for a call that is running.
#include <deque>
#include <thread>

#include "VexaSimulator.h"

using namespace vexa;

namespace {

struct Notifier {
    std::deque<std::pair<DeviceEvent, std::wstring>> queue;
    std::thread thread;
    unsigned generation = 0; // a thread whose generation is past ends
};

Notifier& TheNotifier()
{
    static Notifier notifier;
    return notifier;
}

void NotifierLoop(unsigned generation)
{
    State& s = TheState();
    Notifier& n = TheNotifier();
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        s.changed.wait(hold, [&] { return n.generation != generation || !n.queue.empty(); });
        if (n.generation != generation)
            return;
        auto event = n.queue.front();
        n.queue.pop_front();
        std::vector<DmListener> listeners = s.dmListeners;
        for (const DmListener& entry : listeners) {
            // Skip a listener that went away while an earlier one was called.
            bool registered = false;
            for (const DmListener& now : s.dmListeners)
                registered = registered || (now.handle == entry.handle && now.listener == entry.listener);
            if (!registered || n.generation != generation)
                continue;
            s.dmCalling = entry.listener;
            s.dmCallingThread = GetCurrentThreadId();
            hold.unlock();
            if (event.first == DEVICE_ADDED)
                entry.listener->OnDeviceAdded(event.second.c_str(), 0);
            else
                entry.listener->OnDeviceRemoved(event.second.c_str(), 0);
            entry.listener->OnDeviceListUpdated();
            hold.lock();
            s.dmCalling = nullptr;
            s.dmCallingThread = 0;
            s.changed.notify_all();
        }
    }
}

// Lock held by the caller.
void WaitForNotification(std::unique_lock<std::mutex>& hold, IHubAPIDeviceNotify* listener)
{
    State& s = TheState();
    DWORD self = GetCurrentThreadId();
    s.changed.wait(hold, [&] {
        return s.dmCalling == nullptr || s.dmCallingThread == self || (listener && s.dmCalling != listener);
    });
}

bool ValidDm(DWORD handle)
{
    State& s = TheState();
    for (DWORD h : s.dmHandles)
        if (h == handle)
            return true;
    return false;
}

void FreeDevice(VEXA_DEVICE& device)
{
    FreeString(device.serialNumber);
    FreeString(device.friendlyName);
    FreeString(device.productCode);
    FreeString(device.manufacturer);
    for (DWORD i = 0; device.connections && i < device.connectionCount; ++i) {
        FreeString(device.connections[i].name);
        FreeString(device.connections[i].text);
    }
    FreeBlock(device.connections);
    memset(&device, 0, sizeof(device));
}

bool FillDevice(const Phone& phone, VEXA_DEVICE& device)
{
    memset(&device, 0, sizeof(device));
    device.serialNumber = AllocString(phone.serial);
    device.friendlyName = AllocString(phone.friendlyName);
    device.productCode = AllocString(phone.productCode);
    device.manufacturer = AllocString(phone.manufacturer);
    if (!phone.connections.empty()) {
        device.connections =
            static_cast<VEXA_CONNECTION*>(AllocBlock(phone.connections.size() * sizeof(VEXA_CONNECTION)));
        if (!device.connections) {
            FreeDevice(device);
            return false;
        }
        device.connectionCount = static_cast<DWORD>(phone.connections.size());
        for (size_t i = 0; i < phone.connections.size(); ++i) {
            const Connection& c = phone.connections[i];
            device.connections[i].deviceId = c.deviceId;
            device.connections[i].media = c.media;
            device.connections[i].name = AllocString(c.name);
            device.connections[i].text = c.text.empty() ? nullptr : AllocString(c.text);
            device.connections[i].state = c.state;
        }
    }
    return true;
}

DWORD CheckDm(DWORD handle)
{
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.hubCount <= 0)
        return VEXA_E_NOT_INITIALIZED;
    return ValidDm(handle) ? VEXA_OK : VEXA_E_HANDLE;
}

} // namespace

void vexa::PostDeviceEvent(DeviceEvent kind, const std::wstring& serial)
{
    State& s = TheState();
    Notifier& n = TheNotifier();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.hubCount <= 0 || s.dmListeners.empty())
            return;
        n.queue.emplace_back(kind, serial);
        if (!n.thread.joinable())
            n.thread = std::thread(NotifierLoop, n.generation);
    }
    s.changed.notify_all();
}

extern "C" {

DWORD __stdcall HubAPI_Initialize(DWORD version, DWORD reserved)
{
    DWORD code;
    if (Enter(L"HubAPI_Initialize", code, Arg(version), Arg(reserved)))
        return code;
    return StartFamily(TheState().hubCount, version);
}

DWORD __stdcall HubAPI_Terminate(DWORD reserved)
{
    DWORD code;
    if (Enter(L"HubAPI_Terminate", code, Arg(reserved)))
        return code;
    State& s = TheState();
    Notifier& n = TheNotifier();
    std::thread ending;
    {
        std::unique_lock<std::mutex> hold(s.lock);
        if (s.hubCount <= 0)
            return VEXA_E_NOT_INITIALIZED;
        if (--s.hubCount > 0)
            return VEXA_OK;
        s.dmListeners.clear();
        s.dmHandles.clear();
        n.queue.clear();
        ++n.generation;
        ending = std::move(n.thread);
    }
    s.changed.notify_all();
    // The thread must be gone before the module can be unloaded; from inside a notification it
    // ends by itself once the call returns.
    if (ending.joinable()) {
        if (ending.get_id() == std::this_thread::get_id())
            ending.detach();
        else
            ending.join();
    }
    return VEXA_OK;
}

DWORD __stdcall VEXAOpenDM(DWORD* handle)
{
    DWORD code;
    if (Enter(L"VEXAOpenDM", code))
        return code;
    VEXA_GUARD_BEGIN
    if (!handle)
        return VEXA_E_POINTER;
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.hubCount <= 0)
        return VEXA_E_NOT_INITIALIZED;
    *handle = s.nextHandle++;
    s.dmHandles.push_back(*handle);
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VEXACloseDM(DWORD handle)
{
    DWORD code;
    if (Enter(L"VEXACloseDM", code, Arg(handle)))
        return code;
    VEXA_GUARD_BEGIN
    State& s = TheState();
    std::unique_lock<std::mutex> hold(s.lock);
    if (!ValidDm(handle))
        return VEXA_E_HANDLE;
    for (size_t i = 0; i < s.dmHandles.size(); ++i)
        if (s.dmHandles[i] == handle) {
            s.dmHandles.erase(s.dmHandles.begin() + i);
            break;
        }
    for (size_t i = 0; i < s.dmListeners.size();) {
        if (s.dmListeners[i].handle == handle) {
            IHubAPIDeviceNotify* listener = s.dmListeners[i].listener;
            s.dmListeners.erase(s.dmListeners.begin() + i);
            WaitForNotification(hold, listener);
            i = 0;
        } else {
            ++i;
        }
    }
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VEXARegisterDMNotifyIF(DWORD handle, DWORD mode, IHubAPIDeviceNotify* listener)
{
    DWORD code;
    if (Enter(L"VEXARegisterDMNotifyIF", code, Arg(handle), Arg(mode), Arg(static_cast<const void*>(listener))))
        return code;
    VEXA_GUARD_BEGIN
    State& s = TheState();
    std::unique_lock<std::mutex> hold(s.lock);
    if (s.hubCount <= 0)
        return VEXA_E_NOT_INITIALIZED;
    if (!ValidDm(handle))
        return VEXA_E_HANDLE;
    if (!listener)
        return VEXA_E_POINTER;
    for (size_t i = 0; i < s.dmListeners.size(); ++i) {
        if (s.dmListeners[i].handle != handle || s.dmListeners[i].listener != listener)
            continue;
        if (mode == VEXA_REGISTER)
            return VEXA_OK;
        s.dmListeners.erase(s.dmListeners.begin() + i);
        WaitForNotification(hold, listener);
        return VEXA_OK;
    }
    if (mode != VEXA_REGISTER)
        return VEXA_E_PARAMETER;
    s.dmListeners.push_back(DmListener{handle, listener});
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VEXAGetDevices(DWORD handle, DWORD* count, VEXA_DEVICE* devices)
{
    DWORD code;
    if (Enter(L"VEXAGetDevices", code, Arg(handle), count ? Arg(*count) : Arg(static_cast<const void*>(nullptr))))
        return code;
    VEXA_GUARD_BEGIN
    if (!count || (!devices && *count))
        return VEXA_E_POINTER;
    DWORD r = CheckDm(handle);
    if (r != VEXA_OK)
        return r;
    DWORD filled = 0;
    for (const std::wstring& serial : ConnectedPhones()) {
        if (filled >= *count)
            break; // the caller's array is full: the rest is not listed
        Phone phone;
        if (LoadPhone(serial, phone) && FillDevice(phone, devices[filled]))
            ++filled;
    }
    *count = filled;
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VEXAGetDevice(DWORD handle, const wchar_t* serialNumber, VEXA_DEVICE* device)
{
    DWORD code;
    if (Enter(L"VEXAGetDevice", code, Arg(handle), Arg(serialNumber)))
        return code;
    VEXA_GUARD_BEGIN
    if (!serialNumber || !device)
        return VEXA_E_POINTER;
    DWORD r = CheckDm(handle);
    if (r != VEXA_OK)
        return r;
    Phone phone;
    if (!LoadPhone(serialNumber, phone) || !phone.connected)
        return VEXA_E_NOT_CONNECTED;
    return FillDevice(phone, *device) ? VEXA_OK : VEXA_E_PC_MEMORY;
    VEXA_GUARD_END
}

DWORD __stdcall VEXAGetDeviceInfo(DWORD handle, const wchar_t* serialNumber, DWORD level, VEXA_DEVICE_INFO* info)
{
    DWORD code;
    if (Enter(L"VEXAGetDeviceInfo", code, Arg(handle), Arg(serialNumber), Hex(level)))
        return code;
    VEXA_GUARD_BEGIN
    if (!serialNumber || !info)
        return VEXA_E_POINTER;
    if (level != 0x10000)
        return VEXA_E_PARAMETER;
    DWORD r = CheckDm(handle);
    if (r != VEXA_OK)
        return r;
    Phone phone;
    if (!LoadPhone(serialNumber, phone) || !phone.connected)
        return VEXA_E_NOT_CONNECTED;
    memset(info, 0, sizeof(*info));
    info->size = sizeof(*info);
    info->type = phone.type;
    info->model = AllocString(phone.model);
    info->softwareVersion = AllocString(phone.softwareVersion);
    info->text = phone.infoText.empty() ? nullptr : AllocString(phone.infoText);
    info->number1 = phone.number1;
    info->number2 = phone.number2;
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VEXAFreeDeviceStructure(DWORD count, VEXA_DEVICE* devices)
{
    DWORD code;
    if (Enter(L"VEXAFreeDeviceStructure", code, Arg(count)))
        return code;
    if (!devices && count)
        return VEXA_E_POINTER;
    for (DWORD i = 0; i < count; ++i)
        FreeDevice(devices[i]);
    return VEXA_OK;
}

DWORD __stdcall VEXAFreeDeviceInfoStructure(DWORD level, VEXA_DEVICE_INFO* info)
{
    DWORD code;
    if (Enter(L"VEXAFreeDeviceInfoStructure", code, Hex(level)))
        return code;
    if (!info)
        return VEXA_E_POINTER;
    FreeString(info->model);
    FreeString(info->softwareVersion);
    FreeString(info->text);
    memset(info, 0, sizeof(*info));
    return VEXA_OK;
}

// ---- OrbAPI: texts -------------------------------------------------------------------------
DWORD __stdcall OrbAPI_Initialize(DWORD version, DWORD reserved)
{
    DWORD code;
    if (Enter(L"OrbAPI_Initialize", code, Arg(version), Arg(reserved)))
        return code;
    return StartFamily(TheState().orbCount, version);
}

DWORD __stdcall OrbAPI_Terminate(DWORD reserved)
{
    DWORD code;
    if (Enter(L"OrbAPI_Terminate", code, Arg(reserved)))
        return code;
    return StopFamily(TheState().orbCount);
}

wchar_t* __stdcall VEXAAllocString(const wchar_t* text)
{
    DWORD code;
    if (Enter(L"VEXAAllocString", code, Arg(text)))
        return nullptr;
    try {
        return text ? AllocString(text) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

DWORD __stdcall VEXAFreeString(wchar_t* text)
{
    DWORD code;
    if (Enter(L"VEXAFreeString", code, Arg(static_cast<const void*>(text))))
        return code;
    FreeString(text);
    return VEXA_OK;
}

// ---- TwinAPI: synchronization sessions are never opened here -----------------------------
DWORD __stdcall TwinAPI_Initialize(DWORD version, DWORD reserved)
{
    DWORD code;
    if (Enter(L"TwinAPI_Initialize", code, Arg(version), Arg(reserved)))
        return code;
    std::lock_guard<std::mutex> hold(TheState().lock);
    ++TheState().twinCount;
    return VEXA_OK;
}

DWORD __stdcall TwinAPI_Terminate(DWORD reserved)
{
    DWORD code;
    if (Enter(L"TwinAPI_Terminate", code, Arg(reserved)))
        return code;
    return StopFamily(TheState().twinCount);
}

DWORD __stdcall VEXACloseSA(DWORD handle)
{
    DWORD code;
    if (Enter(L"VEXACloseSA", code, Arg(handle)))
        return code;
    return VEXA_E_HANDLE;
}

} // extern "C"
