#include "KBufSafeArray.h"

#include <oleauto.h>

#include "KException.h"

namespace {

void ThrowIfFailed(HRESULT hr, const wchar_t* function)
{
    if (FAILED(hr))
        throw CKException::FromHResult(hr, K_WFILE, __LINE__, function);
}

} // namespace

CKBufSafeArray::CKBufSafeArray() : m_data(nullptr), m_locked(false)
{
    VariantInit(&m_value);
}

CKBufSafeArray::~CKBufSafeArray()
{
    K_QUIET_TRY {
        Clear();
    }
    K_QUIET_CATCH(L"CKBufSafeArray::~CKBufSafeArray")
    VariantClear(&m_value);
}

void CKBufSafeArray::CheckVariantType(const VARIANT* value)
{
    K_TRY {
        if (!value || value->vt != (VT_ARRAY | VT_UI1) || !value->parray)
            throw CKException(KErrorText(K_ERROR_INVALID_VARIANT_TYPE), K_ERROR_INVALID_VARIANT_TYPE, K_WFILE,
                              __LINE__, L"CKBufSafeArray::CheckVariantType");
    }
    K_CATCH(L"CKBufSafeArray::CheckVariantType")
}

bool CKBufSafeArray::Lock()
{
    K_TRY {
        CheckVariantType(&m_value);
        void* data = nullptr;
        ThrowIfFailed(SafeArrayAccessData(m_value.parray, &data), L"CKBufSafeArray::Lock");
        m_data = data;
        m_locked = true;
        return true;
    }
    K_CATCH(L"CKBufSafeArray::Lock")
}

void CKBufSafeArray::Unlock()
{
    K_TRY {
        CheckVariantType(&m_value);
        ThrowIfFailed(SafeArrayUnaccessData(m_value.parray), L"CKBufSafeArray::Unlock");
        m_data = nullptr;
        m_locked = false;
    }
    K_CATCH(L"CKBufSafeArray::Unlock")
}

void CKBufSafeArray::Alloc(LONGLONG size)
{
    K_TRY {
        Clear();
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(KBufLow32(size)));
        if (!array)
            throw CKException(CKException::GetSystemErrorMessage(ERROR_OUTOFMEMORY), E_OUTOFMEMORY, K_WFILE, __LINE__,
                              L"CKBufSafeArray::Alloc");
        m_value.vt = VT_ARRAY | VT_UI1;
        m_value.parray = array;
    }
    K_CATCH(L"CKBufSafeArray::Alloc")
}

void CKBufSafeArray::Realloc(LONGLONG size)
{
    K_TRY {
        CheckVariantType(&m_value);
        SAFEARRAYBOUND bound = {static_cast<ULONG>(KBufLow32(size)), 0};
        ThrowIfFailed(SafeArrayRedim(m_value.parray, &bound), L"CKBufSafeArray::Realloc");
    }
    K_CATCH(L"CKBufSafeArray::Realloc")
}

void* CKBufSafeArray::GetBuf()
{
    K_TRY {
        if (!m_locked)
            throw CKException(KErrorText(K_ERROR_ARRAY_NOT_LOCKED), K_ERROR_ARRAY_NOT_LOCKED, K_WFILE, __LINE__,
                              L"CKBufSafeArray::GetBuf");
        return m_data;
    }
    K_CATCH(L"CKBufSafeArray::GetBuf")
}

void CKBufSafeArray::Clear()
{
    K_TRY {
        if (m_locked)
            Unlock();
        const HRESULT hr = VariantClear(&m_value);
        if (FAILED(hr))
            _com_issue_error(hr);
        m_data = nullptr;
    }
    K_CATCH(L"CKBufSafeArray::Clear")
}

LONGLONG CKBufSafeArray::GetSize() const
{
    K_TRY {
        if (m_value.vt == VT_EMPTY)
            return 0;
        CheckVariantType(&m_value);
        LONG lower = 0, upper = -1;
        ThrowIfFailed(SafeArrayGetLBound(m_value.parray, 1, &lower), L"CKBufSafeArray::GetSize");
        ThrowIfFailed(SafeArrayGetUBound(m_value.parray, 1, &upper), L"CKBufSafeArray::GetSize");
        return static_cast<LONGLONG>(upper) - lower + 1;
    }
    K_CATCH(L"CKBufSafeArray::GetSize")
}

void CKBufSafeArray::Attach(VARIANT* source, bool copy)
{
    K_TRY {
        CheckVariantType(source);
        if (copy) {
            SAFEARRAY* array = nullptr;
            ThrowIfFailed(SafeArrayCopy(source->parray, &array), L"CKBufSafeArray::Attach");
            const HRESULT hr = VariantClear(&m_value);
            if (FAILED(hr)) {
                SafeArrayDestroy(array);
                _com_issue_error(hr);
            }
            m_value.vt = source->vt;
            m_value.parray = array;
        } else {
            const HRESULT hr = VariantClear(&m_value);
            if (FAILED(hr))
                _com_issue_error(hr);
            m_value = *source;
            source->vt = VT_EMPTY;
        }
        m_data = nullptr;
        m_locked = false;
    }
    K_CATCH(L"CKBufSafeArray::Attach")
}

VARIANT CKBufSafeArray::Detach()
{
    VARIANT value = m_value;
    VariantInit(&m_value);
    m_data = nullptr;
    m_locked = false;
    return value;
}
