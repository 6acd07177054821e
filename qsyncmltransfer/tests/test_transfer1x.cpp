// The generation-1 diary transfer, created through COM from the registered server as a host
// would: every call answers at once without effect and no event follows.
#include <windows.h>
#include <olectl.h>
#include <atlcom.h>

#include <gtest/gtest.h>

#include "ComTest.h"
#include "KFileUtilities.h"
#include "QEventTestSink.h"
#include "QItemsLib.h"
#include "QSyncMLTransfer.h"
#include "QTransfer.h"

namespace {

// Drops the HRESULT and returns an empty pointer when the interface is not answered, so callers
// have to test the result before using it.
template <class I>
CComPtr<I> Query(IUnknown* object, const IID& iid)
{
    CComPtr<I> result;
    object->QueryInterface(iid, reinterpret_cast<void**>(&result));
    return result;
}

// Finds the class by its ProgID, as registered, and checks that it is the expected one. A function
// that returns a value cannot use ASSERT macros, so a failed creation comes back as an empty
// pointer and the callers assert on it.
CComPtr<IUnknown> Create1X()
{
    CLSID clsid = {};
    EXPECT_EQ(S_OK, CLSIDFromProgID(L"QSyncMLTransfer.QSyncMLTransfer1X", &clsid));
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_QSyncMLTransfer1X));
    CComPtr<IUnknown> object;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&object)));
    return object;
}

} // namespace

COM_TEST(Transfer1X, EveryCallAnswersWithoutEffect)
{
    CComPtr<IUnknown> object = Create1X();
    ASSERT_TRUE(object);
    CComPtr<IConnectionPointContainer> container = Query<IConnectionPointContainer>(object, IID_IConnectionPointContainer);
    ASSERT_TRUE(container);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IQEventSink, &point));
    SinkHolder sink;
    DWORD cookie = 0;
    // The sink is connected before the first call on the object, so an event raised by any of the
    // calls below would be recorded.
    ASSERT_EQ(S_OK, point->Advise(sink.get(), &cookie));

    QItemsLib::IQItemPtr config(__uuidof(QItemsLib::QItem));
    CComPtr<IQSyncMLTransferInit> init = Query<IQSyncMLTransferInit>(object, IID_IQSyncMLTransferInit);
    ASSERT_TRUE(init);
    // The item was created through the QItemsLib types while the interface names the global
    // IQItem. The cast passes the same pointer on without a QueryInterface.
    EXPECT_EQ(S_OK, init->Init(_bstr_t(L"SN1"), reinterpret_cast<IQItem*>(config.GetInterfacePtr())));

    CComPtr<IQTransferInfo> info = Query<IQTransferInfo>(object, IID_IQTransferInfo);
    ASSERT_TRUE(info);
    // Starts from an invalid non-null address, never dereferenced, so that the null check proves
    // the call wrote its out parameter.
    IQItem* configuration = reinterpret_cast<IQItem*>(1);
    EXPECT_EQ(S_OK, info->get_Configuration(&configuration));
    EXPECT_EQ(nullptr, configuration);
    // The three getters share one signature, so pointers to members let a single loop body check
    // them all.
    for (auto getter : {&IQTransferInfo::get_Name, &IQTransferInfo::get_Type, &IQTransferInfo::get_UID}) {
        BSTR text = SysAllocString(L"x");
        // The getter overwrites text with null without freeing the old string. This second pointer
        // keeps the string reachable for SysFreeString.
        BSTR given = text;
        EXPECT_EQ(S_OK, (info->*getter)(&text));
        EXPECT_EQ(nullptr, text);
        SysFreeString(given);
    }
    VARIANT types;
    // Only the type is set beforehand; it has to change to VT_EMPTY, which shows that the call
    // wrote the VARIANT.
    types.vt = VT_I4;
    EXPECT_EQ(S_OK, info->get_AcceptedTypes(&types));
    EXPECT_EQ(VT_EMPTY, types.vt);

    CComPtr<IQTransfer> transfer = Query<IQTransfer>(object, IID_IQTransfer);
    ASSERT_TRUE(transfer);
    QItemsLib::IQEnumPtr items(__uuidof(QItemsLib::QEnum));
    // The list holds a real item, so the calls succeed without effect on actual input and not just
    // because there is nothing to do.
    items->Add(_variant_t(static_cast<IUnknown*>(config.GetInterfacePtr())));
    IQEnum* list = reinterpret_cast<IQEnum*>(items.GetInterfacePtr());
    for (long flags : {0L, 0x01000000L}) {
        EXPECT_EQ(S_OK, transfer->Send(list, _variant_t(flags)));
        EXPECT_EQ(S_OK, transfer->Delete(list, _variant_t(flags)));
        EXPECT_EQ(S_OK, transfer->Abort(_variant_t(flags)));
    }
    IQEnum* out = reinterpret_cast<IQEnum*>(1);
    EXPECT_EQ(S_OK, transfer->Enum(_variant_t(0L), _variant_t(), &out));
    EXPECT_EQ(nullptr, out);
    // Enum has just set out to null, so it gets the invalid address again; otherwise the check
    // after Fetch would pass even if Fetch wrote nothing.
    out = reinterpret_cast<IQEnum*>(1);
    EXPECT_EQ(S_OK, transfer->Fetch(list, _variant_t(0L), &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(S_OK, transfer->put_AllowReceive(VARIANT_FALSE));
    for (long capability : {1L, 2L, 3L, 5L}) {
        // Starts as the opposite of the expected answer, so an out parameter left alone is
        // noticed.
        VARIANT_BOOL supported = VARIANT_TRUE;
        EXPECT_EQ(S_OK, transfer->QueryCapability(capability, &supported));
        EXPECT_EQ(VARIANT_FALSE, supported) << capability;
    }
    // The exception among these calls: an item status is refused with E_NOTIMPL, not accepted
    // silently.
    EXPECT_EQ(E_NOTIMPL, transfer->SetItemStatus(list, _variant_t(1L)));
    VARIANT_BOOL failed = VARIANT_TRUE;
    EXPECT_EQ(S_OK, transfer->CopyTRSFailedOnOOM(&failed));
    EXPECT_EQ(VARIANT_FALSE, failed);

    // Events may arrive after the call that caused them, so the sink gets 200 ms. The check comes
    // before Unadvise, while the sink is still connected.
    Sleep(200);
    EXPECT_TRUE(sink->Received().empty()) << "no event follows any call";
    EXPECT_EQ(S_OK, point->Unadvise(cookie));
}

COM_TEST(Transfer1X, InterfacesOnOffer)
{
    CComPtr<IUnknown> object = Create1X();
    ASSERT_TRUE(object);
    for (const IID* iid : {&IID_IQSyncMLTransferInit, &IID_IDispatch, &IID_ISupportErrorInfo, &IID_IQTransferInfo,
                           &IID_IQTransfer, &IID_IConnectionPointContainer}) {
        CComPtr<IUnknown> part;
        EXPECT_EQ(S_OK, object->QueryInterface(*iid, reinterpret_cast<void**>(&part)));
    }
    // These two have to be refused; a host that asks for them must be able to tell that this
    // object lacks them.
    for (const IID* iid : {&IID_IQEventControl, &IID_IQTransferInfo2}) {
        CComPtr<IUnknown> part;
        EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(*iid, reinterpret_cast<void**>(&part)));
    }
    CComPtr<ISupportErrorInfo> errors = Query<ISupportErrorInfo>(object, IID_ISupportErrorInfo);
    ASSERT_TRUE(errors);
    for (const IID* iid : {&IID_IQSyncMLTransferInit, &IID_IQTransferInfo, &IID_IQTransfer})
        EXPECT_EQ(S_OK, errors->InterfaceSupportsErrorInfo(*iid));
    // S_FALSE is a success code in COM, so only the exact comparison separates "no error
    // information" from S_OK. IUnknown gets it too, although every object answers that interface.
    for (const IID* iid : {&IID_IQEventControl, &IID_IQTransferInfo2, &IID_IUnknown})
        EXPECT_EQ(S_FALSE, errors->InterfaceSupportsErrorInfo(*iid));
}

// A released object leaves the shared temporary folders of other objects alone.
COM_TEST(Transfer1X, ReleaseDeletesNoFolderItNeverMade)
{
    const std::wstring shared = CKFileUtilities::ConcatPathname(CKFileUtilities::GetTempDirectory(), L"SyncMLTemp");
    // A neighbour folder under the same SyncMLTemp parent stands for another object's files. It is
    // filled before the transfer exists, so its loss could only come from that object's life or
    // release.
    const std::wstring other = CKFileUtilities::ConcatPathname(shared, L"other-object");
    CKFileUtilities::BuildDirectory(other);
    const std::wstring file = CKFileUtilities::ConcatPathname(other, L"received.jpg");
    CKFileUtilities::WriteTextFile(file, L"kept", false, KFILE_ENCODING_UTF8);
    {
        // The object is created and released within this block without an Init, so the file is
        // checked after its destruction.
        CComPtr<IUnknown> object = Create1X();
        ASSERT_TRUE(object);
    }
    EXPECT_TRUE(CKFileUtilities::FileExists(file));
    // Removes only the folder made by this test; the shared parent stays, since other objects may
    // be using it.
    CKFileUtilities::DeleteDirectory(other);
}
