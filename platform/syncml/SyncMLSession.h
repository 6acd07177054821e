// One SyncML session on the engine's own thread, in the multithreaded apartment: the phone's
// objects to the PC, then the PC's objects to the phone, then their statuses, then the end
// status (1 finished, 2 stopped), with status 3 as the heartbeat at the start of each half.
// Abort only flags; the session stops at its next step and reports 2. A phone removed during the
// session is a lost connection at the next step. Stop ends the session without any further
// callback.
#pragma once
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "KScopedHandle.h"
#include "SyncMLCallbackGate.h"
#include "SyncMLPhoneService.h"

enum SyncMLStatus {
    SYNCML_STATUS_IDLE = 0,
    SYNCML_STATUS_FINISHED = 1,
    SYNCML_STATUS_STOPPED = 2,
    SYNCML_STATUS_RUNNING = 3,
};

class CSyncMLSession {
public:
    CSyncMLSession(const SyncMLSessionInfo& info, std::shared_ptr<CSyncMLCallbackGate> gate);
    ~CSyncMLSession();
    CSyncMLSession(const CSyncMLSession&) = delete;
    CSyncMLSession& operator=(const CSyncMLSession&) = delete;

    // Starts the thread, which keeps the session and this module alive until it ends.
    static HRESULT Launch(const std::shared_ptr<CSyncMLSession>& session);
    void RequestAbort();
    void Stop();
    // Waits for the session's thread to end, unless called on that thread.
    void Join();
    long Status() const { return m_status; }
    // A phone that the connectivity library has as removed; one it does not know counts as there.
    static bool IsPhoneConnected(const std::wstring& phoneFolder);

private:
    static DWORD WINAPI ThreadProc(void* parameter);
    void Run();
    long RunSteps(CSyncMLPhoneService& service);
    // Applies the faults scripted for this point; false when the session is to stop here.
    bool Checkpoint(DWORD step, LONG index);
    // Status 3, unless the session is to stop.
    bool Heartbeat();
    // A data callback; a failed one is reported through OnError and stops the session.
    template <typename F> bool Data(DWORD step, LONG index, const std::wstring& what, F call);
    // A call of the phone service; a failure is reported through OnError and stops the session.
    template <typename F> bool Phone(DWORD step, LONG index, F call);
    // An event callback; its failure changes nothing.
    template <typename F> void Event(const std::wstring& what, F call);
    void ReportError(DWORD step, HRESULT code, LONG index);
    void Stall(DWORD seconds);
    bool PhoneConnected();

    const SyncMLSessionInfo m_info;
    std::shared_ptr<CSyncMLCallbackGate> m_gate;
    // A session the client let go of calls no later callbacks either.
    const unsigned m_gateClosings;
    std::atomic<long> m_status{SYNCML_STATUS_RUNNING};
    std::atomic<bool> m_abort{false};
    std::mutex m_lock;
    std::condition_variable m_stopped;
    bool m_stop = false;
    CKHandle m_thread;
    DWORD m_threadId = 0;
    // What the session last read of the phone's description (session thread only).
    bool m_phoneChecked = false;
    bool m_phoneConnected = true;
    FILETIME m_phoneWritten = {};
    DWORD m_phoneSize = 0;
};
