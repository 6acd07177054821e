/*
 * Puts a COM face on an event queue: each call checks its arguments, passes the work to the one
 * CQEventQueue that the object holds, and turns the outcome into an HRESULT. The queue is created
 * in FinalConstruct and closed in FinalRelease, so the methods between them use it without a null
 * check. Where the queue refuses a call, its code is returned along with a readable description.
 */
#include "QEventLibDispatcher.h"

OBJECT_ENTRY_AUTO(CLSID__QEventDispatcher, CQEventLibDispatcher)

HRESULT CQEventLibDispatcher::FinalConstruct()
{
    m_queue = std::make_shared<CQEventQueue>();
    return S_OK;
}

void CQEventLibDispatcher::FinalRelease()
{
    // Ownership is shared, so dropping this reference need not destroy the queue; it has to be
    // closed explicitly first.
    if (m_queue) m_queue->Close();
    m_queue.reset();
}

STDMETHODIMP CQEventLibDispatcher::InterfaceSupportsErrorInfo(REFIID iid)
{
    // Callers ask this before they read the error description; without S_OK here the texts set by
    // Error would be ignored.
    return IsEqualIID(iid, IID__IQEventDispatcher) ? S_OK : S_FALSE;
}

STDMETHODIMP CQEventLibDispatcher::RegisterListener(IUnknown* listener, long cookie)
{
    if (!listener) return Error(L"No listener given.", IID__IQEventDispatcher, E_POINTER);
    const HRESULT hr = m_queue->Register(listener, cookie);
    if (FAILED(hr)) return Error(L"The listener is no event sink.", IID__IQEventDispatcher, hr);
    return S_OK;
}

STDMETHODIMP CQEventLibDispatcher::UnregisterListener(long cookie)
{
    const HRESULT hr = m_queue->Unregister(cookie);
    if (FAILED(hr)) return Error(L"No listener is registered with this cookie.", IID__IQEventDispatcher, hr);
    return S_OK;
}

STDMETHODIMP CQEventLibDispatcher::get_ListenerCount(long* count)
{
    if (!count) return E_POINTER;
    *count = m_queue->ListenerCount();
    return S_OK;
}

STDMETHODIMP CQEventLibDispatcher::PostEvent(VARIANT event)
{
    const HRESULT hr = m_queue->Post(event);
    if (FAILED(hr)) return Error(L"The event could not be queued.", IID__IQEventDispatcher, hr);
    return S_OK;
}

STDMETHODIMP CQEventLibDispatcher::get_PendingEvents(long* count)
{
    if (!count) return E_POINTER;
    *count = m_queue->PendingEvents();
    return S_OK;
}

// The time-out is in milliseconds; a missing or negative one waits as long as it takes.
STDMETHODIMP CQEventLibDispatcher::WaitForEvents(VARIANT timeout, VARIANT_BOOL* delivered)
{
    if (!delivered) return E_POINTER;
    DWORD wait = INFINITE;
    // A VT_ERROR with any other code does not count as missing and fails the conversion below.
    const bool missing = timeout.vt == VT_EMPTY || timeout.vt == VT_NULL ||
                         (timeout.vt == VT_ERROR && timeout.scode == DISP_E_PARAMNOTFOUND);
    if (!missing) {
        CComVariant number;
        if (FAILED(VariantChangeType(&number, &timeout, 0, VT_I4)))
            return Error(L"The time-out is not a number.", IID__IQEventDispatcher, DISP_E_TYPEMISMATCH);
        // The text "250" converts to 250 milliseconds, 0 does not block, and -1 leaves the wait at
        // INFINITE.
        if (number.lVal >= 0) wait = static_cast<DWORD>(number.lVal);
    }
    *delivered = m_queue->Wait(wait) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
