#include "KVEXADevice.h"

#include "KException.h"

namespace {

const wchar_t* Text(const wchar_t* text)
{
    return text ? text : L"";
}

} // namespace

CKVEXADevice::CKVEXADevice() : m_type(0), m_number1(0), m_number2(0) {}

CKVEXADevice::CKVEXADevice(const KVEXA_DEVICE& record) : CKVEXADevice()
{
    LoadFrom(record);
}

CKVEXADevice::CKVEXADevice(const CKVEXADevice& other) : CKVEXADevice()
{
    K_FUNCTION(L"CKVEXADevice::CKVEXADevice");
    K_TRY {
        *this = other;
    }
    K_CATCH_LOG
}

CKVEXADevice& CKVEXADevice::operator=(const CKVEXADevice& other)
{
    if (this == &other)
        return *this;
    m_serialNumber = other.m_serialNumber;
    m_friendlyName = other.m_friendlyName;
    m_productCode = other.m_productCode;
    m_manufacturer = other.m_manufacturer;
    m_connections = other.m_connections;
    m_type = other.m_type;
    m_model = other.m_model;
    m_softwareVersion = other.m_softwareVersion;
    m_text = other.m_text;
    m_number1 = other.m_number1;
    m_number2 = other.m_number2;
    return *this;
}

void CKVEXADevice::LoadFrom(const KVEXA_DEVICE& record)
{
    m_serialNumber = Text(record.serialNumber);
    m_friendlyName = Text(record.friendlyName);
    m_productCode = Text(record.productCode);
    m_manufacturer = Text(record.manufacturer);
    for (DWORD i = 0; record.connections && i < record.connectionCount; ++i)
        m_connections.push_back(CKVEXADeviceConnInfo(record.connections[i]));
}

void CKVEXADevice::LoadFrom(const KVEXA_DEVICE_INFO& record)
{
    m_type = record.type;
    m_model = Text(record.model);
    m_softwareVersion = Text(record.softwareVersion);
    m_text = Text(record.text);
    m_number1 = record.number1;
    m_number2 = record.number2;
}

bool CKVEXADevice::HasUsableConnection() const
{
    for (const CKVEXADeviceConnInfo& connection : m_connections)
        if (!(connection.m_state & 0x08))
            return true;
    return false;
}
