// The information calls, the event flush, the receive wish and Refresh, which both working transfer
// classes answer through their shared base: refused calls name the class's own method in their
// error XML, out values are emptied, and each class keeps its own rule for the receive wish.
#include <windows.h>
#include <atlcom.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ComTest.h"
#include "KException.h"
#include "QEvent.h"
#include "QSyncMLTransfer.h"
#include "QTransfer.h"

namespace {

CComPtr<IUnknown> Create(const CLSID& clsid)
{
    CComPtr<IUnknown> object;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&object)));
    return object;
}

template <class I>
CComPtr<I> Query(IUnknown* object, const IID& iid)
{
    CComPtr<I> result;
    object->QueryInterface(iid, reinterpret_cast<void**>(&result));
    return result;
}

std::wstring ErrorXML()
{
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return std::wstring();
    CComBSTR description;
    info->GetDescription(&description);
    return description ? std::wstring(description.m_str) : std::wstring();
}

const struct {
    const CLSID* clsid;
    const wchar_t* className;
    bool receiveNeedsInit; // put_AllowReceive before Init is refused
    bool offersRefresh;    // QueryInterface answers IQTransferInfo2
} kClasses[] = {
    {&CLSID_QSyncMLTransfer2X, L"CQSyncMLTransfer2X", false, false},
    {&CLSID_QSyncMLTransfer, L"CQSyncMLTransfer", true, true},
};

} // namespace

COM_TEST(TransferInfo, RefusedCallsNameTheClassesOwnMethods)
{
    for (const auto& c : kClasses) {
        SCOPED_TRACE(testing::Message() << std::string(c.className, c.className + wcslen(c.className)));
        CComPtr<IUnknown> object = Create(*c.clsid);
        ASSERT_TRUE(object);
        CComPtr<IQTransferInfo> info = Query<IQTransferInfo>(object, IID_IQTransferInfo);
        CComPtr<IQEventControl> control = Query<IQEventControl>(object, IID_IQEventControl);
        CComPtr<IQTransfer> transfer = Query<IQTransfer>(object, IID_IQTransfer);
        ASSERT_TRUE(info && control && transfer);

        const struct {
            const wchar_t* method;
            std::function<HRESULT()> call;
        } refused[] = {
            {L"get_Name", [&] { return info->get_Name(nullptr); }},
            {L"get_Type", [&] { return info->get_Type(nullptr); }},
            {L"get_UID", [&] { return info->get_UID(nullptr); }},
            {L"get_AcceptedTypes", [&] { return info->get_AcceptedTypes(nullptr); }},
            {L"get_Configuration", [&] { return info->get_Configuration(nullptr); }},
            {L"FlushEvents", [&] { return control->FlushEvents(_variant_t(0L), nullptr); }},
        };
        for (const auto& r : refused) {
            EXPECT_EQ(K_E_ERRORXML, r.call());
            const std::wstring name = std::wstring(c.className) + L"::" + r.method;
            EXPECT_NE(std::wstring::npos, ErrorXML().find(name)) << std::string(name.begin(), name.end());
        }

        // Before Init: no configuration to hand out, its texts are empty.
        IQItem* configuration = reinterpret_cast<IQItem*>(1);
        EXPECT_EQ(K_E_ERRORXML, info->get_Configuration(&configuration));
        EXPECT_EQ(nullptr, configuration);
        BSTR text = nullptr;
        EXPECT_EQ(S_OK, info->get_Name(&text));
        EXPECT_EQ(0u, SysStringLen(text));
        SysFreeString(text);

        const HRESULT allowed = transfer->put_AllowReceive(VARIANT_FALSE);
        if (c.receiveNeedsInit) {
            EXPECT_EQ(K_E_ERRORXML, allowed);
            EXPECT_NE(std::wstring::npos, ErrorXML().find(std::wstring(c.className) + L"::put_AllowReceive"));
        } else {
            EXPECT_EQ(S_OK, allowed);
        }

        CComPtr<IQTransferInfo2> refresh = Query<IQTransferInfo2>(object, IID_IQTransferInfo2);
        EXPECT_EQ(c.offersRefresh, refresh != nullptr);
        if (refresh) {
            EXPECT_EQ(K_E_ERRORXML, refresh->Refresh(_variant_t()));
            EXPECT_NE(std::wstring::npos, ErrorXML().find(std::wstring(c.className) + L"::Refresh"));
        }
    }
}
