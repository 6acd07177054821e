// Control interface of the SyncML engine, for tests and the host program: faults, the
// scriptable test service and the engine's call log. The functions are exported by QSyncML.dll;
// CSyncMLSimControl below reaches them through the module registered for the engine's class, as
// the system reaches the engine itself. The settings are per process and hold for every engine
// object until SyncMLSim_Reset.
#pragma once
#include <windows.h>

// Points of a session at which a fault can strike, in session order. The index is the object's
// (incoming or outgoing) for the object steps, -1 for the others.
enum SyncMLStep {
    SYNCML_STEP_BEGIN = 1,           // before the first callback
    SYNCML_STEP_INCOMING_COUNT = 2,  // before SetIncomingObjectCount
    SYNCML_STEP_INCOMING_OBJECT = 3, // before SetIncomingObject(index)
    SYNCML_STEP_OUTGOING_COUNT = 4,  // before GetOutgoingObjectCount
    SYNCML_STEP_OUTGOING_OBJECT = 5, // before SendingToPhone(index), GetOutgoingObject(index)
    SYNCML_STEP_OUTGOING_STATUS = 6, // before OnOutgoingObject(index)
    SYNCML_STEP_END = 7,             // before the end status
};

enum SyncMLFaultKind {
    SYNCML_FAULT_ERROR = 1,           // OnError(step, value, index); the session goes on
    SYNCML_FAULT_ERROR_END = 2,       // OnError(step, value, index), then OnStatus(2)
    SYNCML_FAULT_STALL = 3,           // no callback for value seconds (Abort does not cut it short)
    SYNCML_FAULT_LOST_CONNECTION = 4, // OnError(step, 0x80200006, index), then OnStatus(2)
};

constexpr LONG SYNCML_ANY_INDEX = -1;

// Faults of the diary application, the phone service of the data store "Daylume". Each strikes
// once, at the object index given (SYNCML_ANY_INDEX: the first object).
enum SyncMLDiaryFault {
    SYNCML_DIARY_NO_ACK = 1,          // the PC's object is taken, but no AckToPC file is written
    SYNCML_DIARY_REFUSE = 2,          // the PC's object is not taken; its AckToPC file holds the value
    SYNCML_DIARY_MEMORY_FULL = 3,     // no room for the PC's object: nothing is taken or acknowledged,
                                      // the engine reports 0x80300001 and stops
    SYNCML_DIARY_LOST_CONNECTION = 4, // the application's own object (its index among them, the
                                      // status object not counted): the connection is lost after
                                      // half of its smallest file has moved (the PC's copy of its
                                      // first file fails) and the engine reports 0x80200006 and stops
};

#ifdef __cplusplus
extern "C" {
#endif

// Clears faults (the diary application's too), the test service's script and what it received,
// and the call log.
DWORD __stdcall SyncMLSim_Reset();
// The next count calls of Start fail with code; description becomes the error information's
// text (error XML for 0x80045D53). count 0 removes the failure.
DWORD __stdcall SyncMLSim_FailStart(DWORD code, const wchar_t* description, DWORD count);
// A fault that strikes once, the first time a session reaches step with index (SYNCML_ANY_INDEX:
// any index). Faults at one point strike in the order they were set.
DWORD __stdcall SyncMLSim_SetFault(DWORD step, LONG index, DWORD kind, DWORD value);
// Every session uses the test service, whatever service its data store has (FALSE: only data
// stores without a service of their own).
DWORD __stdcall SyncMLSim_UseTestService(BOOL always);

// Scripts a fault of the diary application (SyncMLDiaryFault), with its value.
DWORD __stdcall SyncMLSim_SetDiaryFault(DWORD kind, LONG index, DWORD value);

// The test service: the next session hands these objects to the PC, in order, and takes them.
DWORD __stdcall SyncMLSim_AddPhoneObject(const BYTE* bytes, DWORD size);
// The phone's status for the PC's object index (SYNCML_ANY_INDEX: every object without its own
// status; 1 unless set).
DWORD __stdcall SyncMLSim_SetPhoneStatus(LONG index, LONG status);
// Objects the test service received since the last reset, over all sessions.
DWORD __stdcall SyncMLSim_GetReceivedCount();
// Copies received object index; returns its size (0xFFFFFFFF when there is no such object).
DWORD __stdcall SyncMLSim_GetReceivedObject(DWORD index, BYTE* buffer, DWORD size);

// The call log: one line per engine method and callback, "Name(arguments)=result\n". Returns the
// length of the whole log; copies as much as fits (zero-terminated).
DWORD __stdcall SyncMLSim_GetLog(wchar_t* buffer, DWORD chars);
// Waits until no session runs in this process: 0, or WAIT_TIMEOUT.
DWORD __stdcall SyncMLSim_WaitForIdle(DWORD milliseconds);

#ifdef __cplusplus
}

#include <string>
#include <vector>

// Holds a reference on the registered QSyncML.dll for its lifetime and forwards to the control
// functions. Nothing of it crosses the module boundary but C calls.
class CSyncMLSimControl {
public:
    CSyncMLSimControl() { m_module = LoadLibraryW(RegisteredPath().c_str()); }
    ~CSyncMLSimControl()
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    CSyncMLSimControl(const CSyncMLSimControl&) = delete;
    CSyncMLSimControl& operator=(const CSyncMLSimControl&) = delete;

    bool IsLoaded() const { return m_module != nullptr; }

    // The module path registered for the engine's class.
    static std::wstring RegisteredPath()
    {
        wchar_t path[MAX_PATH] = {};
        LONG size = sizeof(path) - sizeof(wchar_t);
        if (RegQueryValueW(HKEY_CLASSES_ROOT, L"CLSID\\{CD12248C-DA3D-47DB-9431-411008765FF2}\\InprocServer32", path,
                           &size) != ERROR_SUCCESS)
            path[0] = 0;
        return path;
    }

    DWORD Reset() { return Invoke<decltype(&SyncMLSim_Reset)>("SyncMLSim_Reset"); }
    DWORD FailStart(DWORD code, const std::wstring& description = L"", DWORD count = 1)
    {
        return Invoke<decltype(&SyncMLSim_FailStart)>("SyncMLSim_FailStart", code, description.c_str(), count);
    }
    DWORD SetFault(SyncMLStep step, LONG index, SyncMLFaultKind kind, DWORD value = 0)
    {
        return Invoke<decltype(&SyncMLSim_SetFault)>("SyncMLSim_SetFault", static_cast<DWORD>(step), index,
                                                     static_cast<DWORD>(kind), value);
    }
    DWORD UseTestService(bool always)
    {
        return Invoke<decltype(&SyncMLSim_UseTestService)>("SyncMLSim_UseTestService", always ? TRUE : FALSE);
    }
    DWORD SetDiaryFault(SyncMLDiaryFault kind, LONG index, DWORD value = 0)
    {
        return Invoke<decltype(&SyncMLSim_SetDiaryFault)>("SyncMLSim_SetDiaryFault", static_cast<DWORD>(kind), index,
                                                          value);
    }
    DWORD AddPhoneObject(const std::string& bytes)
    {
        return Invoke<decltype(&SyncMLSim_AddPhoneObject)>(
            "SyncMLSim_AddPhoneObject", reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    }
    DWORD SetPhoneStatus(LONG index, LONG status)
    {
        return Invoke<decltype(&SyncMLSim_SetPhoneStatus)>("SyncMLSim_SetPhoneStatus", index, status);
    }
    // The received objects, as byte strings.
    std::vector<std::string> Received()
    {
        std::vector<std::string> objects;
        const DWORD count = Invoke<decltype(&SyncMLSim_GetReceivedCount)>("SyncMLSim_GetReceivedCount");
        for (DWORD i = 0; i < count && count != kMissing; ++i) {
            const DWORD size =
                Invoke<decltype(&SyncMLSim_GetReceivedObject)>("SyncMLSim_GetReceivedObject", i, nullptr, 0);
            std::string bytes(size == kNoObject ? 0 : size, '\0');
            if (!bytes.empty())
                Invoke<decltype(&SyncMLSim_GetReceivedObject)>("SyncMLSim_GetReceivedObject", i,
                                                               reinterpret_cast<BYTE*>(&bytes[0]), size);
            objects.push_back(bytes);
        }
        return objects;
    }
    std::wstring Log()
    {
        const DWORD length = Invoke<decltype(&SyncMLSim_GetLog)>("SyncMLSim_GetLog", nullptr, 0);
        if (length == kMissing)
            return std::wstring();
        std::wstring text(length + 1, L'\0');
        const DWORD copied =
            Invoke<decltype(&SyncMLSim_GetLog)>("SyncMLSim_GetLog", &text[0], static_cast<DWORD>(text.size()));
        text.resize(copied < text.size() ? copied : text.size() - 1);
        return text;
    }
    bool WaitForIdle(DWORD milliseconds)
    {
        return Invoke<decltype(&SyncMLSim_WaitForIdle)>("SyncMLSim_WaitForIdle", milliseconds) == 0;
    }

private:
    // A missing module or export answers kMissing.
    static constexpr DWORD kMissing = 0x80100101;
    static constexpr DWORD kNoObject = 0xFFFFFFFF;

    template <typename F, typename... A> DWORD Invoke(const char* name, A... args)
    {
        F function = m_module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m_module, name))) : nullptr;
        return function ? function(args...) : kMissing;
    }

    HMODULE m_module = nullptr;
};
#endif
