// The content-access session (ArtAPI). The system never opens one; the root only closes it.
#pragma once
#include <windows.h>

#include "KVexaAPIBase.h"

class CKVEXAContentAccess : public CKVexaAPIBase {
public:
    explicit CKVEXAContentAccess(CKVexaAPI* owner);
    ~CKVEXAContentAccess() override;
    void StopListening();
    void Clear();
    DWORD GetHandle() const { return m_handle; }

private:
    DWORD m_handle;
    DWORD m_operation;
    void* m_listener; // not owned
};
