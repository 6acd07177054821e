// CQSyncMLTransfer: the transfer object of a phone that offers the QSync service. It sends items
// with their files and metadata to the phone's metadata store, enumerates and receives the
// phone's items, fetches files and thumbnails, deletes, and copies and reads the phone's whole
// metadata database. One object serves one phone for its whole life.
#pragma once
#include <atlcom.h>

#include <atomic>
#include <map>
#include <string>

#include "KLock.h"
#include "KScopedHandle.h"
#include "KVexaTypes.h"
#include "KWaitableTimer.h"
#include "QEventLib.h"
#include "QSyncMLTransferBase.h"
#include "QTransfer.h"
#include "resource.h"

class ATL_NO_VTABLE CQSyncMLTransfer
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CQSyncMLTransfer, &CLSID_QSyncMLTransfer>,
      public ISupportErrorInfo,
      public IDispatchImpl<IQSyncMLTransferInit, &IID_IQSyncMLTransferInit, &LIBID_QSyncMLTransferLib, 1, 0>,
      public CQSyncMLTransferBase<CQSyncMLTransfer>,
      public IQTransferInfo2,
      public IQTransfer,
      public IVolAPINotify,
      public CKWaitableTimerListenerNotify {
public:
    CQSyncMLTransfer();
    ~CQSyncMLTransfer() override;

    DECLARE_REGISTRY_RESOURCEID(IDR_QSYNCMLTRANSFER)
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_COM_MAP(CQSyncMLTransfer)
        COM_INTERFACE_ENTRY(IQSyncMLTransferInit)
        COM_INTERFACE_ENTRY2(IDispatch, IQSyncMLTransferInit)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
        COM_INTERFACE_ENTRY(IQTransferInfo)
        COM_INTERFACE_ENTRY(IQTransferInfo2)
        COM_INTERFACE_ENTRY(IQTransfer)
        COM_INTERFACE_ENTRY(IQEventControl)
        COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CQSyncMLTransfer)
        CONNECTION_POINT_ENTRY(DIID__IQEventSink)
    END_CONNECTION_POINT_MAP()

    static const wchar_t* OwnerClassName() { return L"CQSyncMLTransfer"; }

    HRESULT FinalConstruct();
    void FinalRelease();
    void Clear();

    // ISupportErrorInfo
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;
    // IQSyncMLTransferInit
    STDMETHOD(Init)(BSTR strSerialNumber, IQItem* piConfig) override;
    // IQTransferInfo2
    STDMETHOD(Refresh)(VARIANT) override { return RefreshConfiguration(); }
    // IQTransfer
    STDMETHOD(Send)(IQEnum* piItems, VARIANT vFlags) override;
    STDMETHOD(Enum)(VARIANT vFlags, VARIANT vReserved, IQEnum** ppiItems) override;
    STDMETHOD(Fetch)(IQEnum* piItems, VARIANT vFlags, IQEnum** ppiItems) override;
    STDMETHOD(Delete)(IQEnum* piItems, VARIANT vFlags) override;
    STDMETHOD(Abort)(VARIANT vFlags) override;
    STDMETHOD(put_AllowReceive)(VARIANT_BOOL bAllow) override { return PutAllowReceive(bAllow); }
    STDMETHOD(QueryCapability)(long lCapability, VARIANT_BOOL* pbSupported) override;
    STDMETHOD(SetItemStatus)(IQEnum* piItems, VARIANT vStatuses) override;
    STDMETHOD(CopyTRSFailedOnOOM)(VARIANT_BOOL* pbFailed) override;
    // CQSyncMLTransferBase
    std::wstring GetTransferUID(const wchar_t* serialNumber) override;
    // Only a "sync" transfer lets the host choose; before Init the call fails.
    bool HostChoosesReceive(const wchar_t* function);
    // The accepted types, the storages' phone folders, the CopyTRS version and its support.
    void ApplyCapability(const MSXML2::IXMLDOMDocument2Ptr& capability);

    // CQSyncMLCallbackIF, on the engine's threads.
    void GetOutgoingObjectCount(long* count) override;
    void GetOutgoingObject(long index, VARIANT* object) override;
    void SetIncomingObjectCount(long count) override;
    void SetIncomingObject(VARIANT object, long* answer) override;
    void SendingToPhone(long) override {}
    void OnError(long context, long error, long detail) override;
    void OnOutgoingObject(long index, long status) override;
    void OnStatus(long status) override;

    // IVolAPINotify, on the connectivity library's threads.
    LONG __stdcall OnFSOperationState(DWORD operation, DWORD state, DWORD done, DWORD total) override;
    LONG __stdcall OnFSConnectionLost(DWORD value) override;

    // CKWaitableTimerListenerNotify
    void OnWaitableTimerTimeout() override;

    void UpdateAccepetedTypes();

    // Outgoing order, target storage, progress.
    void SortOutgoingObjects(const QItemsLib::IQEnumPtr& items);
    QItemsLib::IQItemPtr GetTargetStorageFromConfiguration();
    void SelectTargetStorage(ULONGLONG size);
    void UpdateTargetStorageFreeMemory(ULONGLONG size);
    void UpdateItemTransferProgress(int method, IUnknownPtr item, DWORD done, DWORD total);
    static void ConvertToThumbnail(const std::wstring& path);

    // The PC file a phone file is received into: its last path component made safe, unique in
    // the object's temporary folder.
    std::wstring MakeIncomingPCPath(const std::wstring& phonePath);
    static std::wstring SafeFileName(const std::wstring& name);

    // Waits of the protocol; settable for tests only.
    static DWORD s_answerWaitMs;      // StartSend question, received item status, Abort's wait
    static DWORD s_sessionStartWaitMs; // Abort waiting for a session to start

private:
    class CRequest;

    // Sessions.
    void StartSession(const wchar_t* mode);
    HRESULT WaitForSession();
    HRESULT EndOfRequest();
    void ClaimRequest();
    void ClearStoredError();
    std::wstring ChooseSendMode();

    // Outgoing objects.
    void GetSendObject(long index, VARIANT* object);
    void GetOperation(const std::wstring& operation, const QItemsLib::IQEnumPtr& items, VARIANT* object);
    // The operation document of the items as object `index`; a copy of them kept by that index.
    void HandOutOperation(long index, const wchar_t* operation, const QItemsLib::IQEnumPtr& items,
                          std::map<long, QItemsLib::IQEnumPtr>& handedOutByIndex, VARIANT* object);
    bool SendFileOfItem(long index, const std::wstring& path, const MSXML2::IXMLDOMDocument2Ptr& document,
                        const MSXML2::IXMLDOMElementPtr& element);
    std::wstring UniquePhoneName(const std::wstring& folder, const std::wstring& name);
    void ReportUnsentLinkedItems();
    void ReportFailure(const CKException& error);

    // Incoming objects.
    void SetIncomingSyncObject(const QItemsLib::IQEnumPtr& items, long* result);
    void SetIncomingEnumObject(const QItemsLib::IQEnumPtr& items, long* result);
    void SetItemsDeleted(const QItemsLib::IQEnumPtr& items);
    bool CopyTRSSendSteps(const VARIANT& object, long* result);
    QItemsLib::IQEnumPtr CopyTRSEnumSteps(const VARIANT& object);
    std::wstring CopyDatabase(const VARIANT& object);
    std::wstring ResolveCopyTRSPath(const std::wstring& path, const std::wstring& type);
    int WaitForItemStatus(const std::wstring& guid);

    // Item status from the host.
    void SetStatusForSyncItem(const QItemsLib::IQItemPtr& item, long status);
    void SetIgnoredIfnecessary(const std::wstring& guid);
    void QueueAcknowledgements(const QItemsLib::IQEnumPtr& items, const std::vector<int>& statuses);

    QItemsLib::IQEnumPtr m_enumResult;
    QItemsLib::IQEnumPtr m_hardDeletes;
    QItemsLib::IQEnumPtr m_softDeletes;
    QItemsLib::IQEnumPtr m_sendList;
    QItemsLib::IQEnumPtr m_embeddedObjects;
    QItemsLib::IQEnumPtr m_linkType1Links;
    QItemsLib::IQEnumPtr m_otherLinks;
    QItemsLib::IQEnumPtr m_acknowledgements;
    QItemsLib::IQItemPtr m_targetStorage;
    CKEvent m_startSendEvent;
    std::wstring m_phoneTargetFolder;
    bool m_captured;
    std::atomic<bool> m_copyTRS;
    std::atomic<bool> m_sendSession;
    std::atomic<bool> m_copyTRSAbort;
    std::wstring m_databasePath;
    std::wstring m_smsFolder;
    std::wstring m_mmsFolder;
    std::atomic<bool> m_databaseMissing;
    std::atomic<bool> m_databaseMissingReport;

    // A request between its start and its end (or a session it left running).
    std::atomic<bool> m_requestRunning;
    std::atomic<bool> m_fetchRunning;
    // The engine has counted the session's outgoing objects: later deletes miss this session.
    std::atomic<bool> m_countGiven;
    // Manual-reset, signalled while no session runs.
    CKHandle m_idleEvent;
    // Delete documents handed out, by object index: reported deleted when the phone confirms.
    std::map<long, QItemsLib::IQEnumPtr> m_deleteIndexMap;
    // Acknowledgement documents handed out, by object index: a refused one fails each item.
    std::map<long, QItemsLib::IQEnumPtr> m_acknowledgementIndexMap;
};
