// The transfer's wait for the host's answer to a received item, let run out for real (100 s): a
// program of its own, so that the wait runs beside the other tests instead of after them.
#include <atomic>
#include <chrono>

#include "QSyncTransferTestSupport.h"

// A host that answers the StartSend question but never the received item: the engine's thread
// waits the whole 100 s, then the phone is told the item was not taken, the session finishes and
// the next session brings the item again.
TEST_F(QSyncTransfer, UnansweredReceivedItemRunsOutItsWaitOnce)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({Photo(L"unanswered.jpg")})), Flags(0))) << QTestNarrow(ErrorText());
    Events(m_storage);
    QItemsLib::IQItemPtr syncConfig = Configuration(m_sync);
    CQSyncMLUtils::SetProperty(syncConfig, L"ClientID", TRANSFER_CONFIG_NS, _variant_t(L"OTHERPC-0005"));

    std::atomic<int> received{0};
    m_collector->hook = [&](const QItemsLib::IQItemPtr& event) {
        if (EventValue(event, L"StartSend", SYNCML_NS).vt == VT_BOOL) {
            QItemsLib::IQItemPtr answer = CQSyncMLUtils::CreateItem();
            CQSyncMLUtils::SetProperty(answer, SYNCML_EVENT_PROPERTY_STARTSEND, SYNCML_NS, _variant_t(true));
            m_hookResults.push_back(m_sync->SetItemStatus(Raw(List({answer})), Statuses({1})));
        } else if (EventLong(event, L"EventType") == Q_EVENT_ITEM_RECEIVED) {
            ++received; // and no answer
        }
    };
    const auto start = std::chrono::steady_clock::now();
    // 0x01: the host answers per item; 0x04: a "Sync" session, not CopyTRS.
    ASSERT_EQ(S_OK, m_sync->Send(Raw(List({})), Flags(0x05))) << QTestNarrow(ErrorText());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(99500));
    EXPECT_LT(waited, std::chrono::seconds(160));
    EXPECT_EQ(1, received.load());
    EXPECT_EQ((std::vector<HRESULT>{S_OK}), m_hookResults); // the StartSend question came after the wait
    std::vector<QItemsLib::IQItemPtr> events = Events(m_sync);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(Q_EVENT_FINISHED, EventLong(events.back(), L"EventType"));
    EXPECT_TRUE(OfType(events, Q_EVENT_ERROR).empty());
    // The engine passed on "not taken" for the unanswered item.
    EXPECT_NE(std::wstring::npos, m_engine.Log().find(L"SetIncomingObject(0)=2"));

    // So the phone offers it again; taken without a wait this time, it does not come a third time.
    received = 0;
    ASSERT_EQ(S_OK, m_sync->Send(Raw(List({})), Flags(0x04))) << QTestNarrow(ErrorText());
    Events(m_sync);
    EXPECT_EQ(1, received.load());
    received = 0;
    ASSERT_EQ(S_OK, m_sync->Send(Raw(List({})), Flags(0x04))) << QTestNarrow(ErrorText());
    Events(m_sync);
    m_collector->hook = nullptr;
    EXPECT_EQ(0, received.load());
}
