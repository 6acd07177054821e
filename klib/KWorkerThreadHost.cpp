#include "KWorkerThreadHost.h"

#include <memory>

#include "KException.h"
#include "KLogging.h"

namespace {

struct WorkerRecord {
    CKWorkerThreadHost* host;
    void* param;
};

const DWORD kThreadNameException = 0x406D1388;

#pragma pack(push, 8)
struct ThreadNameInfo {
    DWORD type;
    LPCSTR name;
    DWORD threadId;
    DWORD flags;
};
#pragma pack(pop)

// GCC cannot catch a structured exception: a vectored handler, called after any debugger and
// any handler installed before it, continues past the naming exception.
LONG CALLBACK SwallowThreadName(EXCEPTION_POINTERS* info)
{
    if (info->ExceptionRecord->ExceptionCode == kThreadNameException)
        return EXCEPTION_CONTINUE_EXECUTION;
    return EXCEPTION_CONTINUE_SEARCH;
}

CKHandle CreateAutoResetEvent()
{
    K_FUNCTION(L"CKWorkerThreadHost::StartWorkerThread");
    CKHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    K_THROW_LAST_ERROR_IF(!event);
    return event;
}

} // namespace

CKWorkerThreadHost::CKWorkerThreadHost(const std::wstring& name)
    : m_name(name), m_stopRequested(false), m_running(false)
{
}

CKWorkerThreadHost::~CKWorkerThreadHost()
{
    K_FUNCTION(L"CKWorkerThreadHost::~CKWorkerThreadHost");
    K_TRY {
        StopWorkerThread();
    }
    K_CATCH_LOG
}

void CKWorkerThreadHost::StartWorkerThread(void* param)
{
    K_FUNCTION(L"CKWorkerThreadHost::StartWorkerThread");
    K_TRY {
        StopWorkerThread();
        m_running = false;
        // Without both events the stop could not wait for the thread: no thread then.
        CKHandle stopEvent = CreateAutoResetEvent();
        CKHandle doneEvent = CreateAutoResetEvent();
        m_stopEvent = std::move(stopEvent);
        m_doneEvent = std::move(doneEvent);
        std::unique_ptr<WorkerRecord> record(new WorkerRecord{this, param});
        m_running = true;
        DWORD threadId = 0;
        m_thread.Reset(CreateThread(nullptr, 0, &CKWorkerThreadHost::WorkerThreadRunner, record.get(), 0, &threadId));
        if (!m_thread) {
            const DWORD err = GetLastError();
            m_running = false;
            m_stopEvent.Reset();
            m_doneEvent.Reset();
            K_THROW_WIN32(err);
        }
        record.release(); // the thread frees it
        SetThreadPriority(m_thread.Get(), THREAD_PRIORITY_NORMAL);
    }
    K_CATCH_RETHROW
}

void CKWorkerThreadHost::StopWorkerThread()
{
    K_FUNCTION(L"CKWorkerThreadHost::StopWorkerThread");
    K_TRY {
        if (m_thread) {
            m_stopRequested = true;
            SetEvent(m_stopEvent.Get());
            WaitForSingleObject(m_doneEvent.Get(), INFINITE);
        }
        m_stopEvent.Reset();
        m_doneEvent.Reset();
        m_thread.Reset();
        m_stopRequested = false;
    }
    K_CATCH_RETHROW
}

void CKWorkerThreadHost::NameThread(const std::wstring& name)
{
    const std::wstring shortName = name.substr(0, 31);
    char ansi[64] = {};
    WideCharToMultiByte(CP_ACP, 0, shortName.c_str(), static_cast<int>(shortName.size()), ansi, sizeof(ansi) - 1,
                        nullptr, nullptr);
    ThreadNameInfo info = {0x1000, ansi, 0xFFFFFFFF, 0};
    PVOID handler = AddVectoredExceptionHandler(0, &SwallowThreadName);
    if (!handler)
        return; // nobody would swallow it
    RaiseException(kThreadNameException, 0, sizeof(info) / sizeof(ULONG_PTR), reinterpret_cast<ULONG_PTR*>(&info));
    RemoveVectoredExceptionHandler(handler);
}

DWORD WINAPI CKWorkerThreadHost::WorkerThreadRunner(void* raw)
{
    K_FUNCTION(L"CKWorkerThreadHost::WorkerThreadRunner");
    std::unique_ptr<WorkerRecord> record(static_cast<WorkerRecord*>(raw));
    CKWorkerThreadHost* host = record->host;
    K_TRY {
        CKLogging::Log(CKLogLevel(KLOG_DEBUG), L"0x%04x\t\tCKWorkerThreadHost::WorkerThreadRunner() Entered\n",
                       GetCurrentThreadId());
        NameThread(host->m_name);
        host->WorkerProc(record->param);
    }
    K_CATCH_LOG_DESCRIPTION
    HANDLE done = host->m_doneEvent.Get();
    host->m_running = false;
    SetEvent(done); // the host may be gone from here on
    return 0;
}
