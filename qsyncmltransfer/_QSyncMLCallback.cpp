#include "_QSyncMLCallback.h"

#include "KComBoundary.h"
#include "KException.h"

_CQSyncMLCallback::_CQSyncMLCallback() : m_owner(nullptr) {}

_CQSyncMLCallback::~_CQSyncMLCallback() {}

HRESULT _CQSyncMLCallback::FinalConstruct()
{
    return S_OK;
}

void _CQSyncMLCallback::FinalRelease() {}

HRESULT _CQSyncMLCallback::InterfaceSupportsErrorInfo(REFIID iid)
{
    return (IsEqualIID(iid, IID__IQSyncMLCallback) || IsEqualIID(iid, IID_IQSyncMLData) ||
            IsEqualIID(iid, IID_IQSyncMLEvents))
               ? S_OK
               : S_FALSE;
}

HRESULT _CQSyncMLCallback::Init(void* pSyncMLCallbackIF)
{
    m_owner = static_cast<CQSyncMLCallbackIF*>(pSyncMLCallbackIF);
    return S_OK;
}

CQSyncMLCallbackIF* _CQSyncMLCallback::Owner(const wchar_t* function)
{
    CQSyncMLCallbackIF* owner = m_owner;
    if (!owner)
        KThrowCode(K_ERROR_NOT_INITIALIZED, KErrorSite{K_WFILE, __LINE__, function}, {});
    return owner;
}

HRESULT _CQSyncMLCallback::GetOutgoingObjectCount(long* count)
{
    K_FUNCTION(L"_CQSyncMLCallback::GetOutgoingObjectCount");
    K_COM_TRY {
        Owner(kFunctionName_)->GetOutgoingObjectCount(count);
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLData)
}

HRESULT _CQSyncMLCallback::GetOutgoingObject(long index, VARIANT* object)
{
    K_FUNCTION(L"_CQSyncMLCallback::GetOutgoingObject");
    K_COM_TRY {
        Owner(kFunctionName_)->GetOutgoingObject(index, object);
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLData)
}

HRESULT _CQSyncMLCallback::SetIncomingObjectCount(long count)
{
    K_FUNCTION(L"_CQSyncMLCallback::SetIncomingObjectCount");
    K_COM_TRY {
        Owner(kFunctionName_)->SetIncomingObjectCount(count);
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLData)
}

HRESULT _CQSyncMLCallback::SetIncomingObject(VARIANT object, long* answer)
{
    K_FUNCTION(L"_CQSyncMLCallback::SetIncomingObject");
    K_COM_TRY {
        Owner(kFunctionName_)->SetIncomingObject(object, answer);
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLData)
}

HRESULT _CQSyncMLCallback::SendingToPhone(long value)
{
    K_FUNCTION(L"_CQSyncMLCallback::SendingToPhone");
    K_COM_TRY {
        Owner(kFunctionName_)->SendingToPhone(value);
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLData)
}

HRESULT _CQSyncMLCallback::OnError(long context, long error, long detail)
{
    K_FUNCTION(L"_CQSyncMLCallback::OnError");
    K_COM_TRY {
        Owner(kFunctionName_)->OnError(context, error, detail);
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLEvents)
}

HRESULT _CQSyncMLCallback::OnOutgoingObject(long index, long status)
{
    K_FUNCTION(L"_CQSyncMLCallback::OnOutgoingObject");
    K_COM_TRY {
        Owner(kFunctionName_)->OnOutgoingObject(index, status);
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLEvents)
}

HRESULT _CQSyncMLCallback::OnStatus(long status)
{
    K_FUNCTION(L"_CQSyncMLCallback::OnStatus");
    K_COM_TRY {
        Owner(kFunctionName_)->OnStatus(status);
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLEvents)
}
