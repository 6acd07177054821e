// CQSyncMLCallbackIF: the transfer object's side of the SyncML engine's callbacks, reached through
// the callback object _CQSyncMLCallback on the engine's threads. Failures are thrown as CKException.
#pragma once
#include <windows.h>
#include <oaidl.h>

class CQSyncMLCallbackIF {
public:
    virtual void GetOutgoingObjectCount(long* count) = 0;
    virtual void GetOutgoingObject(long index, VARIANT* object) = 0;
    virtual void SetIncomingObjectCount(long count) = 0;
    // The object is borrowed: copy what is kept, never clear it.
    virtual void SetIncomingObject(VARIANT object, long* answer) = 0;
    virtual void SendingToPhone(long value) = 0;
    virtual void OnError(long context, long error, long detail) = 0;
    virtual void OnOutgoingObject(long index, long status) = 0;
    virtual void OnStatus(long status) = 0;

protected:
    ~CQSyncMLCallbackIF() = default;
};
