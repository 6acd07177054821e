// _CQSyncMLCallback: the SyncML engine's callback interfaces, each call passed on unchanged to the
// transfer object that owns the session (its CQSyncMLCallbackIF part).
#pragma once
#include <windows.h>

#include <atomic>

#include "DD2Daylume.h"
#include "QSyncMLCallbackIF.h"
#include "QSyncMLTransfer.h"
#include "atlcom.h"
#include "resource.h"

class ATL_NO_VTABLE _CQSyncMLCallback : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                        public ATL::CComCoClass<_CQSyncMLCallback, &CLSID__QSyncMLCallback>,
                                        public ISupportErrorInfo,
                                        public _IQSyncMLCallback,
                                        public IQSyncMLData,
                                        public IQSyncMLEvents {
public:
    _CQSyncMLCallback();
    ~_CQSyncMLCallback();

    DECLARE_REGISTRY_RESOURCEID(IDR_QSYNCMLCALLBACK)

    BEGIN_COM_MAP(_CQSyncMLCallback)
        COM_INTERFACE_ENTRY(_IQSyncMLCallback)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
        COM_INTERFACE_ENTRY(IQSyncMLData)
        COM_INTERFACE_ENTRY(IQSyncMLEvents)
    END_COM_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;
    // The owner is held without a reference; the owner clears it (Init(nullptr)) in its final
    // release, after the engine has stopped calling.
    STDMETHOD(Init)(void* pSyncMLCallbackIF) override;

    STDMETHOD(GetOutgoingObjectCount)(long* count) override;
    STDMETHOD(GetOutgoingObject)(long index, VARIANT* object) override;
    STDMETHOD(SetIncomingObjectCount)(long count) override;
    STDMETHOD(SetIncomingObject)(VARIANT object, long* answer) override;
    STDMETHOD(SendingToPhone)(long value) override;
    STDMETHOD(OnError)(long context, long error, long detail) override;
    STDMETHOD(OnOutgoingObject)(long index, long status) override;
    STDMETHOD(OnStatus)(long status) override;

private:
    CQSyncMLCallbackIF* Owner(const wchar_t* function);

    std::atomic<CQSyncMLCallbackIF*> m_owner;
};
