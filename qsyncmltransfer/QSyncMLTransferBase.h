// CQSyncMLTransferBase<T>: what every transfer object owns for its one phone: the connection to
// the connectivity library, the SyncML engine control and its callback object, the items in
// flight, the progress counters, request flags, the events its threads wait on, the stored error
// of a session and its PC temporary folder; and what the host's interfaces answer alike in every
// transfer class (IQTransferInfo, IQEventControl, put_AllowReceive, Refresh), their errors named
// after T's methods. T is the transfer class itself; it derives from
// CComObjectRootEx<CComMultiThreadModel> and CComCoClass, names itself with OwnerClassName(),
// implements GetTransferUID and the engine callbacks, and calls FinalConstructBase /
// FinalReleaseBase. A T that reads the phone's configuration is also a
// CKWaitableTimerListenerNotify and has ApplyCapability.
//
// State shared with the connectivity library's notification thread and the engine's threads
// (the two maps, the stored error, the storage folders, the file-system session) is guarded by
// the state lock; the flags and counters are atomic.
#pragma once
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "KCOMClassFactory.h"
#include "KComBoundary.h"
#include "KEvent.h"
#include "KException.h"
#include "KFileUtilities.h"
#include "KGUID.h"
#include "KLock.h"
#include "KLogging.h"
#include "KRegistry.h"
#include "KScopeExit.h"
#include "KString.h"
#include "KVEXADeviceManager.h"
#include "KVEXAFileSystem.h"
#include "KVariant.h"
#include "KVexaAPI.h"
#include "KWaitableTimer.h"
#include "MSXML2Lib.h"
#include "QDeviceInfo.h"
#include "QEvent.h"
#include "QEventDispatcher.h"
#include "QItemsLib.h"
#include "QSyncMLCallbackIF.h"
#include "QSyncMLConstants.h"
#include "QSyncMLErrors.h"
#include "QSyncMLLib.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLTransfer.h"
#include "QSyncMLUtils.h"
#include "QTransfer.h"

// Values of the event vocabulary.
enum QTRANSFER_METHOD { Q_METHOD_SEND = 1, Q_METHOD_ENUM = 2, Q_METHOD_FETCH = 3, Q_METHOD_DELETE = 4,
                        Q_METHOD_SET_ITEM_STATUS = 5 };
enum QTRANSFER_EVENT_TYPE {
    Q_EVENT_FINISHED = 1,
    Q_EVENT_PROGRESS = 2,
    Q_EVENT_ERROR = 3,
    Q_EVENT_ABORTED = 4,
    Q_EVENT_ITEM_STATUS = 5,
    Q_EVENT_ITEM_RECEIVED = 6,
    Q_EVENT_ITEM_DELETED = 7,
    Q_EVENT_CONNECTION_RESERVED = 8,
    Q_EVENT_STILL_WORKING = 9,
};
enum QTRANSFER_DEVICE_EVENT { Q_DEVICE_ADDED = 1, Q_DEVICE_REMOVED = 2 };

// Connectivity result codes the framework judges.
constexpr HRESULT Q_VEXA_CONNECTION_RESERVED = static_cast<HRESULT>(0x80200005);
constexpr HRESULT Q_VEXA_DEVICE_MEMORY_FULL = static_cast<HRESULT>(0x80300001);
constexpr HRESULT Q_VEXA_PC_MEMORY_FULL = static_cast<HRESULT>(0x80100015);
constexpr HRESULT Q_VEXA_CONNECTION_LOST = static_cast<HRESULT>(0x80200006);
constexpr HRESULT Q_VEXA_CANCELLED = static_cast<HRESULT>(0x80100020);
constexpr HRESULT Q_VEXA_PC_FOLDER_NOT_ALLOWED = static_cast<HRESULT>(0x80500008);
constexpr HRESULT Q_VEXA_FILE_NOT_FOUND = static_cast<HRESULT>(0x80400004);

// Connection media of the connectivity library, in the order of preference; 8 is Bluetooth.
constexpr DWORD Q_MEDIUM_ANY = 1;
constexpr DWORD Q_MEDIUM_BLUETOOTH = 8;
constexpr DWORD kQMediaPreference[] = {16, 4, 2, Q_MEDIUM_BLUETOOTH};

// The per-phone configuration cache.
constexpr const wchar_t* kQDeviceConfigurationsKey =
    L"HKEY_CURRENT_USER\\Software\\Zelvar\\QPlatform\\DeviceConfigurations";

// The item status a received item has while the host has stored none.
constexpr int Q_ITEM_STATUS_DEFAULT = 2;

// K_FUNCTION for a method a class template implements for its owner T: "Owner::Method", as the
// owner's own methods name themselves; made once per instantiation.
#define Q_OWNER_FUNCTION(method)                                                                  \
    static const std::wstring kFunctionText_ = std::wstring(T::OwnerClassName()) + L"::" + (method); \
    [[maybe_unused]] const wchar_t* const kFunctionName_ = kFunctionText_.c_str()

template <class T>
class ATL_NO_VTABLE CQSyncMLTransferBase : public CQEventDispatcher<T>,
                                           public CQSyncMLCallbackIF,
                                           public IHubAPIDeviceNotify,
                                           public IQTransferInfo,
                                           public IQEventControl {
public:
    CQSyncMLTransferBase();
    virtual ~CQSyncMLTransferBase();
    virtual std::wstring GetTransferUID(const wchar_t* serialNumber) = 0;

    // IQTransferInfo: the configuration Init made; Name, Type and UID are its texts ("" before
    // Init or when it lacks the property).
    STDMETHOD(get_Configuration)(IQItem** ppiConfig) override;
    STDMETHOD(get_Name)(BSTR* pbstrName) override { return GetConfigurationText(L"get_Name", L"Name", pbstrName); }
    STDMETHOD(get_Type)(BSTR* pbstrType) override
    {
        return GetConfigurationText(L"get_Type", L"TransferType", pbstrType);
    }
    STDMETHOD(get_UID)(BSTR* pbstrUID) override { return GetConfigurationText(L"get_UID", L"UID", pbstrUID); }
    STDMETHOD(get_AcceptedTypes)(VARIANT* pvTypes) override;
    // IQEventControl
    STDMETHOD(FlushEvents)(VARIANT vTimeout, VARIANT_BOOL* pbDelivered) override;
    using CQEventDispatcher<T>::FlushEvents;
    // IQTransfer::put_AllowReceive for T: the host's wish counts where T::HostChoosesReceive
    // (given the function name for its errors) says so.
    HRESULT PutAllowReceive(VARIANT_BOOL allow);
    // IQTransferInfo2::Refresh for T: the device facts and the phone's configuration read again.
    HRESULT RefreshConfiguration();

    std::wstring CreateTransferUID(const wchar_t* serialNumber, const wchar_t* suffix);
    std::wstring GetTempFolder();
    void ClearPCTempFolder();
    void Clear();
    void CheckState();
    // The refusals every transfer class gives alike: 56005 for an Init after the first (or while
    // another Init runs), 56004 for a request while the class judges another request or session
    // of the object to run.
    void CheckFirstInit(bool anotherInitRunning);
    void CheckNoOtherRequest(bool anotherRunning);

    // IHubAPIDeviceNotify, called on the connectivity library's thread.
    void __stdcall OnDeviceListUpdated() override {}
    void __stdcall OnDeviceAdded(const wchar_t* serialNumber, DWORD value) override;
    void __stdcall OnDeviceRemoved(const wchar_t* serialNumber, DWORD value) override;
    void __stdcall OnDeviceUpdated(const wchar_t*, DWORD) override {}

    void DispatchEvent(long method, long eventType, IUnknownPtr item);
    void DispatchEventError(long method, const std::wstring& errorXML);
    void DispatchEventItem(long method, long eventType, long itemStatus, IUnknownPtr item);
    void DispatchEventProgress(long method, IUnknownPtr item, LONGLONG doneItem, LONGLONG totalItem, bool startSend);

    // Item status bookkeeping.
    void AddOutgoingItemToIndexMap(int index, QItemsLib::IQItemPtr item);
    void DispatchStatusEvents(int index, int status);
    void AddIncomingObjectToStatusMap(const std::wstring& guid, int status);
    int GetItemStatus(const std::wstring& guid);
    bool IsItemStatusSet(const std::wstring& guid);
    void RemoveItemStatus(const std::wstring& guid);
    std::wstring GetCurrentItemGUID();

    // The engine.
    QSyncMLLib::IQSyncMLControlPtr GetSyncControl(const std::wstring& serialNumber, const std::wstring& serverName,
                                                  const std::wstring& dataStore, const std::wstring& contentType,
                                                  int engineNumber);
    // false when the phone's connection is held by another application (no session runs).
    bool StartSync();
    void HandleFileTransferException(CKException error);

    // Device facts, storages and the connection medium.
    void GetDeviceInformation(const std::wstring& serialNumber);
    bool IsBluetoothConnection(const std::wstring& serialNumber);
    void UpdateMemoryInfoFromDevice(MSXML2::IXMLDOMDocument2Ptr capability);
    void UpdateConnectionMedium();

    // The per-phone configuration cache.
    void UpdateConfigurationToRegistry(const std::wstring& serialNumber);
    bool UpdateConfigurationFromRegistry(const std::wstring& serialNumber);

    // The phone's configuration for T. Init's last steps: the device facts, the engine control,
    // then the configuration from the cache over Bluetooth, else from the phone. From the phone:
    // its capability document read under the still-working timer, its storages, what
    // T::ApplyCapability takes from the document, then the cache rewritten.
    void ConnectToPhone(const std::wstring& serialNumber, const std::wstring& serverName,
                        const std::wstring& dataStore, const std::wstring& contentType);
    void UpdateConfigurationFromDevice();
    static constexpr DWORD kCapabilityWatchdogMs = 10000;

    // For T: its final construction and release; the session's events at the start of a
    // request and at its end (each waiter is woken once per session, also when the phone or the
    // engine went away).
    void FinalConstructBase(bool listenForDevices);
    void FinalReleaseBase();
    void ResetSessionEvents();
    void SignalSessionEnd(bool aborted);
    CKException GetStoredError();
    void AppendStoredError(const CKException& error);

protected:
    HRESULT GetConfigurationText(const wchar_t* method, const wchar_t* property, BSTR* out);
    // #config AcceptedTypes from the accepted types.
    void PublishAcceptedTypes();
    QItemsLib::IQItemPtr CreateItem();
    QItemsLib::IQEnumPtr CreateItemList();
    static std::wstring StatusKey(const std::wstring& guid);
    // A new event item carrying Method and EventType; the caller adds the rest.
    QItemsLib::IQPropertiesPtr NewEvent(long method, long eventType, QItemsLib::IQItemPtr& event);
    CKVEXADevice GetDevice(const std::wstring& serialNumber);

    CKCOMClassFactory m_classFactory;
    CKVexaAPI m_vexaAPI;
    QItemsLib::IQItemPtr m_configuration;
    QItemsLib::IQItemPtr m_currentItem;
    QSyncMLLib::IQSyncMLControlPtr m_syncControl;
    CComPtr<_IQSyncMLCallback> m_callback;
    QItemsLib::IQEnumPtr m_ignoredItems;
    std::map<int, QItemsLib::IQEnumPtr> m_outgoingIndexMap;
    std::map<std::wstring, int> m_incomingStatusMap;
    std::vector<std::wstring> m_acceptedTypes;
    std::wstring m_copyTRSVersion;
    CKEvent m_itemStatusEvent;
    CKEvent m_finishedEvent;
    CKEvent m_abortedEvent;
    CKEvent m_startedEvent;
    std::wstring m_tempFolder;
    std::wstring m_serialNumber;
    int m_engineNumber;
    std::atomic<bool> m_initialized;
    std::atomic<bool> m_disconnected;
    std::atomic<bool> m_waitForItemStatus;
    std::atomic<bool> m_asynchronous;
    std::atomic<bool> m_allowReceive;
    std::atomic<bool> m_aborted;
    std::atomic<bool> m_started;
    std::atomic<LONGLONG> m_doneItemCount;
    std::atomic<LONGLONG> m_totalItemCount;
    std::atomic<LONGLONG> m_done;
    std::atomic<LONGLONG> m_total;
    std::atomic<int> m_method;
    CKException m_storedError;
    std::map<std::wstring, std::wstring> m_storageFolders;
    int m_connectionMedium;
    // Guards the maps, the stored error, the storage folders, the file-system session and the
    // class-object cache against the notification and engine threads.
    CKCOMLock m_stateLock;
    // The object's lock of the host's calls.
    CKCOMLock m_lock;
};

// ---- construction, folder, reset, state -----------------------------------------------------

template <class T>
CQSyncMLTransferBase<T>::CQSyncMLTransferBase()
    : CQEventDispatcher<T>(false), m_engineNumber(0), m_initialized(false), m_disconnected(false),
      m_waitForItemStatus(false), m_asynchronous(false), m_allowReceive(true), m_aborted(false), m_started(false),
      m_doneItemCount(0), m_totalItemCount(0), m_done(0), m_total(0), m_method(0), m_connectionMedium(Q_MEDIUM_ANY)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"CQSyncMLTransferBase");
    K_TRY {
        m_storedError.Clear();
    }
    K_CATCH_LOG
}

template <class T>
CQSyncMLTransferBase<T>::~CQSyncMLTransferBase()
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"~CQSyncMLTransferBase");
    K_TRY {
        m_syncControl = nullptr;
        m_callback = nullptr;
        m_configuration = nullptr;
        m_outgoingIndexMap.clear();
        m_incomingStatusMap.clear();
        ClearPCTempFolder();
    }
    K_CATCH_LOG
}

template <class T>
std::wstring CQSyncMLTransferBase<T>::CreateTransferUID(const wchar_t* serialNumber, const wchar_t* suffix)
{
    return (serialNumber ? std::wstring(serialNumber) : m_serialNumber) + suffix;
}

// Every object has its own folder below "SyncMLTemp", so one object's clean-up never removes
// files another object (of this or another process) is still using.
template <class T>
std::wstring CQSyncMLTransferBase<T>::GetTempFolder()
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"GetTempFolder");
    K_TRY {
        CKLockHolder hold(&m_stateLock);
        if (m_tempFolder.empty()) {
            const std::wstring shared = CKFileUtilities::ConcatPathname(CKFileUtilities::GetTempDirectory(), L"SyncMLTemp");
            m_tempFolder = CKFileUtilities::ConcatPathname(shared, CKGUID::GUIDToString(CKGUID::CreateGUID(), true));
        }
        CKFileUtilities::BuildDirectory(m_tempFolder);
        return m_tempFolder;
    }
    K_CATCH_RETHROW
}

template <class T>
void CQSyncMLTransferBase<T>::ClearPCTempFolder()
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"ClearPCTempFolder");
    K_TRY {
        {
            // A folder that is not there has nothing to delete: making it only to delete it again
            // costs every session some milliseconds of folder calls, at its start and at its end.
            CKLockHolder hold(&m_stateLock);
            if (!m_tempFolder.empty() &&
                GetFileAttributesW(CKFileUtilities::GetUnicodePath(m_tempFolder).c_str()) == INVALID_FILE_ATTRIBUTES) {
                const DWORD error = GetLastError();
                if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                    return;
            }
        }
        CKFileUtilities::DeleteDirectory(GetTempFolder());
    }
    K_CATCH_RETHROW
}

template <class T>
void CQSyncMLTransferBase<T>::Clear()
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"Clear");
    K_TRY {
        CKLockHolder hold(&m_stateLock);
        m_vexaAPI.ClearFileSystem(m_serialNumber);
        m_outgoingIndexMap.clear();
        m_incomingStatusMap.clear();
        m_storedError.Clear();
        m_aborted = false;
        m_connectionMedium = Q_MEDIUM_ANY;
        ClearPCTempFolder();
    }
    K_CATCH_RETHROW
}

template <class T>
void CQSyncMLTransferBase<T>::CheckState()
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"CheckState");
    K_TRY {
        if (!m_initialized)
            K_THROW_TEXT(ErrorText_NotInitialized(), Q_ERROR_NOT_INITIALIZED);
        if (m_disconnected)
            K_THROW_TEXT(ErrorText_Disconnected(), Q_ERROR_DISCONNECTED);
    }
    K_CATCH_RETHROW
}

// The refusal is raised here; the callers' ladders add their own entries.
template <class T>
void CQSyncMLTransferBase<T>::CheckFirstInit(bool anotherInitRunning)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"CheckFirstInit");
    if (m_initialized || anotherInitRunning)
        K_THROW_TEXT(ErrorText_AlreadyInitialized(), Q_ERROR_ALREADY_INITIALIZED);
}

template <class T>
void CQSyncMLTransferBase<T>::CheckNoOtherRequest(bool anotherRunning)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"CheckNoOtherRequest");
    if (anotherRunning)
        K_THROW_TEXT(ErrorText_SessionRunning(), Q_ERROR_SESSION_RUNNING);
}

template <class T>
void CQSyncMLTransferBase<T>::FinalConstructBase(bool listenForDevices)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"FinalConstructBase");
    K_TRY {
        m_itemStatusEvent.Init(FALSE, FALSE, nullptr);
        m_finishedEvent.Init(FALSE, FALSE, nullptr);
        m_abortedEvent.Init(FALSE, FALSE, nullptr);
        m_startedEvent.Init(FALSE, FALSE, nullptr);
        m_ignoredItems = CreateItemList();
        if (listenForDevices)
            m_vexaAPI.GetDeviceManager()->StartListening(this);
    }
    K_CATCH_RETHROW
}

// The engine stops calling before the callback object forgets its owner: a late callback then
// finds no owner, never a freed one.
template <class T>
void CQSyncMLTransferBase<T>::FinalReleaseBase()
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"FinalReleaseBase");
    K_TRY {
        m_vexaAPI.GetDeviceManager()->StopListening();
    }
    K_CATCH_LOG
    K_TRY {
        if (m_syncControl)
            m_syncControl->SetCallbacks(nullptr, nullptr);
    }
    K_CATCH_LOG
    K_TRY {
        if (m_callback)
            m_callback->Init(nullptr);
    }
    K_CATCH_LOG
}

template <class T>
void CQSyncMLTransferBase<T>::ResetSessionEvents()
{
    for (CKEvent* event : {&m_itemStatusEvent, &m_finishedEvent, &m_abortedEvent, &m_startedEvent}) {
        if (event->GetHandle())
            ResetEvent(event->GetHandle());
    }
}

template <class T>
void CQSyncMLTransferBase<T>::SignalSessionEnd(bool aborted)
{
    if (aborted)
        m_abortedEvent.SetEvent();
    if (!m_asynchronous)
        m_finishedEvent.SetEvent();
}

template <class T>
CKException CQSyncMLTransferBase<T>::GetStoredError()
{
    CKLockHolder hold(&m_stateLock);
    return m_storedError;
}

template <class T>
void CQSyncMLTransferBase<T>::AppendStoredError(const CKException& error)
{
    CKLockHolder hold(&m_stateLock);
    m_storedError.AppendEntries(error);
}

template <class T>
QItemsLib::IQItemPtr CQSyncMLTransferBase<T>::CreateItem()
{
    CKLockHolder hold(&m_stateLock);
    return CQSyncMLUtils::CreateItem(&m_classFactory);
}

template <class T>
QItemsLib::IQEnumPtr CQSyncMLTransferBase<T>::CreateItemList()
{
    CKLockHolder hold(&m_stateLock);
    return CQSyncMLUtils::CreateItemList(&m_classFactory);
}

// ---- the host's interfaces ---------------------------------------------------------------------

template <class T>
STDMETHODIMP CQSyncMLTransferBase<T>::get_Configuration(IQItem** ppiConfig)
{
    Q_OWNER_FUNCTION(L"get_Configuration");
    K_COM_TRY {
        K_THROW_IF(!ppiConfig, K_ERROR_INVALID_PARAMETER);
        *ppiConfig = nullptr;
        CKLockHolder hold(&m_lock);
        CheckState();
        QItemsLib::IQItemPtr configuration = m_configuration;
        *ppiConfig = reinterpret_cast<IQItem*>(configuration.Detach());
        return S_OK;
    }
    K_CATCH_COM_OF(T, IID_IQTransferInfo)
}

template <class T>
HRESULT CQSyncMLTransferBase<T>::GetConfigurationText(const wchar_t* method, const wchar_t* property, BSTR* out)
{
    const std::wstring function = std::wstring(T::OwnerClassName()) + L"::" + method;
    const wchar_t* const kFunctionName_ = function.c_str();
    K_COM_TRY {
        K_THROW_IF(!out, K_ERROR_INVALID_PARAMETER);
        *out = nullptr;
        CKLockHolder hold(&m_lock);
        std::wstring text;
        if (m_configuration && CQSyncMLUtils::HasProperty(m_configuration, property, TRANSFER_CONFIG_NS)) {
            const _variant_t value = CQSyncMLUtils::GetProperty(m_configuration, property, TRANSFER_CONFIG_NS);
            if (value.vt != VT_EMPTY && value.vt != VT_NULL)
                text = CKVariant::ToString(value);
        }
        *out = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
        return S_OK;
    }
    K_CATCH_COM_OF(T, IID_IQTransferInfo)
}

template <class T>
STDMETHODIMP CQSyncMLTransferBase<T>::get_AcceptedTypes(VARIANT* pvTypes)
{
    Q_OWNER_FUNCTION(L"get_AcceptedTypes");
    K_COM_TRY {
        K_THROW_IF(!pvTypes, K_ERROR_INVALID_PARAMETER);
        VariantInit(pvTypes);
        CKLockHolder hold(&m_lock);
        *pvTypes = CKVariant::StringVectorToVariant(m_acceptedTypes);
        return S_OK;
    }
    K_CATCH_COM_OF(T, IID_IQTransferInfo)
}

// The wait runs without the object's lock: a subscriber that calls back into the object while
// its events are delivered never waits for its own delivery.
template <class T>
STDMETHODIMP CQSyncMLTransferBase<T>::FlushEvents(VARIANT vTimeout, VARIANT_BOOL* pbDelivered)
{
    Q_OWNER_FUNCTION(L"FlushEvents");
    K_COM_TRY {
        K_THROW_IF(!pbDelivered, K_ERROR_INVALID_PARAMETER);
        const int timeout = CKVariant::IsInteger(vTimeout) ? static_cast<int>(CKVariant::ToInt(vTimeout)) : -1;
        *pbDelivered = CQEventDispatcher<T>::FlushEvents(timeout) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    K_CATCH_COM_OF(T, IID_IQEventControl)
}

template <class T>
HRESULT CQSyncMLTransferBase<T>::PutAllowReceive(VARIANT_BOOL allow)
{
    Q_OWNER_FUNCTION(L"put_AllowReceive");
    K_COM_TRY {
        CKLockHolder hold(&m_lock);
        if (static_cast<T*>(this)->HostChoosesReceive(kFunctionName_))
            m_allowReceive = allow != VARIANT_FALSE;
        return S_OK;
    }
    K_CATCH_COM_OF(T, IID_IQTransfer)
}

template <class T>
HRESULT CQSyncMLTransferBase<T>::RefreshConfiguration()
{
    Q_OWNER_FUNCTION(L"Refresh");
    K_COM_TRY {
        CKLockHolder hold(&m_lock);
        CheckState();
        GetDeviceInformation(m_serialNumber);
        UpdateConfigurationFromDevice();
        return S_OK;
    }
    K_CATCH_COM_OF(T, IID_IQTransfer)
}

// ---- device notifications --------------------------------------------------------------------

template <class T>
void CQSyncMLTransferBase<T>::OnDeviceAdded(const wchar_t* serialNumber, DWORD)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"OnDeviceAdded");
    K_TRY {
        if (!serialNumber || m_serialNumber.empty() || m_serialNumber != serialNumber)
            return;
        m_disconnected = false;
    }
    K_CATCH_LOG
}

// The phone went: requests are refused, the object is reset and every waiter of a running
// session wakes up (the session's own end may never come). The library's thread may have no
// apartment: the handler works in the multithreaded one.
template <class T>
void CQSyncMLTransferBase<T>::OnDeviceRemoved(const wchar_t* serialNumber, DWORD)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"OnDeviceRemoved");
    K_TRY {
        if (!serialNumber || m_serialNumber.empty() || m_serialNumber != serialNumber)
            return;
        m_disconnected = true;
        const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CKScopeExit leaveApartment([apartment] {
            if (SUCCEEDED(apartment))
                CoUninitialize();
        });
        m_itemStatusEvent.SetEvent();
        SignalSessionEnd(true);
        Clear();
        QItemsLib::IQItemPtr event = CreateItem();
        CQSyncMLUtils::SetProperty(event, L"DeviceEvent", TRANSFER_EVENT_NS, CQSyncMLUtils::IntVariant(Q_DEVICE_REMOVED));
        CQSyncMLUtils::SetProperty(event, L"TransferUID", TRANSFER_EVENT_NS,
                                   _variant_t(GetTransferUID(serialNumber).c_str()));
        CQSyncMLUtils::SetProperty(event, L"SerialNumber", TRANSFER_EVENT_NS, _variant_t(serialNumber));
        CQEventDispatcher<T>::DispatchEvent(event);
    }
    K_CATCH_LOG
}

// ---- events ----------------------------------------------------------------------------------

// The names of the event items' properties, made once: an event is built per item and a name
// given as text would be a new BSTR on every call.
struct SQEventPropertyNames {
    _bstr_t m_ns{TRANSFER_EVENT_NS}, m_syncmlNs{SYNCML_NS};
    _bstr_t m_method{L"Method"}, m_eventType{L"EventType"}, m_item{L"Item"}, m_errorXML{L"ErrorXML"};
    _bstr_t m_itemStatus{L"ItemStatus"}, m_serialNumber{L"SerialNumber"}, m_done{L"Done"}, m_total{L"Total"};
    _bstr_t m_doneItemCount{L"DoneItemCount"}, m_totalItemCount{L"TotalItemCount"};
    _bstr_t m_doneItem{L"DoneItem"}, m_totalItem{L"TotalItem"}, m_startSend{L"StartSend"};

    static const SQEventPropertyNames& Get()
    {
        static const SQEventPropertyNames names;
        return names;
    }
};

// Runs inside the dispatch functions' ladders: a failure names the dispatch function, as before.
template <class T>
QItemsLib::IQPropertiesPtr CQSyncMLTransferBase<T>::NewEvent(long method, long eventType,
                                                             QItemsLib::IQItemPtr& event)
{
    const SQEventPropertyNames& names = SQEventPropertyNames::Get();
    event = CreateItem();
    QItemsLib::IQPropertiesPtr properties = event->GetProperties();
    properties->PutItem(names.m_method, names.m_ns, _variant_t(method));
    properties->PutItem(names.m_eventType, names.m_ns, _variant_t(eventType));
    return properties;
}

template <class T>
void CQSyncMLTransferBase<T>::DispatchEvent(long method, long eventType, IUnknownPtr item)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"DispatchEvent");
    K_TRY {
        const SQEventPropertyNames& names = SQEventPropertyNames::Get();
        QItemsLib::IQItemPtr event;
        QItemsLib::IQPropertiesPtr properties = NewEvent(method, eventType, event);
        properties->PutItem(names.m_item, names.m_ns, _variant_t(item.GetInterfacePtr(), true));
        CQEventDispatcher<T>::DispatchEvent(event);
    }
    K_CATCH_RETHROW
}

template <class T>
void CQSyncMLTransferBase<T>::DispatchEventError(long method, const std::wstring& errorXML)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"DispatchEventError");
    K_TRY {
        const SQEventPropertyNames& names = SQEventPropertyNames::Get();
        QItemsLib::IQItemPtr event;
        QItemsLib::IQPropertiesPtr properties = NewEvent(method, Q_EVENT_ERROR, event);
        properties->PutItem(names.m_errorXML, names.m_ns, _variant_t(errorXML.c_str()));
        CQEventDispatcher<T>::DispatchEvent(event);
    }
    K_CATCH_RETHROW
}

template <class T>
void CQSyncMLTransferBase<T>::DispatchEventItem(long method, long eventType, long itemStatus, IUnknownPtr item)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"DispatchEventItem");
    K_TRY {
        const SQEventPropertyNames& names = SQEventPropertyNames::Get();
        QItemsLib::IQItemPtr event;
        QItemsLib::IQPropertiesPtr properties = NewEvent(method, eventType, event);
        properties->PutItem(names.m_itemStatus, names.m_ns, _variant_t(itemStatus));
        properties->PutItem(names.m_item, names.m_ns, _variant_t(item.GetInterfacePtr(), true));
        CQEventDispatcher<T>::DispatchEvent(event);
    }
    K_CATCH_RETHROW
}

template <class T>
void CQSyncMLTransferBase<T>::DispatchEventProgress(long method, IUnknownPtr item, LONGLONG doneItem,
                                                    LONGLONG totalItem, bool startSend)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"DispatchEventProgress");
    K_TRY {
        const SQEventPropertyNames& names = SQEventPropertyNames::Get();
        QItemsLib::IQItemPtr event;
        QItemsLib::IQPropertiesPtr properties = NewEvent(method, Q_EVENT_PROGRESS, event);
        properties->PutItem(names.m_serialNumber, names.m_ns, _variant_t(m_serialNumber.c_str()));
        properties->PutItem(names.m_done, names.m_ns, _variant_t(m_done.load()));
        properties->PutItem(names.m_total, names.m_ns, _variant_t(m_total.load()));
        properties->PutItem(names.m_doneItemCount, names.m_ns, _variant_t(m_doneItemCount.load()));
        properties->PutItem(names.m_totalItemCount, names.m_ns, _variant_t(m_totalItemCount.load()));
        properties->PutItem(names.m_doneItem, names.m_ns, _variant_t(doneItem));
        properties->PutItem(names.m_totalItem, names.m_ns, _variant_t(totalItem));
        if (item)
            properties->PutItem(names.m_item, names.m_ns, _variant_t(item.GetInterfacePtr(), true));
        if (startSend)
            properties->PutItem(names.m_startSend, names.m_syncmlNs, _variant_t(true));
        if (CKLogging::IsDebuggingLevel())
            CKLogging::Log(KLOG_DEBUG, L"Item Count progress event:\n%s\n", CQSyncMLUtils::GetItemText(event).c_str());
        CQEventDispatcher<T>::DispatchEvent(event);
    }
    K_CATCH_RETHROW
}

// ---- item status bookkeeping -----------------------------------------------------------------

// The PC form and the phone form of one GUID are one key; other texts only lose their case.
template <class T>
std::wstring CQSyncMLTransferBase<T>::StatusKey(const std::wstring& guid)
{
    const std::wstring digits = CQSyncMLUtils::MakeQCGUIDString(guid);
    return CKStringHelper::ToLower(CQSyncMLUtils::IsQCGUIDString(digits) ? digits : guid);
}

template <class T>
void CQSyncMLTransferBase<T>::AddOutgoingItemToIndexMap(int index, QItemsLib::IQItemPtr item)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"AddOutgoingItemToIndexMap");
    K_TRY {
        CKLockHolder hold(&m_stateLock);
        QItemsLib::IQEnumPtr& list = m_outgoingIndexMap[index];
        if (!list)
            list = CreateItemList();
        CQSyncMLUtils::AppendItem(list, item);
    }
    K_CATCH_RETHROW
}

template <class T>
void CQSyncMLTransferBase<T>::DispatchStatusEvents(int index, int status)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"DispatchStatusEvents");
    K_TRY {
        QItemsLib::IQEnumPtr list;
        {
            CKLockHolder hold(&m_stateLock);
            auto found = m_outgoingIndexMap.find(index);
            if (found == m_outgoingIndexMap.end())
                return;
            list = found->second;
        }
        // The events carry the running request's Method.
        for (int position = 0; position < CQSyncMLUtils::GetItemCount(list); ++position)
            DispatchEventItem(m_method, Q_EVENT_ITEM_STATUS, status, CQSyncMLUtils::GetItemAt(list, position));
    }
    K_CATCH_RETHROW
}

template <class T>
void CQSyncMLTransferBase<T>::AddIncomingObjectToStatusMap(const std::wstring& guid, int status)
{
    CKLockHolder hold(&m_stateLock);
    m_incomingStatusMap[StatusKey(guid)] = status;
}

template <class T>
int CQSyncMLTransferBase<T>::GetItemStatus(const std::wstring& guid)
{
    CKLockHolder hold(&m_stateLock);
    auto found = m_incomingStatusMap.find(StatusKey(guid));
    return found == m_incomingStatusMap.end() ? Q_ITEM_STATUS_DEFAULT : found->second;
}

template <class T>
bool CQSyncMLTransferBase<T>::IsItemStatusSet(const std::wstring& guid)
{
    CKLockHolder hold(&m_stateLock);
    return m_incomingStatusMap.count(StatusKey(guid)) != 0;
}

template <class T>
void CQSyncMLTransferBase<T>::RemoveItemStatus(const std::wstring& guid)
{
    CKLockHolder hold(&m_stateLock);
    m_incomingStatusMap.erase(StatusKey(guid));
}

template <class T>
std::wstring CQSyncMLTransferBase<T>::GetCurrentItemGUID()
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"GetCurrentItemGUID");
    K_TRY {
        QItemsLib::IQItemPtr current = m_currentItem;
        return current ? std::wstring(static_cast<const wchar_t*>(current->GetID())) : std::wstring();
    }
    K_CATCH_RETHROW
}

// ---- the engine ------------------------------------------------------------------------------

template <class T>
QSyncMLLib::IQSyncMLControlPtr CQSyncMLTransferBase<T>::GetSyncControl(const std::wstring& serialNumber,
                                                                       const std::wstring& serverName,
                                                                       const std::wstring& dataStore,
                                                                       const std::wstring& contentType,
                                                                       int engineNumber)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"GetSyncControl");
    K_TRY {
        QSyncMLLib::IQSyncMLControlPtr control(CKCOMUtils::CreateObject(
            __uuidof(QSyncMLLib::QSyncMLControl), L"QSyncMLLib::QSyncMLControl", CLSCTX_ALL));
        K_THROW_IF(!control, K_ERROR_NOT_SUPPORTED);
        control->Initialize(serialNumber.c_str(), serverName.c_str(), dataStore.c_str(), contentType.c_str(), 0,
                            engineNumber);
        IUnknownPtr created = CKCOMUtils::CreateObject(CLSID__QSyncMLCallback,
                                                       L"QSyncMLTransferLib::_QSyncMLCallback", CLSCTX_ALL);
        m_callback = nullptr;
        K_THROW_IF_FAILED(created->QueryInterface(IID__IQSyncMLCallback, reinterpret_cast<void**>(&m_callback)));
        K_THROW_IF_FAILED(m_callback->Init(static_cast<CQSyncMLCallbackIF*>(this)));
        QSyncMLLib::IQSyncMLDataPtr data(m_callback.p);
        QSyncMLLib::IQSyncMLEventsPtr events(m_callback.p);
        K_THROW_IF(!data || !events, K_ERROR_NOT_SUPPORTED);
        control->SetCallbacks(data, events);
        return control;
    }
    K_CATCH_RETHROW
}

// A phone connection held by another application is an event, not an error; the session then
// never starts, so its end is signalled here.
template <class T>
bool CQSyncMLTransferBase<T>::StartSync()
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"StartSync");
    K_TRY {
        CKException failure;
        try {
            K_TRY {
                QSyncMLLib::IQSyncMLControlPtr control = m_syncControl;
                K_THROW_IF(!control, K_ERROR_NOT_INITIALIZED);
                control->Start();
                return true;
            }
            K_CATCH_RETHROW
        } catch (const CKException& error) {
            failure = error;
        }
        int code = 0;
        failure.TryGetErrorCode(code);
        if (code == Q_VEXA_CONNECTION_RESERVED) {
            DispatchEvent(m_method, Q_EVENT_CONNECTION_RESERVED, IUnknownPtr());
            SignalSessionEnd(false);
            return false;
        }
        // The failure's own entries stay, the connectivity text of its code comes last.
        CKException error(failure);
        error.AppendEntries(CKVexaAPI::CreateException(CKVexaAPI::GetErrorDescription(static_cast<DWORD>(code)),
                                                       static_cast<DWORD>(code), K_WFILE, __LINE__, kFunctionName_));
        DispatchEventError(m_method, error.GetXML());
        SignalSessionEnd(false);
        throw error;
    }
    K_CATCH_RETHROW
}

// Judges a failed file copy by its connectivity code. Every failure that leaves the copied
// file missing or incomplete is reported; a lost connection or full memory also stops the session.
template <class T>
void CQSyncMLTransferBase<T>::HandleFileTransferException(CKException error)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"HandleFileTransferException");
    K_TRY {
        const wchar_t* const codeName = L"VEXAPI_errorcode";
        if (error.HasValue(codeName, Q_VEXA_CANCELLED))
            return;
        bool cancelCopy = false;
        bool abortSession = false;
        if (error.HasValue(codeName, Q_VEXA_DEVICE_MEMORY_FULL) || error.HasValue(codeName, Q_VEXA_PC_MEMORY_FULL)) {
            const bool remote = error.HasValue(codeName, Q_VEXA_DEVICE_MEMORY_FULL);
            error.AppendEntries(CKException(remote ? ErrorText_RemoteDeviceMemoryFull() : ErrorText_LocalMemoryFull(),
                                            remote ? Q_ERROR_REMOTE_MEMORY_FULL : Q_ERROR_LOCAL_MEMORY_FULL, K_WFILE,
                                            __LINE__, kFunctionName_));
            cancelCopy = abortSession = true;
        } else if (error.HasValue(codeName, Q_VEXA_CONNECTION_LOST)) {
            m_disconnected = true;
            abortSession = true;
        }
        AppendStoredError(error);
        DispatchEventError(m_method, error.GetXML());
        if (cancelCopy) {
            CKLockHolder hold(&m_stateLock);
            m_vexaAPI.GetFileSystem(m_serialNumber, Q_MEDIUM_ANY)->Cancel();
        }
        QSyncMLLib::IQSyncMLControlPtr control = m_syncControl;
        if (abortSession && control)
            control->Abort();
    }
    K_CATCH_RETHROW
}

// ---- device facts, storages, connection medium -----------------------------------------------

template <class T>
CKVEXADevice CQSyncMLTransferBase<T>::GetDevice(const std::wstring& serialNumber)
{
    CKLockHolder hold(&m_stateLock);
    return m_vexaAPI.GetDeviceManager()->GetDevice(serialNumber);
}

template <class T>
void CQSyncMLTransferBase<T>::GetDeviceInformation(const std::wstring& serialNumber)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"GetDeviceInformation");
    K_TRY {
        const CKVEXADevice device = GetDevice(serialNumber);
        std::wstring version = device.m_softwareVersion;
        if (version.size() >= 2 && towlower(version[0]) == L'v' && version[1] == L' ')
            version.erase(0, 2);
        _variant_t type;
        type.vt = VT_UI4;
        type.ulVal = static_cast<ULONG>(device.m_type); // 0 when the device information lacks it
        CQSyncMLUtils::SetProperty(m_configuration, L"ProductCode", TRANSFER_CONFIG_NS,
                                   _variant_t(device.m_productCode.c_str()));
        CQSyncMLUtils::SetProperty(m_configuration, L"QCType", TRANSFER_CONFIG_NS, type);
        CQSyncMLUtils::SetProperty(m_configuration, L"SoftwareVersion", TRANSFER_CONFIG_NS, _variant_t(version.c_str()));
        CQSyncMLUtils::SetProperty(m_configuration, L"Manufacturer", TRANSFER_CONFIG_NS,
                                   _variant_t(device.m_manufacturer.c_str()));
        CQSyncMLUtils::SetProperty(m_configuration, L"Model", TRANSFER_CONFIG_NS, _variant_t(device.m_model.c_str()));
        CQSyncMLUtils::SetProperty(m_configuration, L"Name", TRANSFER_CONFIG_NS,
                                   _variant_t(device.m_friendlyName.c_str()));
    }
    K_CATCH_RETHROW
}

template <class T>
bool CQSyncMLTransferBase<T>::IsBluetoothConnection(const std::wstring& serialNumber)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"IsBluetoothConnection");
    K_TRY {
        const CKVEXADevice device = GetDevice(serialNumber);
        return std::any_of(device.m_connections.begin(), device.m_connections.end(),
                           [](const CKVEXADeviceConnInfo& c) { return c.m_media == static_cast<int>(Q_MEDIUM_BLUETOOTH); });
    }
    K_CATCH_RETHROW
}

// The count and the sums cover the storages that are listed, after the phone's order has
// dropped those it does not name.
template <class T>
void CQSyncMLTransferBase<T>::UpdateMemoryInfoFromDevice(MSXML2::IXMLDOMDocument2Ptr capability)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"UpdateMemoryInfoFromDevice");
    K_TRY {
        std::list<CKVEXAMemoryInfo> memories;
        {
            CKLockHolder hold(&m_stateLock);
            memories = m_vexaAPI.GetFileSystem(m_serialNumber, Q_MEDIUM_ANY)->GetMemoryInfos(L"");
        }
        QItemsLib::IQEnumPtr storages = CreateItemList();
        for (const CKVEXAMemoryInfo& memory : memories) {
            QItemsLib::IQItemPtr storage = CreateItem();
            const std::wstring location = CKStringHelper::ToLower(memory.m_location);
            CQSyncMLUtils::SetProperty(storage, L"StorageID", TRANSFER_CONFIG_NS, _variant_t(location.substr(0, 1).c_str()));
            CQSyncMLUtils::SetProperty(storage, L"Location", TRANSFER_CONFIG_NS, _variant_t(location.c_str()));
            CQSyncMLUtils::SetProperty(storage, L"StorageName", TRANSFER_CONFIG_NS, _variant_t(memory.m_memoryType.c_str()));
            CQSyncMLUtils::SetProperty(storage, L"FreeMemory", TRANSFER_CONFIG_NS, _variant_t(memory.m_free));
            CQSyncMLUtils::SetProperty(storage, L"TotalMemory", TRANSFER_CONFIG_NS, _variant_t(memory.m_total));
            CQSyncMLUtils::AppendItem(storages, storage);
        }
        storages = CQDeviceInfo::OrderStoragesByDevicePreference(capability, storages);
        LONGLONG freeSum = 0, totalSum = 0;
        const long count = CQSyncMLUtils::GetItemCount(storages);
        for (long i = 0; i < count; ++i) {
            QItemsLib::IQItemPtr storage = CQSyncMLUtils::GetItemAt(storages, i);
            freeSum += CKVariant::ToInt(CQSyncMLUtils::GetProperty(storage, L"FreeMemory", TRANSFER_CONFIG_NS));
            totalSum += CKVariant::ToInt(CQSyncMLUtils::GetProperty(storage, L"TotalMemory", TRANSFER_CONFIG_NS));
        }
        _variant_t number;
        number.vt = VT_UINT;
        number.uintVal = static_cast<UINT>(count);
        CQSyncMLUtils::SetProperty(m_configuration, L"NumberOfStorages", TRANSFER_CONFIG_NS, number);
        CQSyncMLUtils::SetProperty(m_configuration, L"FreeMemory", TRANSFER_CONFIG_NS, _variant_t(freeSum));
        CQSyncMLUtils::SetProperty(m_configuration, L"TotalMemory", TRANSFER_CONFIG_NS, _variant_t(totalSum));
        CQSyncMLUtils::SetProperty(m_configuration, L"Storages", TRANSFER_CONFIG_NS,
                                   _variant_t(static_cast<IUnknown*>(storages.GetInterfacePtr()), true));
    }
    K_CATCH_RETHROW
}

template <class T>
void CQSyncMLTransferBase<T>::UpdateConnectionMedium()
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"UpdateConnectionMedium");
    K_TRY {
        const CKVEXADevice device = GetDevice(m_serialNumber);
        DWORD chosen = Q_MEDIUM_ANY;
        for (DWORD medium : kQMediaPreference) {
            if (std::any_of(device.m_connections.begin(), device.m_connections.end(),
                            [medium](const CKVEXADeviceConnInfo& c) { return c.m_media == static_cast<int>(medium); })) {
                chosen = medium;
                break;
            }
        }
        CKLockHolder hold(&m_stateLock);
        if (static_cast<int>(chosen) == m_connectionMedium)
            return;
        m_vexaAPI.ClearFileSystem(m_serialNumber);
        m_vexaAPI.GetFileSystem(m_serialNumber, chosen);
        m_connectionMedium = static_cast<int>(chosen);
    }
    K_CATCH_RETHROW
}

// ---- the per-phone configuration cache -------------------------------------------------------
// Storage keys also hold "Order", the storage's place in the phone's order, by which a load
// sorts them. A serial number or storage id that cannot be one key name is never written.
// Every host hears a phone's arrival and rewrites its cache at the same moment: a write and a
// load hold the session's one mutex of the cache, so none fails on another's half-done rewrite
// and no load takes a half-written cache for the whole.

inline bool QIsRegistryKeyName(const std::wstring& name)
{
    return !name.empty() && name.find(L'\\') == std::wstring::npos;
}

template <class T>
void CQSyncMLTransferBase<T>::UpdateConfigurationToRegistry(const std::wstring& serialNumber)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"UpdateConfigurationToRegistry");
    K_TRY {
        K_THROW_IF(!QIsRegistryKeyName(serialNumber), K_ERROR_INVALID_PARAMETER, {L"SerialNumber", serialNumber});
        const std::wstring phoneKey = std::wstring(kQDeviceConfigurationsKey) + L"\\" + serialNumber;
        const std::wstring typesKey = phoneKey + L"\\AcceptedTypes";
        const std::wstring storagesKey = phoneKey + L"\\Storages";
        CKMutexLock cacheLock;
        cacheLock.Init(kQDeviceConfigurationsKey, false);
        CKLockHolder cacheHold(&cacheLock);
        CKRegistry::SetValue(phoneKey, L"CopyTRSVersion", m_copyTRSVersion);
        if (CKRegistry::Exists(typesKey, nullptr))
            CKRegistry::Delete(typesKey, nullptr);
        for (const std::wstring& type : m_acceptedTypes)
            CKRegistry::SetValue(typesKey, type, L"");
        if (CKRegistry::Exists(storagesKey, nullptr))
            CKRegistry::Delete(storagesKey, nullptr);
        QItemsLib::IQEnumPtr storages(
            static_cast<IUnknown*>(CQSyncMLUtils::GetProperty(m_configuration, L"Storages", TRANSFER_CONFIG_NS)));
        K_THROW_IF(!storages, K_ERROR_INVALID_VARIANT_TYPE);
        for (int i = 0; i < CQSyncMLUtils::GetItemCount(storages); ++i) {
            QItemsLib::IQItemPtr storage = CQSyncMLUtils::GetItemAt(storages, i);
            const std::wstring id = CKVariant::ToString(CQSyncMLUtils::GetProperty(storage, L"StorageID", TRANSFER_CONFIG_NS));
            const std::wstring location =
                CKStringHelper::ToLower(CKVariant::ToString(CQSyncMLUtils::GetProperty(storage, L"Location", TRANSFER_CONFIG_NS)));
            const std::wstring name = CKVariant::ToString(CQSyncMLUtils::GetProperty(storage, L"StorageName", TRANSFER_CONFIG_NS));
            const std::wstring free = CKVariant::ToString(CQSyncMLUtils::GetProperty(storage, L"FreeMemory", TRANSFER_CONFIG_NS));
            const std::wstring total = CKVariant::ToString(CQSyncMLUtils::GetProperty(storage, L"TotalMemory", TRANSFER_CONFIG_NS));
            if (!QIsRegistryKeyName(id))
                continue;
            std::wstring path;
            {
                CKLockHolder hold(&m_stateLock);
                auto found = m_storageFolders.find(location);
                if (found != m_storageFolders.end())
                    path = found->second;
            }
            const std::wstring storageKey = storagesKey + L"\\" + id;
            CKRegistry::SetValue(storageKey, L"StorageName", name);
            CKRegistry::SetValue(storageKey, L"Location", location);
            CKRegistry::SetValue(storageKey, L"TotalMemory", total);
            CKRegistry::SetValue(storageKey, L"FreeMemory", free);
            CKRegistry::SetValue(storageKey, L"LocationPath", path);
            CKRegistry::SetValue(storageKey, L"Order", std::to_wstring(i));
        }
    }
    K_CATCH_RETHROW
}

template <class T>
bool CQSyncMLTransferBase<T>::UpdateConfigurationFromRegistry(const std::wstring& serialNumber)
{
    Q_TEMPLATE_FUNCTION(L"CQSyncMLTransferBase", L"UpdateConfigurationFromRegistry");
    K_TRY {
        if (!QIsRegistryKeyName(serialNumber))
            return false;
        const std::wstring phoneKey = std::wstring(kQDeviceConfigurationsKey) + L"\\" + serialNumber;
        const std::wstring typesKey = phoneKey + L"\\AcceptedTypes";
        const std::wstring storagesKey = phoneKey + L"\\Storages";
        CKMutexLock cacheLock;
        cacheLock.Init(kQDeviceConfigurationsKey, false);
        CKLockHolder cacheHold(&cacheLock);
        m_copyTRSVersion = CKRegistry::GetStringValue(phoneKey, L"CopyTRSVersion", L"");
        if (!CKRegistry::Exists(typesKey, nullptr))
            return false;
        m_acceptedTypes.clear();
        for (const CKRegistryValueName& value : CKRegistry::GetValueNames(typesKey))
            m_acceptedTypes.push_back(value.name);
        PublishAcceptedTypes();
        if (!CKRegistry::Exists(storagesKey, nullptr))
            return false;

        struct Stored {
            LONGLONG order;
            QItemsLib::IQItemPtr item;
        };
        std::vector<Stored> stored;
        LONGLONG freeSum = 0, totalSum = 0;
        for (const std::wstring& id : CKRegistry::GetSubKeyNames(storagesKey)) {
            const std::wstring key = storagesKey + L"\\" + id;
            const LONGLONG free = _wcstoi64(CKRegistry::GetStringValue(key, L"FreeMemory", nullptr).c_str(), nullptr, 10);
            const LONGLONG total = _wcstoi64(CKRegistry::GetStringValue(key, L"TotalMemory", nullptr).c_str(), nullptr, 10);
            const std::wstring name = CKRegistry::GetStringValue(key, L"StorageName", nullptr);
            const std::wstring location = CKRegistry::GetStringValue(key, L"Location", nullptr);
            const std::wstring path = CKRegistry::GetStringValue(key, L"LocationPath", nullptr);
            // A cache written before the order was kept sorts after the ordered storages.
            const std::wstring order = CKRegistry::GetStringValue(key, L"Order", L"");
            QItemsLib::IQItemPtr storage = CreateItem();
            CQSyncMLUtils::SetProperty(storage, L"StorageID", TRANSFER_CONFIG_NS, _variant_t(id.c_str()));
            CQSyncMLUtils::SetProperty(storage, L"Location", TRANSFER_CONFIG_NS, _variant_t(location.c_str()));
            CQSyncMLUtils::SetProperty(storage, L"StorageName", TRANSFER_CONFIG_NS, _variant_t(name.c_str()));
            CQSyncMLUtils::SetProperty(storage, L"FreeMemory", TRANSFER_CONFIG_NS, _variant_t(free));
            CQSyncMLUtils::SetProperty(storage, L"TotalMemory", TRANSFER_CONFIG_NS, _variant_t(total));
            stored.push_back({order.empty() ? LLONG_MAX : _wcstoi64(order.c_str(), nullptr, 10), storage});
            freeSum += free;
            totalSum += total;
            CKLockHolder hold(&m_stateLock);
            m_storageFolders[CKStringHelper::ToLower(location)] = path;
        }
        std::stable_sort(stored.begin(), stored.end(), [](const Stored& a, const Stored& b) { return a.order < b.order; });
        QItemsLib::IQEnumPtr storages = CreateItemList();
        for (const Stored& s : stored)
            CQSyncMLUtils::AppendItem(storages, s.item);
        CQSyncMLUtils::SetProperty(m_configuration, L"NumberOfStorages", TRANSFER_CONFIG_NS,
                                   _variant_t(static_cast<long>(CQSyncMLUtils::GetItemCount(storages))));
        CQSyncMLUtils::SetProperty(m_configuration, L"FreeMemory", TRANSFER_CONFIG_NS, _variant_t(freeSum));
        CQSyncMLUtils::SetProperty(m_configuration, L"TotalMemory", TRANSFER_CONFIG_NS, _variant_t(totalSum));
        CQSyncMLUtils::SetProperty(m_configuration, L"Storages", TRANSFER_CONFIG_NS,
                                   _variant_t(static_cast<IUnknown*>(storages.GetInterfacePtr()), true));
        return true;
    }
    K_CATCH_RETURN(false)
}

// ---- the phone's configuration ---------------------------------------------------------------

// No ladder entry of its own: the failure is Init's.
template <class T>
void CQSyncMLTransferBase<T>::ConnectToPhone(const std::wstring& serialNumber, const std::wstring& serverName,
                                             const std::wstring& dataStore, const std::wstring& contentType)
{
    GetDeviceInformation(serialNumber);
    m_syncControl = GetSyncControl(serialNumber, serverName, dataStore, contentType, m_engineNumber);
    if (!(IsBluetoothConnection(serialNumber) && UpdateConfigurationFromRegistry(serialNumber)))
        UpdateConfigurationFromDevice();
}

// The read itself is never interrupted: a slow phone only makes the timer raise one
// still-working event.
template <class T>
void CQSyncMLTransferBase<T>::UpdateConfigurationFromDevice()
{
    Q_OWNER_FUNCTION(L"UpdateConfigurationFromDevice");
    K_TRY {
        MSXML2::IXMLDOMDocument2Ptr capability;
        {
            CKWaitableTimer watchdog;
            watchdog.StartTimer(static_cast<T*>(this), kCapabilityWatchdogMs);
            capability = CQDeviceInfo::GetCapabilityObject(&m_vexaAPI, m_serialNumber);
            watchdog.StopTimer();
        }
        UpdateMemoryInfoFromDevice(capability);
        static_cast<T*>(this)->ApplyCapability(capability);
        UpdateConfigurationToRegistry(m_serialNumber);
    }
    K_CATCH_RETHROW
}

template <class T>
void CQSyncMLTransferBase<T>::PublishAcceptedTypes()
{
    VARIANT typesArray = CKVariant::StringVectorToVariant(m_acceptedTypes);
    _variant_t types;
    types.Attach(typesArray);
    CQSyncMLUtils::SetProperty(m_configuration, L"AcceptedTypes", TRANSFER_CONFIG_NS, types);
}
