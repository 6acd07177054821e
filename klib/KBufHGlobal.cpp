#include "KBufHGlobal.h"

#include <objbase.h>

#include "KException.h"

CKBufHGlobal::CKBufHGlobal(const CKBuf& source)
{
    K_FUNCTION(L"CKBufHGlobal::CKBufHGlobal");
    K_TRY {
        CKBuf::operator=(source);
    }
    K_CATCH_LOG
}

CKBufHGlobal::~CKBufHGlobal()
{
    K_FUNCTION(L"CKBufHGlobal::~CKBufHGlobal");
    K_TRY {
        Clear();
    }
    K_CATCH_LOG
}

CKBufHGlobal& CKBufHGlobal::operator=(const CKBuf& source)
{
    CKBuf::operator=(source);
    return *this;
}

bool CKBufHGlobal::Lock()
{
    K_FUNCTION(L"CKBufHGlobal::Lock");
    K_TRY {
        if (!m_handle)
            K_THROW(K_ERROR_NOT_INITIALIZED);
        void* data = GlobalLock(m_handle);
        if (!data)
            K_THROW_LAST_ERROR();
        m_data = data;
        return true;
    }
    K_CATCH_RETHROW
}

void CKBufHGlobal::Unlock()
{
    K_FUNCTION(L"CKBufHGlobal::Unlock");
    K_TRY {
        SetLastError(0); // GlobalUnlock leaves it alone while a lock count remains
        const BOOL stillLocked = GlobalUnlock(m_handle);
        const DWORD err = GetLastError();
        if (stillLocked) {
            if (err == 0)
                K_THROW(K_ERROR_GLOBALMEM_LOCKING);
            K_THROW_WIN32(err);
        }
        if (err != 0)
            K_THROW_WIN32(err);
        m_data = nullptr;
    }
    K_CATCH_RETHROW
}

void CKBufHGlobal::Alloc(LONGLONG size)
{
    K_FUNCTION(L"CKBufHGlobal::Alloc");
    K_TRY {
        Clear();
        HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, KBufLow32(size));
        if (!handle)
            K_THROW_LAST_ERROR();
        m_handle = handle;
        m_owns = true;
    }
    K_CATCH_RETHROW
}

void CKBufHGlobal::Realloc(LONGLONG)
{
    K_FUNCTION(L"CKBufHGlobal::Realloc");
    K_TRY {
        _com_issue_error(E_NOTIMPL);
    }
    K_CATCH_RETHROW
}

void* CKBufHGlobal::GetBuf()
{
    K_FUNCTION(L"CKBufHGlobal::GetBuf");
    K_TRY {
        if (!m_data)
            K_THROW(K_ERROR_ARRAY_NOT_LOCKED);
        return m_data;
    }
    K_CATCH_RETHROW
}

void CKBufHGlobal::Clear()
{
    K_FUNCTION(L"CKBufHGlobal::Clear");
    K_TRY {
        if (m_data)
            Unlock();
        if (m_owns && m_handle)
            GlobalFree(m_handle);
        m_handle = nullptr;
        m_data = nullptr;
        m_owns = true;
    }
    K_CATCH_RETHROW
}

LONGLONG CKBufHGlobal::GetSize() const
{
    K_FUNCTION(L"CKBufHGlobal::GetSize");
    K_TRY {
        if (!m_handle)
            return 0;
        SetLastError(0);
        const SIZE_T size = GlobalSize(m_handle);
        if (size == 0 && GetLastError() != 0) // empty memory (a new, empty stream's) is no error
            K_THROW_LAST_ERROR();
        return static_cast<LONGLONG>(size);
    }
    K_CATCH_RETHROW
}

void CKBufHGlobal::AttachStream(IStream* stream)
{
    K_FUNCTION(L"CKBufHGlobal::AttachStream");
    K_TRY {
        HGLOBAL handle = nullptr;
        const HRESULT hr = GetHGlobalFromStream(stream, &handle);
        if (FAILED(hr))
            K_THROW_HR(hr);
        Clear();
        m_handle = handle;
        m_owns = false;
    }
    K_CATCH_RETHROW
}

IStreamPtr CKBufHGlobal::DetachStream()
{
    K_FUNCTION(L"CKBufHGlobal::DetachStream");
    K_TRY {
        IStream* stream = nullptr;
        // Memory taken from a stream still belongs to that stream: the new one must not free it.
        const HRESULT hr = CreateStreamOnHGlobal(m_handle, m_owns ? TRUE : FALSE, &stream);
        if (FAILED(hr))
            K_THROW_HR(hr);
        m_handle = nullptr;
        m_data = nullptr;
        m_owns = true;
        return IStreamPtr(stream, false);
    }
    K_CATCH_RETHROW
}
