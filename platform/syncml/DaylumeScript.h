// The faults scripted for the diary application (SyncMLSim_SetDiaryFault), per process.
#pragma once
#include <windows.h>

#include <mutex>
#include <vector>

class CDaylumeScript {
public:
    static CDaylumeScript& Instance();

    void Reset();
    void Add(DWORD kind, LONG index, DWORD value);
    // True (with the fault's value) when a fault of this kind strikes the object index; the
    // fault is taken out of the script.
    bool Take(DWORD kind, LONG index, DWORD& value);

private:
    struct Fault {
        DWORD kind;
        LONG index;
        DWORD value;
    };

    CDaylumeScript() = default;

    std::mutex m_lock;
    std::vector<Fault> m_faults;
};
