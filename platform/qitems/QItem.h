// The item: an id, a kind and a property collection; its text form loads back into an equal
// item. Free-threaded: the state is guarded by the item's data lock.
#pragma once
#include <atlcom.h>

#include <new>
#include <string_view>
#include <string>
#include <vector>

#include "QItemData.h"
#include "QItems.h"
#include "QProperties.h"

class ATL_NO_VTABLE CQItem : public CComObjectRootEx<CComMultiThreadModel>,
                             public CComCoClass<CQItem, &CLSID_QItem>,
                             public ISupportErrorInfo,
                             public IDispatchImpl<IQItem, &IID_IQItem, &LIBID_QItemsLib, 1, 0> {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_COM_MAP(CQItem)
        COM_INTERFACE_ENTRY(IQItem)
        COM_INTERFACE_ENTRY_IID(IID_IQItemBase, IQItem)
        COM_INTERFACE_ENTRY(IDispatch)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    HRESULT FinalConstruct();

    // Items come and go in bursts of thousands: the memory of released ones is kept for the next.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block, size_t size) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    // A new item of this module holding the given state.
    static HRESULT CreateItem(const std::wstring& id, const std::wstring& kind, std::vector<SQProperty> properties,
                              IQItem** item);

    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;

    STDMETHOD(SaveXML)(VARIANT options, BSTR* xml) override;
    STDMETHOD(get_XML)(BSTR* xml) override;
    STDMETHOD(LoadXML)(BSTR xml) override;

    STDMETHOD(get_Properties)(IQProperties** properties) override;
    STDMETHOD(get_ID)(BSTR* id) override;
    STDMETHOD(put_ID)(BSTR id) override;
    STDMETHOD(get_Kind)(BSTR* kind) override;
    STDMETHOD(put_Kind)(BSTR kind) override;
    STDMETHOD(Clone)(VARIANT options, IQItem** clone) override;

private:
    CQItemData& Data() { return m_properties.Data(); }

    CQItemProperties m_properties;
};

// The byte count a BSTR carries before its first character, read as SysStringByteLen does but
// without a call into OLE Automation (every property call reads two or three).
inline UINT QByteLength(BSTR text)
{
    return text ? reinterpret_cast<const UINT*>(text)[-1] : 0;
}

// Text of a BSTR argument; a null BSTR is the empty text.
inline std::wstring QText(BSTR text)
{
    return text ? std::wstring(text, QByteLength(text) / sizeof(OLECHAR)) : std::wstring();
}
inline std::wstring_view QView(BSTR text)
{
    return text ? std::wstring_view(text, QByteLength(text) / sizeof(OLECHAR)) : std::wstring_view();
}

// A copy of a property value for a clone: nested items and lists are cloned too, other
// objects are shared.
HRESULT QCloneValue(const VARIANT& value, VARIANT* clone);
