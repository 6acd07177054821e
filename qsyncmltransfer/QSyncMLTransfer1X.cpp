#include "QSyncMLTransfer1X.h"

#include <cstddef>

#include "KComBoundary.h"

namespace {

// Out values are the empty value of their type, also when a call has no effect.
void ClearOut(std::nullptr_t) {}

template <class P>
void ClearOut(P** out)
{
    if (out)
        *out = nullptr;
}

void ClearOut(BSTR* out)
{
    if (out)
        *out = nullptr;
}

void ClearOut(VARIANT* out)
{
    if (out)
        VariantInit(out);
}

void ClearOut(VARIANT_BOOL* out)
{
    if (out)
        *out = VARIANT_FALSE;
}

} // namespace

std::wstring CQSyncMLTransfer1X::GetTransferUID(const wchar_t* serialNumber)
{
    return CreateTransferUID(serialNumber, L"-dy1");
}

STDMETHODIMP CQSyncMLTransfer1X::InterfaceSupportsErrorInfo(REFIID iid)
{
    return SupportsErrorInfo(iid, {&IID_IQSyncMLTransferInit, &IID_IQTransferInfo, &IID_IQTransfer});
}

STDMETHODIMP CQSyncMLTransfer1X::Init(BSTR, IQItem*)
{
    return S_OK;
}

// Every operation of the host's interfaces: the lock for the call, the out value emptied.
template <class Out>
HRESULT CQSyncMLTransfer1X::NoEffect(const wchar_t* function, const IID& iid, Out out, HRESULT result)
{
    K_COM_TRY {
        CKLockHolder hold(&m_lock);
        ClearOut(out);
        return result;
    }
    K_COM_CATCH(function, iid)
}

STDMETHODIMP CQSyncMLTransfer1X::get_Configuration(IQItem** ppiConfig)
{
    return NoEffect(L"CQSyncMLTransfer1X::get_Configuration", IID_IQTransferInfo, ppiConfig, S_OK);
}

STDMETHODIMP CQSyncMLTransfer1X::get_Name(BSTR* pbstrName)
{
    return NoEffect(L"CQSyncMLTransfer1X::get_Name", IID_IQTransferInfo, pbstrName, S_OK);
}

STDMETHODIMP CQSyncMLTransfer1X::get_Type(BSTR* pbstrType)
{
    return NoEffect(L"CQSyncMLTransfer1X::get_Type", IID_IQTransferInfo, pbstrType, S_OK);
}

STDMETHODIMP CQSyncMLTransfer1X::get_UID(BSTR* pbstrUID)
{
    return NoEffect(L"CQSyncMLTransfer1X::get_UID", IID_IQTransferInfo, pbstrUID, S_OK);
}

STDMETHODIMP CQSyncMLTransfer1X::get_AcceptedTypes(VARIANT* pvTypes)
{
    return NoEffect(L"CQSyncMLTransfer1X::get_AcceptedTypes", IID_IQTransferInfo, pvTypes, S_OK);
}

STDMETHODIMP CQSyncMLTransfer1X::Send(IQEnum*, VARIANT)
{
    return NoEffect(L"CQSyncMLTransfer1X::Send", IID_IQTransfer, nullptr, S_OK);
}

STDMETHODIMP CQSyncMLTransfer1X::Enum(VARIANT, VARIANT, IQEnum** ppiItems)
{
    return NoEffect(L"CQSyncMLTransfer1X::Enum", IID_IQTransfer, ppiItems, S_OK);
}

STDMETHODIMP CQSyncMLTransfer1X::Fetch(IQEnum*, VARIANT, IQEnum** ppiItems)
{
    return NoEffect(L"CQSyncMLTransfer1X::Fetch", IID_IQTransfer, ppiItems, S_OK);
}

STDMETHODIMP CQSyncMLTransfer1X::Delete(IQEnum*, VARIANT)
{
    return NoEffect(L"CQSyncMLTransfer1X::Delete", IID_IQTransfer, nullptr, S_OK);
}

STDMETHODIMP CQSyncMLTransfer1X::Abort(VARIANT)
{
    return NoEffect(L"CQSyncMLTransfer1X::Abort", IID_IQTransfer, nullptr, S_OK);
}

STDMETHODIMP CQSyncMLTransfer1X::put_AllowReceive(VARIANT_BOOL)
{
    return NoEffect(L"CQSyncMLTransfer1X::put_AllowReceive", IID_IQTransfer, nullptr, S_OK);
}

STDMETHODIMP CQSyncMLTransfer1X::QueryCapability(long, VARIANT_BOOL* pbSupported)
{
    return NoEffect(L"CQSyncMLTransfer1X::QueryCapability", IID_IQTransfer, pbSupported, S_OK);
}

// The one answer that is not success; without error information.
STDMETHODIMP CQSyncMLTransfer1X::SetItemStatus(IQEnum*, VARIANT)
{
    return NoEffect(L"CQSyncMLTransfer1X::SetItemStatus", IID_IQTransfer, nullptr, E_NOTIMPL);
}

STDMETHODIMP CQSyncMLTransfer1X::CopyTRSFailedOnOOM(VARIANT_BOOL* pbFailed)
{
    return NoEffect(L"CQSyncMLTransfer1X::CopyTRSFailedOnOOM", IID_IQTransfer, pbFailed, S_OK);
}

void CQSyncMLTransfer1X::GetOutgoingObjectCount(long* count)
{
    CKLockHolder hold(&m_lock);
    if (count)
        *count = 0;
}

void CQSyncMLTransfer1X::GetOutgoingObject(long, VARIANT*)
{
    CKLockHolder hold(&m_lock);
}

void CQSyncMLTransfer1X::SetIncomingObjectCount(long)
{
    CKLockHolder hold(&m_lock);
}

void CQSyncMLTransfer1X::SetIncomingObject(VARIANT, long*)
{
    CKLockHolder hold(&m_lock);
}

void CQSyncMLTransfer1X::SendingToPhone(long)
{
    CKLockHolder hold(&m_lock);
}

void CQSyncMLTransfer1X::OnError(long, long, long)
{
    CKLockHolder hold(&m_lock);
}

void CQSyncMLTransfer1X::OnOutgoingObject(long, long)
{
    CKLockHolder hold(&m_lock);
}

void CQSyncMLTransfer1X::OnStatus(long)
{
    CKLockHolder hold(&m_lock);
}
