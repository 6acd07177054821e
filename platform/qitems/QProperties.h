// The property collection of one item, and the holder of the item's data: the item hands out
// this one object, which stays valid (and keeps the data alive) after the item is released.
// It lives inside its item (CQItemProperties).
#pragma once
#include <atlcom.h>

#include "QItemData.h"
#include "QItems.h"

class ATL_NO_VTABLE CQProperties : public CComObjectRootEx<CComMultiThreadModel>,
                                   public ISupportErrorInfo,
                                   public IDispatchImpl<IQProperties, &IID_IQProperties, &LIBID_QItemsLib, 1, 0> {
public:
    BEGIN_COM_MAP(CQProperties)
        COM_INTERFACE_ENTRY(IQProperties)
        COM_INTERFACE_ENTRY(IDispatch)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    CQItemData& Data() { return m_data; }

    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;

    STDMETHOD(get_Item)(BSTR name, BSTR ns, VARIANT* value) override;
    STDMETHOD(put_Item)(BSTR name, BSTR ns, VARIANT value) override;
    STDMETHOD(Add)(VARIANT value, BSTR name, BSTR ns) override;
    STDMETHOD(Exists)(BSTR name, BSTR ns, VARIANT_BOOL* exists) override;
    STDMETHOD(Remove)(BSTR name, BSTR ns) override;
    STDMETHOD(get_Count)(long* count) override;
    STDMETHOD(GetProperty)(long index, BSTR* name, BSTR* ns, VARIANT* value) override;

private:
    CQItemData m_data;
};

// The collection as a part of its item, made with it in one allocation: its references are
// counted as the item's, so a caller that keeps only the collection keeps the item alive.
class CQItemProperties : public CQProperties {
public:
    void SetOwner(IUnknown* owner) { m_owner = owner; }

    STDMETHOD_(ULONG, AddRef)() override { return m_owner->AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return m_owner->Release(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return _InternalQueryInterface(iid, ppv); }

private:
    IUnknown* m_owner = nullptr;
};
