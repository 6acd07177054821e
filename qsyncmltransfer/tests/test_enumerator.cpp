// The transfer enumerator: the transfer-type decision and its registry cache, discovery with its
// filters and failures, and the device events of phones added and removed at run time.
#include <atlcom.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "KRegistry.h"
#include "QEventLib.h"
#include "QItemsLib.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLTransferEnum.h"
#include "VexaSimTest.h"

namespace {

const wchar_t* const kConfigurations = L"HKEY_CURRENT_USER\\Software\\Zelvar\\QPlatform\\DeviceConfigurations";

// One subkey per phone, named by its serial number; the path includes the hive name, as CKRegistry
// receives it.
std::wstring KeyOf(const std::wstring& serial) { return std::wstring(kConfigurations) + L"\\" + serial; }

// Collects the events a connection point delivers (the event library calls OnEvent, DISPID 1).
class EventSink : public IDispatch {
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        // The event interface is a dispinterface, so its calls go through IDispatch and one
        // pointer can answer all three identifiers.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IQEventSink)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The sink lives on the test's stack, so the counts are constants and Release never deletes.
    // In return the test must end the connection before the sink goes out of scope.
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Anything but event 1 with exactly one argument is refused, so a wrongly shaped call
        // never counts as an arrived event.
        if (id != 1 || !params || params->cArgs != 1) return DISP_E_MEMBERNOTFOUND;
        VARIANT& arg = params->rgvarg[0];
        // The item may come as VT_DISPATCH or as a plain IUnknown. The smart pointer queries for
        // IQItem and takes its own reference, so the item outlives the caller's argument.
        QItemsLib::IQItemPtr item(arg.vt == VT_DISPATCH ? static_cast<IUnknown*>(arg.pdispVal) : arg.punkVal);
        // Events can arrive on another thread while the test sleeps in WaitFor; the mutex guards
        // the vector between the two.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.push_back(item);
        m_arrived.notify_all();
        return S_OK;
    }

    // Waits until count events have arrived; returns them.
    std::vector<QItemsLib::IQItemPtr> WaitFor(size_t count, DWORD milliseconds = 10000)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        // The predicate covers events that came before the wait began and spurious wake-ups. A
        // timeout is not reported: the caller gets whatever has arrived, possibly fewer or more
        // than count, and must check the size.
        m_arrived.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return m_events.size() >= count; });
        // The copy is made while the lock is still held, so later events do not change what the
        // caller looks at.
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<QItemsLib::IQItemPtr> m_events;
};

_variant_t EventValue(const QItemsLib::IQItemPtr& item, const wchar_t* name)
{
    QItemsLib::IQPropertiesPtr properties = item->GetProperties();
    // A missing property comes back as VT_EMPTY, which lets a test tell an absent value from an
    // empty string or a zero.
    if (properties->Exists(name, TRANSFER_EVENT_NS) == VARIANT_FALSE) return _variant_t();
    return properties->GetItem(name, TRANSFER_EVENT_NS);
}

class EnumeratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.IsLoaded()) << "the connectivity library is not registered";
        // This fills m_root and brings up the phone SN1. SN1 is removed next, so each test starts
        // without phones and adds its own.
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(m_sim, L"qenum_", m_root));
        m_sim.RemovePhone(L"SN1");
        // The cache lies in the current user's registry and survives the process. Entries left by
        // an interrupted run would be taken as decided types and the phones would not be probed.
        ForgetPhones();
        ASSERT_EQ(S_OK, CComObject<CQSyncMLTransferEnum>::CreateInstance(&m_enum));
        // CComObject creates the object with a reference count of zero; without this AddRef the
        // first balanced AddRef and Release pair from a client would destroy it.
        m_enum->AddRef();
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp failed, so the enumerator may not exist yet.
        if (m_enum) m_enum->Release();
        m_sim.ResetFaults();
        ForgetPhones();
        DeleteTree(m_root);
    }
    void ForgetPhones()
    {
        // The null value name stands for the key as a whole. A serial number that a new test lets
        // the enumerator cache has to be added to this list, or its entry leaks into later tests
        // and runs.
        for (const wchar_t* serial : {L"EQ1", L"ED1", L"ED2", L"EB1"}) CKRegistry::Delete(KeyOf(serial), nullptr);
    }

    // A phone whose capability document offers no QSync service; with a status file when the
    // version attribute is given (nullptr: no file; "<broken" : not well-formed).
    void AddDiaryPhone(const std::wstring& serial, const char* version)
    {
        const std::wstring folder = m_root + L"\\" + serial;
        CreateDirectoryW(folder.c_str(), nullptr);
        WriteBytes(folder + L"\\capability.xml",
                   "<?xml version=\"1.0\"?><Capability Version=\"1.0\"><General><?vexa-memory?></General></Capability>");
        if (version) {
            const std::wstring status = folder + L"\\C\\system\\Apps\\Daylume";
            // CreateDirectoryW makes one level at a time, so the parents are created from the top
            // down.
            for (const wchar_t* part : {L"\\C", L"\\C\\system", L"\\C\\system\\Apps", L"\\C\\system\\Apps\\Daylume"})
                CreateDirectoryW((folder + part).c_str(), nullptr);
            // The entry for another application comes first with version 9.0: a reader that took
            // the first AppVersion would accept each phone. The broken variant leaves both
            // elements open.
            const std::string text = std::string(version) == "<broken"
                                         ? std::string("<Daylume><DaylumeStatus>")
                                         : std::string("<Daylume><DaylumeStatus><AppVersion Application=\"Other\" "
                                                       "Version=\"9.0\"/><AppVersion Application=\"Daylume_R62\" "
                                                       "Version=\"") + version + "\"/></DaylumeStatus></Daylume>";
            WriteBytes(status + L"\\QTStatus.xml", text);
        }
        // The phone is added last, so its files are already in place when the enumerator hears of
        // it or probes it.
        ASSERT_EQ(0u, m_sim.AddPhone(serial, L"Diary " + serial));
    }
    std::wstring Cached(const std::wstring& serial, const wchar_t* value)
    {
        // The default text cannot be confused with an empty string, so a value that was never
        // written shows up as such.
        return CKRegistry::GetStringValue(KeyOf(serial), value, L"<none>");
    }

    CVexaSimControl m_sim;
    std::wstring m_root;
    // This is a counted reference held by hand: taken in SetUp, given back in TearDown, and so
    // released while m_sim still exists.
    CComObject<CQSyncMLTransferEnum>* m_enum = nullptr;
};

TEST_F(EnumeratorTest, QSyncPhoneIsDecidedOnceAndCachedWithItsServiceVersion)
{
    ASSERT_EQ(0u, m_sim.AddPhone(L"EQ1", L"QSync phone"));
    std::vector<CLSID> classes = m_enum->GetSupportedTransfers(L"EQ1");
    ASSERT_EQ(1u, classes.size());
    EXPECT_TRUE(IsEqualCLSID(CLSID_QSyncMLTransfer, classes[0]));
    EXPECT_EQ(L"QSync", Cached(L"EQ1", L"QSyncType"));
    EXPECT_EQ(L"2.0", Cached(L"EQ1", L"QSyncVersion"));

    // Cached: the phone is not probed again, whatever its capability document now says.
    WriteBytes(m_root + L"\\EQ1\\capability.xml", "<broken");
    classes = m_enum->GetSupportedTransfers(L"EQ1");
    ASSERT_EQ(1u, classes.size());
    EXPECT_TRUE(IsEqualCLSID(CLSID_QSyncMLTransfer, classes[0]));
}

// Versions are compared number by number from 2.0 upwards. 10.1 passes although it sorts before
// 2.0 as text, and 1.9 fails. For an accepted phone the part before the parenthesis is cached, so
// 2.0(12) becomes 2.0; for a refused one neither the type nor the version is written.
TEST_F(EnumeratorTest, DiaryVersionDecidesPerComponent)
{
    struct Case {
        const char* attribute;
        bool diary;
        const wchar_t* cached;
    } cases[] = {
        {"2.0(12)", true, L"2.0"}, {"10.1(5)", true, L"10.1"}, {"1.9(3)", false, L"<none>"},
        {"2.1", true, L"2.1"},     {nullptr, false, L"<none>"}, {"<broken", false, L"<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute ? c.attribute : "(no status file)");
        // All rounds use the serial number ED1. Without this the type cached for 2.0(12) would
        // still answer when 1.9(3) has its turn.
        ForgetPhones();
        ASSERT_NO_FATAL_FAILURE(AddDiaryPhone(L"ED1", c.attribute));
        const std::vector<CLSID> classes = m_enum->GetSupportedTransfers(L"ED1");
        // Fatal on a wrong count, since the element is read by index just below.
        ASSERT_EQ(c.diary ? 1u : 0u, classes.size());
        if (c.diary) {
            EXPECT_TRUE(IsEqualCLSID(CLSID_QSyncMLTransfer2X, classes[0]));
        }
        EXPECT_EQ(c.cached, Cached(L"ED1", L"QSyncVersion"));
        EXPECT_EQ(c.diary ? L"Daylume" : L"<none>", Cached(L"ED1", L"QSyncType"));
        m_sim.RemovePhone(L"ED1");
        // The status file must go too: the round without one follows the round with 2.1 and would
        // otherwise find that phone's file.
        DeleteTree(m_root + L"\\ED1");
    }
    EXPECT_EQ(L"2.0", CQSyncMLTransferEnum::DaylumeVersionOf(L"2.0(12)"));
    // Text without a parenthesis is returned whole.
    EXPECT_EQ(L"3.1", CQSyncMLTransferEnum::DaylumeVersionOf(L"3.1"));
}

TEST_F(EnumeratorTest, CachedTypeIsComparedIgnoringCaseAndAnyOtherStopsProbing)
{
    ASSERT_EQ(0u, m_sim.AddPhone(L"EQ1", L"QSync phone"));
    // Only the type is planted, no version, so a version found later would prove that the phone
    // was probed.
    CKRegistry::SetValue(KeyOf(L"EQ1"), L"QSyncType", L"qSYNC");
    EXPECT_EQ(1u, m_enum->GetSupportedTransfers(L"EQ1").size());
    CKRegistry::SetValue(KeyOf(L"EQ1"), L"QSyncType", L"Something");
    // An unknown cached type is a final answer: no transfers, although the phone itself does offer
    // the service.
    EXPECT_TRUE(m_enum->GetSupportedTransfers(L"EQ1").empty());
    EXPECT_EQ(L"<none>", Cached(L"EQ1", L"QSyncVersion")); // nothing probed, nothing written
    // Removing just the type value is enough to have the phone probed again; the decision is then
    // written back in its normal spelling.
    CKRegistry::Delete(KeyOf(L"EQ1"), L"QSyncType");
    EXPECT_EQ(1u, m_enum->GetSupportedTransfers(L"EQ1").size());
    EXPECT_EQ(L"QSync", Cached(L"EQ1", L"QSyncType"));
}

TEST_F(EnumeratorTest, SerialNumberThatCannotNameAKeyIsNeverCached)
{
    // Backslashes separate registry keys, so this serial number would create a chain of subkeys
    // below EQ1 instead of one key.
    m_enum->SetSyncTypeToRegistry(L"EQ1\\..\\Other", L"QSync", L"2.0");
    // With an empty serial number the path would end at the common parent key and the type would
    // land there; that is the reason the parent is checked below.
    m_enum->SetSyncTypeToRegistry(L"", L"QSync", L"2.0");
    EXPECT_FALSE(CKRegistry::Exists(KeyOf(L"EQ1"), nullptr));
    EXPECT_FALSE(CKRegistry::Exists(kConfigurations, L"QSyncType"));
    // Reading with such a serial number gives an empty string, the same as no cached type, and
    // does not throw.
    EXPECT_EQ(L"", m_enum->GetSyncTypeFromRegistry(L"EQ1\\..\\Other"));
}

TEST_F(EnumeratorTest, BluetoothOnlyMeansExactlyOneBluetoothConnection)
{
    ASSERT_EQ(0u, m_sim.AddPhone(L"EQ1", L"Two connections"));
    EXPECT_FALSE(m_enum->IsBluetoothOnly(L"EQ1"));
    // Each step changes one condition: first the number of connections drops to one while the
    // medium is Bluetooth (8), then the medium alone changes to 16. Neither a second connection
    // nor a single one of another kind may count as Bluetooth only.
    m_sim.SetPhoneValue(L"EQ1", L"Device", L"Connections", L"1");
    m_sim.SetPhoneValue(L"EQ1", L"Connection1", L"Media", L"8");
    EXPECT_TRUE(m_enum->IsBluetoothOnly(L"EQ1"));
    m_sim.SetPhoneValue(L"EQ1", L"Connection1", L"Media", L"16");
    EXPECT_FALSE(m_enum->IsBluetoothOnly(L"EQ1"));
}

// ---- through COM ---------------------------------------------------------------------------

QItemsLib::IQItemPtr NewItem()
{
    QItemsLib::IQItemPtr item;
    // The macro is non-fatal because the function returns a value.
    EXPECT_EQ(S_OK, item.CreateInstance(__uuidof(QItemsLib::QItem)));
    return item;
}

std::wstring ErrorInterfaceAndCheckXml(const IID& expected)
{
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the thread's error object and clears it, so this works once per
    // failed call and must come before other COM calls that could replace the object.
    if (GetErrorInfo(0, &info) != S_OK || !info) return L"<no error info>";
    GUID guid;
    info->GetGUID(&guid);
    BSTR description = nullptr;
    info->GetDescription(&description);
    const std::wstring text = description ? description : L"";
    // GetDescription gives the string to the caller, who has to free it.
    SysFreeString(description);
    info->Release();
    // Both findings go into one text, so a failed comparison shows at once which of them was
    // wrong.
    return std::wstring(IsEqualGUID(guid, expected) ? L"iid ok" : L"iid wrong") +
           (text.find(L"<error") != std::wstring::npos ? L", error XML" : L", no error XML");
}

TEST_F(EnumeratorTest, GetTransfersFiltersAndNeverWritesIntoTheHostsItem)
{
    ASSERT_EQ(0u, m_sim.AddPhone(L"EQ1", L"QSync phone"));
    ASSERT_NO_FATAL_FAILURE(AddDiaryPhone(L"ED1", "2.0(12)"));
    IQTransferEnum* enumerator = static_cast<IQTransferEnum*>(m_enum);

    QItemsLib::IQItemPtr config = NewItem();
    // Lower case on purpose: the phone was added as EQ1.
    config->GetProperties()->PutItem(L"SerialNumber", TRANSFER_CONFIG_NS, _variant_t(L"eq1"));
    IQEnum* list = nullptr;
    // The project's header and the QItemsLib type library each declare their own IQItem and IQEnum
    // types for the same COM interfaces. The casts only switch between the declarations and take
    // no reference.
    ASSERT_EQ(S_OK, enumerator->GetTransfers(reinterpret_cast<IQItem*>(config.GetInterfacePtr()), &list));
    // The false argument attaches the pointer without AddRef, since the reference in the out
    // parameter already belongs to the caller. With true the list would never be freed.
    QItemsLib::IQEnumPtr transfers(reinterpret_cast<QItemsLib::IQEnum*>(list), false);
    // The serial-number filter ignores case: EQ1 was decided, ED1 was not visited.
    EXPECT_EQ(L"QSync", Cached(L"EQ1", L"QSyncType"));
    // The registry serves as the record of visits: a probed phone of this kind would have left its
    // type here.
    EXPECT_EQ(L"<none>", Cached(L"ED1", L"QSyncType"));
    // The objects are initialised from a copy: the host's item keeps no TransferType.
    EXPECT_EQ(VARIANT_FALSE, config->GetProperties()->Exists(L"TransferType", TRANSFER_CONFIG_NS));

    // No filter: both phones are decided. A phone whose objects cannot be created (here: the
    // transfer classes are not registered in this test) is skipped, the call succeeds.
    list = nullptr;
    ASSERT_EQ(S_OK, enumerator->GetTransfers(nullptr, &list));
    QItemsLib::IQEnumPtr all(reinterpret_cast<QItemsLib::IQEnum*>(list), false);
    EXPECT_EQ(L"Daylume", Cached(L"ED1", L"QSyncType"));
    EXPECT_EQ(L"2.0", Cached(L"ED1", L"QSyncVersion"));

    // A TransferCLSID that is no GUID fails the call with the error XML for IQTransferEnum.
    config->GetProperties()->PutItem(L"TransferCLSID", TRANSFER_CONFIG_NS, _variant_t(L"not a guid"));
    list = nullptr;
    EXPECT_EQ(static_cast<HRESULT>(0x80045D53),
              enumerator->GetTransfers(reinterpret_cast<IQItem*>(config.GetInterfacePtr()), &list));
    // The pointer was reset before the call, so this shows that a failure leaves no list behind
    // that the caller would have to release.
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(L"iid ok, error XML", ErrorInterfaceAndCheckXml(IID_IQTransferEnum));

    // GetTransfers2: the same, its errors named for IQTransferEnum2.
    IQTransferEnum2* enumerator2 = static_cast<IQTransferEnum2*>(m_enum);
    // The item still carries the bad TransferCLSID from above, so the failure is the same and only
    // the interface named in the error information differs.
    EXPECT_EQ(static_cast<HRESULT>(0x80045D53),
              enumerator2->GetTransfers2(reinterpret_cast<IQItem*>(config.GetInterfacePtr()), _variant_t(3L), &list));
    EXPECT_EQ(L"iid ok, error XML", ErrorInterfaceAndCheckXml(IID_IQTransferEnum2));
    list = nullptr;
    // The second argument is a number in one call and a string in the other, and neither changes
    // the result: the count equals that of GetTransfers without a filter.
    ASSERT_EQ(S_OK, enumerator2->GetTransfers2(nullptr, _variant_t(L"any"), &list));
    QItemsLib::IQEnumPtr again(reinterpret_cast<QItemsLib::IQEnum*>(list), false);
    EXPECT_EQ(all->GetCount(), again->GetCount());
}

TEST_F(EnumeratorTest, NoPhoneGivesAnEmptyList)
{
    IQEnum* list = nullptr;
    // No phone is a success with an empty list, not a failure or a null pointer.
    ASSERT_EQ(S_OK, static_cast<IQTransferEnum*>(m_enum)->GetTransfers(nullptr, &list));
    QItemsLib::IQEnumPtr transfers(reinterpret_cast<QItemsLib::IQEnum*>(list), false);
    EXPECT_EQ(0, transfers->GetCount());
}

TEST_F(EnumeratorTest, SmallMethodsAnswerAsTheirTablesSay)
{
    // Of these identifiers only 1 is supported. The entry -1 has the same value as VARIANT_TRUE,
    // so an implementation that handed the identifier back as its answer would be caught.
    struct {
        LONG id;
        VARIANT_BOOL expected;
    } capabilities[] = {{1, VARIANT_TRUE}, {0, VARIANT_FALSE}, {2, VARIANT_FALSE}, {-1, VARIANT_FALSE}};
    for (const auto& c : capabilities) {
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an out parameter that was left
        // untouched fails the comparison.
        VARIANT_BOOL supported = 7;
        EXPECT_EQ(S_OK, static_cast<IQTransferEnum*>(m_enum)->QueryCapability(c.id, &supported));
        EXPECT_EQ(c.expected, supported) << c.id;
    }
    struct {
        const IID* iid;
        HRESULT expected;
    } errorInfo[] = {{&IID_IQSyncMLTransferEnum, S_OK}, {&IID_IQTransferEnum, S_OK}, {&IID_IQTransferEnum2, S_OK},
                     {&IID_IDispatch, S_FALSE}, {&IID_IConnectionPointContainer, S_FALSE}};
    // S_OK is expected for the enumerator's own three interfaces; the general COM ones answer
    // S_FALSE, which tells clients not to look for error information after a failure there.
    for (const auto& c : errorInfo) EXPECT_EQ(c.expected, m_enum->InterfaceSupportsErrorInfo(*c.iid));
    EXPECT_EQ(S_OK, static_cast<IQTransferEnum2*>(m_enum)->ReservedMethod(_variant_t(1L)));
}

TEST_F(EnumeratorTest, CreationFailsWithEFailWhenTheDeviceManagerCannotBeOpened)
{
    // The enumerator from SetUp already exists at this point, so the injected failure meets only
    // the second object.
    m_sim.InjectResult(L"VEXAOpenDM", 0x80004005, 1);
    CComObject<CQSyncMLTransferEnum>* second = nullptr;
    // ATL runs the object's final construction inside CreateInstance, deletes the object when that
    // fails and sets the pointer to null; nothing is left to release.
    EXPECT_EQ(E_FAIL, CComObject<CQSyncMLTransferEnum>::CreateInstance(&second));
    EXPECT_EQ(nullptr, second);
    // A device-added notification for a phone that has gone sends nothing and returns normally.
    m_enum->OnDeviceAdded(L"GONE", 0);
    // A null serial number has to be tolerated as well.
    m_enum->OnDeviceRemoved(nullptr, 0);
}

TEST_F(EnumeratorTest, DeviceEventsFollowPhonesAddedAndRemoved)
{
    EventSink sink;
    IConnectionPointContainer* container = static_cast<IConnectionPointContainer*>(m_enum);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IQEventSink, &point));
    DWORD cookie = 0;
    // Advise asks the sink for the event interface and keeps the pointer until Unadvise is called
    // with this cookie.
    ASSERT_EQ(S_OK, point->Advise(static_cast<IDispatch*>(&sink), &cookie));

    // The connections as the library lists them, and what the event names.
    struct Case {
        const wchar_t* serial;
        std::vector<std::pair<int, const wchar_t*>> connections;
        // The expected medium is the event's own code and not the library's number: 4 becomes 2,
        // 16 becomes 1, 2 becomes 3. Cable and USB win although Bluetooth is listed first. A phone
        // with only the unmapped medium 32 is still announced, with code 0 and an empty name
        // instead of its connection's name.
        unsigned long media;
        const wchar_t* name;
    } cases[] = {
        {L"EQ1", {{8, L"Bluetooth"}, {4, L"Cable"}}, 2, L"Cable"},
        {L"ED1", {{8, L"Bluetooth"}, {16, L"USB"}}, 1, L"USB"},
        {L"ED2", {{2, L"Infrared"}}, 3, L"Infrared"},
        {L"EB1", {{32, L"Other"}}, 0, L""},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        const std::wstring folder = m_root + L"\\" + c.serial;
        CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring ini = folder + L"\\phone.ini";
        // The connections are written straight to the phone's file before AddPhone, because the
        // event is built once the phone appears and later changes would come too late for it.
        WritePrivateProfileStringW(L"Device", L"Connections", std::to_wstring(c.connections.size()).c_str(), ini.c_str());
        for (size_t i = 0; i < c.connections.size(); ++i) {
            // The sections count from 1, the vector from 0.
            const std::wstring section = L"Connection" + std::to_wstring(i + 1);
            WritePrivateProfileStringW(section.c_str(), L"Media", std::to_wstring(c.connections[i].first).c_str(), ini.c_str());
            WritePrivateProfileStringW(section.c_str(), L"Name", c.connections[i].second, ini.c_str());
            WritePrivateProfileStringW(section.c_str(), L"State", L"0", ini.c_str());
        }
        ASSERT_EQ(0u, m_sim.AddPhone(c.serial, c.serial));
        // The sink keeps all events, so round n waits for n of them and looks at the last.
        std::vector<QItemsLib::IQItemPtr> events = sink.WaitFor(++expected);
        // An exact match is required: too few means the wait timed out, too many means a phone was
        // announced twice.
        ASSERT_EQ(expected, events.size());
        const QItemsLib::IQItemPtr& added = events.back();
        const _variant_t deviceEvent = EventValue(added, L"DeviceEvent");
        // The variant type is checked next to the value because intVal, and ulVal below, are read
        // straight from the union without conversion.
        EXPECT_EQ(VT_INT, deviceEvent.vt);
        EXPECT_EQ(1, deviceEvent.intVal);
        EXPECT_EQ(std::wstring(c.serial), std::wstring(_bstr_t(EventValue(added, L"SerialNumber"))));
        const _variant_t media = EventValue(added, L"TransferMedia");
        EXPECT_EQ(VT_UI4, media.vt);
        EXPECT_EQ(c.media, media.ulVal);
        EXPECT_EQ(std::wstring(c.name), std::wstring(_bstr_t(EventValue(added, L"TransferName"))));
    }

    ASSERT_EQ(0u, m_sim.RemovePhone(L"EQ1"));
    std::vector<QItemsLib::IQItemPtr> events = sink.WaitFor(++expected);
    ASSERT_EQ(expected, events.size());
    const QItemsLib::IQItemPtr& removed = events.back();
    // Removal carries code 2, where an added phone had 1.
    EXPECT_EQ(2, EventValue(removed, L"DeviceEvent").intVal);
    EXPECT_EQ(L"EQ1", std::wstring(_bstr_t(EventValue(removed, L"SerialNumber"))));
    // A removed phone is named by its serial number alone; the two transfer properties are absent,
    // not merely empty.
    EXPECT_EQ(VT_EMPTY, EventValue(removed, L"TransferMedia").vt);
    EXPECT_EQ(VT_EMPTY, EventValue(removed, L"TransferName").vt);
    // This must happen before the function returns, because the connection point holds a pointer
    // to the sink on this stack.
    EXPECT_EQ(S_OK, point->Unadvise(cookie));
}

} // namespace
