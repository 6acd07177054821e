// Module and exports of the MMS item plug-in.
#include <atlcom.h>

#include "QItemMMS.h"

class CQItemMMSModule : public CAtlDllModuleT<CQItemMMSModule> {
public:
    DECLARE_LIBID(LIBID_QItemPluginsLib)
};

CQItemMMSModule ItemMMSModule;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    return ItemMMSModule.DllMain(reason, reserved);
}

STDAPI DllCanUnloadNow()
{
    return ItemMMSModule.DllCanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv)
{
    return ItemMMSModule.DllGetClassObject(clsid, iid, ppv);
}

STDAPI DllRegisterServer()
{
    return ItemMMSModule.DllRegisterServer();
}

STDAPI DllUnregisterServer()
{
    return ItemMMSModule.DllUnregisterServer();
}
