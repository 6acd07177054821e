// Module and exports of the ATL test server.
#include <atlcom.h>

#include "AtlTestServer.h"

class CAtlTestModule : public CAtlDllModuleT<CAtlTestModule> {
public:
    DECLARE_LIBID(LIBID_AtlTestLib)
    DECLARE_REGISTRY_APPID_RESOURCEID(101, "{92B9EC73-A5F0-40DF-ADB0-2F8EE1F91A65}")
};

// Every entry point below forwards to this one instance, so class creation, registration and the
// unload check share its state. DllCanUnloadNow can answer S_OK only because objects created
// through DllGetClassObject are counted here too.
CAtlTestModule AtlTestModule;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    return AtlTestModule.DllMain(reason, reserved);
}

STDAPI DllCanUnloadNow()
{
    return AtlTestModule.DllCanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv)
{
    return AtlTestModule.DllGetClassObject(clsid, iid, ppv);
}

STDAPI DllRegisterServer()
{
    return AtlTestModule.DllRegisterServer();
}

STDAPI DllUnregisterServer()
{
    return AtlTestModule.DllUnregisterServer();
}
