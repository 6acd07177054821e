// Control interface of the simulated connectivity library, for tests and the host program.
// The functions are exported by VexaAPI.dll under these names; CVexaSimControl below reaches
// them through the module that the registry names, as the system reaches the library itself.
#pragma once
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Phones live as folders below the root: one folder per phone, named by its serial number.
// The root is per process; it is kept in the environment variable VEXASIM_ROOT (else the
// registry value "SimulatorRoot" of the library's key, else %TEMP%\VexaPhones).
// A phone's folder holds:
//   phone.ini       [Device] SerialNumber, FriendlyName, ProductCode, Manufacturer, Type, Model,
//                   SoftwareVersion, Info, Number1, Number2, Connected, Connections, Drives;
//                   [ConnectionN] DeviceId, Media, Name, Text, State;
//                   [DriveN] Name ("C:", "E:"), Alias (another name in phone paths: "Memory card"),
//                   Folder, MemType, Location, Total, Present
//   capability.xml  the capability document; "<?vexa-memory?>" in it becomes the memory part
//   one sub folder per drive; "<file>.thm" beside an image or video is its thumbnail
DWORD __stdcall VexaSim_SetRoot(const wchar_t* folder);
// Creates the phone's folder with default facts when it has none, marks it connected and
// notifies the device listeners.
DWORD __stdcall VexaSim_AddPhone(const wchar_t* serialNumber, const wchar_t* friendlyName);
// Marks the phone disconnected: its file-system sessions are lost, listeners are notified.
DWORD __stdcall VexaSim_RemovePhone(const wchar_t* serialNumber);
// The phone's folder on the PC (text length returned; 0 when unknown).
DWORD __stdcall VexaSim_GetPhoneFolder(const wchar_t* serialNumber, wchar_t* buffer, DWORD chars);
// The PC path of a phone path ("c:\data\x") of a known phone, checked as the library checks
// the paths it is given (text length returned; 0 when the path names nothing on the phone).
DWORD __stdcall VexaSim_GetPhonePath(const wchar_t* serialNumber, const wchar_t* phonePath, wchar_t* buffer,
                                     DWORD chars);
// The free bytes of the drive a phone path names ("C:\Data", "E:"), as the library counts them
// for its own writes: what a phone service writing beside the library has room for.
DWORD __stdcall VexaSim_GetFreeMemory(const wchar_t* serialNumber, const wchar_t* phonePath, LONGLONG* bytes);
// VexaSim_AddPhone for a diary phone (VexaDiaryLayout.h): its capability document names no QSync
// service, and its diary application's status file and folders are there.
DWORD __stdcall VexaSim_AddDiaryPhone(const wchar_t* serialNumber, const wchar_t* friendlyName);
// Writes one value of the phone's description (phone.ini), e.g. ("Drive2", "Present", "0").
DWORD __stdcall VexaSim_SetPhoneValue(const wchar_t* serialNumber, const wchar_t* section, const wchar_t* key,
                                      const wchar_t* value);
// The next count calls of the named library function answer code without doing anything
// (functions that return a pointer answer null). count 0 removes the injection.
DWORD __stdcall VexaSim_InjectResult(const wchar_t* function, DWORD code, DWORD count);
// After this many further bytes moved by copies, reads and writes the connection is lost
// (-1: never).
DWORD __stdcall VexaSim_LoseConnectionAfter(LONGLONG bytes);
// The default phone: drives "C:" (DEV, 1 GB) and "E:" alias "Memory card" (MMC, 2 GB, PC folder
// "Memory card"), the temporary folders C:\Data\Temp and E:\Temp that its capability names.
// Free bytes follow the library's own writes and deletes; a change made beside the library is
// seen when it changes a folder's write time (a file added, removed or renamed).
// Caps the free bytes of one drive of a phone ("C:", "E:" or its alias); -1 removes the cap.
DWORD __stdcall VexaSim_LimitFreeMemory(const wchar_t* serialNumber, const wchar_t* drive, LONGLONG bytes);
// Sleeps this long after every chunk that a copy, read or write moves.
DWORD __stdcall VexaSim_SetCopyDelay(DWORD milliseconds);
// Delays every read of a phone's capability document this long.
DWORD __stdcall VexaSim_SetCapabilityDelay(DWORD milliseconds);
// The call log: one line per library call, "Name(arguments)\n". Returns the length of the
// whole log; copies as much as fits (zero-terminated).
DWORD __stdcall VexaSim_GetCallLog(wchar_t* buffer, DWORD chars);
DWORD __stdcall VexaSim_ClearCallLog();
// Signals the library's global unload or reload event.
DWORD __stdcall VexaSim_SignalUnload();
DWORD __stdcall VexaSim_SignalReload();
// Clears every injection, cap and delay (copies and capability reads).
DWORD __stdcall VexaSim_ResetFaults();

#ifdef __cplusplus
}

#include <string>

// Holds a reference on the registered VexaAPI.dll for its lifetime and forwards to the control
// functions. Used from one module only; nothing of it crosses the module boundary but C calls.
class CVexaSimControl {
public:
    CVexaSimControl() { m_module = LoadLibraryW(RegisteredPath().c_str()); }
    ~CVexaSimControl()
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    CVexaSimControl(const CVexaSimControl&) = delete;
    CVexaSimControl& operator=(const CVexaSimControl&) = delete;

    bool IsLoaded() const { return m_module != nullptr; }
    HMODULE Module() const { return m_module; }

    // The module path registered for the VolAPI family.
    static std::wstring RegisteredPath()
    {
        wchar_t path[MAX_PATH] = {};
        DWORD size = sizeof(path) - sizeof(wchar_t);
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vexa Diruz\\API\\", 0, KEY_READ, &key) == ERROR_SUCCESS) {
            if (RegQueryValueExW(key, L"VolAPI", nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size) !=
                ERROR_SUCCESS)
                path[0] = 0;
            RegCloseKey(key);
        }
        return path;
    }

    DWORD SetRoot(const std::wstring& folder) { return Invoke<decltype(&VexaSim_SetRoot)>("VexaSim_SetRoot", folder.c_str()); }
    DWORD AddPhone(const std::wstring& serial, const std::wstring& name)
    {
        return Invoke<decltype(&VexaSim_AddPhone)>("VexaSim_AddPhone", serial.c_str(), name.c_str());
    }
    DWORD RemovePhone(const std::wstring& serial)
    {
        return Invoke<decltype(&VexaSim_RemovePhone)>("VexaSim_RemovePhone", serial.c_str());
    }
    std::wstring PhoneFolder(const std::wstring& serial)
    {
        wchar_t buffer[MAX_PATH] = {};
        Invoke<decltype(&VexaSim_GetPhoneFolder)>("VexaSim_GetPhoneFolder", serial.c_str(), buffer, MAX_PATH);
        return buffer;
    }
    std::wstring PhonePath(const std::wstring& serial, const std::wstring& phonePath)
    {
        std::wstring buffer(MAX_PATH, L'\0');
        const DWORD length = Invoke<decltype(&VexaSim_GetPhonePath)>("VexaSim_GetPhonePath", serial.c_str(),
                                                                     phonePath.c_str(), &buffer[0], MAX_PATH);
        buffer.resize(length < MAX_PATH ? length : 0);
        return buffer;
    }
    // -1 when the path names no drive of a known phone.
    LONGLONG FreeMemory(const std::wstring& serial, const std::wstring& phonePath)
    {
        LONGLONG bytes = 0;
        const DWORD r =
            Invoke<decltype(&VexaSim_GetFreeMemory)>("VexaSim_GetFreeMemory", serial.c_str(), phonePath.c_str(), &bytes);
        return r == 0 ? bytes : -1;
    }
    DWORD AddDiaryPhone(const std::wstring& serial, const std::wstring& name)
    {
        return Invoke<decltype(&VexaSim_AddDiaryPhone)>("VexaSim_AddDiaryPhone", serial.c_str(), name.c_str());
    }
    DWORD SetPhoneValue(const std::wstring& serial, const std::wstring& section, const std::wstring& key,
                        const std::wstring& value)
    {
        return Invoke<decltype(&VexaSim_SetPhoneValue)>("VexaSim_SetPhoneValue", serial.c_str(), section.c_str(),
                                                                               key.c_str(), value.c_str());
    }
    DWORD InjectResult(const std::wstring& function, DWORD code, DWORD count = 1)
    {
        return Invoke<decltype(&VexaSim_InjectResult)>("VexaSim_InjectResult", function.c_str(), code, count);
    }
    DWORD LoseConnectionAfter(LONGLONG bytes)
    {
        return Invoke<decltype(&VexaSim_LoseConnectionAfter)>("VexaSim_LoseConnectionAfter", bytes);
    }
    DWORD LimitFreeMemory(const std::wstring& serial, const std::wstring& drive, LONGLONG bytes)
    {
        return Invoke<decltype(&VexaSim_LimitFreeMemory)>("VexaSim_LimitFreeMemory", serial.c_str(), drive.c_str(),
                                                                                   bytes);
    }
    DWORD SetCopyDelay(DWORD ms) { return Invoke<decltype(&VexaSim_SetCopyDelay)>("VexaSim_SetCopyDelay", ms); }
    DWORD SetCapabilityDelay(DWORD ms)
    {
        return Invoke<decltype(&VexaSim_SetCapabilityDelay)>("VexaSim_SetCapabilityDelay", ms);
    }
    std::wstring CallLog()
    {
        DWORD length = Invoke<decltype(&VexaSim_GetCallLog)>("VexaSim_GetCallLog", nullptr, 0);
        if (length == 0x80100101)
            return std::wstring();
        std::wstring text(length + 1, L'\0');
        length = Invoke<decltype(&VexaSim_GetCallLog)>("VexaSim_GetCallLog", &text[0], static_cast<DWORD>(text.size()));
        text.resize(length < text.size() ? length : text.size() - 1);
        return text;
    }
    DWORD ClearCallLog() { return Invoke<decltype(&VexaSim_ClearCallLog)>("VexaSim_ClearCallLog"); }
    DWORD SignalUnload() { return Invoke<decltype(&VexaSim_SignalUnload)>("VexaSim_SignalUnload"); }
    DWORD SignalReload() { return Invoke<decltype(&VexaSim_SignalReload)>("VexaSim_SignalReload"); }
    DWORD ResetFaults() { return Invoke<decltype(&VexaSim_ResetFaults)>("VexaSim_ResetFaults"); }

private:
    // A missing module or export answers 0x80100101, as the system's loaders do.
    template <typename F, typename... A> DWORD Invoke(const char* name, A... args)
    {
        F function = m_module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m_module, name))) : nullptr;
        return function ? function(args...) : 0x80100101;
    }

    HMODULE m_module = nullptr;
};
#endif
