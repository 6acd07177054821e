#include "KEvent.h"

#include <string>

#include "KException.h"
#include "KScopedHandle.h"
#include "KSystem.h"

CKEvent::CKEvent() : m_handle(nullptr) {}

CKEvent::~CKEvent()
{
    K_FUNCTION(L"CKEvent::~CKEvent");
    K_TRY {
        Close();
    }
    K_CATCH_LOG
}

void CKEvent::Close()
{
    CKHandle closed(m_handle.exchange(nullptr));
}

HANDLE CKEvent::CreateEventHandle(BOOL manualReset, BOOL initialState, const wchar_t* name)
{
    K_FUNCTION(L"CKEvent::Init");
    std::wstring kernelName = name ? name : L"";
    SECURITY_ATTRIBUTES attributes = {};
    CKKernelObjectSecurityStorage storage;
    const bool named = !kernelName.empty();
    if (named) {
        CKSystem::MakeKernelObjectSecurity(attributes, storage, EVENT_MODIFY_STATE);
        CKSystem::MakeKernelObjectName(kernelName, false);
    }
    HANDLE h = CreateEventW(named ? &attributes : nullptr, manualReset, initialState,
                            named ? kernelName.c_str() : nullptr);
    if (h == INVALID_HANDLE_VALUE)
        h = nullptr;
    K_THROW_LAST_ERROR_IF(!h, {L"EventName", kernelName});
    return h;
}

void CKEvent::Init(BOOL manualReset, BOOL initialState, const wchar_t* name)
{
    K_FUNCTION(L"CKEvent::Init");
    K_TRY {
        Close();
        m_handle = CreateEventHandle(manualReset, initialState, name);
    }
    K_CATCH_RETHROW
}

BOOL CKEvent::SetEvent()
{
    HANDLE h = m_handle.load();
    return h ? ::SetEvent(h) : FALSE;
}

bool CKEvent::WaitForEvent(DWORD milliseconds)
{
    K_FUNCTION(L"CKEvent::WaitForEvent");
    K_TRY {
        if (!m_handle.load()) {
            // A first wait on several threads at once: exactly one event survives.
            CKHandle created(CreateEventHandle(FALSE, TRUE, nullptr));
            HANDLE expected = nullptr;
            if (m_handle.compare_exchange_strong(expected, created.Get()))
                created.Release();
        }
        const DWORD r = WaitForSingleObject(m_handle.load(), milliseconds);
        return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    }
    K_CATCH_RETHROW
}
