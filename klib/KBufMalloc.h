// A block of the run-time heap; can adopt a block allocated elsewhere (freed with free()).
#pragma once
#include "KBuf.h"

class CKBufMalloc : public CKBuf {
public:
    CKBufMalloc() = default;
    explicit CKBufMalloc(LONGLONG size);
    // copy false adopts data.
    CKBufMalloc(const void* data, LONGLONG size, bool copy);
    CKBufMalloc(const CKBufMalloc& other);
    ~CKBufMalloc() override;
    CKBufMalloc& operator=(const CKBufMalloc& source);
    using CKBuf::operator=;

    void Alloc(LONGLONG size) override;
    void Realloc(LONGLONG size) override;
    void* GetBuf() override { return m_block; }
    void Clear() override;
    LONGLONG GetSize() const override { return m_size; }

    void Attach(void* block, LONGLONG size);
    void* Detach();

private:
    void* m_block = nullptr;
    LONGLONG m_size = 0;
};
