/*
 * Plays one exchange between the PC and a simulated phone's diary application. Run finds the
 * phone's transfer object and subscribes the shared event sink to it, puts an object into the
 * phone's outbox, builds the list to send, and calls Send while Answer is installed as the sink's
 * item handler. Answer is thus called from the sink's Invoke, not by Run itself, and it replies
 * through m_transfer, which FindTransfer must have set first. The destructor removes the handler
 * and ends the subscription, whichever way Run was left.
 */
#include "QHostDiaryRound.h"

#include "QEventLib.h"
#include "QHostItems.h"
#include "QHostOutput.h"
#include "QHostRound.h"
#include "QSyncMLNamespaces.h"
#include "VexaSimControl.h"

using namespace qhost;

namespace {

constexpr long kAnswerEachItem = 0x01;
constexpr long kItemAccepted = 1;
// Must stay equal to kEventItemReceived in QHostEventSink.cpp, which reads the same EventType
// property.
constexpr int kEventItemReceived = 6;
constexpr int kPhotoCount = 2;
constexpr int kPhotoWidth = 320;
constexpr int kPhotoHeight = 240;

// The diary application's place on the phone (its folder, its outbox of objects for the PC).
const wchar_t* const kAppFolder = L"c:\\system\\Apps\\Daylume";
const wchar_t* const kPhoneObjectId = L"0a1b2c3d4e5f60718293a4b5c6d7e8f9";

// An empty type gives a bare item with neither ItemType nor GUID, as the enumerator's filter and
// the link need. A typed item carries its own library ID as its GUID property, so IdOf(item) is
// the value by which a link names it.
QItemsLib::IQItemPtr NewItem(const wchar_t* type)
{
    QItemsLib::IQItemPtr item(__uuidof(QItemsLib::QItem));
    if (*type) {
        Put(item, L"ItemType", TRE_NS, _variant_t(type));
        Put(item, L"GUID", TRE_NS, _variant_t(IdOf(item).c_str()));
    }
    return item;
}

void Add(const QItemsLib::IQEnumPtr& list, const QItemsLib::IQItemPtr& item)
{
    // The true makes the temporary variant take a reference of its own and release it afterwards;
    // the caller's smart pointer keeps its reference.
    list->Add(_variant_t(static_cast<IUnknown*>(item.GetInterfacePtr()), true), Missing());
}

bool WriteBytes(const std::wstring& path, const std::string& bytes)
{
    // CREATE_ALWAYS replaces the file of an earlier round, so nothing of the old document remains
    // behind the new one.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::string Ascii(const std::wstring& text)
{
    // Narrows character by character, which is right for ASCII only; both callers pass text built
    // from constants in this file.
    return std::string(text.begin(), text.end());
}

} // namespace

CQHostDiaryRound::CQHostDiaryRound(IUnknown* enumerator, CQHostEventSink* sink, CallReporter call, void* host)
    : m_enumerator(enumerator), m_sink(sink), m_call(call), m_host(host), m_cookie(0)
{
}

CQHostDiaryRound::~CQHostDiaryRound()
{
    // The handler holds a bare pointer to this object, so it must be gone before the object is,
    // also when an exception ended Run early.
    m_sink->SetItemHandler(nullptr);
    if (m_point && m_cookie) m_point->Unadvise(m_cookie);
}

// Asks for the transfers of one serial number, keeps the first of type daylume and connects the
// sink to it. Returns false when the call fails, no such transfer is listed or the subscription is
// refused.
bool CQHostDiaryRound::FindTransfer(const std::wstring& serialNumber)
{
    CComPtr<IQTransferEnum> enumerator;
    if (FAILED(m_enumerator->QueryInterface(IID_IQTransferEnum, reinterpret_cast<void**>(&enumerator)))) return false;
    QItemsLib::IQItemPtr filter = NewItem(L"");
    Put(filter, L"SerialNumber", TRANSFER_CONFIG_NS, _variant_t(serialNumber.c_str()));
    IQEnum* raw = nullptr;
    if (!m_call(m_host, enumerator->GetTransfers(reinterpret_cast<IQItem*>(filter.GetInterfacePtr()), &raw), enumerator,
                IID_IQTransferEnum, L"GetTransfers of the diary round's phone"))
        return false;
    // The false attaches the reference that GetTransfers handed out without adding another, so the
    // smart pointer's release balances it.
    QItemsLib::IQEnumPtr transfers(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
    // The test of m_transfer ends the search at the first match; an entry that does not offer
    // IQTransfer leaves it null and the search goes on.
    for (long i = 0; i < transfers->GetCount() && !m_transfer; ++i) {
        _variant_t entry = transfers->GetItem(_variant_t(i));
        CComQIPtr<IQTransferInfo> info(entry.punkVal);
        CComBSTR type;
        if (info && SUCCEEDED(info->get_Type(&type)) && type.m_str && std::wstring(type.m_str) == L"daylume")
            m_transfer = CComQIPtr<IQTransfer>(entry.punkVal);
    }
    if (!m_transfer) {
        QHostPrint(L"error: the phone %s has no diary transfer\n", serialNumber.c_str());
        return false;
    }
    CComQIPtr<IConnectionPointContainer> container(m_transfer);
    return container && SUCCEEDED(container->FindConnectionPoint(DIID__IQEventSink, &m_point)) &&
           SUCCEEDED(m_point->Advise(static_cast<IDispatch*>(m_sink), &m_cookie));
}

// The application's own object for the PC: a photo in its Image folder, its document in the outbox.
bool CQHostDiaryRound::PutPhoneObject(const std::wstring& serialNumber)
{
    CVexaSimControl sim;
    const std::wstring photoPath = std::wstring(kAppFolder) + L"\\Image\\taken-on-phone.jpg";
    // The files are written where PhonePath says, while the document's FileRef keeps the path as
    // the phone knows it, under c:\system\Apps\Daylume\Image.
    const std::wstring photo = sim.PhonePath(serialNumber, photoPath);
    const std::wstring outbox = sim.PhonePath(serialNumber, std::wstring(kAppFolder) + L"\\Outbox");
    if (photo.empty() || outbox.empty()) return false;
    CreateDirectoryW(outbox.c_str(), nullptr);
    // MakePhoto takes folder and name separately, so the file name is cut off the path here. An
    // empty result means failure, and then the document is not written.
    const std::wstring made = CQHostRound::MakePhoto(photo.substr(0, photo.find_last_of(L"\\/")), L"taken-on-phone.jpg", kPhotoWidth,
                                                     kPhotoHeight, RGB(200, 60, 60));
    const std::string document =
        "<Daylume Version=\"1.0\"><DaylumeData ID=\"" + Ascii(kPhoneObjectId) +
        "\" MobileFavourite=\"0\"><MetaObject Type=\"0\" Date=\"20110331T140509\" Name=\"taken on the phone\""
        " Tag=\"from the phone\"/><BinaryObject Version=\"3e8\"><Data BinaryType=\"image/jpeg\" FileRef=\"" +
        Ascii(photoPath) + "\" FileName=\"taken-on-phone.jpg\" Size=\"1\"/></BinaryObject></DaylumeData></Daylume>";
    return !made.empty() && WriteBytes(outbox + L"\\own.xml", document);
}

// Every received item is answered; the transfer takes the answer for the item it waits for.
void CQHostDiaryRound::Answer(const QItemsLib::IQItemPtr& event)
{
    QItemsLib::IQPropertiesPtr properties = event->GetProperties();
    if (properties->Exists(L"EventType", TRANSFER_EVENT_NS) == VARIANT_FALSE ||
        static_cast<long>(properties->GetItem(L"EventType", TRANSFER_EVENT_NS)) != kEventItemReceived)
        return;
    _variant_t value = properties->GetItem(L"Item", TRANSFER_EVENT_NS);
    // Both variant types keep their pointer in the same union slot and IDispatch derives from
    // IUnknown, so punkVal serves either. Any other type gives a null item, which gets no answer.
    QItemsLib::IQItemPtr item(value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH ? value.punkVal : nullptr);
    if (!item) return;
    const std::wstring type = Text(item, L"ItemType", TRE_NS);
    const std::wstring uri = Text(item, L"URI", TRE_NS);
    QHostPrint(L"  received %s%s%s\n", type.empty() ? static_cast<const wchar_t*>(item->GetKind()) : type.c_str(),
               uri.empty() ? L"" : L" ", uri.c_str());
    QItemsLib::IQEnumPtr items(__uuidof(QItemsLib::QEnum));
    Add(items, item);
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 1);
    LONG index = 0;
    long status = kItemAccepted;
    // The status is copied into the array, one status for the one item in the list.
    SafeArrayPutElement(array, &index, &status);
    _variant_t statuses;
    statuses.vt = VT_ARRAY | VT_I4;
    // From here the variant owns the array and destroys it on return; destroying it by hand as
    // well would free it twice.
    statuses.parray = array;
    m_transfer->SetItemStatus(reinterpret_cast<IQEnum*>(items.GetInterfacePtr()), statuses);
}

bool CQHostDiaryRound::Run(const std::wstring& serialNumber)
{
    QHostPrint(L"diary round with %s\n", serialNumber.c_str());
    if (!FindTransfer(serialNumber)) return false;
    // The phone's object has to lie in the outbox before Send starts the request.
    if (!PutPhoneObject(serialNumber)) {
        QHostPrint(L"error: cannot put an object into the diary application of %s\n", serialNumber.c_str());
        return false;
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"qhost-diary";
    // The result is not tested because the folder may exist from an earlier round; an unusable
    // folder shows as an empty path from MakePhoto.
    CreateDirectoryW(folder.c_str(), nullptr);
    QItemsLib::IQEnumPtr items(__uuidof(QItemsLib::QEnum));
    const COLORREF colors[kPhotoCount] = {RGB(30, 110, 200), RGB(40, 160, 70)};
    QItemsLib::IQItemPtr firstPhoto;
    for (int i = 0; i < kPhotoCount; ++i) {
        const std::wstring name = L"diary" + std::to_wstring(i + 1) + L".jpg";
        const std::wstring path = CQHostRound::MakePhoto(folder, name, kPhotoWidth, kPhotoHeight, colors[i]);
        if (path.empty()) {
            QHostPrint(L"error: cannot write the photo %s\n", name.c_str());
            return false;
        }
        QItemsLib::IQItemPtr photo = NewItem(L"image/jpeg");
        Put(photo, L"Title", TRE_NS, _variant_t(name.c_str()));
        Put(photo, L"URI", TRE_NS, _variant_t(path.c_str()));
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // Stays 0 when the file cannot be opened, and the photo is then listed with Size 0.
        LARGE_INTEGER size = {};
        if (file != INVALID_HANDLE_VALUE) {
            GetFileSizeEx(file, &size);
            CloseHandle(file);
        }
        Put(photo, L"Size", TRE_NS, _variant_t(static_cast<LONGLONG>(size.QuadPart)));
        Add(items, photo);
        if (!firstPhoto) firstPhoto = photo;
    }
    QItemsLib::IQItemPtr note = NewItem(L"text/plain");
    Put(note, L"Text", ZELVARPHOTOS_NS, _variant_t(L"A note from the host"));
    Add(items, note);
    QItemsLib::IQItemPtr tag = NewItem(L"application/vnd.zelvar.tre.tag");
    Put(tag, L"Title", TRE_NS, _variant_t(L"holiday"));
    Add(items, tag);
    QItemsLib::IQItemPtr link = NewItem(L"");
    // The link joins two items already in the list by their GUID values: diary1.jpg to the tag
    // "holiday".
    Put(link, L"FromGUID", TRE_NS, _variant_t(IdOf(firstPhoto).c_str()));
    Put(link, L"ToGUID", TRE_NS, _variant_t(IdOf(tag).c_str()));
    Add(items, link);

    // Installed before Send so that an item received while the request runs finds its handler.
    m_sink->SetItemHandler([this](const QItemsLib::IQItemPtr& event) { Answer(event); });
    QHostPrint(L"send: %d photos, a note and a tag; every received item answered\n", kPhotoCount);
    const bool sent = m_call(m_host, m_transfer->Send(reinterpret_cast<IQEnum*>(items.GetInterfacePtr()),
                                                      _variant_t(kAnswerEachItem)),
                             m_transfer, IID_IQTransfer, L"Send to the diary phone");
    CComQIPtr<IQEventControl> control(m_transfer);
    VARIANT_BOOL delivered = VARIANT_FALSE;
    // The flush comes before the handler is removed, so events still queued can reach Answer. It
    // also runs after a failed Send.
    if (control) control->FlushEvents(_variant_t(-1L), &delivered);
    m_sink->SetItemHandler(nullptr);
    if (!sent) return false;
    QHostPrint(L"diary round complete\n");
    return true;
}
