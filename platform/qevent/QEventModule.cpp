// Module and exports of the event library.
#include <atlcom.h>

#include "QEvent.h"

class CQEventModule : public CAtlDllModuleT<CQEventModule> {
public:
    DECLARE_LIBID(LIBID_QEventLib)
};

CQEventModule EventModule;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    return EventModule.DllMain(reason, reserved);
}

STDAPI DllCanUnloadNow()
{
    return EventModule.DllCanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv)
{
    return EventModule.DllGetClassObject(clsid, iid, ppv);
}

STDAPI DllRegisterServer()
{
    return EventModule.DllRegisterServer();
}

STDAPI DllUnregisterServer()
{
    return EventModule.DllUnregisterServer();
}
