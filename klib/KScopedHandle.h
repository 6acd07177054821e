// Scoped owners for Win32 handles: closed exactly once, on every path.
#pragma once
#include <windows.h>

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

using CKHandle = CKScopedHandle<HANDLE, CKKernelHandleTraits>;
using CKRegKey = CKScopedHandle<HKEY, CKRegKeyTraits>;
using CKEventSourceHandle = CKScopedHandle<HANDLE, CKEventSourceTraits>;
