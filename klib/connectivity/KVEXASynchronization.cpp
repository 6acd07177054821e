#include "KVEXASynchronization.h"

#include "KVexaAPI.h"
#include "KVexaLoader.h"

CKVEXASynchronization::CKVEXASynchronization(CKVexaAPI* owner) : m_handle(0)
{
    m_owner = owner;
}

void CKVEXASynchronization::Clear()
{
    K_FUNCTION(L"CKVEXASynchronization::Clear");
    K_TRY {
        if (m_handle != 0) {
            DWORD result = VEXACloseSA(m_handle);
            if (result != 0)
                K_THROW_VEXA(result);
        }
        m_handle = 0;
        TwinAPI_Terminate(0);
    }
    K_CATCH_RETHROW
}
