// The control interface for tests and the host program (VexaSimControl.h).
#include "VexaSimControl.h"

#include <cwctype>

#include "VexaDiaryPhone.h"
#include "VexaSimulator.h"

using namespace vexa;

namespace {

// The library's two global events; the system's watcher threads wait on them.
const wchar_t kUnloadEvent[] = L"Global\\{5B0E7C2A-8D41-4F6B-9A3E-1C7D2F60A981}";
const wchar_t kReloadEvent[] = L"Global\\{5B0E7C2B-8D41-4F6B-9A3E-1C7D2F60A981}";

DWORD Signal(const wchar_t* name)
{
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (!event)
        event = CreateEventW(nullptr, TRUE, FALSE, name);
    if (!event)
        return VEXA_E_NOT_SUPPORTED;
    BOOL ok = SetEvent(event);
    CloseHandle(event);
    return ok ? VEXA_OK : VEXA_E_NOT_SUPPORTED;
}

std::wstring LimitKey(const std::wstring& serial, const std::wstring& drive)
{
    std::wstring key = serial + L"|" + drive;
    for (auto& c : key)
        c = static_cast<wchar_t>(towlower(c));
    return key;
}

bool ValidSerial(const wchar_t* serial)
{
    return serial && *serial && IsValidName(serial);
}

} // namespace

extern "C" {

DWORD __stdcall VexaSim_SetRoot(const wchar_t* folder)
{
    VEXA_GUARD_BEGIN
    SetRoot(folder ? folder : L"");
    {
        std::lock_guard<std::mutex> hold(TheState().lock);
        TheState().usage.clear();
    }
    if (folder && *folder)
        CreateDirectoryW(folder, nullptr);
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VexaSim_AddPhone(const wchar_t* serialNumber, const wchar_t* friendlyName)
{
    VEXA_GUARD_BEGIN
    if (!ValidSerial(serialNumber))
        return VEXA_E_PARAMETER;
    WriteDefaultPhone(serialNumber, friendlyName ? friendlyName : serialNumber);
    WritePrivateProfileStringW(L"Device", L"Connected", L"1", IniOf(serialNumber).c_str());
    ForgetPhone(serialNumber);
    ForgetUsage(serialNumber);
    PostDeviceEvent(DEVICE_ADDED, serialNumber);
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VexaSim_RemovePhone(const wchar_t* serialNumber)
{
    VEXA_GUARD_BEGIN
    Phone phone;
    if (!ValidSerial(serialNumber) || !LoadPhone(serialNumber, phone))
        return VEXA_E_NOT_CONNECTED;
    WritePrivateProfileStringW(L"Device", L"Connected", L"0", IniOf(serialNumber).c_str());
    ForgetPhone(serialNumber);
    LosePhoneSessions(serialNumber);
    PostDeviceEvent(DEVICE_REMOVED, serialNumber);
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VexaSim_GetPhoneFolder(const wchar_t* serialNumber, wchar_t* buffer, DWORD chars)
{
    VEXA_GUARD_BEGIN
    if (!ValidSerial(serialNumber))
        return 0;
    std::wstring folder = PhoneFolderOf(serialNumber);
    if (buffer && chars > folder.size())
        memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
    return static_cast<DWORD>(folder.size());
    VEXA_GUARD_END
}

DWORD __stdcall VexaSim_AddDiaryPhone(const wchar_t* serialNumber, const wchar_t* friendlyName)
{
    VEXA_GUARD_BEGIN
    if (!ValidSerial(serialNumber))
        return VEXA_E_PARAMETER;
    const std::wstring name = friendlyName ? friendlyName : serialNumber;
    WriteDiaryPhone(serialNumber, name);
    return VexaSim_AddPhone(serialNumber, name.c_str());
    VEXA_GUARD_END
}

DWORD __stdcall VexaSim_GetPhonePath(const wchar_t* serialNumber, const wchar_t* phonePath, wchar_t* buffer,
                                     DWORD chars)
{
    VEXA_GUARD_BEGIN
    Phone phone;
    std::wstring pcPath;
    if (!ValidSerial(serialNumber) || !phonePath || !LoadPhone(serialNumber, phone) ||
        !MapPhonePath(phone, phonePath, pcPath))
        return 0;
    if (buffer && chars > pcPath.size())
        memcpy(buffer, pcPath.c_str(), (pcPath.size() + 1) * sizeof(wchar_t));
    return static_cast<DWORD>(pcPath.size());
    VEXA_GUARD_END
}

DWORD __stdcall VexaSim_GetFreeMemory(const wchar_t* serialNumber, const wchar_t* phonePath, LONGLONG* bytes)
{
    VEXA_GUARD_BEGIN
    if (!bytes)
        return VEXA_E_POINTER;
    *bytes = 0;
    Phone phone;
    std::vector<std::wstring> parts;
    if (!ValidSerial(serialNumber) || !phonePath || !LoadPhone(serialNumber, phone))
        return VEXA_E_PARAMETER;
    DWORD r = ResolveFolder({}, phonePath, parts);
    if (r != VEXA_OK)
        return r;
    std::wstring pcFolder;
    const Drive* drive = nullptr;
    r = MapFolder(phone, parts, pcFolder, &drive);
    if (r != VEXA_OK)
        return r;
    if (!drive)
        return VEXA_E_PARAMETER;
    *bytes = FreeBytes(phone, *drive);
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VexaSim_SetPhoneValue(const wchar_t* serialNumber, const wchar_t* section, const wchar_t* key,
                                      const wchar_t* value)
{
    VEXA_GUARD_BEGIN
    if (!ValidSerial(serialNumber) || !section || !key)
        return VEXA_E_PARAMETER;
    BOOL written = WritePrivateProfileStringW(section, key, value, IniOf(serialNumber).c_str());
    ForgetPhone(serialNumber);
    ForgetUsage(serialNumber);
    return written ? VEXA_OK : VEXA_E_NOT_SUPPORTED;
    VEXA_GUARD_END
}

DWORD __stdcall VexaSim_InjectResult(const wchar_t* function, DWORD code, DWORD count)
{
    VEXA_GUARD_BEGIN
    if (!function)
        return VEXA_E_POINTER;
    std::lock_guard<std::mutex> hold(TheState().lock);
    if (count == 0)
        TheState().injections.erase(function);
    else
        TheState().injections[function] = State::Injection{code, count};
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VexaSim_LoseConnectionAfter(LONGLONG bytes)
{
    std::lock_guard<std::mutex> hold(TheState().lock);
    TheState().lossBudget = bytes < 0 ? -1 : bytes;
    return VEXA_OK;
}

DWORD __stdcall VexaSim_LimitFreeMemory(const wchar_t* serialNumber, const wchar_t* drive, LONGLONG bytes)
{
    VEXA_GUARD_BEGIN
    if (!ValidSerial(serialNumber) || !drive)
        return VEXA_E_PARAMETER;
    std::lock_guard<std::mutex> hold(TheState().lock);
    if (bytes < 0)
        TheState().freeLimits.erase(LimitKey(serialNumber, drive));
    else
        TheState().freeLimits[LimitKey(serialNumber, drive)] = bytes;
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VexaSim_SetCopyDelay(DWORD milliseconds)
{
    std::lock_guard<std::mutex> hold(TheState().lock);
    TheState().copyDelay = milliseconds;
    return VEXA_OK;
}

DWORD __stdcall VexaSim_SetCapabilityDelay(DWORD milliseconds)
{
    std::lock_guard<std::mutex> hold(TheState().lock);
    TheState().capabilityDelay = milliseconds;
    return VEXA_OK;
}

DWORD __stdcall VexaSim_GetCallLog(wchar_t* buffer, DWORD chars)
{
    std::lock_guard<std::mutex> hold(TheState().lock);
    const std::wstring& log = TheState().log;
    if (buffer && chars) {
        size_t n = log.size() < chars - 1 ? log.size() : chars - 1;
        memcpy(buffer, log.c_str(), n * sizeof(wchar_t));
        buffer[n] = 0;
    }
    return static_cast<DWORD>(log.size());
}

DWORD __stdcall VexaSim_ClearCallLog()
{
    std::lock_guard<std::mutex> hold(TheState().lock);
    TheState().log.clear();
    return VEXA_OK;
}

DWORD __stdcall VexaSim_SignalUnload()
{
    return Signal(kUnloadEvent);
}

DWORD __stdcall VexaSim_SignalReload()
{
    return Signal(kReloadEvent);
}

DWORD __stdcall VexaSim_ResetFaults()
{
    std::lock_guard<std::mutex> hold(TheState().lock);
    State& s = TheState();
    s.injections.clear();
    s.freeLimits.clear();
    s.lossBudget = -1;
    s.copyDelay = 0;
    s.capabilityDelay = 0;
    s.usage.clear();
    return VEXA_OK;
}

} // extern "C"
