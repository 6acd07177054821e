#include "KBufSafeArray.h"

#include <oleauto.h>

#include "KException.h"
#include "KScopedHandle.h"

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
        if (!value || value->vt != (VT_ARRAY | VT_UI1) || !value->parray || SafeArrayGetDim(value->parray) != 1)
            K_THROW(K_ERROR_INVALID_VARIANT_TYPE);
    }
    K_CATCH_RETHROW
}

bool CKBufSafeArray::Lock()
{
    K_FUNCTION(L"CKBufSafeArray::Lock");
    K_TRY {
        CheckVariantType(&m_value);
        void* data = nullptr;
        K_THROW_IF_FAILED(SafeArrayAccessData(m_value.parray, &data));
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
        K_THROW_IF_FAILED(SafeArrayUnaccessData(m_value.parray));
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
            K_THROW_WIN32(ERROR_OUTOFMEMORY);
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
        K_THROW_IF_FAILED(SafeArrayRedim(m_value.parray, &bound));
    }
    K_CATCH_RETHROW
}

void* CKBufSafeArray::GetBuf()
{
    K_FUNCTION(L"CKBufSafeArray::GetBuf");
    K_TRY {
        if (!m_locked)
            K_THROW(K_ERROR_ARRAY_NOT_LOCKED);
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
        K_THROW_IF_FAILED(SafeArrayGetLBound(m_value.parray, 1, &lower));
        K_THROW_IF_FAILED(SafeArrayGetUBound(m_value.parray, 1, &upper));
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
            CKSafeArray array;
            K_THROW_IF_FAILED(SafeArrayCopy(source->parray, array.Put()));
            const HRESULT hr = VariantClear(&m_value);
            if (FAILED(hr))
                _com_issue_error(hr);
            m_value.vt = source->vt;
            m_value.parray = array.Release();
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
