#include "SyncMLCallbackGate.h"

CSyncMLCallbackGate::~CSyncMLCallbackGate()
{
    if (m_data)
        m_data->Release();
    if (m_events)
        m_events->Release();
}

void CSyncMLCallbackGate::Set(IQSyncMLData* data, IQSyncMLEvents* events)
{
    if (data)
        data->AddRef();
    if (events)
        events->AddRef();
    IQSyncMLData* oldData = nullptr;
    IQSyncMLEvents* oldEvents = nullptr;
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // A call from inside a callback replaces at once: waiting would wait for itself.
        const DWORD self = GetCurrentThreadId();
        ++m_replacing;
        m_changed.wait(hold, [&] { return m_callingThread == 0 || m_callingThread == self; });
        --m_replacing;
        oldData = m_data;
        oldEvents = m_events;
        m_data = data;
        m_events = events;
        m_changed.notify_all();
    }
    // Released outside the lock: a final release may call back into the engine.
    if (oldData)
        oldData->Release();
    if (oldEvents)
        oldEvents->Release();
}

bool CSyncMLCallbackGate::Enter(IQSyncMLData*& data, IQSyncMLEvents*& events)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [&] { return m_replacing == 0; });
    if (!m_data || !m_events)
        return false;
    data = m_data;
    events = m_events;
    data->AddRef();
    events->AddRef();
    m_callingThread = GetCurrentThreadId();
    return true;
}

void CSyncMLCallbackGate::Leave(IQSyncMLData* data, IQSyncMLEvents* events)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_callingThread = 0;
        m_changed.notify_all();
    }
    data->Release();
    events->Release();
}
