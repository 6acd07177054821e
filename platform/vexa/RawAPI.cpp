// RawAPI.dll: the content-access family (ArtAPI). No content-access session is ever opened by
// the system, so every handle is unknown; the functions count and answer.
#include <windows.h>

#include <mutex>

namespace {

constexpr DWORD kNotInitialized = 0x80100004;
constexpr DWORD kInvalidHandle = 0x80100014;

std::mutex g_lock;
LONG g_count = 0;

} // namespace

extern "C" {

DWORD __stdcall ArtAPI_Initialize(DWORD, DWORD)
{
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_count;
    return 0;
}

DWORD __stdcall ArtAPI_Terminate(DWORD)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_count <= 0)
        return kNotInitialized;
    --g_count;
    return 0;
}

DWORD __stdcall VEXCRegisterNotifyIF(DWORD, DWORD, void*)
{
    return kInvalidHandle;
}

DWORD __stdcall VEXCEndOperation(DWORD)
{
    return kInvalidHandle;
}

DWORD __stdcall VEXDCloseCA(DWORD)
{
    return kInvalidHandle;
}

} // extern "C"
