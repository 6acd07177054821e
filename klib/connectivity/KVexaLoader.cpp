#include "KVexaLoader.h"

#include <memory>
#include <utility>

#include "KEvent.h"
#include "KException.h"
#include "KLock.h"
#include "KScopedHandle.h"

const wchar_t* const KVEXA_UNLOAD_EVENT = L"Global\\{5B0E7C2A-8D41-4F6B-9A3E-1C7D2F60A981}";
const wchar_t* const KVEXA_RELOAD_EVENT = L"Global\\{5B0E7C2B-8D41-4F6B-9A3E-1C7D2F60A981}";

namespace {

const char kRegistryKey[] = "SOFTWARE\\Vexa Diruz\\API\\";

typedef DWORD(__stdcall* KVexaStartFunction)(DWORD, DWORD);
typedef DWORD(__stdcall* KVexaStopFunction)(DWORD);

// One family of the library. Two locks: the transition lock serialises loading, starting,
// stopping and unloading; the state lock guards the module handle and the count of calls that
// are inside the module, so that the module is unloaded only once no call is inside it. A
// stub never takes the transition lock, and no lock is held while waiting for another thread.
class CKVexaLoader {
public:
    CKVexaLoader(const char* value, const char* start, const char* stop)
        : m_value(value), m_start(start), m_stop(stop)
    {
        K_FUNCTION(L"CKVexaLoader::CKVexaLoader");
        K_TRY {
            m_idle.Init(TRUE, TRUE, nullptr);
        }
        K_CATCH_LOG
    }

    DWORD Initialize(DWORD version, DWORD reserved);
    DWORD Terminate(DWORD reserved);

    // Resolves name in the loaded module and counts the call as inside it; Leave ends it.
    DWORD Enter(const char* name, FARPROC& function);
    void Leave();

private:
    struct WatcherStart {
        CKVexaLoader* loader;
        HANDLE stop;
        LONG generation;
    };
    static DWORD WINAPI WatcherThread(void* param);
    void Watch(HANDLE stop, LONG generation);
    // Under the transition lock: the watcher of this generation is still the family's own.
    bool IsCurrentWatcher(LONG generation) const { return m_stopEvent && m_generation == generation; }
    DWORD Locate(CKModule& module) const;
    static DWORD ReadOptions();
    HMODULE LoadedModule();
    void SetModule(HMODULE module);
    // Marks the module as not loaded and waits until no call is inside it.
    HMODULE TakeModule();
    void StartWatcher();
    static void StopWatcher(CKHandle& thread, CKHandle& stop);

    const char* m_value;
    const char* m_start;
    const char* m_stop;
    CKCOMLock m_transition;
    CKCOMLock m_state;
    CKEvent m_idle; // manual-reset, signalled while no call is inside the module
    HMODULE m_module = nullptr;
    LONG m_calls = 0;
    DWORD m_savedVersion = 0;
    LONG m_count = 0;
    CKHandle m_stopEvent;
    CKHandle m_thread;
    LONG m_generation = 0; // of the watcher last started
};

bool IsFullPath(const char* path)
{
    bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':' &&
                 (path[2] == '\\' || path[2] == '/');
    bool unc = path[0] == '\\' && path[1] == '\\' && path[2] != '\0';
    return drive || unc;
}

DWORD CKVexaLoader::Locate(CKModule& module) const
{
    module.Reset();
    // One byte more than the value may hold, so that a value that fills the buffer stays
    // terminated.
    char path[261] = {};
    CKRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRegistryKey, 0, KEY_READ, key.Put()) == ERROR_SUCCESS) {
        DWORD size = 260;
        LONG r = RegQueryValueExA(key.Get(), m_value, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size);
        key.Reset();
        // Only a full path is loaded: a bare or relative name would be found through the
        // search path, which may hold a module of anybody's choosing.
        if (r == ERROR_SUCCESS && IsFullPath(path))
            module.Reset(LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    }
    return module ? 0 : KVEXA_E_NO_MODULE;
}

DWORD CKVexaLoader::ReadOptions()
{
    CKRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRegistryKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0, type = 0, size = sizeof(value);
    LONG r = RegQueryValueExA(key.Get(), "Options", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    return r == ERROR_SUCCESS && type == REG_DWORD ? value : 0;
}

HMODULE CKVexaLoader::LoadedModule()
{
    CKLockHolder hold(&m_state);
    return m_module;
}

void CKVexaLoader::SetModule(HMODULE module)
{
    CKLockHolder hold(&m_state);
    m_module = module;
}

HMODULE CKVexaLoader::TakeModule()
{
    HMODULE module;
    {
        CKLockHolder hold(&m_state);
        module = m_module;
        m_module = nullptr;
        if (m_calls == 0)
            return module;
        ResetEvent(m_idle.GetHandle());
    }
    m_idle.WaitForEvent(INFINITE);
    return module;
}

DWORD CKVexaLoader::Enter(const char* name, FARPROC& function)
{
    CKLockHolder hold(&m_state);
    if (!m_module)
        return KVEXA_E_NOT_STARTED;
    function = GetProcAddress(m_module, name);
    if (!function)
        return KVEXA_E_NO_FUNCTION;
    ++m_calls;
    return 0;
}

void CKVexaLoader::Leave()
{
    CKLockHolder hold(&m_state);
    if (--m_calls == 0)
        m_idle.SetEvent();
}

void CKVexaLoader::StartWatcher()
{
    m_stopEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_stopEvent)
        return;
    // The thread keeps its own handle of the stop event, so closing the family's never pulls
    // it from under a wait.
    CKHandle own;
    if (!DuplicateHandle(GetCurrentProcess(), m_stopEvent.Get(), GetCurrentProcess(), own.Put(), 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return;
    std::unique_ptr<WatcherStart> param(new (std::nothrow) WatcherStart{this, own.Get(), ++m_generation});
    if (!param)
        return;
    m_thread.Reset(CreateThread(nullptr, 0, WatcherThread, param.get(), 0, nullptr));
    if (m_thread) { // the thread owns both from here on
        param.release();
        own.Release();
    }
}

void CKVexaLoader::StopWatcher(CKHandle& thread, CKHandle& stop)
{
    if (!thread)
        return;
    SetEvent(stop.Get());
    WaitForSingleObject(thread.Get(), 1000);
    thread.Reset();
    stop.Reset();
}

DWORD CKVexaLoader::Initialize(DWORD version, DWORD reserved)
{
    CKHandle oldThread, oldStop;
    DWORD result = 0;
    {
        CKLockHolder hold(&m_transition);
        ++m_count;
        if (LoadedModule())
            return 0;
        CKModule module;
        result = Locate(module);
        if (result != 0)
            return result;
        auto start = reinterpret_cast<KVexaStartFunction>(GetProcAddress(module.Get(), m_start));
        // A module that cannot be started is not kept: every Initialize reports it.
        if (!start)
            return KVEXA_E_NO_FUNCTION;
        m_savedVersion = version;
        SetModule(module.Release());
        result = start(version, reserved);
        if (static_cast<LONG>(result) < 0) {
            CKModule failed(TakeModule());
            return result;
        }
        result = 0;
        // A watcher left from an earlier load ends; it is waited for outside the lock.
        oldThread = std::move(m_thread);
        oldStop = std::move(m_stopEvent);
        if (!(ReadOptions() & 1))
            StartWatcher();
    }
    StopWatcher(oldThread, oldStop);
    return result;
}

DWORD CKVexaLoader::Terminate(DWORD reserved)
{
    CKHandle oldThread, oldStop;
    {
        CKLockHolder hold(&m_transition);
        if (m_count == 0)
            return KVEXA_E_NOT_STARTED;
        if (--m_count > 0)
            return 0;
        if (CKModule module{TakeModule()}) {
            auto stop = reinterpret_cast<KVexaStopFunction>(GetProcAddress(module.Get(), m_stop));
            if (stop)
                stop(reserved);
        }
        if (m_count != 0)
            return 0;
        oldThread = std::move(m_thread);
        oldStop = std::move(m_stopEvent);
    }
    StopWatcher(oldThread, oldStop);
    return 0;
}

DWORD WINAPI CKVexaLoader::WatcherThread(void* param)
{
    K_FUNCTION(L"CKVexaLoader::WatcherThread");
    std::unique_ptr<WatcherStart> start(static_cast<WatcherStart*>(param));
    CKVexaLoader* loader = start->loader;
    CKHandle stop(start->stop);
    LONG generation = start->generation;
    start.reset();
    K_TRY {
        loader->Watch(stop.Get(), generation);
    }
    K_CATCH_LOG
    return 0;
}

HANDLE OpenOrCreateEvent(const wchar_t* name)
{
    HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
    return event ? event : CreateEventW(nullptr, TRUE, FALSE, name);
}

void CKVexaLoader::Watch(HANDLE stop, LONG generation)
{
    // A watcher stopped before it got here must not reset the events of the one after it.
    {
        CKLockHolder hold(&m_transition);
        if (!IsCurrentWatcher(generation))
            return;
    }
    CKHandle unload(OpenOrCreateEvent(KVEXA_UNLOAD_EVENT));
    CKHandle reload(OpenOrCreateEvent(KVEXA_RELOAD_EVENT));
    if (!unload || !reload)
        return;
    ResetEvent(unload.Get());
    ResetEvent(reload.Get());
    HANDLE handles[3] = {stop, unload.Get(), reload.Get()};
    for (;;) {
        {
            CKLockHolder hold(&m_transition);
            if (!IsCurrentWatcher(generation))
                return;
        }
        DWORD r = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0 || r == WAIT_FAILED)
            return;
        if (r == WAIT_OBJECT_0 + 1) {
            {
                CKLockHolder hold(&m_transition);
                // A signal seen after the last Terminate (or after a newer start) is not this
                // watcher's any more: acting on it would load a module that nobody counts.
                if (!IsCurrentWatcher(generation))
                    return;
                HMODULE module = LoadedModule();
                auto stopFunction =
                    module ? reinterpret_cast<KVexaStopFunction>(GetProcAddress(module, m_stop)) : nullptr;
                if (stopFunction) {
                    CKModule taken(TakeModule());
                    stopFunction(0);
                }
            }
            if (!ResetEvent(unload.Get()))
                return;
        } else if (r == WAIT_OBJECT_0 + 2) {
            {
                CKLockHolder hold(&m_transition);
                if (!IsCurrentWatcher(generation))
                    return;
                CKModule module;
                if (!LoadedModule() && Locate(module) == 0) {
                    auto start = reinterpret_cast<KVexaStartFunction>(GetProcAddress(module.Get(), m_start));
                    if (start) {
                        SetModule(module.Release());
                        if (static_cast<LONG>(start(m_savedVersion, 0)) < 0)
                            CKModule failed(TakeModule());
                    }
                }
            }
            if (!ResetEvent(reload.Get()))
                return;
        }
    }
}

CKVexaLoader& VolAPI()
{
    static CKVexaLoader loader("VolAPI", "VolAPI_Initialize", "VolAPI_Terminate");
    return loader;
}
CKVexaLoader& HubAPI()
{
    static CKVexaLoader loader("HubAPI", "HubAPI_Initialize", "HubAPI_Terminate");
    return loader;
}
CKVexaLoader& OrbAPI()
{
    static CKVexaLoader loader("OrbAPI", "OrbAPI_Initialize", "OrbAPI_Terminate");
    return loader;
}
CKVexaLoader& ArtAPI()
{
    static CKVexaLoader loader("ArtAPI", "ArtAPI_Initialize", "ArtAPI_Terminate");
    return loader;
}
CKVexaLoader& TwinAPI()
{
    static CKVexaLoader loader("TwinAPI", "TwinAPI_Initialize", "TwinAPI_Terminate");
    return loader;
}

// Looks the function up on every call, so that the module may go and come between two calls.
template <typename Signature, typename... A> DWORD Call(CKVexaLoader& loader, const char* name, A... args)
{
    FARPROC function = nullptr;
    DWORD r = loader.Enter(name, function);
    if (r != 0)
        return r;
    r = reinterpret_cast<Signature>(reinterpret_cast<void*>(function))(args...);
    loader.Leave();
    return r;
}

template <typename R, typename Signature, typename... A> R* CallPointer(CKVexaLoader& loader, const char* name, A... args)
{
    FARPROC function = nullptr;
    if (loader.Enter(name, function) != 0)
        return nullptr;
    R* r = reinterpret_cast<Signature>(reinterpret_cast<void*>(function))(args...);
    loader.Leave();
    return r;
}

} // namespace

DWORD VolAPI_Initialize(DWORD version, DWORD reserved) { return VolAPI().Initialize(version, reserved); }
DWORD VolAPI_Terminate(DWORD reserved) { return VolAPI().Terminate(reserved); }
DWORD HubAPI_Initialize(DWORD version, DWORD reserved) { return HubAPI().Initialize(version, reserved); }
DWORD HubAPI_Terminate(DWORD reserved) { return HubAPI().Terminate(reserved); }
DWORD OrbAPI_Initialize(DWORD version, DWORD reserved) { return OrbAPI().Initialize(version, reserved); }
DWORD OrbAPI_Terminate(DWORD reserved) { return OrbAPI().Terminate(reserved); }
DWORD ArtAPI_Initialize(DWORD version, DWORD reserved) { return ArtAPI().Initialize(version, reserved); }
DWORD ArtAPI_Terminate(DWORD reserved) { return ArtAPI().Terminate(reserved); }
DWORD TwinAPI_Initialize(DWORD version, DWORD reserved) { return TwinAPI().Initialize(version, reserved); }
DWORD TwinAPI_Terminate(DWORD reserved) { return TwinAPI().Terminate(reserved); }

#define KVEXA_STUB(loader, name, params, args)                                                    \
    DWORD name params { return Call<DWORD(__stdcall*) params>(loader(), #name, args); }

// clang-format off
#define A(...) __VA_ARGS__
KVEXA_STUB(VolAPI, VEXAOpenFS, (const wchar_t* serialNumber, DWORD* media, DWORD* handle, DWORD* deviceId),
           A(serialNumber, media, handle, deviceId))
KVEXA_STUB(VolAPI, VEXACloseFS, (DWORD handle), A(handle))
KVEXA_STUB(VolAPI, VEXARegisterFSNotifyIF, (DWORD handle, DWORD mode, IVolAPINotify* listener), A(handle, mode, listener))
KVEXA_STUB(VolAPI, VEXASetCurrentFolder, (DWORD handle, const wchar_t* folder), A(handle, folder))
KVEXA_STUB(VolAPI, VEXAGetCurrentFolder, (DWORD handle, wchar_t** text), A(handle, text))
KVEXA_STUB(VolAPI, VEXACreateFolder, (DWORD handle, const wchar_t* name, const wchar_t* parent), A(handle, name, parent))
KVEXA_STUB(VolAPI, VEXADeleteFile, (DWORD handle, const wchar_t* name, const wchar_t* folder), A(handle, name, folder))
KVEXA_STUB(VolAPI, VEXACopyFile,
           (DWORD handle, DWORD options, const wchar_t* name, const wchar_t* source, const wchar_t* target),
           A(handle, options, name, source, target))
KVEXA_STUB(VolAPI, VEXAReadFile, (DWORD handle, KVEXA_FILE_INFO* record, BYTE** data, DWORD options, const wchar_t* folder),
           A(handle, record, data, options, folder))
KVEXA_STUB(VolAPI, VEXAWriteFile, (DWORD handle, KVEXA_FILE_INFO* record, BYTE* data, const wchar_t* folder),
           A(handle, record, data, folder))
KVEXA_STUB(VolAPI, VEXAGetFileInfo, (DWORD handle, const wchar_t* name, KVEXA_FILE_INFO* record, const wchar_t* folder),
           A(handle, name, record, folder))
KVEXA_STUB(VolAPI, VEXAGetFileMetadata,
           (DWORD handle, const wchar_t* name, DWORD flags, DWORD* kind, void** record, const wchar_t* folder),
           A(handle, name, flags, kind, record, folder))
KVEXA_STUB(VolAPI, VEXACancel, (DWORD handle), A(handle))
KVEXA_STUB(VolAPI, VEXAFreeFileDataMemory, (BYTE* data), A(data))
KVEXA_STUB(VolAPI, VEXAFreeFileInfoStructure, (KVEXA_FILE_INFO* record), A(record))
KVEXA_STUB(VolAPI, VEXAFreeFileMetadataStructure, (DWORD kind, void* record), A(kind, record))
KVEXA_STUB(OrbAPI, VEXAFreeString, (wchar_t* text), A(text))
KVEXA_STUB(HubAPI, VEXAOpenDM, (DWORD* handle), A(handle))
KVEXA_STUB(HubAPI, VEXACloseDM, (DWORD handle), A(handle))
KVEXA_STUB(HubAPI, VEXARegisterDMNotifyIF, (DWORD handle, DWORD mode, IHubAPIDeviceNotify* listener),
           A(handle, mode, listener))
KVEXA_STUB(HubAPI, VEXAGetDevices, (DWORD handle, DWORD* count, KVEXA_DEVICE* devices), A(handle, count, devices))
KVEXA_STUB(HubAPI, VEXAGetDevice, (DWORD handle, const wchar_t* serialNumber, KVEXA_DEVICE* device),
           A(handle, serialNumber, device))
KVEXA_STUB(HubAPI, VEXAGetDeviceInfo, (DWORD handle, const wchar_t* serialNumber, DWORD level, KVEXA_DEVICE_INFO* info),
           A(handle, serialNumber, level, info))
KVEXA_STUB(HubAPI, VEXAFreeDeviceStructure, (DWORD count, KVEXA_DEVICE* devices), A(count, devices))
KVEXA_STUB(HubAPI, VEXAFreeDeviceInfoStructure, (DWORD level, KVEXA_DEVICE_INFO* info), A(level, info))
KVEXA_STUB(ArtAPI, VEXCRegisterNotifyIF, (DWORD handle, DWORD mode, void* listener), A(handle, mode, listener))
KVEXA_STUB(ArtAPI, VEXCEndOperation, (DWORD operation), A(operation))
KVEXA_STUB(ArtAPI, VEXDCloseCA, (DWORD handle), A(handle))
KVEXA_STUB(TwinAPI, VEXACloseSA, (DWORD handle), A(handle))
#undef A
// clang-format on

BYTE* VEXAAllocFileDataMemory(DWORD size)
{
    return CallPointer<BYTE, BYTE*(__stdcall*)(DWORD)>(VolAPI(), "VEXAAllocFileDataMemory", size);
}

wchar_t* VEXAAllocString(const wchar_t* text)
{
    return CallPointer<wchar_t, wchar_t*(__stdcall*)(const wchar_t*)>(OrbAPI(), "VEXAAllocString", text);
}
