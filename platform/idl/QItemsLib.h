// Throwing wrappers over the item library's interfaces, in the style of an imported type
// library: QItemsLib::IQItem has the raw vtable methods as raw_X (and get_X/put_X for
// properties) and wrappers X(), GetX(), PutX() that raise _com_error with the object's error
// information. Smart pointers: QItemsLib::IQItemPtr, IQEnumPtr, IQPropertiesPtr, IQItemBasePtr.
// Class ids: __uuidof(QItemsLib::QItem), __uuidof(QItemsLib::QEnum).
#pragma once
#include <comdef.h>

#include "QItems.h"

namespace QItemsLib {

using ::QEnum;
using ::QItem;

// The smart pointer typedefs below name these interfaces before they are defined, and the
// interfaces in turn return those smart pointers from their own methods, so the declarations have
// to come first.
struct IQItemBase;
struct IQProperties;
struct IQItem;
struct IQEnum;
// Gives each pointer type the interface id it queries for when it is assigned from another
// interface. The id is passed explicitly, so the structs need no uuid attribute of their own.
_COM_SMARTPTR_TYPEDEF(IUnknown, IID_IUnknown);
_COM_SMARTPTR_TYPEDEF(IQItemBase, IID_IQItemBase);
_COM_SMARTPTR_TYPEDEF(IQProperties, IID_IQProperties);
_COM_SMARTPTR_TYPEDEF(IQItem, IID_IQItem);
_COM_SMARTPTR_TYPEDEF(IQEnum, IID_IQEnum);

// The non-virtual wrappers take no vtable slot; the pure virtual methods do, and their order is
// the binary contract with the library. IUnknown and IDispatch fill slots 0 to 6, so raw_SaveXML
// is slot 7, get_XML 8 and raw_LoadXML 9. IQItem and IQEnum derive from this, so another virtual
// method here would shift all of theirs.
struct IQItemBase : IDispatch {
    // vtMissing is a VT_ERROR variant holding DISP_E_PARAMNOTFOUND, the COM way to say that an
    // optional argument was left out.
    _bstr_t SaveXML(const _variant_t& options = vtMissing);
    _bstr_t GetXML();
    HRESULT LoadXML(_bstr_t xml);

    virtual HRESULT STDMETHODCALLTYPE raw_SaveXML(VARIANT options, BSTR* xml) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_XML(BSTR* xml) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_LoadXML(BSTR xml) = 0;
};

struct IQProperties : IDispatch {
    _variant_t GetItem(_bstr_t name, _bstr_t ns);
    void PutItem(_bstr_t name, _bstr_t ns, const _variant_t& value);
    // The value comes first here, but last in PutItem. With string arguments both orders compile,
    // so a mix-up goes unnoticed by the compiler.
    HRESULT Add(const _variant_t& value, _bstr_t name, _bstr_t ns);
    VARIANT_BOOL Exists(_bstr_t name, _bstr_t ns);
    HRESULT Remove(_bstr_t name, _bstr_t ns);
    long GetCount();
    // Unlike the other wrappers, this one hands out bare BSTRs and a bare VARIANT. The caller owns
    // them afterwards and has to release them with SysFreeString and VariantClear.
    HRESULT GetProperty(long index, BSTR* name, BSTR* ns, VARIANT* value);

    virtual HRESULT STDMETHODCALLTYPE get_Item(BSTR name, BSTR ns, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Item(BSTR name, BSTR ns, VARIANT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Add(VARIANT value, BSTR name, BSTR ns) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Exists(BSTR name, BSTR ns, VARIANT_BOOL* exists) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Remove(BSTR name, BSTR ns) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Count(long* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_GetProperty(long index, BSTR* name, BSTR* ns, VARIANT* value) = 0;
};

// The item's own methods start at slot 10, after the seven of IDispatch and the three of
// IQItemBase.
struct IQItem : IQItemBase {
    IQPropertiesPtr GetProperties();
    _bstr_t GetID();
    void PutID(_bstr_t id);
    _bstr_t GetKind();
    void PutKind(_bstr_t kind);
    IQItemPtr Clone(const _variant_t& options = vtMissing);

    virtual HRESULT STDMETHODCALLTYPE get_Properties(IQProperties** properties) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ID(BSTR* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ID(BSTR id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Kind(BSTR* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Kind(BSTR kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Clone(VARIANT options, IQItem** clone) = 0;
};

// A list shares only IQItemBase with an item: it has the XML methods, but no ID, kind or
// properties. Its own methods also start at slot 10.
struct IQEnum : IQItemBase {
    long GetCount();
    _variant_t GetItem(const _variant_t& index);
    HRESULT Add(const _variant_t& item, const _variant_t& before = vtMissing);
    HRESULT AddItems(IQEnum* items);
    HRESULT Remove(const _variant_t& index);
    HRESULT Clear();
    IQItemPtr Find(_bstr_t name, _bstr_t ns, const _variant_t& value); // null when none matches
    IQEnumPtr FindAll(_bstr_t name, _bstr_t ns, const _variant_t& value); // null when none matches
    IQEnumPtr Clone(const _variant_t& options = vtMissing);
    IUnknownPtr Get_NewEnum();

    virtual HRESULT STDMETHODCALLTYPE get_Count(long* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, VARIANT* item) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Add(VARIANT item, VARIANT before) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_AddItems(IQEnum* items) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Remove(VARIANT index) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Clear() = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Find(BSTR name, BSTR ns, VARIANT value, IQItem** item) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_FindAll(BSTR name, BSTR ns, VARIANT value, IQEnum** items) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Clone(VARIANT options, IQEnum** clone) = 0;
    // The double underscore is the accessor prefix get_ followed by the property name _NewEnum.
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) = 0;
};

// ---- wrapper bodies ---------------------------------------------------------------------------
#define QITEMS_CHECK(hr, iid)                                                                     \
    do {                                                                                          \
        const HRESULT qItemsHr_ = (hr);                                                           \
        if (FAILED(qItemsHr_)) _com_issue_errorex(qItemsHr_, this, iid);                          \
    } while (0)

// Pattern for the string results: the callee allocates the BSTR, and false makes the _bstr_t take
// it over without a copy, so it is freed exactly once. With a copy, the original would leak. The
// error is looked up under IID_IQItemBase even when the call came through IQItem or IQEnum,
// because that is where the method is declared.
inline _bstr_t IQItemBase::SaveXML(const _variant_t& options)
{
    BSTR xml = nullptr;
    QITEMS_CHECK(raw_SaveXML(options, &xml), IID_IQItemBase);
    return _bstr_t(xml, false);
}

inline _bstr_t IQItemBase::GetXML()
{
    BSTR xml = nullptr;
    QITEMS_CHECK(get_XML(&xml), IID_IQItemBase);
    return _bstr_t(xml, false);
}

// Only success codes reach the caller as a return value, since each failure leaves as an
// exception. Testing the result with FAILED is therefore pointless; a try block is what catches
// bad XML.
inline HRESULT IQItemBase::LoadXML(_bstr_t xml)
{
    const HRESULT hr = raw_LoadXML(xml);
    // The macro stores its argument in a variable with a name of its own, so passing a local
    // called hr does not end up initializing a variable from itself.
    QITEMS_CHECK(hr, IID_IQItemBase);
    return hr;
}

inline _variant_t IQProperties::GetItem(_bstr_t name, _bstr_t ns)
{
    VARIANT value;
    // The variant must be valid before the call, because its bits are then taken over as they are.
    // If the callee succeeds without setting it, the result is VT_EMPTY.
    VariantInit(&value);
    QITEMS_CHECK(get_Item(name, ns, &value), IID_IQProperties);
    return _variant_t(value, false);
}

inline void IQProperties::PutItem(_bstr_t name, _bstr_t ns, const _variant_t& value)
{
    // The callee gets a bitwise copy of the variant, without a new reference or string. Ownership
    // stays with the caller's _variant_t.
    QITEMS_CHECK(put_Item(name, ns, value), IID_IQProperties);
}

inline HRESULT IQProperties::Add(const _variant_t& value, _bstr_t name, _bstr_t ns)
{
    const HRESULT hr = raw_Add(value, name, ns);
    QITEMS_CHECK(hr, IID_IQProperties);
    return hr;
}

// VARIANT_TRUE is -1, not 1, so compare the result with VARIANT_TRUE or VARIANT_FALSE.
inline VARIANT_BOOL IQProperties::Exists(_bstr_t name, _bstr_t ns)
{
    VARIANT_BOOL exists = VARIANT_FALSE;
    QITEMS_CHECK(raw_Exists(name, ns, &exists), IID_IQProperties);
    return exists;
}

inline HRESULT IQProperties::Remove(_bstr_t name, _bstr_t ns)
{
    const HRESULT hr = raw_Remove(name, ns);
    QITEMS_CHECK(hr, IID_IQProperties);
    return hr;
}

inline long IQProperties::GetCount()
{
    long count = 0;
    QITEMS_CHECK(get_Count(&count), IID_IQProperties);
    return count;
}

inline HRESULT IQProperties::GetProperty(long index, BSTR* name, BSTR* ns, VARIANT* value)
{
    const HRESULT hr = raw_GetProperty(index, name, ns, value);
    QITEMS_CHECK(hr, IID_IQProperties);
    return hr;
}

inline IQPropertiesPtr IQItem::GetProperties()
{
    IQProperties* properties = nullptr;
    QITEMS_CHECK(get_Properties(&properties), IID_IQItem);
    // The returned pointer already carries a reference for the caller. False attaches it without
    // another AddRef, which would keep the object alive for good.
    return IQPropertiesPtr(properties, false);
}

inline _bstr_t IQItem::GetID()
{
    BSTR id = nullptr;
    QITEMS_CHECK(get_ID(&id), IID_IQItem);
    return _bstr_t(id, false);
}

// With no return value, a success code other than S_OK is lost here.
inline void IQItem::PutID(_bstr_t id)
{
    QITEMS_CHECK(put_ID(id), IID_IQItem);
}

inline _bstr_t IQItem::GetKind()
{
    BSTR kind = nullptr;
    QITEMS_CHECK(get_Kind(&kind), IID_IQItem);
    return _bstr_t(kind, false);
}

inline void IQItem::PutKind(_bstr_t kind)
{
    QITEMS_CHECK(put_Kind(kind), IID_IQItem);
}

inline IQItemPtr IQItem::Clone(const _variant_t& options)
{
    IQItem* clone = nullptr;
    QITEMS_CHECK(raw_Clone(options, &clone), IID_IQItem);
    return IQItemPtr(clone, false);
}

inline long IQEnum::GetCount()
{
    long count = 0;
    QITEMS_CHECK(get_Count(&count), IID_IQEnum);
    return count;
}

inline _variant_t IQEnum::GetItem(const _variant_t& index)
{
    VARIANT item;
    VariantInit(&item);
    QITEMS_CHECK(get_Item(index, &item), IID_IQEnum);
    // False moves the contents into the _variant_t, so a returned interface pointer is neither
    // referenced again nor released early.
    return _variant_t(item, false);
}

inline HRESULT IQEnum::Add(const _variant_t& item, const _variant_t& before)
{
    const HRESULT hr = raw_Add(item, before);
    QITEMS_CHECK(hr, IID_IQEnum);
    return hr;
}

inline HRESULT IQEnum::AddItems(IQEnum* items)
{
    const HRESULT hr = raw_AddItems(items);
    QITEMS_CHECK(hr, IID_IQEnum);
    return hr;
}

inline HRESULT IQEnum::Remove(const _variant_t& index)
{
    const HRESULT hr = raw_Remove(index);
    QITEMS_CHECK(hr, IID_IQEnum);
    return hr;
}

inline HRESULT IQEnum::Clear()
{
    const HRESULT hr = raw_Clear();
    QITEMS_CHECK(hr, IID_IQEnum);
    return hr;
}

// No match is a success with a null pointer, not an exception, so test the result before using it.
inline IQItemPtr IQEnum::Find(_bstr_t name, _bstr_t ns, const _variant_t& value)
{
    IQItem* item = nullptr;
    QITEMS_CHECK(raw_Find(name, ns, value, &item), IID_IQEnum);
    return IQItemPtr(item, false);
}

// Calling a method on the null result, as in FindAll(...)->GetCount(), raises E_POINTER from the
// smart pointer itself.
inline IQEnumPtr IQEnum::FindAll(_bstr_t name, _bstr_t ns, const _variant_t& value)
{
    IQEnum* items = nullptr;
    QITEMS_CHECK(raw_FindAll(name, ns, value, &items), IID_IQEnum);
    return IQEnumPtr(items, false);
}

inline IQEnumPtr IQEnum::Clone(const _variant_t& options)
{
    IQEnum* clone = nullptr;
    QITEMS_CHECK(raw_Clone(options, &clone), IID_IQEnum);
    return IQEnumPtr(clone, false);
}

// The result is a plain IUnknown; the caller has to query it for the enumerator interface it
// wants.
inline IUnknownPtr IQEnum::Get_NewEnum()
{
    IUnknown* enumerator = nullptr;
    QITEMS_CHECK(get__NewEnum(&enumerator), IID_IQEnum);
    return IUnknownPtr(enumerator, false);
}

#undef QITEMS_CHECK

} // namespace QItemsLib
