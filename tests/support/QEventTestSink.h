// An event sink for tests of the event library and of code that posts through it.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "QEvent.h"

// An event sink: records the events (as numbers) and the threads they arrive on; a hook runs
// inside OnEvent.
class Sink : public IDispatch {
public:
    Sink() = default;
    Sink(const Sink&) = delete;
    virtual ~Sink() = default;
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IQEventSink)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++refs); }
    STDMETHOD_(ULONG, Release)() override { return static_cast<ULONG>(--refs); }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1 || flags != DISPATCH_METHOD || !params || params->cArgs != 1) return DISP_E_MEMBERNOTFOUND;
        const VARIANT& event = params->rgvarg[0];
        long number = -1;
        if (event.vt == VT_I4) number = event.lVal;
        if (event.vt == VT_UNKNOWN) number = 1000;
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(number);
            threads.push_back(GetCurrentThreadId());
        }
        if (hook) hook(number);
        return fail ? E_FAIL : S_OK;
    }

    std::vector<long> Received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    std::atomic<LONG> refs{1};
    std::mutex mutex;
    std::vector<long> received;
    std::vector<DWORD> threads;
    std::function<void(long)> hook;
    bool fail = false;
};

// The library lets go of its sinks on its own thread, after the dispatcher is released, so a
// sink lives on the heap and its holder waits for that. A sink still held after the wait is
// reported and left alive: freeing it would only turn the failure into a crash on the library's
// thread.
class SinkHolder {
public:
    SinkHolder() : m_sink(new Sink) {}
    SinkHolder(const SinkHolder&) = delete;
    SinkHolder& operator=(const SinkHolder&) = delete;
    ~SinkHolder()
    {
        for (int i = 0; i < 3000 && m_sink->refs != 1; ++i) Sleep(10);
        if (m_sink->refs != 1) {
            ADD_FAILURE() << "a reference to the sink was kept";
            return;
        }
        delete m_sink;
    }
    Sink* operator->() const { return m_sink; }
    Sink* get() const { return m_sink; }

private:
    Sink* m_sink;
};
