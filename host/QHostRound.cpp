/*
 * Runs one round trip with a phone. Run first has FindTransfers pick the phone's storage and sync
 * transfers and subscribe the sink to both, then sends through storage and lists, fetches and
 * deletes through sync. After each request it passes the result to the host's reporter, flushes
 * the transfer's events and only then decides whether to go on, so a failed step ends the round.
 * Lists and items are COM objects; Raw and the attaching pointers carry them between the two
 * declarations of the same interfaces.
 */
#include "QHostRound.h"

#include <atlbase.h>

#include "KImage.h"
#include "QEventLib.h"
#include "QHostItems.h"
#include "QHostOutput.h"
#include "QSyncMLNamespaces.h"

using namespace qhost;

namespace {

constexpr long kFetchThumbnails = 0x02;
constexpr int kPhotoCount = 3;
constexpr int kPhotoWidth = 640;
constexpr int kPhotoHeight = 480;

// Lends the list's pointer without adding a reference, so the result is good only while the list
// lives. The cast relies on both IQEnum declarations having the same layout.
IQEnum* Raw(const QItemsLib::IQEnumPtr& list)
{
    return reinterpret_cast<IQEnum*>(list.GetInterfacePtr());
}

} // namespace

// The enumerator and the sink are kept as plain pointers with no reference of their own; the
// caller keeps them, and host, alive as long as this object is in use.
CQHostRound::CQHostRound(IUnknown* enumerator, IDispatch* sink, CallReporter call, void* host)
    : m_enumerator(enumerator), m_sink(sink), m_call(call), m_host(host)
{
}

// The reporter's bool decides whether the round goes on. The interface is fixed to IQTransfer, so
// the call on the enumerator in FindTransfers goes to m_call directly with its own IID.
bool CQHostRound::Report(HRESULT hr, IUnknown* object, const wchar_t* what)
{
    return m_call(m_host, hr, object, IID_IQTransfer, what);
}

bool CQHostRound::FindTransfers(const std::wstring& serialNumber)
{
    CComPtr<IQTransferEnum> enumerator;
    if (FAILED(m_enumerator->QueryInterface(IID_IQTransferEnum, reinterpret_cast<void**>(&enumerator)))) return false;
    // With an empty type NewItem sets no properties, so the serial number is the only one put on
    // the filter.
    QItemsLib::IQItemPtr filter = NewItem(L"", L"");
    Put(filter, L"SerialNumber", TRANSFER_CONFIG_NS, _variant_t(serialNumber.c_str()));
    IQEnum* raw = nullptr;
    if (!m_call(m_host, enumerator->GetTransfers(reinterpret_cast<IQItem*>(filter.GetInterfacePtr()), &raw), enumerator,
                IID_IQTransferEnum, L"GetTransfers of the round's phone"))
        return false;
    // false takes over the reference GetTransfers returned; adding another would leak the list.
    QItemsLib::IQEnumPtr transfers(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
    for (long i = 0; i < transfers->GetCount(); ++i) {
        // entry owns the object behind punkVal and has to outlive both queries below.
        _variant_t entry = transfers->GetItem(_variant_t(i));
        CComQIPtr<IQTransferInfo> info(entry.punkVal);
        CComBSTR type;
        if (!info || FAILED(info->get_Type(&type))) continue;
        CComQIPtr<IQTransfer> transfer(entry.punkVal);
        const std::wstring text = type.m_str ? static_cast<const wchar_t*>(type.m_str) : L"";
        // If several transfers have the same type, the last one listed is used.
        if (text == L"storage") m_storage = transfer;
        if (text == L"sync") m_sync = transfer;
    }
    // Both are needed: the photos go out through storage, while listing, fetching and deleting use
    // sync.
    if (!m_storage || !m_sync) {
        QHostPrint(L"error: the phone %s has no storage and sync transfers\n", serialNumber.c_str());
        return false;
    }
    return Subscribe(m_storage) && Subscribe(m_sync);
}

bool CQHostRound::Subscribe(IUnknown* transfer)
{
    CComQIPtr<IConnectionPointContainer> container(transfer);
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (!container || FAILED(container->FindConnectionPoint(DIID__IQEventSink, &point)) ||
        FAILED(point->Advise(m_sink, &cookie)))
        return false;
    // Unadvise needs the same connection point and cookie, so they are stored as a pair for the
    // end of Run.
    m_subscriptions.emplace_back(point, cookie);
    return true;
}

// Run calls this after a request whether it worked or not, before acting on the result. A transfer
// without IQEventControl is passed over.
void CQHostRound::Flush(IUnknown* transfer)
{
    CComQIPtr<IQEventControl> control(transfer);
    VARIANT_BOOL delivered = VARIANT_FALSE;
    if (control) control->FlushEvents(_variant_t(-1L), &delivered);
}

QItemsLib::IQItemPtr CQHostRound::NewItem(const wchar_t* type, const std::wstring& title)
{
    QItemsLib::IQItemPtr item(__uuidof(QItemsLib::QItem));
    // type must not be null. An empty one leaves the item bare, which the filter and the album
    // links need: without an ItemType, the listing in Run can tell a link from a photo.
    if (*type) {
        Put(item, L"ItemType", TRE_NS, _variant_t(type));
        Put(item, L"GUID", TRE_NS, _variant_t(IdOf(item).c_str()));
        Put(item, L"Title", TRE_NS, _variant_t(title.c_str()));
    }
    return item;
}

// The folder has to exist already; Run creates it before the first call.
std::wstring CQHostRound::MakePhoto(const std::wstring& folder, const std::wstring& name, int width, int height,
                                    COLORREF color)
{
    const std::wstring path = folder + L"\\" + name;
    CKImage image;
    image.Create(width, height, 24, 0);
    HDC dc = image.GetDC();
    RECT all = {0, 0, width, height};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &all, brush);
    // FillRect does not select the brush into the DC, so it can be deleted right away.
    DeleteObject(brush);
    image.ReleaseDC();
    return SUCCEEDED(image.Save(path.c_str())) ? path : std::wstring();
}

bool CQHostRound::Run(const std::wstring& serialNumber)
{
    QHostPrint(L"round with %s\n", serialNumber.c_str());
    if (!FindTransfers(serialNumber)) return false;

    // Photos made here, an album that links them.
    wchar_t temp[MAX_PATH];
    // GetTempPathW ends its path with a backslash, so the folder name is appended without one.
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"qhost-photos";
    // The result is not needed: the folder may be there from an earlier round, and one that could
    // not be made shows up when MakePhoto fails to save.
    CreateDirectoryW(folder.c_str(), nullptr);
    QItemsLib::IQEnumPtr items(__uuidof(QItemsLib::QEnum));
    QItemsLib::IQItemPtr album = NewItem(L"application/vnd.zelvar.tre.album", L"Holiday");
    // true adds a reference for the variant, so album keeps its own and can still be read for the
    // links below.
    items->Add(_variant_t(static_cast<IUnknown*>(album.GetInterfacePtr()), true), Missing());
    const COLORREF colors[kPhotoCount] = {RGB(30, 110, 200), RGB(220, 180, 40), RGB(40, 160, 70)};
    for (int i = 0; i < kPhotoCount; ++i) {
        const std::wstring name = L"photo" + std::to_wstring(i + 1) + L".jpg";
        const std::wstring path = MakePhoto(folder, name, kPhotoWidth, kPhotoHeight, colors[i]);
        if (path.empty()) {
            QHostPrint(L"error: cannot write the photo %s\n", name.c_str());
            return false;
        }
        QItemsLib::IQItemPtr photo = NewItem(L"image/jpeg", name);
        Put(photo, L"URI", TRE_NS, _variant_t(path.c_str()));
        QItemsLib::IQItemPtr link = NewItem(L"", L"");
        // NewItem sets no GUID on an untyped item, so the link gets its own here; FromGUID and
        // ToGUID then tie the album to the photo. With three photos the list holds 1 + 3 * 2 = 7
        // items.
        Put(link, L"GUID", TRE_NS, _variant_t(IdOf(link).c_str()));
        Put(link, L"FromGUID", TRE_NS, _variant_t(IdOf(album).c_str()));
        Put(link, L"ToGUID", TRE_NS, _variant_t(IdOf(photo).c_str()));
        items->Add(_variant_t(static_cast<IUnknown*>(photo.GetInterfacePtr()), true), Missing());
        items->Add(_variant_t(static_cast<IUnknown*>(link.GetInterfacePtr()), true), Missing());
    }
    QHostPrint(L"send: %d photos and an album with its links\n", kPhotoCount);
    // The outcome is kept in sent so that the events are flushed even when the request failed.
    const bool sent = Report(m_storage->Send(Raw(items), _variant_t(0L)), m_storage, L"Send");
    Flush(m_storage);
    if (!sent) return false;

    QHostPrint(L"enum: what the phone holds\n");
    IQEnum* raw = nullptr;
    const bool listed = Report(m_sync->Enum(_variant_t(0L), _variant_t(), &raw), m_sync, L"Enum");
    Flush(m_sync);
    if (!listed) return false;
    QItemsLib::IQEnumPtr held(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
    QItemsLib::IQEnumPtr photos(__uuidof(QItemsLib::QEnum));
    for (long i = 0; i < held->GetCount(); ++i) {
        // The smart pointer takes its own reference before the temporary variant is destroyed at
        // the end of the statement.
        QItemsLib::IQItemPtr item(held->GetItem(_variant_t(i)).punkVal);
        if (Text(item, L"ItemType", TRE_NS).empty()) continue; // a link between two of them
        QHostPrint(L"  %s  %s  %s\n", Text(item, L"ItemType", TRE_NS).c_str(), Text(item, L"Title", TRE_NS).c_str(),
                   Text(item, L"StoragePath", TRANSFER_ITEM_NS).c_str());
        // The JPEG entries gathered here are the ones the fetch and delete steps work on.
        if (Text(item, L"ItemType", TRE_NS) == L"image/jpeg")
            photos->Add(_variant_t(static_cast<IUnknown*>(item.GetInterfacePtr()), true), Missing());
    }
    if (photos->GetCount() == 0) {
        QHostPrint(L"error: the phone lists none of the photos\n");
        return false;
    }

    QHostPrint(L"fetch: a thumbnail of the first photo\n");
    QItemsLib::IQEnumPtr first(__uuidof(QItemsLib::QEnum));
    first->Add(photos->GetItem(_variant_t(0L)), Missing());
    // raw can be reused: held has already taken over the reference from Enum, and result takes
    // over this one.
    const bool fetched = Report(m_sync->Fetch(Raw(first), _variant_t(kFetchThumbnails), &raw), m_sync, L"Fetch");
    Flush(m_sync);
    if (!fetched) return false;
    QItemsLib::IQEnumPtr result(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
    if (result->GetCount() > 0) {
        QItemsLib::IQItemPtr thumbnail(result->GetItem(_variant_t(0L)).punkVal);
        const std::wstring path = Text(thumbnail, L"URI", TRE_NS);
        CKImage image;
        image.Load(path);
        QHostPrint(L"  thumbnail %s: %d x %d\n", path.c_str(), image.GetWidth(), image.GetHeight());
    }

    QHostPrint(L"delete: the %ld photos on the phone\n", photos->GetCount());
    const bool deleted = Report(m_sync->Delete(Raw(photos), _variant_t(0L)), m_sync, L"Delete");
    Flush(m_sync);
    if (!deleted) return false;
    // Each subscription is ended with its own cookie before clear() drops the connection points.
    for (auto& subscription : m_subscriptions)
        subscription.first->Unadvise(subscription.second);
    m_subscriptions.clear();
    QHostPrint(L"round complete\n");
    return true;
}
