#include "atlcom.h"

#include <string>

namespace ATL {

HRESULT CComTypeInfoHolder::GetTI(ITypeInfo** info)
{
    if (!info) return E_POINTER;
    *info = nullptr;
    if (!m_info) {
        ITypeLib* lib = nullptr;
        HRESULT hr = LoadRegTypeLib(*m_plibid, m_major, m_minor, 0, &lib);
        if (FAILED(hr)) {
            // Not registered (yet): this module's own type library.
            wchar_t path[MAX_PATH + 1] = {};
            GetModuleFileNameW(AtlModuleInstance(), path, MAX_PATH);
            hr = LoadTypeLibEx(path, REGKIND_NONE, &lib);
        }
        if (FAILED(hr)) return hr;
        ITypeInfo* loaded = nullptr;
        hr = lib->GetTypeInfoOfGuid(*m_piid, &loaded);
        lib->Release();
        if (FAILED(hr)) return hr;
        if (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&m_info), loaded, nullptr) == nullptr) {
            if (_pAtlModule) _pAtlModule->AddTermFunc(&CComTypeInfoHolder::Cleanup, reinterpret_cast<DWORD_PTR>(this));
        } else {
            loaded->Release(); // another thread was first
        }
    }
    *info = m_info;
    (*info)->AddRef();
    return S_OK;
}

void WINAPI CComTypeInfoHolder::Cleanup(DWORD_PTR holder)
{
    CComTypeInfoHolder* self = reinterpret_cast<CComTypeInfoHolder*>(holder);
    ITypeInfo* info = static_cast<ITypeInfo*>(
        InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&self->m_info), nullptr));
    if (info) info->Release();
}

HRESULT CComTypeInfoHolder::GetTypeInfo(UINT index, LCID, ITypeInfo** info)
{
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return GetTI(info);
}

HRESULT CComTypeInfoHolder::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    CComPtr<ITypeInfo> info;
    HRESULT hr = GetTI(&info);
    if (FAILED(hr)) return hr;
    return DispGetIDsOfNames(info, names, count, ids);
}

HRESULT CComTypeInfoHolder::Invoke(IDispatch* object, DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError)
{
    CComPtr<ITypeInfo> info;
    HRESULT hr = GetTI(&info);
    if (FAILED(hr)) return hr;
    return DispInvoke(object, info, id, flags, params, result, exception, argError);
}

} // namespace ATL
