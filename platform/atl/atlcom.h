// COM objects of our ATL subset: object root and COM map, creatable and aggregatable object
// wrappers, creators and class factory, co-class with error reporting, object map entries,
// IDispatch over a type library, connection points.
#pragma once
#include "atlbase.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ATL {

// ---- COM map --------------------------------------------------------------------------------
typedef HRESULT(WINAPI _ATL_CREATORARGFUNC)(void* pv, REFIID riid, LPVOID* ppv, DWORD_PTR dw);

// A COM map entry: an interface id and the offset of that interface within the class, or a
// function that answers the query.
struct _ATL_INTMAP_ENTRY {
    const IID* piid;
    DWORD_PTR dw;
    // Three cases share this field: _ATL_SIMPLEMAPENTRY means that dw is an offset, another
    // address is a function that answers the query, and null closes the map.
    _ATL_CREATORARGFUNC* pFunc;
};

// The value 1 is a marker that must not be called. It differs from the null that closes a map and
// from the address of a real function.
#define _ATL_SIMPLEMAPENTRY (reinterpret_cast<ATL::_ATL_CREATORARGFUNC*>(1))

// The offset of base within derived, computed on a fake address so no object is needed.
#define offsetofclass(base, derived) \
    (static_cast<DWORD_PTR>(reinterpret_cast<char*>(static_cast<base*>(reinterpret_cast<derived*>(8))) - reinterpret_cast<char*>(8)))

// The module's lock count; a program without a module object counts nothing.
inline void AtlModuleLock()
{
    if (_pAtlModule) _pAtlModule->Lock();
}
inline void AtlModuleUnlock()
{
    if (_pAtlModule) _pAtlModule->Unlock();
}

HRESULT WINAPI AtlInternalQueryInterface(void* object, const _ATL_INTMAP_ENTRY* entries, REFIID iid, void** ppv);

// None of the default hooks here is virtual. The wrappers and creators call them through the
// concrete type, so a class replaces one by declaring a method with the same name, which hides
// this one. A call through a CComObjectRootBase pointer would still reach the default.
class CComObjectRootBase {
public:
    CComObjectRootBase() : m_dwRef(0), m_pOuterUnknown(nullptr) {}
    HRESULT FinalConstruct() { return S_OK; }
    // Called from the wrapper's destructor, while the class part is still whole. It also runs
    // after a failed FinalConstruct, because the creators then delete the object, so a replacement
    // must cope with half-made state.
    void FinalRelease() {}
    static void WINAPI ObjectMain(bool) {}

    void SetVoid(void*) {}
    void InternalFinalConstructAddRef() {}
    void InternalFinalConstructRelease() {}

    ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID iid, void** ppv) { return m_pOuterUnknown->QueryInterface(iid, ppv); }

    static HRESULT WINAPI InternalQueryInterface(void* object, const _ATL_INTMAP_ENTRY* entries, REFIID iid, void** ppv)
    {
        return AtlInternalQueryInterface(object, entries, iid, ppv);
    }

    LONG m_dwRef;
    // Set by CComContainedObject without an AddRef. The outer object holds the inner one, so a
    // counted pointer back would form a cycle and neither would be freed.
    IUnknown* m_pOuterUnknown; // the controlling unknown when aggregated
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    typedef ThreadModel _ThreadModel;
    // Changes the count and nothing more. Deleting at zero is left to the wrapper's Release, which
    // lets a creator drop its temporary reference without destroying the new object.
    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
    void Lock() { m_critsec.Lock(); }
    void Unlock() { m_critsec.Unlock(); }

private:
    typename ThreadModel::AutoCriticalSection m_critsec;
};

// Opens the static table and defines the methods that read it. _GetRawUnknown adds the first
// entry's dw to this, so the first entry has to be an offset entry; with dw 8 the result is this +
// 8. The three pure virtual methods keep the class abstract, so an object needs a derived wrapper,
// such as CComObject, that implements them.
#define BEGIN_COM_MAP(x)                                                                     \
public:                                                                                      \
    typedef x _ComMapClass;                                                                  \
    IUnknown* _GetRawUnknown()                                                               \
    {                                                                                        \
        return reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(this) + _GetEntries()->dw); \
    }                                                                                        \
    IUnknown* GetUnknown() { return _GetRawUnknown(); }                                      \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv)                                  \
    {                                                                                        \
        return this->InternalQueryInterface(this, _GetEntries(), iid, ppv);                  \
    }                                                                                        \
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;                                            \
    virtual ULONG STDMETHODCALLTYPE Release() = 0;                                           \
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) = 0;                    \
    static const ATL::_ATL_INTMAP_ENTRY* WINAPI _GetEntries()                                \
    {                                                                                        \
        static const ATL::_ATL_INTMAP_ENTRY _entries[] = {

// The static_cast inside offsetofclass moves the fake address to the base part: for a base 8 bytes
// into the class, 8 becomes 16 and the entry stores 16 - 8 = 8. The fake address is not 0 because
// a null pointer stays null in a static_cast, which would hide the shift.
#define COM_INTERFACE_ENTRY(x) {&__uuidof(x), offsetofclass(x, _ComMapClass), _ATL_SIMPLEMAPENTRY},
#define COM_INTERFACE_ENTRY_IID(iid, x) {&iid, offsetofclass(x, _ComMapClass), _ATL_SIMPLEMAPENTRY},
// x answered through the part x2 of the class (IDispatch through one dual interface).
#define COM_INTERFACE_ENTRY2(x, x2) \
    {&__uuidof(x), static_cast<DWORD_PTR>(offsetofclass(x2, _ComMapClass)), _ATL_SIMPLEMAPENTRY},
#define COM_INTERFACE_ENTRY_IMPL(x) COM_INTERFACE_ENTRY_IID(IID_##x, x##Impl<_ComMapClass>)

// The closing entry is known by its null pFunc, since a dw of 0 is also the valid offset of a
// first base.
#define END_COM_MAP()                                                                        \
    {nullptr, 0, nullptr}};                                                                  \
    return _entries;                                                                         \
    }

// Without this macro the count is 0 while FinalConstruct runs, so an AddRef and Release pair on
// the object would go 0, 1, 0 and delete it halfway. With it the pair goes 1, 2, 1, and the
// creator then returns the count to 0 through InternalRelease, which does not delete.
#define DECLARE_PROTECT_FINAL_CONSTRUCT()                                                    \
    void InternalFinalConstructAddRef() { InternalAddRef(); }                                \
    void InternalFinalConstructRelease() { InternalRelease(); }

// ---- object wrappers ------------------------------------------------------------------------
// A creatable object: its life counts in the module's lock count.
template <class Base>
class CComObject : public Base {
public:
    typedef Base _BaseClass;
    CComObject(void* = nullptr) { AtlModuleLock(); }
    virtual ~CComObject()
    {
        // LONG_MAX / 2 is 1073741823, so such a pair moves the count from -1073741823 to
        // -1073741822 and back, far from the 0 at which Release deletes.
        this->m_dwRef = -(LONG_MAX / 2); // a stray AddRef/Release pair in FinalRelease cannot re-enter
        this->FinalRelease();
        AtlModuleUnlock();
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG count = this->InternalRelease();
        if (count == 0) delete this;
        return count;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }

    // Gives C++ callers the class itself rather than an interface. On success the count is still
    // 0, so the caller has to AddRef first; otherwise the first temporary AddRef and Release pair
    // deletes the object.
    static HRESULT WINAPI CreateInstance(CComObject<Base>** pp)
    {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        CComObject<Base>* object = new (std::nothrow) CComObject<Base>();
        if (!object) return E_OUTOFMEMORY;
        object->SetVoid(nullptr);
        object->InternalFinalConstructAddRef();
        HRESULT hr = object->FinalConstruct();
        object->InternalFinalConstructRelease();
        if (FAILED(hr)) {
            // A plain delete, not Release: the count is 0 here, and Release would take it to -1
            // and free nothing.
            delete object;
            return hr;
        }
        *pp = object;
        return S_OK;
    }
};

// Same, but not counted in the module's lock count (class factories).
template <class Base>
class CComObjectNoLock : public Base {
public:
    CComObjectNoLock(void* = nullptr) {}
    virtual ~CComObjectNoLock()
    {
        this->m_dwRef = -(LONG_MAX / 2);
        this->FinalRelease();
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG count = this->InternalRelease();
        if (count == 0) delete this;
        return count;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
};

// The inner part of an aggregated object: every IUnknown call goes to the outer object.
template <class Base>
class CComContainedObject : public Base {
public:
    typedef Base _BaseClass;
    explicit CComContainedObject(void* outer) { this->m_pOuterUnknown = static_cast<IUnknown*>(outer); }
    // The count of the class itself is not used in this form. A reference taken through an
    // interface of the inner part counts on the outer object, which in turn holds the inner one.
    STDMETHOD_(ULONG, AddRef)() override { return this->OuterAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return this->OuterRelease(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->OuterQueryInterface(iid, ppv); }
    IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

// An aggregated object: its own IUnknown is the non-delegating one that the outer object holds.
template <class Contained>
class CComAggObject : public IUnknown, public CComObjectRootEx<typename Contained::_ThreadModel> {
public:
    typedef Contained _BaseClass;
    explicit CComAggObject(void* outer) : m_contained(outer) { AtlModuleLock(); }
    virtual ~CComAggObject()
    {
        this->m_dwRef = -(LONG_MAX / 2);
        m_contained.FinalRelease();
        AtlModuleUnlock();
    }
    void SetVoid(void* pv) { m_contained.SetVoid(pv); }
    HRESULT FinalConstruct()
    {
        CComObjectRootEx<typename Contained::_ThreadModel>::FinalConstruct();
        return m_contained.FinalConstruct();
    }
    // This pair hides the empty defaults, so the wrapper's count is raised around FinalConstruct
    // even if the class lacks DECLARE_PROTECT_FINAL_CONSTRUCT.
    void InternalFinalConstructAddRef() { this->InternalAddRef(); }
    void InternalFinalConstructRelease() { this->InternalRelease(); }

    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG count = this->InternalRelease();
        if (count == 0) delete this;
        return count;
    }
    // IUnknown is answered with the wrapper itself, so the outer object gets a pointer whose
    // AddRef and Release count here. Other ids go to the map of the contained part, whose
    // interfaces delegate to the outer object. Handing out the contained part's IUnknown instead
    // would send the outer object's queries back to itself.
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (::IsEqualIID(iid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(iid, ppv);
    }

    CComContainedObject<Contained> m_contained;
};

// ---- creators and class factory -------------------------------------------------------------
template <class T>
class CComCreator {
public:
    // The meaning of pv depends on T: the outer object for CComAggObject, null for CComObject, and
    // the creator function for the class factory. On success the caller owns one reference.
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv)
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        T* object = new (std::nothrow) T(pv);
        if (!object) return E_OUTOFMEMORY;
        object->SetVoid(pv);
        object->InternalFinalConstructAddRef();
        HRESULT hr = object->FinalConstruct();
        object->InternalFinalConstructRelease();
        // A successful query takes the count from 0 to 1. After a failure it is still 0, so the
        // object is deleted directly, and its destructor still runs FinalRelease.
        if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
        if (FAILED(hr)) delete object;
        return hr;
    }
};

template <HRESULT hr>
class CComFailCreator {
public:
    static HRESULT WINAPI CreateInstance(void*, REFIID, LPVOID* ppv)
    {
        if (ppv) *ppv = nullptr;
        return hr;
    }
};

// Plain creation when there is no outer object, aggregated creation when there is one.
template <class T1, class T2>
class CComCreator2 {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv)
    {
        return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
    }
};

// The factory does not know the class it makes: the creator function reaches it as a pointer, so
// this one type can serve many classes.
class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComMultiThreadModel> {
public:
    BEGIN_COM_MAP(CComClassFactory)
        COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    CComClassFactory() : m_pfnCreateInstance(nullptr) {}
    // Hides the empty default. CComCreator calls it before it hands out the factory, which matters
    // because m_pfnCreateInstance is null until then and CreateInstance calls through it.
    void SetVoid(void* pv) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // An aggregating caller has to ask for IUnknown, because it needs the non-delegating
        // pointer. Another id is refused before a creator runs.
        if (outer && !::IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        return m_pfnCreateInstance(outer, riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL lock) override
    {
        if (lock) AtlModuleLock();
        else AtlModuleUnlock();
        return S_OK;
    }

private:
    _ATL_CREATORFUNC* m_pfnCreateInstance;
};

#define DECLARE_CLASSFACTORY() \
    typedef ATL::CComCreator<ATL::CComObjectNoLock<ATL::CComClassFactory>> _ClassFactoryCreatorClass;

#define DECLARE_AGGREGATABLE(x)                                                   \
    typedef ATL::CComCreator2<ATL::CComCreator<ATL::CComObject<x>>,               \
                              ATL::CComCreator<ATL::CComAggObject<x>>>            \
        _CreatorClass;

// Differs from DECLARE_AGGREGATABLE in the second creator, so a call with an outer object ends in
// CLASS_E_NOAGGREGATION. In a class derived from CComCoClass this typedef hides the inherited one.
#define DECLARE_NOT_AGGREGATABLE(x)                                               \
    typedef ATL::CComCreator2<ATL::CComCreator<ATL::CComObject<x>>,               \
                              ATL::CComFailCreator<CLASS_E_NOAGGREGATION>>        \
        _CreatorClass;

#define DECLARE_REGISTRY_RESOURCEID(x)                                            \
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister)                          \
    {                                                                             \
        return ATL::_pAtlModule->UpdateRegistryFromResource(x, bRegister);        \
    }

// A class of the object map: class id, class factory, creator and error reporting.
template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
public:
    DECLARE_CLASSFACTORY()
    DECLARE_AGGREGATABLE(T)

    static const CLSID& WINAPI GetObjectCLSID() { return *pclsid; }

    static HRESULT WINAPI Error(LPCOLESTR description, const IID& iid = GUID_NULL, HRESULT hr = 0)
    {
        return AtlReportError(GetObjectCLSID(), description, iid, hr);
    }
    static HRESULT WINAPI Error(LPCOLESTR description, HRESULT hr) { return Error(description, GUID_NULL, hr); }

    template <class Q>
    static HRESULT CreateInstance(IUnknown* outer, Q** pp)
    {
        // Looks the creator up through T, not through this base, so that a
        // DECLARE_NOT_AGGREGATABLE in T takes effect. Taking the id from Q keeps it in step with
        // the pointer type.
        return T::_CreatorClass::CreateInstance(outer, __uuidof(Q), reinterpret_cast<void**>(pp));
    }
    template <class Q>
    static HRESULT CreateInstance(Q** pp)
    {
        return T::_CreatorClass::CreateInstance(nullptr, __uuidof(Q), reinterpret_cast<void**>(pp));
    }
};

// Adds a class to this module's object map when the module is loaded.
template <class T>
class CAtlObjectMapEntry {
public:
    // The map is given the address of m_entry, so this object has to live as long as the map is
    // used; OBJECT_ENTRY_AUTO makes it static for that reason. Appending comes last, when the
    // entry is filled.
    explicit CAtlObjectMapEntry(const CLSID* clsid)
    {
        m_entry.pclsid = clsid;
        m_entry.pfnUpdateRegistry = &T::UpdateRegistry;
        m_entry.pfnGetClassObject = &T::_ClassFactoryCreatorClass::CreateInstance;
        m_entry.pfnCreateInstance = &T::_CreatorClass::CreateInstance;
        m_entry.pfnObjectMain = &T::ObjectMain;
        m_entry.pCF = nullptr;
        m_entry.pNext = nullptr;
        AtlObjectMapAppend(&m_entry);
    }

private:
    _ATL_OBJMAP_ENTRY m_entry;
};

#define ATL_CONCAT2(a, b) a##b
#define ATL_CONCAT(a, b) ATL_CONCAT2(a, b)
#define OBJECT_ENTRY_AUTO(clsid, class) \
    static ATL::CAtlObjectMapEntry<class> ATL_CONCAT(_atlObjectMapEntry_, __LINE__)(&(clsid));

// ---- IDispatch over a type library ----------------------------------------------------------
// The type information of one interface, loaded from the registered type library (or this
// module's own) on first use and kept until the module ends.
class CComTypeInfoHolder {
public:
    CComTypeInfoHolder(const GUID* iid, const GUID* libid, WORD major, WORD minor)
        : m_piid(iid), m_plibid(libid), m_major(major), m_minor(minor), m_info(nullptr)
    {
    }
    HRESULT GetTI(ITypeInfo** info);
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info);
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids);
    HRESULT Invoke(IDispatch* object, DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argError);

private:
    static void WINAPI Cleanup(DWORD_PTR holder);
    const GUID* m_piid;
    const GUID* m_plibid;
    WORD m_major;
    WORD m_minor;
    ITypeInfo* volatile m_info;
};

template <class T, const IID* piid = &__uuidof(T), const GUID* plibid = &CLSID_NULL, WORD wMajor = 1,
          WORD wMinor = 0, class tihclass = CComTypeInfoHolder>
class ATL_NO_VTABLE IDispatchImpl : public T {
public:
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) override
    {
        return _tih.GetTypeInfo(index, lcid, info);
    }
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override
    {
        return _tih.GetIDsOfNames(riid, names, count, lcid, ids);
    }
    STDMETHOD(Invoke)(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override
    {
        // The pointer has to be the T part of the object, since the type information describes the
        // methods of that interface. A class with several dual interfaces has several IDispatch
        // bases, and the cast through T picks the right one.
        return _tih.Invoke(static_cast<IDispatch*>(static_cast<T*>(this)), id, riid, lcid, flags, params, result,
                           exception, argError);
    }

protected:
    static tihclass _tih;
};

template <class T, const IID* piid, const GUID* plibid, WORD wMajor, WORD wMinor, class tihclass>
tihclass IDispatchImpl<T, piid, plibid, wMajor, wMinor, tihclass>::_tih(piid, plibid, wMajor, wMinor);

// ---- connection points ----------------------------------------------------------------------
// The sinks of one connection point: a growable array of slots; a cookie is a slot number + 1,
// an empty slot is null.
class CComDynamicUnkArray {
public:
    CComDynamicUnkArray() : m_nSize(0), m_ppUnk(nullptr) {}
    // Frees the slots but does not release the sinks. IConnectionPointImpl does that in its
    // destructor body, which runs before this member is destroyed.
    ~CComDynamicUnkArray() { free(m_ppUnk); }
    CComDynamicUnkArray(const CComDynamicUnkArray&) = delete;
    CComDynamicUnkArray& operator=(const CComDynamicUnkArray&) = delete;

    DWORD Add(IUnknown* unknown); // 0 when the array cannot grow
    BOOL Remove(DWORD cookie);
    int GetSize() const { return m_nSize; }
    IUnknown* GetAt(int index) const { return (index >= 0 && index < m_nSize) ? m_ppUnk[index] : nullptr; }
    // Cookie 1 is slot 0. Cookie 0 names no slot, as it is what Add returns on failure.
    IUnknown* GetUnknown(DWORD cookie) const { return cookie ? GetAt(static_cast<int>(cookie) - 1) : nullptr; }
    DWORD GetCookie(IUnknown** unknown) const;
    IUnknown** begin() { return m_ppUnk; }
    IUnknown** end() { return m_ppUnk + m_nSize; }

private:
    // Counts slots, empty ones included, so it can exceed the number of sinks.
    int m_nSize;
    IUnknown** m_ppUnk;
};

// A connection point within its container: the first three slots stand where IUnknown's stand
// in IConnectionPoint, so a pointer to this part is a valid IConnectionPoint whose AddRef and
// Release are the container object's own.
template <const IID* piid>
class ATL_NO_VTABLE _ICPLocator {
public:
    // A client calls this first slot as QueryInterface. The different name keeps it apart from the
    // container's QueryInterface, so the wrapper does not override it and the point answers for
    // itself. AddRef and Release keep their names so that the wrapper's versions fill them. The
    // order of the three must stay as it is.
    virtual HRESULT STDMETHODCALLTYPE _LocCPQueryInterface(REFIID iid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

HRESULT AtlCreateConnectionEnum(const CONNECTDATA* items, ULONG count, IEnumConnections** out);
HRESULT AtlCreateConnectionPointEnum(IConnectionPoint* const* items, ULONG count, IEnumConnectionPoints** out);

template <class T, const IID* piid, class CDV = CComDynamicUnkArray>
class ATL_NO_VTABLE IConnectionPointImpl : public _ICPLocator<piid> {
public:
    // Not virtual: a virtual destructor would add a vtable entry between Release and
    // GetConnectionInterface and break the layout that clients call through. It gives back the
    // references taken by Advise for the sinks that were not unadvised.
    ~IConnectionPointImpl()
    {
        for (IUnknown** slot = m_vec.begin(); slot != m_vec.end(); ++slot) {
            if (*slot) (*slot)->Release();
        }
    }

    STDMETHOD(_LocCPQueryInterface)(REFIID iid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (::IsEqualIID(iid, IID_IConnectionPoint) || ::IsEqualIID(iid, IID_IUnknown)) {
            *ppv = this;
            this->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // The vtable slots of IConnectionPoint, in its order.
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid)
    {
        if (!iid) return E_POINTER;
        *iid = *piid;
        return S_OK;
    }
    virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container)
    {
        if (!container) return E_POINTER;
        return static_cast<T*>(this)->QueryInterface(IID_IConnectionPointContainer,
                                                     reinterpret_cast<void**>(container));
    }
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie)
    {
        if (!sink || !cookie) return E_POINTER;
        *cookie = 0;
        IUnknown* held = nullptr;
        // The query checks that the sink supports the interface and also yields the reference that
        // the array keeps. It is made before the lock is taken, because it runs the sink's code.
        if (FAILED(sink->QueryInterface(*piid, reinterpret_cast<void**>(&held))) || !held)
            return CONNECT_E_CANNOTCONNECT;
        T* owner = static_cast<T*>(this);
        owner->Lock();
        *cookie = m_vec.Add(held);
        owner->Unlock();
        if (*cookie == 0) {
            held->Release();
            return CONNECT_E_ADVISELIMIT;
        }
        return S_OK;
    }
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie)
    {
        T* owner = static_cast<T*>(this);
        owner->Lock();
        // Look-up and removal happen under one lock, so two calls with the same cookie cannot both
        // find the sink and release it twice. A cookie of 0, past the end or of an empty slot
        // gives null and ends in CONNECT_E_NOCONNECTION.
        IUnknown* held = m_vec.GetUnknown(cookie);
        const BOOL removed = held ? m_vec.Remove(cookie) : FALSE;
        owner->Unlock();
        if (!removed) return CONNECT_E_NOCONNECTION;
        held->Release(); // outside the lock: a sink's Release may call back
        return S_OK;
    }
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out)
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        T* owner = static_cast<T*>(this);
        owner->Lock();
        const int size = m_vec.GetSize();
        CONNECTDATA* items = size ? new (std::nothrow) CONNECTDATA[size] : nullptr;
        ULONG count = 0;
        // No slots is not an error: size 0 leaves items null and still leads to an enumerator.
        // Null with a size above 0 means that memory ran out.
        if (items || !size) {
            for (int i = 0; i < size; ++i) {
                IUnknown* sink = m_vec.GetAt(i);
                // Empty slots are skipped, but the cookies still follow the slot numbers. For the
                // slots A, empty, C the items are A with cookie 1 and C with cookie 3, and count
                // is 2.
                if (!sink) continue;
                items[count].pUnk = sink;
                items[count].dwCookie = static_cast<DWORD>(i + 1);
                ++count;
            }
        }
        // The enumerator copies (and AddRefs) the items before the lock is left.
        HRESULT hr = (items || !size) ? AtlCreateConnectionEnum(items, count, out) : E_OUTOFMEMORY;
        owner->Unlock();
        delete[] items;
        return hr;
    }

    CDV m_vec;
};

struct _ATL_CONNMAP_ENTRY {
    DWORD_PTR dwOffset; // (DWORD_PTR)-1 ends the map
};

#define BEGIN_CONNECTION_POINT_MAP(x)                                                        \
    typedef x _atl_conn_classtype;                                                           \
    static const ATL::_ATL_CONNMAP_ENTRY* GetConnMap(int* count)                             \
    {                                                                                        \
        static const ATL::_ATL_CONNMAP_ENTRY _entries[] = {
// The id is part of the locator's type, so each source interface names a different base and the
// offset is unambiguous. The class has to derive from IConnectionPointImpl for this iid.
#define CONNECTION_POINT_ENTRY(iid) {offsetofclass(ATL::_ICPLocator<&iid>, _atl_conn_classtype)},
// The map ends with -1 because 0 can be a real offset. The count leaves that entry out: two
// connection points give three entries and a count of 2.
#define END_CONNECTION_POINT_MAP()                                                           \
    {static_cast<DWORD_PTR>(-1)}};                                                           \
    if (count) *count = static_cast<int>(sizeof(_entries) / sizeof(_entries[0])) - 1;        \
    return _entries;                                                                         \
    }

template <class T>
class ATL_NO_VTABLE IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        int count = 0;
        const _ATL_CONNMAP_ENTRY* entries = T::GetConnMap(&count);
        IConnectionPoint* points[16];
        // The local array limits a class to 16 connection points. A longer map is refused before
        // anything is written to the array.
        if (count > 16) return E_UNEXPECTED;
        for (int i = 0; i < count; ++i) points[i] = PointAt(entries[i]);
        return AtlCreateConnectionPointEnum(points, static_cast<ULONG>(count), out);
    }
    STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        for (const _ATL_CONNMAP_ENTRY* entry = T::GetConnMap(nullptr); entry->dwOffset != static_cast<DWORD_PTR>(-1);
             ++entry) {
            IConnectionPoint* point = PointAt(*entry);
            IID pointIid;
            if (SUCCEEDED(point->GetConnectionInterface(&pointIid)) && ::IsEqualIID(pointIid, iid)) {
                point->AddRef();
                *out = point;
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }

private:
    IConnectionPoint* PointAt(const _ATL_CONNMAP_ENTRY& entry)
    {
        // Offsets in the map count from the start of T, while this base may lie further in, so the
        // cast to T has to come before the addition. The result can be used as an IConnectionPoint
        // because _ICPLocator and IConnectionPointImpl declare their virtual methods in that
        // interface's order.
        T* owner = static_cast<T*>(this);
        return reinterpret_cast<IConnectionPoint*>(reinterpret_cast<char*>(owner) + entry.dwOffset);
    }
};

} // namespace ATL
