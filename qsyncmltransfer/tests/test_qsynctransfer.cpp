// The metadata-store transfer end to end, as the host drives it: the registered DLL's enumerator
// hands out the objects of a simulated QSync phone, whose QSync service (in the engine's DLL)
// keeps its metadata store in SQLite; the phone's store and files are checked beside the events.

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "QSyncTransferTestSupport.h"

// Send of an album with its photos: the outgoing order (each link after its ends, the tag inside
// its photo's document), the files on the first storage with room, every item's status event.
TEST_F(QSyncTransfer, SendPlacesObjectsBeforeTheirLinksAndEmbedsLinkTypeOne)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    Album a = MakeAlbum();
    QItemsLib::IQEnumPtr items = List({a.link1, a.tagLink, a.photo2, a.tag, a.link2, a.photo1, a.album});
    ASSERT_EQ(S_OK, m_storage->Send(Raw(items), Flags(0))) << QTestNarrow(ErrorText());

    EXPECT_EQ(2u, Count("SELECT * FROM Image1"));
    EXPECT_EQ(1u, Count("SELECT * FROM Album1"));
    EXPECT_EQ(1u, Count("SELECT * FROM Tag1"));
    EXPECT_EQ(3u, Count("SELECT * FROM Relations1"));
    EXPECT_TRUE(PathExists(m_phone + L"\\C\\Data\\Temp\\beach.jpg"));
    EXPECT_TRUE(PathExists(m_phone + L"\\C\\Data\\Temp\\hills.jpg"));
    // The host's items are not changed.
    EXPECT_EQ(CQSyncMLUtils::GetItemCount(items), 7);

    std::vector<QItemsLib::IQItemPtr> events = Events(m_storage);
    for (const auto& event : events)
        EXPECT_EQ(Q_METHOD_SEND, EventLong(event, L"Method"));
    std::vector<QItemsLib::IQItemPtr> statuses = OfType(events, Q_EVENT_ITEM_STATUS);
    const std::map<std::wstring, std::wstring> names = {
        {IdOf(a.album), L"album"}, {IdOf(a.photo1), L"photo1"}, {IdOf(a.photo2), L"photo2"}, {IdOf(a.tag), L"tag"},
        {IdOf(a.link1), L"link1"}, {IdOf(a.link2), L"link2"}, {IdOf(a.tagLink), L"tagLink"}};
    std::vector<std::wstring> order;
    for (const auto& event : statuses) {
        EXPECT_EQ(1, EventLong(event, L"ItemStatus"));
        auto name = names.find(IdOf(QItemsLib::IQItemPtr(EventItem(event))));
        order.push_back(name == names.end() ? L"?" : name->second);
    }
    // The source object, then each target before its link; the tag and its link with photo 1.
    EXPECT_EQ((std::vector<std::wstring>{L"album", L"photo1", L"tag", L"tagLink", L"link1", L"photo2", L"link2"}), order);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(Q_EVENT_FINISHED, EventLong(events.back(), L"EventType"));
    ExpectProgressToTotals(events, Q_METHOD_SEND);
}

// The target storage: a named storage, an absent one (refused before any session), no room.
TEST_F(QSyncTransfer, TargetStorageNamedAbsentAndFull)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    QItemsLib::IQItemPtr config = Configuration(m_storage);

    CQSyncMLUtils::SetProperty(config, L"TargetStorageID", TRANSFER_CONFIG_NS, _variant_t(L"e"));
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({Photo(L"card.jpg")})), Flags(0))) << QTestNarrow(ErrorText());
    EXPECT_TRUE(PathExists(m_phone + L"\\Memory card\\Temp\\card.jpg"));
    Events(m_storage);

    CQSyncMLUtils::SetProperty(config, L"TargetStorageID", TRANSFER_CONFIG_NS, _variant_t(L"x"));
    m_engine.Reset();
    EXPECT_EQ(kErrorXML, m_storage->Send(Raw(List({Photo(L"none.jpg")})), Flags(0)));
    EXPECT_NE(std::wstring::npos, ErrorText().find(L"58008"));
    EXPECT_TRUE(Events(m_storage).empty()); // no session ran

    // No storage keeps 1000 bytes after the file: 58009, the item fails, the session stops.
    CQSyncMLUtils::RemoveProperty(config, L"TargetStorageID", TRANSFER_CONFIG_NS);
    QItemsLib::IQEnumPtr storages(static_cast<IUnknown*>(CQSyncMLUtils::GetProperty(config, L"Storages", TRANSFER_CONFIG_NS)));
    for (int i = 0; i < CQSyncMLUtils::GetItemCount(storages); ++i)
        CQSyncMLUtils::SetProperty(CQSyncMLUtils::GetItemAt(storages, i), L"FreeMemory", TRANSFER_CONFIG_NS, _variant_t(1000LL));
    QItemsLib::IQItemPtr big = Photo(L"big.jpg");
    EXPECT_EQ(kErrorXML, m_storage->Send(Raw(List({big})), Flags(0)));
    EXPECT_NE(std::wstring::npos, ErrorText().find(L"58009"));
    std::vector<QItemsLib::IQItemPtr> events = Events(m_storage);
    std::vector<QItemsLib::IQItemPtr> statuses = OfType(events, Q_EVENT_ITEM_STATUS);
    ASSERT_EQ(1u, statuses.size());
    EXPECT_EQ(2, EventLong(statuses[0], L"ItemStatus"));
    EXPECT_FALSE(OfType(events, Q_EVENT_ERROR).empty());
    EXPECT_FALSE(PathExists(m_phone + L"\\C\\Data\\Temp\\big.jpg"));
}

// A missing PC file ends its object with an error event and ItemStatus 2; the others go on.
TEST_F(QSyncTransfer, MissingPcFileIsReportedNeverSilent)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    QItemsLib::IQItemPtr missing = Item(L"image/jpeg", L"gone");
    CQSyncMLUtils::SetProperty(missing, L"URI", TRE_NS, _variant_t((m_pc + L"\\gone.jpg").c_str()));
    QItemsLib::IQItemPtr present = Photo(L"here.jpg");
    EXPECT_EQ(kErrorXML, m_storage->Send(Raw(List({missing, present})), Flags(0)));
    std::vector<QItemsLib::IQItemPtr> events = Events(m_storage);
    std::vector<QItemsLib::IQItemPtr> statuses = OfType(events, Q_EVENT_ITEM_STATUS);
    ASSERT_EQ(2u, statuses.size());
    EXPECT_EQ(2, EventLong(statuses[0], L"ItemStatus"));
    EXPECT_EQ(1, EventLong(statuses[1], L"ItemStatus"));
    EXPECT_EQ(1u, Count("SELECT * FROM Image1"));
}

// Enum by CopyTRS (the database copy read by the reader) and by BrowseQC, a thumbnail of exactly
// 160 x 120, Delete hard and soft, reported deleted once the phone confirmed.
TEST_F(QSyncTransfer, EnumBothWaysFetchThumbnailAndDelete)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    Album a = MakeAlbum();
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({a.album, a.photo1, a.photo2, a.link1, a.link2})), Flags(0)))
        << QTestNarrow(ErrorText());
    Events(m_storage);

    IQEnum* raw = nullptr;
    ASSERT_EQ(S_OK, m_sync->Enum(Flags(0), _variant_t(), &raw)) << QTestNarrow(ErrorText());
    QItemsLib::IQEnumPtr copied(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
    std::vector<QItemsLib::IQItemPtr> events = Events(m_sync);
    ExpectProgressToTotals(events, Q_METHOD_ENUM);
    EXPECT_EQ(Q_EVENT_FINISHED, EventLong(events.back(), L"EventType"));
    std::vector<QItemsLib::IQItemPtr> images;
    for (int i = 0; i < CQSyncMLUtils::GetItemCount(copied); ++i) {
        QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(copied, i);
        if (TextOf(item, L"ItemType", TRE_NS) == L"image/jpeg")
            images.push_back(item);
    }
    ASSERT_EQ(2u, images.size());

    // BrowseQC once the CopyTRS version is dropped (flag 0x04).
    ASSERT_EQ(S_OK, m_sync->Send(Raw(List({})), Flags(0x04))) << QTestNarrow(ErrorText());
    Events(m_sync);
    ASSERT_EQ(S_OK, m_sync->Enum(Flags(0), _variant_t(), &raw)) << QTestNarrow(ErrorText());
    QItemsLib::IQEnumPtr browsed(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
    events = Events(m_sync);
    ExpectProgressToTotals(events, Q_METHOD_ENUM);
    QItemsLib::IQItemPtr beach;
    for (int i = 0; i < CQSyncMLUtils::GetItemCount(browsed); ++i) {
        QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(browsed, i);
        if (TextOf(item, L"Title", TRE_NS) == L"beach.jpg")
            beach = item;
    }
    ASSERT_TRUE(beach);
    EXPECT_NE(L"<none>", TextOf(beach, L"StoragePath", TRANSFER_ITEM_NS));

    // Fetch with thumbnails: the whole file shrunk to 160 x 120 on the PC.
    const std::wstring phoneURI = TextOf(beach, L"URI", TRE_NS);
    ASSERT_EQ(S_OK, m_sync->Fetch(Raw(List({beach})), Flags(0x02), &raw)) << QTestNarrow(ErrorText());
    QItemsLib::IQEnumPtr fetched(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
    ASSERT_EQ(1, CQSyncMLUtils::GetItemCount(fetched));
    QItemsLib::IQItemPtr thumbnail = CQSyncMLUtils::GetItemAt(fetched, 0);
    EXPECT_EQ(VARIANT_TRUE, CQSyncMLUtils::GetProperty(thumbnail, L"ThumbnailOnly", TRANSFER_ITEM_NS).boolVal);
    const std::wstring file = TextOf(thumbnail, L"URI", TRE_NS);
    {
        CKImage image;
        image.Load(file);
        EXPECT_EQ(160, image.GetWidth());
        EXPECT_EQ(120, image.GetHeight());
    }
    EXPECT_EQ(phoneURI, TextOf(beach, L"URI", TRE_NS)); // the host's item is unchanged
    events = Events(m_sync);
    EXPECT_EQ(1u, OfType(events, Q_EVENT_ITEM_RECEIVED).size());
    EXPECT_EQ(Q_EVENT_FINISHED, EventLong(events.back(), L"EventType"));

    // Delete: photo 1 hard, photo 2 soft.
    CQSyncMLUtils::SetProperty(images[1], L"DeleteMode", TRANSFER_ITEM_NS, _variant_t(3L));
    ASSERT_EQ(S_OK, m_sync->Delete(Raw(List({images[0], images[1]})), Flags(0))) << QTestNarrow(ErrorText());
    EXPECT_EQ(1u, Count("SELECT * FROM Object1 WHERE ItemType = 'image/jpeg'"));
    EXPECT_EQ(1u, Count("SELECT * FROM Object1 WHERE ItemType = 'image/jpeg' AND Flags = 2"));
    events = Events(m_sync);
    EXPECT_EQ(2u, OfType(events, Q_EVENT_ITEM_DELETED).size());
}

// A refused delete document is not reported as deleted.
TEST_F(QSyncTransfer, DeletesAreReportedOnlyWhenThePhoneConfirmed)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    QItemsLib::IQItemPtr photo = Photo(L"keep.jpg");
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({photo})), Flags(0)));
    Events(m_storage);
    m_engine.SetPhoneStatus(SYNCML_ANY_INDEX, 2);
    EXPECT_EQ(S_OK, m_storage->Delete(Raw(List({photo})), Flags(0))) << QTestNarrow(ErrorText());
    std::vector<QItemsLib::IQItemPtr> events = Events(m_storage);
    EXPECT_TRUE(OfType(events, Q_EVENT_ITEM_DELETED).empty());
    std::vector<QItemsLib::IQItemPtr> statuses = OfType(events, Q_EVENT_ITEM_STATUS);
    ASSERT_EQ(1u, statuses.size());
    EXPECT_EQ(2, EventLong(statuses[0], L"ItemStatus"));
    EXPECT_EQ(1u, Count("SELECT * FROM Image1"));
}

// A Send of delete requests only, on a "storage" transfer, runs its session.
TEST_F(QSyncTransfer, SendOfDeleteRequestsOnlyRunsItsSession)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    QItemsLib::IQItemPtr photo = Photo(L"old.jpg");
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({photo})), Flags(0)));
    Events(m_storage);
    CQSyncMLUtils::SetProperty(photo, L"Delete", TRANSFER_ITEM_NS, _variant_t(true));
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({photo})), Flags(0))) << QTestNarrow(ErrorText());
    EXPECT_EQ(0u, Count("SELECT * FROM Image1"));
    EXPECT_EQ(1u, OfType(Events(m_storage), Q_EVENT_ITEM_DELETED).size());
    // An empty Send on a storage transfer runs none: one finished event.
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({})), Flags(0)));
    std::vector<QItemsLib::IQItemPtr> events = Events(m_storage);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(Q_EVENT_FINISHED, EventLong(events[0], L"EventType"));
}

// The host answers the StartSend question from its event handler; a second request meanwhile is
// refused with a clear error; a Delete queued before the count joins the running session.
TEST_F(QSyncTransfer, StartSendAnswerSecondRequestRefusedAndDeleteJoins)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    QItemsLib::IQItemPtr old = Photo(L"old.jpg");
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({old})), Flags(0)));
    Events(m_storage);

    m_collector->hook = [&](const QItemsLib::IQItemPtr& event) {
        if (EventValue(event, L"StartSend", SYNCML_NS).vt != VT_BOOL)
            return;
        // While the engine waits for the answer: a second Send is refused, a Delete is queued.
        HRESULT second = m_storage->Send(Raw(List({})), Flags(0));
        m_hookResults.push_back(second);
        if (second == kErrorXML)
            m_hookTexts.push_back(ErrorText());
        m_hookResults.push_back(m_storage->Delete(Raw(List({old})), Flags(0)));
        QItemsLib::IQItemPtr answer = CQSyncMLUtils::CreateItem();
        CQSyncMLUtils::SetProperty(answer, SYNCML_EVENT_PROPERTY_STARTSEND, SYNCML_NS, _variant_t(false));
        m_hookResults.push_back(m_storage->SetItemStatus(Raw(List({answer})), Statuses({1})));
    };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({Photo(L"new.jpg")})), Flags(0x01))) << QTestNarrow(ErrorText());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)); // answered, no 100 s wait
    m_collector->hook = nullptr;
    ASSERT_EQ((std::vector<HRESULT>{kErrorXML, S_OK, S_OK}), m_hookResults);
    EXPECT_NE(std::wstring::npos, m_hookTexts[0].find(L"56004"));
    EXPECT_EQ(1u, ImagesTitled("new.jpg"));
    EXPECT_EQ(0u, ImagesTitled("old.jpg"));
    EXPECT_EQ(1u, OfType(Events(m_storage), Q_EVENT_ITEM_DELETED).size());
}

// Abort during a file copy ends the Send with E_ABORT and an aborted event; the object works on.
TEST_F(QSyncTransfer, AbortDuringCopyAndBeforeAnySession)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    // No session: Abort returns after its bounded wait for one.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(S_OK, m_storage->Abort(Flags(0)));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(8));

    m_vexa.SetCopyDelay(3000);
    std::thread aborter([&] {
        Sleep(1000);
        m_storage->Abort(Flags(0));
    });
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = m_storage->Send(Raw(List({Photo(L"slow.jpg"), Photo(L"never.jpg")})), Flags(0));
    aborter.join();
    EXPECT_EQ(E_ABORT, hr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    m_vexa.SetCopyDelay(0);
    std::vector<QItemsLib::IQItemPtr> events = Events(m_storage);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(Q_EVENT_ABORTED, EventLong(events.back(), L"EventType"));
    EXPECT_EQ(0u, ImagesTitled("never.jpg"));

    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({Photo(L"after.jpg")})), Flags(0))) << QTestNarrow(ErrorText());
    EXPECT_EQ(1u, ImagesTitled("after.jpg"));
}

// A lost connection: the request ends with the error, the object stays disconnected (56003) until
// the phone is back.
TEST_F(QSyncTransfer, LostConnectionLeavesTheObjectDisconnected)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    m_engine.SetFault(SYNCML_STEP_OUTGOING_OBJECT, 0, SYNCML_FAULT_LOST_CONNECTION);
    EXPECT_EQ(kErrorXML, m_storage->Send(Raw(List({Photo(L"lost.jpg")})), Flags(0)));
    std::vector<QItemsLib::IQItemPtr> events = Events(m_storage);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(Q_EVENT_ERROR, EventLong(events.back(), L"EventType"));
    EXPECT_EQ(kErrorXML, m_storage->Send(Raw(List({})), Flags(0)));
    EXPECT_NE(std::wstring::npos, ErrorText().find(L"56003"));
}

// An engine that stops with an error after no abort reports the error, not an abort.
TEST_F(QSyncTransfer, EngineErrorAtTheEndIsAnErrorNotAnAbort)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    m_engine.SetFault(SYNCML_STEP_END, SYNCML_ANY_INDEX, SYNCML_FAULT_ERROR_END, 0x80100010);
    EXPECT_EQ(kErrorXML, m_storage->Send(Raw(List({Photo(L"a.jpg")})), Flags(0)));
    std::vector<QItemsLib::IQItemPtr> events = Events(m_storage);
    EXPECT_TRUE(OfType(events, Q_EVENT_ABORTED).empty());
    EXPECT_EQ(2u, OfType(events, Q_EVENT_ERROR).size()); // the engine's error, then the session's end
}

// Init over Bluetooth uses the registry cache once it holds the phone; Refresh reads the phone
// again, and a read of more than 10 s raises one still-working event.
TEST_F(QSyncTransfer, InitUsesTheCacheOverBluetoothAndRefreshWarnsOnce)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    EXPECT_TRUE(CKRegistry::Exists(std::wstring(kConfigurations) + L"\\" + m_serial + L"\\Storages", nullptr));
    m_storage.Release();
    m_sync.Release();
    m_vexa.ClearCallLog();
    ASSERT_NO_FATAL_FAILURE(Discover());
    const std::wstring cached = m_vexa.CallLog();
    // Neither the enumerator (its type decision is cached too) nor the objects read the description.
    const auto reads = [](const std::wstring& log) {
        size_t n = 0;
        for (size_t at = log.find(L"x-obex/capability"); at != std::wstring::npos;
             at = log.find(L"x-obex/capability", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(0u, reads(cached));

    // A cable-only phone: each object reads the description.
    m_storage.Release();
    m_sync.Release();
    m_vexa.SetPhoneValue(m_serial, L"Connection2", L"Media", L"16");
    m_vexa.ClearCallLog();
    ASSERT_NO_FATAL_FAILURE(Discover());
    EXPECT_LT(0u, reads(m_vexa.CallLog()));

    m_vexa.SetCapabilityDelay(10600);
    CComQIPtr<IQTransferInfo2> info(m_storage);
    ASSERT_EQ(S_OK, info->Refresh(_variant_t()));
    m_vexa.SetCapabilityDelay(0);
    std::vector<QItemsLib::IQItemPtr> events = Events(m_storage);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(Q_EVENT_STILL_WORKING, EventLong(events[0], L"EventType"));
}

// The phone's own objects in a two-way Send: each arrives as a file of its own in the object's
// folder (two phone files of one name keep both), the host answers per item from its handler,
// and what it acknowledged does not come again.
TEST_F(QSyncTransfer, ReceivedItemsAnsweredByTheHostAndNeverOverwritten)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    QItemsLib::IQItemPtr config = Configuration(m_storage);
    // One name on both storages of the phone.
    const std::wstring other = m_pc + L"\\other";
    CreateDirectoryW(other.c_str(), nullptr);
    QItemsLib::IQItemPtr first = Photo(L"same.jpg");
    CQSyncMLUtils::SetProperty(config, L"TargetStorageID", TRANSFER_CONFIG_NS, _variant_t(L"c"));
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({first})), Flags(0))) << QTestNarrow(ErrorText());
    QItemsLib::IQItemPtr second = Item(L"image/jpeg", L"same2");
    WriteBytes(other + L"\\same.jpg", std::string(5000, 'o'));
    CQSyncMLUtils::SetProperty(second, L"URI", TRE_NS, _variant_t((other + L"\\same.jpg").c_str()));
    CQSyncMLUtils::SetProperty(config, L"TargetStorageID", TRANSFER_CONFIG_NS, _variant_t(L"e"));
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({second})), Flags(0))) << QTestNarrow(ErrorText());
    Events(m_storage);

    // The sync object speaks for another PC, which has none of them.
    QItemsLib::IQItemPtr syncConfig = Configuration(m_sync);
    CQSyncMLUtils::SetProperty(syncConfig, L"ClientID", TRANSFER_CONFIG_NS, _variant_t(L"OTHERPC-0001"));

    std::vector<std::wstring> received;
    std::vector<std::string> contents;
    m_collector->hook = [&](const QItemsLib::IQItemPtr& event) {
        if (EventValue(event, L"StartSend", SYNCML_NS).vt == VT_BOOL) {
            QItemsLib::IQItemPtr answer = CQSyncMLUtils::CreateItem();
            CQSyncMLUtils::SetProperty(answer, SYNCML_EVENT_PROPERTY_STARTSEND, SYNCML_NS, _variant_t(true));
            m_hookResults.push_back(m_sync->SetItemStatus(Raw(List({answer})), Statuses({1})));
            return;
        }
        if (EventLong(event, L"EventType") != Q_EVENT_ITEM_RECEIVED)
            return;
        QItemsLib::IQItemPtr item(EventItem(event));
        const std::wstring file = TextOf(item, L"URI", TRE_NS);
        received.push_back(file);
        contents.push_back(ReadBytes(file)); // the file is there while its event is delivered
        m_hookResults.push_back(m_sync->SetItemStatus(Raw(List({item})), Statuses({1})));
    };
    // Flag 0x04 leaves CopyTRS aside: a "Sync" session; 0x01: the host answers per item.
    ASSERT_EQ(S_OK, m_sync->Send(Raw(List({})), Flags(0x05))) << QTestNarrow(ErrorText());
    Events(m_sync);
    m_collector->hook = nullptr;
    ASSERT_EQ(2u, received.size());
    EXPECT_NE(received[0], received[1]);
    EXPECT_EQ(L"same.jpg", CKFileUtilities::GetFilenameFromPath(received[0]));
    EXPECT_EQ(L"same (1).jpg", CKFileUtilities::GetFilenameFromPath(received[1]));
    EXPECT_EQ(std::string(5000, 'o'), contents[1]);
    EXPECT_NE(contents[0], contents[1]);
    EXPECT_TRUE(std::all_of(m_hookResults.begin(), m_hookResults.end(), [](HRESULT hr) { return hr == S_OK; }));
    // Both files went with the end of the session.
    EXPECT_FALSE(PathExists(received[0]));

    received.clear();
    ASSERT_EQ(S_OK, m_sync->Send(Raw(List({})), Flags(0x04))) << QTestNarrow(ErrorText());
    EXPECT_TRUE(OfType(Events(m_sync), Q_EVENT_ITEM_RECEIVED).empty());
}

// A CopyTRS Send: the phone's database copy read for what this PC lacks, the host's
// acknowledgements sent back as "copytrs_ack", so the next CopyTRS Send brings nothing.
TEST_F(QSyncTransfer, CopyTrsSendAcknowledgementsReachThePhone)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({Photo(L"one.jpg"), Photo(L"two.jpg")})), Flags(0)));
    Events(m_storage);
    QItemsLib::IQItemPtr syncConfig = Configuration(m_sync);
    CQSyncMLUtils::SetProperty(syncConfig, L"ClientID", TRANSFER_CONFIG_NS, _variant_t(L"OTHERPC-0002"));

    size_t received = 0;
    m_collector->hook = [&](const QItemsLib::IQItemPtr& event) {
        if (EventLong(event, L"EventType") != Q_EVENT_ITEM_RECEIVED)
            return;
        ++received;
        QItemsLib::IQItemPtr item(EventItem(event));
        m_hookResults.push_back(m_sync->SetItemStatus(Raw(List({item})), Statuses({1})));
    };
    ASSERT_EQ(S_OK, m_sync->Send(Raw(List({})), Flags(0))) << QTestNarrow(ErrorText());
    std::vector<QItemsLib::IQItemPtr> events = Events(m_sync);
    EXPECT_EQ(2u, received);
    EXPECT_EQ(Q_EVENT_FINISHED, EventLong(events.back(), L"EventType"));
    VARIANT_BOOL missing = VARIANT_TRUE;
    EXPECT_EQ(S_OK, m_sync->CopyTRSFailedOnOOM(&missing));
    EXPECT_EQ(VARIANT_FALSE, missing);

    received = 0;
    ASSERT_EQ(S_OK, m_sync->Send(Raw(List({})), Flags(0))) << QTestNarrow(ErrorText());
    Events(m_sync);
    m_collector->hook = nullptr;
    EXPECT_EQ(0u, received);
}

// Fetch: a file gone from the phone is that item's failure (ItemStatus 2) and the run goes on; a
// cancelled copy ends the Fetch with E_ABORT, the aborted event and no result, without waiting
// for any session.
TEST_F(QSyncTransfer, FetchOfMissingFilesAndCancelledCopies)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({Photo(L"kept.jpg"), Photo(L"gone.jpg")})), Flags(0)));
    Events(m_storage);
    auto phoneItem = [&](const wchar_t* path) {
        QItemsLib::IQItemPtr item = Item(L"image/jpeg", path);
        CQSyncMLUtils::SetProperty(item, L"StoragePath", TRANSFER_ITEM_NS, _variant_t(path));
        return item;
    };
    DeleteFileW((m_phone + L"\\C\\Data\\Temp\\gone.jpg").c_str());
    IQEnum* raw = nullptr;
    ASSERT_EQ(S_OK, m_sync->Fetch(Raw(List({phoneItem(L"C:\\Data\\Temp\\gone.jpg"), phoneItem(L"C:\\Data\\Temp\\kept.jpg")})),
                                  Flags(0), &raw))
        << QTestNarrow(ErrorText());
    QItemsLib::IQEnumPtr fetched(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
    ASSERT_EQ(1, CQSyncMLUtils::GetItemCount(fetched));
    std::vector<QItemsLib::IQItemPtr> events = OfType(Events(m_sync), Q_EVENT_ITEM_RECEIVED);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(2, EventLong(events[0], L"ItemStatus"));
    EXPECT_EQ(1, EventLong(events[1], L"ItemStatus"));
    for (const auto& event : events)
        EXPECT_EQ(Q_METHOD_FETCH, EventLong(event, L"Method"));

    // A file of three chunks, each followed by a pause: the cancel lands between them.
    WriteBytes(m_phone + L"\\C\\Data\\Temp\\long.jpg", std::string(3 << 20, 'x'));
    m_vexa.SetCopyDelay(1500);
    std::thread aborter([&] {
        Sleep(700);
        const auto start = std::chrono::steady_clock::now();
        m_sync->Abort(Flags(0));
        m_abortMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    });
    raw = reinterpret_cast<IQEnum*>(1);
    EXPECT_EQ(E_ABORT, m_sync->Fetch(Raw(List({phoneItem(L"C:\\Data\\Temp\\long.jpg")})), Flags(0), &raw));
    aborter.join();
    m_vexa.SetCopyDelay(0);
    EXPECT_EQ(nullptr, raw);
    EXPECT_LT(m_abortMs, 3000);
    events = Events(m_sync);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(Q_EVENT_ABORTED, EventLong(events.back(), L"EventType"));
}

// An asynchronous Enum returns at once without a list; its items and its end come as events and
// the object then takes the next request.
TEST_F(QSyncTransfer, AsynchronousEnumEndsInEvents)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({Photo(L"async.jpg")})), Flags(0)));
    Events(m_storage);
    IQEnum* raw = reinterpret_cast<IQEnum*>(1);
    ASSERT_EQ(S_OK, m_sync->Enum(Flags(kAsync), _variant_t(), &raw)) << QTestNarrow(ErrorText());
    EXPECT_EQ(nullptr, raw);
    ASSERT_TRUE(m_engine.WaitForIdle(20000));
    std::vector<QItemsLib::IQItemPtr> events = Events(m_sync);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(1u, OfType(events, Q_EVENT_ITEM_RECEIVED).size());
    EXPECT_EQ(Q_EVENT_FINISHED, EventLong(events.back(), L"EventType"));
    ASSERT_EQ(S_OK, m_sync->Enum(Flags(0), _variant_t(), &raw)) << QTestNarrow(ErrorText());
    QItemsLib::IQEnumPtr list(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
    EXPECT_EQ(1, CQSyncMLUtils::GetItemCount(list));
}

// The phone removed during a Send's file copy: the request ends with an error, never waits without
// end; the object refuses requests (56003) until the phone is back, then works again.
TEST_F(QSyncTransfer, PhoneRemovedDuringACopyAndBackAgain)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    QItemsLib::IQItemPtr big = Item(L"image/jpeg", L"big");
    WriteBytes(m_pc + L"\\big.jpg", std::string(3 << 20, 'b'));
    CQSyncMLUtils::SetProperty(big, L"URI", TRE_NS, _variant_t((m_pc + L"\\big.jpg").c_str()));
    m_vexa.SetCopyDelay(1500);
    std::thread remover([&] {
        Sleep(700);
        m_vexa.RemovePhone(m_serial);
    });
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = m_storage->Send(Raw(List({big})), Flags(0));
    remover.join();
    m_vexa.SetCopyDelay(0);
    EXPECT_TRUE(hr == kErrorXML || hr == E_ABORT) << std::hex << hr;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    m_engine.WaitForIdle(20000);
    EXPECT_EQ(kErrorXML, m_storage->Send(Raw(List({})), Flags(0)));
    EXPECT_NE(std::wstring::npos, ErrorText().find(L"56003"));

    ASSERT_EQ(0u, m_vexa.AddPhone(m_serial, L"Phone one"));
    for (int i = 0; i < 100; ++i) { // the arrival comes on the library's thread
        if (m_storage->Send(Raw(List({Photo(L"back" + std::to_wstring(i) + L".jpg")})), Flags(0)) == S_OK)
            break;
        Sleep(100);
    }
    EXPECT_LE(1u, Count("SELECT * FROM Image1"));
}

// 450 acknowledgements of one CopyTRS Send go out in objects of at most 200; none is left over.
TEST_F(QSyncTransfer, CopyTrsAcknowledgementsBeyondTwoHundredAllGoOut)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    const int kItems = 450;
    QItemsLib::IQEnumPtr items = CQSyncMLUtils::CreateItemList();
    for (int i = 0; i < kItems; ++i)
        CQSyncMLUtils::AppendItem(items, Item(L"image/jpeg", L"meta" + std::to_wstring(i)));
    ASSERT_EQ(S_OK, m_storage->Send(Raw(items), Flags(0))) << QTestNarrow(ErrorText());
    Events(m_storage);
    ASSERT_EQ(static_cast<size_t>(kItems), Count("SELECT * FROM Image1"));
    QItemsLib::IQItemPtr syncConfig = Configuration(m_sync);
    CQSyncMLUtils::SetProperty(syncConfig, L"ClientID", TRANSFER_CONFIG_NS, _variant_t(L"OTHERPC-0003"));

    std::atomic<size_t> received{0};
    m_collector->hook = [&](const QItemsLib::IQItemPtr& event) {
        if (EventLong(event, L"EventType") != Q_EVENT_ITEM_RECEIVED)
            return;
        ++received;
        m_sync->SetItemStatus(Raw(List({QItemsLib::IQItemPtr(EventItem(event))})), Statuses({1}));
    };
    ASSERT_EQ(S_OK, m_sync->Send(Raw(List({})), Flags(0))) << QTestNarrow(ErrorText());
    Events(m_sync);
    EXPECT_EQ(static_cast<size_t>(kItems), received.load());
    received = 0;
    ASSERT_EQ(S_OK, m_sync->Send(Raw(List({})), Flags(0))) << QTestNarrow(ErrorText());
    Events(m_sync);
    m_collector->hook = nullptr;
    EXPECT_EQ(0u, received.load());
}

// The phone's connection held by another application: EventType 8, the request returns (also an
// asynchronous one) and the object takes the next request.
TEST_F(QSyncTransfer, ConnectionHeldElsewhereEndsTheRequest)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    for (long flags : {0L, static_cast<long>(kAsync)}) {
        m_engine.FailStart(0x80200005);
        EXPECT_EQ(S_OK, m_storage->Send(Raw(List({Photo(L"held" + std::to_wstring(flags) + L".jpg")})), Flags(flags)));
        std::vector<QItemsLib::IQItemPtr> events = Events(m_storage);
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(Q_EVENT_CONNECTION_RESERVED, EventLong(events[0], L"EventType"));
    }
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({Photo(L"free.jpg")})), Flags(0))) << QTestNarrow(ErrorText());
    EXPECT_EQ(1u, ImagesTitled("free.jpg"));
}

// Abort during a CopyTRS Enum's database copy: the incoming side stops at its next check, the
// request ends with E_ABORT and the aborted event; the next Enum lists the phone again.
TEST_F(QSyncTransfer, AbortOfACopyTrsEnum)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({Photo(L"listed.jpg")})), Flags(0)));
    Events(m_storage);
    m_vexa.SetCopyDelay(1500);
    std::thread aborter([&] {
        Sleep(700);
        m_sync->Abort(Flags(0));
    });
    IQEnum* raw = reinterpret_cast<IQEnum*>(1);
    EXPECT_EQ(E_ABORT, m_sync->Enum(Flags(0), _variant_t(), &raw));
    aborter.join();
    m_vexa.SetCopyDelay(0);
    EXPECT_EQ(nullptr, raw);
    std::vector<QItemsLib::IQItemPtr> events = Events(m_sync);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(Q_EVENT_ABORTED, EventLong(events.back(), L"EventType"));
    EXPECT_TRUE(OfType(events, Q_EVENT_ITEM_RECEIVED).empty());
    ASSERT_EQ(S_OK, m_sync->Enum(Flags(0), _variant_t(), &raw)) << QTestNarrow(ErrorText());
    QItemsLib::IQEnumPtr list(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
    EXPECT_EQ(1, CQSyncMLUtils::GetItemCount(list));
}

// A Send refused before any session: a LinkType that is no number.
TEST_F(QSyncTransfer, SendRefusedBeforeItsSession)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    QItemsLib::IQItemPtr a = Photo(L"a.jpg"), b = Photo(L"b.jpg");
    QItemsLib::IQItemPtr link = Link(a, b, 0);
    CQSyncMLUtils::SetProperty(link, L"LinkType", TRE_NS, _variant_t(L"one"));
    EXPECT_EQ(kErrorXML, m_storage->Send(Raw(List({a, b, link})), Flags(0)));
    EXPECT_NE(std::wstring::npos, ErrorText().find(L"<errorcode>1010</errorcode>"));
    EXPECT_TRUE(Events(m_storage).empty());
    EXPECT_EQ(0u, Count("SELECT * FROM Image1"));
}

// The 1000-byte reserve at its edge: a named storage may keep exactly 1000 bytes, the automatic
// choice passes over a storage that would; each file lowers the chosen storage's figure.
TEST_F(QSyncTransfer, StorageReserveAtItsEdge)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    QItemsLib::IQItemPtr config = Configuration(m_storage);
    QItemsLib::IQEnumPtr storages(static_cast<IUnknown*>(CQSyncMLUtils::GetProperty(config, L"Storages", TRANSFER_CONFIG_NS)));
    QItemsLib::IQItemPtr c = storages->Find(L"StorageID", TRANSFER_CONFIG_NS, _variant_t(L"c"));
    QItemsLib::IQItemPtr e = storages->Find(L"StorageID", TRANSFER_CONFIG_NS, _variant_t(L"e"));
    ASSERT_TRUE(c && e);
    auto photoOf = [&](const std::wstring& name, size_t size) {
        QItemsLib::IQItemPtr item = Item(L"image/jpeg", name);
        WriteBytes(m_pc + L"\\" + name, std::string(size, 'r'));
        CQSyncMLUtils::SetProperty(item, L"URI", TRE_NS, _variant_t((m_pc + L"\\" + name).c_str()));
        return item;
    };
    auto freeOf = [](const QItemsLib::IQItemPtr& storage) {
        _variant_t value = CQSyncMLUtils::GetProperty(storage, L"FreeMemory", TRANSFER_CONFIG_NS);
        value.ChangeType(VT_UI8);
        return value.ullVal;
    };
    CQSyncMLUtils::SetProperty(c, L"FreeMemory", TRANSFER_CONFIG_NS, _variant_t(5000LL));
    CQSyncMLUtils::SetProperty(e, L"FreeMemory", TRANSFER_CONFIG_NS, _variant_t(100000LL));
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({photoOf(L"auto.jpg", 4000)})), Flags(0))) << QTestNarrow(ErrorText());
    EXPECT_TRUE(PathExists(m_phone + L"\\Memory card\\Temp\\auto.jpg"));
    EXPECT_EQ(96000u, freeOf(e));

    CQSyncMLUtils::SetProperty(config, L"TargetStorageID", TRANSFER_CONFIG_NS, _variant_t(L"c"));
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({photoOf(L"named.jpg", 4000)})), Flags(0))) << QTestNarrow(ErrorText());
    EXPECT_TRUE(PathExists(m_phone + L"\\C\\Data\\Temp\\named.jpg"));
    EXPECT_EQ(1000u, freeOf(c));
    Events(m_storage);
    EXPECT_EQ(kErrorXML, m_storage->Send(Raw(List({photoOf(L"one.jpg", 1)})), Flags(0)));
    EXPECT_NE(std::wstring::npos, ErrorText().find(L"58009"));
}

// Faults of the engine and the phone in a Send: each ends the request within a bound with the
// host told, and the object takes the next request.
TEST_F(QSyncTransfer, EngineAndPhoneFaultsEndTheSendWithinBound)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    struct Case {
        const char* name;
        SyncMLStep step;
        SyncMLFaultKind kind;
        DWORD value;
        HRESULT expected;
        long lastEvent;
    };
    const Case cases[] = {
        {"phone memory full", SYNCML_STEP_OUTGOING_OBJECT, SYNCML_FAULT_ERROR_END, 0x80300001, kErrorXML, Q_EVENT_ERROR},
        {"engine error, session goes on", SYNCML_STEP_OUTGOING_COUNT, SYNCML_FAULT_ERROR, 0x80100010, kErrorXML,
         Q_EVENT_FINISHED},
        {"engine stalled 2 s", SYNCML_STEP_OUTGOING_COUNT, SYNCML_FAULT_STALL, 2, S_OK, Q_EVENT_FINISHED},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine.Reset();
        m_engine.SetFault(c.step, SYNCML_ANY_INDEX, c.kind, c.value);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.expected, m_storage->Send(Raw(List({Photo(L"f" + std::to_wstring(++n) + L".jpg")})), Flags(0)));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        std::vector<QItemsLib::IQItemPtr> events = Events(m_storage);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(c.lastEvent, EventLong(events.back(), L"EventType"));
        if (c.expected == kErrorXML) {
            EXPECT_FALSE(OfType(events, Q_EVENT_ERROR).empty());
        }
        m_engine.Reset();
        ASSERT_EQ(S_OK, m_storage->Send(Raw(List({Photo(L"ok" + std::to_wstring(n) + L".jpg")})), Flags(0)))
            << QTestNarrow(ErrorText());
        Events(m_storage);
    }
}

// Abort while the engine waits for the host's status of a received item: the wait ends at once,
// not after its 100 s, and the Send ends aborted.
TEST_F(QSyncTransfer, AbortWhileWaitingForTheHostsItemStatus)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({Photo(L"wait.jpg")})), Flags(0)));
    Events(m_storage);
    QItemsLib::IQItemPtr syncConfig = Configuration(m_sync);
    CQSyncMLUtils::SetProperty(syncConfig, L"ClientID", TRANSFER_CONFIG_NS, _variant_t(L"OTHERPC-0004"));
    std::atomic<bool> itemArrived{false};
    m_collector->hook = [&](const QItemsLib::IQItemPtr& event) {
        if (EventLong(event, L"EventType") == Q_EVENT_ITEM_RECEIVED)
            itemArrived = true; // and no answer
    };
    std::thread aborter([&] {
        for (int i = 0; i < 200 && !itemArrived; ++i)
            Sleep(50);
        Sleep(300);
        m_sync->Abort(Flags(0));
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(E_ABORT, m_sync->Send(Raw(List({})), Flags(0x05)));
    aborter.join();
    m_collector->hook = nullptr;
    EXPECT_TRUE(itemArrived.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    std::vector<QItemsLib::IQItemPtr> events = Events(m_sync);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(Q_EVENT_ABORTED, EventLong(events.back(), L"EventType"));
}

// Abort while the engine is stalled (it sees the abort only at its next step): each request ends
// aborted once the engine goes on, and Abort returns with it, not after its 100 s; no error is
// reported and the object takes the next request. A delete whose confirmation never came is not
// reported deleted.
TEST_F(QSyncTransfer, AbortDuringAStalledEngineEndsEachRequest)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    QItemsLib::IQItemPtr kept = Photo(L"kept.jpg");
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({kept, Photo(L"listed.jpg")})), Flags(0))) << QTestNarrow(ErrorText());
    Events(m_storage);
    constexpr DWORD kStallSeconds = 5;
    IQEnum* raw = nullptr;
    auto enumerate = [&](IQTransfer* transfer) {
        raw = nullptr;
        const HRESULT hr = transfer->Enum(Flags(0), _variant_t(), &raw);
        if (raw)
            raw->Release();
        return hr;
    };
    struct Case {
        const char* name;
        IQTransfer* transfer;
        SyncMLStep step;
        const wchar_t* reached; // the engine's log line just before the stall's step
        std::function<HRESULT()> request;
        bool engineError = false; // an engine error just before the stall: reported, then the abort
    };
    // The sync object lists by CopyTRS (Abort only flags the session); the storage object, its
    // CopyTRS version dropped, by BrowseQC (Abort reaches the engine).
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({})), Flags(0x04)));
    Events(m_storage);
    const Case cases[] = {
        {"Send, stalled before the count", m_storage, SYNCML_STEP_OUTGOING_COUNT, L"SetIncomingObjectCount(",
         [&] { return m_storage->Send(Raw(List({Photo(L"stalled.jpg")})), Flags(0)); }},
        {"Send, stalled before the phone's status", m_storage, SYNCML_STEP_OUTGOING_STATUS, L"GetOutgoingObject(0)=",
         [&] { return m_storage->Send(Raw(List({Photo(L"unconfirmed.jpg")})), Flags(0)); }},
        {"Delete, stalled before the phone's status", m_storage, SYNCML_STEP_OUTGOING_STATUS, L"GetOutgoingObject(0)=",
         [&] { return m_storage->Delete(Raw(List({kept})), Flags(0)); }},
        {"BrowseQC Enum, stalled before an item", m_storage, SYNCML_STEP_INCOMING_OBJECT, L"SetIncomingObjectCount(",
         [&] { return enumerate(m_storage); }},
        {"CopyTRS Enum, stalled at the start", m_sync, SYNCML_STEP_BEGIN, L"Start()",
         [&] { return enumerate(m_sync); }},
        {"CopyTRS Send, stalled before the phone's answer", m_sync, SYNCML_STEP_INCOMING_OBJECT, L"SetIncomingObjectCount(",
         [&] { return m_sync->Send(Raw(List({})), Flags(0)); }},
        {"acknowledgement session, stalled before its object", m_storage, SYNCML_STEP_OUTGOING_OBJECT,
         L"GetOutgoingObjectCount()=", [&] { return m_storage->SetItemStatus(Raw(List({Item(L"image/jpeg", L"ack")})), Statuses({1})); }},
        {"Send, an engine error and then a stall", m_storage, SYNCML_STEP_OUTGOING_COUNT, L"OnError(",
         [&] { return m_storage->Send(Raw(List({Photo(L"erred.jpg")})), Flags(0)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine.Reset();
        if (c.engineError)
            m_engine.SetFault(c.step, SYNCML_ANY_INDEX, SYNCML_FAULT_ERROR, 0x80100010);
        m_engine.SetFault(c.step, SYNCML_ANY_INDEX, SYNCML_FAULT_STALL, kStallSeconds);
        m_abortMs = -1;
        std::thread aborter([&] {
            // Once the session is at the stall (or at most 10 s), with time to be inside it.
            for (int i = 0; i < 200 && m_engine.Log().find(c.reached) == std::wstring::npos; ++i)
                Sleep(50);
            Sleep(500);
            const auto asked = std::chrono::steady_clock::now();
            c.transfer->Abort(Flags(0));
            m_abortMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
        });
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = c.request();
        const auto took = std::chrono::steady_clock::now() - start;
        aborter.join();
        EXPECT_EQ(E_ABORT, hr) << QTestNarrow(ErrorText());
        EXPECT_GE(took, std::chrono::seconds(kStallSeconds - 1)); // the request outlived the stall
        EXPECT_LT(took, std::chrono::seconds(30));
        EXPECT_GE(m_abortMs, 0);
        EXPECT_LT(m_abortMs, 20000);
        std::vector<QItemsLib::IQItemPtr> events = Events(c.transfer);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(Q_EVENT_ABORTED, EventLong(events.back(), L"EventType"));
        EXPECT_EQ(c.engineError ? 1u : 0u, OfType(events, Q_EVENT_ERROR).size());
        EXPECT_TRUE(OfType(events, Q_EVENT_ITEM_DELETED).empty());
        m_engine.Reset();
        // Delete keeps no stored error of the aborted request; Enum lists again.
        ASSERT_EQ(S_OK, c.transfer->Delete(Raw(List({})), Flags(0))) << QTestNarrow(ErrorText());
        ASSERT_EQ(S_OK, enumerate(c.transfer)) << QTestNarrow(ErrorText());
        Events(c.transfer);
    }
}

// Delete and acknowledgement sessions under the phone's and the engine's faults: each returns
// within a bound with its failure returned and reported; a delete is reported (EventType 7) only
// when the phone confirmed it; after a lost connection the object refuses requests until the
// phone is back.
TEST_F(QSyncTransfer, DeleteAndAcknowledgementSessionsUnderFaults)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    struct Case {
        const char* name;
        bool acknowledgement; // else a Delete
        std::function<void()> fault;
        HRESULT expected;
        const wchar_t* code; // in the returned error
        long lastEvent;
        bool confirmed; // the phone took the document; a refused one is each item's ItemStatus 2
    };
    const Case cases[] = {
        {"phone refuses the delete", false, [&] { m_engine.SetPhoneStatus(SYNCML_ANY_INDEX, 2); }, S_OK, nullptr,
         Q_EVENT_FINISHED, false},
        {"phone memory full, delete", false,
         [&] { m_engine.SetFault(SYNCML_STEP_OUTGOING_OBJECT, SYNCML_ANY_INDEX, SYNCML_FAULT_ERROR_END, 0x80300001); },
         kErrorXML, L"<errorcode>47005</errorcode>", Q_EVENT_ERROR, false},
        {"connection lost, delete", false,
         [&] { m_engine.SetFault(SYNCML_STEP_OUTGOING_OBJECT, SYNCML_ANY_INDEX, SYNCML_FAULT_LOST_CONNECTION); },
         kErrorXML, L"<errorcode>47006</errorcode>", Q_EVENT_ERROR, false},
        {"engine stalled 2 s, delete", false,
         [&] { m_engine.SetFault(SYNCML_STEP_OUTGOING_OBJECT, SYNCML_ANY_INDEX, SYNCML_FAULT_STALL, 2); }, S_OK,
         nullptr, Q_EVENT_FINISHED, true},
        {"phone refuses the acknowledgements", true, [&] { m_engine.SetPhoneStatus(SYNCML_ANY_INDEX, 2); }, S_OK,
         nullptr, Q_EVENT_FINISHED, false},
        {"phone memory full, acknowledgements", true,
         [&] { m_engine.SetFault(SYNCML_STEP_OUTGOING_OBJECT, SYNCML_ANY_INDEX, SYNCML_FAULT_ERROR_END, 0x80300001); },
         kErrorXML, L"<errorcode>47005</errorcode>", Q_EVENT_ERROR, false},
        {"connection lost, acknowledgements", true,
         [&] { m_engine.SetFault(SYNCML_STEP_OUTGOING_OBJECT, SYNCML_ANY_INDEX, SYNCML_FAULT_LOST_CONNECTION); },
         kErrorXML, L"<errorcode>47006</errorcode>", Q_EVENT_ERROR, false},
        {"engine error at the end, acknowledgements", true,
         [&] { m_engine.SetFault(SYNCML_STEP_END, SYNCML_ANY_INDEX, SYNCML_FAULT_ERROR_END, 0x80100010); }, kErrorXML,
         L"<errorcode>47001</errorcode>", Q_EVENT_ERROR, false},
        {"engine stalled 2 s, acknowledgements", true,
         [&] { m_engine.SetFault(SYNCML_STEP_OUTGOING_OBJECT, SYNCML_ANY_INDEX, SYNCML_FAULT_STALL, 2); }, S_OK,
         nullptr, Q_EVENT_FINISHED, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine.Reset();
        const std::wstring title = L"d" + std::to_wstring(++n) + L".jpg";
        QItemsLib::IQItemPtr photo = Photo(title);
        ASSERT_EQ(S_OK, m_storage->Send(Raw(List({photo})), Flags(0))) << QTestNarrow(ErrorText());
        Events(m_storage);
        c.fault();
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = c.acknowledgement ? m_storage->SetItemStatus(Raw(List({photo})), Statuses({1}))
                                             : m_storage->Delete(Raw(List({photo})), Flags(0));
        const std::wstring text = hr == kErrorXML ? ErrorText() : std::wstring();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(c.expected, hr) << QTestNarrow(text);
        if (c.code) {
            EXPECT_NE(std::wstring::npos, text.find(c.code)) << QTestNarrow(text);
        }
        std::vector<QItemsLib::IQItemPtr> events = Events(m_storage);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(c.lastEvent, EventLong(events.back(), L"EventType"));
        for (const auto& event : events) { // deleted items carry Method 1 whatever request runs
            if (EventLong(event, L"EventType") != Q_EVENT_ITEM_DELETED) {
                EXPECT_EQ(c.acknowledgement ? Q_METHOD_SET_ITEM_STATUS : Q_METHOD_DELETE, EventLong(event, L"Method"));
            }
        }
        EXPECT_EQ(c.expected == kErrorXML, !OfType(events, Q_EVENT_ERROR).empty());
        const bool refused = c.expected == S_OK && !c.confirmed;
        std::vector<QItemsLib::IQItemPtr> statuses = OfType(events, Q_EVENT_ITEM_STATUS);
        ASSERT_EQ(refused ? 1u : 0u, statuses.size());
        if (refused) {
            EXPECT_EQ(2, EventLong(statuses[0], L"ItemStatus"));
            EXPECT_EQ(IdOf(photo), IdOf(QItemsLib::IQItemPtr(EventItem(statuses[0]))));
        }
        if (!c.acknowledgement) {
            EXPECT_EQ(c.confirmed ? 1u : 0u, OfType(events, Q_EVENT_ITEM_DELETED).size());
            EXPECT_EQ(c.confirmed ? 0u : 1u, ImagesTitled(QTestNarrow(title)));
        }
        m_engine.Reset();
        if (c.code && std::wstring(c.code).find(L"47006") != std::wstring::npos) {
            EXPECT_EQ(kErrorXML, m_storage->Send(Raw(List({})), Flags(0)));
            EXPECT_NE(std::wstring::npos, ErrorText().find(L"56003"));
            m_vexa.RemovePhone(m_serial);
            ASSERT_EQ(0u, m_vexa.AddPhone(m_serial, L"Phone one"));
            for (int i = 0; i < 100 && m_storage->Send(Raw(List({})), Flags(0)) != S_OK; ++i)
                Sleep(100); // the arrival comes on the library's thread
        }
        // The next request starts from its own outcome, not this one's.
        ASSERT_EQ(S_OK, m_storage->Send(Raw(List({Photo(L"next" + std::to_wstring(n) + L".jpg")})), Flags(0)))
            << QTestNarrow(ErrorText());
        Events(m_storage);
    }
}

// The phone's memory really full (its drive "C:" left with little or no room, the PC's figure of
// it stale): with no room even for the sync-init document every request is refused with 58009
// before a session; with room for that document, a media file the PC copies fails with 58009, and
// what the phone's QSync service cannot store (a message body, metadata its store has no room to
// grow for) is the phone's memory full (47005, 0x80300001); a CopyTRS Send finds no database
// copy (CopyTRSFailedOnOOM), a CopyTRS Enum fails; deletes still go through. Nothing half-stored
// stays, and the object works again once there is room.
TEST_F(QSyncTransfer, PhoneMemoryReallyFull)
{
    ASSERT_NO_FATAL_FAILURE(Discover());
    QItemsLib::IQItemPtr old = Photo(L"old.jpg");
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({old})), Flags(0))) << QTestNarrow(ErrorText());
    Events(m_storage);
    QItemsLib::IQItemPtr config = Configuration(m_storage);
    CQSyncMLUtils::SetProperty(config, L"TargetStorageID", TRANSFER_CONFIG_NS, _variant_t(L"c"));
    auto bigPhoto = [&](const std::wstring& name) {
        QItemsLib::IQItemPtr item = Item(L"image/jpeg", name);
        WriteBytes(m_pc + L"\\" + name, std::string(100000, 'p'));
        CQSyncMLUtils::SetProperty(item, L"URI", TRE_NS, _variant_t((m_pc + L"\\" + name).c_str()));
        return item;
    };
    auto sms = [&] {
        QItemsLib::IQItemPtr item = Item(L"application/vnd.zelvar.tre.sms", L"long message");
        CQSyncMLUtils::SetProperty(item, L"MessageText", TRE_NS, _variant_t(std::wstring(20000, L'm').c_str()));
        return item;
    };
    auto album = [&] { return Item(L"application/vnd.zelvar.tre.album", std::wstring(60000, L'a')); };
    IQEnum* raw = nullptr;
    const std::wstring initFile = m_phone + L"\\C\\data\\sync\\temp\\QSyncInit.xml";
    constexpr LONGLONG kRoomForTheDocument = 2000;
    struct Case {
        const char* name;
        LONGLONG room; // on "C:"
        std::function<HRESULT()> request;
        HRESULT expected;
        std::vector<const wchar_t*> codes; // in the returned error
        bool session;
    };
    const Case cases[] = {
        {"no room for the sync-init document", 0,
         [&] {
             DeleteFileW(initFile.c_str());
             return m_storage->Send(Raw(List({bigPhoto(L"none.jpg")})), Flags(0));
         },
         kErrorXML, {L"<errorcode>58009</errorcode>"}, false},
        {"the PC's copy of a media file", kRoomForTheDocument,
         [&] { return m_storage->Send(Raw(List({bigPhoto(L"big.jpg")})), Flags(0)); }, kErrorXML,
         {L"<errorcode>58009</errorcode>"}, true},
        {"a message body the phone writes", kRoomForTheDocument,
         [&] { return m_storage->Send(Raw(List({sms()})), Flags(0)); }, kErrorXML,
         {L"<errorcode>47005</errorcode>", L"0x80300001"}, true},
        {"metadata the store has no room for", kRoomForTheDocument,
         [&] { return m_storage->Send(Raw(List({album()})), Flags(0)); }, kErrorXML,
         {L"<errorcode>47005</errorcode>", L"0x80300001"}, true},
        {"a CopyTRS Enum", kRoomForTheDocument,
         [&] {
             raw = reinterpret_cast<IQEnum*>(1);
             return m_sync->Enum(Flags(0), _variant_t(), &raw);
         },
         kErrorXML, {}, true},
    };
    const size_t objects = Count("SELECT * FROM Object1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine.Reset();
        m_vexa.LimitFreeMemory(m_serial, L"C:", c.room);
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = c.request();
        const std::wstring text = hr == kErrorXML ? ErrorText() : std::wstring();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(c.expected, hr) << QTestNarrow(text);
        for (const wchar_t* code : c.codes)
            EXPECT_NE(std::wstring::npos, text.find(code)) << QTestNarrow(text);
        std::vector<QItemsLib::IQItemPtr> events = Events(m_storage);
        std::vector<QItemsLib::IQItemPtr> syncEvents = Events(m_sync);
        events.insert(events.end(), syncEvents.begin(), syncEvents.end());
        EXPECT_EQ(c.session, !events.empty());
        if (c.session) {
            EXPECT_EQ(Q_EVENT_ERROR, EventLong(events.back(), L"EventType"));
        }
        EXPECT_EQ(objects, Count("SELECT * FROM Object1"));
    }
    EXPECT_FALSE(PathExists(m_phone + L"\\C\\Data\\Temp\\big.jpg"));
    EXPECT_EQ(nullptr, raw);

    // A CopyTRS Send: the phone answers, but without room for its database copy; the request
    // ends without an event and the host can ask why.
    m_engine.Reset();
    ASSERT_EQ(S_OK, m_sync->Send(Raw(List({})), Flags(0))) << QTestNarrow(ErrorText());
    std::vector<QItemsLib::IQItemPtr> events = Events(m_sync);
    EXPECT_TRUE(OfType(events, Q_EVENT_ITEM_RECEIVED).empty());
    EXPECT_TRUE(OfType(events, Q_EVENT_FINISHED).empty());
    VARIANT_BOOL failedOnMemory = VARIANT_FALSE;
    EXPECT_EQ(S_OK, m_sync->CopyTRSFailedOnOOM(&failedOnMemory));
    EXPECT_EQ(VARIANT_TRUE, failedOnMemory);

    // A delete frees room: it goes through on the full phone.
    ASSERT_EQ(S_OK, m_storage->Delete(Raw(List({old})), Flags(0))) << QTestNarrow(ErrorText());
    EXPECT_EQ(1u, OfType(Events(m_storage), Q_EVENT_ITEM_DELETED).size());
    EXPECT_EQ(0u, ImagesTitled("old.jpg"));

    m_vexa.LimitFreeMemory(m_serial, L"C:", -1);
    ASSERT_EQ(S_OK, m_storage->Send(Raw(List({sms(), album()})), Flags(0))) << QTestNarrow(ErrorText());
    Events(m_storage);
    EXPECT_EQ(objects + 1, Count("SELECT * FROM Object1")); // two more, the deleted photo gone
    ASSERT_EQ(S_OK, m_sync->Send(Raw(List({})), Flags(0))) << QTestNarrow(ErrorText());
    Events(m_sync);
    EXPECT_EQ(S_OK, m_sync->CopyTRSFailedOnOOM(&failedOnMemory));
    EXPECT_EQ(VARIANT_FALSE, failedOnMemory);
}
