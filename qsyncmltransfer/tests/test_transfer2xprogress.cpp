// The diary transfer's file-progress reports from the connectivity library, on an object of this
// module: which reports move the progress and raise an event.
#include "DiaryTransferTestSupport.h"
#include "QSyncMLTransfer2X.h"

using namespace diary_test;

namespace {

// An object of this module with an event subscriber; the subscription ends with it.
class SubscribedTransfer {
public:
    SubscribedTransfer()
    {
        CComObject<CQSyncMLTransfer2X>* created = nullptr;
        if (FAILED(CComObject<CQSyncMLTransfer2X>::CreateInstance(&created)))
            return;
        m_holder = created->GetUnknown();
        CComPtr<IConnectionPointContainer> container;
        if (SUCCEEDED(m_holder->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) &&
            SUCCEEDED(container->FindConnectionPoint(DIID__IQEventSink, &m_point)) &&
            SUCCEEDED(m_point->Advise(static_cast<IDispatch*>(&events), &m_cookie)))
            object = created;
    }
    ~SubscribedTransfer()
    {
        if (m_cookie)
            m_point->Unadvise(m_cookie);
    }

    CComObject<CQSyncMLTransfer2X>* object = nullptr; // null when the set-up failed
    EventCollector events;

private:
    CComPtr<IUnknown> m_holder;
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

} // namespace

TEST(DiaryTransferProgress, OnlyCopyReportsWithATotalCount)
{
    SubscribedTransfer transfer;
    ASSERT_TRUE(transfer.object);
    CComObject<CQSyncMLTransfer2X>* object = transfer.object;
    EventCollector& events = transfer.events;

    const DWORD copy = 512;
    EXPECT_EQ(0, object->OnFSOperationState(256, 0, 10, 100)) << "not a copy";
    EXPECT_EQ(0, object->OnFSOperationState(copy, 0, 10, 0)) << "no total";
    EXPECT_EQ(0, object->OnFSOperationState(copy, 100, 10, 100)) << "completed: all of it";
    EXPECT_EQ(0, object->OnFSConnectionLost(7));
    ASSERT_TRUE(events.WaitForType(2));
    Sleep(200);
    const std::vector<QItemsLib::IQItemPtr> progress = events.OfType(2);
    ASSERT_EQ(1u, progress.size());
    EXPECT_EQ(100, static_cast<LONGLONG>(Property(progress[0], L"DoneItem", TRANSFER_EVENT_NS)));
    EXPECT_EQ(100, static_cast<LONGLONG>(Property(progress[0], L"TotalItem", TRANSFER_EVENT_NS)));
    EXPECT_EQ(100, static_cast<LONGLONG>(Property(progress[0], L"Done", TRANSFER_EVENT_NS))) << "byte mode";
    EXPECT_EQ(VT_EMPTY, Property(progress[0], L"Item", TRANSFER_EVENT_NS).vt) << "no current item";
}

// The engine counts the diary application's status object with its own objects: one object is
// byte mode, each further object is an item of the totals.
TEST(DiaryTransferProgress, TheStatusObjectIsNoItemOfTheTotals)
{
    struct Case {
        long engineCount;
        LONGLONG totalItemCount, total, done;
    };
    const DWORD copy = 512;
    for (const Case& c : {Case{0, 0, 0, 100}, Case{1, 0, 0, 100}, Case{2, 1, 10000, 10000}, Case{4, 3, 30000, 10000}}) {
        SCOPED_TRACE(c.engineCount);
        SubscribedTransfer transfer;
        ASSERT_TRUE(transfer.object);
        CComObject<CQSyncMLTransfer2X>* object = transfer.object;
        EventCollector& events = transfer.events;

        object->SetIncomingObjectCount(c.engineCount);
        EXPECT_EQ(0, object->OnFSOperationState(copy, 100, 100, 100));
        ASSERT_TRUE(events.WaitForType(2));
        const QItemsLib::IQItemPtr progress = events.OfType(2).back();
        EXPECT_EQ(c.totalItemCount, static_cast<LONGLONG>(Property(progress, L"TotalItemCount", TRANSFER_EVENT_NS)));
        EXPECT_EQ(c.total, static_cast<LONGLONG>(Property(progress, L"Total", TRANSFER_EVENT_NS)));
        EXPECT_EQ(c.done, static_cast<LONGLONG>(Property(progress, L"Done", TRANSFER_EVENT_NS))) << "100 bytes or one item";
    }
}
