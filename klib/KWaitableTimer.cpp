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
    K_QUIET_TRY {
        m_listener = nullptr;
        m_event.SetEvent();
        StopWorkerThread();
    }
    K_QUIET_CATCH(L"CKWaitableTimer::~CKWaitableTimer")
}

void CKWaitableTimer::StartTimer(CKWaitableTimerListenerNotify* listener, DWORD milliseconds)
{
    K_TRY {
        m_listener = listener;
        m_period = milliseconds;
        StartWorkerThread(nullptr);
    }
    K_CATCH(L"CKWaitableTimer::StartTimer")
}

void CKWaitableTimer::StopTimer()
{
    K_TRY {
        m_event.SetEvent();
        StopWorkerThread();
    }
    K_CATCH(L"CKWaitableTimer::StopTimer")
}

void CKWaitableTimer::WorkerProc(void*)
{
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
    K_CATCH(L"CKWaitableTimer::WorkerProc")
}
