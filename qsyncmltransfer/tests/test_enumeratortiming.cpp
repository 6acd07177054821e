// The enumerator when phone reads take long or fail: the still-working event around a slow
// capability read of a Bluetooth-only phone, a removal while a discovery reads the phone, and the
// debug dump of the capability text, which never fails the call. Debug logging is on in this
// program (the settings are read once per process).
#include <atlcom.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "KLogging.h"
#include "KRegistry.h"
#include "QItemsLib.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLTransferEnum.h"
#include "VexaSimTest.h"

namespace {

const std::wstring g_source = L"QEnumTimingTest" + std::to_wstring(GetCurrentProcessId());
const std::wstring g_logKey = L"HKEY_CURRENT_USER\\Software\\Zelvar\\Logging\\" + g_source;
const wchar_t* const kConfigurations = L"HKEY_CURRENT_USER\\Software\\Zelvar\\QPlatform\\DeviceConfigurations";

class DebugLogging : public ::testing::Environment {
public:
    void SetUp() override
    {
        CKRegistry::SetValue(g_logKey, L"EventLogLevel", static_cast<DWORD>(0));
        CKRegistry::SetValue(g_logKey, L"FileLogLevel", static_cast<DWORD>(KLOG_DEBUG));
        CKRegistry::SetValue(g_logKey, L"File", L"%TEMP%\\" + g_source + L".log");
        KLogSourceName = g_source.c_str();
    }
    void TearDown() override { CKRegistry::Delete(g_logKey, nullptr); }
};
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new DebugLogging);

// Counts the events that arrive, by their EventType and DeviceEvent.
class CountingSink : public IDispatch {
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IQEventSink)) {
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        VARIANT& arg = params->rgvarg[0];
        QItemsLib::IQItemPtr item(arg.vt == VT_DISPATCH ? static_cast<IUnknown*>(arg.pdispVal) : arg.punkVal);
        QItemsLib::IQPropertiesPtr properties = item->GetProperties();
        if (properties->Exists(L"EventType", TRANSFER_EVENT_NS) != VARIANT_FALSE) {
            const _variant_t type = properties->GetItem(L"EventType", TRANSFER_EVENT_NS);
            if (type.vt == VT_INT && type.intVal == 9 && properties->GetCount() == 1) InterlockedIncrement(&stillWorking);
        }
        if (properties->Exists(L"DeviceEvent", TRANSFER_EVENT_NS) != VARIANT_FALSE &&
            properties->GetItem(L"DeviceEvent", TRANSFER_EVENT_NS).intVal == 2)
            InterlockedIncrement(&removed);
        return S_OK;
    }
    LONG stillWorking = 0;
    LONG removed = 0;
};

class EnumeratorTimingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.IsLoaded());
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(m_sim, L"qenumt_", m_root));
        // A serial number of this program's own: the registry cache is shared by every test program.
        m_sim.RemovePhone(L"SN1");
        ASSERT_EQ(0u, m_sim.AddPhone(L"TM1", L"Phone one"));
        CKRegistry::Delete(std::wstring(kConfigurations) + L"\\TM1", nullptr);
        ASSERT_EQ(S_OK, CComObject<CQSyncMLTransferEnum>::CreateInstance(&m_enum));
        m_enum->AddRef();
        CComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(S_OK, m_enum->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
        ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IQEventSink, &m_point));
        ASSERT_EQ(S_OK, m_point->Advise(static_cast<IDispatch*>(&m_sink), &m_cookie));
    }
    void TearDown() override
    {
        if (m_point) m_point->Unadvise(m_cookie);
        m_point.Release();
        if (m_enum) m_enum->Release();
        m_sim.ResetFaults();
        CKRegistry::Delete(std::wstring(kConfigurations) + L"\\TM1", nullptr);
        DeleteTree(m_root);
    }
    HRESULT Discover()
    {
        IQEnum* list = nullptr;
        const HRESULT hr = static_cast<IQTransferEnum*>(m_enum)->GetTransfers(nullptr, &list);
        if (list) list->Release();
        return hr;
    }
    void WaitForEvents() { m_enum->FlushEvents(10000); }

    CVexaSimControl m_sim;
    std::wstring m_root;
    CountingSink m_sink;
    CComObject<CQSyncMLTransferEnum>* m_enum = nullptr;
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

TEST_F(EnumeratorTimingTest, StillWorkingEventOnceWhenABluetoothOnlyReadTakesLong)
{
    // Two connections, one of them Bluetooth: no timer, however long the read.
    m_sim.SetCapabilityDelay(CQSyncMLTransferEnum::kStillWorkingMs + 500);
    EXPECT_EQ(L"2.0", m_enum->GetQSyncVersion(L"TM1"));
    WaitForEvents();
    EXPECT_EQ(0, m_sink.stillWorking);

    m_sim.SetPhoneValue(L"TM1", L"Device", L"Connections", L"1");
    m_sim.SetPhoneValue(L"TM1", L"Connection1", L"Media", L"8");
    EXPECT_EQ(L"2.0", m_enum->GetQSyncVersion(L"TM1")); // the read goes on to its end
    WaitForEvents();
    EXPECT_EQ(1, m_sink.stillWorking);

    // A quick read of the same phone raises nothing.
    m_sim.SetCapabilityDelay(0);
    EXPECT_EQ(L"2.0", m_enum->GetQSyncVersion(L"TM1"));
    WaitForEvents();
    EXPECT_EQ(1, m_sink.stillWorking);
}

TEST_F(EnumeratorTimingTest, RemovalDuringADiscoveryNeitherWaitsForItNorDisturbsIt)
{
    const DWORD kSlowRead = 3000;
    m_sim.SetCapabilityDelay(kSlowRead);
    auto discovery = std::async(std::launch::async, [this] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const HRESULT hr = Discover();
        CoUninitialize();
        return hr;
    });
    Sleep(kSlowRead / 3); // the discovery is reading the phone's capability object now
    const auto removedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(0u, m_sim.RemovePhone(L"TM1"));
    for (int i = 0; i < 200 && m_sink.removed == 0; ++i) Sleep(10);
    EXPECT_EQ(1, m_sink.removed); // the event came while the discovery still read
    EXPECT_LT(std::chrono::steady_clock::now() - removedAt, std::chrono::milliseconds(kSlowRead / 2));
    EXPECT_EQ(S_OK, discovery.get());
    // The phone is back: the next discovery opens a new session for it.
    m_sim.SetCapabilityDelay(0);
    ASSERT_EQ(0u, m_sim.AddPhone(L"TM1", L"Phone one"));
    EXPECT_EQ(S_OK, Discover());
    EXPECT_EQ(L"QSync", CKRegistry::GetStringValue(std::wstring(kConfigurations) + L"\\TM1", L"QSyncType", L""));
}

TEST_F(EnumeratorTimingTest, UnreadableCapabilityTextOnlyLeavesTheDebugDumpOut)
{
    ASSERT_TRUE(CKLogging::IsDebuggingLevel());
    // The type is cached, so only the debug dump reads the phone; that read fails.
    CKRegistry::SetValue(std::wstring(kConfigurations) + L"\\TM1", L"QSyncType", L"QSync");
    m_sim.InjectResult(L"VEXAReadFile", 0x80004005, 1);
    EXPECT_EQ(S_OK, Discover());
    EXPECT_EQ(S_OK, Discover()); // and a readable one is dumped
}

} // namespace
