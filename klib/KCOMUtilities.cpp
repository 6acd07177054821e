#include "KCOMUtilities.h"

#include "KException.h"
#include "KGUID.h"

IUnknownPtr CKCOMUtils::CreateObject(const CLSID& clsid, const wchar_t* className, DWORD context)
{
    K_FUNCTION(L"CKCOMUtils::CreateObject");
    K_TRY {
        try {
            K_TRY {
                IUnknownPtr object;
                // With a local or remote server in the context this also runs the object (OleRun).
                const HRESULT hr = object.CreateInstance(clsid, nullptr, context);
                if (FAILED(hr))
                    throw CKException::FromHResult(hr, K_WFILE, __LINE__, kFunctionName_);
                if (!object)
                    throw CKException::FromHResult(E_NOINTERFACE, K_WFILE, __LINE__, kFunctionName_);
                return object;
            }
            K_CATCH_RETHROW
        } catch (CKException& ex) {
            ex.AddParameter(L"ClassID", CKGUID::GUIDToString(clsid, true));
            if (className)
                ex.AddParameter(L"ProgID", className);
            throw CKException(ex);
        }
    }
    K_CATCH_RETHROW
}
