/*
 * Prepares the name and the access rights with which a named kernel object is created. The name is
 * rewritten in the caller's string. The security is built in the caller's storage by helpers that
 * append one access entry each, and is linked into the attributes as the last step, after
 * everything before it has succeeded.
 */
#include "KSystem.h"

#include <cwctype>
#include <vector>

#include "KException.h"
#include "KScopedHandle.h"

// "my-app" becomes "MY_APP", and so does "my.app": different names can meet in one object. The
// prefix is inserted after the conversion, which would turn its backslash into '_'; its 7
// characters come off the limit first, 260 - 7 = 253.
void CKSystem::MakeKernelObjectName(std::wstring& name, bool global)
{
    K_FUNCTION(L"CKSystem::MakeKernelObjectName");
    K_TRY {
        std::wstring converted(name.size(), L'_');
        for (size_t i = 0; i < name.size(); ++i) {
            if (iswalnum(name[i]))
                converted[i] = static_cast<wchar_t>(towupper(name[i]));
        }
        const size_t limit = global ? MAX_PATH - 7 : MAX_PATH;
        if (converted.size() > limit)
            converted.erase(0, converted.size() - limit);
        if (global)
            converted.insert(0, L"Global\\");
        name.swap(converted);
    }
    K_CATCH_RETHROW
}

namespace {

bool AddSid(PACL acl, DWORD rights, PSID sid) { return AddAccessAllowedAce(acl, ACL_REVISION, rights, sid) != FALSE; }

bool AddWellKnown(PACL acl, DWORD rights, WELL_KNOWN_SID_TYPE type)
{
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    if (!CreateWellKnownSid(type, nullptr, sid, &size))
        return false;
    return AddSid(acl, rights, sid);
}

bool AddCurrentUser(PACL acl, DWORD rights)
{
    CKHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put()))
        return false;
    DWORD size = 0;
    // Expected to fail: with no buffer it only reports the size, which varies with the length of
    // the user's SID.
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    if (size == 0)
        return false;
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size))
        return false;
    // The SID lies inside buffer; AddAccessAllowedAce copies it into the list, so buffer may go
    // afterwards.
    return AddSid(acl, rights, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

} // namespace

void CKSystem::MakeKernelObjectSecurity(SECURITY_ATTRIBUTES& attributes, CKKernelObjectSecurityStorage& storage,
                                        DWORD shareRights)
{
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = FALSE;
    attributes.lpSecurityDescriptor = nullptr;
    PACL acl = reinterpret_cast<PACL>(storage.acl);
    if (!InitializeAcl(acl, sizeof(storage.acl), ACL_REVISION))
        return;
    if (!AddWellKnown(acl, GENERIC_ALL, WinLocalSystemSid) || !AddWellKnown(acl, GENERIC_ALL, WinBuiltinAdministratorsSid)
        || !AddCurrentUser(acl, GENERIC_ALL)
        || !AddWellKnown(acl, SYNCHRONIZE | shareRights, WinAuthenticatedUserSid))
        return;
    if (!InitializeSecurityDescriptor(&storage.descriptor, SECURITY_DESCRIPTOR_REVISION))
        return;
    // The descriptor stores a pointer to the list, not a copy, so storage must stay where it is
    // until the object is created.
    if (!SetSecurityDescriptorDacl(&storage.descriptor, TRUE, acl, FALSE))
        return;
    attributes.lpSecurityDescriptor = &storage.descriptor;
}
