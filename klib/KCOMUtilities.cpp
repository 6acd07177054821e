#include "KCOMUtilities.h"

#include "KException.h"
#include "KGUID.h"

IUnknownPtr CKCOMUtils::CreateObject(const CLSID& clsid, const wchar_t* className, DWORD context)
{
    K_FUNCTION(L"CKCOMUtils::CreateObject");
    K_TRY {
        IUnknownPtr object;
        // With a local or remote server in the context this also runs the object (OleRun).
        K_THROW_IF_FAILED(object.CreateInstance(clsid, nullptr, context));
        if (!object)
            K_THROW_HR(E_NOINTERFACE);
        return object;
    }
    K_CATCH_DETAILS_WITH([&](CKException& ex) {
        ex.AddParameter(L"ClassID", CKGUID::GUIDToString(clsid, true));
        if (className)
            ex.AddParameter(L"ProgID", className);
    })
}
