// Owns one FindFirstFileW handle and closes it with FindClose at the end of its scope.
#pragma once
#include <windows.h>

class CKFindHandleHolder {
public:
    explicit CKFindHandleHolder(HANDLE handle = nullptr) : m_handle(handle) {}
    ~CKFindHandleHolder() { Close(); }
    CKFindHandleHolder(const CKFindHandleHolder&) = delete;
    CKFindHandleHolder& operator=(const CKFindHandleHolder&) = delete;

    void Close()
    {
        if (m_handle && m_handle != INVALID_HANDLE_VALUE)
            FindClose(m_handle);
        m_handle = nullptr;
    }
    HANDLE Get() const { return m_handle; }
    bool IsValid() const { return m_handle && m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};
