// Movable global memory; converts to and from an IStream on global memory.
#pragma once
#include <comdef.h>

#include "KBuf.h"

_COM_SMARTPTR_TYPEDEF(IStream, __uuidof(IStream));

class CKBufHGlobal : public CKBuf {
public:
    CKBufHGlobal() = default;
    explicit CKBufHGlobal(const CKBuf& source);
    ~CKBufHGlobal() override;
    CKBufHGlobal(const CKBufHGlobal&) = delete;
    CKBufHGlobal& operator=(const CKBuf& source);

    // Locks of global memory never nest: one Lock, one Unlock.
    bool Lock() override;
    void Unlock() override;
    void Alloc(LONGLONG size) override;
    void Realloc(LONGLONG size) override; // not supported: E_NOTIMPL
    void* GetBuf() override;
    void Clear() override;
    LONGLONG GetSize() const override;

    // Uses the stream's memory without owning it: keep the stream until done with the buffer.
    void AttachStream(IStream* stream);
    // Hands the memory to a new stream, which frees it on its final release.
    IStreamPtr DetachStream();

private:
    HGLOBAL m_handle = nullptr;
    void* m_data = nullptr;
    bool m_owns = true;
};
