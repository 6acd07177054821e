// The module object and the DLL's exports.
#include "QSyncMLTransferModule.h"

CQSyncMLTransferModule TransferModule;

namespace {

// Sets the calling thread's locale for one scope and puts the previous one back.
class CThreadLocaleScope {
public:
    explicit CThreadLocaleScope(LCID locale) : m_previous(::GetThreadLocale()) { ::SetThreadLocale(locale); }
    ~CThreadLocaleScope() { ::SetThreadLocale(m_previous); }
    CThreadLocaleScope(const CThreadLocaleScope&) = delete;
    CThreadLocaleScope& operator=(const CThreadLocaleScope&) = delete;

private:
    LCID m_previous;
};

} // namespace

HRESULT CQSyncMLTransferModule::RegisterServer()
{
    CThreadLocaleScope locale(LOCALE_SYSTEM_DEFAULT);
    return DllRegisterServer();
}

HRESULT CQSyncMLTransferModule::UnregisterServer()
{
    CThreadLocaleScope locale(LOCALE_SYSTEM_DEFAULT);
    return DllUnregisterServer();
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
