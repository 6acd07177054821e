// The item list: an ordered list of objects (items, or any object a caller keeps in a list),
// with index access, search by property value and a text form. Free-threaded: the list is
// guarded by its lock, which is never held while another object is called.
#pragma once
#include <atlcom.h>

#include <vector>

#include "QItems.h"
#include "QLock.h"

class ATL_NO_VTABLE CQEnum : public CComObjectRootEx<CComMultiThreadModel>,
                             public CComCoClass<CQEnum, &CLSID_QEnum>,
                             public ISupportErrorInfo,
                             public IDispatchImpl<IQEnum, &IID_IQEnum, &LIBID_QItemsLib, 1, 0> {
public:
    DECLARE_REGISTRY_RESOURCEID(103)
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_COM_MAP(CQEnum)
        COM_INTERFACE_ENTRY(IQEnum)
        COM_INTERFACE_ENTRY_IID(IID_IQItemBase, IQEnum)
        COM_INTERFACE_ENTRY(IDispatch)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    static HRESULT CreateList(std::vector<CComVariant> elements, IQEnum** list);

    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;

    STDMETHOD(SaveXML)(VARIANT options, BSTR* xml) override;
    STDMETHOD(get_XML)(BSTR* xml) override;
    STDMETHOD(LoadXML)(BSTR xml) override;

    STDMETHOD(get_Count)(long* count) override;
    STDMETHOD(get_Item)(VARIANT index, VARIANT* item) override;
    STDMETHOD(Add)(VARIANT item, VARIANT before) override;
    STDMETHOD(AddItems)(IQEnum* items) override;
    STDMETHOD(Remove)(VARIANT index) override;
    STDMETHOD(Clear)() override;
    STDMETHOD(Find)(BSTR name, BSTR ns, VARIANT value, IQItem** item) override;
    STDMETHOD(FindAll)(BSTR name, BSTR ns, VARIANT value, IQEnum** items) override;
    STDMETHOD(Clone)(VARIANT options, IQEnum** clone) override;
    STDMETHOD(get__NewEnum)(IUnknown** enumerator) override;

private:
    std::vector<CComVariant> Snapshot() const;
    // The items of the list whose property equals value, in list order; stops at the first
    // when firstOnly.
    HRESULT Search(BSTR name, BSTR ns, const VARIANT& value, bool firstOnly, std::vector<CComPtr<IQItem>>& found);

    mutable CQLock m_lock;
    std::vector<CComVariant> m_elements;
};

// Property values compared for a search: equal types compare by value (texts exactly, case
// included); different numeric types compare numerically; a text and a number compare after
// the search value is converted to the property's type.
bool QValuesEqual(const VARIANT& property, const VARIANT& wanted);
