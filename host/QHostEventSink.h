// The host's event sink: prints each event of the enumerator and the transfer objects as it
// comes (on the event library's threads) and lets the host wait for device events.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "QItemsLib.h"

class CQHostEventSink : public IDispatch {
public:
    CQHostEventSink();
    virtual ~CQHostEventSink() = default;

    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(GetTypeInfoCount)(UINT* count) override;
    STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHOD(GetIDsOfNames)(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHOD(Invoke)(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override;

    // One device event as it arrived: 1 added, 2 removed.
    struct DeviceEvent {
        int kind;
        std::wstring serialNumber;
        unsigned long media;
        std::wstring connection;
    };
    // Waits until a device event of this kind for this phone has arrived.
    bool WaitForDevice(int kind, const std::wstring& serialNumber, DWORD milliseconds);
    std::vector<DeviceEvent> Devices();
    // Runs for every transfer event after it printed (a host that answers received items).
    void SetItemHandler(std::function<void(const QItemsLib::IQItemPtr&)> handler);

private:
    void Print(const QItemsLib::IQItemPtr& event);

    LONG m_references;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<DeviceEvent> m_devices;
    std::function<void(const QItemsLib::IQItemPtr&)> m_itemHandler;
};
