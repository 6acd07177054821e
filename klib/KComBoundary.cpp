#include "KComBoundary.h"

HRESULT KReportComError(const CLSID& clsid, const IID& iid, const CKException& error)
{
    try {
        return AtlReportError(clsid, error.GetXML().c_str(), iid, K_E_ERRORXML);
    } catch (...) {
        return K_E_ERRORXML;
    }
}
