// Owns one Win32 handle and closes it at the end of its scope.
#pragma once
#include <windows.h>

class CKHandleHolder {
public:
    explicit CKHandleHolder(HANDLE handle = nullptr) : m_handle(handle) {}
    ~CKHandleHolder() { Close(); }
    CKHandleHolder(const CKHandleHolder&) = delete;
    CKHandleHolder& operator=(const CKHandleHolder&) = delete;

    void Close()
    {
        if (m_handle && m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
        m_handle = nullptr;
    }
    void Reset(HANDLE handle)
    {
        Close();
        m_handle = handle;
    }
    HANDLE Get() const { return m_handle; }
    bool IsValid() const { return m_handle && m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};
