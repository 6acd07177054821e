// The root's session on the library's HubAPI family: lists the connected phones, reads one
// phone's facts, and registers the root's one device listener.
#pragma once
#include <windows.h>

#include <list>
#include <string>

#include "KVEXADevice.h"
#include "KVexaAPIBase.h"
#include "KVexaTypes.h"

class CKVEXADeviceManager : public CKVexaAPIBase {
public:
    explicit CKVEXADeviceManager(CKVexaAPI* owner);
    ~CKVEXADeviceManager() override;

    int Init();
    void Clear();
    int StartListening(IHubAPIDeviceNotify* listener);
    void StopListening();
    CKVEXADevice GetDevice(const std::wstring& serialNumber);
    std::list<CKVEXADevice> GetConnectedDevices();
    DWORD GetHandle() const { return m_handle; }

private:
    DWORD m_handle;
    IHubAPIDeviceNotify* m_listener; // not owned
};
