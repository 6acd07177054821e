#include "QHostEventSink.h"

#include <cstdio>

#include "QEventLib.h"
#include "QHostOutput.h"
#include "QSyncMLNamespaces.h"

namespace {

constexpr DISPID kOnEvent = 1;
constexpr int kDeviceAdded = 1;
constexpr int kDeviceRemoved = 2;
constexpr int kEventProgress = 2;
constexpr int kEventError = 3;
constexpr int kEventStillWorking = 9;

bool Has(const QItemsLib::IQPropertiesPtr& properties, const wchar_t* name)
{
    return properties->Exists(name, TRANSFER_EVENT_NS) != VARIANT_FALSE;
}

long long Number(const QItemsLib::IQPropertiesPtr& properties, const wchar_t* name)
{
    if (!Has(properties, name)) return 0;
    _variant_t value = properties->GetItem(name, TRANSFER_EVENT_NS);
    return SUCCEEDED(VariantChangeType(&value, &value, 0, VT_I8)) ? value.llVal : 0;
}

std::wstring Text(const QItemsLib::IQPropertiesPtr& properties, const wchar_t* name)
{
    if (!Has(properties, name)) return std::wstring();
    _variant_t value = properties->GetItem(name, TRANSFER_EVENT_NS);
    return SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BSTR)) && value.bstrVal ? value.bstrVal : L"";
}

const wchar_t* MethodName(long long method)
{
    static const wchar_t* const names[] = {L"request", L"Send", L"Enum", L"Fetch", L"Delete", L"SetItemStatus"};
    return method > 0 && method < static_cast<long long>(sizeof(names) / sizeof(names[0])) ? names[method] : names[0];
}

} // namespace

CQHostEventSink::CQHostEventSink() : m_references(1) {}

STDMETHODIMP CQHostEventSink::QueryInterface(REFIID iid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IQEventSink)) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CQHostEventSink::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_references));
}

// The sink lives on the host's stack; the count only serves COM's bookkeeping.
STDMETHODIMP_(ULONG) CQHostEventSink::Release()
{
    return static_cast<ULONG>(InterlockedDecrement(&m_references));
}

STDMETHODIMP CQHostEventSink::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP CQHostEventSink::GetTypeInfo(UINT, LCID, ITypeInfo**)
{
    return E_NOTIMPL;
}

STDMETHODIMP CQHostEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CQHostEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    if (id != kOnEvent || !params || params->cArgs != 1) return DISP_E_MEMBERNOTFOUND;
    try {
        const VARIANT& argument = params->rgvarg[0];
        IUnknown* unknown = argument.vt == VT_DISPATCH ? argument.pdispVal
                            : argument.vt == VT_UNKNOWN ? argument.punkVal
                                                        : nullptr;
        QItemsLib::IQItemPtr event(unknown);
        if (!event) return S_OK;
        Print(event);
        std::function<void(const QItemsLib::IQItemPtr&)> handler;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            handler = m_itemHandler;
        }
        if (handler) handler(event);
        return S_OK;
    } catch (const _com_error& error) {
        return error.Error();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

void CQHostEventSink::Print(const QItemsLib::IQItemPtr& event)
{
    QItemsLib::IQPropertiesPtr properties = event->GetProperties();
    if (Has(properties, L"DeviceEvent")) {
        DeviceEvent device{static_cast<int>(Number(properties, L"DeviceEvent")), Text(properties, L"SerialNumber"),
                           static_cast<unsigned long>(Number(properties, L"TransferMedia")),
                           Text(properties, L"TransferName")};
        if (device.kind == kDeviceAdded) {
            QHostPrint(L"[event] phone %s connected: medium %lu%s%s%s\n", device.serialNumber.c_str(), device.media,
                       device.connection.empty() ? L"" : L" (", device.connection.c_str(),
                       device.connection.empty() ? L"" : L")");
        } else if (device.kind == kDeviceRemoved) {
            QHostPrint(L"[event] phone %s disconnected\n", device.serialNumber.c_str());
        } else {
            QHostPrint(L"[event] device event %d for %s\n", device.kind, device.serialNumber.c_str());
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        m_devices.push_back(device);
        m_arrived.notify_all();
        return;
    }
    const int type = static_cast<int>(Number(properties, L"EventType"));
    // The enumerator's still-working event carries no Method; the transfer objects' events do.
    if (type == kEventStillWorking && !Has(properties, L"Method")) {
        QHostPrint(L"[event] still reading a phone over Bluetooth...\n");
    } else if (type == kEventProgress) {
        QHostProgress(Number(properties, L"DoneItem"), Number(properties, L"TotalItem"), Number(properties, L"Done"),
                      Number(properties, L"Total"));
    } else if (type == kEventError) {
        QHostPrint(L"[event] error: %s\n", QHostErrorText(Text(properties, L"ErrorXML")).c_str());
    } else {
        QHostPrint(L"[event] %s: event type %d\n", MethodName(Number(properties, L"Method")), type);
    }
}

bool CQHostEventSink::WaitForDevice(int kind, const std::wstring& serialNumber, DWORD milliseconds)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_arrived.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] {
        for (const DeviceEvent& device : m_devices) {
            if (device.kind == kind && _wcsicmp(device.serialNumber.c_str(), serialNumber.c_str()) == 0) return true;
        }
        return false;
    });
}

void CQHostEventSink::SetItemHandler(std::function<void(const QItemsLib::IQItemPtr&)> handler)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_itemHandler = std::move(handler);
}

std::vector<CQHostEventSink::DeviceEvent> CQHostEventSink::Devices()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_devices;
}
