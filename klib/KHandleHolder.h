// Owns one Win32 handle and closes it at the end of its scope (CKHandle with the holder's names).
#pragma once
#include "KScopedHandle.h"

class CKHandleHolder : public CKHandle {
public:
    explicit CKHandleHolder(HANDLE handle = nullptr) : CKHandle(handle) {}

    void Close() { CKHandle::Reset(); }
    bool IsValid() const { return static_cast<bool>(*this); }
};
