// The lock of an item's state and of a list: one word taken by an interlocked exchange. The
// sections it guards are short and never wait for another thread, so a taker that finds it held
// spins a little and then yields its time slice. Under Wine a slim reader/writer lock costs six
// times as much per use, and an item takes its lock for every property set. It needs no set-up
// or clean-up and allocates nothing. Not recursive. Held for a scope by CComCritSecLock<CQLock>.
#pragma once
#include <windows.h>

class CQLock {
public:
    CQLock() = default;
    CQLock(const CQLock&) = delete;
    CQLock& operator=(const CQLock&) = delete;

    void Lock()
    {
        if (InterlockedCompareExchange(&m_held, 1, 0) != 0) Wait();
    }
    void Unlock() { InterlockedExchange(&m_held, 0); }

private:
    void Wait()
    {
        for (unsigned tries = 0;; ++tries) {
            if (m_held == 0 && InterlockedCompareExchange(&m_held, 1, 0) == 0) return;
            if (tries < kSpins) YieldProcessor();
            else SwitchToThread();
        }
    }

    static constexpr unsigned kSpins = 64;
    volatile LONG m_held = 0;
};
