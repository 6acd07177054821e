// A DLL that carries one of the platform's type libraries (TYPELIB 1) and registers it, for
// type libraries that no server of ours implements: the transfer interfaces.
#include <atlcom.h>

class CTypeLibModule : public CAtlDllModuleT<CTypeLibModule> {};

CTypeLibModule TypeLibModule;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    return TypeLibModule.DllMain(reason, reserved);
}

STDAPI DllCanUnloadNow()
{
    return TypeLibModule.DllCanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv)
{
    return TypeLibModule.DllGetClassObject(clsid, iid, ppv);
}

STDAPI DllRegisterServer()
{
    return TypeLibModule.DllRegisterServer();
}

STDAPI DllUnregisterServer()
{
    return TypeLibModule.DllUnregisterServer();
}
