// Base for an object that runs one routine on a thread of its own, named for the debugger.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>

#include "KScopedHandle.h"

class CKWorkerThreadHost {
public:
    explicit CKWorkerThreadHost(const std::wstring& name);
    virtual ~CKWorkerThreadHost();
    CKWorkerThreadHost(const CKWorkerThreadHost&) = delete;
    CKWorkerThreadHost& operator=(const CKWorkerThreadHost&) = delete;

    // Stops an earlier thread first. Throws when the events or the thread cannot be created.
    void StartWorkerThread(void* param);
    // Waits without a time limit; must not be called from the worker thread itself.
    void StopWorkerThread();
    bool IsWorkerThreadRunning() const { return m_running.load(); }
    bool IsStopRequested() const { return m_stopRequested.load(); }

protected:
    virtual void WorkerProc(void* param) = 0;
    HANDLE GetStopEvent() const { return m_stopEvent.Get(); }

private:
    static DWORD WINAPI WorkerThreadRunner(void* record);
    static void NameThread(const std::wstring& name);

    std::wstring m_name;
    std::atomic<bool> m_stopRequested;
    std::atomic<bool> m_running;
    CKHandle m_stopEvent;
    CKHandle m_doneEvent;
    CKHandle m_thread;
};
