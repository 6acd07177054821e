#include "SyncMLSession.h"

#include <chrono>
#include <vector>

#include "KException.h"
#include "KScopeExit.h"
#include "KScopedHandle.h"
#include "SyncMLScript.h"
#include "SyncMLServiceRegistry.h"

namespace {

constexpr HRESULT kConnectionLost = static_cast<HRESULT>(0x80200006);
// The phone's status for an object that is no byte array.
constexpr long kObjectRejected = 2;

std::wstring Hex(HRESULT code)
{
    wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring text = L"0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += digits[(static_cast<DWORD>(code) >> shift) & 0xF];
    return text;
}

std::wstring Result(HRESULT hr)
{
    return SUCCEEDED(hr) ? std::wstring() : L" failed " + Hex(hr);
}

// A VT_ARRAY|VT_UI1 VARIANT of the bytes; VT_EMPTY when it cannot be made.
_variant_t ToVariant(const SyncMLBytes& bytes)
{
    _variant_t v;
    CKSafeArray array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size())));
    if (!array.Get())
        return v;
    void* data = nullptr;
    if (!bytes.empty() && SUCCEEDED(SafeArrayAccessData(array.Get(), &data))) {
        memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(array.Get());
    }
    VARIANT raw;
    raw.vt = VT_ARRAY | VT_UI1;
    raw.parray = array.Release();
    v.Attach(raw);
    return v;
}

bool FromVariant(const VARIANT& v, SyncMLBytes& bytes)
{
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray || SafeArrayGetDim(v.parray) != 1)
        return false;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    const LONG count = upper - lower + 1;
    bytes.clear();
    if (count <= 0)
        return true;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(v.parray, &data)))
        return false;
    const unsigned char* first = static_cast<const unsigned char*>(data);
    bytes.assign(first, first + count);
    SafeArrayUnaccessData(v.parray);
    return true;
}

struct SessionThreadStart {
    std::shared_ptr<CSyncMLSession> session;
    HMODULE module;
};

} // namespace

CSyncMLSession::CSyncMLSession(const SyncMLSessionInfo& info, std::shared_ptr<CSyncMLCallbackGate> gate)
    : m_info(info), m_gate(std::move(gate)), m_gateClosings(m_gate->Closings())
{
}

CSyncMLSession::~CSyncMLSession() = default;

HRESULT CSyncMLSession::Launch(const std::shared_ptr<CSyncMLSession>& session)
{
    // The thread holds the module: it may outlive the last engine object when released on it.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadProc),
                            &module))
        return HRESULT_FROM_WIN32(GetLastError());
    auto* start = new SessionThreadStart{session, module};
    CSyncMLScript::Instance().SessionStarted();
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &ThreadProc, start, 0, &id);
    if (!thread) {
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        delete start;
        CSyncMLScript::Instance().SessionEnded();
        FreeLibrary(module);
        return hr;
    }
    session->m_thread.Reset(thread);
    session->m_threadId = id;
    return S_OK;
}

DWORD WINAPI CSyncMLSession::ThreadProc(void* parameter)
{
    K_FUNCTION(L"CSyncMLSession::ThreadProc");
    auto* start = static_cast<SessionThreadStart*>(parameter);
    HMODULE module = start->module;
    K_TRY {
        start->session->Run();
    }
    K_CATCH_LOG_DESCRIPTION
    delete start;
    CSyncMLScript::Instance().SessionEnded();
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

void CSyncMLSession::RequestAbort()
{
    m_abort = true;
}

void CSyncMLSession::Stop()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
    m_stopped.notify_all();
}

void CSyncMLSession::Join()
{
    if (m_thread.Get() && GetCurrentThreadId() != m_threadId)
        WaitForSingleObject(m_thread.Get(), INFINITE);
}

void CSyncMLSession::Run()
{
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CKScopeExit leaveApartment([apartment] {
        if (SUCCEEDED(apartment))
            CoUninitialize();
    });
    std::unique_ptr<CSyncMLPhoneService> service;
    long end = SYNCML_STATUS_STOPPED;
    if (Phone(SYNCML_STEP_BEGIN, SYNCML_ANY_INDEX, [&] { service = CSyncMLServiceRegistry::Create(m_info.dataStore); }))
        end = RunSteps(*service);
    if (service) {
        try {
            service->End(end);
        } catch (...) {
        }
    }
    m_status = end;
    Event(L"OnStatus(" + std::to_wstring(end) + L")", [&](IQSyncMLEvents* events) { return events->OnStatus(end); });
}

long CSyncMLSession::RunSteps(CSyncMLPhoneService& service)
{
    const long stopped = SYNCML_STATUS_STOPPED;
    if (!Checkpoint(SYNCML_STEP_BEGIN, SYNCML_ANY_INDEX) ||
        !Phone(SYNCML_STEP_BEGIN, SYNCML_ANY_INDEX, [&] { service.Begin(m_info); }))
        return stopped;
    if (!Heartbeat())
        return stopped;

    // The phone's objects to the PC.
    std::vector<SyncMLBytes> incoming;
    if (!Phone(SYNCML_STEP_INCOMING_COUNT, SYNCML_ANY_INDEX, [&] { incoming = service.ObjectsForPC(); }) ||
        !Checkpoint(SYNCML_STEP_INCOMING_COUNT, SYNCML_ANY_INDEX))
        return stopped;
    const long incomingCount = static_cast<long>(incoming.size());
    if (!Data(SYNCML_STEP_INCOMING_COUNT, SYNCML_ANY_INDEX,
              L"SetIncomingObjectCount(" + std::to_wstring(incomingCount) + L")",
              [&](IQSyncMLData* data, long&) { return data->SetIncomingObjectCount(incomingCount); }))
        return stopped;
    for (long i = 0; i < incomingCount; ++i) {
        if (!Checkpoint(SYNCML_STEP_INCOMING_OBJECT, i))
            return stopped;
        _variant_t object(ToVariant(incoming[static_cast<size_t>(i)]));
        long answer = 0;
        if (!Data(SYNCML_STEP_INCOMING_OBJECT, i, L"SetIncomingObject(" + std::to_wstring(i) + L")",
                  [&](IQSyncMLData* data, long& result) {
                      const HRESULT hr = data->SetIncomingObject(object, &answer);
                      result = answer;
                      return hr;
                  }) ||
            !Phone(SYNCML_STEP_INCOMING_OBJECT, i, [&] { service.PCAnswered(i, answer); }))
            return stopped;
    }
    if (!Heartbeat())
        return stopped;

    // The PC's objects to the phone; an object the PC leaves empty is not sent and has no status.
    long outgoingCount = 0;
    if (!Checkpoint(SYNCML_STEP_OUTGOING_COUNT, SYNCML_ANY_INDEX) ||
        !Data(SYNCML_STEP_OUTGOING_COUNT, SYNCML_ANY_INDEX, L"GetOutgoingObjectCount()",
              [&](IQSyncMLData* data, long& result) {
                  const HRESULT hr = data->GetOutgoingObjectCount(&outgoingCount);
                  result = outgoingCount;
                  return hr;
              }))
        return stopped;
    std::vector<std::pair<long, long>> statuses;
    for (long i = 0; i < outgoingCount; ++i) {
        if (!Checkpoint(SYNCML_STEP_OUTGOING_OBJECT, i) ||
            !Data(SYNCML_STEP_OUTGOING_OBJECT, i, L"SendingToPhone(" + std::to_wstring(i) + L")",
                  [&](IQSyncMLData* data, long&) { return data->SendingToPhone(i); }))
            return stopped;
        _variant_t object;
        bool given = false;
        if (!Data(SYNCML_STEP_OUTGOING_OBJECT, i, L"GetOutgoingObject(" + std::to_wstring(i) + L")",
                  [&](IQSyncMLData* data, long& result) {
                      const HRESULT hr = data->GetOutgoingObject(i, object.GetAddress());
                      given = object.vt != VT_EMPTY;
                      result = given ? 1 : 0;
                      return hr;
                  }))
            return stopped;
        if (!given)
            continue;
        SyncMLBytes bytes;
        long status = kObjectRejected;
        if (FromVariant(object, bytes) &&
            !Phone(SYNCML_STEP_OUTGOING_OBJECT, i, [&] { status = service.Receive(i, bytes); }))
            return stopped;
        statuses.emplace_back(i, status);
    }
    for (const auto& entry : statuses) {
        if (!Checkpoint(SYNCML_STEP_OUTGOING_STATUS, entry.first))
            return stopped;
        Event(L"OnOutgoingObject(" + std::to_wstring(entry.first) + L"," + std::to_wstring(entry.second) + L")",
              [&](IQSyncMLEvents* events) { return events->OnOutgoingObject(entry.first, entry.second); });
    }
    return Checkpoint(SYNCML_STEP_END, SYNCML_ANY_INDEX) ? SYNCML_STATUS_FINISHED : stopped;
}

bool CSyncMLSession::Checkpoint(DWORD step, LONG index)
{
    for (const CSyncMLScript::Fault& fault : CSyncMLScript::Instance().TakeFaults(step, index)) {
        switch (fault.kind) {
        case SYNCML_FAULT_ERROR:
            ReportError(step, static_cast<HRESULT>(fault.value), index);
            break;
        case SYNCML_FAULT_ERROR_END:
            ReportError(step, static_cast<HRESULT>(fault.value), index);
            return false;
        case SYNCML_FAULT_STALL:
            Stall(fault.value);
            break;
        case SYNCML_FAULT_LOST_CONNECTION:
            ReportError(step, kConnectionLost, index);
            return false;
        default:
            break;
        }
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stop || m_abort)
            return false;
    }
    if (!PhoneConnected()) {
        ReportError(step, kConnectionLost, index);
        return false;
    }
    return true;
}

// The phone's description is read again only when its file changed: a session asks at every step.
bool CSyncMLSession::PhoneConnected()
{
    if (m_info.phoneFolder.empty())
        return true;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW((m_info.phoneFolder + L"\\phone.ini").c_str(), GetFileExInfoStandard, &data))
        return true;
    if (m_phoneChecked && CompareFileTime(&data.ftLastWriteTime, &m_phoneWritten) == 0 &&
        data.nFileSizeLow == m_phoneSize)
        return m_phoneConnected;
    m_phoneChecked = true;
    m_phoneWritten = data.ftLastWriteTime;
    m_phoneSize = data.nFileSizeLow;
    m_phoneConnected = IsPhoneConnected(m_info.phoneFolder);
    return m_phoneConnected;
}

bool CSyncMLSession::IsPhoneConnected(const std::wstring& phoneFolder)
{
    if (phoneFolder.empty())
        return true;
    const std::wstring ini = phoneFolder + L"\\phone.ini";
    if (GetFileAttributesW(ini.c_str()) == INVALID_FILE_ATTRIBUTES)
        return true;
    return GetPrivateProfileIntW(L"Device", L"Connected", 1, ini.c_str()) != 0;
}

bool CSyncMLSession::Heartbeat()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stop || m_abort)
            return false;
    }
    Event(L"OnStatus(3)", [](IQSyncMLEvents* events) { return events->OnStatus(SYNCML_STATUS_RUNNING); });
    return true;
}

template <typename F> bool CSyncMLSession::Data(DWORD step, LONG index, const std::wstring& what, F call)
{
    HRESULT hr = S_OK;
    long result = 0;
    const bool called = m_gate->Call(m_gateClosings, [&](IQSyncMLData* data, IQSyncMLEvents*) { hr = call(data, result); });
    if (!called)
        return false;
    CSyncMLScript::Instance().Log(what + L"=" + std::to_wstring(result) + Result(hr));
    if (FAILED(hr)) {
        ReportError(step, hr, index);
        return false;
    }
    return true;
}

template <typename F> bool CSyncMLSession::Phone(DWORD step, LONG index, F call)
{
    HRESULT code = S_OK;
    try {
        call();
        return true;
    } catch (const CSyncMLPhoneFailure& failure) {
        code = failure.Code();
    } catch (...) {
        code = E_FAIL;
    }
    ReportError(step, code, index);
    return false;
}

template <typename F> void CSyncMLSession::Event(const std::wstring& what, F call)
{
    HRESULT hr = S_OK;
    if (m_gate->Call(m_gateClosings, [&](IQSyncMLData*, IQSyncMLEvents* events) { hr = call(events); }))
        CSyncMLScript::Instance().Log(what + Result(hr));
}

void CSyncMLSession::ReportError(DWORD step, HRESULT code, LONG index)
{
    Event(L"OnError(" + std::to_wstring(step) + L"," + Hex(code) + L"," + std::to_wstring(index) + L")",
          [&](IQSyncMLEvents* events) { return events->OnError(static_cast<long>(step), code, index); });
}

void CSyncMLSession::Stall(DWORD seconds)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_stopped.wait_for(hold, std::chrono::seconds(seconds), [this] { return m_stop; });
}
