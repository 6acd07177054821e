// The throwing wrappers over the item and event libraries: values in and out, and failures
// raised as _com_error carrying the library's error information.
#include <gtest/gtest.h>

#include "ComTest.h"
#include "QEventLib.h"
#include "QItemsLib.h"

namespace {

// The namespace half of each property key in this test; a lookup needs both name and namespace.
const wchar_t* const kNs = L"#config";

// _variant_t has no VT_INT constructor.
_variant_t IntVariant(int value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_INT;
    v.intVal = value;
    return _variant_t(v, false);
}

COM_TEST(ItemWrappers, PropertiesListsAndErrorInfo)
{
    QItemsLib::IQItemPtr item;
    ASSERT_EQ(S_OK, item.CreateInstance(__uuidof(QItemsLib::QItem)));
    item->GetProperties()->PutItem(L"Location", kNs, _variant_t(L"c:\\"));
    // Stored as VT_I4. The FindAll further down searches with a VT_INT of 7 and expects both
    // items, so matching must work across integer types.
    item->GetProperties()->Add(_variant_t(7L), L"Size", kNs);
    EXPECT_EQ(_bstr_t(L"c:\\"), _bstr_t(item->GetProperties()->GetItem(L"Location", kNs)));
    // Reading an absent property gives VT_EMPTY and does not raise.
    EXPECT_EQ(VT_EMPTY, item->GetProperties()->GetItem(L"Absent", kNs).vt);
    EXPECT_EQ(VARIANT_TRUE, item->GetProperties()->Exists(L"Size", kNs));
    item->PutKind(L"Link");
    QItemsLib::IQItemPtr clone = item->Clone();
    EXPECT_EQ(_bstr_t(L"Link"), clone->GetKind());
    // A clone keeps the ID of its source, so equal IDs do not mean the same object.
    EXPECT_EQ(item->GetID(), clone->GetID());

    QItemsLib::IQEnumPtr list;
    ASSERT_EQ(S_OK, list.CreateInstance(__uuidof(QItemsLib::QEnum)));
    // The cast selects the IUnknown constructor of _variant_t, which adds a reference of its own;
    // the list receives a VT_UNKNOWN variant.
    list->Add(_variant_t(static_cast<IUnknown*>(item)));
    list->Add(_variant_t(static_cast<IUnknown*>(clone)));
    EXPECT_EQ(2, list->GetCount());
    QItemsLib::IQItemPtr found = list->Find(L"Location", kNs, _variant_t(L"c:\\"));
    // Both entries carry this Location, so the result also shows that the first match in list
    // order wins. Comparing smart pointers compares COM identity.
    EXPECT_TRUE(found == item);
    EXPECT_TRUE(list->Find(L"Location", kNs, _variant_t(L"d:\\")) == nullptr);
    EXPECT_EQ(2, list->FindAll(L"Size", kNs, IntVariant(7))->GetCount());
    // The variant is turned into an IQItemPtr by querying the object it holds. Indexes start at 0.
    QItemsLib::IQItemPtr first = list->GetItem(IntVariant(0));
    EXPECT_TRUE(first == item);

    QItemsLib::IQEnumPtr loaded;
    loaded.CreateInstance(__uuidof(QItemsLib::QEnum));
    loaded->LoadXML(list->GetXML());
    EXPECT_EQ(2, loaded->GetCount());
    // Compares the saved forms, so the round trip has to keep the contents and not just the count.
    EXPECT_EQ(list->SaveXML(), loaded->SaveXML());

    try {
        // The list has two entries, so 0 and 1 are the valid indexes. Reaching the next line means
        // that nothing was raised.
        list->GetItem(IntVariant(5));
        ADD_FAILURE() << "no error raised";
    } catch (const _com_error& error) {
        EXPECT_EQ(DISP_E_BADINDEX, error.Error());
        EXPECT_EQ(_bstr_t(L"The list index is out of range."), error.Description());
        // The GUID comes from the error information and names the interface that reported the
        // error.
        EXPECT_TRUE(IsEqualGUID(IID_IQEnum, error.GUID_()));
    }
    try {
        item->LoadXML(L"<not an item>");
        ADD_FAILURE() << "no error raised";
    } catch (const _com_error& error) {
        EXPECT_EQ(E_INVALIDARG, error.Error());
        EXPECT_EQ(_bstr_t(L"The text is not the XML form of an item."), error.Description());
    }
}

// An event sink that refuses each call as busy, to show how a sink's failure travels. It does not
// count references, so it must outlive all of its users and must never be deleted by Release.
class FailingSink : public IDispatch {
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        // A dispinterface has no methods beyond those of IDispatch, so the same pointer serves for
        // all three ids.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IQEventSink)) {
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Fails in one of two ways. A caller that passes no EXCEPINFO gets the code as the HRESULT;
    // otherwise the code goes into scode and the result is DISP_E_EXCEPTION. The description
    // string then belongs to the caller.
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO* exception, UINT*) override
    {
        if (!exception) return RPC_E_SERVERCALL_RETRYLATER;
        exception->scode = RPC_E_SERVERCALL_RETRYLATER;
        exception->bstrDescription = SysAllocString(L"busy");
        return DISP_E_EXCEPTION;
    }
};

COM_TEST(EventWrappers, DispatcherAndSink)
{
    // Stateless and never freed: the library may let go of it on its own thread after a failure
    // has left this test early.
    static FailingSink sink;
    QEventLib::_IQEventDispatcherPtr dispatcher;
    ASSERT_EQ(S_OK, dispatcher.CreateInstance(__uuidof(QEventLib::_QEventDispatcher)));
    dispatcher->RegisterListener(&sink, 1);
    EXPECT_EQ(1, dispatcher->GetListenerCount());
    dispatcher->PostEvent(_variant_t(1L));
    // The sink rejects the event, yet the wait is expected to succeed: a failing listener must not
    // leave it hanging.
    EXPECT_EQ(VARIANT_TRUE, dispatcher->WaitForEvents());
    // Zero is a real time-out, not a missing one. With nothing left to deliver, the call still
    // reports success at once.
    EXPECT_EQ(VARIANT_TRUE, dispatcher->WaitForEvents(IntVariant(0)));
    dispatcher->UnregisterListener(1);
    try {
        // The cookie was released by the call before, so the second attempt must fail.
        dispatcher->UnregisterListener(1);
        ADD_FAILURE() << "no error raised";
    } catch (const _com_error& error) {
        EXPECT_EQ(CONNECT_E_NOCONNECTION, error.Error());
        EXPECT_EQ(_bstr_t(L"No listener is registered with this cookie."), error.Description());
    }

    // Constructing from another interface type queries for the sink's id, which FailingSink
    // answers.
    QEventLib::_IQEventSinkPtr typed(static_cast<IDispatch*>(&sink));
    ASSERT_TRUE(typed != nullptr);
    try {
        typed->OnEvent(_variant_t(2L));
        ADD_FAILURE() << "no error raised";
    } catch (const _com_error& error) {
        // The wrapper raises the scode from the EXCEPINFO, not the DISP_E_EXCEPTION that Invoke
        // returned.
        EXPECT_EQ(RPC_E_SERVERCALL_RETRYLATER, error.Error());
        EXPECT_EQ(_bstr_t(L"busy"), error.Description());
    }
}

} // namespace
