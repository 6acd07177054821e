// The property collection of one item: a view on the item's data, so it stays valid (and
// keeps the data alive) after the item itself is released.
#pragma once
#include <atlcom.h>

#include <memory>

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

    static HRESULT Create(const std::shared_ptr<CQItemData>& data, IQProperties** properties);

    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;

    STDMETHOD(get_Item)(BSTR name, BSTR ns, VARIANT* value) override;
    STDMETHOD(put_Item)(BSTR name, BSTR ns, VARIANT value) override;
    STDMETHOD(Add)(VARIANT value, BSTR name, BSTR ns) override;
    STDMETHOD(Exists)(BSTR name, BSTR ns, VARIANT_BOOL* exists) override;
    STDMETHOD(Remove)(BSTR name, BSTR ns) override;
    STDMETHOD(get_Count)(long* count) override;
    STDMETHOD(GetProperty)(long index, BSTR* name, BSTR* ns, VARIANT* value) override;

private:
    std::shared_ptr<CQItemData> m_data;
};
