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
    K_FUNCTION(L"CKBufSafeArray::~CKBufSafeArray");
    K_TRY {
        Clear();
    }
    K_CATCH_LOG
    VariantClear(&m_value);
}

void CKBufSafeArray::CheckVariantType(const VARIANT* value)
{
    K_FUNCTION(L"CKBufSafeArray::CheckVariantType");
    K_TRY {
        if (!value || value->vt != (VT_ARRAY | VT_UI1) || !value->parray)
            throw CKException(KErrorText(K_ERROR_INVALID_VARIANT_TYPE), K_ERROR_INVALID_VARIANT_TYPE, K_WFILE,
                              __LINE__, kFunctionName_);
    }
    K_CATCH_RETHROW
}

bool CKBufSafeArray::Lock()
{
    K_FUNCTION(L"CKBufSafeArray::Lock");
    K_TRY {
        CheckVariantType(&m_value);
        void* data = nullptr;
        ThrowIfFailed(SafeArrayAccessData(m_value.parray, &data), kFunctionName_);
        m_data = data;
        m_locked = true;
        return true;
    }
    K_CATCH_RETHROW
}

void CKBufSafeArray::Unlock()
{
    K_FUNCTION(L"CKBufSafeArray::Unlock");
    K_TRY {
        CheckVariantType(&m_value);
        ThrowIfFailed(SafeArrayUnaccessData(m_value.parray), kFunctionName_);
        m_data = nullptr;
        m_locked = false;
    }
    K_CATCH_RETHROW
}

void CKBufSafeArray::Alloc(LONGLONG size)
{
    K_FUNCTION(L"CKBufSafeArray::Alloc");
    K_TRY {
        Clear();
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(KBufLow32(size)));
        if (!array)
            throw CKException(CKException::GetSystemErrorMessage(ERROR_OUTOFMEMORY), E_OUTOFMEMORY, K_WFILE, __LINE__,
                              kFunctionName_);
        m_value.vt = VT_ARRAY | VT_UI1;
        m_value.parray = array;
    }
    K_CATCH_RETHROW
}

void CKBufSafeArray::Realloc(LONGLONG size)
{
    K_FUNCTION(L"CKBufSafeArray::Realloc");
    K_TRY {
        CheckVariantType(&m_value);
        SAFEARRAYBOUND bound = {static_cast<ULONG>(KBufLow32(size)), 0};
        ThrowIfFailed(SafeArrayRedim(m_value.parray, &bound), kFunctionName_);
    }
    K_CATCH_RETHROW
}

void* CKBufSafeArray::GetBuf()
{
    K_FUNCTION(L"CKBufSafeArray::GetBuf");
    K_TRY {
        if (!m_locked)
            throw CKException(KErrorText(K_ERROR_ARRAY_NOT_LOCKED), K_ERROR_ARRAY_NOT_LOCKED, K_WFILE, __LINE__,
                              kFunctionName_);
        return m_data;
    }
    K_CATCH_RETHROW
}

void CKBufSafeArray::Clear()
{
    K_FUNCTION(L"CKBufSafeArray::Clear");
    K_TRY {
        if (m_locked)
            Unlock();
        const HRESULT hr = VariantClear(&m_value);
        if (FAILED(hr))
            _com_issue_error(hr);
        m_data = nullptr;
    }
    K_CATCH_RETHROW
}

LONGLONG CKBufSafeArray::GetSize() const
{
    K_FUNCTION(L"CKBufSafeArray::GetSize");
    K_TRY {
        if (m_value.vt == VT_EMPTY)
            return 0;
        CheckVariantType(&m_value);
        LONG lower = 0, upper = -1;
        ThrowIfFailed(SafeArrayGetLBound(m_value.parray, 1, &lower), kFunctionName_);
        ThrowIfFailed(SafeArrayGetUBound(m_value.parray, 1, &upper), kFunctionName_);
        return static_cast<LONGLONG>(upper) - lower + 1;
    }
    K_CATCH_RETHROW
}

void CKBufSafeArray::Attach(VARIANT* source, bool copy)
{
    K_FUNCTION(L"CKBufSafeArray::Attach");
    K_TRY {
        CheckVariantType(source);
        if (copy) {
            SAFEARRAY* array = nullptr;
            ThrowIfFailed(SafeArrayCopy(source->parray, &array), kFunctionName_);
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
    K_CATCH_RETHROW
}

VARIANT CKBufSafeArray::Detach()
{
    VARIANT value = m_value;
    VariantInit(&m_value);
    m_data = nullptr;
    m_locked = false;
    return value;
}
