// The module: lock count, object map, clean-up at unload, registry scripts and type library.
#include "atlcom.h"
#include "atlregistrar.h"

#include <string>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace ATL {

CAtlModule* _pAtlModule = nullptr;

namespace {
_ATL_OBJMAP_ENTRY* g_objectMapHead = nullptr;
_ATL_OBJMAP_ENTRY* g_objectMapTail = nullptr;

std::wstring ModulePath()
{
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(AtlModuleInstance(), path, MAX_PATH);
    return std::wstring(path, length);
}

struct TypeLibOwner {
    ITypeLib* lib = nullptr;
    ~TypeLibOwner()
    {
        if (lib) lib->Release();
    }
};
} // namespace

HINSTANCE AtlModuleInstance()
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

_ATL_OBJMAP_ENTRY* AtlObjectMapHead()
{
    return g_objectMapHead;
}

void AtlObjectMapAppend(_ATL_OBJMAP_ENTRY* entry)
{
    entry->pNext = nullptr;
    if (g_objectMapTail) g_objectMapTail->pNext = entry;
    else g_objectMapHead = entry;
    g_objectMapTail = entry;
}

CAtlModule::CAtlModule() : m_libid(GUID_NULL), m_bInitFailed(false), m_nLockCnt(0), m_termFuncs(nullptr), m_terminated(false)
{
    if (FAILED(m_csStaticDataInitType.Init())) m_bInitFailed = true;
    _pAtlModule = this;
}

CAtlModule::~CAtlModule()
{
    Term();
    m_csStaticDataInitType.Term();
    if (_pAtlModule == this) _pAtlModule = nullptr;
}

HRESULT CAtlModule::AddTermFunc(_ATL_TERMFUNC* function, DWORD_PTR data)
{
    TermEntry* entry = new (std::nothrow) TermEntry{function, data, nullptr};
    if (!entry) return E_OUTOFMEMORY;
    CComCritSecLock<CComCriticalSection> lock(m_csStaticDataInitType);
    entry->next = m_termFuncs;
    m_termFuncs = entry;
    return S_OK;
}

void CAtlModule::Term()
{
    if (m_terminated) return;
    m_terminated = true;
    while (m_termFuncs) {
        TermEntry* entry = m_termFuncs;
        m_termFuncs = entry->next;
        entry->function(entry->data);
        delete entry;
    }
}

HRESULT CAtlModule::UpdateRegistryFromResource(UINT resourceId, BOOL registering, const _ATL_REGMAP_ENTRY* entries)
{
    CRegObject registrar;
    const std::wstring path = ModulePath();
    registrar.AddReplacement(L"MODULE", path.c_str());
    HRESULT hr = AddCommonRGSReplacements(&registrar);
    if (FAILED(hr)) return hr;
    for (; entries && entries->szKey; ++entries) registrar.AddReplacement(entries->szKey, entries->szData);
    return registering ? registrar.ResourceRegister(AtlModuleInstance(), resourceId)
                       : registrar.ResourceUnregister(AtlModuleInstance(), resourceId);
}

HRESULT CAtlModule::RegisterTypeLib()
{
    const std::wstring path = ModulePath();
    TypeLibOwner owner;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &owner.lib);
    if (FAILED(hr)) return hr;
    return ::RegisterTypeLib(owner.lib, const_cast<LPOLESTR>(path.c_str()), nullptr);
}

HRESULT CAtlModule::UnRegisterTypeLib()
{
    const std::wstring path = ModulePath();
    TypeLibOwner owner;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &owner.lib);
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = owner.lib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    const TLIBATTR copy = *attr;
    owner.lib->ReleaseTLibAttr(attr);
    hr = ::UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid, copy.syskind);
    // Already gone counts as unregistered.
    if (hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_CANTLOADLIBRARY) return S_OK;
    return hr;
}

HRESULT WINAPI AtlInternalQueryInterface(void* object, const _ATL_INTMAP_ENTRY* entries, REFIID iid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (::IsEqualIID(iid, IID_IUnknown)) {
        IUnknown* unknown = reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(object) + entries->dw);
        unknown->AddRef();
        *ppv = unknown;
        return S_OK;
    }
    for (; entries->pFunc; ++entries) {
        if (!entries->piid || !::IsEqualIID(*entries->piid, iid)) continue;
        if (entries->pFunc == _ATL_SIMPLEMAPENTRY) {
            IUnknown* unknown = reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(object) + entries->dw);
            unknown->AddRef();
            *ppv = unknown;
            return S_OK;
        }
        HRESULT hr = entries->pFunc(object, iid, ppv, entries->dw);
        if (hr == S_OK) return S_OK;
    }
    return E_NOINTERFACE;
}

} // namespace ATL
