// The event dispatcher template over a test owner: asynchronous delivery through the registered
// event library, the advise protocol against a scripted event library, and synchronous delivery
// with its retries and drops.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "QEventDispatcher.h"
#include "QEventTestSink.h"

namespace {

template <bool Synchronous>
class CTestOwnerT : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                    public CQEventDispatcher<CTestOwnerT<Synchronous>> {
public:
    CTestOwnerT() : CQEventDispatcher<CTestOwnerT<Synchronous>>(Synchronous) {}
    static const wchar_t* OwnerClassName() { return Synchronous ? L"CSyncOwner" : L"CAsyncOwner"; }

    BEGIN_COM_MAP(CTestOwnerT)
        COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CTestOwnerT)
        CONNECTION_POINT_ENTRY(DIID__IQEventSink)
    END_CONNECTION_POINT_MAP()

    void SeatEventLibrary(QEventLib::_IQEventDispatcher* library) { this->m_eventDispatcher = library; }
    bool HasEventLibrary() const { return this->m_eventDispatcher != nullptr; }
    int HeldSinks()
    {
        int held = 0;
        for (int i = 0; i < this->m_vec.GetSize(); ++i)
            held += this->m_vec.GetAt(i) ? 1 : 0;
        return held;
    }
};
typedef ATL::CComObject<CTestOwnerT<false>> AsyncOwner;
typedef ATL::CComObject<CTestOwnerT<true>> SyncOwner;

template <class O>
CComPtr<O> NewOwner()
{
    O* raw = nullptr;
    EXPECT_EQ(S_OK, O::CreateInstance(&raw));
    return CComPtr<O>(raw);
}

QItemsLib::IQItemPtr NewItem()
{
    return QItemsLib::IQItemPtr(CKCOMUtils::CreateObject(__uuidof(QItemsLib::QItem), L"QItemsLib::QItem"));
}

// A scripted event library: records the calls, answers RegisterListener and PostEvent as told.
class FakeLibrary : public QEventLib::_IQEventDispatcher {
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID__IQEventDispatcher)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++refs); }
    STDMETHOD_(ULONG, Release)() override { return static_cast<ULONG>(--refs); }
    STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(raw_RegisterListener)(IUnknown*, long cookie) override
    {
        registered.push_back(cookie);
        return registerAnswer;
    }
    STDMETHOD(raw_UnregisterListener)(long cookie) override
    {
        unregistered.push_back(cookie);
        return unregisterAnswer;
    }
    STDMETHOD(get_ListenerCount)(long*) override { return E_NOTIMPL; }
    STDMETHOD(raw_Reserved4)() override { return E_NOTIMPL; }
    STDMETHOD(raw_Reserved5)() override { return E_NOTIMPL; }
    STDMETHOD(raw_Reserved6)() override { return E_NOTIMPL; }
    STDMETHOD(raw_PostEvent)(VARIANT) override { return postAnswer; }
    STDMETHOD(get_PendingEvents)(long*) override { return E_NOTIMPL; }
    STDMETHOD(raw_Reserved9)() override { return E_NOTIMPL; }
    STDMETHOD(raw_WaitForEvents)(VARIANT timeout, VARIANT_BOOL* delivered) override
    {
        timeouts.push_back(timeout);
        *delivered = VARIANT_TRUE;
        return S_OK;
    }

    std::atomic<long> refs{1};
    HRESULT registerAnswer = S_OK, unregisterAnswer = S_OK, postAnswer = S_OK;
    std::vector<long> registered, unregistered;
    std::vector<VARIANT> timeouts;
};

DWORD AdviseOn(IUnknown* owner, IUnknown* sink, HRESULT* result)
{
    CComQIPtr<IConnectionPointContainer> container(owner);
    CComPtr<IConnectionPoint> point;
    container->FindConnectionPoint(DIID__IQEventSink, &point);
    DWORD cookie = 0;
    *result = point ? point->Advise(sink, &cookie) : E_NOINTERFACE;
    return cookie;
}

HRESULT UnadviseOn(IUnknown* owner, DWORD cookie)
{
    CComQIPtr<IConnectionPointContainer> container(owner);
    CComPtr<IConnectionPoint> point;
    container->FindConnectionPoint(DIID__IQEventSink, &point);
    return point->Unadvise(cookie);
}

} // namespace

TEST(EventDispatcher, EventsReachTwoSubscribersInOrderOnTheLibrarysThreads)
{
    CComPtr<Sink> first(new Sink);
    CComPtr<Sink> second(new Sink);
    HRESULT hr = E_FAIL;
    CComPtr<AsyncOwner> owner = NewOwner<AsyncOwner>();
    ASSERT_TRUE(owner);
    const DWORD cookie1 = AdviseOn(owner->GetUnknown(), first, &hr);
    ASSERT_EQ(S_OK, hr);
    const DWORD cookie2 = AdviseOn(owner->GetUnknown(), second, &hr);
    ASSERT_EQ(S_OK, hr);

    std::vector<QItemsLib::IQItemPtr> items;
    for (int i = 0; i < 20; ++i) {
        items.push_back(NewItem());
        owner->DispatchEvent(items.back());
    }
    EXPECT_TRUE(owner->FlushEvents(-1));
    for (Sink* sink : {first.p, second.p}) {
        ASSERT_EQ(items.size(), sink->Calls());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(VT_UNKNOWN, sink->types[i]);
            EXPECT_EQ(static_cast<IUnknown*>(items[i].GetInterfacePtr()), sink->objects[i]) << i;
            EXPECT_NE(GetCurrentThreadId(), sink->threads[i]);
        }
    }
    EXPECT_EQ(S_OK, UnadviseOn(owner->GetUnknown(), cookie1));
    EXPECT_EQ(S_OK, UnadviseOn(owner->GetUnknown(), cookie2));
    owner->DispatchEvent(NewItem());
    EXPECT_TRUE(owner->FlushEvents(5000));
    EXPECT_EQ(items.size(), first->Calls());
}

TEST(EventDispatcher, FlushEventsHoldsNoLockOfTheObjectWhileItWaits)
{
    CComPtr<Sink> sink(new Sink);
    sink->gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HRESULT hr = E_FAIL;
    CComPtr<AsyncOwner> owner = NewOwner<AsyncOwner>();
    ASSERT_TRUE(owner);
    AdviseOn(owner->GetUnknown(), sink, &hr);
    ASSERT_EQ(S_OK, hr);
    owner->DispatchEvent(NewItem());

    std::atomic<bool> flushed{false};
    std::thread flusher([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        flushed = owner->FlushEvents(-1);
        CoUninitialize();
    });
    Sleep(100);
    // While the flush waits for the blocked subscriber, the object's lock is free.
    std::atomic<bool> locked{false};
    std::thread locker([&] {
        owner->Lock();
        locked = true;
        owner->Unlock();
    });
    for (int i = 0; i < 500 && !locked; ++i)
        Sleep(10);
    EXPECT_TRUE(locked);
    EXPECT_FALSE(flushed);
    SetEvent(sink->gate);
    flusher.join();
    locker.join();
    EXPECT_TRUE(flushed);
    HANDLE gate = sink->gate;
    sink->gate = nullptr;
    CloseHandle(gate);
}

TEST(EventDispatcher, ConcurrentFirstUsesShareOneEventLibraryObject)
{
    CComPtr<AsyncOwner> owner = NewOwner<AsyncOwner>();
    ASSERT_TRUE(owner);
    std::vector<IUnknown*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            seen[i] = owner->GetEventDispatcher().GetInterfacePtr();
            CoUninitialize();
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (IUnknown* object : seen) {
        EXPECT_NE(nullptr, object);
        EXPECT_EQ(seen[0], object);
    }
}

TEST(EventDispatcher, AdviseWithAFailingRegistrationIsUndone)
{
    FakeLibrary library;
    library.registerAnswer = E_ACCESSDENIED;
    CComPtr<AsyncOwner> owner = NewOwner<AsyncOwner>();
    ASSERT_TRUE(owner);
    owner->SeatEventLibrary(&library);
    CComPtr<Sink> sink(new Sink);
    HRESULT hr = S_OK;
    const DWORD cookie = AdviseOn(owner->GetUnknown(), sink, &hr);
    EXPECT_EQ(E_ACCESSDENIED, hr);
    ASSERT_EQ(1u, library.registered.size());
    EXPECT_EQ(static_cast<long>(cookie), library.registered[0]);
    EXPECT_EQ(0, owner->HeldSinks());
    EXPECT_EQ(1, sink->refs.load());
}

TEST(EventDispatcher, UnadviseOfAnUnknownCookieStillUnregistersIt)
{
    FakeLibrary library;
    CComPtr<AsyncOwner> owner = NewOwner<AsyncOwner>();
    ASSERT_TRUE(owner);
    owner->SeatEventLibrary(&library);
    EXPECT_EQ(CONNECT_E_NOCONNECTION, UnadviseOn(owner->GetUnknown(), 77));
    ASSERT_EQ(1u, library.unregistered.size());
    EXPECT_EQ(77, library.unregistered[0]);

    // A failed unregistration becomes the result only after a successful ATL unadvise.
    CComPtr<Sink> sink(new Sink);
    HRESULT hr = E_FAIL;
    const DWORD cookie = AdviseOn(owner->GetUnknown(), sink, &hr);
    ASSERT_EQ(S_OK, hr);
    library.unregisterAnswer = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, UnadviseOn(owner->GetUnknown(), cookie));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, UnadviseOn(owner->GetUnknown(), cookie));
}

TEST(EventDispatcher, FlushEventsPassesTheMissingArgumentForMinusOne)
{
    FakeLibrary library;
    CComPtr<AsyncOwner> owner = NewOwner<AsyncOwner>();
    ASSERT_TRUE(owner);
    owner->SeatEventLibrary(&library);
    EXPECT_TRUE(owner->FlushEvents(-1));
    EXPECT_TRUE(owner->FlushEvents(0));
    EXPECT_TRUE(owner->FlushEvents(2500));
    ASSERT_EQ(3u, library.timeouts.size());
    EXPECT_EQ(VT_ERROR, library.timeouts[0].vt);
    EXPECT_EQ(DISP_E_PARAMNOTFOUND, library.timeouts[0].scode);
    EXPECT_EQ(VT_INT, library.timeouts[1].vt);
    EXPECT_EQ(0, library.timeouts[1].intVal);
    EXPECT_EQ(VT_INT, library.timeouts[2].vt);
    EXPECT_EQ(2500, library.timeouts[2].intVal);
}

TEST(EventDispatcher, AFailedPostNamesTheTemplateFunction)
{
    FakeLibrary library;
    library.postAnswer = E_OUTOFMEMORY;
    CComPtr<AsyncOwner> owner = NewOwner<AsyncOwner>();
    ASSERT_TRUE(owner);
    owner->SeatEventLibrary(&library);
    try {
        owner->DispatchEvent(NewItem());
        FAIL() << "no error";
    } catch (const CKException& error) {
        EXPECT_EQ(E_OUTOFMEMORY, error.GetErrorCode());
        EXPECT_NE(std::wstring::npos, error.GetXML().find(L"CQEventDispatcher&lt;class CAsyncOwner&gt;::DispatchEvent"))
            << error.GetXML();
    }
}

TEST(EventDispatcher, SynchronousDeliveryRetriesBusyAndDropsVanishedSubscribers)
{
    CComPtr<Sink> busy(new Sink);
    CComPtr<Sink> vanished(new Sink);
    CComPtr<Sink> failing(new Sink);
    CComPtr<Sink> fine(new Sink);
    busy->answer = RPC_E_SERVERCALL_RETRYLATER;
    vanished->answer = static_cast<HRESULT>(0x800706BA);
    failing->answer = E_FAIL;
    HRESULT hr = E_FAIL;
    CComPtr<SyncOwner> owner = NewOwner<SyncOwner>();
    ASSERT_TRUE(owner);
    for (Sink* sink : {busy.p, vanished.p, failing.p, fine.p}) {
        AdviseOn(owner->GetUnknown(), sink, &hr);
        ASSERT_EQ(S_OK, hr);
    }
    QItemsLib::IQItemPtr item = NewItem();
    owner->DispatchEvent(item);
    EXPECT_EQ(21u, busy->Calls());
    EXPECT_EQ(1u, vanished->Calls());
    EXPECT_EQ(1u, failing->Calls());
    ASSERT_EQ(1u, fine->Calls());
    EXPECT_EQ(VT_UNKNOWN, fine->types[0]);
    EXPECT_EQ(static_cast<IUnknown*>(item.GetInterfacePtr()), fine->objects[0]);
    EXPECT_EQ(GetCurrentThreadId(), fine->threads[0]);

    // A dropped subscriber stays in the connection point and is tried with the next event.
    busy->answer = S_OK;
    owner->DispatchEvent(NewItem());
    EXPECT_EQ(2u, vanished->Calls());
    EXPECT_EQ(2u, fine->Calls());
    EXPECT_TRUE(owner->FlushEvents(-1));
    EXPECT_FALSE(owner->HasEventLibrary());
}

TEST(EventDispatcher, HelperTurnsTextIntoItemsAndItemsIntoText)
{
    QItemsLib::IQItemPtr item = NewItem();
    item->GetProperties()->PutItem(L"Name", L"urn:test", _variant_t(L"value"));
    const std::wstring xml = static_cast<const wchar_t*>(item->GetXML());

    CComPtr<Sink> plain(new Sink);
    CComPtr<Sink> wantsXml(new Sink);
    std::vector<SMListenerEntry> listeners(2);
    listeners[0].m_sink = QEventLib::_IQEventSinkPtr(static_cast<IDispatch*>(plain.p));
    listeners[1].m_sink = QEventLib::_IQEventSinkPtr(static_cast<IDispatch*>(wantsXml.p));
    listeners[1].m_xml = true;
    std::vector<DWORD> dropped;

    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(xml.c_str());
    CQEventDispatcherHelper::DispatchEvent(listeners, text, dropped, false);
    ASSERT_EQ(1u, plain->Calls());
    EXPECT_EQ(VT_DISPATCH, plain->types[0]);
    EXPECT_NE(nullptr, plain->objects[0]);
    ASSERT_EQ(1u, wantsXml->Calls());
    EXPECT_EQ(VT_DISPATCH, wantsXml->types[0]); // convert is off: every subscriber gets an item

    VARIANT object;
    VariantInit(&object);
    object.vt = VT_UNKNOWN;
    object.punkVal = item.GetInterfacePtr();
    object.punkVal->AddRef();
    CQEventDispatcherHelper::DispatchEvent(listeners, object, dropped, true);
    ASSERT_EQ(2u, wantsXml->Calls());
    EXPECT_EQ(VT_BSTR, wantsXml->types[1]);
    EXPECT_EQ(xml, wantsXml->texts[1]);
    EXPECT_EQ(VT_UNKNOWN, plain->types[1]);
    EXPECT_TRUE(dropped.empty());
}
