// A COM class on the ATL subset: dual interface over its type library, a plain interface,
// error information and one connection point.
#pragma once
#include <atlcom.h>

#include "AtlTestServer.h"

class ATL_NO_VTABLE CAtlTestObject : public CComObjectRootEx<CComMultiThreadModel>,
                                     public CComCoClass<CAtlTestObject, &CLSID_AtlTestObject>,
                                     public ISupportErrorInfo,
                                     public IDispatchImpl<IAtlTestObject, &IID_IAtlTestObject, &LIBID_AtlTestLib, 1, 0>,
                                     public IAtlTestPlain,
                                     public IConnectionPointContainerImpl<CAtlTestObject>,
                                     public IConnectionPointImpl<CAtlTestObject, &DIID__IAtlTestEvents> {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_COM_MAP(CAtlTestObject)
        COM_INTERFACE_ENTRY(IAtlTestObject)
        COM_INTERFACE_ENTRY(IDispatch)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
        COM_INTERFACE_ENTRY(IAtlTestPlain)
        COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CAtlTestObject)
        CONNECTION_POINT_ENTRY(DIID__IAtlTestEvents)
    END_CONNECTION_POINT_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;

    STDMETHOD(get_Text)(BSTR* text) override;
    STDMETHOD(put_Text)(BSTR text) override;
    STDMETHOD(Add)(long first, long second, long* sum) override;
    STDMETHOD(Fail)(BSTR description) override;
    STDMETHOD(Fire)(VARIANT event) override;
    STDMETHOD(FailPlain)(BSTR description) override;
    STDMETHOD(get_AdviseCount)(long* count) override;

    // The connection point's Advise and Unadvise, replaced: a sink that answers IPersist is
    // turned away after ATL's advise, which is then undone.
    STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) override;
    STDMETHOD(Unadvise)(DWORD cookie) override;

private:
    typedef IConnectionPointImpl<CAtlTestObject, &DIID__IAtlTestEvents> Point;
    CComBSTR m_text;
    LONG m_advised = 0;
};
