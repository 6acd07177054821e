// A VARIANT holding a one-dimensional SAFEARRAY of bytes (VT_ARRAY|VT_UI1): bytes across COM.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include "KBuf.h"

class CKBufSafeArray : public CKBuf {
public:
    CKBufSafeArray();
    ~CKBufSafeArray() override;
    CKBufSafeArray(const CKBufSafeArray&) = delete;
    CKBufSafeArray& operator=(const CKBufSafeArray&) = delete;
    using CKBuf::operator=;

    bool Lock() override;
    void Unlock() override;
    void Alloc(LONGLONG size) override;
    void Realloc(LONGLONG size) override;
    void* GetBuf() override;
    void Clear() override;
    LONGLONG GetSize() const override;

    // copy false moves the source in (the source is left VT_EMPTY); true copies the array.
    void Attach(VARIANT* source, bool copy);
    // Moves the value out; the caller owns it.
    VARIANT Detach();
    static void CheckVariantType(const VARIANT* value);

private:
    VARIANT m_value;
    void* m_data;
    bool m_locked;
};
