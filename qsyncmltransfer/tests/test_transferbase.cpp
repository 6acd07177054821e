// The transfer base over a test class served by a simulated phone: state, events, item status
// bookkeeping, temporary folders, device facts, storages, medium, the registry cache, removal.
#include "TransferTestSupport.h"

#include <thread>

#include "KFileUtilities.h"

namespace {

class TransferBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.IsLoaded());
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(sim, L"QTransferBase", root));
        // The memory card as a drive the capability document's TempDir names.
        sim.SetPhoneValue(L"SN1", L"Drive2", L"Location", L"E:\\");
        transfer = NewTestTransfer();
        ASSERT_TRUE(transfer);
        collector = new EventCollector;
        cookie = Subscribe(transfer->GetUnknown(), collector);
        ASSERT_NE(0u, cookie);
    }
    void TearDown() override
    {
        transfer.Release();
        collector.Release();
        DeleteTree(root);
    }
    std::vector<QItemsLib::IQItemPtr> Events()
    {
        EXPECT_TRUE(transfer->FlushEvents(-1));
        return collector->Take();
    }
    // Events raised on another thread: wait until count have arrived (or 5 s have passed).
    std::vector<QItemsLib::IQItemPtr> EventsFromAnotherThread(size_t count)
    {
        std::vector<QItemsLib::IQItemPtr> events;
        for (int i = 0; i < 500 && events.size() < count; ++i) {
            std::vector<QItemsLib::IQItemPtr> more = Events();
            events.insert(events.end(), more.begin(), more.end());
            if (events.size() < count)
                Sleep(10);
        }
        return events;
    }

    CVexaSimControl sim;
    std::wstring root;
    CComPtr<TestTransfer> transfer;
    CComPtr<EventCollector> collector;
    DWORD cookie = 0;
};

int ErrorCode(const CKException& error)
{
    int code = 0;
    error.TryGetErrorCode(code);
    return code;
}

template <class F>
int CodeOf(F call)
{
    try {
        call();
    } catch (const CKException& error) {
        return ErrorCode(error);
    }
    return 0;
}

} // namespace

TEST_F(TransferBase, StateCheckAndTransferUID)
{
    EXPECT_EQ(L"-tst", transfer->CreateTransferUID(nullptr, L"-tst"));
    EXPECT_EQ(Q_ERROR_NOT_INITIALIZED, CodeOf([&] { transfer->CheckState(); }));
    transfer->m_disconnected = true;
    EXPECT_EQ(Q_ERROR_NOT_INITIALIZED, CodeOf([&] { transfer->CheckState(); }));
    transfer->Init(L"SN1");
    EXPECT_EQ(Q_ERROR_DISCONNECTED, CodeOf([&] { transfer->CheckState(); }));
    transfer->m_disconnected = false;
    EXPECT_EQ(0, CodeOf([&] { transfer->CheckState(); }));
    EXPECT_EQ(L"SN1-tst", transfer->GetTransferUID(nullptr));
    EXPECT_EQ(L"ABC-tst", transfer->GetTransferUID(L"ABC"));
    try {
        transfer->m_disconnected = true;
        transfer->CheckState();
    } catch (const CKException& error) {
        EXPECT_NE(std::wstring::npos, error.GetXML().find(L"Transfer object has disconnected from the device."));
        EXPECT_NE(std::wstring::npos, error.GetXML().find(L"CQSyncMLTransferBase&lt;class CTestTransfer&gt;::CheckState"));
    }
}

TEST_F(TransferBase, EventKindsCarryTheirProperties)
{
    transfer->Init(L"SN1");
    transfer->m_done = 5000000000LL; // above 32 bits
    transfer->m_total = 6000000000LL;
    transfer->m_doneItemCount = 1;
    transfer->m_totalItemCount = 2;
    QItemsLib::IQItemPtr item = transfer->CreateItem();
    transfer->DispatchEvent(Q_METHOD_SEND, Q_EVENT_FINISHED, IUnknownPtr());
    transfer->DispatchEventError(Q_METHOD_ENUM, L"<error/>");
    transfer->DispatchEventItem(Q_METHOD_FETCH, Q_EVENT_ITEM_RECEIVED, 1, IUnknownPtr(item));
    transfer->DispatchEventProgress(Q_METHOD_SEND, IUnknownPtr(), 10, 20, false);
    transfer->DispatchEventProgress(Q_METHOD_SEND, IUnknownPtr(item), 0, 0, true);
    std::vector<QItemsLib::IQItemPtr> events = Events();
    ASSERT_EQ(5u, events.size());

    _variant_t plainItem = EventValue(events[0], L"Item");
    EXPECT_EQ(VT_UNKNOWN, plainItem.vt);
    EXPECT_EQ(nullptr, plainItem.punkVal);
    EXPECT_EQ(Q_METHOD_SEND, EventLong(events[0], L"Method"));
    EXPECT_EQ(VT_I4, EventValue(events[0], L"EventType").vt);

    EXPECT_EQ(Q_EVENT_ERROR, EventLong(events[1], L"EventType"));
    EXPECT_EQ(L"<error/>", CKVariant::ToString(EventValue(events[1], L"ErrorXML")));
    EXPECT_EQ(VT_EMPTY, EventValue(events[1], L"Item").vt);

    EXPECT_EQ(1, EventLong(events[2], L"ItemStatus"));
    EXPECT_EQ(static_cast<IUnknown*>(item.GetInterfacePtr()), EventValue(events[2], L"Item").punkVal);
    EXPECT_EQ(VT_EMPTY, EventValue(events[2], L"ErrorXML").vt);

    EXPECT_EQ(Q_EVENT_PROGRESS, EventLong(events[3], L"EventType"));
    EXPECT_EQ(L"SN1", CKVariant::ToString(EventValue(events[3], L"SerialNumber")));
    EXPECT_EQ(VT_I8, EventValue(events[3], L"Done").vt);
    EXPECT_EQ(5000000000LL, EventValue(events[3], L"Done").llVal);
    EXPECT_EQ(6000000000LL, EventValue(events[3], L"Total").llVal);
    EXPECT_EQ(2, EventValue(events[3], L"TotalItemCount").llVal);
    EXPECT_EQ(10, EventValue(events[3], L"DoneItem").llVal);
    EXPECT_EQ(VT_EMPTY, EventValue(events[3], L"Item").vt);
    EXPECT_EQ(VT_EMPTY, EventValue(events[3], L"StartSend", SYNCML_NS).vt);

    _variant_t startSend = EventValue(events[4], L"StartSend", SYNCML_NS);
    EXPECT_EQ(VT_BOOL, startSend.vt);
    EXPECT_EQ(VARIANT_TRUE, startSend.boolVal);
    EXPECT_EQ(VT_UNKNOWN, EventValue(events[4], L"Item").vt);
}

TEST_F(TransferBase, StatusEventsCarryTheRunningMethodInRecordingOrder)
{
    transfer->Init(L"SN1");
    transfer->m_method = Q_METHOD_DELETE;
    std::vector<QItemsLib::IQItemPtr> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(transfer->CreateItem());
        transfer->AddOutgoingItemToIndexMap(4, items.back());
    }
    transfer->AddOutgoingItemToIndexMap(4, items[0]); // recorded twice, reported twice
    transfer->DispatchStatusEvents(9, 1);             // nothing recorded under 9
    transfer->DispatchStatusEvents(4, 3);
    std::vector<QItemsLib::IQItemPtr> events = Events();
    ASSERT_EQ(4u, events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(Q_METHOD_DELETE, EventLong(events[i], L"Method"));
        EXPECT_EQ(Q_EVENT_ITEM_STATUS, EventLong(events[i], L"EventType"));
        EXPECT_EQ(3, EventLong(events[i], L"ItemStatus"));
        EXPECT_EQ(static_cast<IUnknown*>(items[i % 3].GetInterfacePtr()), EventValue(events[i], L"Item").punkVal);
    }
}

TEST_F(TransferBase, IncomingStatusKeysJoinBothFormsOfOneGuid)
{
    const std::wstring pc = L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    const std::wstring phone = L"0a1b2c3d4e5f60718293a4b5c6d7e8f9";
    EXPECT_EQ(Q_ITEM_STATUS_DEFAULT, transfer->GetItemStatus(pc));
    transfer->AddIncomingObjectToStatusMap(pc, 1);
    transfer->AddIncomingObjectToStatusMap(phone, 3); // the same item: the last value wins
    EXPECT_TRUE(transfer->IsItemStatusSet(phone));
    EXPECT_EQ(3, transfer->GetItemStatus(L"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"));
    transfer->RemoveItemStatus(L"0A1B2C3D4E5F60718293A4B5C6D7E8F9");
    EXPECT_FALSE(transfer->IsItemStatusSet(pc));
    EXPECT_EQ(Q_ITEM_STATUS_DEFAULT, transfer->GetItemStatus(pc));
    transfer->AddIncomingObjectToStatusMap(L"Not-A-Guid", 4);
    EXPECT_EQ(4, transfer->GetItemStatus(L"not-a-guid"));
    EXPECT_EQ(L"", transfer->GetCurrentItemGUID());
}

TEST_F(TransferBase, EachObjectHasItsOwnTemporaryFolder)
{
    CComPtr<TestTransfer> other = NewTestTransfer();
    ASSERT_TRUE(other);
    const std::wstring mine = transfer->GetTempFolder();
    const std::wstring theirs = other->GetTempFolder();
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(CKFileUtilities::ConcatPathname(CKFileUtilities::GetTempDirectory(), L"SyncMLTemp"),
              CKFileUtilities::GetPathFromFilename(mine).substr(0, CKFileUtilities::GetPathFromFilename(mine).size() - 1));
    WriteBytes(theirs + L"\\in-use.bin", "data");
    transfer->Clear();
    EXPECT_TRUE(PathExists(theirs + L"\\in-use.bin"));
    EXPECT_FALSE(PathExists(mine));
    EXPECT_EQ(mine, transfer->GetTempFolder()); // the same path, created again
    EXPECT_TRUE(PathExists(mine));
    other.Release();
    EXPECT_FALSE(PathExists(theirs));
}

// Clearing when the folder is gone leaves it gone, again and again; a file in the folder's place
// is still the failure it was (2001), never taken for an absent folder.
TEST_F(TransferBase, ClearingAnAbsentTemporaryFolder)
{
    const std::wstring mine = transfer->GetTempFolder();
    transfer->Clear();
    transfer->Clear();
    transfer->ClearPCTempFolder();
    EXPECT_FALSE(PathExists(mine));
    WriteBytes(mine, "not a folder");
    EXPECT_EQ(K_ERROR_CREATE_DIRECTORY, CodeOf([&] { transfer->ClearPCTempFolder(); }));
    DeleteFileW(mine.c_str());
}

TEST_F(TransferBase, DeviceFactsStoragesAndMedium)
{
    sim.SetPhoneValue(L"SN1", L"Device", L"SoftwareVersion", L"v 06.40");
    transfer->Init(L"SN1");
    transfer->GetDeviceInformation(L"SN1");
    QItemsLib::IQItemPtr config = transfer->m_configuration;
    EXPECT_EQ(L"06.40", CKVariant::ToString(CQSyncMLUtils::GetProperty(config, L"SoftwareVersion", TRANSFER_CONFIG_NS)));
    _variant_t type = CQSyncMLUtils::GetProperty(config, L"QCType", TRANSFER_CONFIG_NS);
    EXPECT_EQ(VT_UI4, type.vt);
    EXPECT_EQ(2u, type.ulVal);
    EXPECT_EQ(L"VX-0001", CKVariant::ToString(CQSyncMLUtils::GetProperty(config, L"ProductCode", TRANSFER_CONFIG_NS)));
    EXPECT_EQ(L"Phone one", CKVariant::ToString(CQSyncMLUtils::GetProperty(config, L"Name", TRANSFER_CONFIG_NS)));
    EXPECT_TRUE(transfer->IsBluetoothConnection(L"SN1"));

    // The phone names E: before C:, in its TempDir order; a drive it does not name is dropped
    // from the list and from the count and sums.
    MSXML2::IXMLDOMDocument2Ptr capability = CQDeviceInfo::GetCapabilityObject(&transfer->m_vexaAPI, L"SN1");
    sim.SetPhoneValue(L"SN1", L"Device", L"Drives", L"3");
    sim.SetPhoneValue(L"SN1", L"Drive3", L"Name", L"F:");
    sim.SetPhoneValue(L"SN1", L"Drive3", L"Folder", L"F");
    sim.SetPhoneValue(L"SN1", L"Drive3", L"MemType", L"MMC");
    sim.SetPhoneValue(L"SN1", L"Drive3", L"Location", L"F:\\");
    sim.SetPhoneValue(L"SN1", L"Drive3", L"Total", L"1000");
    capability->loadXML(L"<Capability><Service><Name>QSync</Name><Ext><XNam>TempDir</XNam><XVal>E:\\Temp\\</XVal>"
                        L"<XVal>C:\\Data\\Temp\\</XVal></Ext></Service></Capability>");
    transfer->m_vexaAPI.ClearFileSystem(L"SN1");
    transfer->UpdateMemoryInfoFromDevice(capability);
    QItemsLib::IQEnumPtr storages(static_cast<IUnknown*>(CQSyncMLUtils::GetProperty(config, L"Storages", TRANSFER_CONFIG_NS)));
    ASSERT_TRUE(storages);
    ASSERT_EQ(2, CQSyncMLUtils::GetItemCount(storages));
    QItemsLib::IQItemPtr first = CQSyncMLUtils::GetItemAt(storages, 0);
    QItemsLib::IQItemPtr second = CQSyncMLUtils::GetItemAt(storages, 1);
    EXPECT_EQ(L"e:\\", CKVariant::ToString(CQSyncMLUtils::GetProperty(first, L"Location", TRANSFER_CONFIG_NS)));
    EXPECT_EQ(L"e", CKVariant::ToString(CQSyncMLUtils::GetProperty(first, L"StorageID", TRANSFER_CONFIG_NS)));
    EXPECT_EQ(L"MMC", CKVariant::ToString(CQSyncMLUtils::GetProperty(first, L"StorageName", TRANSFER_CONFIG_NS)));
    EXPECT_EQ(L"c:\\", CKVariant::ToString(CQSyncMLUtils::GetProperty(second, L"Location", TRANSFER_CONFIG_NS)));
    const LONGLONG total = CKVariant::ToInt(CQSyncMLUtils::GetProperty(first, L"TotalMemory", TRANSFER_CONFIG_NS)) +
                           CKVariant::ToInt(CQSyncMLUtils::GetProperty(second, L"TotalMemory", TRANSFER_CONFIG_NS));
    EXPECT_EQ(2147483648LL + 1073741824LL, total);
    _variant_t number = CQSyncMLUtils::GetProperty(config, L"NumberOfStorages", TRANSFER_CONFIG_NS);
    EXPECT_EQ(VT_UINT, number.vt);
    EXPECT_EQ(2u, number.uintVal);
    EXPECT_EQ(total, CKVariant::ToInt(CQSyncMLUtils::GetProperty(config, L"TotalMemory", TRANSFER_CONFIG_NS)));

    // Medium: the preferred one the phone offers; unchanged, the session is not reopened.
    const struct {
        const wchar_t* first;
        const wchar_t* second;
        int expected;
    } media[] = {{L"8", L"16", 16}, {L"2", L"8", 2}, {L"8", L"8", 8}, {L"32", L"64", 1}};
    for (const auto& m : media) {
        sim.SetPhoneValue(L"SN1", L"Connection1", L"Media", m.first);
        sim.SetPhoneValue(L"SN1", L"Connection2", L"Media", m.second);
        transfer->UpdateConnectionMedium();
        EXPECT_EQ(m.expected, transfer->m_connectionMedium) << m.first << L"," << m.second;
        sim.ClearCallLog();
        transfer->UpdateConnectionMedium();
        EXPECT_EQ(std::wstring::npos, sim.CallLog().find(L"VEXAOpenFS")) << sim.CallLog();
    }
    transfer->Clear();
    EXPECT_EQ(1, transfer->m_connectionMedium);
}

TEST_F(TransferBase, RegistryCacheRoundTripKeepsThePhonesOrder)
{
    const std::wstring serial = L"CACHE-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring phoneKey = std::wstring(kQDeviceConfigurationsKey) + L"\\" + serial;
    transfer->Init(serial);
    EXPECT_FALSE(transfer->UpdateConfigurationFromRegistry(serial)); // never cached
    EXPECT_EQ(L"", transfer->m_copyTRSVersion);

    QItemsLib::IQEnumPtr storages = transfer->CreateItemList();
    const struct {
        const wchar_t *id, *location, *name;
        LONGLONG free, total;
    } rows[] = {{L"z", L"z:\\", L"MMC", 5000000000LL, 9000000000LL}, {L"a", L"a:\\", L"DEV", 10, 20},
                {L"\\", L"\\memory card\\", L"MMC", 1, 2}};
    for (const auto& r : rows) {
        QItemsLib::IQItemPtr s = transfer->CreateItem();
        CQSyncMLUtils::SetProperty(s, L"StorageID", TRANSFER_CONFIG_NS, _variant_t(r.id));
        CQSyncMLUtils::SetProperty(s, L"Location", TRANSFER_CONFIG_NS, _variant_t(r.location));
        CQSyncMLUtils::SetProperty(s, L"StorageName", TRANSFER_CONFIG_NS, _variant_t(r.name));
        CQSyncMLUtils::SetProperty(s, L"FreeMemory", TRANSFER_CONFIG_NS, _variant_t(r.free));
        CQSyncMLUtils::SetProperty(s, L"TotalMemory", TRANSFER_CONFIG_NS, _variant_t(r.total));
        CQSyncMLUtils::AppendItem(storages, s);
    }
    CQSyncMLUtils::SetProperty(transfer->m_configuration, L"Storages", TRANSFER_CONFIG_NS,
                               _variant_t(static_cast<IUnknown*>(storages.GetInterfacePtr()), true));
    transfer->m_acceptedTypes = {L"image/jpeg", L"audio/mpeg"};
    transfer->m_copyTRSVersion = L"1.0";
    transfer->m_storageFolders[L"z:\\"] = L"Z:\\Temp\\";
    transfer->UpdateConfigurationToRegistry(serial);
    // A storage id that cannot be a key name is not written.
    EXPECT_FALSE(CKRegistry::Exists(phoneKey + L"\\Storages\\memory card", nullptr));
    EXPECT_EQ(2u, CKRegistry::GetSubKeyNames(phoneKey + L"\\Storages").size());

    CComPtr<TestTransfer> reader = NewTestTransfer();
    ASSERT_TRUE(reader);
    reader->Init(serial);
    ASSERT_TRUE(reader->UpdateConfigurationFromRegistry(serial));
    EXPECT_EQ(L"1.0", reader->m_copyTRSVersion);
    EXPECT_EQ(2u, reader->m_acceptedTypes.size());
    EXPECT_EQ(L"Z:\\Temp\\", reader->m_storageFolders[L"z:\\"]);
    QItemsLib::IQEnumPtr loaded(static_cast<IUnknown*>(
        CQSyncMLUtils::GetProperty(reader->m_configuration, L"Storages", TRANSFER_CONFIG_NS)));
    ASSERT_EQ(2, CQSyncMLUtils::GetItemCount(loaded));
    QItemsLib::IQItemPtr first = CQSyncMLUtils::GetItemAt(loaded, 0);
    EXPECT_EQ(L"z", CKVariant::ToString(CQSyncMLUtils::GetProperty(first, L"StorageID", TRANSFER_CONFIG_NS)));
    EXPECT_EQ(5000000000LL, CKVariant::ToInt(CQSyncMLUtils::GetProperty(first, L"FreeMemory", TRANSFER_CONFIG_NS)));
    EXPECT_EQ(2, CKVariant::ToInt(CQSyncMLUtils::GetProperty(reader->m_configuration, L"NumberOfStorages", TRANSFER_CONFIG_NS)));
    EXPECT_EQ(9000000020LL,
              CKVariant::ToInt(CQSyncMLUtils::GetProperty(reader->m_configuration, L"TotalMemory", TRANSFER_CONFIG_NS)));

    // A storage key without one of its values fails the whole load; a serial with "\" is never a key.
    CKRegistry::Delete(phoneKey + L"\\Storages\\a", L"LocationPath");
    EXPECT_FALSE(reader->UpdateConfigurationFromRegistry(serial));
    EXPECT_FALSE(reader->UpdateConfigurationFromRegistry(L"..\\x"));
    EXPECT_EQ(K_ERROR_INVALID_PARAMETER, CodeOf([&] { transfer->UpdateConfigurationToRegistry(L"a\\b"); }));
    CKRegistry::Delete(phoneKey, nullptr);
}

// Every host rewrites a phone's cache when it initialises a transfer for it, and all hosts hear
// the phone's arrival at the same moment: writers side by side never fail, and a reader beside
// them loads the whole configuration or nothing.
TEST_F(TransferBase, RegistryCacheWrittenSideBySideStaysWhole)
{
    const std::wstring serial = L"SIDE-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring phoneKey = std::wstring(kQDeviceConfigurationsKey) + L"\\" + serial;
    const std::vector<std::wstring> types = {L"image/jpeg", L"audio/mpeg", L"video/mp4"};
    const wchar_t* const ids[] = {L"c", L"e", L"f"};
    constexpr int kWriters = 4;
    constexpr int kRounds = 15;
    auto prepare = [&](TestTransfer* t) {
        t->Init(serial);
        QItemsLib::IQEnumPtr storages = t->CreateItemList();
        for (const wchar_t* id : ids) {
            QItemsLib::IQItemPtr s = t->CreateItem();
            CQSyncMLUtils::SetProperty(s, L"StorageID", TRANSFER_CONFIG_NS, _variant_t(id));
            CQSyncMLUtils::SetProperty(s, L"Location", TRANSFER_CONFIG_NS, _variant_t((std::wstring(id) + L":\\").c_str()));
            CQSyncMLUtils::SetProperty(s, L"StorageName", TRANSFER_CONFIG_NS, _variant_t(L"DEV"));
            CQSyncMLUtils::SetProperty(s, L"FreeMemory", TRANSFER_CONFIG_NS, _variant_t(10LL));
            CQSyncMLUtils::SetProperty(s, L"TotalMemory", TRANSFER_CONFIG_NS, _variant_t(20LL));
            CQSyncMLUtils::AppendItem(storages, s);
        }
        CQSyncMLUtils::SetProperty(t->m_configuration, L"Storages", TRANSFER_CONFIG_NS,
                                   _variant_t(static_cast<IUnknown*>(storages.GetInterfacePtr()), true));
        t->m_acceptedTypes = types;
        t->m_copyTRSVersion = L"1.0";
    };
    // Each thread its own object in the multithreaded apartment; no assertion leaves a thread.
    std::atomic<int> failedWrites{0}, wholeLoads{0}, partialLoads{0};
    auto inApartment = [](const std::function<void()>& work) {
        const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        work();
        if (SUCCEEDED(apartment))
            CoUninitialize();
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back(inApartment, [&] {
            TestTransfer* raw = nullptr;
            if (FAILED(TestTransfer::CreateInstance(&raw))) {
                ++failedWrites;
                return;
            }
            CComPtr<TestTransfer> writer(raw);
            prepare(writer);
            for (int i = 0; i < kRounds; ++i) {
                try {
                    writer->UpdateConfigurationToRegistry(serial);
                } catch (...) {
                    ++failedWrites;
                }
            }
        });
    }
    threads.emplace_back(inApartment, [&] {
        for (int i = 0; i < kRounds * kWriters; ++i) {
            TestTransfer* raw = nullptr;
            if (FAILED(TestTransfer::CreateInstance(&raw)))
                continue;
            CComPtr<TestTransfer> reader(raw);
            reader->Init(serial);
            if (!reader->UpdateConfigurationFromRegistry(serial))
                continue;
            QItemsLib::IQEnumPtr loaded(static_cast<IUnknown*>(
                CQSyncMLUtils::GetProperty(reader->m_configuration, L"Storages", TRANSFER_CONFIG_NS)));
            const bool whole = reader->m_acceptedTypes.size() == types.size() && loaded &&
                               CQSyncMLUtils::GetItemCount(loaded) == static_cast<int>(sizeof(ids) / sizeof(ids[0]));
            if (whole)
                ++wholeLoads;
            else
                ++partialLoads;
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, failedWrites.load());
    EXPECT_EQ(0, partialLoads.load()) << wholeLoads.load() << " whole loads";

    CComPtr<TestTransfer> reader = NewTestTransfer();
    ASSERT_TRUE(reader);
    reader->Init(serial);
    EXPECT_TRUE(reader->UpdateConfigurationFromRegistry(serial));
    EXPECT_EQ(types.size(), reader->m_acceptedTypes.size());
    CKRegistry::Delete(phoneKey, nullptr);
}

TEST_F(TransferBase, RemovalAndArrivalOfThePhone)
{
    transfer->Init(L"SN1");
    transfer->m_vexaAPI.GetFileSystem(L"SN1", 1);
    transfer->AddIncomingObjectToStatusMap(L"x", 1);
    transfer->OnDeviceRemoved(L"sn1", 0); // another phone: case counts
    transfer->OnDeviceRemoved(nullptr, 0);
    EXPECT_FALSE(transfer->m_disconnected);

    ASSERT_EQ(0u, sim.RemovePhone(L"SN1"));
    for (int i = 0; i < 500 && !transfer->m_disconnected; ++i)
        Sleep(10);
    EXPECT_TRUE(transfer->m_disconnected);
    EXPECT_TRUE(transfer->m_finishedEvent.WaitForEvent(5000)); // a waiting request wakes up
    EXPECT_EQ(Q_ERROR_DISCONNECTED, CodeOf([&] { transfer->CheckState(); }));
    std::vector<QItemsLib::IQItemPtr> events = EventsFromAnotherThread(1);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(Q_DEVICE_REMOVED, EventLong(events[0], L"DeviceEvent"));
    EXPECT_EQ(VT_INT, EventValue(events[0], L"DeviceEvent").vt);
    EXPECT_EQ(L"SN1-tst", CKVariant::ToString(EventValue(events[0], L"TransferUID")));
    EXPECT_EQ(L"SN1", CKVariant::ToString(EventValue(events[0], L"SerialNumber")));
    EXPECT_EQ(VT_EMPTY, EventValue(events[0], L"Method").vt);
    EXPECT_FALSE(transfer->IsItemStatusSet(L"x"));

    ASSERT_EQ(0u, sim.AddPhone(L"SN1", L"Phone one"));
    for (int i = 0; i < 500 && transfer->m_disconnected; ++i)
        Sleep(10);
    EXPECT_FALSE(transfer->m_disconnected);
    EXPECT_EQ(0, CodeOf([&] { transfer->CheckState(); }));
    EXPECT_TRUE(Events().empty());
}

TEST_F(TransferBase, FileCopyFailuresByConnectivityCode)
{
    transfer->Init(L"SN1");
    transfer->m_method = Q_METHOD_SEND;
    auto failure = [](DWORD code) {
        return CKVexaAPI::CreateException(CKVexaAPI::GetErrorDescription(code), code, K_WFILE, __LINE__, L"Copy");
    };
    const struct {
        DWORD code;
        int newestCode; // 0: no event, nothing stored
        bool disconnects;
    } cases[] = {
        {0x80300001, Q_ERROR_REMOTE_MEMORY_FULL, false}, {0x80100015, Q_ERROR_LOCAL_MEMORY_FULL, false},
        {0x80200006, K_ERROR_VEXA_CONNECTION_LOST, true}, {0x80100020, 0, false},
        {0x80500008, 47001, false},                     {0x80400004, 47001, false},
    };
    for (const auto& c : cases) {
        transfer->Clear();
        transfer->m_disconnected = false;
        transfer->HandleFileTransferException(failure(c.code));
        std::vector<QItemsLib::IQItemPtr> events = Events();
        CKException stored = transfer->GetStoredError();
        if (c.newestCode == 0) {
            EXPECT_TRUE(events.empty()) << std::hex << c.code;
            EXPECT_TRUE(stored.IsEmpty());
            continue;
        }
        ASSERT_EQ(1u, events.size()) << std::hex << c.code;
        EXPECT_EQ(Q_EVENT_ERROR, EventLong(events[0], L"EventType"));
        CKException reported;
        reported.LoadXML(CKVariant::ToString(EventValue(events[0], L"ErrorXML")));
        if (c.newestCode != 47001) {
            EXPECT_EQ(c.newestCode, ErrorCode(reported)) << std::hex << c.code;
        }
        EXPECT_EQ(reported.GetDescription(), stored.GetDescription());
        EXPECT_EQ(c.disconnects, transfer->m_disconnected.load()) << std::hex << c.code;
    }
    // Two failures of one session: both kept, the first first.
    transfer->Clear();
    transfer->HandleFileTransferException(CKException(L"First.", 1, K_WFILE, __LINE__, L"Copy"));
    transfer->HandleFileTransferException(CKException(L"Second.", 2, K_WFILE, __LINE__, L"Copy"));
    const std::wstring xml = transfer->GetStoredError().GetXML();
    EXPECT_LT(xml.find(L"First."), xml.find(L"Second."));
    EXPECT_EQ(2u, Events().size());
}

TEST_F(TransferBase, CopyProgressEventsFromTheLibrarysThread)
{
    transfer->Init(L"SN1");
    transfer->m_method = Q_METHOD_SEND;
    transfer->m_currentItem = transfer->CreateItem();
    const std::wstring file = transfer->GetTempFolder() + L"\\big.bin";
    WriteBytes(file, std::string(3 * 1024 * 1024, 'x'));
    CQSyncMLUtils::CopyFileToPhone(&transfer->m_vexaAPI, file, L"SN1", L"C:\\Data\\", transfer.p);
    std::vector<QItemsLib::IQItemPtr> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(0u, transfer->progressThreads.count(GetCurrentThreadId()));
    const QItemsLib::IQItemPtr& last = events.back();
    EXPECT_EQ(Q_EVENT_PROGRESS, EventLong(last, L"EventType"));
    EXPECT_EQ(3 * 1024 * 1024, EventValue(last, L"TotalItem").llVal);
    EXPECT_EQ(EventValue(last, L"TotalItem").llVal, EventValue(last, L"DoneItem").llVal);
    EXPECT_EQ(static_cast<IUnknown*>(transfer->m_currentItem.GetInterfacePtr()), EventValue(last, L"Item").punkVal);
}
