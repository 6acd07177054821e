// The fixture of the metadata-store transfer end to end, as the host drives it: the registered
// DLL's enumerator hands out the objects of a simulated QSync phone, whose QSync service (in the
// engine's DLL) keeps its metadata store in SQLite; the phone's store and files are read beside the
// events. Shared by the test programs that drive it, so that a long test runs beside the others.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "KFileUtilities.h"
#include "KImage.h"
#include "KRegistry.h"
#include "KVariant.h"
#include "QTransfer.h"
#include "SyncMLSimControl.h"
#include "QTestSupport.h"
#include "TransferTestSupport.h"

const wchar_t* const kConfigurations = L"HKEY_CURRENT_USER\\Software\\Zelvar\\QPlatform\\DeviceConfigurations";
constexpr DWORD kAsync = 0x01000000;
constexpr HRESULT kErrorXML = static_cast<HRESULT>(0x80045D53);

typedef std::vector<std::vector<std::string>> Rows;

inline std::wstring IdOf(const QItemsLib::IQItemPtr& item)
{
    return static_cast<const wchar_t*>(item->GetID());
}

inline std::wstring TextOf(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns)
{
    return CQSyncMLUtils::HasProperty(item, name, ns) ? CKVariant::ToString(CQSyncMLUtils::GetProperty(item, name, ns))
                                                      : std::wstring(L"<none>");
}

// The description of the calling thread's error information (the error XML).
inline std::wstring ErrorText()
{
    IErrorInfo* info = nullptr;
    std::wstring text;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        BSTR description = nullptr;
        info->GetDescription(&description);
        if (description)
            text = description;
        SysFreeString(description);
        info->Release();
    }
    return text;
}

inline _variant_t Flags(long value)
{
    return _variant_t(value);
}

inline _variant_t Statuses(const std::vector<int>& values)
{
    VARIANT array = CKVariant::IntVectorToVariant(values);
    return _variant_t(array, false);
}

class QSyncTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_vexa.IsLoaded());
        ASSERT_TRUE(m_engine.IsLoaded());
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(m_vexa, L"qsynct_", m_root, m_serial));
        m_engine.Reset();
        m_engine.UseTestService(false);
        CKRegistry::Delete(std::wstring(kConfigurations) + L"\\" + m_serial, nullptr);
        m_phone = m_vexa.PhoneFolder(m_serial);
        m_pc = m_root + L"\\pc";
        CreateDirectoryW(m_pc.c_str(), nullptr);
        m_collector = new EventCollector;
    }
    void TearDown() override
    {
        m_storage.Release();
        m_sync.Release();
        m_engine.WaitForIdle(20000);
        m_engine.Reset();
        m_vexa.ResetFaults();
        m_collector.Release();
        CKRegistry::Delete(std::wstring(kConfigurations) + L"\\" + m_serial, nullptr);
        DeleteTree(m_root);
    }

    // The phone's two transfer objects, as the host gets them.
    void Discover()
    {
        CComPtr<IQTransferEnum> enumerator;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QSyncMLTransferEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IQTransferEnum,
                                         reinterpret_cast<void**>(&enumerator)));
        IQEnum* raw = nullptr;
        ASSERT_EQ(S_OK, enumerator->GetTransfers(nullptr, &raw));
        QItemsLib::IQEnumPtr transfers(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
        ASSERT_EQ(2, CQSyncMLUtils::GetItemCount(transfers));
        for (int i = 0; i < 2; ++i) {
            _variant_t entry = transfers->GetItem(CQSyncMLUtils::IntVariant(i));
            CComPtr<IQTransfer> transfer;
            ASSERT_EQ(S_OK, entry.punkVal->QueryInterface(IID_IQTransfer, reinterpret_cast<void**>(&transfer)));
            CComQIPtr<IQTransferInfo> info(transfer);
            BSTR type = nullptr;
            info->get_Type(&type);
            const std::wstring text = type ? type : L"";
            SysFreeString(type);
            (text == L"storage" ? m_storage : m_sync) = transfer;
            ASSERT_NE(0u, Subscribe(transfer, m_collector));
        }
        ASSERT_TRUE(m_storage && m_sync);
    }

    // The transfer's live configuration item: what the test sets on it, the next request reads.
    static QItemsLib::IQItemPtr Configuration(IQTransfer* transfer)
    {
        CComQIPtr<IQTransferInfo> info(transfer);
        IQItem* raw = nullptr;
        EXPECT_EQ(S_OK, info->get_Configuration(&raw));
        return QItemsLib::IQItemPtr(reinterpret_cast<QItemsLib::IQItem*>(raw), false);
    }

    std::vector<QItemsLib::IQItemPtr> Events(IQTransfer* transfer)
    {
        CComQIPtr<IQEventControl> control(transfer);
        VARIANT_BOOL delivered = VARIANT_FALSE;
        EXPECT_EQ(S_OK, control->FlushEvents(_variant_t(-1L), &delivered));
        EXPECT_EQ(VARIANT_TRUE, delivered);
        return m_collector->Take();
    }

    static std::vector<QItemsLib::IQItemPtr> OfType(const std::vector<QItemsLib::IQItemPtr>& events, long type)
    {
        std::vector<QItemsLib::IQItemPtr> found;
        for (const auto& event : events) {
            if (EventLong(event, L"EventType") == type)
                found.push_back(event);
        }
        return found;
    }

    static IUnknown* EventItem(const QItemsLib::IQItemPtr& event)
    {
        _variant_t item = EventValue(event, L"Item");
        return item.vt == VT_UNKNOWN ? item.punkVal : nullptr;
    }

    std::wstring Jpeg(const std::wstring& name, int width = 640, int height = 480)
    {
        const std::wstring path = m_pc + L"\\" + name;
        CKImage image;
        image.Create(width, height, 24, 0);
        HDC dc = image.GetDC();
        RECT all = {0, 0, width, height};
        HBRUSH brush = CreateSolidBrush(RGB(40, 120, 200));
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        image.ReleaseDC();
        EXPECT_EQ(S_OK, image.Save(path.c_str()));
        return path;
    }

    static QItemsLib::IQItemPtr Item(const wchar_t* type, const std::wstring& title)
    {
        QItemsLib::IQItemPtr item = CQSyncMLUtils::CreateItem();
        CQSyncMLUtils::SetProperty(item, L"ItemType", TRE_NS, _variant_t(type));
        CQSyncMLUtils::SetProperty(item, L"GUID", TRE_NS, _variant_t(IdOf(item).c_str()));
        CQSyncMLUtils::SetProperty(item, L"Title", TRE_NS, _variant_t(title.c_str()));
        return item;
    }
    QItemsLib::IQItemPtr Photo(const std::wstring& name)
    {
        QItemsLib::IQItemPtr item = Item(L"image/jpeg", name);
        CQSyncMLUtils::SetProperty(item, L"URI", TRE_NS, _variant_t(Jpeg(name).c_str()));
        return item;
    }
    static QItemsLib::IQItemPtr Link(const QItemsLib::IQItemPtr& from, const QItemsLib::IQItemPtr& to, long linkType)
    {
        QItemsLib::IQItemPtr link = CQSyncMLUtils::CreateItem();
        CQSyncMLUtils::SetProperty(link, L"GUID", TRE_NS, _variant_t(IdOf(link).c_str()));
        CQSyncMLUtils::SetProperty(link, L"FromGUID", TRE_NS, _variant_t(IdOf(from).c_str()));
        CQSyncMLUtils::SetProperty(link, L"ToGUID", TRE_NS, _variant_t(IdOf(to).c_str()));
        CQSyncMLUtils::SetProperty(link, L"LinkType", TRE_NS, _variant_t(linkType));
        return link;
    }
    static QItemsLib::IQEnumPtr List(std::initializer_list<QItemsLib::IQItemPtr> items)
    {
        QItemsLib::IQEnumPtr list = CQSyncMLUtils::CreateItemList();
        for (const auto& item : items)
            CQSyncMLUtils::AppendItem(list, item);
        return list;
    }
    static IQEnum* Raw(const QItemsLib::IQEnumPtr& list) { return reinterpret_cast<IQEnum*>(list.GetInterfacePtr()); }

    // A query of the phone's own store.
    Rows Query(const std::string& sql)
    {
        Rows rows;
        sqlite3* db = nullptr;
        const std::string path = QTestNarrow(m_phone + L"\\C\\Data\\QSync\\QDataStore.db");
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return rows;
        }
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                std::vector<std::string> row;
                for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                    const unsigned char* text = sqlite3_column_text(statement, c);
                    row.push_back(text ? reinterpret_cast<const char*>(text) : "");
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }
    size_t Count(const std::string& sql) { return Query(sql).size(); }
    size_t ImagesTitled(const std::string& title)
    {
        return Count("SELECT * FROM Object1 o, Image1 i WHERE o.ObjectId = i.ObjectId AND i.Title = '" + title + "'");
    }

    // A photo album: two photos linked from the album, the first with an embedded tag.
    struct Album {
        QItemsLib::IQItemPtr album, photo1, photo2, tag, link1, link2, tagLink;
    };
    Album MakeAlbum()
    {
        Album a;
        a.album = Item(L"application/vnd.zelvar.tre.album", L"Holiday");
        a.photo1 = Photo(L"beach.jpg");
        a.photo2 = Photo(L"hills.jpg");
        a.tag = Item(L"application/vnd.zelvar.tre.tag", L"Sea");
        a.link1 = Link(a.album, a.photo1, 0);
        a.link2 = Link(a.album, a.photo2, 0);
        a.tagLink = Link(a.photo1, a.tag, 1);
        return a;
    }

    // Checks the progress counters of a session's events: they never fall, Done stays within Total,
    // and the last ones reach their totals.
    static void ExpectProgressToTotals(const std::vector<QItemsLib::IQItemPtr>& events, long method)
    {
        std::vector<QItemsLib::IQItemPtr> progress = OfType(events, Q_EVENT_PROGRESS);
        ASSERT_FALSE(progress.empty());
        LONGLONG lastDone = 0;
        for (const auto& event : progress) {
            EXPECT_EQ(method, EventLong(event, L"Method"));
            const LONGLONG done = EventValue(event, L"Done").llVal;
            EXPECT_GE(done, lastDone);
            EXPECT_LE(done, EventValue(event, L"Total").llVal);
            lastDone = done;
        }
        const QItemsLib::IQItemPtr& last = progress.back();
        EXPECT_EQ(EventValue(last, L"Total").llVal, EventValue(last, L"Done").llVal);
        EXPECT_EQ(EventValue(last, L"TotalItemCount").llVal, EventValue(last, L"DoneItemCount").llVal);
        EXPECT_GT(EventValue(last, L"TotalItemCount").llVal, 0);
    }

    // The phone's configuration cache lies in the registry that every test program of the run
    // shares, keyed by the serial number; the programs of this fixture run side by side.
    const std::wstring m_serial = L"QS" + std::to_wstring(GetCurrentProcessId());
    CVexaSimControl m_vexa;
    CSyncMLSimControl m_engine;
    std::wstring m_root, m_phone, m_pc;
    CComPtr<IQTransfer> m_storage, m_sync;
    CComPtr<EventCollector> m_collector;
    std::vector<HRESULT> m_hookResults;
    std::vector<std::wstring> m_hookTexts;
    std::atomic<long long> m_abortMs{0};
};

