// Throwing wrappers over the event library's interfaces, in the style of an imported type
// library (raw vtable methods raw_X / get_X, wrappers X() / GetX() raising _com_error with the
// error information). Smart pointers: QEventLib::_IQEventDispatcherPtr, IQEventControlPtr,
// _IQEventSinkPtr. Class id: __uuidof(QEventLib::_QEventDispatcher).
#pragma once
#include <comdef.h>

#include "QEvent.h"

namespace QEventLib {

using ::_QEventDispatcher;

struct _IQEventDispatcher;
struct IQEventControl;
struct _IQEventSink;
// The ids are passed explicitly, so these structs need no uuid of their own for the smart pointers
// to query by.
_COM_SMARTPTR_TYPEDEF(_IQEventDispatcher, IID__IQEventDispatcher);
_COM_SMARTPTR_TYPEDEF(IQEventControl, IID_IQEventControl);
_COM_SMARTPTR_TYPEDEF(_IQEventSink, DIID__IQEventSink);

struct _IQEventDispatcher : IDispatch {
    // The wrappers are not virtual and so take no vtable slot; making one virtual would shift the
    // raw methods below.
    HRESULT RegisterListener(IUnknown* listener, long cookie);
    HRESULT UnregisterListener(long cookie);
    long GetListenerCount();
    HRESULT PostEvent(const _variant_t& event);
    long GetPendingEvents();
    // Milliseconds; vtMissing (or a negative value) waits without a limit.
    VARIANT_BOOL WaitForEvents(const _variant_t& timeout = vtMissing);

    // From here the declaration order is the binary contract. IDispatch fills slots 0 to 6, so
    // this method is slot 7 and raw_WaitForEvents is slot 16.
    virtual HRESULT STDMETHODCALLTYPE raw_RegisterListener(IUnknown* listener, long cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_UnregisterListener(long cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ListenerCount(long* count) = 0;
    // Holds a slot and has no wrapper. Without this one and the two after it, raw_PostEvent would
    // move from slot 13 to slot 10 and calls would reach the wrong method.
    virtual HRESULT STDMETHODCALLTYPE raw_Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_PostEvent(VARIANT event) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PendingEvents(long* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_WaitForEvents(VARIANT timeout, VARIANT_BOOL* delivered) = 0;
};

struct IQEventControl : IUnknown {
    VARIANT_BOOL FlushEvents(const _variant_t& timeout = vtMissing);

    // Slot 3, directly after the three IUnknown methods, as this interface does not derive from
    // IDispatch.
    virtual HRESULT STDMETHODCALLTYPE raw_FlushEvents(VARIANT timeout, VARIANT_BOOL* delivered) = 0;
};

// The sink is a dispatch interface: OnEvent is Invoke with DISPID 1.
struct _IQEventSink : IDispatch {
    HRESULT OnEvent(const _variant_t& event);
};

// The result is stored so that the argument is evaluated once. The iid names the interface whose
// error information is looked up on this.
#define QEVENT_CHECK(hr, iid)                                                                     \
    do {                                                                                          \
        const HRESULT qEventHr_ = (hr);                                                           \
        if (FAILED(qEventHr_)) _com_issue_errorex(qEventHr_, this, iid);                          \
    } while (0)

inline HRESULT _IQEventDispatcher::RegisterListener(IUnknown* listener, long cookie)
{
    const HRESULT hr = raw_RegisterListener(listener, cookie);
    QEVENT_CHECK(hr, IID__IQEventDispatcher);
    return hr;
}

inline HRESULT _IQEventDispatcher::UnregisterListener(long cookie)
{
    const HRESULT hr = raw_UnregisterListener(cookie);
    QEVENT_CHECK(hr, IID__IQEventDispatcher);
    return hr;
}

inline long _IQEventDispatcher::GetListenerCount()
{
    long count = 0;
    QEVENT_CHECK(get_ListenerCount(&count), IID__IQEventDispatcher);
    return count;
}

inline HRESULT _IQEventDispatcher::PostEvent(const _variant_t& event)
{
    // Passes a shallow copy of the variant. The caller keeps ownership of its contents and must
    // keep them alive during the call.
    const HRESULT hr = raw_PostEvent(event);
    QEVENT_CHECK(hr, IID__IQEventDispatcher);
    return hr;
}

inline long _IQEventDispatcher::GetPendingEvents()
{
    long count = 0;
    QEVENT_CHECK(get_PendingEvents(&count), IID__IQEventDispatcher);
    return count;
}

inline VARIANT_BOOL _IQEventDispatcher::WaitForEvents(const _variant_t& timeout)
{
    VARIANT_BOOL delivered = VARIANT_FALSE;
    // An omitted timeout travels as vtMissing, a VT_ERROR variant with DISP_E_PARAMNOTFOUND. The
    // outcome is in delivered, so VARIANT_FALSE is a normal return and failure codes alone raise.
    QEVENT_CHECK(raw_WaitForEvents(timeout, &delivered), IID__IQEventDispatcher);
    return delivered;
}

inline VARIANT_BOOL IQEventControl::FlushEvents(const _variant_t& timeout)
{
    VARIANT_BOOL delivered = VARIANT_FALSE;
    QEVENT_CHECK(raw_FlushEvents(timeout, &delivered), IID_IQEventControl);
    return delivered;
}

// A failure that the sink reports as an exception arrives as a _com_error with its text.
inline HRESULT _IQEventSink::OnEvent(const _variant_t& event)
{
    // A shallow copy, needed because DISPPARAMS wants a non-const pointer. It must not be cleared,
    // since event still owns the contents.
    VARIANT argument = event;
    DISPPARAMS params = {&argument, nullptr, 1, 0};
    EXCEPINFO exception = {};
    UINT argError = 0;
    // No result variant is passed, so a value returned by the sink is not collected. The EXCEPINFO
    // starts zeroed, which leaves its strings null if the sink fills in nothing.
    HRESULT hr = Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &exception, &argError);
    if (hr == DISP_E_EXCEPTION) {
        // A sink may postpone filling in the strings and the code; this call completes them and
        // has to precede every read of the structure.
        if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
        // The sink's own code replaces the generic one. If scode is not a failure, hr stays
        // DISP_E_EXCEPTION, so a failure code is raised either way.
        if (FAILED(exception.scode)) hr = exception.scode;
        IErrorInfo* info = nullptr;
        ICreateErrorInfo* create = nullptr;
        // If no error object can be created, info stays null and the exception is raised with the
        // code alone.
        if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
            create->SetDescription(exception.bstrDescription);
            create->SetSource(exception.bstrSource);
            create->SetGUID(DIID__IQEventSink);
            // Takes a separate reference through info, which outlives the Release of create below.
            create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
            create->Release();
        }
        // The caller of Invoke owns these strings. They are freed after being copied into the
        // error object and before the raise, which does not return; null strings are accepted.
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrHelpFile);
        // The exception takes over the reference in info, so it is not released here.
        _com_raise_error(hr, info);
    }
    // Handles failures that came without an EXCEPINFO, for example DISP_E_MEMBERNOTFOUND from a
    // sink that does not know DISPID 1.
    QEVENT_CHECK(hr, DIID__IQEventSink);
    return hr;
}

#undef QEVENT_CHECK

} // namespace QEventLib
