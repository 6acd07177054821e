/*
 * Receives the events of the enumerator and the transfer objects through IDispatch and turns them
 * into console lines. Invoke unpacks the event item, Print writes it, and then the installed item
 * handler runs, if there is one. Device events are also recorded in m_devices, where WaitForDevice
 * looks for them from the host's thread. One mutex guards both that list and the handler, because
 * events arrive on other threads than the one that waits or sets the handler.
 */
#include "QHostEventSink.h"

#include <cstdio>

#include "QEventLib.h"
#include "QHostItems.h"
#include "QHostOutput.h"
#include "QSyncMLNamespaces.h"

namespace {

constexpr DISPID kOnEvent = 1;
constexpr int kDeviceAdded = 1;
constexpr int kDeviceRemoved = 2;

// Number returns 0 for a missing EventType, and no value here is 0, so such an event ends in the
// "event type" lines of Print.
enum EventType {
    kEventFinished = 1,
    kEventProgress = 2,
    kEventError = 3,
    kEventAborted = 4,
    kEventItemStatus = 5,
    kEventItemReceived = 6,
    kEventItemDeleted = 7,
    kEventConnectionReserved = 8,
    kEventStillWorking = 9,
};

// The values double as indexes into the table in MethodName; a new method needs its word at the
// same position there.
enum Method { kMethodSend = 1, kMethodEnum = 2, kMethodFetch = 3, kMethodDelete = 4, kMethodSetItemStatus = 5 };

// The item statuses the transfers report: 1 done, 2 failed, 3 ignored by the host, 4 skipped.
enum ItemStatus { kStatusDone = 1, kStatusFailed = 2, kStatusIgnored = 3, kStatusSkipped = 4 };

bool Has(const QItemsLib::IQPropertiesPtr& properties, const wchar_t* name)
{
    return properties->Exists(name, TRANSFER_EVENT_NS) != VARIANT_FALSE;
}

// A missing property and one that cannot be converted both give 0, so callers for whom the
// difference matters ask Has first, as PrintItemEvent does for ItemStatus.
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
    static const wchar_t* const names[] = {L"request", L"send", L"enum", L"fetch", L"delete", L"set item status"};
    // Index 0 is the fallback word: method 3 gives "fetch", while 0, a negative number or 6 gives
    // "request".
    return method > 0 && method < static_cast<long long>(sizeof(names) / sizeof(names[0])) ? names[method] : names[0];
}

// Only status 1 depends on the method: it reads "sent" for a send, "received" for a fetch,
// "deleted" for a delete and "done" otherwise. An unknown status gives null, and the caller then
// prints the bare number.
const wchar_t* StatusWord(long long method, long long status)
{
    switch (status) {
    case kStatusDone:
        return method == kMethodSend ? L"sent" : method == kMethodFetch ? L"received"
                                             : method == kMethodDelete ? L"deleted"
                                                                       : L"done";
    case kStatusFailed:
        return L"failed";
    case kStatusIgnored:
        return L"ignored";
    case kStatusSkipped:
        return L"skipped";
    default:
        return nullptr;
    }
}

std::wstring FileNameOf(const std::wstring& path)
{
    // Accepts both separators. A path that ends in one gives an empty name, which makes ItemName
    // try its next source.
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The event's item as a person knows it: its title, else the name of its file; a link or
// a note has neither.
std::wstring ItemName(const QItemsLib::IQPropertiesPtr& properties)
{
    if (!Has(properties, L"Item")) return std::wstring();
    _variant_t value = properties->GetItem(L"Item", TRANSFER_EVENT_NS);
    QItemsLib::IQItemPtr item(value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH ? value.punkVal : nullptr);
    if (!item) return std::wstring();
    std::wstring name = qhost::Text(item, L"Title", TRE_NS);
    // Each source is tried only while the name is still empty, so the order of these lines is the
    // order of preference.
    if (name.empty()) name = FileNameOf(qhost::Text(item, L"URI", TRE_NS));
    if (name.empty()) name = FileNameOf(qhost::Text(item, L"StoragePath", TRANSFER_ITEM_NS));
    // Tested before ItemType because a link may have no type, as the one the diary round sends; it
    // would otherwise print without a name.
    if (name.empty() && !qhost::Text(item, L"FromGUID", TRE_NS).empty()) name = L"(link)";
    if (name.empty()) name = qhost::Text(item, L"ItemType", TRE_NS);
    return name;
}

// "send: item status photo1.jpg: 1 (sent)"
void PrintItemEvent(const wchar_t* what, long long method, const QItemsLib::IQPropertiesPtr& properties)
{
    const std::wstring name = ItemName(properties);
    std::wstring line = std::wstring(L"[event] ") + MethodName(method) + L": " + what;
    if (!name.empty()) line += L" " + name;
    if (Has(properties, L"ItemStatus")) {
        const long long status = Number(properties, L"ItemStatus");
        const wchar_t* word = StatusWord(method, status);
        // The word is added only for a known status: "1 (sent)" for a sent item, but plain "7" for
        // status 7.
        line += L": " + std::to_wstring(status) + (word ? std::wstring(L" (") + word + L")" : std::wstring());
    }
    QHostPrint(L"%s\n", line.c_str());
}

} // namespace

// The count starts at 1 for the owner. No count deletes the object, so the owner must keep it
// alive for as long as a subscription can call it.
CQHostEventSink::CQHostEventSink() : m_references(1) {}

STDMETHODIMP CQHostEventSink::QueryInterface(REFIID iid, void** ppv)
{
    if (!ppv) return E_POINTER;
    // All three interfaces get the same pointer: an event dispinterface is called through
    // IDispatch, and COM requires one fixed pointer for IUnknown.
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

// Accepts exactly one method with one argument. Exceptions are turned into an HRESULT here because
// they must not cross the COM boundary into the event source.
STDMETHODIMP CQHostEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    if (id != kOnEvent || !params || params->cArgs != 1) return DISP_E_MEMBERNOTFOUND;
    try {
        const VARIANT& argument = params->rgvarg[0];
        IUnknown* unknown = argument.vt == VT_DISPATCH ? argument.pdispVal
                            : argument.vt == VT_UNKNOWN ? argument.punkVal
                                                        : nullptr;
        QItemsLib::IQItemPtr event(unknown);
        // An argument that is not an item is dropped with success, so the event source sees no
        // error.
        if (!event) return S_OK;
        Print(event);
        std::function<void(const QItemsLib::IQItemPtr&)> handler;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            // The handler is copied under the lock and called outside it. It may therefore take
            // long or call SetItemHandler itself; with the lock held, that call would deadlock on
            // the non-recursive mutex.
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
    // The presence of DeviceEvent separates phone events from transfer events, so it is tested
    // before EventType is read.
    if (Has(properties, L"DeviceEvent")) {
        DeviceEvent device{static_cast<int>(Number(properties, L"DeviceEvent")), Text(properties, L"SerialNumber"),
                           static_cast<unsigned long>(Number(properties, L"TransferMedia")),
                           Text(properties, L"TransferName")};
        if (device.kind == kDeviceAdded) {
            // With an empty connection name the three last strings are empty and the brackets
            // vanish: "medium 2" instead of "medium 2 (name)".
            QHostPrint(L"[event] phone %s connected: medium %lu%s%s%s\n", device.serialNumber.c_str(), device.media,
                       device.connection.empty() ? L"" : L" (", device.connection.c_str(),
                       device.connection.empty() ? L"" : L")");
        } else if (device.kind == kDeviceRemoved) {
            QHostPrint(L"[event] phone %s disconnected\n", device.serialNumber.c_str());
        } else {
            QHostPrint(L"[event] device event %d for %s\n", device.kind, device.serialNumber.c_str());
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        // Recorded after printing, so the event's line is out before a waiting host wakes and
        // prints its own.
        m_devices.push_back(device);
        m_arrived.notify_all();
        return;
    }
    const int type = static_cast<int>(Number(properties, L"EventType"));
    // The enumerator's still-working event carries no Method; the transfer objects' events do.
    if (!Has(properties, L"Method")) {
        if (type == kEventStillWorking)
            QHostPrint(L"[event] still working\n");
        else
            QHostPrint(L"[event] event type %d\n", type);
        return;
    }
    const long long method = Number(properties, L"Method");
    const wchar_t* request = MethodName(method);
    switch (type) {
    case kEventProgress:
        QHostProgress(request, ItemName(properties), Number(properties, L"DoneItem"), Number(properties, L"TotalItem"),
                      Number(properties, L"Done"), Number(properties, L"Total"));
        break;
    case kEventFinished:
        // The three events that close a request end the progress display before they print their
        // line.
        QHostProgressEnd();
        QHostPrint(L"[event] %s: finished\n", request);
        break;
    case kEventError:
        QHostProgressEnd();
        QHostPrint(L"[event] %s: error: %s\n", request, QHostErrorText(Text(properties, L"ErrorXML")).c_str());
        break;
    case kEventAborted:
        QHostProgressEnd();
        QHostPrint(L"[event] %s: aborted\n", request);
        break;
    case kEventItemStatus:
        PrintItemEvent(L"item status", method, properties);
        break;
    case kEventItemReceived:
        PrintItemEvent(L"item received", method, properties);
        break;
    case kEventItemDeleted:
        PrintItemEvent(L"item deleted", method, properties);
        break;
    case kEventConnectionReserved:
        QHostPrint(L"[event] %s: connection reserved by another application\n", request);
        break;
    case kEventStillWorking:
        QHostPrint(L"[event] %s: still working\n", request);
        break;
    default:
        QHostPrint(L"[event] %s: event type %d\n", request, type);
        break;
    }
}

// Searches all recorded events, so one that arrived before the call is found at once and cannot be
// missed. Returns false when the time runs out without a match.
bool CQHostEventSink::WaitForDevice(int kind, const std::wstring& serialNumber, DWORD milliseconds)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_arrived.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] {
        for (const DeviceEvent& device : m_devices) {
            // Serial numbers are compared without regard to case, so the user may type them either
            // way on the command line.
            if (device.kind == kind && _wcsicmp(device.serialNumber.c_str(), serialNumber.c_str()) == 0) return true;
        }
        return false;
    });
}

void CQHostEventSink::SetItemHandler(std::function<void(const QItemsLib::IQItemPtr&)> handler)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    // Passing nullptr stores an empty function, which Invoke tests for before the call.
    m_itemHandler = std::move(handler);
}

std::vector<CQHostEventSink::DeviceEvent> CQHostEventSink::Devices()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    // Returns a copy made under the lock, so the caller can walk it while further events are being
    // added.
    return m_devices;
}
