// Owns one FindFirstFileW handle and closes it with FindClose at the end of its scope.
#pragma once
#include "KScopedHandle.h"

class CKFindHandleHolder : public CKFindHandle {
public:
    explicit CKFindHandleHolder(HANDLE handle = nullptr) : CKFindHandle(handle) {}

    void Close() { CKFindHandle::Reset(); }
    bool IsValid() const { return static_cast<bool>(*this); }
};
