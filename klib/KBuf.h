// The one interface of the byte buffers. A buffer is a lock: code that touches the bytes holds
// the buffer's lock through a CKLockHolder and asks for GetBuf only while it holds it.
#pragma once
#include <windows.h>

#include "KLock.h"

class CKBuf : public CKLock {
public:
    // The heap buffer pins nothing: always true.
    bool Lock() override { return true; }
    void Unlock() override {}
    virtual ~CKBuf() = default;
    // Drops the old contents; the new bytes are undefined.
    virtual void Alloc(LONGLONG size) = 0;
    virtual void Realloc(LONGLONG size) = 0;
    virtual void* GetBuf() = 0;
    virtual void Clear() = 0;
    virtual LONGLONG GetSize() const = 0;
    // Replaces the contents by a copy; a failure leaves the buffer empty and is thrown.
    void Copy(const void* data, int size);
    CKBuf& operator=(const CKBuf& source);

protected:
    CKBuf() = default;
    CKBuf(const CKBuf&) = default;
};

// A size as the 32-bit memory functions of this process take it.
inline SIZE_T KBufLow32(LONGLONG size) { return static_cast<SIZE_T>(static_cast<DWORD>(size)); }
