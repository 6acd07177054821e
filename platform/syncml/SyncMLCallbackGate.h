// The client's two callback interfaces, as the engine calls them: a call begins only while both
// are set, and replacing them waits for a call in progress on another thread to return, so that
// nothing reaches a client after SetCallbacks(NULL) or the engine's release. A caller that saw
// the gate close stays shut out when new callbacks are set later.
#pragma once
#include <atlbase.h>

#include <condition_variable>
#include <mutex>

#include "DD2Daylume.h"

class CSyncMLCallbackGate {
public:
    CSyncMLCallbackGate() = default;
    CSyncMLCallbackGate(const CSyncMLCallbackGate&) = delete;
    CSyncMLCallbackGate& operator=(const CSyncMLCallbackGate&) = delete;

    // Either may be null: the gate is then closed.
    void Set(IQSyncMLData* data, IQSyncMLEvents* events);

    // How many times the gate has closed so far.
    unsigned Closings();

    // Runs call(data, events) holding references on both; false (call not run) when closed, or
    // when it has closed since the caller's closings count was taken.
    template <typename F> bool Call(unsigned closings, F call)
    {
        CComPtr<IQSyncMLData> data;
        CComPtr<IQSyncMLEvents> events;
        if (!Enter(closings, data, events))
            return false;
        call(data.p, events.p);
        // Released inside the call: once Set has returned, not even a Release reaches the client.
        data.Release();
        events.Release();
        Leave();
        return true;
    }

private:
    bool Enter(unsigned closings, CComPtr<IQSyncMLData>& data, CComPtr<IQSyncMLEvents>& events);
    void Leave();

    std::mutex m_lock;
    std::condition_variable m_changed;
    CComPtr<IQSyncMLData> m_data;
    CComPtr<IQSyncMLEvents> m_events;
    DWORD m_callingThread = 0; // inside a call; 0 = none
    int m_replacing = 0;       // Set calls waiting for a call to return
    unsigned m_closings = 0;
};
