// The system's copy of a phone's device and device-information records.
#pragma once
#include <list>
#include <string>

#include "KVEXADeviceConnInfo.h"
#include "KVexaTypes.h"

class CKVEXADevice {
public:
    CKVEXADevice();
    explicit CKVEXADevice(const KVEXA_DEVICE& record);
    CKVEXADevice(const CKVEXADevice& other);
    CKVEXADevice& operator=(const CKVEXADevice& other);
    virtual ~CKVEXADevice() {}

    // Appends the record's connections to the list; it does not clear it first.
    void LoadFrom(const KVEXA_DEVICE& record);
    void LoadFrom(const KVEXA_DEVICE_INFO& record);
    bool HasUsableConnection() const;

    std::wstring m_serialNumber;
    std::wstring m_friendlyName;
    std::wstring m_productCode;
    std::wstring m_manufacturer;
    std::list<CKVEXADeviceConnInfo> m_connections;
    int m_type;
    std::wstring m_model;
    std::wstring m_softwareVersion;
    std::wstring m_text;
    int m_number1;
    int m_number2;
};
