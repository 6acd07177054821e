// An event sink for tests of the event library and of code that posts through it.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "QEvent.h"

// How a sink keeps an event: CTestSinkItem<Item>::Of(event). Tests that read events as items
// give their own specialization.
template <class Item>
struct CTestSinkItem;

// As a number: an integer event is its value, an object 1000, anything else -1.
template <>
struct CTestSinkItem<long> {
    static long Of(const VARIANT& event)
    {
        if (event.vt == VT_I4)
            return event.lVal;
        return event.vt == VT_UNKNOWN ? 1000 : -1;
    }
};

// An event sink: keeps every event as an Item, with its type, object (not held), text and the
// thread it arrived on; answers with a scripted HRESULT. A gate, while set, holds each delivery
// before anything is kept; a hook runs inside the delivery after the event is kept. A heap
// object, gone with its last reference: the event library may let a sink go on its own thread.
template <class Item>
class CTestEventSink : public IDispatch {
public:
    CTestEventSink() = default;
    CTestEventSink(const CTestEventSink&) = delete;
    CTestEventSink& operator=(const CTestEventSink&) = delete;
    virtual ~CTestEventSink() = default;

    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IQEventSink)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++refs); }
    STDMETHOD_(ULONG, Release)() override
    {
        const LONG left = --refs;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // OnEvent is method 1 with the event as its one argument.
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1 || flags != DISPATCH_METHOD || !params || params->cArgs != 1)
            return DISP_E_MEMBERNOTFOUND;
        if (gate)
            WaitForSingleObject(gate, INFINITE);
        const VARIANT& event = params->rgvarg[0];
        Item item = CTestSinkItem<Item>::Of(event);
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(item);
            types.push_back(event.vt);
            objects.push_back(event.vt == VT_UNKNOWN || event.vt == VT_DISPATCH ? event.punkVal : nullptr);
            texts.push_back(event.vt == VT_BSTR && event.bstrVal ? event.bstrVal : L"");
            threads.push_back(GetCurrentThreadId());
        }
        if (hook)
            hook(item);
        return answer;
    }

    size_t Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return types.size();
    }
    std::vector<Item> Received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // The events kept so far, handed over: the sink keeps none of them.
    std::vector<Item> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Item> taken;
        taken.swap(events);
        return taken;
    }

    std::atomic<LONG> refs{0};
    HRESULT answer = S_OK;
    HANDLE gate = nullptr;
    std::function<void(const Item&)> hook;
    std::mutex mutex;
    std::vector<Item> events;
    std::vector<VARTYPE> types;
    std::vector<IUnknown*> objects;
    std::vector<std::wstring> texts;
    std::vector<DWORD> threads;
};

// The sink of the event library's tests: events as numbers.
typedef CTestEventSink<long> Sink;

// The library lets go of its sinks on its own thread, after the dispatcher is released, so its
// holder keeps one reference and waits for the others to go. A sink still held after the wait is
// reported and left alive: freeing it would only turn the failure into a crash on the library's
// thread.
class SinkHolder {
public:
    SinkHolder() : m_sink(new Sink) { m_sink->AddRef(); }
    SinkHolder(const SinkHolder&) = delete;
    SinkHolder& operator=(const SinkHolder&) = delete;
    ~SinkHolder()
    {
        for (int i = 0; i < 3000 && m_sink->refs != 1; ++i)
            Sleep(10);
        if (m_sink->refs != 1) {
            ADD_FAILURE() << "a reference to the sink was kept";
            return;
        }
        m_sink->Release();
    }
    Sink* operator->() const { return m_sink; }
    Sink* get() const { return m_sink; }

private:
    Sink* m_sink;
};
