#include "KVEXAContentAccess.h"

#include "KVexaAPI.h"
#include "KVexaLoader.h"

CKVEXAContentAccess::CKVEXAContentAccess(CKVexaAPI* owner) : m_handle(0), m_operation(0), m_listener(nullptr)
{
    m_owner = owner;
}

CKVEXAContentAccess::~CKVEXAContentAccess()
{
    K_FUNCTION(L"CKVEXAContentAccess::~CKVEXAContentAccess");
    K_TRY {
        Clear();
    }
    K_CATCH_LOG
}

void CKVEXAContentAccess::StopListening()
{
    K_FUNCTION(L"CKVEXAContentAccess::StopListening");
    K_TRY {
        if (m_listener && m_handle != 0) {
            DWORD result = VEXCRegisterNotifyIF(m_handle, KVEXA_UNREGISTER, m_listener);
            if (result != 0)
                K_THROW_VEXA(result);
        }
        m_listener = nullptr;
    }
    K_CATCH_RETHROW
}

void CKVEXAContentAccess::Clear()
{
    K_FUNCTION(L"CKVEXAContentAccess::Clear");
    K_TRY {
        StopListening();
        if (m_handle != 0) {
            if (m_operation != 0)
                VEXCEndOperation(m_operation);
            m_operation = 0;
            VEXDCloseCA(m_handle);
            ArtAPI_Terminate(0);
        }
        m_handle = 0;
    }
    K_CATCH_RETHROW
}
