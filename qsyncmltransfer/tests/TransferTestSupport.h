// A test class on the transfer base, served by a simulated phone, with a plain session of its
// own (outgoing objects from a list, incoming ones recorded), and a sink that collects the
// events the object raises through the event library.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "QSyncMLTransferBase.h"
#include "VexaSimTest.h"

class ATL_NO_VTABLE CTestTransfer : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                    public ATL::CComCoClass<CTestTransfer>,
                                    public CQSyncMLTransferBase<CTestTransfer> {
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

    // ---- CQSyncMLCallbackIF ----
    void GetOutgoingObjectCount(long* count) override { *count = static_cast<long>(outgoing.size()); }
    void GetOutgoingObject(long index, VARIANT* object) override
    {
        AddOutgoingItemToIndexMap(index, outgoingItems[index]);
        _variant_t bytes(outgoing[index].c_str());
        *object = bytes.Detach();
    }
    void SetIncomingObjectCount(long) override {}
    void SetIncomingObject(VARIANT object, long* answer) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        incoming.push_back(object.vt == VT_BSTR ? object.bstrVal : L"");
        *answer = 1;
    }
    void SendingToPhone(long) override {}
    void OnError(long, long error, long) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(error);
        AppendStoredError(CKVexaAPI::CreateException(CKVexaAPI::GetErrorDescription(static_cast<DWORD>(error)),
                                                     static_cast<DWORD>(error), K_WFILE, __LINE__, L"CTestTransfer::OnError"));
    }
    void OnOutgoingObject(long index, long status) override { DispatchStatusEvents(index, status); }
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

    std::vector<std::wstring> outgoing;
    std::vector<QItemsLib::IQItemPtr> outgoingItems;
    std::vector<std::wstring> incoming;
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

// Collects every event delivered to it (the items, with references of their own).
class EventCollector : public IDispatch {
public:
    virtual ~EventCollector() = default;
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IQEventSink)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++refs); }
    STDMETHOD_(ULONG, Release)() override
    {
        const long left = --refs;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (!params || params->cArgs != 1)
            return DISP_E_BADPARAMCOUNT;
        QItemsLib::IQItemPtr item(params->rgvarg[0].vt == VT_UNKNOWN ? params->rgvarg[0].punkVal : nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(item);
        }
        if (hook)
            hook(item);
        return S_OK;
    }
    std::vector<QItemsLib::IQItemPtr> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<QItemsLib::IQItemPtr> taken;
        taken.swap(events);
        return taken;
    }

    std::atomic<long> refs{0};
    std::mutex mutex;
    std::vector<QItemsLib::IQItemPtr> events;
    // Runs on the event library's thread for each event, as a host's handler does.
    std::function<void(const QItemsLib::IQItemPtr&)> hook;
};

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
