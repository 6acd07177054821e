// The engine callback object through COM, as registered by the DLL: every call reaches its owner
// unchanged; before Init, or after the owner let it go, each call is a 1013 error for the engine.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "KException.h"
#include "QSyncMLCallbackIF.h"
#include "QSyncMLLib.h"
#include "QSyncMLTransfer.h"
#include "_QSyncMLCallback.h"
#include "atlbase.h"

namespace {

class RecordingOwner : public CQSyncMLCallbackIF {
public:
    void GetOutgoingObjectCount(long* count) override
    {
        calls += L"count;";
        *count = 7;
    }
    void GetOutgoingObject(long index, VARIANT* object) override
    {
        calls += L"get" + std::to_wstring(index) + L";";
        seenOut = object;
        object->vt = VT_I4;
        object->lVal = 42;
    }
    void SetIncomingObjectCount(long count) override { calls += L"incoming" + std::to_wstring(count) + L";"; }
    void SetIncomingObject(VARIANT object, long* answer) override
    {
        calls += L"set" + std::wstring(object.vt == VT_BSTR ? object.bstrVal : L"?") + L";";
        *answer = 3;
    }
    void SendingToPhone(long value) override { calls += L"sending" + std::to_wstring(value) + L";"; }
    void OnError(long context, long error, long detail) override
    {
        calls += L"error" + std::to_wstring(context) + L"," + std::to_wstring(error) + L"," + std::to_wstring(detail) + L";";
        if (failOnError)
            throw CKException(L"Owner failed.", 4711, K_WFILE, __LINE__, L"RecordingOwner::OnError");
    }
    void OnOutgoingObject(long index, long status) override
    {
        calls += L"outgoing" + std::to_wstring(index) + L"," + std::to_wstring(status) + L";";
    }
    void OnStatus(long status) override { calls += L"status" + std::to_wstring(status) + L";"; }

    std::wstring calls;
    VARIANT* seenOut = nullptr;
    bool failOnError = false;
};

CComPtr<_IQSyncMLCallback> NewCallback()
{
    CComPtr<_IQSyncMLCallback> callback;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID__QSyncMLCallback, nullptr, CLSCTX_ALL, IID__IQSyncMLCallback,
                                     reinterpret_cast<void**>(&callback)));
    return callback;
}

// The error XML and interface of the thread's error information.
std::wstring TakeErrorInfo(GUID* iid)
{
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return L"";
    BSTR text = nullptr;
    info->GetDescription(&text);
    info->GetGUID(iid);
    std::wstring result = text ? text : L"";
    SysFreeString(text);
    return result;
}

} // namespace

TEST(CallbackObject, ForwardsEveryCallUnchanged)
{
    CComPtr<_IQSyncMLCallback> callback = NewCallback();
    ASSERT_TRUE(callback);
    RecordingOwner owner;
    ASSERT_EQ(S_OK, callback->Init(static_cast<CQSyncMLCallbackIF*>(&owner)));
    CComQIPtr<IQSyncMLData> data(callback);
    CComQIPtr<IQSyncMLEvents> events(callback);
    ASSERT_TRUE(data && events);

    long count = 0;
    EXPECT_EQ(S_OK, data->GetOutgoingObjectCount(&count));
    EXPECT_EQ(7, count);
    VARIANT object;
    VariantInit(&object);
    EXPECT_EQ(S_OK, data->GetOutgoingObject(2, &object));
    EXPECT_EQ(&object, owner.seenOut);
    EXPECT_EQ(42, object.lVal);
    EXPECT_EQ(S_OK, data->SetIncomingObjectCount(5));
    CComVariant incoming(L"bytes");
    long answer = 0;
    EXPECT_EQ(S_OK, data->SetIncomingObject(incoming, &answer));
    EXPECT_EQ(3, answer);
    EXPECT_EQ(VT_BSTR, incoming.vt); // borrowed, not cleared
    EXPECT_EQ(S_OK, data->SendingToPhone(9));
    EXPECT_EQ(S_OK, events->OnError(1, static_cast<long>(0x80200006), -1));
    EXPECT_EQ(S_OK, events->OnOutgoingObject(4, 1));
    EXPECT_EQ(S_OK, events->OnStatus(1));
    EXPECT_EQ(L"count;get2;incoming5;setbytes;sending9;error1," + std::to_wstring(static_cast<long>(0x80200006)) +
                  L",-1;outgoing4,1;status1;",
              owner.calls);
}

TEST(CallbackObject, WithoutOwnerEveryCallIsNotInitialized)
{
    CComPtr<_IQSyncMLCallback> callback = NewCallback();
    ASSERT_TRUE(callback);
    CComQIPtr<IQSyncMLData> data(callback);
    CComQIPtr<IQSyncMLEvents> events(callback);
    ASSERT_TRUE(data && events);
    RecordingOwner owner;

    for (int round = 0; round < 2; ++round) {
        long count = 0;
        EXPECT_EQ(K_E_ERRORXML, data->GetOutgoingObjectCount(&count));
        GUID iid = GUID_NULL;
        CKException error;
        error.LoadXML(TakeErrorInfo(&iid));
        EXPECT_TRUE(IsEqualGUID(IID_IQSyncMLData, iid));
        int code = 0;
        EXPECT_TRUE(error.TryGetErrorCode(code));
        EXPECT_EQ(K_ERROR_NOT_INITIALIZED, code);
        EXPECT_NE(std::wstring::npos, error.GetXML().find(L"Object not initialized."));
        EXPECT_NE(std::wstring::npos, error.GetXML().find(L"_CQSyncMLCallback::GetOutgoingObjectCount"));

        EXPECT_EQ(K_E_ERRORXML, events->OnStatus(1));
        TakeErrorInfo(&iid);
        EXPECT_TRUE(IsEqualGUID(IID_IQSyncMLEvents, iid));

        // The second round: bound, then let go by its owner's final release.
        callback->Init(static_cast<CQSyncMLCallbackIF*>(&owner));
        callback->Init(nullptr);
    }
    EXPECT_TRUE(owner.calls.empty());
}

// Exceptions do not cross modules: an owner that throws lives in the callback object's module, so
// the object is made here from the linked class, as the DLL makes it.
TEST(CallbackObject, OwnersErrorReachesTheEngineAsErrorXml)
{
    ATL::CComObject<_CQSyncMLCallback>* raw = nullptr;
    ASSERT_EQ(S_OK, ATL::CComObject<_CQSyncMLCallback>::CreateInstance(&raw));
    CComPtr<_IQSyncMLCallback> callback(raw);
    RecordingOwner owner;
    owner.failOnError = true;
    callback->Init(static_cast<CQSyncMLCallbackIF*>(&owner));
    CComQIPtr<IQSyncMLEvents> events(callback);
    EXPECT_EQ(K_E_ERRORXML, events->OnError(1, 2, 3));
    GUID iid = GUID_NULL;
    CKException error;
    error.LoadXML(TakeErrorInfo(&iid));
    int code = 0;
    EXPECT_TRUE(error.TryGetErrorCode(code));
    EXPECT_EQ(4711, code);
    EXPECT_NE(std::wstring::npos, error.GetXML().find(L"_CQSyncMLCallback::OnError"));

    CComQIPtr<ISupportErrorInfo> support(callback);
    ASSERT_TRUE(support);
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID__IQSyncMLCallback));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQSyncMLData));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQSyncMLEvents));
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_ISupportErrorInfo));
}
