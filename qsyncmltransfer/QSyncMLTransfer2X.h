// CQSyncMLTransfer2X: the transfer for phones that run generation 2 of the diary application.
// Send hands every media item to the phone as one object document with its files copied into the
// application's folder for its type, folds the item's linked contexts in, and turns the phone's
// acknowledgement files into item-status events; the application's own objects come back as
// items with their files and contexts, answered with acknowledgement files of the PC.
//
// Locks: the object's lock guards the short calls, the current item and the engine's short
// callbacks; it is never held while a request waits, while files are copied or while events are
// flushed. The progress arithmetic has its own lock.
#pragma once
#include <atlcom.h>

#include <atomic>
#include <string>
#include <vector>

#include "KLock.h"
#include "KVexaTypes.h"
#include "KWaitableTimer.h"
#include "QDaylumeFolders.h"
#include "QDaylumeProgress.h"
#include "QEvent.h"
#include "QSyncMLTransfer.h"
#include "QSyncMLTransferBase.h"
#include "QTransfer.h"
#include "resource.h"

class ATL_NO_VTABLE CQSyncMLTransfer2X
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CQSyncMLTransfer2X, &CLSID_QSyncMLTransfer2X>,
      public ISupportErrorInfo,
      public IDispatchImpl<IQSyncMLTransferInit, &IID_IQSyncMLTransferInit, &LIBID_QSyncMLTransferLib, 1, 0>,
      public CQSyncMLTransferBase<CQSyncMLTransfer2X>,
      public IQTransferInfo2,
      public IQTransfer,
      public IVolAPINotify,
      public CKWaitableTimerListenerNotify {
public:
    CQSyncMLTransfer2X();

    DECLARE_REGISTRY_RESOURCEID(IDR_QSYNCMLTRANSFER2X)
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_COM_MAP(CQSyncMLTransfer2X)
        COM_INTERFACE_ENTRY(IQSyncMLTransferInit)
        COM_INTERFACE_ENTRY2(IDispatch, IQSyncMLTransferInit)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
        COM_INTERFACE_ENTRY(IQTransferInfo)
        COM_INTERFACE_ENTRY(IQTransfer)
        COM_INTERFACE_ENTRY(IQEventControl)
        COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CQSyncMLTransfer2X)
        CONNECTION_POINT_ENTRY(DIID__IQEventSink)
    END_CONNECTION_POINT_MAP()

    static const wchar_t* OwnerClassName() { return L"CQSyncMLTransfer2X"; }

    HRESULT FinalConstruct();
    void FinalRelease();

    std::wstring GetTransferUID(const wchar_t* serialNumber) override;

    // ISupportErrorInfo
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;

    // IQSyncMLTransferInit
    STDMETHOD(Init)(BSTR strSerialNumber, IQItem* piConfig) override;

    // IQTransferInfo2 (a base only: not on offer through QueryInterface)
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

    // The host's wish to receive counts in every state.
    bool HostChoosesReceive(const wchar_t*) { return true; }
    // The accepted types are this class's own; the capability document only gives the storages.
    void ApplyCapability(const MSXML2::IXMLDOMDocument2Ptr&) {}

    // CQSyncMLCallbackIF, on the engine's thread.
    void GetOutgoingObjectCount(long* count) override;
    void GetOutgoingObject(long index, VARIANT* object) override;
    void SetIncomingObjectCount(long count) override;
    void SetIncomingObject(VARIANT object, long* answer) override;
    void SendingToPhone(long value) override;
    void OnError(long context, long error, long detail) override;
    void OnOutgoingObject(long index, long status) override;
    void OnStatus(long status) override;

    // IVolAPINotify, on the connectivity library's thread during a copy.
    LONG __stdcall OnFSOperationState(DWORD operation, DWORD state, DWORD done, DWORD total) override;
    LONG __stdcall OnFSConnectionLost(DWORD value) override;

    // CKWaitableTimerListenerNotify
    void OnWaitableTimerTimeout() override;

    // The host's wait for a verdict on a received item, and the bound of the event flush that
    // lets the received files go at the end of a session.
    static constexpr DWORD kItemStatusWaitMs = 100000;
    static constexpr DWORD kAbortWaitMs = 100000;
    static constexpr DWORD kSessionStartWaitMs = 5000;
    static constexpr DWORD kEventFlushMs = 30000;

private:
    void InitAcceptedTypes();
    void ClearMemberVariables();
    void Clear();
    void LoadTempQCPaths();
    std::wstring GetTempQCPath(const QItemsLib::IQItemPtr& item);
    void SortOutgoingItems(const QItemsLib::IQEnumPtr& items);
    HRESULT SessionOutcome();

    // Outgoing objects. Each handler adds the item's Data elements and answers whether every file
    // of the item reached the phone.
    bool HandleOutgoingNoBinaryItem(const QItemsLib::IQItemPtr& item, const MSXML2::IXMLDOMDocument2Ptr& document);
    bool HandleOutgoingOneBinaryItem(const QItemsLib::IQItemPtr& item, const MSXML2::IXMLDOMDocument2Ptr& document);
    bool HandleOutgoingMultipleBinaryItem(const QItemsLib::IQItemPtr& item,
                                          const MSXML2::IXMLDOMDocument2Ptr& document);
    // Copies one PC file into the phone folder under a name no other file there has; the phone
    // name, or "" when the copy failed (the failure is reported).
    std::wstring SendFile(const std::wstring& pcPath, const std::wstring& phoneFolder, DATE creationDate);
    void FoldInLinkedItems(long index, const QItemsLib::IQItemPtr& item, const MSXML2::IXMLDOMDocument2Ptr& document);
    std::wstring GetSendFolder();
    void HandleGetOutgoingObject(long index, VARIANT* object);
    void HandleSetIncomingObject(VARIANT object, long* answer);

    // Incoming objects.
    std::wstring ReceiveFile(const std::wstring& fileRef, const std::wstring& fileName, const std::wstring& folder);
    int WaitForItemStatus(const std::wstring& guid);
    void SetIgnoredIfNecessary(const std::wstring& guid);
    void DispatchLinkedItem(const QItemsLib::IQItemPtr& item, const QItemsLib::IQItemPtr& linked,
                            const std::wstring& relation, int linkType);
    void SendAckFileToQC(const std::wstring& guid, int value);

    // Session end: events delivered, received files deleted, waiters woken.
    void EndSession(bool stopped);
    void UpdateItemTransferProgress(const QItemsLib::IQItemPtr& item, ULONGLONG done, ULONGLONG total);
    void DispatchItemError(const QItemsLib::IQItemPtr& item, const CKException& error);
    void ReportSessionError(const CKException& error);

    QItemsLib::IQItemPtr GetCurrentItem();
    void SetCurrentItem(const QItemsLib::IQItemPtr& item);
    QItemsLib::IQItemPtr GetOriginal(long index);

    QItemsLib::IQEnumPtr m_links;
    QItemsLib::IQEnumPtr m_media;
    QItemsLib::IQEnumPtr m_contacts;
    QItemsLib::IQEnumPtr m_calendars;
    QItemsLib::IQEnumPtr m_locations;
    QItemsLib::IQEnumPtr m_tags;
    QItemsLib::IQEnumPtr m_locationTags;
    // The host's own media items, by the index of their clones in the media list: the events
    // carry them, the work is done on the clones.
    std::vector<QItemsLib::IQItemPtr> m_mediaOriginals;
    CQDaylumeFolders m_folders;

    CKCOMLock m_progressLock;
    CQDaylumeProgress m_progress;

    std::atomic<bool> m_initializing;
    std::atomic<bool> m_sessionRunning;
    // This object's own folder below "VOvadoriVari", made on first use.
    std::wstring m_sendFolder;
};
