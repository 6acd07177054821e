// Discovery with transfer objects: stand-in transfer classes registered in this process only
// (CoRegisterClassObject) under the class ids of CQSyncMLTransfer and CQSyncMLTransfer2X record
// what each Init receives, and fail it for a chosen phone.
#include <atlcom.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "KRegistry.h"
#include "QItemsLib.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLTransferEnum.h"
#include "VexaSimTest.h"

namespace {

// Runs GetTransfers of the enumerator against simulated phones and judges it by what two class
// factories in this process record. SetUp registers the factories and writes each phone's type
// into the registry; Discover builds a configuration from filters, makes the call and turns the
// recorded Init calls into texts that the tests compare. The record and the failing serial number
// are globals, because COM creates the objects and hands them no pointer to the fixture. Discover
// empties the record itself, while a test must set the failing serial number before it calls
// Discover.
const wchar_t* const kConfigurations = L"HKEY_CURRENT_USER\\Software\\Zelvar\\QPlatform\\DeviceConfigurations";

// What the stand-in objects saw: class, serial number and the configuration's TransferType at Init.
struct InitCall {
    // Comes from the factory that made the object, so it tells which of the two class ids the
    // enumerator asked for.
    std::wstring kind;
    std::wstring serial;
    // Holds "(none)" when the configuration carries no TransferType at all, which keeps that apart
    // from an empty value.
    std::wstring transferType;
};
// Guards the append in Init. Discover clears and reads g_calls without it, so no Init may still be
// running once GetTransfers has returned.
std::mutex g_callsLock;
std::vector<InitCall> g_calls;
// Compared exactly, case included. While it is empty, an Init with a null or empty serial number
// fails, because both sides are then the empty string.
std::wstring g_failingSerial;

// A counted COM object that starts with one reference, held by whoever called new. It must live on
// the heap, since the last Release deletes it.
class StandInTransfer : public IQSyncMLTransferInit {
public:
    explicit StandInTransfer(const wchar_t* kind) : m_kind(kind) {}
    virtual ~StandInTransfer() = default;
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IQSyncMLTransferInit)) {
            *ppv = static_cast<IQSyncMLTransferInit*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHOD_(ULONG, Release)() override
    {
        // The count is kept in a local because the member is gone after the delete.
        const LONG left = InterlockedDecrement(&m_refs);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    STDMETHOD(Init)(BSTR serial, IQItem* config) override
    {
        // The cast only changes which declaration of IQItem is used. The smart pointer takes a
        // reference of its own and gives it back at the end of Init, so the caller's count is
        // unchanged.
        QItemsLib::IQItemPtr item(reinterpret_cast<QItemsLib::IQItem*>(config));
        QItemsLib::IQPropertiesPtr properties = item->GetProperties();
        std::wstring type = L"(none)";
        if (properties->Exists(L"TransferType", TRANSFER_CONFIG_NS) != VARIANT_FALSE)
            type = static_cast<const wchar_t*>(_bstr_t(properties->GetItem(L"TransferType", TRANSFER_CONFIG_NS)));
        {
            std::lock_guard<std::mutex> hold(g_callsLock);
            g_calls.push_back({m_kind, serial ? serial : L"", type});
        }
        // The failure comes after the recording, so a failed Init is in g_calls too and Discover
        // has to leave it out.
        return g_failingSerial == (serial ? serial : L"") ? E_FAIL : S_OK;
    }
    std::wstring m_kind;

private:
    LONG m_refs = 1;
};

// Makes objects of one kind. Its reference counts are constants because the two factories are
// globals that no Release may delete.
class StandInFactory : public IClassFactory {
public:
    explicit StandInFactory(const wchar_t* kind) : m_kind(kind) {}
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** ppv) override
    {
        if (outer) return CLASS_E_NOAGGREGATION;
        StandInTransfer* object = new StandInTransfer(m_kind);
        const HRESULT hr = object->QueryInterface(iid, ppv);
        // Gives up the reference from new. After a successful QueryInterface the count goes 1, 2,
        // 1 and the caller owns the rest; after a failed one it goes 1, 0 and the object deletes
        // itself.
        object->Release();
        return hr;
    }
    STDMETHOD(LockServer)(BOOL) override { return S_OK; }

private:
    const wchar_t* m_kind;
};

StandInFactory g_qsyncFactory(L"QSync");
StandInFactory g_diaryFactory(L"Diary");

class EnumeratorTransfersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered before the enumerator exists, so its in-process creations of these class ids
        // reach the factories here. REGCLS_MULTIPLEUSE lets one registration serve repeated
        // creations, which two objects per phone need.
        ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_QSyncMLTransfer, &g_qsyncFactory, CLSCTX_INPROC_SERVER,
                                              REGCLS_MULTIPLEUSE, &m_qsyncCookie));
        ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_QSyncMLTransfer2X, &g_diaryFactory, CLSCTX_INPROC_SERVER,
                                              REGCLS_MULTIPLEUSE, &m_diaryCookie));
        ASSERT_TRUE(m_sim.IsLoaded());
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(m_sim, L"qenumx_", m_root));
        // Serial numbers of this program's own: the registry cache is shared by every test program.
        m_sim.RemovePhone(L"SN1");
        ASSERT_EQ(0u, m_sim.AddPhone(L"XQ1", L"Phone one"));
        // XQ1 and XQ2 offer QSync (cached: no probe), XD1 is a diary phone (cached too).
        ASSERT_EQ(0u, m_sim.AddPhone(L"XQ2", L"Phone two"));
        ASSERT_EQ(0u, m_sim.AddPhone(L"XD1", L"Diary"));
        Cache(L"XQ1", L"QSync");
        Cache(L"XQ2", L"QSync");
        Cache(L"XD1", L"Daylume");
        // Globals keep their values from one test to the next, so both are reset here.
        g_calls.clear();
        g_failingSerial.clear();
        ASSERT_EQ(S_OK, CComObject<CQSyncMLTransferEnum>::CreateInstance(&m_enum));
        // CComObject creates the object with a count of zero; this reference is the fixture's and
        // TearDown releases it.
        m_enum->AddRef();
    }
    void TearDown() override
    {
        // SetUp may have stopped before the enumerator was created, hence the test for null.
        if (m_enum) m_enum->Release();
        CoRevokeClassObject(m_qsyncCookie);
        CoRevokeClassObject(m_diaryCookie);
        for (const wchar_t* serial : {L"XQ1", L"XQ2", L"XD1"})
            CKRegistry::Delete(std::wstring(kConfigurations) + L"\\" + serial, nullptr);
        DeleteTree(m_root);
    }
    // Writes the value from which the enumerator takes a phone's type: "QSync" leads to the QSync
    // class, "Daylume" to the diary class. It has to be there before the first discovery.
    static void Cache(const wchar_t* serial, const wchar_t* type)
    {
        CKRegistry::SetValue(std::wstring(kConfigurations) + L"\\" + serial, L"QSyncType", type);
    }
    // The objects of one call as "kind serial type" texts, in the list's order.
    std::vector<std::wstring> Discover(const std::vector<std::pair<const wchar_t*, const wchar_t*>>& filters,
                                       HRESULT* result = nullptr)
    {
        QItemsLib::IQItemPtr config;
        EXPECT_EQ(S_OK, config.CreateInstance(__uuidof(QItemsLib::QItem)));
        // Without filters the call still gets a configuration item, an empty one, not a null
        // pointer.
        for (const auto& filter : filters)
            config->GetProperties()->PutItem(filter.first, TRANSFER_CONFIG_NS, _variant_t(filter.second));
        g_calls.clear();
        IQEnum* raw = nullptr;
        const HRESULT hr = static_cast<IQTransferEnum*>(m_enum)->GetTransfers(
            reinterpret_cast<IQItem*>(config.GetInterfacePtr()), &raw);
        // Stored before the early return, so a test also sees a failing result.
        if (result) *result = hr;
        std::vector<std::wstring> listed;
        if (FAILED(hr)) return listed;
        // False takes over the reference that GetTransfers handed out; adding another would leak
        // the list.
        QItemsLib::IQEnumPtr list(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
        for (long i = 0; i < list->GetCount(); ++i) {
            _variant_t entry = list->GetItem(_variant_t(i));
            EXPECT_EQ(VT_UNKNOWN, entry.vt);
            IQSyncMLTransferInit* init = nullptr;
            EXPECT_EQ(S_OK, entry.punkVal->QueryInterface(IID_IQSyncMLTransferInit, reinterpret_cast<void**>(&init)));
            if (init) init->Release();
        }
        // The stand-ins record in creation order; the list holds the initialised ones in the same order.
        for (const InitCall& call : g_calls) {
            if (call.serial != g_failingSerial) listed.push_back(call.kind + L" " + call.serial + L" " + call.transferType);
        }
        // Ties the record to the real list. An object that was initialised but not listed, or
        // listed although its Init failed, makes the two counts differ.
        EXPECT_EQ(static_cast<size_t>(list->GetCount()), listed.size());
        return listed;
    }

    CVexaSimControl m_sim;
    std::wstring m_root;
    DWORD m_qsyncCookie = 0, m_diaryCookie = 0;
    CComObject<CQSyncMLTransferEnum>* m_enum = nullptr;
};

using Listed = std::vector<std::wstring>;

// The diary phone gets one object whose configuration has no TransferType; a QSync phone gets two,
// told apart by that value. XD1 sorts before XQ1, so its object leads the five.
TEST_F(EnumeratorTransfersTest, ObjectsPerPhoneInDeviceOrderStorageBeforeSync)
{
    // The simulated library lists its phones by serial number.
    EXPECT_EQ((Listed{L"Diary XD1 (none)", L"QSync XQ1 storage", L"QSync XQ1 sync", L"QSync XQ2 storage",
                      L"QSync XQ2 sync"}),
              Discover({}));
}

// The rows show how values are compared: "xq2" finds XQ2, but "Storage" finds nothing, so case
// counts for the type and not for the serial number. A class id works with or without braces, and
// an empty one does not filter, as the last row shows.
TEST_F(EnumeratorTransfersTest, FiltersSelectTypeClassAndPhone)
{
    struct Case {
        std::vector<std::pair<const wchar_t*, const wchar_t*>> filters;
        Listed expected;
    } cases[] = {
        {{{L"TransferType", L"storage"}}, {L"QSync XQ1 storage", L"QSync XQ2 storage"}},
        {{{L"TransferType", L"sync"}}, {L"QSync XQ1 sync", L"QSync XQ2 sync"}},
        {{{L"TransferType", L"daylume"}}, {L"Diary XD1 daylume"}}, // the host's own value, untouched
        {{{L"TransferType", L"Storage"}}, {}},
        {{{L"SerialNumber", L"xq2"}}, {L"QSync XQ2 storage", L"QSync XQ2 sync"}},
        {{{L"TransferCLSID", L"{4B233A1A-9ED6-403E-8DFE-54465B305330}"}}, {L"Diary XD1 (none)"}},
        {{{L"TransferCLSID", L"3CB25F1D-DEF5-4334-A52E-8DE65C5BA43A"}},
         {L"QSync XQ1 storage", L"QSync XQ1 sync", L"QSync XQ2 storage", L"QSync XQ2 sync"}},
        {{{L"TransferCLSID", L"{4A09BCC8-4E8F-4C65-B243-151FC70BF203}"}}, {}}, // the generation-1 class
        {{{L"TransferCLSID", L"{D244E3E5-ABAE-456A-8296-69A97E7F5978}"}}, {}}, // the enumerator
        {{{L"TransferCLSID", L""}, {L"TransferType", L"sync"}, {L"SerialNumber", L"XQ1"}}, {L"QSync XQ1 sync"}},
    };
    for (const Case& c : cases) {
        // Names the row by its first filter value, so a failure in the last row shows an empty
        // text.
        SCOPED_TRACE(c.filters.empty() ? L"" : c.filters[0].second);
        EXPECT_EQ(c.expected, Discover(c.filters));
    }
}

// One failing phone must not fail the discovery. hr starts as E_FAIL, so S_OK can only come from
// the call, and the count check in Discover proves that no object of XQ1 is in the list.
TEST_F(EnumeratorTransfersTest, APhoneWhoseObjectFailsIsSkippedAndTheOthersKeepTheirs)
{
    g_failingSerial = L"XQ1";
    HRESULT hr = E_FAIL;
    EXPECT_EQ((Listed{L"Diary XD1 (none)", L"QSync XQ2 storage", L"QSync XQ2 sync"}), Discover({}, &hr));
    EXPECT_EQ(S_OK, hr);
}

} // namespace
