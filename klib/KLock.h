// The one lock interface of the system and its critical-section and mutex implementations.
#pragma once
#include <windows.h>

#include <atlbase.h>

#include <atomic>

class CKLock {
public:
    virtual bool Lock() = 0;
    virtual void Unlock() = 0;

protected:
    ~CKLock() = default;
};

// A critical section: the member lock of the COM objects. Recursive for its owner.
class CKCOMLock : public CKLock, public CComAutoCriticalSection {
public:
    CKCOMLock() = default;
    CKCOMLock(const CKCOMLock&) = delete;
    CKCOMLock& operator=(const CKCOMLock&) = delete;

    bool Lock() override;
    void Unlock() override;
};

// A Win32 mutex; named ones (global, derived from a file path) are shared between processes.
class CKMutexLock : public CKLock {
public:
    CKMutexLock();
    ~CKMutexLock();
    CKMutexLock(const CKMutexLock&) = delete;
    CKMutexLock& operator=(const CKMutexLock&) = delete;

    void Init(const wchar_t* name, bool global);
    bool Lock() override;
    void Unlock() override;
    void Clear();

private:
    static HANDLE CreateMutexHandle(const wchar_t* name, bool global);

    DWORD m_timeout;
    std::atomic<HANDLE> m_handle;
    bool m_locked;
};

// Takes a lock for the length of a scope; releases only what it got.
class CKLockHolder {
public:
    explicit CKLockHolder(CKLock* lock);
    virtual ~CKLockHolder();
    CKLockHolder(const CKLockHolder&) = delete;
    CKLockHolder& operator=(const CKLockHolder&) = delete;

    bool IsLocked() const { return m_locked; }

private:
    bool m_locked;
    CKLock* m_lock;
};
