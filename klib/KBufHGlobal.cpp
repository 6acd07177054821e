#include "KBufHGlobal.h"

#include <objbase.h>

#include "KException.h"

namespace {

[[noreturn]] void RaiseWin32(DWORD err, const wchar_t* function)
{
    throw CKException(CKException::GetSystemErrorMessage(err), HRESULT_FROM_WIN32(err), K_WFILE, __LINE__, function);
}

} // namespace

CKBufHGlobal::CKBufHGlobal(const CKBuf& source)
{
    K_QUIET_TRY {
        CKBuf::operator=(source);
    }
    K_QUIET_CATCH(L"CKBufHGlobal::CKBufHGlobal")
}

CKBufHGlobal::~CKBufHGlobal()
{
    K_QUIET_TRY {
        Clear();
    }
    K_QUIET_CATCH(L"CKBufHGlobal::~CKBufHGlobal")
}

CKBufHGlobal& CKBufHGlobal::operator=(const CKBuf& source)
{
    CKBuf::operator=(source);
    return *this;
}

bool CKBufHGlobal::Lock()
{
    K_TRY {
        if (!m_handle)
            throw CKException(KErrorText(K_ERROR_NOT_INITIALIZED), K_ERROR_NOT_INITIALIZED, K_WFILE, __LINE__,
                              L"CKBufHGlobal::Lock");
        void* data = GlobalLock(m_handle);
        if (!data)
            RaiseWin32(GetLastError(), L"CKBufHGlobal::Lock");
        m_data = data;
        return true;
    }
    K_CATCH(L"CKBufHGlobal::Lock")
}

void CKBufHGlobal::Unlock()
{
    K_TRY {
        SetLastError(0); // GlobalUnlock leaves it alone while a lock count remains
        const BOOL stillLocked = GlobalUnlock(m_handle);
        const DWORD err = GetLastError();
        if (stillLocked) {
            if (err == 0)
                throw CKException(KErrorText(K_ERROR_GLOBALMEM_LOCKING), K_ERROR_GLOBALMEM_LOCKING, K_WFILE, __LINE__,
                                  L"CKBufHGlobal::Unlock");
            RaiseWin32(err, L"CKBufHGlobal::Unlock");
        }
        if (err != 0)
            RaiseWin32(err, L"CKBufHGlobal::Unlock");
        m_data = nullptr;
    }
    K_CATCH(L"CKBufHGlobal::Unlock")
}

void CKBufHGlobal::Alloc(LONGLONG size)
{
    K_TRY {
        Clear();
        HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, KBufLow32(size));
        if (!handle)
            RaiseWin32(GetLastError(), L"CKBufHGlobal::Alloc");
        m_handle = handle;
        m_owns = true;
    }
    K_CATCH(L"CKBufHGlobal::Alloc")
}

void CKBufHGlobal::Realloc(LONGLONG)
{
    K_TRY {
        _com_issue_error(E_NOTIMPL);
    }
    K_CATCH(L"CKBufHGlobal::Realloc")
}

void* CKBufHGlobal::GetBuf()
{
    K_TRY {
        if (!m_data)
            throw CKException(KErrorText(K_ERROR_ARRAY_NOT_LOCKED), K_ERROR_ARRAY_NOT_LOCKED, K_WFILE, __LINE__,
                              L"CKBufHGlobal::GetBuf");
        return m_data;
    }
    K_CATCH(L"CKBufHGlobal::GetBuf")
}

void CKBufHGlobal::Clear()
{
    K_TRY {
        if (m_data)
            Unlock();
        if (m_owns && m_handle)
            GlobalFree(m_handle);
        m_handle = nullptr;
        m_data = nullptr;
        m_owns = true;
    }
    K_CATCH(L"CKBufHGlobal::Clear")
}

LONGLONG CKBufHGlobal::GetSize() const
{
    K_TRY {
        if (!m_handle)
            return 0;
        SetLastError(0);
        const SIZE_T size = GlobalSize(m_handle);
        if (size == 0 && GetLastError() != 0) // empty memory (a new, empty stream's) is no error
            RaiseWin32(GetLastError(), L"CKBufHGlobal::GetSize");
        return static_cast<LONGLONG>(size);
    }
    K_CATCH(L"CKBufHGlobal::GetSize")
}

void CKBufHGlobal::AttachStream(IStream* stream)
{
    K_TRY {
        HGLOBAL handle = nullptr;
        const HRESULT hr = GetHGlobalFromStream(stream, &handle);
        if (FAILED(hr))
            throw CKException::FromHResult(hr, K_WFILE, __LINE__, L"CKBufHGlobal::AttachStream");
        Clear();
        m_handle = handle;
        m_owns = false;
    }
    K_CATCH(L"CKBufHGlobal::AttachStream")
}

IStreamPtr CKBufHGlobal::DetachStream()
{
    K_TRY {
        IStream* stream = nullptr;
        // Memory taken from a stream still belongs to that stream: the new one must not free it.
        const HRESULT hr = CreateStreamOnHGlobal(m_handle, m_owns ? TRUE : FALSE, &stream);
        if (FAILED(hr))
            throw CKException::FromHResult(hr, K_WFILE, __LINE__, L"CKBufHGlobal::DetachStream");
        m_handle = nullptr;
        m_data = nullptr;
        m_owns = true;
        return IStreamPtr(stream, false);
    }
    K_CATCH(L"CKBufHGlobal::DetachStream")
}
