// The object map. The ATL subset registers OBJECT_ENTRY_AUTO entries in link order, so all of
// them stand here, in the order of registration:
//   1 _CQSyncMLCallback, 2 CQSyncMLTransfer1X, 3 CQSyncMLTransfer2X, 4 CQSyncMLTransferEnum,
//   5 CQSyncMLTransfer.
// A class joins the map at its place when it is built.
#include "QSyncMLTransferModule.h"
#include "QSyncMLTransfer1X.h"
#include "QSyncMLTransfer2X.h"
#include "QSyncMLTransferEnum.h"
#include "QSyncMLTransferObj.h"
#include "_QSyncMLCallback.h"

OBJECT_ENTRY_AUTO(CLSID__QSyncMLCallback, _CQSyncMLCallback)
OBJECT_ENTRY_AUTO(CLSID_QSyncMLTransfer1X, CQSyncMLTransfer1X)
OBJECT_ENTRY_AUTO(CLSID_QSyncMLTransfer2X, CQSyncMLTransfer2X)
OBJECT_ENTRY_AUTO(CLSID_QSyncMLTransferEnum, CQSyncMLTransferEnum)
OBJECT_ENTRY_AUTO(CLSID_QSyncMLTransfer, CQSyncMLTransfer)
