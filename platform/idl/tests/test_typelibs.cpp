// The registered type libraries hold the interfaces with the methods in the order the system
// calls them by (their vtable slots).
#include <atlbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QEvent.h"
#include "QItemMMS.h"
#include "QItems.h"
#include "QTransfer.h"

namespace {

// The names of an interface's own methods in vtable order (property accessors once each).
std::vector<std::wstring> MethodsOf(const GUID& libid, const IID& iid)
{
    // The ASSERT macros cannot be used in a function that returns a value. Each failed step is
    // recorded with EXPECT and the names collected so far are returned, so the caller's comparison
    // fails as well.
    std::vector<std::wstring> names;
    CComPtr<ITypeLib> lib;
    EXPECT_EQ(S_OK, LoadRegTypeLib(libid, 1, 0, 0, &lib));
    if (!lib) return names;
    CComPtr<ITypeInfo> info;
    EXPECT_EQ(S_OK, lib->GetTypeInfoOfGuid(iid, &info));
    if (!info) return names;
    TYPEATTR* attr = nullptr;
    info->GetTypeAttr(&attr);
    // For a dual interface the library hands out the dispatch view, which also lists the inherited
    // IUnknown and IDispatch methods. The kind is copied out here because attr is invalid once
    // released.
    const bool dispatchPart = attr->typekind == TKIND_DISPATCH;
    info->ReleaseTypeAttr(attr);
    if (dispatchPart) { // a dual interface: read its vtable part
        HREFTYPE ref = 0;
        CComPtr<ITypeInfo> vtablePart;
        // Index -1 is the documented way from one half of a dual interface to the other; the
        // parameter is unsigned, hence the cast.
        EXPECT_EQ(S_OK, info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref));
        EXPECT_EQ(S_OK, info->GetRefTypeInfo(ref, &vtablePart));
        if (!vtablePart) return names;
        info = vtablePart;
    }
    info->GetTypeAttr(&attr);
    // Read again, since info may now be the vtable part with a different function count.
    const WORD count = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    // Slot offsets are never negative, so -1 cannot match the first function.
    short lastSlot = -1;
    for (WORD i = 0; i < count; ++i) {
        FUNCDESC* desc = nullptr;
        if (FAILED(info->GetFuncDesc(i, &desc)) || !desc) {
            ADD_FAILURE() << "no function " << i;
            break;
        }
        CComBSTR name;
        // An accessor is documented under its property's name, so get_XML appears as XML.
        info->GetDocumentation(desc->memid, &name, nullptr, nullptr, nullptr);
        // Copied before the release, after which desc must not be touched.
        const short slot = desc->oVft;
        info->ReleaseFuncDesc(desc);
        // Drops only a neighbouring entry for the same slot. A getter and a setter have separate
        // slots and would both be listed, under the same name.
        if (slot == lastSlot) continue;
        lastSlot = slot;
        // A null BSTR stands for an empty string, but a std::wstring must not be built from a null
        // pointer.
        names.push_back(name.m_str ? name.m_str : L"");
    }
    return names;
}

using Names = std::vector<std::wstring>;

// The lists are exact, so an added, missing or moved method fails. The reserved names count too:
// they keep later methods in place. With seven IDispatch slots before it and nine methods ahead of
// it, WaitForEvents is at slot 16, counted from zero.
TEST(TypeLibraries, MethodOrderOfThePlatformInterfaces)
{
    EXPECT_EQ((Names{L"RegisterListener", L"UnregisterListener", L"ListenerCount", L"Reserved4", L"Reserved5",
                     L"Reserved6", L"PostEvent", L"PendingEvents", L"Reserved9", L"WaitForEvents"}),
              MethodsOf(LIBID_QEventLib, IID__IQEventDispatcher));
    EXPECT_EQ((Names{L"FlushEvents"}), MethodsOf(LIBID_QEventLib, IID_IQEventControl));
    EXPECT_EQ((Names{L"SaveXML", L"XML", L"LoadXML"}), MethodsOf(LIBID_QItemsLib, IID_IQItemBase));
    EXPECT_EQ((Names{L"Compose", L"GetParts"}), MethodsOf(LIBID_QItemPluginsLib, IID_IQItemMMS));
    EXPECT_EQ((Names{L"Send", L"Enum", L"Fetch", L"Delete", L"Abort", L"AllowReceive", L"QueryCapability",
                     L"SetItemStatus", L"CopyTRSFailedOnOOM"}),
              MethodsOf(LIBID_QTransferLib, IID_IQTransfer));
    EXPECT_EQ((Names{L"Configuration", L"Name", L"Type", L"UID", L"AcceptedTypes"}),
              MethodsOf(LIBID_QTransferLib, IID_IQTransferInfo));
    EXPECT_EQ((Names{L"Refresh"}), MethodsOf(LIBID_QTransferLib, IID_IQTransferInfo2));
    EXPECT_EQ((Names{L"GetTransfers", L"QueryCapability"}), MethodsOf(LIBID_QTransferLib, IID_IQTransferEnum));
    EXPECT_EQ((Names{L"GetTransfers2", L"ReservedMethod"}), MethodsOf(LIBID_QTransferLib, IID_IQTransferEnum2));

    // The event sink: OnEvent is DISPID 1.
    CComPtr<ITypeLib> lib;
    // The sink is called through Invoke by number, so its DISPID matters and not a vtable slot.
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_QEventLib, 1, 0, 0, &lib));
    CComPtr<ITypeInfo> sink;
    ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(DIID__IQEventSink, &sink));
    // GetIDsOfNames takes non-const strings although it only reads them.
    LPOLESTR name = const_cast<LPOLESTR>(L"OnEvent");
    MEMBERID id = 0;
    ASSERT_EQ(S_OK, sink->GetIDsOfNames(&name, 1, &id));
    EXPECT_EQ(1, id);
}

} // namespace
