// The SyncML engine control: one phone and one kind of session per object (Initialize), the
// client's callbacks (SetCallbacks), sessions started on the engine's own thread (Start) and
// stopped by request (Abort). Its release waits until a running session has stopped calling.
#pragma once
#include <atlcom.h>

#include <memory>
#include <mutex>

#include "DD2Daylume.h"
#include "SyncMLCallbackGate.h"
#include "SyncMLPhoneService.h"
#include "SyncMLSession.h"

class ATL_NO_VTABLE CQSyncMLControl : public CComObjectRootEx<CComMultiThreadModel>,
                                      public CComCoClass<CQSyncMLControl, &CLSID_QSyncMLControl>,
                                      public ISupportErrorInfo,
                                      public IQSyncMLControl {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_COM_MAP(CQSyncMLControl)
        COM_INTERFACE_ENTRY(IQSyncMLControl)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;

    STDMETHOD(Initialize)(BSTR serialNumber, BSTR serverName, BSTR dataStore, BSTR contentType, long reserved,
                          long engine) override;
    STDMETHOD(Start)() override;
    STDMETHOD(Abort)() override;
    STDMETHOD(GetStatus)(long* status) override;
    STDMETHOD(SetCallbacks)(IQSyncMLData* data, IQSyncMLEvents* events) override;

private:
    std::shared_ptr<CSyncMLSession> RunningSession();

    std::mutex m_lock;
    bool m_initialized = false;
    SyncMLSessionInfo m_info;
    std::shared_ptr<CSyncMLCallbackGate> m_gate;
    std::shared_ptr<CSyncMLSession> m_session;
};
