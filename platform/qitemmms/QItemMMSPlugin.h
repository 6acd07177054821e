// The MMS item plug-in. Compose writes a message file from part files, in their order, with
// the sender and the recipients as its From and To; GetParts writes the parts of a message
// item's file into a folder and gives one item per part with its TrE ItemType, Size and URI.
// It keeps no state, so it is free-threaded without a lock.
#pragma once
#include <atlcom.h>

#include <string>

#include "QItemMMS.h"

class ATL_NO_VTABLE CQItemMMSPlugin
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CQItemMMSPlugin, &CLSID_QItemMMS>,
      public ISupportErrorInfo,
      public IDispatchImpl<IQItemMMS, &IID_IQItemMMS, &LIBID_QItemPluginsLib, 1, 0> {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_COM_MAP(CQItemMMSPlugin)
        COM_INTERFACE_ENTRY(IQItemMMS)
        COM_INTERFACE_ENTRY(IDispatch)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;

    STDMETHOD(Compose)(IQItem* content, IQItem* sender, IQEnum* recipients, VARIANT files, BSTR folder,
                       BSTR* file) override;
    STDMETHOD(GetParts)(IQItem* message, BSTR folder, IQEnum** parts) override;

private:
    static HRESULT Fail(const std::wstring& description, HRESULT hr);
};
