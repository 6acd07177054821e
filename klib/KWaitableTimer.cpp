#include "KWaitableTimer.h"

#include <objbase.h>

#include "KException.h"

CKWaitableTimer::CKWaitableTimer()
    : CKWorkerThreadHost(L"CKWaitableTimer::CKWaitableTimer"), m_listener(nullptr), m_period(0)
{
    m_event.Init(FALSE, FALSE, nullptr);
}

CKWaitableTimer::~CKWaitableTimer()
{
    K_FUNCTION(L"CKWaitableTimer::~CKWaitableTimer");
    K_TRY {
        m_listener = nullptr;
        m_event.SetEvent();
        StopWorkerThread();
    }
    K_CATCH_LOG
}

void CKWaitableTimer::StartTimer(CKWaitableTimerListenerNotify* listener, DWORD milliseconds)
{
    K_FUNCTION(L"CKWaitableTimer::StartTimer");
    K_TRY {
        m_listener = listener;
        m_period = milliseconds;
        StartWorkerThread(nullptr);
    }
    K_CATCH_RETHROW
}

void CKWaitableTimer::StopTimer()
{
    K_FUNCTION(L"CKWaitableTimer::StopTimer");
    K_TRY {
        m_event.SetEvent();
        StopWorkerThread();
    }
    K_CATCH_RETHROW
}

void CKWaitableTimer::WorkerProc(void*)
{
    K_FUNCTION(L"CKWaitableTimer::WorkerProc");
    K_TRY {
        const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        struct Uninitialize {
            bool active;
            ~Uninitialize()
            {
                if (active)
                    CoUninitialize();
            }
        } uninitialize{SUCCEEDED(init)};
        const DWORD r = WaitForSingleObject(m_event.GetHandle(), m_period);
        CKWaitableTimerListenerNotify* listener = m_listener.load();
        if (!IsStopRequested() && r == WAIT_TIMEOUT && listener)
            listener->OnWaitableTimerTimeout();
    }
    K_CATCH_RETHROW
}
