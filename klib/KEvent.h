// A Win32 event owned by its object; created by Init or, signalled, by the first wait.
#pragma once
#include <windows.h>

#include <atomic>

class CKEvent {
public:
    CKEvent();
    virtual ~CKEvent();
    CKEvent(const CKEvent&) = delete;
    CKEvent& operator=(const CKEvent&) = delete;

    void Init(BOOL manualReset, BOOL initialState, const wchar_t* name);
    BOOL SetEvent();
    bool WaitForEvent(DWORD milliseconds);
    HANDLE GetHandle() const { return m_handle.load(); }
    void Close();

private:
    static HANDLE CreateEventHandle(BOOL manualReset, BOOL initialState, const wchar_t* name);

    std::atomic<HANDLE> m_handle;
};
