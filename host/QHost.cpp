#include "QHost.h"

#include "QHostOutput.h"
#include "QHostRound.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLTransfer.h"
#include "QTransfer.h"
#include "VexaSimControl.h"

namespace {

const wchar_t* const kEnumeratorProgId = L"QSyncMLTransfer.QSyncMLTransferEnum";
constexpr int kDeviceAdded = 1;
constexpr int kDeviceRemoved = 2;

// A diary phone: a capability document without the QSync service and the diary application's
// status file on its C: drive.
const char kDiaryCapability[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Capability Version=\"1.0\"><General>"
    "<Manufacturer>Vexa Diruz</Manufacturer><Model>VX Diary</Model><?vexa-memory?></General></Capability>\r\n";
const char kDiaryStatus[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Daylume><DaylumeStatus>"
    "<AppVersion Application=\"Daylume_R62\" Version=\"2.0(12)\"/></DaylumeStatus></Daylume>\r\n";

bool WriteFileBytes(const std::wstring& path, const char* bytes, size_t size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
    return ok && written == size;
}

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
    IErrorInfo* info = nullptr;
    if (object && SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) &&
        support->InterfaceSupportsErrorInfo(iid) == S_OK && GetErrorInfo(0, &info) == S_OK && info) {
        BSTR description = nullptr;
        info->GetDescription(&description);
        text = Bstr(description);
        SysFreeString(description);
        info->Release();
    }
    if (text.empty()) {
        wchar_t* message = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
        text = message ? message : L"no description";
        LocalFree(message);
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
    for (const std::wstring& serial : m_options.diaryPhones) {
        // The phone's folder is named by its serial number below the phones' folder.
        const std::wstring folder = m_options.phonesFolder + L"\\" + serial;
        const std::wstring status = folder + L"\\C\\system\\Apps\\Daylume";
        for (const wchar_t* part : {L"", L"\\C", L"\\C\\system", L"\\C\\system\\Apps", L"\\C\\system\\Apps\\Daylume"})
            CreateDirectoryW((folder + part).c_str(), nullptr);
        if (!WriteFileBytes(folder + L"\\capability.xml", kDiaryCapability, sizeof(kDiaryCapability) - 1) ||
            !WriteFileBytes(status + L"\\QTStatus.xml", kDiaryStatus, sizeof(kDiaryStatus) - 1)) {
            QHostPrint(L"error: cannot write the diary phone %s in %s\n", serial.c_str(), folder.c_str());
            return false;
        }
    }
    std::vector<std::wstring> phones = m_options.qsyncPhones;
    phones.insert(phones.end(), m_options.diaryPhones.begin(), m_options.diaryPhones.end());
    for (const std::wstring& serial : phones) {
        QHostPrint(L"connecting the simulated phone %s\n", serial.c_str());
        if (sim.AddPhone(serial, L"Simulated " + serial) != 0) {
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
        if (entry.vt == VT_UNKNOWN || entry.vt == VT_DISPATCH) DescribeTransfer(entry.punkVal, static_cast<int>(i + 1));
    }
    return true;
}

// A transfer object as IQTransferInfo shows it: type, name, UID and its configuration, where
// the medium and the storages stand.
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
    QHostPrint(L"  %d: type %s, name %s, UID %s\n", index, Bstr(type).c_str(), Bstr(name).c_str(), Bstr(uid).c_str());
    IQItem* rawConfig = nullptr;
    if (FAILED(info->get_Configuration(&rawConfig)) || !rawConfig) return;
    QItemsLib::IQItemPtr config(reinterpret_cast<QItemsLib::IQItem*>(rawConfig), false);
    QItemsLib::IQPropertiesPtr properties = config->GetProperties();
    for (long i = 0, n = properties->GetCount(); i < n; ++i) {
        CComBSTR propertyName, ns;
        CComVariant value;
        if (SUCCEEDED(properties->GetProperty(i, &propertyName, &ns, &value)))
            QHostPrint(L"     %s = %s\n", Bstr(propertyName).c_str(), ValueText(value).c_str());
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
