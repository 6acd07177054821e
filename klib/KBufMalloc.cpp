#include "KBufMalloc.h"

#include <cstdlib>
#include <cstring>

#include "KException.h"

CKBufMalloc::CKBufMalloc(LONGLONG size)
{
    K_FUNCTION(L"CKBufMalloc::CKBufMalloc");
    K_TRY {
        if (size > 0)
            Alloc(size);
    }
    K_CATCH_LOG
}

CKBufMalloc::CKBufMalloc(const void* data, LONGLONG size, bool copy)
{
    K_FUNCTION(L"CKBufMalloc::CKBufMalloc");
    K_TRY {
        if (!copy) {
            Attach(const_cast<void*>(data), size);
        } else if (size > 0) {
            if (!data)
                K_THROW(K_ERROR_INVALID_PARAMETER);
            Alloc(size);
            std::memcpy(m_block, data, KBufLow32(size));
        }
    }
    K_CATCH_LOG
}

CKBufMalloc::CKBufMalloc(const CKBufMalloc& other) : CKBuf()
{
    K_FUNCTION(L"CKBufMalloc::CKBufMalloc");
    K_TRY {
        *this = other;
    }
    K_CATCH_LOG
}

CKBufMalloc::~CKBufMalloc()
{
    Clear();
}

CKBufMalloc& CKBufMalloc::operator=(const CKBufMalloc& source)
{
    K_FUNCTION(L"CKBufMalloc::operator =");
    K_TRY {
        if (this == &source)
            return *this;
        const int n = static_cast<int>(source.m_size);
        Clear();
        if (n > 0) {
            Alloc(n);
            std::memcpy(m_block, source.m_block, static_cast<size_t>(n));
        }
    }
    K_CATCH_RETHROW
    return *this;
}

void CKBufMalloc::Alloc(LONGLONG size)
{
    K_FUNCTION(L"CKBufMalloc::Alloc");
    K_TRY {
        Clear();
        if (size <= 0)
            return;
        m_block = std::malloc(KBufLow32(size));
        if (!m_block)
            K_THROW_WIN32(ERROR_OUTOFMEMORY);
        m_size = size;
    }
    K_CATCH_RETHROW
}

void CKBufMalloc::Realloc(LONGLONG size)
{
    K_FUNCTION(L"CKBufMalloc::Realloc");
    if (size <= 0) {
        Clear();
        return;
    }
    void* block = std::realloc(m_block, KBufLow32(size));
    if (!block)
        K_THROW_WIN32(ERROR_OUTOFMEMORY); // the old block stays
    m_block = block;
    m_size = size;
}

void CKBufMalloc::Clear()
{
    std::free(m_block);
    m_block = nullptr;
    m_size = 0;
}

void CKBufMalloc::Attach(void* block, LONGLONG size)
{
    K_FUNCTION(L"CKBufMalloc::Attach");
    K_TRY {
        if (!block && size > 0)
            K_THROW(K_ERROR_INVALID_PARAMETER);
        Clear();
        m_block = block;
        m_size = block ? size : 0;
    }
    K_CATCH_RETHROW
}

void* CKBufMalloc::Detach()
{
    void* block = m_block;
    m_block = nullptr;
    m_size = 0;
    return block;
}
