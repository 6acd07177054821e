// The base of our ATL subset: scoped COM types and handles, critical sections and thread models, the
// module with its lock count, object map and registrar hook-up.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <olectl.h>

#include <utility>

#include "atlerror.h"

#ifndef ATL_NO_VTABLE
#define ATL_NO_VTABLE
#endif

namespace ATL {

// ---- scoped COM pointers --------------------------------------------------------------------
template <class T>
class CComPtr {
public:
    CComPtr() : p(nullptr) {}
    CComPtr(T* other) : p(other) { if (p) p->AddRef(); }
    CComPtr(const CComPtr& other) : p(other.p) { if (p) p->AddRef(); }
    CComPtr(CComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
    ~CComPtr() { if (p) p->Release(); }

    CComPtr& operator=(T* other)
    {
        if (other) other->AddRef();
        T* old = p;
        p = other;
        if (old) old->Release();
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        if (p != other.p) {
            T* old = p;
            p = other.p;
            other.p = nullptr;
            if (old) old->Release();
        }
        return *this;
    }

    operator T*() const { return p; }
    T* operator->() const { return p; }
    T** operator&() { return &p; }
    bool operator!() const { return p == nullptr; }

    void Release()
    {
        T* old = p;
        p = nullptr;
        if (old) old->Release();
    }
    void Attach(T* other)
    {
        if (p) p->Release();
        p = other;
    }
    T* Detach()
    {
        T* old = p;
        p = nullptr;
        return old;
    }
    HRESULT CopyTo(T** out) const
    {
        if (!out) return E_POINTER;
        *out = p;
        if (p) p->AddRef();
        return S_OK;
    }
    // Same COM identity (IUnknown) as other.
    bool IsEqualObject(IUnknown* other) const
    {
        if (!p || !other) return !p && !other;
        IUnknown* mine = nullptr;
        IUnknown* theirs = nullptr;
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&mine));
        other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&theirs));
        const bool same = mine && mine == theirs;
        if (mine) mine->Release();
        if (theirs) theirs->Release();
        return same;
    }
    template <class Q>
    HRESULT QueryInterface(Q** out) const
    {
        if (!p) return E_POINTER;
        return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
    }
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL)
    {
        Release();
        return ::CoCreateInstance(clsid, outer, context, __uuidof(T), reinterpret_cast<void**>(&p));
    }

    T* p;
};

template <class T, const IID* piid = &__uuidof(T)>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() {}
    CComQIPtr(IUnknown* other)
    {
        if (other) other->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
    }
    CComQIPtr& operator=(IUnknown* other)
    {
        T* next = nullptr;
        if (other) other->QueryInterface(*piid, reinterpret_cast<void**>(&next));
        this->Attach(next);
        return *this;
    }
};

// ---- BSTR and VARIANT owners ----------------------------------------------------------------
class CComBSTR {
public:
    CComBSTR() : m_str(nullptr) {}
    CComBSTR(LPCOLESTR text) : m_str(text ? ::SysAllocString(text) : nullptr) {}
    CComBSTR(int length, LPCOLESTR text) : m_str(::SysAllocStringLen(text, static_cast<UINT>(length))) {}
    CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(other.m_str) { other.m_str = nullptr; }
    ~CComBSTR() { ::SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& other)
    {
        if (m_str != other.m_str) Attach(other.Copy());
        return *this;
    }
    CComBSTR& operator=(LPCOLESTR text)
    {
        if (text != m_str) Attach(text ? ::SysAllocString(text) : nullptr);
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& other) noexcept
    {
        if (m_str != other.m_str) {
            ::SysFreeString(m_str);
            m_str = other.m_str;
            other.m_str = nullptr;
        }
        return *this;
    }

    operator BSTR() const { return m_str; }
    BSTR* operator&() { return &m_str; }
    bool operator!() const { return m_str == nullptr; }
    unsigned int Length() const { return ::SysStringLen(m_str); }

    BSTR Copy() const { return m_str ? ::SysAllocStringLen(m_str, ::SysStringLen(m_str)) : nullptr; }
    HRESULT CopyTo(BSTR* out) const
    {
        if (!out) return E_POINTER;
        *out = Copy();
        return (*out || !m_str) ? S_OK : E_OUTOFMEMORY;
    }
    void Attach(BSTR text)
    {
        if (m_str != text) ::SysFreeString(m_str);
        m_str = text;
    }
    BSTR Detach()
    {
        BSTR text = m_str;
        m_str = nullptr;
        return text;
    }
    void Empty()
    {
        ::SysFreeString(m_str);
        m_str = nullptr;
    }
    HRESULT Append(LPCOLESTR text)
    {
        if (!text) return S_OK;
        const UINT own = Length();
        const UINT add = static_cast<UINT>(lstrlenW(text));
        BSTR next = ::SysAllocStringLen(nullptr, own + add);
        if (!next) return E_OUTOFMEMORY;
        if (own) memcpy(next, m_str, own * sizeof(OLECHAR));
        memcpy(next + own, text, add * sizeof(OLECHAR));
        Attach(next);
        return S_OK;
    }

    BSTR m_str;
};

class CComVariant : public tagVARIANT {
public:
    CComVariant() { vt = VT_EMPTY; } // all VariantInit does
    CComVariant(const VARIANT& other)
    {
        ::VariantInit(this);
        ::VariantCopy(this, const_cast<VARIANT*>(&other));
    }
    CComVariant(const CComVariant& other)
    {
        ::VariantInit(this);
        ::VariantCopy(this, const_cast<CComVariant*>(&other));
    }
    CComVariant(LPCOLESTR text)
    {
        ::VariantInit(this);
        vt = VT_BSTR;
        bstrVal = ::SysAllocString(text ? text : L"");
    }
    CComVariant(bool value)
    {
        ::VariantInit(this);
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    CComVariant(int value, VARTYPE type = VT_I4)
    {
        ::VariantInit(this);
        vt = type;
        if (type == VT_INT) intVal = value;
        else lVal = value;
    }
    CComVariant(long value)
    {
        ::VariantInit(this);
        vt = VT_I4;
        lVal = value;
    }
    CComVariant(unsigned long value)
    {
        ::VariantInit(this);
        vt = VT_UI4;
        ulVal = value;
    }
    CComVariant(LONGLONG value)
    {
        ::VariantInit(this);
        vt = VT_I8;
        llVal = value;
    }
    CComVariant(double value, VARTYPE type = VT_R8)
    {
        ::VariantInit(this);
        vt = type;
        if (type == VT_DATE) date = value;
        else dblVal = value;
    }
    CComVariant(IUnknown* unknown)
    {
        ::VariantInit(this);
        vt = VT_UNKNOWN;
        punkVal = unknown;
        if (punkVal) punkVal->AddRef();
    }
    CComVariant(IDispatch* dispatch)
    {
        ::VariantInit(this);
        vt = VT_DISPATCH;
        pdispVal = dispatch;
        if (pdispVal) pdispVal->AddRef();
    }
    // A move takes the value over as it stands (no copy of strings or references) and leaves
    // the source empty.
    CComVariant(CComVariant&& other) noexcept
    {
        static_cast<VARIANT&>(*this) = static_cast<const VARIANT&>(other);
        other.vt = VT_EMPTY;
    }
    // A value that owns nothing needs no call into OLE Automation to go.
    ~CComVariant()
    {
        if (!OwnsNothing()) ::VariantClear(this);
    }

    CComVariant& operator=(const CComVariant& other)
    {
        if (this != &other) ::VariantCopy(this, const_cast<CComVariant*>(&other));
        return *this;
    }
    CComVariant& operator=(CComVariant&& other) noexcept
    {
        if (this != &other) {
            ::VariantClear(this);
            static_cast<VARIANT&>(*this) = static_cast<const VARIANT&>(other);
            other.vt = VT_EMPTY;
        }
        return *this;
    }
    CComVariant& operator=(const VARIANT& other)
    {
        if (static_cast<VARIANT*>(this) != &other) ::VariantCopy(this, const_cast<VARIANT*>(&other));
        return *this;
    }

    HRESULT Clear() { return ::VariantClear(this); }
    HRESULT Copy(const VARIANT* source) { return ::VariantCopy(this, const_cast<VARIANT*>(source)); }
    HRESULT Attach(VARIANT* source)
    {
        if (!source) return E_POINTER;
        HRESULT hr = ::VariantClear(this);
        if (FAILED(hr)) return hr;
        *static_cast<VARIANT*>(this) = *source;
        source->vt = VT_EMPTY;
        return S_OK;
    }
    HRESULT Detach(VARIANT* target)
    {
        if (!target) return E_POINTER;
        HRESULT hr = ::VariantClear(target);
        if (FAILED(hr)) return hr;
        *target = *static_cast<VARIANT*>(this);
        vt = VT_EMPTY;
        return S_OK;
    }
    HRESULT ChangeType(VARTYPE type, const VARIANT* source = nullptr)
    {
        return ::VariantChangeType(this, const_cast<VARIANT*>(source ? source : this), 0, type);
    }

private:
    bool OwnsNothing() const
    {
        if (vt & VT_BYREF) return true;
        switch (vt) {
        case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
        case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
        case VT_BOOL: case VT_ERROR:
            return true;
        default:
            return false;
        }
    }
};

// ---- kernel handles -------------------------------------------------------------------------
// Owns a kernel handle; a failed CreateFile's INVALID_HANDLE_VALUE counts as no handle.
class CHandle {
public:
    CHandle() : m_h(nullptr) {}
    explicit CHandle(HANDLE h) : m_h(h) {}
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    ~CHandle() { Close(); }

    operator HANDLE() const { return m_h; }
    bool IsValid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    void Attach(HANDLE h)
    {
        Close();
        m_h = h;
    }
    HANDLE Detach()
    {
        HANDLE h = m_h;
        m_h = nullptr;
        return h;
    }
    void Close()
    {
        if (IsValid()) ::CloseHandle(m_h);
        m_h = nullptr;
    }

    HANDLE m_h;
};

// ---- locks and thread models ----------------------------------------------------------------
class CComCriticalSection {
public:
    CComCriticalSection() : m_initialized(false) {}
    HRESULT Init()
    {
        if (!::InitializeCriticalSectionAndSpinCount(&m_sec, 0)) return HRESULT_FROM_WIN32(::GetLastError());
        m_initialized = true;
        return S_OK;
    }
    HRESULT Term()
    {
        if (m_initialized) ::DeleteCriticalSection(&m_sec);
        m_initialized = false;
        return S_OK;
    }
    HRESULT Lock()
    {
        ::EnterCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Unlock()
    {
        ::LeaveCriticalSection(&m_sec);
        return S_OK;
    }

private:
    CRITICAL_SECTION m_sec;
    bool m_initialized;
};

// Made on first use: most objects are never locked, and under Wine each section costs a heap
// block for its debug information, or (made without) a server call when it is deleted.
class CComAutoCriticalSection {
public:
    CComAutoCriticalSection() = default;
    ~CComAutoCriticalSection()
    {
        if (m_made) ::DeleteCriticalSection(&m_sec);
    }
    CComAutoCriticalSection(const CComAutoCriticalSection&) = delete;
    CComAutoCriticalSection& operator=(const CComAutoCriticalSection&) = delete;
    HRESULT Lock()
    {
        ::InitOnceExecuteOnce(&m_once, &CComAutoCriticalSection::Make, this, nullptr);
        ::EnterCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Unlock()
    {
        ::LeaveCriticalSection(&m_sec);
        return S_OK;
    }

private:
    static BOOL CALLBACK Make(PINIT_ONCE, PVOID self, PVOID*)
    {
        CComAutoCriticalSection* section = static_cast<CComAutoCriticalSection*>(self);
        ::InitializeCriticalSection(&section->m_sec);
        section->m_made = true;
        return TRUE;
    }

    INIT_ONCE m_once = INIT_ONCE_STATIC_INIT;
    bool m_made = false;
    CRITICAL_SECTION m_sec;
};

class CComMultiThreadModel {
public:
    static ULONG Increment(LONG* value) { return static_cast<ULONG>(::InterlockedIncrement(value)); }
    static ULONG Decrement(LONG* value) { return static_cast<ULONG>(::InterlockedDecrement(value)); }
    typedef CComAutoCriticalSection AutoCriticalSection;
};

// Holds a lock of anything with Lock()/Unlock() for one scope.
template <class TLock>
class CComCritSecLock {
public:
    explicit CComCritSecLock(TLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CComCritSecLock() { m_lock.Unlock(); }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

private:
    TLock& m_lock;
};

// ---- registrar ------------------------------------------------------------------------------
// What the module hands to its classes' registry scripts: named replacements for %NAME%.
class IRegistrarBase {
public:
    virtual HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item) = 0;
    virtual HRESULT ClearReplacements() = 0;

protected:
    ~IRegistrarBase() {}
};

struct _ATL_REGMAP_ENTRY {
    LPCOLESTR szKey;
    LPCOLESTR szData;
};

// ---- module and object map ------------------------------------------------------------------
typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID riid, LPVOID* ppv);
typedef HRESULT(WINAPI _ATL_UPDATEREGISTRYFUNC)(BOOL bRegister);
typedef void(WINAPI _ATL_OBJECTMAINFUNC)(bool bStarting);
typedef void(WINAPI _ATL_TERMFUNC)(DWORD_PTR dw);

// One class of the module's object map; its class object is created on first request and kept.
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    _ATL_UPDATEREGISTRYFUNC* pfnUpdateRegistry;
    _ATL_CREATORFUNC* pfnGetClassObject;
    _ATL_CREATORFUNC* pfnCreateInstance;
    _ATL_OBJECTMAINFUNC* pfnObjectMain;
    IUnknown* pCF;
    _ATL_OBJMAP_ENTRY* pNext;
};

class CAtlModule;
extern CAtlModule* _pAtlModule;

// The object map of this module, in the order in which the entries were linked in.
_ATL_OBJMAP_ENTRY* AtlObjectMapHead();
void AtlObjectMapAppend(_ATL_OBJMAP_ENTRY* entry);

HINSTANCE AtlModuleInstance();

class CAtlModule {
public:
    CAtlModule();
    virtual ~CAtlModule();
    CAtlModule(const CAtlModule&) = delete;
    CAtlModule& operator=(const CAtlModule&) = delete;

    LONG Lock() { return ::InterlockedIncrement(&m_nLockCnt); }
    LONG Unlock() { return ::InterlockedDecrement(&m_nLockCnt); }
    LONG GetLockCount() const { return m_nLockCnt; }

    // Runs at module destruction, newest first (cached type information and the like).
    HRESULT AddTermFunc(_ATL_TERMFUNC* function, DWORD_PTR data);
    void Term();

    // Runs the REGISTRY resource id of this module with MODULE, the module's common
    // replacements and the extra entries.
    HRESULT UpdateRegistryFromResource(UINT resourceId, BOOL registering, const _ATL_REGMAP_ENTRY* entries = nullptr);
    virtual HRESULT AddCommonRGSReplacements(IRegistrarBase* registrar) = 0;

    HRESULT RegisterTypeLib();
    HRESULT UnRegisterTypeLib();

    GUID m_libid;
    bool m_bInitFailed;

protected:
    LONG m_nLockCnt;
    CComCriticalSection m_csStaticDataInitType;

private:
    struct TermEntry {
        _ATL_TERMFUNC* function;
        DWORD_PTR data;
        TermEntry* next;
    };
    TermEntry* m_termFuncs;
    bool m_terminated;
};

template <class T>
class ATL_NO_VTABLE CAtlModuleT : public CAtlModule {
public:
    CAtlModuleT() { T::InitLibId(); }
    static void InitLibId() {}
    static LPCOLESTR GetAppId() { return L""; }
    static HRESULT WINAPI UpdateRegistryAppId(BOOL) { return S_OK; }

    HRESULT AddCommonRGSReplacements(IRegistrarBase* registrar) override
    {
        return registrar->AddReplacement(L"APPID", T::GetAppId());
    }
};

template <class T>
class ATL_NO_VTABLE CAtlDllModuleT : public CAtlModuleT<T> {
public:
    ~CAtlDllModuleT() override { ReleaseClassObjects(); }

    BOOL WINAPI DllMain(DWORD reason, LPVOID)
    {
        if (reason == DLL_PROCESS_ATTACH && this->m_bInitFailed) return FALSE;
        return TRUE;
    }

    HRESULT DllCanUnloadNow() { return this->GetLockCount() == 0 ? S_OK : S_FALSE; }

    HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv)
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        for (_ATL_OBJMAP_ENTRY* entry = AtlObjectMapHead(); entry; entry = entry->pNext) {
            if (!::IsEqualCLSID(*entry->pclsid, clsid)) continue;
            CComCritSecLock<CComCriticalSection> lock(this->m_csStaticDataInitType);
            if (!entry->pCF) {
                HRESULT hr = entry->pfnGetClassObject(reinterpret_cast<void*>(entry->pfnCreateInstance),
                                                      IID_IUnknown, reinterpret_cast<void**>(&entry->pCF));
                if (FAILED(hr)) return hr;
            }
            return entry->pCF->QueryInterface(riid, ppv);
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    }

    HRESULT DllRegisterServer(BOOL registerTypeLib = TRUE)
    {
        HRESULT hr = T::UpdateRegistryAppId(TRUE);
        if (FAILED(hr)) return hr;
        for (_ATL_OBJMAP_ENTRY* entry = AtlObjectMapHead(); entry; entry = entry->pNext) {
            hr = entry->pfnUpdateRegistry(TRUE);
            if (FAILED(hr)) return hr;
        }
        return registerTypeLib ? this->RegisterTypeLib() : S_OK;
    }

    HRESULT DllUnregisterServer(BOOL unregisterTypeLib = TRUE)
    {
        HRESULT hr = S_OK;
        for (_ATL_OBJMAP_ENTRY* entry = AtlObjectMapHead(); entry; entry = entry->pNext) {
            hr = entry->pfnUpdateRegistry(FALSE);
            if (FAILED(hr)) return hr;
        }
        if (unregisterTypeLib) {
            hr = this->UnRegisterTypeLib();
            if (FAILED(hr)) return hr;
        }
        return T::UpdateRegistryAppId(FALSE);
    }

private:
    void ReleaseClassObjects()
    {
        for (_ATL_OBJMAP_ENTRY* entry = AtlObjectMapHead(); entry; entry = entry->pNext) {
            if (entry->pCF) {
                IUnknown* factory = entry->pCF;
                entry->pCF = nullptr;
                factory->Release();
            }
        }
        this->Term();
    }
};

} // namespace ATL

#define DECLARE_LIBID(libid) \
    static void InitLibId() { ATL::_pAtlModule->m_libid = libid; }

#define DECLARE_REGISTRY_APPID_RESOURCEID(resid, appid)                                   \
    static LPCOLESTR GetAppId() { return L##appid; }                                      \
    static HRESULT WINAPI UpdateRegistryAppId(BOOL bRegister)                             \
    {                                                                                     \
        return ATL::_pAtlModule->UpdateRegistryFromResource(resid, bRegister, nullptr);   \
    }

using namespace ATL;
