// The module object and the DLL's exports.
#include "QSyncMLTransferModule.h"

#include "KScopeExit.h"

CQSyncMLTransferModule TransferModule;

namespace {

// Runs one registration step under the system's default locale, then restores the caller's.
template <class Step>
HRESULT UnderSystemLocale(Step step)
{
    const LCID previous = ::GetThreadLocale();
    ::SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
    // Made before the step runs, so the caller's locale comes back on every way out of it, a
    // thrown exception included.
    CKScopeExit restore([previous] { ::SetThreadLocale(previous); });
    return step();
}

} // namespace

HRESULT CQSyncMLTransferModule::RegisterServer()
{
    // Inside the member function this name finds the base module's own DllRegisterServer, not the
    // export further down. The export calls back into RegisterServer, so reaching it from here
    // would recurse without end.
    return UnderSystemLocale([this] { return DllRegisterServer(); });
}

HRESULT CQSyncMLTransferModule::UnregisterServer()
{
    return UnderSystemLocale([this] { return DllUnregisterServer(); });
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    return TransferModule.DllMain(reason, reserved);
}

STDAPI DllCanUnloadNow()
{
    return TransferModule.DllCanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv)
{
    return TransferModule.DllGetClassObject(clsid, iid, ppv);
}

STDAPI DllRegisterServer()
{
    return TransferModule.RegisterServer();
}

STDAPI DllUnregisterServer()
{
    return TransferModule.UnregisterServer();
}
