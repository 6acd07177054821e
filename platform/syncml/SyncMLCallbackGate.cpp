#include "SyncMLCallbackGate.h"

void CSyncMLCallbackGate::Set(IQSyncMLData* data, IQSyncMLEvents* events)
{
    CComPtr<IQSyncMLData> newData(data), oldData;
    CComPtr<IQSyncMLEvents> newEvents(events), oldEvents;
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // A call from inside a callback replaces at once: waiting would wait for itself.
        const DWORD self = GetCurrentThreadId();
        ++m_replacing;
        m_changed.wait(hold, [&] { return m_callingThread == 0 || m_callingThread == self; });
        --m_replacing;
        oldData.Attach(m_data.Detach());
        oldEvents.Attach(m_events.Detach());
        m_data.Attach(newData.Detach());
        m_events.Attach(newEvents.Detach());
        if (!m_data || !m_events)
            ++m_closings;
        m_changed.notify_all();
    }
    // The old ones are released outside the lock: a final release may call back into the engine.
}

unsigned CSyncMLCallbackGate::Closings()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_closings;
}

bool CSyncMLCallbackGate::Enter(unsigned closings, CComPtr<IQSyncMLData>& data, CComPtr<IQSyncMLEvents>& events)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [&] { return m_replacing == 0; });
    if (!m_data || !m_events || m_closings != closings)
        return false;
    data = m_data;
    events = m_events;
    m_callingThread = GetCurrentThreadId();
    return true;
}

void CSyncMLCallbackGate::Leave()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_callingThread = 0;
    m_changed.notify_all();
}
