// The system's copy of one connection record of a phone.
#pragma once
#include <string>

#include "KVexaTypes.h"

class CKVEXADeviceConnInfo {
public:
    explicit CKVEXADeviceConnInfo(const KVEXA_CONNECTION& record);
    CKVEXADeviceConnInfo(const CKVEXADeviceConnInfo& other) = default;
    CKVEXADeviceConnInfo& operator=(const CKVEXADeviceConnInfo& other) = default;
    virtual ~CKVEXADeviceConnInfo() {}

    void LoadFrom(const KVEXA_CONNECTION& record);

    int m_deviceId;
    int m_media; // 16, 4, 2, 8 in the order of preference; 8 is Bluetooth
    std::wstring m_name;
    std::wstring m_text;
    int m_state; // bit 0x08: the connection is not usable
};
