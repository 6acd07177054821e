// The queue of one dispatcher: registered sinks and posted events, delivered in order on the
// queue's own thread. No lock is held while a sink runs. Shared by the dispatcher object and
// the delivery thread, so events posted before the object's final release are still delivered.
#pragma once
#include <atlbase.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CQEventQueue : public std::enable_shared_from_this<CQEventQueue> {
public:
    CQEventQueue();
    ~CQEventQueue();
    CQEventQueue(const CQEventQueue&) = delete;
    CQEventQueue& operator=(const CQEventQueue&) = delete;

    HRESULT Register(IUnknown* sink, long cookie);
    HRESULT Unregister(long cookie);
    long ListenerCount() const;
    long PendingEvents() const;
    HRESULT Post(const VARIANT& event);
    // True when every event posted before the call has been delivered within the time-out
    // (INFINITE waits as long as it takes). On the delivery thread itself it cannot wait.
    bool Wait(DWORD timeoutMs);
    // The dispatcher object is gone: deliver what is queued, then let go of the sinks.
    void Close();

private:
    // How long the delivery thread keeps looking for more events before it sleeps.
    static constexpr int kLingerPolls = 2;
    static constexpr DWORD kLingerPollMs = 1;

    static DWORD WINAPI ThreadProc(void* parameter);
    void Deliver();
    HRESULT StartThread();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;      // events or closing, for the delivery thread
    std::condition_variable m_delivered; // progress, for waiters
    std::deque<CComVariant> m_events;
    // Delivered events, released by the next post or wait: the posting thread made them, and
    // freeing them on the delivery thread meanwhile makes both threads contend for the heap at
    // every event. An idle delivery thread releases them itself.
    std::deque<CComVariant> m_spent;
    std::vector<std::pair<long, CComPtr<IDispatch>>> m_listeners;
    unsigned long long m_postedCount;
    unsigned long long m_deliveredCount;
    unsigned m_waiters;   // threads in Wait: only they need a signal per delivered event
    bool m_deliveryIdle;  // the delivery thread sleeps: only then does a post wake it
    bool m_closed;
    bool m_threadStarted;
    DWORD m_threadId;
};
