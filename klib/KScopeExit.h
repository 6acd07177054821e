// Runs a clean-up at the end of its scope, unless dismissed:
//     CKScopeExit restore([&] { SetCurrentDirectoryW(previous.c_str()); });
//     ...
//     restore.Dismiss();   // keep the new state
// For handles, memory and modules use the owners of KScopedHandle.h instead.
#pragma once
#include <utility>

template <class F>
class CKScopeExit {
public:
    explicit CKScopeExit(F cleanUp) : m_cleanUp(std::move(cleanUp)) {}
    ~CKScopeExit()
    {
        if (m_active)
            m_cleanUp();
    }
    CKScopeExit(const CKScopeExit&) = delete;
    CKScopeExit& operator=(const CKScopeExit&) = delete;

    void Dismiss() { m_active = false; }

private:
    F m_cleanUp;
    bool m_active = true;
};
