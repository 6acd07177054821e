// The diary transfer as a host drives it: the registered enumerator hands out the transfer of a
// simulated diary phone, a subscriber collects the events it raises, and the phone's files are
// read and written through the simulated connectivity library's folders.
#pragma once
#include <windows.h>
#include <atlcom.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KException.h"
#include "KFileUtilities.h"
#include "KRegistry.h"
#include "QEvent.h"
#include "QItemsLib.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLTransfer.h"
#include "QTransfer.h"
#include "SyncMLSimControl.h"
#include "VexaSimTest.h"

namespace diary_test {

// Each program's own phone: the phone's configuration cache lies in the registry that every test
// program of the run shares, keyed by the serial number, and this fixture's programs run side by side.
inline const std::wstring kPhone = L"DY" + std::to_wstring(GetCurrentProcessId());
const wchar_t* const kApp = L"c:\\system\\Apps\\Daylume";
const long kAsynchronous = 0x01000000;
const long kWaitForItemStatus = 0x00000001;

inline std::wstring Text(const _variant_t& value)
{
    if (value.vt == VT_EMPTY || value.vt == VT_NULL)
        return std::wstring();
    _variant_t text;
    text.ChangeType(VT_BSTR, &value);
    return text.bstrVal ? std::wstring(text.bstrVal, SysStringLen(text.bstrVal)) : std::wstring();
}

inline std::string Narrow(const std::wstring& text)
{
    return std::string(_bstr_t(text.c_str()));
}

inline _variant_t Property(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns)
{
    QItemsLib::IQPropertiesPtr properties = item->GetProperties();
    if (properties->Exists(name, ns) == VARIANT_FALSE)
        return _variant_t();
    return properties->GetItem(name, ns);
}

inline void Set(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns, const _variant_t& value)
{
    item->GetProperties()->PutItem(name, ns, value);
}

inline long EventNumber(const QItemsLib::IQItemPtr& event, const wchar_t* name)
{
    const _variant_t value = Property(event, name, TRANSFER_EVENT_NS);
    return value.vt == VT_EMPTY ? -1 : static_cast<long>(value);
}

inline QItemsLib::IQItemPtr EventItem(const QItemsLib::IQItemPtr& event)
{
    const _variant_t value = Property(event, L"Item", TRANSFER_EVENT_NS);
    if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH)
        return QItemsLib::IQItemPtr();
    return QItemsLib::IQItemPtr(value.punkVal);
}

// Collects the events of a connection point in arrival order; a hook runs inside delivery (a
// host that answers SetItemStatus from its sink).
class EventCollector : public IDispatch {
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IQEventSink)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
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
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1 || !params || params->cArgs != 1)
            return DISP_E_MEMBERNOTFOUND;
        VARIANT& arg = params->rgvarg[0];
        QItemsLib::IQItemPtr item(arg.vt == VT_DISPATCH ? static_cast<IUnknown*>(arg.pdispVal) : arg.punkVal);
        std::function<void(const QItemsLib::IQItemPtr&)> hook;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_events.push_back(item);
            hook = m_hook;
        }
        if (hook)
            hook(item);
        m_arrived.notify_all();
        return S_OK;
    }

    void SetHook(std::function<void(const QItemsLib::IQItemPtr&)> hook)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_hook = std::move(hook);
    }
    std::vector<QItemsLib::IQItemPtr> Events()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_events;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.clear();
    }
    // The events of one type, in order.
    std::vector<QItemsLib::IQItemPtr> OfType(long type)
    {
        std::vector<QItemsLib::IQItemPtr> found;
        for (const QItemsLib::IQItemPtr& event : Events()) {
            if (EventNumber(event, L"EventType") == type)
                found.push_back(event);
        }
        return found;
    }
    // Waits until an event of the type has arrived.
    bool WaitForType(long type, DWORD milliseconds = 20000)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_arrived.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] {
            for (const QItemsLib::IQItemPtr& event : m_events) {
                if (EventNumber(event, L"EventType") == type)
                    return true;
            }
            return false;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<QItemsLib::IQItemPtr> m_events;
    std::function<void(const QItemsLib::IQItemPtr&)> m_hook;
};

// One diary phone and the transfer the registered enumerator hands out for it.
class DiaryTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_vexa.IsLoaded()) << "the connectivity library is not registered";
        ASSERT_TRUE(m_engine.IsLoaded()) << "the engine is not registered";
        m_engine.Reset();
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(m_vexa, L"q2x_", m_root));
        m_vexa.RemovePhone(L"SN1");
        CKRegistry::Delete(std::wstring(L"HKEY_CURRENT_USER\\Software\\Zelvar\\QPlatform\\DeviceConfigurations\\") + kPhone,
                           nullptr);
        ASSERT_EQ(0u, m_vexa.AddDiaryPhone(kPhone, L"Diary phone"));
        m_pcFolder = m_root + L"\\pc";
        CreateDirectoryW(m_pcFolder.c_str(), nullptr);
        ASSERT_NO_FATAL_FAILURE(CreateTransfer());
    }

    void TearDown() override
    {
        if (m_point)
            m_point->Unadvise(m_cookie);
        m_point.Release();
        m_transfer.Release();
        m_init.Release();
        m_object.Release();
        m_enum.Release();
        m_engine.WaitForIdle(20000);
        m_engine.Reset();
        m_vexa.ResetFaults();
        DeleteTree(m_root);
    }

    void CreateTransfer()
    {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QSyncMLTransferEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IQTransferEnum,
                                         reinterpret_cast<void**>(&m_enum)));
        QItemsLib::IQItemPtr config(__uuidof(QItemsLib::QItem));
        IQEnum* transfers = nullptr;
        ASSERT_EQ(S_OK, m_enum->GetTransfers(reinterpret_cast<IQItem*>(config.GetInterfacePtr()), &transfers));
        QItemsLib::IQEnumPtr list(reinterpret_cast<QItemsLib::IQEnum*>(transfers), false);
        ASSERT_EQ(1, list->GetCount());
        const _variant_t first = list->GetItem(_variant_t(0L));
        m_object = first.punkVal;
        ASSERT_EQ(S_OK, m_object->QueryInterface(IID_IQTransfer, reinterpret_cast<void**>(&m_transfer)));
        CComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(S_OK, m_object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
        ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IQEventSink, &m_point));
        ASSERT_EQ(S_OK, m_point->Advise(static_cast<IDispatch*>(&m_events), &m_cookie));
    }

    // The PC path of a phone path.
    std::wstring Phone(const std::wstring& phonePath) { return m_vexa.PhonePath(kPhone, phonePath); }
    std::wstring AppFolder(const wchar_t* type) { return Phone(std::wstring(kApp) + L"\\" + type); }

    std::wstring PcFile(const std::wstring& relative, const std::string& bytes)
    {
        const std::wstring path = m_pcFolder + L"\\" + relative;
        CKFileUtilities::BuildDirectory(CKFileUtilities::GetPathFromFilename(path));
        WriteBytes(path, bytes);
        return path;
    }

    static QItemsLib::IQItemPtr Item(const wchar_t* type)
    {
        QItemsLib::IQItemPtr item(__uuidof(QItemsLib::QItem));
        Set(item, L"ItemType", TRE_NS, _variant_t(type));
        Set(item, L"GUID", TRE_NS, _variant_t(static_cast<const wchar_t*>(item->GetID())));
        return item;
    }
    QItemsLib::IQItemPtr FileItem(const wchar_t* type, const std::wstring& relative, const std::string& bytes)
    {
        QItemsLib::IQItemPtr item = Item(type);
        Set(item, L"URI", TRE_NS, _variant_t(PcFile(relative, bytes).c_str()));
        Set(item, L"Size", TRE_NS, _variant_t(static_cast<LONGLONG>(bytes.size())));
        return item;
    }
    static QItemsLib::IQItemPtr Link(const QItemsLib::IQItemPtr& from, const QItemsLib::IQItemPtr& to)
    {
        QItemsLib::IQItemPtr link(__uuidof(QItemsLib::QItem));
        link->PutKind(L"Link");
        Set(link, L"FromGUID", TRE_NS, _variant_t(static_cast<const wchar_t*>(from->GetID())));
        Set(link, L"ToGUID", TRE_NS, _variant_t(static_cast<const wchar_t*>(to->GetID())));
        return link;
    }
    static QItemsLib::IQEnumPtr List(const std::vector<QItemsLib::IQItemPtr>& items)
    {
        QItemsLib::IQEnumPtr list(__uuidof(QItemsLib::QEnum));
        for (const QItemsLib::IQItemPtr& item : items)
            list->Add(_variant_t(static_cast<IUnknown*>(item.GetInterfacePtr()), true));
        return list;
    }

    HRESULT Send(const QItemsLib::IQEnumPtr& items, long flags = 0)
    {
        return m_transfer->Send(reinterpret_cast<IQEnum*>(items.GetInterfacePtr()), _variant_t(flags));
    }
    HRESULT Answer(const QItemsLib::IQItemPtr& item, long status)
    {
        QItemsLib::IQEnumPtr items = List({item});
        SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 1);
        LONG index = 0;
        SafeArrayPutElement(array, &index, &status);
        _variant_t statuses;
        statuses.vt = VT_ARRAY | VT_I4;
        statuses.parray = array;
        return m_transfer->SetItemStatus(reinterpret_cast<IQEnum*>(items.GetInterfacePtr()), statuses);
    }
    void Flush()
    {
        CComPtr<IQEventControl> control;
        ASSERT_EQ(S_OK, m_object->QueryInterface(IID_IQEventControl, reinterpret_cast<void**>(&control)));
        VARIANT_BOOL delivered = VARIANT_FALSE;
        ASSERT_EQ(S_OK, control->FlushEvents(_variant_t(20000L), &delivered));
        ASSERT_EQ(VARIANT_TRUE, delivered);
    }

    // The error XML of the last failed call's error information.
    static std::wstring ErrorXML()
    {
        CComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, &info) != S_OK || !info)
            return std::wstring();
        BSTR description = nullptr;
        info->GetDescription(&description);
        const std::wstring text = description ? description : L"";
        SysFreeString(description);
        return text;
    }
    static bool HasCode(const std::wstring& xml, int code)
    {
        CKException error;
        error.LoadXML(xml);
        int found = 0;
        return error.FindErrorCode(code, nullptr) || (error.TryGetErrorCode(found) && found == code);
    }

    CVexaSimControl m_vexa;
    CSyncMLSimControl m_engine;
    std::wstring m_root;
    std::wstring m_pcFolder;
    CComPtr<IQTransferEnum> m_enum;
    CComPtr<IUnknown> m_object;
    CComPtr<IQSyncMLTransferInit> m_init;
    CComPtr<IQTransfer> m_transfer;
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
    EventCollector m_events;
};

} // namespace diary_test
