// The event library's dispatcher: sinks register and unregister by cookie; posted events are
// delivered asynchronously, in order, on the dispatcher's own thread; waiting for delivery
// with or without a time-out.
#pragma once
#include <atlcom.h>

#include <memory>

#include "QEvent.h"
#include "QEventQueue.h"

class ATL_NO_VTABLE CQEventLibDispatcher
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CQEventLibDispatcher, &CLSID__QEventDispatcher>,
      public ISupportErrorInfo,
      public IDispatchImpl<_IQEventDispatcher, &IID__IQEventDispatcher, &LIBID_QEventLib, 1, 0> {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_COM_MAP(CQEventLibDispatcher)
        COM_INTERFACE_ENTRY(_IQEventDispatcher)
        COM_INTERFACE_ENTRY(IDispatch)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;

    STDMETHOD(RegisterListener)(IUnknown* listener, long cookie) override;
    STDMETHOD(UnregisterListener)(long cookie) override;
    STDMETHOD(get_ListenerCount)(long* count) override;
    STDMETHOD(Reserved4)() override { return E_NOTIMPL; }
    STDMETHOD(Reserved5)() override { return E_NOTIMPL; }
    STDMETHOD(Reserved6)() override { return E_NOTIMPL; }
    STDMETHOD(PostEvent)(VARIANT event) override;
    STDMETHOD(get_PendingEvents)(long* count) override;
    STDMETHOD(Reserved9)() override { return E_NOTIMPL; }
    STDMETHOD(WaitForEvents)(VARIANT timeout, VARIANT_BOOL* delivered) override;

private:
    std::shared_ptr<CQEventQueue> m_queue;
};
