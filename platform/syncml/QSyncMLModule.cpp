// Module and exports of the SyncML engine.
#include <atlcom.h>

#include "DD2Daylume.h"

// The single module object keeps the DLL's lock count; the exports below forward to it.
class CQSyncMLModule : public CAtlDllModuleT<CQSyncMLModule> {
public:
    DECLARE_LIBID(LIBID_QSyncMLLib)
};

CQSyncMLModule SyncMLModule;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    return SyncMLModule.DllMain(reason, reserved);
}

// S_OK lets COM unload the DLL, so it may be given only when no object or server lock is left.
STDAPI DllCanUnloadNow()
{
    return SyncMLModule.DllCanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv)
{
    return SyncMLModule.DllGetClassObject(clsid, iid, ppv);
}

// Registers the type library as well, by the default of the ATL call.
STDAPI DllRegisterServer()
{
    return SyncMLModule.DllRegisterServer();
}

STDAPI DllUnregisterServer()
{
    return SyncMLModule.DllUnregisterServer();
}
