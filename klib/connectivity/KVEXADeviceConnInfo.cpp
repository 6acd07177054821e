#include "KVEXADeviceConnInfo.h"

CKVEXADeviceConnInfo::CKVEXADeviceConnInfo(const KVEXA_CONNECTION& record) : m_deviceId(0), m_media(0), m_state(0)
{
    LoadFrom(record);
}

void CKVEXADeviceConnInfo::LoadFrom(const KVEXA_CONNECTION& record)
{
    m_deviceId = record.deviceId;
    m_media = record.media;
    m_name = record.name ? record.name : L"";
    m_text = record.text ? record.text : L"";
    m_state = record.state;
}
