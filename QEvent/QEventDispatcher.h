// CQEventDispatcher<T>: the connection point of an event-raising COM class T and its road to the
// platform's event library, which queues the posted events and delivers them on its own threads.
// Built synchronous, it delivers each event itself on the raising thread (CQEventDispatcherHelper).
//
// T derives from CComObjectRootEx (the dispatcher takes T's object lock through it), lists
// IConnectionPointContainer in its COM map, puts CONNECTION_POINT_ENTRY(DIID__IQEventSink) in
// its connection map and names itself with a static OwnerClassName() ("CQSyncMLTransfer2X").
#pragma once
#include <windows.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "KCOMUtilities.h"
#include "KException.h"
#include "KLogging.h"
#include "KVariant.h"
#include "QEventLib.h"
#include "QItemsLib.h"
#include "atlcom.h"

// The function text of a member of a class template over T, as error entries give it:
// "Template<class Owner>::Method".
template <class T>
std::wstring QTemplateFunction(const wchar_t* templateName, const wchar_t* method)
{
    return std::wstring(templateName) + L"<class " + T::OwnerClassName() + L">::" + method;
}

// K_FUNCTION for a member of a class template over T: the name is made once per instantiation,
// not on every call (event functions run per item).
#define Q_TEMPLATE_FUNCTION(templateName, method)                                                 \
    static const std::wstring kFunctionText_ = QTemplateFunction<T>(templateName, method);        \
    [[maybe_unused]] const wchar_t* const kFunctionName_ = kFunctionText_.c_str()

// One subscriber of a snapshot taken for synchronous delivery.
struct SMListenerEntry {
    SMListenerEntry() : m_xml(false), m_cookie(0) {}
    QEventLib::_IQEventSinkPtr m_sink;
    bool m_xml; // the subscriber takes an item's XML text instead of the item
    DWORD m_cookie;
};

class CQEventDispatcherHelper {
public:
    // Calls every listener with the event; busy ones are retried, vanished ones dropped. The
    // event is owned by the call and cleared at its end.
    static void DispatchEvent(std::vector<SMListenerEntry>& listeners, VARIANT event, std::vector<DWORD>& dropped,
                              bool convert);
    // A busy subscriber gets this many retries, each after a pause.
    static constexpr int kMaxRetries = 20;
    static constexpr DWORD kRetryPauseMs = 10;

private:
    static void CallListener(const SMListenerEntry& entry, const _variant_t& event, bool convert);
};

template <class T>
class ATL_NO_VTABLE CQEventDispatcher
    : public ATL::IConnectionPointContainerImpl<T>,
      public ATL::IConnectionPointImpl<T, &DIID__IQEventSink, ATL::CComDynamicUnkArray> {
    typedef ATL::IConnectionPointImpl<T, &DIID__IQEventSink, ATL::CComDynamicUnkArray> ConnectionPoint;

public:
    explicit CQEventDispatcher(bool synchronous) : m_synchronous(synchronous) {}
    // The outside dispatcher goes first, then the connection point releases its sinks; nothing
    // is unregistered from the event library.
    ~CQEventDispatcher() { m_eventDispatcher = nullptr; }

    STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) override;
    STDMETHOD(Unadvise)(DWORD cookie) override;

    QEventLib::_IQEventDispatcherPtr GetEventDispatcher();
    void DispatchEvent(QItemsLib::IQItemPtr item);
    bool FlushEvents(int timeout);
    void DispatchEventSynchronous(QItemsLib::IQItemPtr item);

protected:
    // Kept once created; tests of an owner may seat their own event library here.
    QEventLib::_IQEventDispatcherPtr m_eventDispatcher;
    const bool m_synchronous;

private:
    template <class Call>
    HRESULT CallEventLibrary(Call call);
};

// ---- CQEventDispatcher ------------------------------------------------------------------------

template <class T>
QEventLib::_IQEventDispatcherPtr CQEventDispatcher<T>::GetEventDispatcher()
{
    Q_TEMPLATE_FUNCTION(L"CQEventDispatcher", L"GetEventDispatcher");
    K_TRY {
        {
            ATL::CComCritSecLock<T> hold(*static_cast<T*>(this));
            if (m_eventDispatcher)
                return m_eventDispatcher;
        }
        // Created outside the lock (loading a server may take long); of two concurrent first
        // uses the first to come back keeps its object and the other drops its own.
        IUnknownPtr created = CKCOMUtils::CreateObject(__uuidof(QEventLib::_QEventDispatcher),
                                                       L"QEventLib::_QEventDispatcher", CLSCTX_ALL);
        QEventLib::_IQEventDispatcher* raw = nullptr;
        const HRESULT hr = created->QueryInterface(IID__IQEventDispatcher, reinterpret_cast<void**>(&raw));
        if (hr == E_NOINTERFACE)
            return QEventLib::_IQEventDispatcherPtr();
        if (FAILED(hr))
            K_THROW_HR(hr);
        QEventLib::_IQEventDispatcherPtr queried(raw, false);
        ATL::CComCritSecLock<T> hold(*static_cast<T*>(this));
        if (!m_eventDispatcher)
            m_eventDispatcher = queried;
        return m_eventDispatcher;
    }
    K_CATCH_RETHROW
}

template <class T>
HRESULT CQEventDispatcher<T>::Advise(IUnknown* sink, DWORD* cookie)
{
    const HRESULT hr = ConnectionPoint::Advise(sink, cookie);
    if (FAILED(hr) || m_synchronous)
        return hr;
    const HRESULT registered = CallEventLibrary([&](QEventLib::_IQEventDispatcher* library) {
        library->RegisterListener(sink, static_cast<long>(*cookie));
    });
    if (FAILED(registered))
        ConnectionPoint::Unadvise(*cookie);
    return registered;
}

template <class T>
HRESULT CQEventDispatcher<T>::Unadvise(DWORD cookie)
{
    HRESULT result = ConnectionPoint::Unadvise(cookie);
    if (m_synchronous)
        return result;
    const HRESULT unregistered = CallEventLibrary([&](QEventLib::_IQEventDispatcher* library) {
        library->UnregisterListener(static_cast<long>(cookie));
    });
    if (SUCCEEDED(result) && FAILED(unregistered))
        result = unregistered;
    return result;
}

// Advise and Unadvise are COM entry points: a failure to reach the event library, or its COM
// error, comes back as an HRESULT.
template <class T>
template <class Call>
HRESULT CQEventDispatcher<T>::CallEventLibrary(Call call)
{
    try {
        QEventLib::_IQEventDispatcherPtr library = GetEventDispatcher();
        if (!library)
            return E_POINTER;
        call(library.GetInterfacePtr());
        return S_OK;
    } catch (const _com_error& error) {
        return error.Error();
    } catch (const CKException& error) {
        const HRESULT hr = error.GetErrorCode();
        return FAILED(hr) ? hr : E_FAIL;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

template <class T>
void CQEventDispatcher<T>::DispatchEvent(QItemsLib::IQItemPtr item)
{
    Q_TEMPLATE_FUNCTION(L"CQEventDispatcher", L"DispatchEvent");
    K_TRY {
        if (m_synchronous) {
            DispatchEventSynchronous(item);
            return;
        }
        _variant_t event(static_cast<IUnknown*>(item.GetInterfacePtr()), true);
        QEventLib::_IQEventDispatcherPtr dispatcher = GetEventDispatcher();
        if (!dispatcher)
            K_THROW_HR(E_POINTER);
        dispatcher->PostEvent(event);
    }
    K_CATCH_RETHROW
}

template <class T>
bool CQEventDispatcher<T>::FlushEvents(int timeout)
{
    Q_TEMPLATE_FUNCTION(L"CQEventDispatcher", L"FlushEvents");
    K_TRY {
        if (m_synchronous)
            return true;
        _variant_t argument;
        if (timeout == -1) {
            argument = vtMissing;
        } else {
            argument.vt = VT_INT;
            argument.intVal = timeout;
        }
        QEventLib::_IQEventDispatcherPtr dispatcher = GetEventDispatcher();
        if (!dispatcher)
            K_THROW_HR(E_POINTER);
        // No lock of the object is held while the event library delivers.
        return dispatcher->WaitForEvents(argument) != VARIANT_FALSE;
    }
    K_CATCH_RETHROW
}

template <class T>
void CQEventDispatcher<T>::DispatchEventSynchronous(QItemsLib::IQItemPtr item)
{
    Q_TEMPLATE_FUNCTION(L"CQEventDispatcher", L"DispatchEventSynchronous");
    K_TRY {
        std::vector<SMListenerEntry> listeners;
        T* owner = static_cast<T*>(this);
        for (int slot = 0;; ++slot) {
            ATL::CComCritSecLock<T> hold(*owner);
            // The slot count is read under the lock, as a concurrent Advise may grow the array.
            if (slot >= this->m_vec.GetSize())
                break;
            SMListenerEntry entry;
            if (IUnknown* held = this->m_vec.GetAt(slot)) {
                QEventLib::_IQEventSink* sink = nullptr;
                if (SUCCEEDED(held->QueryInterface(DIID__IQEventSink, reinterpret_cast<void**>(&sink))) && sink)
                    entry.m_sink.Attach(sink);
            }
            listeners.push_back(entry);
        }
        VARIANT event;
        VariantInit(&event);
        event.vt = VT_UNKNOWN;
        event.punkVal = static_cast<IUnknown*>(item.GetInterfacePtr());
        if (event.punkVal)
            event.punkVal->AddRef();
        std::vector<DWORD> dropped;
        CQEventDispatcherHelper::DispatchEvent(listeners, event, dropped, false);
    }
    K_CATCH_RETHROW
}

// ---- CQEventDispatcherHelper ------------------------------------------------------------------

inline void CQEventDispatcherHelper::CallListener(const SMListenerEntry& entry, const _variant_t& event, bool convert)
{
    K_FUNCTION(L"CQEventDispatcherHelper::DispatchEvent");
    QEventLib::_IQEventSinkPtr sink = entry.m_sink;
    if (!sink)
        return;
    const bool asXml = convert && entry.m_xml;
    if (event.vt == VT_BSTR && !asXml) {
        QItemsLib::IQItemPtr item(
            CKCOMUtils::CreateObject(__uuidof(QItemsLib::QItem), L"QItemsLib::QItem", CLSCTX_ALL));
        if (!item)
            K_THROW_HR(E_NOINTERFACE);
        item->LoadXML(_bstr_t(event.bstrVal));
        sink->OnEvent(_variant_t(static_cast<IDispatch*>(item.GetInterfacePtr()), true));
        return;
    }
    if (asXml && CKVariant::IsObject(event)) {
        QItemsLib::IQItemPtr item(event.vt == VT_DISPATCH ? static_cast<IUnknown*>(event.pdispVal) : event.punkVal);
        if (item) {
            sink->OnEvent(_variant_t(item->GetXML()));
            return;
        }
    }
    sink->OnEvent(event);
}

inline void CQEventDispatcherHelper::DispatchEvent(std::vector<SMListenerEntry>& listeners, VARIANT event,
                                                   std::vector<DWORD>& dropped, bool convert)
{
    K_FUNCTION(L"CQEventDispatcherHelper::DispatchEvent");
    _variant_t owned;
    owned.Attach(event);
    K_TRY {
        for (size_t index = 0; index < listeners.size();) {
            int attempts = 0;
            bool done = false;
            bool removed = false;
            while (!done) {
                try {
                    K_TRY {
                        CallListener(listeners[index], owned, convert);
                        done = true;
                    }
                    K_CATCH_RETHROW
                } catch (CKException& error) {
                    int code = 0;
                    error.TryGetErrorCode(code);
                    if (code == static_cast<int>(0x800706BA)) { // RPC_S_SERVER_UNAVAILABLE
                        CKLogging::Log(KLOG_WARNING, L"Event dispatcher failed to connect to client. Client no longer "
                                                     L"available, removing client from listener list.\n");
                        dropped.push_back(listeners[index].m_cookie);
                        listeners.erase(listeners.begin() + static_cast<std::ptrdiff_t>(index));
                        removed = true;
                        done = true;
                        continue;
                    }
                    if (attempts == 0)
                        CKLogging::Log(KLOG_WARNING, L"%s\n", error.GetDescription().c_str());
                    if (code == RPC_E_SERVERCALL_RETRYLATER) {
                        if (++attempts <= kMaxRetries) {
                            Sleep(kRetryPauseMs);
                        } else {
                            CKLogging::Log(KLOG_WARNING, L"Event listener timeout.\n");
                            done = true;
                        }
                        continue;
                    }
                    if (CKVariant::IsObject(owned) && CKLogging::IsDebuggingLevel()) {
                        QItemsLib::IQItemPtr item(owned.vt == VT_DISPATCH ? static_cast<IUnknown*>(owned.pdispVal)
                                                                          : owned.punkVal);
                        if (item)
                            CKLogging::Log(KLOG_DEBUG, L"Client error occured while sending event\n%s\n",
                                           static_cast<const wchar_t*>(item->GetXML()));
                    }
                    done = true;
                }
            }
            if (!removed)
                ++index;
        }
    }
    K_CATCH_RETHROW
}
