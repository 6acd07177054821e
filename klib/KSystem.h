// Names and security of named kernel objects shared between processes.
#pragma once
#include <windows.h>

#include <string>

// Storage for the security of one named object; must outlive the create call.
struct CKKernelObjectSecurityStorage {
    SECURITY_DESCRIPTOR descriptor;
    alignas(DWORD) BYTE acl[512];
};

class CKSystem {
public:
    // Upper-cases letters and digits, turns every other character into '_', keeps the last 260
    // characters (253 behind "Global\" when global).
    static void MakeKernelObjectName(std::wstring& name, bool global);
    // Full access for the system, administrators and the creating user; authenticated users get
    // SYNCHRONIZE and shareRights (MUTEX_MODIFY_STATE or EVENT_MODIFY_STATE). On failure the
    // descriptor pointer stays null and the object gets the process default.
    static void MakeKernelObjectSecurity(SECURITY_ATTRIBUTES& attributes, CKKernelObjectSecurityStorage& storage,
                                         DWORD shareRights);
};
