#include "QHost.h"

#include "KScopedHandle.h"
#include "QHostOutput.h"
#include "QHostDiaryRound.h"
#include "QHostRound.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLTransfer.h"
#include "QTransfer.h"
#include "VexaSimControl.h"

namespace {

const wchar_t* const kEnumeratorProgId = L"QSyncMLTransfer.QSyncMLTransferEnum";
constexpr int kDeviceAdded = 1;
constexpr int kDeviceRemoved = 2;

std::wstring Bstr(BSTR text) { return text ? text : L""; }

std::wstring ValueText(const VARIANT& value)
{
    _variant_t text;
    if (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) return L"(object)";
    if (value.vt & VT_ARRAY) return L"(list)";
    if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(&value), 0, VT_BSTR)) || !text.bstrVal) return L"(value)";
    return text.bstrVal;
}

} // namespace

CQHost::CQHost(const QHostOptions& options) : m_options(options), m_cookie(0), m_eventMissing(false) {}

CQHost::~CQHost()
{
    if (m_point && m_cookie) m_point->Unadvise(m_cookie);
}

// A failed call: its error as readable text (the error XML's entries, innermost cause first).
bool CQHost::Call(HRESULT hr, IUnknown* object, const IID& iid, const wchar_t* what)
{
    if (SUCCEEDED(hr)) return true;
    std::wstring text;
    CComPtr<ISupportErrorInfo> support;
    CComPtr<IErrorInfo> info;
    if (object && SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) &&
        support->InterfaceSupportsErrorInfo(iid) == S_OK && GetErrorInfo(0, &info) == S_OK && info) {
        CComBSTR description;
        info->GetDescription(&description);
        text = Bstr(description);
    }
    if (text.empty()) {
        CKLocalMemory<wchar_t> message;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(message.Put()), 0, nullptr);
        text = message.Get() ? message.Get() : L"no description";
    } else {
        text = QHostErrorText(text);
    }
    QHostPrint(L"error: %s failed (0x%08X):\n  %s\n", what, static_cast<unsigned>(hr), text.c_str());
    return false;
}

QHostExit CQHost::Run()
{
    CLSID clsid;
    if (!Call(CLSIDFromProgID(kEnumeratorProgId, &clsid), nullptr, GUID_NULL, L"finding the enumerator's class"))
        return QHOST_CALL_FAILED;
    if (!Call(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&m_enumerator)),
              nullptr, GUID_NULL, L"creating the enumerator"))
        return QHOST_CALL_FAILED;
    QHostPrint(L"created %s\n", kEnumeratorProgId);
    CComPtr<IConnectionPointContainer> container;
    if (!Call(m_enumerator->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
              nullptr, GUID_NULL, L"reaching the enumerator's events") ||
        !Call(container->FindConnectionPoint(DIID__IQEventSink, &m_point), nullptr, GUID_NULL,
              L"finding the event connection point") ||
        !Call(m_point->Advise(static_cast<IDispatch*>(&m_sink), &m_cookie), nullptr, GUID_NULL,
              L"subscribing to the enumerator's events"))
        return QHOST_CALL_FAILED;
    QHostPrint(L"subscribed to its events\n");

    if (!ConnectPhones()) return QHOST_CALL_FAILED;
    if (!ListTransfers()) return QHOST_CALL_FAILED;
    if (!RunRounds()) return QHOST_CALL_FAILED;
    if (!DisconnectPhones()) return QHOST_CALL_FAILED;
    return m_eventMissing ? QHOST_EVENT_MISSING : QHOST_OK;
}

bool CQHost::ConnectPhones()
{
    if (m_options.qsyncPhones.empty() && m_options.diaryPhones.empty() && m_options.removedPhones.empty()) return true;
    CVexaSimControl sim;
    if (!sim.IsLoaded()) {
        QHostPrint(L"error: the simulated connectivity library is not registered\n");
        return false;
    }
    if (!m_options.phonesFolder.empty())
        CreateDirectoryW(m_options.phonesFolder.c_str(), nullptr);
    if (!m_options.phonesFolder.empty() && sim.SetRoot(m_options.phonesFolder) != 0) {
        QHostPrint(L"error: cannot use %s for the simulated phones\n", m_options.phonesFolder.c_str());
        return false;
    }
    struct Phone {
        std::wstring serial;
        bool diary;
    };
    std::vector<Phone> phones;
    for (const std::wstring& serial : m_options.qsyncPhones) phones.push_back({serial, false});
    for (const std::wstring& serial : m_options.diaryPhones) phones.push_back({serial, true});
    for (const Phone& phone : phones) {
        const std::wstring& serial = phone.serial;
        QHostPrint(L"connecting the simulated %s phone %s\n", phone.diary ? L"diary" : L"QSync", serial.c_str());
        const std::wstring name = L"Simulated " + serial;
        if ((phone.diary ? sim.AddDiaryPhone(serial, name) : sim.AddPhone(serial, name)) != 0) {
            QHostPrint(L"error: the simulated phone %s cannot be connected\n", serial.c_str());
            return false;
        }
        if (!m_sink.WaitForDevice(kDeviceAdded, serial, m_options.waitMs)) {
            QHostPrint(L"error: no device event for %s within %lu ms\n", serial.c_str(), m_options.waitMs);
            m_eventMissing = true;
        }
    }
    return true;
}

bool CQHost::ListTransfers()
{
    CComPtr<IQTransferEnum> enumerator;
    if (!Call(m_enumerator->QueryInterface(IID_IQTransferEnum, reinterpret_cast<void**>(&enumerator)), nullptr,
              GUID_NULL, L"reaching IQTransferEnum"))
        return false;
    IQEnum* raw = nullptr;
    if (!Call(enumerator->GetTransfers(nullptr, &raw), enumerator, IID_IQTransferEnum, L"GetTransfers")) return false;
    QItemsLib::IQEnumPtr transfers(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);

    QHostPrint(L"phones:\n");
    const std::vector<CQHostEventSink::DeviceEvent> devices = m_sink.Devices();
    bool any = false;
    for (const CQHostEventSink::DeviceEvent& device : devices) {
        if (device.kind != kDeviceAdded) continue;
        any = true;
        QHostPrint(L"  %s: medium %lu (%s)\n", device.serialNumber.c_str(), device.media,
                   device.connection.empty() ? L"none ranked" : device.connection.c_str());
    }
    if (!any) QHostPrint(L"  none reported\n");
    const long count = transfers->GetCount();
    QHostPrint(L"transfers: %ld\n", count);
    for (long i = 0; i < count; ++i) {
        _variant_t entry = transfers->GetItem(_variant_t(i));
        if (entry.vt != VT_UNKNOWN && entry.vt != VT_DISPATCH) continue;
        DescribeTransfer(entry.punkVal, static_cast<int>(i + 1));
    }
    return true;
}

// A transfer object as IQTransferInfo shows it: type, name and UID, then from its configuration
// the phone's storages with their free and total bytes.
void CQHost::DescribeTransfer(IUnknown* transfer, int index)
{
    CComPtr<IQTransferInfo> info;
    if (FAILED(transfer->QueryInterface(IID_IQTransferInfo, reinterpret_cast<void**>(&info)))) {
        QHostPrint(L"  %d: (no IQTransferInfo)\n", index);
        return;
    }
    CComBSTR type, name, uid;
    info->get_Type(&type);
    info->get_Name(&name);
    info->get_UID(&uid);
    QHostPrint(L"  %d: type %s, phone %s, UID %s\n", index, Bstr(type).c_str(), Bstr(name).c_str(), Bstr(uid).c_str());
    IQItem* rawConfig = nullptr;
    if (FAILED(info->get_Configuration(&rawConfig)) || !rawConfig) return;
    QItemsLib::IQItemPtr config(reinterpret_cast<QItemsLib::IQItem*>(rawConfig), false);
    QItemsLib::IQPropertiesPtr properties = config->GetProperties();
    if (properties->Exists(L"Storages", TRANSFER_CONFIG_NS) == VARIANT_FALSE) return;
    _variant_t value = properties->GetItem(L"Storages", TRANSFER_CONFIG_NS);
    QItemsLib::IQEnumPtr storages(value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH ? value.punkVal : nullptr);
    if (!storages) return;
    for (long i = 0, n = storages->GetCount(); i < n; ++i) {
        _variant_t entry = storages->GetItem(_variant_t(i));
        QItemsLib::IQItemPtr storage(entry.vt == VT_UNKNOWN || entry.vt == VT_DISPATCH ? entry.punkVal : nullptr);
        if (!storage) continue;
        QItemsLib::IQPropertiesPtr facts = storage->GetProperties();
        auto text = [&](const wchar_t* property) {
            return facts->Exists(property, TRANSFER_CONFIG_NS) == VARIANT_FALSE
                       ? std::wstring(L"?")
                       : ValueText(facts->GetItem(property, TRANSFER_CONFIG_NS));
        };
        QHostPrint(L"     storage %s: %s of %s bytes free\n", text(L"Location").c_str(), text(L"FreeMemory").c_str(),
                   text(L"TotalMemory").c_str());
    }
}

bool CQHost::ReportCall(void* host, HRESULT hr, IUnknown* object, const IID& iid, const wchar_t* what)
{
    return static_cast<CQHost*>(host)->Call(hr, object, iid, what);
}

bool CQHost::RunRounds()
{
    for (const std::wstring& serial : m_options.roundPhones) {
        CQHostRound round(m_enumerator, static_cast<IDispatch*>(&m_sink), &CQHost::ReportCall, this);
        if (!round.Run(serial)) return false;
    }
    for (const std::wstring& serial : m_options.diaryRounds) {
        CQHostDiaryRound round(m_enumerator, &m_sink, &CQHost::ReportCall, this);
        if (!round.Run(serial)) return false;
    }
    return true;
}

bool CQHost::DisconnectPhones()
{
    if (m_options.removedPhones.empty()) return true;
    CVexaSimControl sim;
    for (const std::wstring& serial : m_options.removedPhones) {
        QHostPrint(L"disconnecting the simulated phone %s\n", serial.c_str());
        if (sim.RemovePhone(serial) != 0) {
            QHostPrint(L"error: the simulated phone %s cannot be disconnected\n", serial.c_str());
            return false;
        }
        if (!m_sink.WaitForDevice(kDeviceRemoved, serial, m_options.waitMs)) {
            QHostPrint(L"error: no device event for %s within %lu ms\n", serial.c_str(), m_options.waitMs);
            m_eventMissing = true;
        }
    }
    return true;
}
