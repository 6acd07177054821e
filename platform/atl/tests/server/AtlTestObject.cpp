/*
 * Implements a small COM object whose methods each exercise one feature: a locked string property,
 * plain arithmetic, error reporting, and events fired to connected sinks. Advise and Unadvise wrap
 * the connection point's own versions and keep a count of accepted sinks beside its list. Fire
 * walks that same list, so a sink receives events from a successful Advise until its Unadvise.
 */
#include "AtlTestObject.h"

OBJECT_ENTRY_AUTO(CLSID_AtlTestObject, CAtlTestObject)

HRESULT CAtlTestObject::FinalConstruct()
{
    m_text = L"initial";
    return S_OK;
}

void CAtlTestObject::FinalRelease() {}

STDMETHODIMP CAtlTestObject::InterfaceSupportsErrorInfo(REFIID iid)
{
    return ::IsEqualIID(iid, IID_IAtlTestObject) ? S_OK : S_FALSE;
}

STDMETHODIMP CAtlTestObject::get_Text(BSTR* text)
{
    if (!text) return E_POINTER;
    Lock();
    // Copied under the lock, since put_Text on another thread may replace the string meanwhile.
    const HRESULT hr = m_text.CopyTo(text);
    Unlock();
    return hr;
}

STDMETHODIMP CAtlTestObject::put_Text(BSTR text)
{
    Lock();
    m_text = text;
    Unlock();
    return S_OK;
}

STDMETHODIMP CAtlTestObject::Add(long first, long second, long* sum)
{
    if (!sum) return E_POINTER;
    *sum = first + second;
    return S_OK;
}

STDMETHODIMP CAtlTestObject::Fail(BSTR description)
{
    return Error(description, IID_IAtlTestObject, E_INVALIDARG);
}

STDMETHODIMP CAtlTestObject::FailPlain(BSTR description)
{
    // Error information for an interface that the object does not vouch for.
    return Error(description, IID_IAtlTestPlain, E_FAIL);
}

// Calls every sink; the sinks are taken under the object's lock, called outside it.
STDMETHODIMP CAtlTestObject::Fire(VARIANT event)
{
    Lock();
    const int size = m_vec.GetSize();
    CComPtr<IDispatch>* sinks = size ? new CComPtr<IDispatch>[size] : nullptr;
    for (int i = 0; i < size; ++i) {
        // An empty slot, or a sink without IDispatch, leaves a null pointer that the calling loop
        // skips. Each pointer obtained holds a reference, so a sink unadvised during the calls
        // stays referenced until delete[].
        if (IUnknown* sink = m_vec.GetAt(i)) sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sinks[i]));
    }
    Unlock();
    HRESULT result = S_OK;
    for (int i = 0; i < size; ++i) {
        if (!sinks[i]) continue;
        CComVariant argument(event);
        DISPPARAMS params = {&argument, nullptr, 1, 0};
        const HRESULT hr = sinks[i]->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                                            nullptr, nullptr);
        // A failing sink does not stop the others; the last failure is what the caller gets.
        if (FAILED(hr)) result = hr;
    }
    delete[] sinks;
    return result;
}

STDMETHODIMP CAtlTestObject::get_AdviseCount(long* count)
{
    if (!count) return E_POINTER;
    *count = m_advised;
    return S_OK;
}

STDMETHODIMP CAtlTestObject::Advise(IUnknown* sink, DWORD* cookie)
{
    HRESULT hr = Point::Advise(sink, cookie);
    if (FAILED(hr)) return hr;
    CComPtr<IUnknown> marker;
    if (SUCCEEDED(sink->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&marker))) && marker) {
        // The cookie is still needed here to undo the connection, so it is cleared only
        // afterwards. Returning before the increment leaves the count unchanged.
        Point::Unadvise(*cookie);
        *cookie = 0;
        return CONNECT_E_CANNOTCONNECT;
    }
    InterlockedIncrement(&m_advised);
    return S_OK;
}

STDMETHODIMP CAtlTestObject::Unadvise(DWORD cookie)
{
    const HRESULT hr = Point::Unadvise(cookie);
    // An unknown or already used cookie fails and must not lower the count.
    if (SUCCEEDED(hr)) InterlockedDecrement(&m_advised);
    return hr;
}
