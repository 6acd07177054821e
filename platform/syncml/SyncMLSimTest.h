// Test support for sessions of the engine against a phone service: the PC's side of a session as
// a callback object that hands out the PC's objects and keeps what the phone sends.
#pragma once
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "QSyncMLLib.h"

// The bytes of a VT_ARRAY|VT_UI1 VARIANT (empty for any other).
inline std::string SyncMLTestBytes(const VARIANT& v)
{
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray)
        return std::string();
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(v.parray, &data)))
        return std::string();
    std::string bytes(static_cast<const char*>(data), v.parray->rgsabound[0].cElements);
    SafeArrayUnaccessData(v.parray);
    return bytes;
}

// A VT_ARRAY|VT_UI1 VARIANT of the bytes, owned by the caller.
inline VARIANT SyncMLTestVariant(const std::string& bytes)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    SafeArrayAccessData(v.parray, &data);
    if (!bytes.empty())
        memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(v.parray);
    return v;
}

// The PC's side: hands out outgoing, keeps the incoming objects with the answer given to each
// (1 unless answers names its index), the phone's statuses by index, the errors ("step,0xCODE,
// index") and the end status.
class CSyncMLTestPc : public IQSyncMLData, public IQSyncMLEvents {
public:
    static constexpr DWORD kWait = 20000;

    std::vector<std::string> outgoing;
    std::map<long, long> answers;
    std::vector<std::string> incoming;
    std::map<long, long> statuses;
    std::vector<std::string> errors;
    long end = 0;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQSyncMLData))
            *object = static_cast<IQSyncMLData*>(this);
        else if (IsEqualIID(iid, IID_IQSyncMLEvents))
            *object = static_cast<IQSyncMLEvents*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // Lives on the test's stack, beyond every session.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetOutgoingObjectCount(long* count) override
    {
        *count = static_cast<long>(outgoing.size());
        return S_OK;
    }
    STDMETHODIMP GetOutgoingObject(long index, VARIANT* object) override
    {
        *object = SyncMLTestVariant(outgoing.at(static_cast<size_t>(index)));
        return S_OK;
    }
    STDMETHODIMP SetIncomingObjectCount(long) override { return S_OK; }
    STDMETHODIMP SetIncomingObject(VARIANT object, long* result) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto answer = answers.find(static_cast<long>(incoming.size()));
        *result = answer == answers.end() ? 1 : answer->second;
        incoming.push_back(SyncMLTestBytes(object));
        return S_OK;
    }
    STDMETHODIMP SendingToPhone(long) override { return S_OK; }
    STDMETHODIMP OnError(long step, long code, long index) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        char text[64];
        snprintf(text, sizeof(text), "%ld,0x%08lX,%ld", step, static_cast<unsigned long>(code), index);
        errors.push_back(text);
        return S_OK;
    }
    STDMETHODIMP OnOutgoingObject(long index, long status) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        statuses[index] = status;
        return S_OK;
    }
    STDMETHODIMP OnStatus(long status) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (status == 1 || status == 2) {
            end = status;
            m_changed.notify_all();
        }
        return S_OK;
    }
    bool WaitForEnd()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(kWait), [this] { return end != 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};
