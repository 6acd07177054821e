// CQSyncMLTransfer1X: the transfer class registered for generation 1 of the diary application.
// Nothing creates it; a host that does gets an object that answers every call at once without
// effect and raises no events.
#pragma once
#include <atlcom.h>

#include <string>

#include "KLock.h"
#include "QSyncMLTransfer.h"
#include "QSyncMLTransferBase.h"
#include "QTransfer.h"
#include "resource.h"

class ATL_NO_VTABLE CQSyncMLTransfer1X
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CQSyncMLTransfer1X, &CLSID_QSyncMLTransfer1X>,
      public ISupportErrorInfo,
      public IDispatchImpl<IQSyncMLTransferInit, &IID_IQSyncMLTransferInit, &LIBID_QSyncMLTransferLib, 1, 0>,
      public CQSyncMLTransferBase<CQSyncMLTransfer1X>,
      public IQTransfer {
public:
    DECLARE_REGISTRY_RESOURCEID(IDR_QSYNCMLTRANSFER1X)

    BEGIN_COM_MAP(CQSyncMLTransfer1X)
        COM_INTERFACE_ENTRY(IQSyncMLTransferInit)
        COM_INTERFACE_ENTRY2(IDispatch, IQSyncMLTransferInit)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
        COM_INTERFACE_ENTRY(IQTransferInfo)
        COM_INTERFACE_ENTRY(IQTransfer)
        COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CQSyncMLTransfer1X)
        CONNECTION_POINT_ENTRY(DIID__IQEventSink)
    END_CONNECTION_POINT_MAP()

    static const wchar_t* OwnerClassName() { return L"CQSyncMLTransfer1X"; }

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    std::wstring GetTransferUID(const wchar_t* serialNumber) override;

    // ISupportErrorInfo
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;

    // IQSyncMLTransferInit
    STDMETHOD(Init)(BSTR strSerialNumber, IQItem* piConfig) override;

    // IQTransferInfo, without effect like the rest
    STDMETHOD(get_Configuration)(IQItem** ppiConfig) override;
    STDMETHOD(get_Name)(BSTR* pbstrName) override;
    STDMETHOD(get_Type)(BSTR* pbstrType) override;
    STDMETHOD(get_UID)(BSTR* pbstrUID) override;
    STDMETHOD(get_AcceptedTypes)(VARIANT* pvTypes) override;

    // IQTransfer
    STDMETHOD(Send)(IQEnum* piItems, VARIANT vFlags) override;
    STDMETHOD(Enum)(VARIANT vFlags, VARIANT vReserved, IQEnum** ppiItems) override;
    STDMETHOD(Fetch)(IQEnum* piItems, VARIANT vFlags, IQEnum** ppiItems) override;
    STDMETHOD(Delete)(IQEnum* piItems, VARIANT vFlags) override;
    STDMETHOD(Abort)(VARIANT vFlags) override;
    STDMETHOD(put_AllowReceive)(VARIANT_BOOL bAllow) override;
    STDMETHOD(QueryCapability)(long lCapability, VARIANT_BOOL* pbSupported) override;
    STDMETHOD(SetItemStatus)(IQEnum* piItems, VARIANT vStatuses) override;
    STDMETHOD(CopyTRSFailedOnOOM)(VARIANT_BOOL* pbFailed) override;

    // CQSyncMLCallbackIF: nothing calls them, as no engine is ever made for this class.
    void GetOutgoingObjectCount(long* count) override;
    void GetOutgoingObject(long index, VARIANT* object) override;
    void SetIncomingObjectCount(long count) override;
    void SetIncomingObject(VARIANT object, long* answer) override;
    void SendingToPhone(long value) override;
    void OnError(long context, long error, long detail) override;
    void OnOutgoingObject(long index, long status) override;
    void OnStatus(long status) override;

private:
    template <class Out>
    HRESULT NoEffect(const wchar_t* function, const IID& iid, Out out, HRESULT result);
};
