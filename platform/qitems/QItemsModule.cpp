// Module and exports of the item library.
#include <atlcom.h>

#include "QItems.h"

class CQItemsModule : public CAtlDllModuleT<CQItemsModule> {
public:
    // Registration uses this id for the type library, and CQProperties' IDispatchImpl looks the
    // library up by the same id.
    DECLARE_LIBID(LIBID_QItemsLib)
};

CQItemsModule ItemsModule;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    return ItemsModule.DllMain(reason, reserved);
}

STDAPI DllCanUnloadNow()
{
    // Gives S_OK only when the module's lock count is zero, so COM keeps the DLL loaded otherwise.
    return ItemsModule.DllCanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv)
{
    return ItemsModule.DllGetClassObject(clsid, iid, ppv);
}

STDAPI DllRegisterServer()
{
    return ItemsModule.DllRegisterServer();
}

STDAPI DllUnregisterServer()
{
    return ItemsModule.DllUnregisterServer();
}
