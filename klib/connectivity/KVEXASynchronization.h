// The synchronization session (TwinAPI). The system never opens one; the root only closes it.
#pragma once
#include <windows.h>

#include "KVexaAPIBase.h"

class CKVEXASynchronization : public CKVexaAPIBase {
public:
    explicit CKVEXASynchronization(CKVexaAPI* owner);
    void Clear();
    DWORD GetHandle() const { return m_handle; }

private:
    DWORD m_handle;
};
