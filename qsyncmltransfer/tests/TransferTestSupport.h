// A test class on the transfer base, served by a simulated phone, with a plain session of its
// own (outgoing objects from a list, incoming ones recorded), and a sink that collects the
// events the object raises through the event library.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "QEventTestSink.h"
#include "QSyncMLTransferBase.h"
#include "VexaSimTest.h"

class ATL_NO_VTABLE CTestTransfer : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                    public ATL::CComCoClass<CTestTransfer>,
                                    public CQSyncMLTransferBase<CTestTransfer>,
                                    public IVolAPINotify {
public:
    static const wchar_t* OwnerClassName() { return L"CTestTransfer"; }

    BEGIN_COM_MAP(CTestTransfer)
        COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CTestTransfer)
        CONNECTION_POINT_ENTRY(DIID__IQEventSink)
    END_CONNECTION_POINT_MAP()

    HRESULT FinalConstruct()
    {
        try {
            FinalConstructBase(true);
            return S_OK;
        } catch (...) {
            return E_FAIL;
        }
    }
    void FinalRelease() { FinalReleaseBase(); }

    std::wstring GetTransferUID(const wchar_t* serialNumber) override
    {
        return CreateTransferUID(serialNumber, L"-tst");
    }

    // Init without an engine; InitEngine adds the engine control as the transfer classes do.
    void Init(const std::wstring& serialNumber)
    {
        m_serialNumber = serialNumber;
        m_configuration = CreateItem();
        m_initialized = true;
    }
    void InitEngine()
    {
        m_syncControl = GetSyncControl(m_serialNumber, L"QfabSync", L"./QDataStore", L"application/vnd.zelvar.qfab+xml",
                                       10000);
    }

    // One request: the session's events reset, Method set, the session started; waits for its end.
    bool RunSession(long method, DWORD timeout)
    {
        ResetSessionEvents();
        m_method = method;
        m_aborted = false;
        m_statuses.clear();
        StartSync();
        return m_finishedEvent.WaitForEvent(timeout);
    }

    // ---- IVolAPINotify: copy progress on the library's thread, in the multithreaded apartment ----
    LONG __stdcall OnFSOperationState(DWORD, DWORD, DWORD done, DWORD total) override
    {
        const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        try {
            DispatchEventProgress(m_method, IUnknownPtr(m_currentItem), done, total, false);
            ++progressThreads[GetCurrentThreadId()];
        } catch (...) {
        }
        if (SUCCEEDED(apartment))
            CoUninitialize();
        return 0;
    }
    LONG __stdcall OnFSConnectionLost(DWORD) override { return 0; }
    std::map<DWORD, int> progressThreads;

    // ---- CQSyncMLCallbackIF ----
    void GetOutgoingObjectCount(long* count) override { *count = static_cast<long>(outgoing.size()); }
    void GetOutgoingObject(long index, VARIANT* object) override
    {
        CTicks ticks(callbackTicks);
        if (abortAt == SYNCML_PHASE_OUTGOING)
            m_syncControl->Abort();
        if (!bare)
            AddOutgoingItemToIndexMap(index, outgoingItems[index]);
        const std::string& bytes = outgoing[index];
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        void* data = nullptr;
        if (array && SUCCEEDED(SafeArrayAccessData(array, &data))) {
            memcpy(data, bytes.data(), bytes.size());
            SafeArrayUnaccessData(array);
        }
        object->vt = VT_ARRAY | VT_UI1;
        object->parray = array;
    }
    void SetIncomingObjectCount(long) override {}
    // A received object is handed to the host as an item event; while the host is asked about each
    // item, the engine's thread waits for its answer (up to itemStatusWaitMs).
    void SetIncomingObject(VARIANT object, long* answer) override
    {
        if (abortAt == SYNCML_PHASE_INCOMING)
            m_syncControl->Abort();
        std::string bytes;
        if (object.vt == (VT_ARRAY | VT_UI1) && object.parray) {
            void* data = nullptr;
            if (SUCCEEDED(SafeArrayAccessData(object.parray, &data))) {
                bytes.assign(static_cast<const char*>(data), object.parray->rgsabound[0].cElements);
                SafeArrayUnaccessData(object.parray);
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            incoming.push_back(bytes);
        }
        *answer = 1;
        if (!m_waitForItemStatus)
            return;
        QItemsLib::IQItemPtr item = CreateItem();
        item->PutID(_bstr_t(std::to_wstring(incoming.size()).c_str()));
        DispatchEventItem(m_method, Q_EVENT_ITEM_RECEIVED, 1, IUnknownPtr(item));
        const bool answered = m_itemStatusEvent.WaitForEvent(itemStatusWaitMs);
        std::lock_guard<std::mutex> lock(mutex);
        hostAnswers.push_back(answered ? GetItemStatus(static_cast<const wchar_t*>(item->GetID())) : 0);
    }
    void SendingToPhone(long) override {}
    void OnError(long, long error, long) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(error);
        AppendStoredError(CKVexaAPI::CreateException(CKVexaAPI::GetErrorDescription(static_cast<DWORD>(error)),
                                                     static_cast<DWORD>(error), K_WFILE, __LINE__, L"CTestTransfer::OnError"));
    }
    void OnOutgoingObject(long index, long status) override
    {
        CTicks ticks(callbackTicks);
        if (abortAt == SYNCML_PHASE_STATUS)
            m_syncControl->Abort();
        if (!bare)
            DispatchStatusEvents(index, status);
    }
    void OnStatus(long status) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            m_statuses.push_back(status);
        }
        if (status == 1) {
            DispatchEvent(m_method, Q_EVENT_FINISHED, IUnknownPtr());
            SignalSessionEnd(false);
        } else if (status == 2) {
            m_aborted = true;
            CKException stored = GetStoredError();
            if (stored.IsEmpty())
                DispatchEvent(m_method, Q_EVENT_ABORTED, IUnknownPtr());
            else
                DispatchEventError(m_method, stored.GetXML());
            SignalSessionEnd(true);
        }
    }

    // Test access to the base's members.
    using CQSyncMLTransferBase<CTestTransfer>::m_configuration;
    using CQSyncMLTransferBase<CTestTransfer>::m_currentItem;
    using CQSyncMLTransferBase<CTestTransfer>::m_syncControl;
    using CQSyncMLTransferBase<CTestTransfer>::m_acceptedTypes;
    using CQSyncMLTransferBase<CTestTransfer>::m_copyTRSVersion;
    using CQSyncMLTransferBase<CTestTransfer>::m_storageFolders;
    using CQSyncMLTransferBase<CTestTransfer>::m_connectionMedium;
    using CQSyncMLTransferBase<CTestTransfer>::m_disconnected;
    using CQSyncMLTransferBase<CTestTransfer>::m_initialized;
    using CQSyncMLTransferBase<CTestTransfer>::m_method;
    using CQSyncMLTransferBase<CTestTransfer>::m_done;
    using CQSyncMLTransferBase<CTestTransfer>::m_total;
    using CQSyncMLTransferBase<CTestTransfer>::m_doneItemCount;
    using CQSyncMLTransferBase<CTestTransfer>::m_totalItemCount;
    using CQSyncMLTransferBase<CTestTransfer>::m_finishedEvent;
    using CQSyncMLTransferBase<CTestTransfer>::m_abortedEvent;
    using CQSyncMLTransferBase<CTestTransfer>::m_itemStatusEvent;
    using CQSyncMLTransferBase<CTestTransfer>::m_aborted;
    using CQSyncMLTransferBase<CTestTransfer>::m_asynchronous;
    using CQSyncMLTransferBase<CTestTransfer>::m_vexaAPI;
    using CQSyncMLTransferBase<CTestTransfer>::CreateItem;
    using CQSyncMLTransferBase<CTestTransfer>::CreateItemList;

    // Where the test class asks the engine to abort, from inside the engine's callback.
    enum Phase { SYNCML_PHASE_NONE, SYNCML_PHASE_INCOMING, SYNCML_PHASE_OUTGOING, SYNCML_PHASE_STATUS };
    void AddOutgoing(const std::string& bytes)
    {
        outgoing.push_back(bytes);
        outgoingItems.push_back(CreateItem());
    }
    using CQSyncMLTransferBase<CTestTransfer>::m_waitForItemStatus;

    // Performance-counter ticks spent in the outgoing callbacks; bare skips the framework's work.
    class CTicks {
    public:
        explicit CTicks(std::atomic<LONGLONG>& sum) : m_sum(sum) { QueryPerformanceCounter(&m_start); }
        ~CTicks()
        {
            LARGE_INTEGER end;
            QueryPerformanceCounter(&end);
            m_sum += end.QuadPart - m_start.QuadPart;
        }
        CTicks(const CTicks&) = delete;
        CTicks& operator=(const CTicks&) = delete;

    private:
        std::atomic<LONGLONG>& m_sum;
        LARGE_INTEGER m_start;
    };
    std::atomic<LONGLONG> callbackTicks{0};
    bool bare = false;
    std::atomic<int> abortAt{SYNCML_PHASE_NONE};
    DWORD itemStatusWaitMs = 100000;
    std::vector<std::string> outgoing;
    std::vector<QItemsLib::IQItemPtr> outgoingItems;
    std::vector<std::string> incoming;
    std::vector<int> hostAnswers; // the status the host gave each received item; 0: no answer in time
    std::vector<long> errors;
    std::vector<long> m_statuses;
    std::mutex mutex;
};
typedef ATL::CComObject<CTestTransfer> TestTransfer;

inline CComPtr<TestTransfer> NewTestTransfer()
{
    TestTransfer* raw = nullptr;
    EXPECT_EQ(S_OK, TestTransfer::CreateInstance(&raw));
    return CComPtr<TestTransfer>(raw);
}

// The transfer tests' sink keeps each event as the item it is (none for an event that is no
// object), with a reference of its own; its hook runs on the event library's thread for each
// event, as a host's handler does.
template <>
struct CTestSinkItem<QItemsLib::IQItemPtr> {
    static QItemsLib::IQItemPtr Of(const VARIANT& event)
    {
        return QItemsLib::IQItemPtr(event.vt == VT_UNKNOWN ? event.punkVal : nullptr);
    }
};
typedef CTestEventSink<QItemsLib::IQItemPtr> EventCollector;

inline DWORD Subscribe(IUnknown* owner, IUnknown* sink)
{
    CComQIPtr<IConnectionPointContainer> container(owner);
    CComPtr<IConnectionPoint> point;
    if (!container || FAILED(container->FindConnectionPoint(DIID__IQEventSink, &point)))
        return 0;
    DWORD cookie = 0;
    return SUCCEEDED(point->Advise(sink, &cookie)) ? cookie : 0;
}

inline _variant_t EventValue(const QItemsLib::IQItemPtr& event, const wchar_t* name, const wchar_t* ns = TRANSFER_EVENT_NS)
{
    return CQSyncMLUtils::HasProperty(event, name, ns) ? CQSyncMLUtils::GetProperty(event, name, ns) : _variant_t();
}

inline long EventLong(const QItemsLib::IQItemPtr& event, const wchar_t* name)
{
    _variant_t value = EventValue(event, name);
    return value.vt == VT_EMPTY ? -1 : static_cast<long>(CKVariant::ToInt(value));
}
