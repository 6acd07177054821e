// Throwing wrappers over the SyncML engine's control (type library DD2Daylume), in the style of an
// imported type library: raw vtable methods raw_X, wrappers X() raising _com_error with the
// control's error information. Smart pointers: QSyncMLLib::IQSyncMLControlPtr, IQSyncMLDataPtr,
// IQSyncMLEventsPtr. Class id: __uuidof(QSyncMLLib::QSyncMLControl).
#pragma once
#include <comdef.h>

#include "DD2Daylume.h"

namespace QSyncMLLib {

using ::QSyncMLControl;

// The callback interfaces are implemented by the engine's client and called only by the engine:
// they are the type library's own, without wrappers.
using ::IQSyncMLData;
using ::IQSyncMLEvents;
struct IQSyncMLControl;
_COM_SMARTPTR_TYPEDEF(IQSyncMLData, IID_IQSyncMLData);
_COM_SMARTPTR_TYPEDEF(IQSyncMLEvents, IID_IQSyncMLEvents);
_COM_SMARTPTR_TYPEDEF(IQSyncMLControl, IID_IQSyncMLControl);

struct IQSyncMLControl : IUnknown {
    HRESULT Initialize(_bstr_t serialNumber, _bstr_t serverName, _bstr_t dataStore, _bstr_t contentType,
                       long reserved, long engine);
    HRESULT Start();
    HRESULT Abort();
    long GetStatus();
    HRESULT SetCallbacks(IQSyncMLData* data, IQSyncMLEvents* events);

    virtual HRESULT STDMETHODCALLTYPE raw_Initialize(BSTR serialNumber, BSTR serverName, BSTR dataStore,
                                                     BSTR contentType, long reserved, long engine) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_Abort() = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_GetStatus(long* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_SetCallbacks(IQSyncMLData* data, IQSyncMLEvents* events) = 0;
};

#define QSYNCML_CHECK(hr, iid)                                                                    \
    do {                                                                                          \
        const HRESULT qSyncMLHr_ = (hr);                                                          \
        if (FAILED(qSyncMLHr_)) _com_issue_errorex(qSyncMLHr_, this, iid);                        \
    } while (0)

inline HRESULT IQSyncMLControl::Initialize(_bstr_t serialNumber, _bstr_t serverName, _bstr_t dataStore,
                                           _bstr_t contentType, long reserved, long engine)
{
    const HRESULT hr = raw_Initialize(serialNumber, serverName, dataStore, contentType, reserved, engine);
    QSYNCML_CHECK(hr, IID_IQSyncMLControl);
    return hr;
}

inline HRESULT IQSyncMLControl::Start()
{
    const HRESULT hr = raw_Start();
    QSYNCML_CHECK(hr, IID_IQSyncMLControl);
    return hr;
}

inline HRESULT IQSyncMLControl::Abort()
{
    const HRESULT hr = raw_Abort();
    QSYNCML_CHECK(hr, IID_IQSyncMLControl);
    return hr;
}

inline long IQSyncMLControl::GetStatus()
{
    long status = 0;
    QSYNCML_CHECK(raw_GetStatus(&status), IID_IQSyncMLControl);
    return status;
}

inline HRESULT IQSyncMLControl::SetCallbacks(IQSyncMLData* data, IQSyncMLEvents* events)
{
    const HRESULT hr = raw_SetCallbacks(data, events);
    QSYNCML_CHECK(hr, IID_IQSyncMLControl);
    return hr;
}

#undef QSYNCML_CHECK

} // namespace QSyncMLLib
