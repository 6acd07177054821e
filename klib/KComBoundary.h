// The COM boundary: the ladder, then one handler that turns the CKException into COM error
// information (the error XML) and returns K_E_ERRORXML. No exception leaves a COM method.
//
// Usage inside a method of a class that has GetObjectCLSID() (CComCoClass):
//     K_COM_TRY {
//         ...
//         return S_OK;
//     } K_COM_CATCH(L"CQFoo::Bar", __uuidof(IQFoo))
// or, in a function that names itself with K_FUNCTION(L"CQFoo::Bar"):
//     K_COM_TRY { ... return S_OK; } K_CATCH_COM(__uuidof(IQFoo))
#pragma once
#include "KException.h"
#include "atlerror.h"

HRESULT KReportComError(const CLSID& clsid, const IID& iid, const CKException& error);

#define K_COM_TRY try { try

#define K_COM_CATCH(function, iid) K_COM_CATCH_CLSID(function, GetObjectCLSID(), iid)

#define K_COM_CATCH_CLSID(function, clsid, iid)                                                   \
    K_CATCH(function)                                                                             \
    }                                                                                             \
    catch (CKException & kComEx_) {                                                               \
        return KReportComError(clsid, iid, kComEx_);                                              \
    }                                                                                             \
    catch (...) {                                                                                 \
        return E_UNEXPECTED;                                                                      \
    }

#define K_CATCH_COM(iid) K_COM_CATCH(kFunctionName_, iid)
// In a class template that implements methods for its COM class Owner (whose CComCoClass is not
// a base the template can name).
#define K_CATCH_COM_OF(Owner, iid) K_COM_CATCH_CLSID(kFunctionName_, Owner::GetObjectCLSID(), iid)
