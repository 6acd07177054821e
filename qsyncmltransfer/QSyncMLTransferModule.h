// The DLL's module: type library, AppID and the registration of the object map's classes.
#pragma once
#include <atlbase.h>

#include "QSyncMLTransfer.h"
#include "resource.h"

class CQSyncMLTransferModule : public CAtlDllModuleT<CQSyncMLTransferModule> {
public:
    DECLARE_LIBID(LIBID_QSyncMLTransferLib)
    DECLARE_REGISTRY_APPID_RESOURCEID(IDR_QSYNCMLTRANSFER_APPID, "{82F41102-0970-4EC1-A194-1F63AE8A25CF}")

    // Registration runs under the system's default locale, whatever the caller's thread uses.
    HRESULT RegisterServer();
    HRESULT UnregisterServer();
};

extern CQSyncMLTransferModule TransferModule;
