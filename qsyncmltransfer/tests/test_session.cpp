// Engine sessions driven end to end: the registered engine calls the registered callback object,
// which reaches the test class on the transfer base; events arrive through the event library.
#include "TransferTestSupport.h"

#include "SyncMLSimControl.h"

#include <algorithm>
#include <thread>

namespace {

// Upper limit in milliseconds for one session or for the engine to become idle. It is no expected
// duration: a session that ends earlier returns earlier.
const DWORD kSessionBound = 20000;

// Joins a simulated phone, the simulated engine, one transfer and a collector subscribed to its
// events. A test prepares objects or faults, runs a session on the transfer and then compares the
// collected events with the transfer's own records.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vexa.IsLoaded());
        ASSERT_TRUE(engine.IsLoaded());
        // A fatal assertion inside a helper only leaves the helper; this wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(vexa, L"QSession", root));
        engine.Reset();
        engine.UseTestService(true);
        transfer = NewTestTransfer();
        ASSERT_TRUE(transfer);
        collector = new EventCollector;
        // The subscription comes before Init and InitEngine, so events from the transfer's first
        // steps on are collected.
        ASSERT_NE(0u, Subscribe(transfer->GetUnknown(), collector));
        transfer->Init(L"SN1");
        ASSERT_NO_THROW(transfer->InitEngine());
    }
    void TearDown() override
    {
        // The transfer goes first, then the engine gets time to finish before it is reset. The
        // collector and the phone's folder stay until that is done.
        transfer.Release();
        engine.WaitForIdle(kSessionBound);
        engine.Reset();
        collector.Release();
        DeleteTree(root);
    }
    std::vector<QItemsLib::IQItemPtr> Events()
    {
        // Delivery has to be complete before the events are taken, or a late one would be absent
        // here and turn up in the next call.
        EXPECT_TRUE(transfer->FlushEvents(-1));
        return collector->Take();
    }
    // Reduces events to their types in order of arrival, so one comparison with a vector checks
    // the number, the order and the absence of other events.
    static std::vector<long> Types(const std::vector<QItemsLib::IQItemPtr>& events)
    {
        std::vector<long> types;
        for (const QItemsLib::IQItemPtr& e : events)
            types.push_back(EventLong(e, L"EventType"));
        return types;
    }

    CVexaSimControl vexa;
    CSyncMLSimControl engine;
    std::wstring root;
    CComPtr<TestTransfer> transfer;
    CComPtr<EventCollector> collector;
};

} // namespace

TEST_F(Session, IncomingAndOutgoingObjectsWithTheirItemStatus)
{
    engine.AddPhoneObject("from phone 1");
    engine.AddPhoneObject("from phone 2");
    // The index counts from 0, so "to phone 1" is answered with 3 while its neighbours keep 1.
    engine.SetPhoneStatus(1, 3);
    for (const char* bytes : {"to phone 0", "to phone 1", "to phone 2"})
        transfer->AddOutgoing(bytes);
    ASSERT_TRUE(transfer->RunSession(Q_METHOD_SEND, kSessionBound));

    EXPECT_EQ((std::vector<std::string>{"from phone 1", "from phone 2"}), transfer->incoming);
    EXPECT_EQ((std::vector<std::string>{"to phone 0", "to phone 1", "to phone 2"}), engine.Received());
    std::vector<QItemsLib::IQItemPtr> events = Events();
    // The list is exact: the two objects coming from the phone add no event in this session. It
    // also guarantees that the indexes 0 to 2 below exist.
    ASSERT_EQ((std::vector<long>{Q_EVENT_ITEM_STATUS, Q_EVENT_ITEM_STATUS, Q_EVENT_ITEM_STATUS, Q_EVENT_FINISHED}),
              Types(events));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Q_METHOD_SEND, EventLong(events[i], L"Method"));
        EXPECT_EQ(i == 1 ? 3 : 1, EventLong(events[i], L"ItemStatus"));
        // Compares interface pointers: the event must carry the very item that was sent, not an
        // equal copy.
        EXPECT_EQ(static_cast<IUnknown*>(transfer->outgoingItems[i].GetInterfacePtr()),
                  EventValue(events[i], L"Item").punkVal);
    }
    EXPECT_FALSE(transfer->m_aborted);
}

TEST_F(Session, AbortInEachPhaseEndsTheSessionAsAborted)
{
    const struct {
        int phase;
        // Each round sends two objects, so 2 means that both statuses still arrive after an abort
        // raised in the status phase.
        size_t statusEvents; // the engine takes the abort at its next step
    } phases[] = {{CTestTransfer::SYNCML_PHASE_INCOMING, 0}, {CTestTransfer::SYNCML_PHASE_OUTGOING, 0},
                  {CTestTransfer::SYNCML_PHASE_STATUS, 2}};
    for (const auto& p : phases) {
        engine.Reset();
        engine.UseTestService(true);
        engine.AddPhoneObject("from phone");
        // One transfer serves all three rounds. Without emptying both lists the second round would
        // send four objects instead of two.
        transfer->outgoing.clear();
        transfer->outgoingItems.clear();
        transfer->AddOutgoing("a");
        transfer->AddOutgoing("b");
        transfer->abortAt = p.phase;
        ASSERT_TRUE(transfer->RunSession(Q_METHOD_SEND, kSessionBound)) << p.phase;
        // A zero time-out only looks at the event: it must already be signalled when RunSession
        // returns.
        EXPECT_TRUE(transfer->m_abortedEvent.WaitForEvent(0)) << p.phase;
        EXPECT_TRUE(transfer->m_aborted) << p.phase;
        std::vector<long> types = Types(Events());
        ASSERT_FALSE(types.empty()) << p.phase;
        EXPECT_EQ(Q_EVENT_ABORTED, types.back()) << p.phase;
        EXPECT_EQ(p.statusEvents, static_cast<size_t>(std::count(types.begin(), types.end(), Q_EVENT_ITEM_STATUS)))
            << p.phase;
        // The next round resets the engine, so the present session must have left it first.
        engine.WaitForIdle(kSessionBound);
    }
}

TEST_F(Session, LostConnectionEndsWithTheErrorEvent)
{
    transfer->AddOutgoing("a");
    engine.SetFault(SYNCML_STEP_OUTGOING_OBJECT, 0, SYNCML_FAULT_LOST_CONNECTION);
    ASSERT_TRUE(transfer->RunSession(Q_METHOD_SEND, kSessionBound));
    std::vector<QItemsLib::IQItemPtr> events = Events();
    // The error event stands alone; no item status and no finished event come with it.
    ASSERT_EQ((std::vector<long>{Q_EVENT_ERROR}), Types(events));
    CKException error;
    error.LoadXML(CKVariant::ToString(EventValue(events[0], L"ErrorXML")));
    int code = 0;
    error.TryGetErrorCode(code);
    EXPECT_EQ(K_ERROR_VEXA_CONNECTION_LOST, code);
    // The engine's code has its top bit set, so it needs the cast to compare with the signed long
    // recorded by the transfer.
    EXPECT_EQ(std::vector<long>{static_cast<long>(0x80200006)}, transfer->errors);
}

TEST_F(Session, StartFailures)
{
    // The connection held by another application: exactly one EventType 8 event, no error, and
    // the request does not wait for a session that never started.
    engine.FailStart(0x80200005);
    transfer->m_method = Q_METHOD_ENUM;
    // With a limit of 0, true can only come back if the request does not depend on a session's
    // end.
    ASSERT_TRUE(transfer->RunSession(Q_METHOD_ENUM, 0));
    std::vector<QItemsLib::IQItemPtr> events = Events();
    ASSERT_EQ((std::vector<long>{Q_EVENT_CONNECTION_RESERVED}), Types(events));
    EXPECT_EQ(Q_METHOD_ENUM, EventLong(events[0], L"Method"));
    EXPECT_EQ(VT_UNKNOWN, EventValue(events[0], L"Item").vt);
    EXPECT_EQ(VT_EMPTY, EventValue(events[0], L"ErrorXML").vt);
    EXPECT_TRUE(transfer->GetStoredError().IsEmpty());

    // Any other failure: an error event and the error, both with the connectivity entry last
    // and the failure's own entries kept.
    engine.FailStart(0x80200006, L"Engine text.");
    try {
        transfer->RunSession(Q_METHOD_SEND, 0);
        ADD_FAILURE() << "no error";
    } catch (const CKException& error) {
        const std::wstring xml = error.GetXML();
        EXPECT_NE(std::wstring::npos, xml.find(L"47006")) << xml;
        EXPECT_NE(std::wstring::npos, xml.find(L"Engine text.")) << xml;
        // The function name is looked for with escaped angle brackets because it stands inside XML
        // text.
        EXPECT_NE(std::wstring::npos, xml.find(L"CQSyncMLTransferBase&lt;class CTestTransfer&gt;::StartSync")) << xml;
    }
    // The failure reaches the caller twice: as the exception caught above and as this event.
    events = Events();
    ASSERT_EQ((std::vector<long>{Q_EVENT_ERROR}), Types(events));
}

TEST_F(Session, TheHostAnswersTheItemStatusWaitInTime)
{
    engine.AddPhoneObject("one");
    engine.AddPhoneObject("two");
    transfer->m_waitForItemStatus = true;
    std::atomic<bool> stop{false};
    std::thread host([&] {
        // The thread calls COM objects, so it needs its own initialization, undone only after the
        // loop's item pointers are gone.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        size_t answered = 0;
        // Ends after two answers, or through stop when the session is over without two received
        // items; otherwise join would wait forever.
        while (!stop && answered < 2) {
            for (const QItemsLib::IQItemPtr& event : collector->Take()) {
                if (EventLong(event, L"EventType") != Q_EVENT_ITEM_RECEIVED)
                    continue;
                QItemsLib::IQItemPtr item(static_cast<IUnknown*>(EventValue(event, L"Item").punkVal));
                // The answer is stored before the event is set, so the engine's thread finds it
                // when it wakes.
                transfer->AddIncomingObjectToStatusMap(static_cast<const wchar_t*>(item->GetID()), 3);
                transfer->m_itemStatusEvent.SetEvent();
                ++answered;
            }
            Sleep(5);
        }
        CoUninitialize();
    });
    const bool ended = transfer->RunSession(Q_METHOD_SEND, kSessionBound);
    stop = true;
    host.join();
    // Asserted only after join: returning earlier would destroy a joinable std::thread and
    // terminate the program.
    ASSERT_TRUE(ended);
    EXPECT_EQ((std::vector<int>{3, 3}), transfer->hostAnswers);
}

TEST_F(Session, RemovalDuringTheItemStatusWaitWakesTheRequest)
{
    engine.AddPhoneObject("one");
    transfer->m_waitForItemStatus = true;
    std::thread remover([&] {
        // Waits at most 500 times 10 ms, 5 s, for the object to arrive. The pause after it lets
        // the engine's thread enter its wait before the phone goes.
        for (int i = 0; i < 500 && transfer->incoming.empty(); ++i)
            Sleep(10);
        Sleep(100);
        vexa.RemovePhone(L"SN1");
    });
    const DWORD start = GetTickCount();
    const bool ended = transfer->RunSession(Q_METHOD_SEND, kSessionBound);
    remover.join();
    EXPECT_TRUE(ended);
    // Far below the 100000 ms wait, so the removal ended it and not the time-out.
    EXPECT_LT(GetTickCount() - start, 10000u);
    EXPECT_TRUE(transfer->m_disconnected);
}

// The time-out path of the item status wait, with the wait made short for the test (the transfer
// classes own the 100000 ms constant): nobody answers, the engine's thread goes on, the session ends.
TEST_F(Session, TheItemStatusWaitTimesOut)
{
    engine.AddPhoneObject("unanswered");
    transfer->m_waitForItemStatus = true;
    transfer->itemStatusWaitMs = 500;
    const DWORD start = GetTickCount();
    ASSERT_TRUE(transfer->RunSession(Q_METHOD_SEND, kSessionBound));
    // GetTickCount advances in steps of several milliseconds, so a wait of 500 ms may measure a
    // little shorter.
    EXPECT_GE(GetTickCount() - start, 450u);
    EXPECT_EQ(std::vector<int>{0}, transfer->hostAnswers);
}
