#include "KLock.h"

#include <string>

#include "KException.h"
#include "KLogging.h"
#include "KScopedHandle.h"
#include "KStringFormater.h"
#include "KSystem.h"

// ---- CKCOMLock -------------------------------------------------------------------------------

bool CKCOMLock::Lock()
{
    CComAutoCriticalSection::Lock();
    return true;
}

void CKCOMLock::Unlock()
{
    CComAutoCriticalSection::Unlock();
}

// ---- CKMutexLock -----------------------------------------------------------------------------

CKMutexLock::CKMutexLock() : m_timeout(INFINITE), m_handle(nullptr), m_locked(false) {}

CKMutexLock::~CKMutexLock()
{
    K_FUNCTION(L"CKMutexLock::~CKMutexLock");
    K_TRY {
        Clear();
    }
    K_CATCH_LOG
}

HANDLE CKMutexLock::CreateMutexHandle(const wchar_t* name, bool global)
{
    K_FUNCTION(L"CKMutexLock::Init");
    std::wstring kernelName = name ? name : L"";
    SECURITY_ATTRIBUTES attributes = {};
    CKKernelObjectSecurityStorage storage;
    const bool named = !kernelName.empty();
    if (named) {
        CKSystem::MakeKernelObjectSecurity(attributes, storage, MUTEX_MODIFY_STATE);
        CKSystem::MakeKernelObjectName(kernelName, global);
    }
    HANDLE h = CreateMutexW(named ? &attributes : nullptr, FALSE, named ? kernelName.c_str() : nullptr);
    if (h == INVALID_HANDLE_VALUE)
        h = nullptr;
    K_THROW_LAST_ERROR_IF(!h, {L"MutexName", kernelName});
    return h;
}

void CKMutexLock::Init(const wchar_t* name, bool global)
{
    K_FUNCTION(L"CKMutexLock::Init");
    K_TRY {
        Clear();
        m_handle = CreateMutexHandle(name, global);
    }
    K_CATCH_RETHROW
}

bool CKMutexLock::Lock()
{
    K_FUNCTION(L"CKMutexLock::Lock");
    K_TRY {
        if (!m_handle.load()) {
            // First use may come from several threads at once: exactly one mutex survives.
            CKHandle created(CreateMutexHandle(nullptr, true));
            HANDLE expected = nullptr;
            if (m_handle.compare_exchange_strong(expected, created.Get()))
                created.Release();
        }
        const DWORD r = WaitForSingleObject(m_handle.load(), m_timeout);
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
            m_locked = true;
            return true;
        }
        return false;
    }
    K_CATCH_RETHROW
}

void CKMutexLock::Unlock()
{
    K_FUNCTION(L"CKMutexLock::Unlock");
    K_TRY {
        HANDLE h = m_handle.load();
        if (!h)
            return;
        if (!ReleaseMutex(h)) {
            const DWORD err = GetLastError();
            KLogSwallowedDescription(
                K_WIN32_ERROR(static_cast<LONG>(err), {L"ThreadID", static_cast<int>(GetCurrentThreadId()), false}));
        }
        m_locked = false;
    }
    K_CATCH_RETHROW
}

void CKMutexLock::Clear()
{
    K_FUNCTION(L"CKMutexLock::Clear");
    K_TRY {
        if (m_locked)
            Unlock();
        CKHandle closed(m_handle.exchange(nullptr));
    }
    K_CATCH_RETHROW
}

// ---- CKLockHolder ----------------------------------------------------------------------------

CKLockHolder::CKLockHolder(CKLock* lock) : m_locked(false), m_lock(lock)
{
    if (m_lock)
        m_locked = m_lock->Lock();
}

CKLockHolder::~CKLockHolder()
{
    if (m_locked && m_lock)
        m_lock->Unlock();
}
