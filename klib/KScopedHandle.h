// Scoped owners for handles and system-allocated memory: released exactly once, on every path.
//
//     CKHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));   // CloseHandle
//     CKModule library(LoadLibraryW(path.c_str()));                  // FreeLibrary
//     CKBstr text(SysAllocString(L"x"));                             // SysFreeString
//     CKSafeArray array(SafeArrayCreateVector(VT_UI1, 0, 16));       // SafeArrayDestroy
//     CKLocalMemory<wchar_t> message;                                // LocalFree
//     CKCoTaskMemory<OLECHAR> text;                                  // CoTaskMemFree
//     FormatMessageW(... FORMAT_MESSAGE_ALLOCATE_BUFFER ..., reinterpret_cast<LPWSTR>(message.Put()), ...);
// Get() lends the value, Release() gives it away, Put() frees the old one and lets a call fill it in.
// For a one-off clean-up that is not a handle, see CKScopeExit (KScopeExit.h).
#pragma once
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <utility>

template <class T, class Traits>
class CKScopedHandle {
public:
    CKScopedHandle() = default;
    explicit CKScopedHandle(T value) : m_value(value) {}
    ~CKScopedHandle() { Reset(); }
    CKScopedHandle(const CKScopedHandle&) = delete;
    CKScopedHandle& operator=(const CKScopedHandle&) = delete;
    CKScopedHandle(CKScopedHandle&& other) noexcept : m_value(other.Release()) {}
    CKScopedHandle& operator=(CKScopedHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    T Get() const { return m_value; }
    T* Put()
    {
        Reset();
        return &m_value;
    }
    explicit operator bool() const { return Traits::IsValid(m_value); }
    T Release() { return std::exchange(m_value, Traits::Empty()); }
    void Reset(T value = Traits::Empty())
    {
        if (Traits::IsValid(m_value))
            Traits::Close(m_value);
        m_value = value;
    }

private:
    T m_value = Traits::Empty();
};

struct CKKernelHandleTraits {
    static HANDLE Empty() { return nullptr; }
    static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { CloseHandle(h); }
};

// Predefined root keys are never closed: the owner of a root key only borrows it.
struct CKRegKeyTraits {
    static HKEY Empty() { return nullptr; }
    static bool IsValid(HKEY h)
    {
        return h != nullptr && (reinterpret_cast<ULONG_PTR>(h) & 0x80000000u) == 0;
    }
    static void Close(HKEY h) { RegCloseKey(h); }
};

struct CKEventSourceTraits {
    static HANDLE Empty() { return nullptr; }
    static bool IsValid(HANDLE h) { return h != nullptr; }
    static void Close(HANDLE h) { DeregisterEventSource(h); }
};

struct CKFindHandleTraits {
    static HANDLE Empty() { return nullptr; }
    static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { FindClose(h); }
};

struct CKModuleTraits {
    static HMODULE Empty() { return nullptr; }
    static bool IsValid(HMODULE h) { return h != nullptr; }
    static void Close(HMODULE h) { FreeLibrary(h); }
};

struct CKBstrTraits {
    static BSTR Empty() { return nullptr; }
    static bool IsValid(BSTR b) { return b != nullptr; }
    static void Close(BSTR b) { SysFreeString(b); }
};

struct CKSafeArrayTraits {
    static SAFEARRAY* Empty() { return nullptr; }
    static bool IsValid(SAFEARRAY* a) { return a != nullptr; }
    static void Close(SAFEARRAY* a) { SafeArrayDestroy(a); }
};

template <class T>
struct CKLocalFreeTraits {
    static T* Empty() { return nullptr; }
    static bool IsValid(T* p) { return p != nullptr; }
    static void Close(T* p) { LocalFree(p); }
};

template <class T>
struct CKCoTaskMemTraits {
    static T* Empty() { return nullptr; }
    static bool IsValid(T* p) { return p != nullptr; }
    static void Close(T* p) { CoTaskMemFree(p); }
};

using CKHandle = CKScopedHandle<HANDLE, CKKernelHandleTraits>;
using CKFindHandle = CKScopedHandle<HANDLE, CKFindHandleTraits>;
using CKModule = CKScopedHandle<HMODULE, CKModuleTraits>;
using CKBstr = CKScopedHandle<BSTR, CKBstrTraits>;
using CKSafeArray = CKScopedHandle<SAFEARRAY*, CKSafeArrayTraits>;
template <class T>
using CKLocalMemory = CKScopedHandle<T*, CKLocalFreeTraits<T>>;
template <class T>
using CKCoTaskMemory = CKScopedHandle<T*, CKCoTaskMemTraits<T>>;
using CKRegKey = CKScopedHandle<HKEY, CKRegKeyTraits>;
using CKEventSourceHandle = CKScopedHandle<HANDLE, CKEventSourceTraits>;
