// The client's two callback interfaces, as the engine calls them: a call begins only while both
// are set, and replacing them waits for a call in progress on another thread to return, so that
// nothing reaches a client after SetCallbacks(NULL) or the engine's release.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "DD2Daylume.h"

class CSyncMLCallbackGate {
public:
    CSyncMLCallbackGate() = default;
    ~CSyncMLCallbackGate();
    CSyncMLCallbackGate(const CSyncMLCallbackGate&) = delete;
    CSyncMLCallbackGate& operator=(const CSyncMLCallbackGate&) = delete;

    // Either may be null: the gate is then closed.
    void Set(IQSyncMLData* data, IQSyncMLEvents* events);

    // Runs call(data, events) holding references on both; false (call not run) when closed.
    template <typename F> bool Call(F call)
    {
        IQSyncMLData* data = nullptr;
        IQSyncMLEvents* events = nullptr;
        if (!Enter(data, events))
            return false;
        call(data, events);
        Leave(data, events);
        return true;
    }

private:
    bool Enter(IQSyncMLData*& data, IQSyncMLEvents*& events);
    void Leave(IQSyncMLData* data, IQSyncMLEvents* events);

    std::mutex m_lock;
    std::condition_variable m_changed;
    IQSyncMLData* m_data = nullptr;
    IQSyncMLEvents* m_events = nullptr;
    DWORD m_callingThread = 0; // inside a call; 0 = none
    int m_replacing = 0;       // Set calls waiting for a call to return
};
