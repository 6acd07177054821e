#include "QEventQueue.h"

#include <atlcom.h>

#include <chrono>
#include <memory>

#include "KScopeExit.h"
#include "KScopedHandle.h"
#include "QEvent.h"

CQEventQueue::CQEventQueue()
    : m_postedCount(0), m_deliveredCount(0), m_waiters(0), m_deliveryIdle(false), m_closed(false), m_threadStarted(false), m_threadId(0)
{
}

CQEventQueue::~CQEventQueue() = default;

HRESULT CQEventQueue::Register(IUnknown* sink, long cookie)
{
    if (!sink) return E_POINTER;
    CComPtr<IDispatch> dispatch;
    if (FAILED(sink->QueryInterface(DIID__IQEventSink, reinterpret_cast<void**>(&dispatch))) || !dispatch) {
        if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch)
            return E_NOINTERFACE;
    }
    CComPtr<IDispatch> replaced; // released after the lock is left
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& listener : m_listeners) {
        if (listener.first == cookie) {
            replaced = listener.second;
            listener.second = dispatch;
            return S_OK;
        }
    }
    m_listeners.emplace_back(cookie, dispatch);
    return S_OK;
}

HRESULT CQEventQueue::Unregister(long cookie)
{
    CComPtr<IDispatch> removed;
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if (it->first == cookie) {
            removed = it->second;
            m_listeners.erase(it);
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

long CQEventQueue::ListenerCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<long>(m_listeners.size());
}

long CQEventQueue::PendingEvents() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<long>(m_postedCount - m_deliveredCount);
}

HRESULT CQEventQueue::Post(const VARIANT& event)
{
    CComVariant copy;
    HRESULT hr = VariantCopyInd(&copy, const_cast<VARIANT*>(&event));
    if (FAILED(hr)) return hr;
    std::deque<CComVariant> spent; // released after the lock is left
    std::lock_guard<std::mutex> lock(m_lock);
    spent.swap(m_spent);
    if (!m_threadStarted) {
        hr = StartThread();
        if (FAILED(hr)) return hr;
    }
    m_events.push_back(CComVariant());
    copy.Detach(&m_events.back());
    ++m_postedCount;
    // A busy delivery thread finds the event when it looks again; a wake-up per event would
    // cost a thread switch each.
    if (m_deliveryIdle) m_wake.notify_one();
    return S_OK;
}

bool CQEventQueue::Wait(DWORD timeoutMs)
{
    std::deque<CComVariant> spent; // released after the lock is left
    std::unique_lock<std::mutex> lock(m_lock);
    const unsigned long long target = m_postedCount;
    auto done = [&] { return m_deliveredCount >= target; };
    bool delivered = true;
    if (!done()) {
        if (GetCurrentThreadId() == m_threadId) return false; // the delivery thread cannot wait for itself
        ++m_waiters;
        if (timeoutMs == INFINITE)
            m_delivered.wait(lock, done);
        else
            delivered = m_delivered.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
        --m_waiters;
    }
    // What was delivered is let go before the caller goes on.
    spent.swap(m_spent);
    return delivered;
}

void CQEventQueue::Close()
{
    std::vector<std::pair<long, CComPtr<IDispatch>>> released;
    std::lock_guard<std::mutex> lock(m_lock);
    m_closed = true;
    if (!m_threadStarted) released.swap(m_listeners); // nothing to deliver: let go now
    m_wake.notify_one();
}

// Runs with the lock held.
HRESULT CQEventQueue::StartThread()
{
    // The thread holds the queue, a module lock and this DLL until it ends; until it runs, the
    // owners below give them back on every path.
    HMODULE raw = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&CQEventQueue::ThreadProc),
                            &raw))
        return HRESULT_FROM_WIN32(GetLastError());
    CKModule module(raw);
    std::unique_ptr<std::shared_ptr<CQEventQueue>> self(new (std::nothrow)
                                                            std::shared_ptr<CQEventQueue>(shared_from_this()));
    if (!self)
        return E_OUTOFMEMORY;
    AtlModuleLock();
    CKScopeExit unlock([] { AtlModuleUnlock(); });
    CKHandle thread(CreateThread(nullptr, 0, &CQEventQueue::ThreadProc, self.get(), 0, &m_threadId));
    if (!thread)
        return HRESULT_FROM_WIN32(GetLastError());
    self.release();
    module.Release();
    unlock.Dismiss();
    m_threadStarted = true;
    return S_OK;
}

DWORD WINAPI CQEventQueue::ThreadProc(void* parameter)
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&CQEventQueue::ThreadProc), &module);
    {
        std::unique_ptr<std::shared_ptr<CQEventQueue>> queue(static_cast<std::shared_ptr<CQEventQueue>*>(parameter));
        const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        try {
            (*queue)->Deliver();
        } catch (...) {
            // Deliver catches what a sink call could throw; nothing else throws.
        }
        queue.reset();
        if (SUCCEEDED(init)) CoUninitialize();
    }
    AtlModuleUnlock();
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

void CQEventQueue::Deliver()
{
    for (;;) {
        CComVariant event;
        std::vector<CComPtr<IDispatch>> sinks;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // Events come in bursts (one or two per item): the thread looks again for a short
            // while before it sleeps, so a burst costs one wake-up instead of one per event.
            for (int poll = 0; poll < kLingerPolls && m_events.empty() && !m_closed; ++poll) {
                lock.unlock();
                Sleep(kLingerPollMs);
                lock.lock();
            }
            if (m_events.empty() && !m_spent.empty()) {
                std::deque<CComVariant> spent;
                spent.swap(m_spent);
                lock.unlock();
                spent.clear();
                lock.lock();
            }
            m_deliveryIdle = true;
            m_wake.wait(lock, [&] { return !m_events.empty() || m_closed; });
            m_deliveryIdle = false;
            if (m_events.empty()) break; // closed and drained
            event.Attach(&m_events.front());
            m_events.pop_front();
            sinks.reserve(m_listeners.size());
            for (const auto& listener : m_listeners) sinks.push_back(listener.second);
        }
        for (const CComPtr<IDispatch>& sink : sinks) {
            // A failing sink does not stop the delivery to the others.
            CComVariant argument(event);
            DISPPARAMS params = {&argument, nullptr, 1, 0};
            sink->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        }
        sinks.clear();
        std::lock_guard<std::mutex> lock(m_lock);
        m_spent.emplace_back();
        event.Detach(&m_spent.back());
        ++m_deliveredCount;
        if (m_waiters != 0) m_delivered.notify_all();
    }
    std::vector<std::pair<long, CComPtr<IDispatch>>> released;
    std::deque<CComVariant> spent;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        released.swap(m_listeners);
        spent.swap(m_spent);
    }
}
