// The lock of an item's state and of a list: a slim reader/writer lock taken exclusively. It
// needs no set-up or clean-up and allocates nothing, so an object pays for it only when locked.
// Not recursive. Held for a scope by CComCritSecLock<CQLock>.
#pragma once
#include <windows.h>

class CQLock {
public:
    CQLock() = default;
    CQLock(const CQLock&) = delete;
    CQLock& operator=(const CQLock&) = delete;

    void Lock() { AcquireSRWLockExclusive(&m_lock); }
    void Unlock() { ReleaseSRWLockExclusive(&m_lock); }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
};
