// A one-shot timeout: the listener is called at most once, on the timer's own thread in the
// multithreaded apartment, only when the period passed without StopTimer, and never after
// StopTimer or the destructor returned.
#pragma once
#include <windows.h>

#include <atomic>

#include "KEvent.h"
#include "KWorkerThreadHost.h"

class CKWaitableTimerListenerNotify {
public:
    virtual void OnWaitableTimerTimeout() = 0;

protected:
    ~CKWaitableTimerListenerNotify() = default;
};

class CKWaitableTimer : public CKWorkerThreadHost {
public:
    CKWaitableTimer();
    ~CKWaitableTimer() override;

    // The listener must stay alive until StopTimer or the destructor returned; its call-back must
    // not stop or destroy its own timer.
    void StartTimer(CKWaitableTimerListenerNotify* listener, DWORD milliseconds);
    void StopTimer();

protected:
    void WorkerProc(void* param) override;

private:
    CKEvent m_event;
    std::atomic<CKWaitableTimerListenerNotify*> m_listener;
    DWORD m_period;
};
