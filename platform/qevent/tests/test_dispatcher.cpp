// The event library's dispatcher through COM: registration per instance, asynchronous delivery
// in order on the library's thread, waiting for delivery, and release with sinks registered.
#include <atlbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QEvent.h"
#include "QEventTestSink.h"
#include "QItems.h"

namespace {

// Callers check the result before use.
CComPtr<_IQEventDispatcher> NewDispatcher()
{
    CComPtr<_IQEventDispatcher> dispatcher;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID__QEventDispatcher, nullptr, CLSCTX_ALL, IID__IQEventDispatcher,
                                     reinterpret_cast<void**>(&dispatcher)));
    return dispatcher;
}

CComVariant Missing()
{
    CComVariant missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    return missing;
}

// Runs at scope exit, also when an ASSERT left the test early.
class OnExit {
public:
    explicit OnExit(std::function<void()> action) : m_action(std::move(action)) {}
    OnExit(const OnExit&) = delete;
    ~OnExit() { m_action(); }

private:
    std::function<void()> m_action;
};

bool WaitFor(_IQEventDispatcher* dispatcher, long timeoutMs)
{
    VARIANT_BOOL delivered = VARIANT_FALSE;
    EXPECT_EQ(S_OK, dispatcher->WaitForEvents(CComVariant(static_cast<int>(timeoutMs), VT_INT), &delivered));
    return delivered == VARIANT_TRUE;
}

TEST(EventDispatcher, DeliversInOrderOnItsOwnThreadAndWaitReturnsWhenDelivered)
{
    std::atomic<bool> release{false}; // read by the hook: outlives the sinks
    SinkHolder first, second;
    OnExit letGo([&] { release = true; });
    CComPtr<_IQEventDispatcher> dispatcher = NewDispatcher();
    ASSERT_TRUE(dispatcher);
    second->answer = E_FAIL; // a failing sink does not stop delivery
    ASSERT_EQ(S_OK, dispatcher->RegisterListener(first.get(), 1));
    ASSERT_EQ(S_OK, dispatcher->RegisterListener(second.get(), 2));
    long count = 0;
    dispatcher->get_ListenerCount(&count);
    EXPECT_EQ(2, count);

    first->hook = [&](long number) {
        if (number == 0) {
            while (!release) Sleep(1); // hold the first event back
        }
    };
    constexpr long kEvents = 200;
    for (long i = 0; i < kEvents; ++i) ASSERT_EQ(S_OK, dispatcher->PostEvent(CComVariant(i)));
    // Posting did not wait for the sinks.
    EXPECT_FALSE(WaitFor(dispatcher, 50));
    long pending = 0;
    dispatcher->get_PendingEvents(&pending);
    EXPECT_GT(pending, 0);
    release = true;

    VARIANT_BOOL delivered = VARIANT_FALSE;
    ASSERT_EQ(S_OK, dispatcher->WaitForEvents(Missing(), &delivered)); // no time-out
    EXPECT_EQ(VARIANT_TRUE, delivered);
    std::vector<long> expected;
    for (long i = 0; i < kEvents; ++i) expected.push_back(i);
    EXPECT_EQ(expected, first->Received());
    EXPECT_EQ(expected, second->Received());
    for (DWORD thread : first->threads) EXPECT_NE(GetCurrentThreadId(), thread);
    dispatcher->get_PendingEvents(&pending);
    EXPECT_EQ(0, pending);
}

TEST(EventDispatcher, RegistrationIsPerInstanceAndByCookie)
{
    SinkHolder sinkOne, sinkTwo;
    CComPtr<_IQEventDispatcher> one = NewDispatcher(), two = NewDispatcher();
    ASSERT_TRUE(one && two);
    ASSERT_EQ(S_OK, one->RegisterListener(sinkOne.get(), 1));
    ASSERT_EQ(S_OK, two->RegisterListener(sinkTwo.get(), 1)); // the same cookie in another dispatcher
    one->PostEvent(CComVariant(11L));
    two->PostEvent(CComVariant(22L));
    ASSERT_TRUE(WaitFor(one, 5000));
    ASSERT_TRUE(WaitFor(two, 5000));
    EXPECT_EQ(std::vector<long>{11}, sinkOne->Received());
    EXPECT_EQ(std::vector<long>{22}, sinkTwo->Received());

    ASSERT_EQ(S_OK, one->UnregisterListener(1));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, one->UnregisterListener(1));
    EXPECT_EQ(2, sinkTwo->refs.load());
    EXPECT_EQ(1, sinkOne->refs.load()); // unregistering released the sink
    one->PostEvent(CComVariant(12L));
    ASSERT_TRUE(WaitFor(one, 5000));
    EXPECT_EQ(std::vector<long>{11}, sinkOne->Received());

    CComPtr<IQItem> notASink;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QItem, nullptr, CLSCTX_ALL, IID_IQItem, reinterpret_cast<void**>(&notASink)));
    EXPECT_EQ(S_OK, one->RegisterListener(notASink, 3)); // an item is an IDispatch: accepted
    EXPECT_EQ(E_POINTER, one->RegisterListener(nullptr, 4));
}

TEST(EventDispatcher, SinkCallingBackIntoItsPosterDoesNotDeadlock)
{
    std::mutex posterLock; // the poster holds its own lock while it posts, as the transfer objects do
    std::atomic<int> callbacks{0};
    SinkHolder sink;
    CComPtr<_IQEventDispatcher> dispatcher = NewDispatcher();
    ASSERT_TRUE(dispatcher);
    // The hooks call the dispatcher through this test's pointer: no delivery may outlive it.
    OnExit drain([&] {
        long pending = 1;
        for (int i = 0; i < 30 && pending != 0; ++i) {
            WaitFor(dispatcher, 1000);
            dispatcher->get_PendingEvents(&pending);
        }
    });
    sink->hook = [&](long number) {
        std::lock_guard<std::mutex> lock(posterLock); // calls back into the poster
        ++callbacks;
        if (number < 3) dispatcher->PostEvent(CComVariant(number + 10)); // and posts from inside OnEvent
        VARIANT_BOOL delivered = VARIANT_TRUE;
        dispatcher->WaitForEvents(Missing(), &delivered); // cannot wait for itself: returns at once
        long count = 0;
        dispatcher->get_ListenerCount(&count);
    };
    ASSERT_EQ(S_OK, dispatcher->RegisterListener(sink.get(), 7));
    {
        std::lock_guard<std::mutex> lock(posterLock);
        for (long i = 0; i < 3; ++i) dispatcher->PostEvent(CComVariant(i));
    }
    ASSERT_TRUE(WaitFor(dispatcher, 10000));
    ASSERT_TRUE(WaitFor(dispatcher, 10000)); // the events posted from inside OnEvent
    EXPECT_EQ((std::vector<long>{0, 1, 2, 10, 11, 12}), sink->Received());

    // A sink that unregisters itself while an event reaches it.
    sink->hook = [&](long) { dispatcher->UnregisterListener(7); };
    dispatcher->PostEvent(CComVariant(20L));
    dispatcher->PostEvent(CComVariant(21L));
    ASSERT_TRUE(WaitFor(dispatcher, 10000));
    EXPECT_EQ(20, sink->Received().back());
}

TEST(EventDispatcher, ItemEventsReachSinksAsTheSameObject)
{
    SinkHolder sink;
    CComPtr<_IQEventDispatcher> dispatcher = NewDispatcher();
    ASSERT_TRUE(dispatcher);
    CComPtr<IQItem> item;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QItem, nullptr, CLSCTX_ALL, IID_IQItem, reinterpret_cast<void**>(&item)));
    ASSERT_EQ(S_OK, dispatcher->RegisterListener(sink.get(), 1));
    ASSERT_EQ(S_OK, dispatcher->PostEvent(CComVariant(static_cast<IUnknown*>(item.p))));
    ASSERT_TRUE(WaitFor(dispatcher, 5000));
    EXPECT_EQ(std::vector<long>{1000}, sink->Received());
}

// The references other than the caller's own.
ULONG OtherReferences(IUnknown* object)
{
    object->AddRef();
    return object->Release() - 1;
}

TEST(EventDispatcher, DeliveredEventsAreLetGoByAWaitOrWhenTheQueueIsIdle)
{
    SinkHolder sink;
    CComPtr<_IQEventDispatcher> dispatcher = NewDispatcher();
    ASSERT_TRUE(dispatcher);
    ASSERT_EQ(S_OK, dispatcher->RegisterListener(sink.get(), 1));
    std::vector<CComPtr<IQItem>> items(3);
    for (CComPtr<IQItem>& item : items)
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QItem, nullptr, CLSCTX_ALL, IID_IQItem, reinterpret_cast<void**>(&item)));
    // Through a wait: every event it waited for is released when it returns.
    ASSERT_EQ(S_OK, dispatcher->PostEvent(CComVariant(static_cast<IUnknown*>(items[0].p))));
    ASSERT_EQ(S_OK, dispatcher->PostEvent(CComVariant(static_cast<IUnknown*>(items[1].p))));
    ASSERT_TRUE(WaitFor(dispatcher, 5000));
    EXPECT_EQ(0u, OtherReferences(items[0]));
    EXPECT_EQ(0u, OtherReferences(items[1]));
    // Without a wait or a later post: released once the queue has been idle a while.
    ASSERT_EQ(S_OK, dispatcher->PostEvent(CComVariant(static_cast<IUnknown*>(items[2].p))));
    for (int i = 0; i < 500 && OtherReferences(items[2]) != 0; ++i) Sleep(10);
    EXPECT_EQ(0u, OtherReferences(items[2]));
    EXPECT_EQ(3u, sink->Received().size());
}

TEST(EventDispatcher, FinalReleaseWithSinksRegisteredDeliversAndLeaksNothing)
{
    std::atomic<bool> release{false}; // read by the hook: outlives the sinks
    SinkHolder first, second;
    OnExit letGo([&] { release = true; });
    first->hook = [&](long) {
        while (!release) Sleep(1);
    };
    {
        CComPtr<_IQEventDispatcher> dispatcher = NewDispatcher();
        ASSERT_TRUE(dispatcher);
        ASSERT_EQ(S_OK, dispatcher->RegisterListener(first.get(), 1));
        ASSERT_EQ(S_OK, dispatcher->RegisterListener(second.get(), 2));
        for (long i = 0; i < 3; ++i) dispatcher->PostEvent(CComVariant(i));
        // Released here with both sinks registered and events still queued.
    }
    HMODULE module = GetModuleHandleW(L"QEvent.dll");
    ASSERT_NE(nullptr, module);
    auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_NE(nullptr, canUnload);
    EXPECT_EQ(S_FALSE, canUnload()); // the delivery thread still holds the library
    release = true;
    for (int i = 0; i < 3000 && (first->refs != 1 || second->refs != 1 || canUnload() != S_OK); ++i) Sleep(10);
    EXPECT_EQ((std::vector<long>{0, 1, 2}), first->Received());
    EXPECT_EQ((std::vector<long>{0, 1, 2}), second->Received());
    EXPECT_EQ(1, first->refs.load());
    EXPECT_EQ(1, second->refs.load());
    EXPECT_EQ(S_OK, canUnload());

    // Released without any event posted: the sinks are let go at once.
    SinkHolder idle;
    {
        CComPtr<_IQEventDispatcher> dispatcher = NewDispatcher();
        ASSERT_TRUE(dispatcher);
        ASSERT_EQ(S_OK, dispatcher->RegisterListener(idle.get(), 1));
        EXPECT_EQ(2, idle->refs.load());
    }
    EXPECT_EQ(1, idle->refs.load());
}

TEST(EventDispatcher, WaitWithTimeOutAndBadArguments)
{
    CComPtr<_IQEventDispatcher> dispatcher = NewDispatcher();
    ASSERT_TRUE(dispatcher);
    EXPECT_TRUE(WaitFor(dispatcher, 0)); // nothing posted
    VARIANT_BOOL delivered = VARIANT_FALSE;
    EXPECT_EQ(DISP_E_TYPEMISMATCH, dispatcher->WaitForEvents(CComVariant(L"soon"), &delivered));
    EXPECT_EQ(E_NOTIMPL, dispatcher->Reserved4());
    // Late bound, as a script host calls it.
    CComPtr<IDispatch> late;
    ASSERT_EQ(S_OK, dispatcher->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&late)));
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(L"PostEvent");
    ASSERT_EQ(S_OK, late->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
    EXPECT_EQ(7, id);
    CComVariant argument(5L);
    DISPPARAMS params = {&argument, nullptr, 1, 0};
    EXPECT_EQ(S_OK, late->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
}

} // namespace
