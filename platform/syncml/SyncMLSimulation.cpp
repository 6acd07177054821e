// The exported control functions of SyncMLSimControl.h.
#include "DaylumeScript.h"
#include "SyncMLScript.h"

#include <cstring>

namespace {
constexpr DWORD kNoObject = 0xFFFFFFFF;
}

// The engine's script and the diary application's are two separate process-wide objects, so both
// need clearing; faults left in either would strike in a later session.
DWORD __stdcall SyncMLSim_Reset()
{
    CSyncMLScript::Instance().Reset();
    CDaylumeScript::Instance().Reset();
    return 0;
}

DWORD __stdcall SyncMLSim_FailStart(DWORD code, const wchar_t* description, DWORD count)
{
    // A null description becomes empty text, since a std::wstring must not be built from a null
    // pointer.
    CSyncMLScript::Instance().FailStart(static_cast<HRESULT>(code), description ? description : L"", count);
    return 0;
}

DWORD __stdcall SyncMLSim_SetFault(DWORD step, LONG index, DWORD kind, DWORD value)
{
    // Both enumerations run without gaps from 1, so two range checks are enough: step 8 or kind 5
    // gives E_INVALIDARG and no fault is added.
    if (step < SYNCML_STEP_BEGIN || step > SYNCML_STEP_END || kind < SYNCML_FAULT_ERROR ||
        kind > SYNCML_FAULT_LOST_CONNECTION)
        return static_cast<DWORD>(E_INVALIDARG);
    CSyncMLScript::Instance().AddFault({step, index, kind, value});
    return 0;
}

DWORD __stdcall SyncMLSim_UseTestService(BOOL always)
{
    CSyncMLScript::Instance().ForceTestService(always != FALSE);
    return 0;
}

DWORD __stdcall SyncMLSim_AddPhoneObject(const BYTE* bytes, DWORD size)
{
    // Null with size 0 passes and queues an empty object; null with a size is refused before the
    // pointer is read.
    if (!bytes && size)
        return static_cast<DWORD>(E_POINTER);
    CSyncMLScript::Instance().AddPhoneObject(SyncMLBytes(bytes, bytes + size));
    return 0;
}

DWORD __stdcall SyncMLSim_SetPhoneStatus(LONG index, LONG status)
{
    CSyncMLScript::Instance().SetPhoneStatus(index, status);
    return 0;
}

DWORD __stdcall SyncMLSim_GetReceivedCount()
{
    return CSyncMLScript::Instance().ReceivedCount();
}

DWORD __stdcall SyncMLSim_GetReceivedObject(DWORD index, BYTE* buffer, DWORD size)
{
    SyncMLBytes bytes;
    if (!CSyncMLScript::Instance().Received(index, bytes))
        return kNoObject;
    // Copies at most size bytes but returns the full size, so a caller asks with a null buffer
    // first and then fetches.
    if (buffer && size)
        memcpy(buffer, bytes.data(), bytes.size() < size ? bytes.size() : size);
    return static_cast<DWORD>(bytes.size());
}

DWORD __stdcall SyncMLSim_GetLog(wchar_t* buffer, DWORD chars)
{
    const std::wstring log = CSyncMLScript::Instance().LogText();
    if (buffer && chars) {
        // One place is kept for the terminating zero: a log of 10 characters with chars 5 copies 4
        // and still returns 10. The test of chars above keeps chars - 1 from wrapping at 0.
        const size_t copied = log.size() < chars - 1 ? log.size() : chars - 1;
        wmemcpy(buffer, log.c_str(), copied);
        buffer[copied] = 0;
    }
    return static_cast<DWORD>(log.size());
}

DWORD __stdcall SyncMLSim_WaitForIdle(DWORD milliseconds)
{
    return CSyncMLScript::Instance().WaitForIdle(milliseconds) ? 0 : WAIT_TIMEOUT;
}
