// One memory store of a phone, as its capability document describes it.
#pragma once
#include <windows.h>

#include <string>

struct CKVEXAMemoryInfo {
    std::wstring m_memoryType; // "DEV" or "MMC"; other values pass through
    std::wstring m_location;   // the store's root on the phone
    LONGLONG m_free = 0;
    LONGLONG m_total = 0; // free plus used
    LONGLONG m_used = 0;
};
