/*
 * Moves photos, messages, notes and their links between a PC host and one phone through a SyncML
 * engine session. Send, Enum, Delete and SetItemStatus claim the object, write a mode file to the
 * phone, start the engine and, unless asynchronous, wait for the end. The engine then calls back:
 * it asks for the outgoing count and objects, delivers incoming ones, and OnStatus closes the
 * session, clears its state and frees the claim. Fetch copies files directly and runs no session.
 * m_lock guards the item lists during callbacks, m_stateLock the stored error, index maps and
 * storage folders.
 */
#include "QSyncMLTransferObj.h"

#include <algorithm>
#include <memory>
#include <cmath>
#include <cwctype>
#include <unordered_map>
#include <unordered_set>

#include "KBufMalloc.h"
#include "KComBoundary.h"
#include "KCOMUtilities.h"
#include "KFileUtilities.h"
#include "KGUID.h"
#include "KImage.h"
#include "KImageProcessor.h"
#include "KLogging.h"
#include "KPerformanceTimer.h"
#include "KString.h"
#include "KVariant.h"
#include "KVersionHelper.h"
#include "QTREReader.h"
#include "QTRSConversions.h"
#include "QTRSUtilities.h"

// The longest wait for an answer, 100 seconds: the host's start signal, its status for an item,
// and the session end that a synchronous Abort waits for.
DWORD CQSyncMLTransfer::s_answerWaitMs = 100000;
// How long Abort waits for a claimed request to reach its session before it concludes that there
// is none to stop.
DWORD CQSyncMLTransfer::s_sessionStartWaitMs = 5000;

namespace {

constexpr int kSyncMLSetupNumber = 10000;
// Progress counts ten-thousandths of an item. Three items give a total of 30000, and the second
// one half done gives (1 + 0.5) * 10000 = 15000.
constexpr LONGLONG kProgressScale = 10000;
constexpr DWORD kFileOperationCopy = 512;
constexpr DWORD kOperationComplete = 100;
constexpr LONG kProgressFailed = static_cast<LONG>(0x80100010);
constexpr DWORD kAsynchronousFlag = 0x01000000;
constexpr DWORD kItemStatusWaitFlag = 0x01;
constexpr DWORD kCapturedFlag = 0x02;
// The mask covers the bits 0x02, 0x04 and 0x10. It includes kCapturedFlag, so a captured Send also
// gives up CopyTRS.
constexpr DWORD kNoCopyTRSFlags = 0x16;
// Shares its value with kCapturedFlag. Fetch reads the bit as a wish for thumbnails, Send reads it
// as captured, so a flag word has a meaning only together with its method.
constexpr DWORD kThumbnailFlag = 0x02;
constexpr int kDeleteHard = 2;
constexpr int kDeleteSoft = 3;
constexpr long kAcknowledgementsPerObject = 200;
// Room that must stay free on a phone storage after a file is copied, in the same unit as the file
// size and FreeMemory.
constexpr ULONGLONG kStorageReserve = 1000;
constexpr int kEndFlushMs = 3600;
constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 120;
constexpr DWORD kCopyFromPhone = 0x12;
constexpr DWORD kMediumAny = 1;
// Keeps the top twelve bits of an error code. 0x80400012 becomes 0x80400000 and counts as a
// failure of one file; 0x80100010 becomes 0x80100000 and does not. Fetch skips the item in the
// first case and ends in the second.
constexpr HRESULT kFileLevelMask = static_cast<HRESULT>(0xFFF00000);
constexpr HRESULT kFileLevelErrors = static_cast<HRESULT>(0x80400000);

enum ENGINE_STATUS { ENGINE_STATUS_DONE = 1, ENGINE_STATUS_STOPPED = 2, ENGINE_STATUS_BUSY = 3 };
// Values exchanged with the host and the engine. Acknowledged, ignore and skipped all lead to an
// acknowledgement for the phone; failed leads to none.
enum ITEM_STATUS { ITEM_STATUS_ACKNOWLEDGED = 1, ITEM_STATUS_FAILED = 2, ITEM_STATUS_IGNORE = 3, ITEM_STATUS_SKIPPED = 4 };

const wchar_t* const kModeSync = L"Sync";
const wchar_t* const kModeDoNotSend = L"DoNotSend";
const wchar_t* const kModeSendCaptured = L"SendCaptured";
const wchar_t* const kModeCopyTRS = L"CopyTRS";
const wchar_t* const kModeBrowseQC = L"BrowseQC";
const wchar_t* const kCopyTRSVersion = L"1.0";
const wchar_t* const kTypeSync = L"sync";
const wchar_t* const kTypeSMS = L"application/vnd.zelvar.tre.sms";
const wchar_t* const kTypeMMS = L"application/vnd.zelvar.tre.mms";
const wchar_t* const kTypeNote = L"text/plain";
const wchar_t* const kTypeJPEG = L"image/jpeg";

bool Equal(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// A variant that holds no integer counts as no flags: the request then runs synchronously and does
// not wait for item statuses.
DWORD ReadFlags(const VARIANT& flags)
{
    return CKVariant::IsInteger(flags) ? static_cast<DWORD>(CKVariant::ToInt(flags)) : 0;
}

// An unset value and an empty text look the same to the callers, which test only for an empty
// string.
std::wstring TextOf(const _variant_t& value)
{
    if (value.vt == VT_EMPTY || value.vt == VT_NULL)
        return std::wstring();
    return CKVariant::ToString(value);
}

std::wstring PropertyText(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns)
{
    return CQSyncMLUtils::HasProperty(item, name, ns) ? TextOf(CQSyncMLUtils::GetProperty(item, name, ns)) : std::wstring();
}

// An item without an ID can give a null string pointer, from which std::wstring must not be built,
// hence the test of the length.
std::wstring IdOf(const QItemsLib::IQItemPtr& item)
{
    const _bstr_t id = item->GetID();
    return id.length() ? std::wstring(static_cast<const wchar_t*>(id)) : std::wstring();
}

// Takes the variant by value, so the conversion never changes the caller's copy. ChangeType throws
// when the value cannot become an unsigned 64-bit number.
ULONGLONG ToUnsigned64(_variant_t value)
{
    if (value.vt != VT_UI8)
        value.ChangeType(VT_UI8);
    return value.ullVal;
}

_variant_t Unsigned64(ULONGLONG number)
{
    _variant_t value;
    value.vt = VT_UI8;
    value.ullVal = number;
    return value;
}

// Through the object's class factories: a creation by class id alone reads the registry each
// time, once per object of a session.
MSXML2::IXMLDOMDocument2Ptr NewDocument(CKCOMClassFactory& factory, CKCOMLock& lock)
{
    IUnknownPtr created;
    {
        // The lock covers the shared class factory only; the new document belongs to the caller
        // and is set up outside it.
        CKLockHolder hold(&lock);
        created = factory.CreateObject(__uuidof(MSXML2::DOMDocument30), L"MSXML2::DOMDocument30");
    }
    MSXML2::IXMLDOMDocument2Ptr document(created);
    // The conversion from IUnknown leaves a null pointer when the object lacks the interface, so
    // this is turned into an error here instead of a null call below.
    if (!document)
        _com_issue_error(E_NOINTERFACE);
    // MSXML 3.0 selects nodes with the older XSLPattern language by default; XPath expressions
    // need this property.
    document->setProperty(L"SelectionLanguage", _variant_t(L"XPath"));
    return document;
}

void PackageOf(const MSXML2::IXMLDOMDocument2Ptr& document, const std::wstring& text, VARIANT* object)
{
    CKBufMalloc bytes;
    CQSyncMLUtils::SaveToBuffer(document, bytes);
    // A plain VARIANT on purpose: its content passes to the caller by the bitwise copy at the end
    // and must not be cleared here. The caller's old value is released only after the package is
    // complete, so a failure before that leaves it untouched.
    VARIANT package;
    VariantInit(&package);
    CQTRSUtilities::CompileDataPackage(bytes, text, package);
    VariantClear(object);
    *object = package;
}

// Whether the PC path names a file that is no folder, with its size: one file-system query for
// what would otherwise be three. Paths the query does not answer take the long way.
bool PlainFileSize(const std::wstring& path, ULONGLONG& size)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    // A path with a wildcard names a pattern and not one file, so it goes to the separate checks
    // below, as does a path whose attributes cannot be read.
    if (path.find_first_of(L"*?") == std::wstring::npos &&
        GetFileAttributesExW(CKFileUtilities::GetUnicodePath(path).c_str(), GetFileExInfoStandard, &data)) {
        // The size comes in two halves: a high part of 1 and a low part of 0 make 4294967296
        // bytes.
        size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        // For a folder the size has already been written, so the caller may use it only when the
        // result is true.
        return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    if (!CKFileUtilities::FileExists(path) || CKFileUtilities::IsDirectory(path))
        return false;
    size = CKFileUtilities::GetFileSize(path);
    return true;
}

// A phone path that is meant to lie inside a phone folder: no parent or absolute step.
bool IsContainedRelativePath(const std::wstring& path)
{
    // Refuses an empty path, a leading separator and any colon, which would name a drive.
    if (path.empty() || path[0] == L'\\' || path[0] == L'/' || path.find(L':') != std::wstring::npos)
        return false;
    for (const std::wstring& part : CKStringHelper::TokenizeString(path, L"\\/")) {
        // Whole parts are compared: "a\..\b" is refused, while "a..b\c" passes because its dots
        // belong to a name.
        if (part == L"..")
            return false;
    }
    return true;
}

// As StringFromCLSID writes it: braces, upper-case digits.
std::wstring ClassIdText(const CLSID& clsid)
{
    std::wstring text = CKGUID::GUIDToString(clsid, false);
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towupper(c));
    return text;
}

} // namespace

// Claims the object for one request; a request that leaves its session running (asynchronous)
// keeps the claim until the session's end.
class CQSyncMLTransfer::CRequest {
public:
    // When the claim fails, ClaimRequest throws and this constructor does not complete. The
    // destructor then never runs, so the refused request cannot release the claim of the one that
    // holds it.
    explicit CRequest(CQSyncMLTransfer& owner) : m_owner(owner) { m_owner.ClaimRequest(); }
    ~CRequest()
    {
        // m_started is still set when the session outlives the call. OnStatus then releases the
        // claim; releasing it here would let a second request in beside the running session.
        if (!m_owner.m_started)
            m_owner.m_requestRunning = false;
    }
    CRequest(const CRequest&) = delete;
    CRequest& operator=(const CRequest&) = delete;

private:
    CQSyncMLTransfer& m_owner;
};

// ---- life -----------------------------------------------------------------------------------

CQSyncMLTransfer::CQSyncMLTransfer()
    : m_captured(false), m_copyTRS(false), m_sendSession(false), m_copyTRSAbort(false), m_databaseMissing(false),
      m_databaseMissingReport(false), m_requestRunning(false), m_fetchRunning(false), m_countGiven(false)
{
    m_engineNumber = kSyncMLSetupNumber;
}

CQSyncMLTransfer::~CQSyncMLTransfer() = default;

// The idle event is manual-reset and starts signalled, because no session runs yet; StartSession
// resets it, and the end of the session or a failed start sets it again. The lists are reached
// through std::addressof since the & operator of a COM smart pointer releases the held interface
// and yields the address of the raw pointer.
HRESULT CQSyncMLTransfer::FinalConstruct()
{
    K_FUNCTION(L"CQSyncMLTransfer::FinalConstruct");
    // The outer handler turns every exception into E_FAIL: ATL expects an HRESULT from
    // FinalConstruct.
    try {
        K_TRY {
            FinalConstructBase(true);
            m_startSendEvent.Init(FALSE, FALSE, nullptr);
            m_idleEvent.Reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
            K_THROW_LAST_ERROR_IF(!m_idleEvent.Get());
            for (QItemsLib::IQEnumPtr* list : {std::addressof(m_hardDeletes), std::addressof(m_softDeletes), std::addressof(m_linkType1Links), std::addressof(m_sendList),
                                               std::addressof(m_embeddedObjects), std::addressof(m_otherLinks), std::addressof(m_acknowledgements)})
                *list = CreateItemList();
            m_allowReceive = true;
            return S_OK;
        }
        K_CATCH_RETHROW
    } catch (...) {
        const CKException error = KCurrentException(K_SITE);
        CKLogging::Log(KLOG_DEBUG, L"Exception caught in %s (%s : %d)\n", kFunctionName_, K_WFILE, __LINE__);
        CKLogging::Log(KLOG_DEBUG, L"%s\n", error.GetDescription(7).c_str());
        return E_FAIL;
    }
}

void CQSyncMLTransfer::FinalRelease()
{
    // The order matters: Clear needs the lists, so they are dropped only after it, and the
    // temporary folder goes once the session state and the phone connection are gone. A failure is
    // logged and not rethrown, since the last Release has nobody to hand it to.
    K_FUNCTION(L"CQSyncMLTransfer::FinalRelease");
    FinalReleaseBase();
    K_TRY {
        Clear();
        ClearStoredError();
        CQSyncMLTransferBase<CQSyncMLTransfer>::Clear();
        m_vexaAPI.Uninitialize();
        for (QItemsLib::IQEnumPtr* list : {std::addressof(m_enumResult), std::addressof(m_hardDeletes), std::addressof(m_softDeletes), std::addressof(m_linkType1Links), std::addressof(m_sendList),
                                           std::addressof(m_embeddedObjects), std::addressof(m_otherLinks), std::addressof(m_acknowledgements)})
            *list = nullptr;
        m_targetStorage = nullptr;
        m_aborted = false;
        m_databaseMissing = false;
        CKFileUtilities::DeleteDirectory(GetTempFolder());
        m_classFactory.Clear();
    }
    K_CATCH_LOG
}

// Pending acknowledgements are kept: the next session sends them. The disconnected flag is the
// device notifications' and the engine's to change.
void CQSyncMLTransfer::Clear()
{
    // Runs before Send and Enum fill the lists and again at the end of each session. It leaves
    // m_aborted and the stored error alone, because a waiting request reads them after OnStatus
    // has already cleared the rest. Received files in the PC's temporary folder go too, so the
    // host must have had its events first.
    K_FUNCTION(L"CQSyncMLTransfer::Clear");
    K_TRY {
        {
            CKLockHolder hold(&m_stateLock);
            m_outgoingIndexMap.clear();
            m_incomingStatusMap.clear();
        }
        m_deleteIndexMap.clear();
        m_acknowledgementIndexMap.clear();
        for (QItemsLib::IQEnumPtr* list :
             {std::addressof(m_sendList), std::addressof(m_embeddedObjects), std::addressof(m_linkType1Links), std::addressof(m_otherLinks), std::addressof(m_ignoredItems), std::addressof(m_hardDeletes), std::addressof(m_softDeletes)}) {
            // A list can still be null, for instance when construction stopped early, and is then
            // passed over.
            if (*list)
                (*list)->Clear();
        }
        m_totalItemCount = 0;
        m_doneItemCount = 0;
        m_total = 0;
        m_done = 0;
        m_started = false;
        m_copyTRSAbort = false;
        m_countGiven = false;
        ClearPCTempFolder();
    }
    K_CATCH_RETHROW
}

void CQSyncMLTransfer::ClearStoredError()
{
    CKLockHolder hold(&m_stateLock);
    m_storedError.Clear();
}

std::wstring CQSyncMLTransfer::GetTransferUID(const wchar_t* serialNumber)
{
    return CreateTransferUID(serialNumber, L"-trs");
}

STDMETHODIMP CQSyncMLTransfer::InterfaceSupportsErrorInfo(REFIID iid)
{
    const IID* const supported[] = {&IID_IQSyncMLTransferInit, &IID_IQTransferInfo, &IID_IQTransferInfo2, &IID_IQTransfer,
                                    &IID_IQSyncMLData,         &IID_IQSyncMLEvents, &IID_IQEventControl};
    for (const IID* candidate : supported) {
        if (InlineIsEqualGUID(*candidate, iid))
            return S_OK;
    }
    return S_FALSE;
}

// ---- Init and the phone's configuration -----------------------------------------------------

STDMETHODIMP CQSyncMLTransfer::Init(BSTR strSerialNumber, IQItem* piConfig)
{
    K_FUNCTION(L"CQSyncMLTransfer::Init");
    K_COM_TRY {
        CKLockHolder hold(&m_lock);
        CheckFirstInit(false); // the lock covers the whole Init
        const std::wstring serialNumber = strSerialNumber ? strSerialNumber : L"";
        m_serialNumber = serialNumber;
        if (piConfig)
            m_configuration = QItemsLib::IQItemPtr(reinterpret_cast<QItemsLib::IQItem*>(piConfig))->Clone();
        else
            m_configuration = CKCOMUtils::CreateObject(__uuidof(QItemsLib::QItem), L"QItemsLib::QItem", CLSCTX_ALL);
        K_THROW_IF(!m_configuration, K_ERROR_UNDEFINED);
        CQSyncMLUtils::SetProperty(m_configuration, L"TransferCLSID", TRANSFER_CONFIG_NS,
                                   _variant_t(ClassIdText(CLSID_QSyncMLTransfer).c_str()));
        CQSyncMLUtils::SetProperty(m_configuration, L"TransferEnumCLSID", TRANSFER_CONFIG_NS,
                                   _variant_t(ClassIdText(CLSID_QSyncMLTransferEnum).c_str()));
        if (!CQSyncMLUtils::HasProperty(m_configuration, L"TransferType", TRANSFER_CONFIG_NS))
            CQSyncMLUtils::SetProperty(m_configuration, L"TransferType", TRANSFER_CONFIG_NS, _variant_t(kTypeSync));
        m_allowReceive = PropertyText(m_configuration, L"TransferType", TRANSFER_CONFIG_NS) == kTypeSync;
        CQSyncMLUtils::SetProperty(m_configuration, L"UID", TRANSFER_CONFIG_NS, _variant_t(GetTransferUID(nullptr).c_str()));
        CQSyncMLUtils::SetProperty(m_configuration, L"SerialNumber", TRANSFER_CONFIG_NS, _variant_t(serialNumber.c_str()));
        ConnectToPhone(serialNumber, L"QfabSync", L"./QDataStore", L"application/vnd.zelvar.qfab+xml");
        m_initialized = true;
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLTransferInit)
}

// Its failures are named by UpdateConfigurationFromDevice's entry.
void CQSyncMLTransfer::ApplyCapability(const MSXML2::IXMLDOMDocument2Ptr& capability)
{
    m_acceptedTypes = CQDeviceInfo::LoadAcceptedItemTypes(capability);
    {
        // Parsed before the lock is taken, so the lock is held only for the assignment.
        // SelectTargetStorage reads the map under the same lock.
        std::map<std::wstring, std::wstring> folders = CQDeviceInfo::LoadQCTempFolders(capability);
        CKLockHolder hold(&m_stateLock);
        m_storageFolders = folders;
    }
    // CopyTRS is used only when this version equals "1.0" exactly; Send empties the text to switch
    // it off.
    m_copyTRSVersion = CQDeviceInfo::GetCopyTRSVersion(capability);
    PublishAcceptedTypes();
    CQSyncMLUtils::SetProperty(m_configuration, SYNCML_PROPERTY_COPYTRS, SYNCML_NS,
                               _variant_t(CKVersionHelper::Compare(m_copyTRSVersion, kCopyTRSVersion) == 0));
}

// Tells the host that a slow operation is still going on, under the method that is running. A
// failure is only logged, as a timer callback has no caller that could use it.
void CQSyncMLTransfer::OnWaitableTimerTimeout()
{
    K_FUNCTION(L"CQSyncMLTransfer::OnWaitableTimerTimeout");
    K_TRY {
        DispatchEvent(m_method, Q_EVENT_STILL_WORKING, IUnknownPtr());
    }
    K_CATCH_LOG
}

void CQSyncMLTransfer::UpdateAccepetedTypes()
{
    // The list is emptied first, so a property that cannot be read leaves no accepted types rather
    // than those of an earlier configuration.
    K_FUNCTION(L"CQSyncMLTransfer::UpdateAccepetedTypes");
    K_TRY {
        m_acceptedTypes.clear();
        m_acceptedTypes = CKVariant::VariantToStringVector(
            CQSyncMLUtils::GetProperty(m_configuration, L"AcceptedTypes", TRANSFER_CONFIG_NS));
    }
    K_CATCH_RETHROW
}

// ---- information ----------------------------------------------------------------------------

bool CQSyncMLTransfer::HostChoosesReceive(const wchar_t* function)
{
    // Stands in for the variable that K_FUNCTION declares, so an error raised here carries the
    // name of the calling method.
    const wchar_t* const kFunctionName_ = function;
    K_THROW_IF(!m_configuration, K_ERROR_NOT_INITIALIZED);
    return Equal(PropertyText(m_configuration, L"TransferType", TRANSFER_CONFIG_NS), kTypeSync);
}

STDMETHODIMP CQSyncMLTransfer::QueryCapability(long lCapability, VARIANT_BOOL* pbSupported)
{
    K_FUNCTION(L"CQSyncMLTransfer::QueryCapability");
    K_COM_TRY {
        K_THROW_IF(!pbSupported, K_ERROR_INVALID_PARAMETER);
        CKLockHolder hold(&m_lock);
        *pbSupported = VARIANT_FALSE;
        switch (lCapability) {
        case 1: case 3: case 4: case 5: case 7: case 8:
            *pbSupported = VARIANT_TRUE;
            break;
        // Receiving is the one capability that depends on the configuration. Before Init there is
        // none, and the answer is no. An unknown capability number also answers no, with S_OK.
        case 2:
            if (m_configuration && PropertyText(m_configuration, L"TransferType", TRANSFER_CONFIG_NS) == kTypeSync)
                *pbSupported = VARIANT_TRUE;
            break;
        default:
            break;
        }
        return S_OK;
    }
    K_CATCH_COM(IID_IQTransfer)
}

// Tells whether the last CopyTRS send found no database file at the path the phone named. The flag
// outlives its session, because Clear does not touch it, and the next CopyTRS send resets it.
STDMETHODIMP CQSyncMLTransfer::CopyTRSFailedOnOOM(VARIANT_BOOL* pbFailed)
{
    K_FUNCTION(L"CQSyncMLTransfer::CopyTRSFailedOnOOM");
    K_COM_TRY {
        K_THROW_IF(!pbFailed, K_ERROR_INVALID_PARAMETER);
        CKLockHolder hold(&m_lock);
        *pbFailed = m_databaseMissing ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    K_CATCH_COM(IID_IQTransfer)
}

// ---- requests -------------------------------------------------------------------------------

void CQSyncMLTransfer::ClaimRequest()
{
    K_FUNCTION(L"CQSyncMLTransfer::ClaimRequest");
    CKLockHolder hold(&m_lock);
    // Test and claim are one atomic step, so of two threads only one gets through. m_started is
    // tested first: while a session runs, the claim flag is not touched at all. The lock keeps the
    // claim in step with Delete, which reads both flags under it.
    bool expected = false;
    CheckNoOtherRequest(m_started || !m_requestRunning.compare_exchange_strong(expected, true));
}

// The mode file must be on the phone before the engine starts, because it tells the phone what to
// do in the session. The events are reset before the start as well; reset later, they could wipe
// out a signal from an early callback.
void CQSyncMLTransfer::StartSession(const wchar_t* mode)
{
    K_FUNCTION(L"CQSyncMLTransfer::StartSession");
    K_TRY {
        const std::wstring text = CQTRSUtilities::GetQSyncInitFileAsXML(mode, m_configuration);
        CQTRSUtilities::WriteSyncInitFileToQC(m_vexaAPI, m_serialNumber, text);
        ResetSessionEvents();
        ResetEvent(m_idleEvent.Get());
        m_countGiven = false;
        // Set before the engine starts: its first callbacks already belong to the session.
        m_started = true;
        bool running = false;
        try {
            // False means that no session was started here.
            running = StartSync();
        } catch (...) {
            // Undone so that the request's destructor releases the claim and the object is idle
            // again. With m_started left set, every later request would be refused.
            m_started = false;
            SetEvent(m_idleEvent.Get());
            throw;
        }
        if (!running) {
            // The connection is another application's: no session, no end status will come.
            m_started = false;
            SetEvent(m_idleEvent.Get());
            return;
        }
        m_startedEvent.SetEvent();
    }
    K_CATCH_RETHROW
}

// The end of the session is signalled once, by its end status (or the phone's removal).
HRESULT CQSyncMLTransfer::WaitForSession()
{
    // An asynchronous request returns at once; its outcome reaches the host through events only.
    if (m_asynchronous)
        return S_OK;
    // Has no time limit, as the length of a session depends on the number and size of its files.
    // OnStatus releases the wait after it has cleared the session's state.
    m_finishedEvent.WaitForEvent(INFINITE);
    return EndOfRequest();
}

HRESULT CQSyncMLTransfer::EndOfRequest()
{
    // The order decides what the host learns: an abort comes first, since a cancelled copy may
    // have stored an error too, then the stored error, which usually tells more than the plain
    // disconnected error at the end.
    K_FUNCTION(L"CQSyncMLTransfer::EndOfRequest");
    if (m_aborted)
        return E_ABORT;
    CKException stored = GetStoredError();
    if (!stored.IsEmpty())
        throw stored;
    K_THROW_IF(m_disconnected, Q_ERROR_DISCONNECTED);
    return S_OK;
}

// Must run after the send list is sorted and m_copyTRS is reset, because it reads the one and sets
// the other. A type that does not receive always gives DoNotSend. With receiving on, a captured
// request gives SendCaptured, an empty send list and version "1.0" give CopyTRS, and anything else
// gives Sync. One item to send is therefore enough to turn CopyTRS into Sync.
std::wstring CQSyncMLTransfer::ChooseSendMode()
{
    const bool copyTRS = CKVersionHelper::Compare(m_copyTRSVersion, kCopyTRSVersion) == 0;
    if (m_captured && m_allowReceive)
        return kModeSendCaptured;
    if (CQSyncMLUtils::GetItemCount(m_sendList) == 0 && copyTRS && m_allowReceive) {
        m_copyTRS = true;
        return kModeCopyTRS;
    }
    return m_allowReceive ? kModeSync : kModeDoNotSend;
}

// Clear comes before the sorting, which fills the lists that Clear empties. The configured target
// storage is looked up early and its result dropped: a storage that is gone then fails the call
// before a session starts. LinkType-1 links and the objects they embed are not counted in the
// total, since they travel with another object. Three entries in the send list make a total of
// 30000, to which incoming objects are added later.
STDMETHODIMP CQSyncMLTransfer::Send(IQEnum* piItems, VARIANT vFlags)
{
    K_FUNCTION(L"CQSyncMLTransfer::Send");
    K_COM_TRY {
        CheckState();
        CRequest request(*this);
        Clear();
        m_aborted = false;
        ClearStoredError();
        UpdateConnectionMedium();
        const DWORD flags = ReadFlags(vFlags);
        m_waitForItemStatus = (flags & kItemStatusWaitFlag) != 0;
        m_asynchronous = (flags & kAsynchronousFlag) != 0;
        m_captured = (flags & kCapturedFlag) != 0;
        m_method = Q_METHOD_SEND;
        GetTargetStorageFromConfiguration();
        // The host's items stay as they are: the session works on copies.
        QItemsLib::IQEnumPtr items;
        if (piItems)
            items = QItemsLib::IQEnumPtr(reinterpret_cast<QItemsLib::IQEnum*>(piItems))->Clone();
        SortOutgoingObjects(items);
        m_totalItemCount += CQSyncMLUtils::GetItemCount(m_sendList);
        m_total = m_totalItemCount * kProgressScale;
        m_copyTRS = false;
        m_sendSession = true;
        if (flags & kNoCopyTRSFlags)
            m_copyTRSVersion.clear();
        const std::wstring mode = ChooseSendMode();
        if (CQSyncMLUtils::GetItemCount(m_sendList) == 0 && !m_allowReceive &&
            CQSyncMLUtils::GetItemCount(m_hardDeletes) == 0 && CQSyncMLUtils::GetItemCount(m_softDeletes) == 0 &&
            CQSyncMLUtils::GetItemCount(m_acknowledgements) == 0) {
            // Nothing to send, delete or acknowledge, and the phone is not to send either: the
            // request finishes without a session, and leaving the scope releases the claim.
            DispatchEvent(Q_METHOD_SEND, Q_EVENT_FINISHED, IUnknownPtr());
            return S_OK;
        }
        StartSession(mode.c_str());
        return WaitForSession();
    }
    K_CATCH_COM(IID_IQTransfer)
}

// With CopyTRS the phone's database is copied and read on the PC; otherwise BrowseQC has the phone
// deliver its objects through the engine. Either way the items gather in m_enumResult, which is
// made new for each call.
STDMETHODIMP CQSyncMLTransfer::Enum(VARIANT vFlags, VARIANT, IQEnum** ppiItems)
{
    K_FUNCTION(L"CQSyncMLTransfer::Enum");
    K_COM_TRY {
        K_THROW_IF(!ppiItems, K_ERROR_INVALID_PARAMETER);
        *ppiItems = nullptr;
        CheckState();
        CRequest request(*this);
        Clear();
        m_aborted = false;
        ClearStoredError();
        UpdateConnectionMedium();
        m_enumResult = CreateItemList();
        m_asynchronous = (ReadFlags(vFlags) & kAsynchronousFlag) != 0;
        m_method = Q_METHOD_ENUM;
        m_copyTRS = CKVersionHelper::Compare(m_copyTRSVersion, kCopyTRSVersion) == 0;
        m_sendSession = false;
        StartSession(m_copyTRS ? kModeCopyTRS : kModeBrowseQC);
        const bool asynchronous = m_asynchronous;
        const HRESULT hr = WaitForSession();
        if (hr == S_OK && !asynchronous) {
            // The copy holds a reference of its own, and Detach hands that one to the caller. An
            // asynchronous call returns no list; its items arrive as events.
            QItemsLib::IQEnumPtr result = m_enumResult;
            *ppiItems = reinterpret_cast<IQEnum*>(result.Detach());
        }
        return hr;
    }
    K_CATCH_COM(IID_IQTransfer)
}

// Deletes may join a running session as long as the engine has not asked for the count; the call
// then only queues them and returns S_OK. A request that is claimed but not yet started refuses
// them, because its Clear could still empty the lists. When nothing runs, the deletes get a
// session of their own in which the phone sends nothing. Clear is not called before it, as it
// would drop what was just queued.
STDMETHODIMP CQSyncMLTransfer::Delete(IQEnum* piItems, VARIANT vFlags)
{
    K_FUNCTION(L"CQSyncMLTransfer::Delete");
    K_COM_TRY {
        CheckState();
        UpdateConnectionMedium();
        QItemsLib::IQEnumPtr items(reinterpret_cast<QItemsLib::IQEnum*>(piItems));
        {
            // Against the engine's count: deletes queued after it would miss the session.
            CKLockHolder hold(&m_lock);
            const bool running = m_started || m_requestRunning;
            CheckNoOtherRequest(running && (m_countGiven || !m_started));
            const long count = items ? CQSyncMLUtils::GetItemCount(items) : 0;
            for (long i = 0; i < count; ++i) {
                QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(items, i);
                // An item that names no mode is deleted hard. Any mode other than 2 and 3 is
                // passed over silently.
                int mode = kDeleteHard;
                if (CQSyncMLUtils::HasProperty(item, L"DeleteMode", TRANSFER_ITEM_NS))
                    mode = static_cast<int>(CKVariant::ToInt(CQSyncMLUtils::GetProperty(item, L"DeleteMode", TRANSFER_ITEM_NS)));
                if (mode == kDeleteHard) {
                    CQSyncMLUtils::AppendItem(m_hardDeletes, item);
                    // An object about to be deleted hard needs no acknowledgement any more, so one
                    // still waiting for the same GUID is dropped.
                    if (CQSyncMLUtils::GetItemCount(m_acknowledgements) != 0) {
                        const _variant_t id(IdOf(item).c_str());
                        for (long j = 0; j < CQSyncMLUtils::GetItemCount(m_acknowledgements); ++j) {
                            if (PropertyText(CQSyncMLUtils::GetItemAt(m_acknowledgements, j), L"GUID", TRE_NS) ==
                                IdOf(item)) {
                                CQSyncMLUtils::RemoveItemAt(m_acknowledgements, j);
                                // Leaves the loop after one removal, since the indexes behind it
                                // have shifted.
                                break;
                            }
                        }
                    }
                } else if (mode == kDeleteSoft) {
                    CQSyncMLUtils::AppendItem(m_softDeletes, item);
                }
            }
            if (running)
                return S_OK;
        }
        CRequest request(*this);
        const DWORD flags = ReadFlags(vFlags);
        m_waitForItemStatus = (flags & kItemStatusWaitFlag) != 0;
        m_asynchronous = (flags & kAsynchronousFlag) != 0;
        m_method = Q_METHOD_DELETE;
        // This request's own outcome only.
        m_aborted = false;
        ClearStoredError();
        StartSession(kModeDoNotSend);
        return WaitForSession();
    }
    K_CATCH_COM(IID_IQTransfer)
}

void CQSyncMLTransfer::QueueAcknowledgements(const QItemsLib::IQEnumPtr& items, const std::vector<int>& statuses)
{
    K_FUNCTION(L"CQSyncMLTransfer::QueueAcknowledgements");
    K_TRY {
        const long count = std::min<long>(items ? CQSyncMLUtils::GetItemCount(items) : 0, static_cast<long>(statuses.size()));
        for (long i = 0; i < count; ++i) {
            // Items and statuses are paired by position and the shorter of the two sets the
            // number, so a surplus on either side is ignored. A failed item is left out, and the
            // phone gets no acknowledgement for it.
            const int status = statuses[static_cast<size_t>(i)];
            if (status == ITEM_STATUS_ACKNOWLEDGED || status == ITEM_STATUS_IGNORE || status == ITEM_STATUS_SKIPPED)
                CQSyncMLUtils::AppendItem(m_acknowledgements, CQSyncMLUtils::GetItemAt(items, i));
        }
    }
    K_CATCH_RETHROW
}

// What a status does depends on what is running. In a CopyTRS session it is collected for the
// acknowledgements sent at its end; in another Send session it answers the engine's thread, which
// may be waiting for it. Beside any other request it is only queued. On an idle object it is
// queued and sent at once in a short session of its own.
STDMETHODIMP CQSyncMLTransfer::SetItemStatus(IQEnum* piItems, VARIANT vStatuses)
{
    K_FUNCTION(L"CQSyncMLTransfer::SetItemStatus");
    K_COM_TRY {
        if (!m_initialized)
            K_THROW_TEXT(ErrorText_NotInitialized(), Q_ERROR_NOT_INITIALIZED);
        const std::vector<int> statuses = CKVariant::VariantToIntVector(vStatuses);
        QItemsLib::IQEnumPtr items(reinterpret_cast<QItemsLib::IQEnum*>(piItems));
        const long count = std::min<long>(items ? CQSyncMLUtils::GetItemCount(items) : 0, static_cast<long>(statuses.size()));
        if (m_copyTRS && m_started) {
            // An item with this property is no synced object but the host's reply to the start
            // question of GetOutgoingObjectCount. It releases that wait and is never acknowledged
            // to the phone.
            if (items && CQSyncMLUtils::GetItemCount(items) > 0 &&
                CQSyncMLUtils::HasProperty(CQSyncMLUtils::GetItemAt(items, 0), SYNCML_EVENT_PROPERTY_STARTSEND, SYNCML_NS)) {
                m_startSendEvent.SetEvent();
                return S_OK;
            }
            const std::wstring current = GetCurrentItemGUID();
            for (long i = 0; i < count; ++i) {
                const int status = statuses[static_cast<size_t>(i)];
                if (status != ITEM_STATUS_ACKNOWLEDGED && status != ITEM_STATUS_IGNORE && status != ITEM_STATUS_SKIPPED)
                    continue;
                // An answer for the item in progress also wakes whoever waits for it. It is queued
                // like the others, and GetOutgoingObjectCount counts it in this session.
                QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(items, i);
                if (!current.empty() && Equal(IdOf(item), current))
                    m_itemStatusEvent.SetEvent();
                CQSyncMLUtils::AppendItem(m_acknowledgements, item);
            }
            return S_OK;
        }
        if (m_started && m_method == Q_METHOD_SEND) {
            // The status goes into the map that WaitForItemStatus reads; nothing is queued, as the
            // engine passes the answer to the phone itself.
            for (long i = 0; i < count; ++i)
                SetStatusForSyncItem(CQSyncMLUtils::GetItemAt(items, i), statuses[static_cast<size_t>(i)]);
            return S_OK;
        }
        QueueAcknowledgements(items, statuses);
        // Another request's session sends them; this call starts none beside it.
        if (m_started || m_requestRunning)
            return S_OK;
        CRequest request(*this);
        m_waitForItemStatus = false;
        m_asynchronous = false;
        m_method = Q_METHOD_SET_ITEM_STATUS;
        m_aborted = false;
        ClearStoredError();
        StartSession(kModeDoNotSend);
        const HRESULT hr = WaitForSession();
        return hr == E_ABORT ? E_ABORT : S_OK;
    }
    K_CATCH_COM(IID_IQTransfer)
}

// Cancels the file copy first, which is all that Fetch needs and which frees an engine thread held
// up in a copy. If no session has started yet, it waits up to five seconds for one, and then has
// nothing to abort. m_aborted is set before the two events, because the woken thread checks the
// flag to see why it was woken.
STDMETHODIMP CQSyncMLTransfer::Abort(VARIANT vFlags)
{
    K_FUNCTION(L"CQSyncMLTransfer::Abort");
    K_COM_TRY {
        CheckState();
        const bool asynchronous = (ReadFlags(vFlags) & kAsynchronousFlag) != 0;
        {
            CKLockHolder hold(&m_stateLock);
            m_vexaAPI.GetFileSystem(m_serialNumber, kMediumAny)->Cancel();
        }
        // Fetch runs no session: the cancelled copy ends it.
        if (m_fetchRunning)
            return S_OK;
        if (!m_started)
            WaitForSingleObject(m_startedEvent.GetHandle(), s_sessionStartWaitMs);
        if (!m_started)
            return S_OK;
        m_aborted = true;
        // The engine's thread may be waiting for the host's answer: it stops waiting.
        m_startSendEvent.SetEvent();
        m_itemStatusEvent.SetEvent();
        if (m_copyTRS) {
            // The CopyTRS steps run inside one engine callback and test this flag between steps.
            // The engine is not told, so it later reports a normal end, which OnStatus turns into
            // an abort.
            m_copyTRSAbort = true;
        } else {
            // The local pointer holds its own reference, so the control stays alive during the
            // call even if the session ends on another thread.
            QSyncMLLib::IQSyncMLControlPtr control = m_syncControl;
            K_TRY {
                if (control)
                    control->Abort();
            }
            K_CATCH_LOG
        }
        if (!asynchronous) {
            // Woken by the aborted end and by any other end of the session.
            const HANDLE ends[] = {m_abortedEvent.GetHandle(), m_idleEvent.Get()};
            // Either event is enough. The time limit keeps the host from hanging when the end of
            // the session never comes.
            WaitForMultipleObjects(2, ends, FALSE, s_answerWaitMs);
        }
        return S_OK;
    }
    K_CATCH_COM(IID_IQTransfer)
}

// ---- outgoing order -------------------------------------------------------------------------

// The searches of the send list by GUID and FromGUID are indexes kept beside it.
void CQSyncMLTransfer::SortOutgoingObjects(const QItemsLib::IQEnumPtr& items)
{
    // Splits the host's items into deletes, embedded objects and one send list in which an object
    // comes before the links that need it. Take objects A, B and C and a link L from C to A. The
    // group of C is written first, as source, target and link, which gives C, A, L; the remaining
    // objects follow, so B is last.
    K_FUNCTION(L"CQSyncMLTransfer::SortOutgoingObjects");
    K_TRY {
        if (!items)
            return;
        std::vector<QItemsLib::IQItemPtr> candidates;
        const long count = CQSyncMLUtils::GetItemCount(items);
        for (long i = 0; i < count; ++i) {
            QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(items, i);
            // A delete is marked by the value of the property, not by its presence: an item with
            // Delete set to false is sent like any other.
            bool isDelete = false;
            if (CQSyncMLUtils::HasProperty(item, L"Delete", TRANSFER_ITEM_NS)) {
                _variant_t flag = CQSyncMLUtils::GetProperty(item, L"Delete", TRANSFER_ITEM_NS);
                flag.ChangeType(VT_BOOL);
                isDelete = flag.boolVal != VARIANT_FALSE;
            }
            if (!isDelete) {
                candidates.push_back(item);
                continue;
            }
            int mode = kDeleteHard;
            if (CQSyncMLUtils::HasProperty(item, L"DeleteMode", TRANSFER_ITEM_NS))
                mode = static_cast<int>(CKVariant::ToInt(CQSyncMLUtils::GetProperty(item, L"DeleteMode", TRANSFER_ITEM_NS)));
            if (mode == kDeleteHard)
                CQSyncMLUtils::AppendItem(m_hardDeletes, item);
            else if (mode == kDeleteSoft)
                CQSyncMLUtils::AppendItem(m_softDeletes, item);
        }

        std::vector<QItemsLib::IQItemPtr> plainObjects;
        for (const QItemsLib::IQItemPtr& item : candidates) {
            // Having a FromGUID is what makes an item a link; everything else is an object.
            if (!CQSyncMLUtils::HasProperty(item, L"FromGUID", TRE_NS)) {
                plainObjects.push_back(item);
                continue;
            }
            const bool linkType1 = CQSyncMLUtils::HasProperty(item, L"LinkType", TRE_NS) &&
                                   CKVariant::ToInt(CQSyncMLUtils::GetProperty(item, L"LinkType", TRE_NS)) == 1;
            CQSyncMLUtils::AppendItem(linkType1 ? m_linkType1Links : m_otherLinks, item);
        }

        std::unordered_set<std::wstring> linkType1Targets;
        for (long j = 0; j < CQSyncMLUtils::GetItemCount(m_linkType1Links); ++j)
            linkType1Targets.insert(CKStringHelper::ToLower(PropertyText(CQSyncMLUtils::GetItemAt(m_linkType1Links, j), L"ToGUID", TRE_NS)));
        std::vector<QItemsLib::IQItemPtr> freeObjects;
        std::unordered_map<std::wstring, QItemsLib::IQItemPtr> freeByGUID;
        for (const QItemsLib::IQItemPtr& item : plainObjects) {
            // The target of a LinkType-1 link is not sent on its own. It goes into the document of
            // the object it is linked with, where GetSendObject picks it up. Both sides are
            // lower-cased, so GUIDs that differ only in case still match.
            if (linkType1Targets.count(CKStringHelper::ToLower(IdOf(item)))) {
                CQSyncMLUtils::AppendItem(m_embeddedObjects, item);
                continue;
            }
            freeObjects.push_back(item);
            freeByGUID.emplace(PropertyText(item, L"GUID", TRE_NS), item); // the first of a GUID wins
        }

        std::unordered_set<std::wstring> sentGUIDs, sentSources;
        auto append = [&](const QItemsLib::IQItemPtr& item) {
            // The only place that adds to the send list, so the list and the two sets beside it
            // cannot drift apart.
            CQSyncMLUtils::AppendItem(m_sendList, item);
            sentGUIDs.insert(PropertyText(item, L"GUID", TRE_NS));
            if (CQSyncMLUtils::HasProperty(item, L"FromGUID", TRE_NS))
                sentSources.insert(PropertyText(item, L"FromGUID", TRE_NS));
        };
        // Links grouped by their source, in the order of each source's first link.
        std::vector<std::wstring> sources;
        std::unordered_map<std::wstring, std::vector<QItemsLib::IQItemPtr>> groups;
        for (long j = 0; j < CQSyncMLUtils::GetItemCount(m_otherLinks); ++j) {
            QItemsLib::IQItemPtr link = CQSyncMLUtils::GetItemAt(m_otherLinks, j);
            const std::wstring from = PropertyText(link, L"FromGUID", TRE_NS);
            std::vector<QItemsLib::IQItemPtr>& group = groups[from];
            if (group.empty())
                sources.push_back(from);
            group.push_back(link);
        }
        for (const std::wstring& from : sources) {
            if (sentSources.count(from))
                continue;
            // The source may be missing from this request, for example when it was sent earlier.
            // The links of its group still go out.
            auto source = freeByGUID.find(from);
            if (source != freeByGUID.end() && !sentGUIDs.count(from))
                append(source->second);
            for (const QItemsLib::IQItemPtr& link : groups[from]) {
                // A target goes out before its link, and once only, even when several links point
                // to it.
                auto target = freeByGUID.find(PropertyText(link, L"ToGUID", TRE_NS));
                if (target != freeByGUID.end() && !sentGUIDs.count(IdOf(target->second)))
                    append(target->second);
                // Drops a second link with the same ID.
                if (!sentGUIDs.count(IdOf(link)))
                    append(link);
            }
        }
        // The walk removed every link of a group but its first.
        m_otherLinks->Clear();
        for (const std::wstring& from : sources)
            CQSyncMLUtils::AppendItem(m_otherLinks, groups[from].front());
        for (const QItemsLib::IQItemPtr& item : freeObjects) {
            // Objects that no link touched, in the host's order.
            if (!sentGUIDs.count(IdOf(item)))
                append(item);
        }
    }
    K_CATCH_RETHROW
}

// ---- target storage -------------------------------------------------------------------------

QItemsLib::IQItemPtr CQSyncMLTransfer::GetTargetStorageFromConfiguration()
{
    // Null means that no storage is configured and SelectTargetStorage may choose. A configured
    // storage that is not in the list is an error, so files never land silently on another one.
    K_FUNCTION(L"CQSyncMLTransfer::GetTargetStorageFromConfiguration");
    K_TRY {
        if (!CQSyncMLUtils::HasProperty(m_configuration, L"TargetStorageID", TRANSFER_CONFIG_NS))
            return QItemsLib::IQItemPtr();
        const std::wstring target = TextOf(CQSyncMLUtils::GetProperty(m_configuration, L"TargetStorageID", TRANSFER_CONFIG_NS));
        QItemsLib::IQEnumPtr storages(
            static_cast<IUnknown*>(CQSyncMLUtils::GetProperty(m_configuration, L"Storages", TRANSFER_CONFIG_NS)));
        QItemsLib::IQItemPtr found;
        if (storages)
            found = storages->Find(L"StorageID", TRANSFER_CONFIG_NS, _variant_t(target.c_str()));
        if (!found)
            K_THROW_TEXT(ErrorText_MemoryDriveNotFound(), Q_ERROR_MEMORY_DRIVE_NOT_FOUND, {L"TargetStorageID", target});
        return found;
    }
    K_CATCH_RETHROW
}

// Leaves its result in m_targetStorage and m_phoneTargetFolder, which SendFileOfItem uses. A
// location for which the phone named no folder gives an empty folder and no error here;
// SendFileOfItem tests for that.
void CQSyncMLTransfer::SelectTargetStorage(ULONGLONG size)
{
    K_FUNCTION(L"CQSyncMLTransfer::SelectTargetStorage");
    K_TRY {
        m_targetStorage = GetTargetStorageFromConfiguration();
        bool full = false;
        if (m_targetStorage) {
            const ULONGLONG free = ToUnsigned64(CQSyncMLUtils::GetProperty(m_targetStorage, L"FreeMemory", TRANSFER_CONFIG_NS));
            // The first test protects the second: with 500 free and a size of 600 the unsigned
            // difference would wrap to a huge number and look like plenty of room. With 5000 free,
            // a file of 4000 leaves exactly 1000 and is accepted.
            full = size > free || free - size < kStorageReserve;
        } else {
            QItemsLib::IQEnumPtr storages(
                static_cast<IUnknown*>(CQSyncMLUtils::GetProperty(m_configuration, L"Storages", TRANSFER_CONFIG_NS)));
            const long count = storages ? CQSyncMLUtils::GetItemCount(storages) : 0;
            // Takes the first storage in the configuration's order with enough room, not the one
            // with the most. Without a storage list nothing fits, and the result is the
            // memory-full error.
            for (long i = 0; i < count && !m_targetStorage; ++i) {
                QItemsLib::IQItemPtr storage = CQSyncMLUtils::GetItemAt(storages, i);
                const ULONGLONG free = ToUnsigned64(CQSyncMLUtils::GetProperty(storage, L"FreeMemory", TRANSFER_CONFIG_NS));
                if (size <= free && free - size > kStorageReserve)
                    m_targetStorage = storage;
            }
            full = !m_targetStorage;
        }
        if (full)
            throw CKVexaAPI::CreateException(CKVexaAPI::GetErrorDescription(Q_VEXA_DEVICE_MEMORY_FULL),
                                             Q_VEXA_DEVICE_MEMORY_FULL, K_WFILE, __LINE__, kFunctionName_);
        const std::wstring location = TextOf(CQSyncMLUtils::GetProperty(m_targetStorage, L"Location", TRANSFER_CONFIG_NS));
        CKLockHolder hold(&m_stateLock);
        m_phoneTargetFolder = m_storageFolders[location];
    }
    K_CATCH_RETHROW
}

// Keeps the configured figure current while files go out, so that the next SelectTargetStorage
// counts the ones already copied: 10000 free and a file of 3000 leave 7000. It needs
// SelectTargetStorage to have run for the same size, whose check keeps the subtraction from
// wrapping.
void CQSyncMLTransfer::UpdateTargetStorageFreeMemory(ULONGLONG size)
{
    K_FUNCTION(L"CQSyncMLTransfer::UpdateTargetStorageFreeMemory");
    K_TRY {
        if (!m_targetStorage)
            K_THROW_HR(E_POINTER);
        const ULONGLONG free = ToUnsigned64(CQSyncMLUtils::GetProperty(m_targetStorage, L"FreeMemory", TRANSFER_CONFIG_NS));
        CQSyncMLUtils::SetProperty(m_targetStorage, L"FreeMemory", TRANSFER_CONFIG_NS, Unsigned64(free - size));
    }
    K_CATCH_RETHROW
}

// ---- progress -------------------------------------------------------------------------------

void CQSyncMLTransfer::UpdateItemTransferProgress(int method, IUnknownPtr item, DWORD done, DWORD total)
{
    K_FUNCTION(L"CQSyncMLTransfer::UpdateItemTransferProgress");
    K_TRY {
        if (total != 0) {
            // Whole items done plus the fraction of the current one. Two items done and 250 of
            // 1000 bytes copied give 2.25, stored as 22500. A total of 0 skips this step, which
            // avoids the division and leaves the last value standing while the event still goes
            // out.
            const double items = static_cast<double>(static_cast<ULONGLONG>(m_doneItemCount.load())) +
                                 static_cast<double>(done) / static_cast<double>(total);
            m_done = static_cast<LONGLONG>(items * static_cast<double>(kProgressScale));
        }
        DispatchEventProgress(method, item, done, total, false);
    }
    K_CATCH_RETHROW
}

// Called during a file copy, with m_currentItem naming the item it belongs to. Other operations
// and a total of zero report nothing. A finished copy is raised to its full size, so its last
// event shows it complete. An exception becomes a returned error code and does not pass into the
// library that made the call.
LONG CQSyncMLTransfer::OnFSOperationState(DWORD operation, DWORD state, DWORD done, DWORD total)
{
    K_FUNCTION(L"CQSyncMLTransfer::OnFSOperationState");
    K_TRY {
        if (operation != kFileOperationCopy || total == 0)
            return 0;
        if (state == kOperationComplete)
            done = total;
        UpdateItemTransferProgress(m_method, IUnknownPtr(m_currentItem), done, total);
        return 0;
    }
    K_CATCH_LOG_RETURN(kProgressFailed)
}

LONG CQSyncMLTransfer::OnFSConnectionLost(DWORD)
{
    return 0;
}

// ---- outgoing objects -----------------------------------------------------------------------

// A failure that the engine also learns about is the host's too.
void CQSyncMLTransfer::ReportFailure(const CKException& error)
{
    K_FUNCTION(L"CQSyncMLTransfer::ReportFailure");
    K_TRY {
        AppendStoredError(error);
        DispatchEventError(m_method, error.GetXML());
    }
    K_CATCH_LOG
}

// Announces how many objects GetOutgoingObject will be asked for. Each kind of delete makes one
// object, however many items it holds. With 3 items to send, 5 hard deletes and 450
// acknowledgements, a CopyTRS session has 3 + 1 + (450 + 199) / 200 = 7 objects; other sessions
// put all acknowledgements into one, which makes 5. Setting m_countGiven under the same lock
// closes the session to further deletes.
void CQSyncMLTransfer::GetOutgoingObjectCount(long* count)
{
    K_FUNCTION(L"CQSyncMLTransfer::GetOutgoingObjectCount");
    K_TRY {
        if (m_waitForItemStatus) {
            // Asks the host whether sending may begin. The reply comes through SetItemStatus, and
            // when none comes in time the session goes on all the same. The wait is made before
            // m_lock is taken, so the host can still add deletes meanwhile.
            DispatchEventProgress(m_method, IUnknownPtr(), 0, 0, true);
            m_startSendEvent.WaitForEvent(s_answerWaitMs);
        }
        // The host acknowledges the items of a CopyTRS session from their events: those answers
        // are counted with this session, not left for a later one.
        if (m_copyTRS)
            CQEventDispatcher<CQSyncMLTransfer>::FlushEvents(kEndFlushMs);
        CKLockHolder hold(&m_lock);
        long objects = CQSyncMLUtils::GetItemCount(m_sendList);
        if (CQSyncMLUtils::GetItemCount(m_hardDeletes) != 0)
            ++objects;
        if (CQSyncMLUtils::GetItemCount(m_softDeletes) != 0)
            ++objects;
        const long acknowledgements = CQSyncMLUtils::GetItemCount(m_acknowledgements);
        // Every acknowledgement of a CopyTRS session goes out, 200 to an object.
        if (m_copyTRS)
            objects += acknowledgements == 0 ? (m_sendSession ? 1 : 0)
                                             : (acknowledgements + kAcknowledgementsPerObject - 1) / kAcknowledgementsPerObject;
        else if (acknowledgements != 0)
            ++objects;
        m_countGiven = true;
        *count = objects;
    }
    K_CATCH_RETHROW
}

// An index inside the send list picks that item. Beyond it the index is only a key: the first list
// that is not empty is handed out, hard deletes, then soft ones, then acknowledgements, and
// emptied so that the next call reaches the next list. The engine must therefore ask for each
// index once and in rising order. After a disconnect the variant stays unfilled.
void CQSyncMLTransfer::GetOutgoingObject(long index, VARIANT* object)
{
    K_FUNCTION(L"CQSyncMLTransfer::GetOutgoingObject");
    try {
        K_TRY {
            CKLockHolder hold(&m_lock);
            if (m_disconnected)
                return;
            if (index < CQSyncMLUtils::GetItemCount(m_sendList)) {
                QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(m_sendList, index);
                // The host gave this item the ignore status while it was still queued. It learns
                // that the item was skipped, and the engine gets no package for the index.
                if (m_ignoredItems->Find(L"GUID", TRE_NS, _variant_t(IdOf(item).c_str())))
                    DispatchEventItem(Q_METHOD_SEND, Q_EVENT_ITEM_STATUS, ITEM_STATUS_SKIPPED, IUnknownPtr(item));
                else
                    GetSendObject(index, object);
                // Every object of the send list completes its share, with a file or without.
                if (m_done.load() < (m_doneItemCount.load() + 1) * kProgressScale)
                    UpdateItemTransferProgress(m_method, IUnknownPtr(item), static_cast<DWORD>(kProgressScale),
                                               static_cast<DWORD>(kProgressScale));
                // Raised after the progress call, which still counts this item as the one in
                // progress; raised before, it would be counted twice.
                ++m_doneItemCount;
                return;
            }
            if (CQSyncMLUtils::GetItemCount(m_hardDeletes) != 0) {
                HandOutOperation(index, L"hard_delete", m_hardDeletes, m_deleteIndexMap, object);
                m_hardDeletes->Clear();
            } else if (CQSyncMLUtils::GetItemCount(m_softDeletes) != 0) {
                HandOutOperation(index, L"soft_delete", m_softDeletes, m_deleteIndexMap, object);
                m_softDeletes->Clear();
            } else if (CQSyncMLUtils::GetItemCount(m_acknowledgements) != 0) {
                if (m_copyTRS) {
                    if (CQSyncMLUtils::GetItemCount(m_acknowledgements) <= kAcknowledgementsPerObject) {
                        HandOutOperation(index, L"copytrs_ack", m_acknowledgements, m_acknowledgementIndexMap, object);
                        m_acknowledgements->Clear();
                    } else {
                        // Takes the oldest 200 and leaves the rest for the next index: 450
                        // acknowledgements go out as 200, 200 and 50, which matches the three
                        // objects announced.
                        QItemsLib::IQEnumPtr chunk = CreateItemList();
                        for (long i = 0; i < kAcknowledgementsPerObject; ++i) {
                            CQSyncMLUtils::AppendItem(chunk, CQSyncMLUtils::GetItemAt(m_acknowledgements, 0));
                            CQSyncMLUtils::RemoveItemAt(m_acknowledgements, 0);
                        }
                        HandOutOperation(index, L"copytrs_ack", chunk, m_acknowledgementIndexMap, object);
                    }
                } else {
                    HandOutOperation(index, L"drag_n_drop", m_acknowledgements, m_acknowledgementIndexMap, object);
                    m_acknowledgements->Clear();
                }
            }
        }
        K_CATCH_RETHROW
    } catch (const CKException& error) {
        ReportFailure(error);
        throw;
    }
}

// The phone's answer to the document decides what becomes of the items handed out: deletes are
// reported done, refused acknowledgements fail each item.
void CQSyncMLTransfer::HandOutOperation(long index, const wchar_t* operation, const QItemsLib::IQEnumPtr& items,
                                        std::map<long, QItemsLib::IQEnumPtr>& handedOutByIndex, VARIANT* object)
{
    // The items are copied into a list of their own, because the caller empties the original right
    // after. They are recorded only once the document exists, so a failure to build it leaves no
    // entry waiting for an answer.
    K_FUNCTION(L"CQSyncMLTransfer::HandOutOperation");
    K_TRY {
        GetOperation(operation, items, object);
        QItemsLib::IQEnumPtr handedOut = CreateItemList();
        CQSyncMLUtils::AppendItems(handedOut, items);
        handedOutByIndex[index] = handedOut;
    }
    K_CATCH_RETHROW
}

void CQSyncMLTransfer::GetOperation(const std::wstring& operation, const QItemsLib::IQEnumPtr& items, VARIANT* object)
{
    K_FUNCTION(L"CQSyncMLTransfer::GetOperation");
    K_TRY {
        MSXML2::IXMLDOMDocument2Ptr document = NewDocument(m_classFactory, m_stateLock);
        if (operation == L"copytrs_ack") {
            // This operation carries bare IDs, objects and relations apart, while the others are
            // written from the items themselves.
            std::vector<std::wstring> objectIds, relationIds;
            CQTREReader::ReadAckItems(items, objectIds, relationIds);
            CQTRSConversions::AddOperationToXML(operation, objectIds, relationIds, document);
        } else {
            CQTRSConversions::AddOperationToXML(operation, items, document);
        }
        PackageOf(document, std::wstring(), object);
    }
    K_CATCH_RETHROW
}

// Builds the document of one object together with the objects and links embedded in it. When the
// file cannot be sent, the method returns without a package, since SendFileOfItem has already told
// the host. The text of an SMS or a note travels inside the package under a name made from the
// GUID; an empty text gets no such name.
void CQSyncMLTransfer::GetSendObject(long index, VARIANT* object)
{
    K_FUNCTION(L"CQSyncMLTransfer::GetSendObject");
    K_TRY {
        QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(m_sendList, index);
        m_currentItem = item;
        if (CKLogging::IsDebuggingLevel())
            CKLogging::Log(KLOG_DEBUG, L"Sending item to QC:\n%s\n", CQSyncMLUtils::GetItemText(item).c_str());
        CQSyncMLUtils::RemoveProperty(item, L"ObjectId", TRE_NS);
        AddOutgoingItemToIndexMap(index, item);
        const std::wstring guid = IdOf(item);
        CQLinkedItems pairs = CQSyncMLUtils::GetLinkedItems(guid, m_linkType1Links, m_embeddedObjects, true);
        for (auto& pair : pairs) {
            CQSyncMLUtils::RemoveProperty(pair.first, L"ObjectId", TRE_NS);
            CQSyncMLUtils::RemoveProperty(pair.second, L"RelationId", TRE_NS);
            // Everything in the document is recorded under the same index, because the phone gives
            // one answer for all of it.
            AddOutgoingItemToIndexMap(index, pair.first);
            AddOutgoingItemToIndexMap(index, pair.second);
        }
        MSXML2::IXMLDOMDocument2Ptr document = NewDocument(m_classFactory, m_stateLock);
        MSXML2::IXMLDOMElementPtr element = CQTRSConversions::SaveMetadata(item, pairs, document);
        const std::wstring path = PropertyText(item, L"URI", TRE_NS);
        if (!path.empty() && !SendFileOfItem(index, path, document, element))
            return;
        std::wstring text, bodyName;
        const std::wstring type = PropertyText(item, L"ItemType", TRE_NS);
        const std::wstring phoneGUID = CQSyncMLUtils::MakeQCGUIDString(guid);
        if (Equal(type, kTypeSMS) && CQSyncMLUtils::HasProperty(item, L"MessageText", TRE_NS)) {
            text = PropertyText(item, L"MessageText", TRE_NS);
            bodyName = phoneGUID + L".msg";
        } else if (Equal(type, kTypeNote) && CQSyncMLUtils::HasProperty(item, L"Text", ZELVARPHOTOS_NS)) {
            text = PropertyText(item, L"Text", ZELVARPHOTOS_NS);
            bodyName = phoneGUID + L".txt";
        }
        if (!text.empty())
            CQTRSConversions::SetBinaryFileName(document, element, 1, bodyName);
        PackageOf(document, text, object);
    }
    K_CATCH_RETHROW
}

// The item's media file onto the chosen storage. A file that is missing, a storage without room
// or without a folder, and a failed copy each end the object: an error event and ItemStatus 2
// for everything recorded under its index; no package goes out.
bool CQSyncMLTransfer::SendFileOfItem(long index, const std::wstring& path, const MSXML2::IXMLDOMDocument2Ptr& document,
                                      const MSXML2::IXMLDOMElementPtr& element)
{
    K_FUNCTION(L"CQSyncMLTransfer::SendFileOfItem");
    // Carried out of the catch block, so that the events below are raised after the exception has
    // been dealt with.
    CKException failure;
    try {
        K_TRY {
            ULONGLONG size = 0;
            if (!PlainFileSize(path, size))
                K_THROW(K_ERROR_OPEN_FILE, {L"File", path});
            SelectTargetStorage(size);
            if (m_phoneTargetFolder.empty()) {
                const std::wstring location = TextOf(CQSyncMLUtils::GetProperty(m_targetStorage, L"Location", TRANSFER_CONFIG_NS));
                K_THROW_TEXT(ErrorText_StorageWithoutFolder(), Q_ERROR_STORAGE_WITHOUT_FOLDER, {L"Location", location});
            }
            const std::wstring name = CKFileUtilities::GetFilenameFromPath(path);
            const std::wstring phoneName = UniquePhoneName(m_phoneTargetFolder, name);
            std::wstring source = path;
            if (phoneName != name) {
                // The phone keeps the PC file's name: a renamed copy goes out under its new name.
                source = CKFileUtilities::ConcatPathname(CKFileUtilities::ConcatPathname(GetTempFolder(), L"out"), phoneName);
                // The renamed copy lies in a subfolder of its own, where it cannot meet a received
                // file of the same name. It is deleted again after the copy to the phone.
                CKFileUtilities::BuildDirectory(CKFileUtilities::GetPathFromFilename(source));
                CKFileUtilities::CopyFileW(path, source, false);
            }
            CQTRSConversions::SetBinaryFilePath(document, element, m_phoneTargetFolder, phoneName);
            CQSyncMLUtils::CopyFileToPhone(&m_vexaAPI, source, m_serialNumber, m_phoneTargetFolder, this);
            UpdateTargetStorageFreeMemory(size);
            if (source != path)
                CKFileUtilities::DeleteFileW(source, true);
            return true;
        }
        K_CATCH_RETHROW
    } catch (const CKException& error) {
        failure = error;
    }
    HandleFileTransferException(failure);
    // Each item recorded for this index gets the failed status, the embedded ones too, since none
    // of them reaches the phone.
    DispatchStatusEvents(index, ITEM_STATUS_FAILED);
    return false;
}

std::wstring CQSyncMLTransfer::UniquePhoneName(const std::wstring& folder, const std::wstring& name)
{
    K_FUNCTION(L"CQSyncMLTransfer::UniquePhoneName");
    K_TRY {
        CKVEXAFileSystem* fileSystem = m_vexaAPI.GetFileSystem(m_serialNumber, kMediumAny);
        if (!fileSystem->FileExists(name, folder)) // a missing folder holds no file either
            return name;
        const std::wstring extension = CKFileUtilities::GetFileExtension(name);
        const std::wstring stem = name.substr(0, name.size() - extension.size());
        for (int n = 1;; ++n) {
            // When "photo.jpg" is taken, this tries "photo (1).jpg", then "photo (2).jpg" and so
            // on, so no file on the phone is overwritten.
            const std::wstring candidate = stem + L" (" + std::to_wstring(n) + L")" + extension;
            if (!fileSystem->FileExists(candidate, folder))
                return candidate;
        }
    }
    K_CATCH_RETHROW
}

// The phone's answer for one index. It goes to the sent items recorded there, and then to the
// acknowledgements or deletes, if the index carried any. The entries are erased afterwards, so a
// second answer for the same index cannot raise their events again.
void CQSyncMLTransfer::OnOutgoingObject(long index, long status)
{
    K_FUNCTION(L"CQSyncMLTransfer::OnOutgoingObject");
    K_TRY {
        CKLockHolder hold(&m_lock);
        DispatchStatusEvents(index, status);
        // The host's acknowledgements the phone did not take are not silently lost.
        auto acknowledgements = m_acknowledgementIndexMap.find(index);
        if (acknowledgements != m_acknowledgementIndexMap.end()) {
            // An accepted acknowledgement is no news for the host; only a refused one raises an
            // event for each item.
            if (status != ITEM_STATUS_ACKNOWLEDGED) {
                for (long i = 0; i < CQSyncMLUtils::GetItemCount(acknowledgements->second); ++i)
                    DispatchEventItem(m_method, Q_EVENT_ITEM_STATUS, status,
                                      IUnknownPtr(CQSyncMLUtils::GetItemAt(acknowledgements->second, i)));
            }
            m_acknowledgementIndexMap.erase(acknowledgements);
        }
        auto deletes = m_deleteIndexMap.find(index);
        if (deletes == m_deleteIndexMap.end())
            return;
        if (status == ITEM_STATUS_ACKNOWLEDGED) {
            // The host hears of a deletion only after the phone has confirmed it. Any other status
            // is passed on item by item.
            SetItemsDeleted(deletes->second);
        } else {
            for (long i = 0; i < CQSyncMLUtils::GetItemCount(deletes->second); ++i)
                DispatchEventItem(m_method, Q_EVENT_ITEM_STATUS, status, IUnknownPtr(CQSyncMLUtils::GetItemAt(deletes->second, i)));
        }
        m_deleteIndexMap.erase(deletes);
    }
    K_CATCH_RETHROW
}

// LinkType-1 links and their objects travel inside the document of the object they join; those
// whose object was not sent did not reach the phone.
void CQSyncMLTransfer::ReportUnsentLinkedItems()
{
    K_FUNCTION(L"CQSyncMLTransfer::ReportUnsentLinkedItems");
    K_TRY {
        for (const QItemsLib::IQEnumPtr& list : {m_linkType1Links, m_embeddedObjects}) {
            for (long i = 0; list && i < CQSyncMLUtils::GetItemCount(list); ++i)
                DispatchEventItem(Q_METHOD_SEND, Q_EVENT_ITEM_STATUS, ITEM_STATUS_FAILED,
                                  IUnknownPtr(CQSyncMLUtils::GetItemAt(list, i)));
        }
    }
    K_CATCH_RETHROW
}

// ---- incoming objects -----------------------------------------------------------------------

std::wstring CQSyncMLTransfer::SafeFileName(const std::wstring& name)
{
    // The name comes from the phone. One that is no plain file name is replaced as a whole,
    // extension included, so it cannot lead out of the temporary folder.
    return CQSyncMLUtils::IsPlainFileName(name) ? name : std::wstring(L"file");
}

// A second "a.jpg" becomes "a (1).jpg". Names are compared with the files on disk and none is
// reserved, so the file has to be written before the next call for the same name.
std::wstring CQSyncMLTransfer::MakeIncomingPCPath(const std::wstring& phonePath)
{
    K_FUNCTION(L"CQSyncMLTransfer::MakeIncomingPCPath");
    K_TRY {
        const std::wstring folder = GetTempFolder();
        const std::wstring name = SafeFileName(CKFileUtilities::GetFilenameFromPath(phonePath));
        std::wstring candidate = CKFileUtilities::ConcatPathname(folder, name);
        const std::wstring extension = CKFileUtilities::GetFileExtension(name);
        const std::wstring stem = name.substr(0, name.size() - extension.size());
        for (int n = 1; CKFileUtilities::FileExists(candidate); ++n)
            candidate = CKFileUtilities::ConcatPathname(folder, stem + L" (" + std::to_wstring(n) + L")" + extension);
        return candidate;
    }
    K_CATCH_RETHROW
}

// Adds to the total that Send began: 2 outgoing and 3 incoming objects make 50000. In a CopyTRS
// session the phone's reply is counted here as an object, and the steps that read the database
// later put the real items in its place.
void CQSyncMLTransfer::SetIncomingObjectCount(long count)
{
    K_FUNCTION(L"CQSyncMLTransfer::SetIncomingObjectCount");
    K_TRY {
        CKLockHolder hold(&m_lock);
        m_totalItemCount += count;
        m_total = m_totalItemCount * kProgressScale;
    }
    K_CATCH_RETHROW
}

// The answer is set to failed before anything else, so each early return and each exception leaves
// a valid one. A CopyTRS reply is no data package and is not parsed as one. Objects that arrive
// while the method is neither Send nor Enum stay answered as failed.
void CQSyncMLTransfer::SetIncomingObject(VARIANT object, long* answer)
{
    K_FUNCTION(L"CQSyncMLTransfer::SetIncomingObject");
    try {
        K_TRY {
            long result = ITEM_STATUS_FAILED;
            *answer = result;
            if (m_disconnected)
                return;
            QItemsLib::IQEnumPtr items;
            bool deleted = false;
            if (!m_copyTRS) {
                items = CQTRSUtilities::ParseDataPackage(object, deleted);
                if (!items || CQSyncMLUtils::GetItemCount(items) == 0)
                    return;
            }
            if (m_method == Q_METHOD_SEND && m_copyTRS) {
                // False means an abort or a missing database. The steps have set the answer
                // themselves, and nothing is counted as done.
                if (!CopyTRSSendSteps(object, answer))
                    return;
                ++m_doneItemCount;
                return;
            }
            if (m_method == Q_METHOD_SEND) {
                if (deleted) {
                    SetItemsDeleted(items);
                    result = ITEM_STATUS_ACKNOWLEDGED;
                } else {
                    SetIncomingSyncObject(items, &result);
                }
                ++m_doneItemCount;
            } else if (m_method == Q_METHOD_ENUM) {
                if (m_copyTRS) {
                    items = CopyTRSEnumSteps(object);
                    // Null means that an abort stopped the steps. The object is still
                    // acknowledged, so the engine ends normally and OnStatus reports the abort.
                    if (!items) {
                        *answer = ITEM_STATUS_ACKNOWLEDGED;
                        return;
                    }
                }
                if (deleted) {
                    SetItemsDeleted(items);
                    result = ITEM_STATUS_ACKNOWLEDGED;
                    ++m_doneItemCount;
                } else {
                    // Counts each item it raises.
                    SetIncomingEnumObject(items, &result);
                }
            }
            *answer = result;
        }
        K_CATCH_RETHROW
    } catch (const CKException& error) {
        ReportFailure(error);
        throw;
    }
}

std::wstring CQSyncMLTransfer::ResolveCopyTRSPath(const std::wstring& path, const std::wstring& type)
{
    // Needs the message folders that the phone's reply named, so that reply must have been parsed
    // first. Paths of other types are returned unchanged.
    K_FUNCTION(L"CQSyncMLTransfer::ResolveCopyTRSPath");
    K_TRY {
        std::wstring folder;
        if (Equal(type, kTypeSMS))
            folder = m_smsFolder;
        else if (Equal(type, kTypeMMS))
            folder = m_mmsFolder;
        else
            return path;
        // A message path names a file inside its folder, never beside it.
        K_THROW_IF(!IsContainedRelativePath(path), K_ERROR_INVALID_PARAMETER, {L"StoragePath", path});
        return CKFileUtilities::ConcatPathname(folder, path);
    }
    K_CATCH_RETHROW
}

// The first item is the object itself and carries the file; the others came in the same package.
// The file is copied before any event goes out, so the host finds it under the URI at once. A
// CopyTRS SMS is read from its file into MessageText and gets no URI. Only outside CopyTRS does
// the method wait for the host's status, as CopyTRS collects the statuses for its
// acknowledgements.
void CQSyncMLTransfer::SetIncomingSyncObject(const QItemsLib::IQEnumPtr& items, long* result)
{
    K_FUNCTION(L"CQSyncMLTransfer::SetIncomingSyncObject");
    K_TRY {
        CKPerformanceTimer timer(kFunctionName_, 0, false);
        QItemsLib::IQItemPtr first = CQSyncMLUtils::GetItemAt(items, 0);
        m_currentItem = first;
        // An answer left from an earlier item never stands for this one.
        ResetEvent(m_itemStatusEvent.GetHandle());
        // An empty phone path (an object without a file) names no file to copy.
        if (!PropertyText(first, L"StoragePath", TRANSFER_ITEM_NS).empty()) {
            const std::wstring type = PropertyText(first, L"ItemType", TRE_NS);
            CKException failure;
            try {
                K_TRY {
                    std::wstring path = PropertyText(first, L"StoragePath", TRANSFER_ITEM_NS);
                    if (m_copyTRS)
                        path = ResolveCopyTRSPath(path, type);
                    const std::wstring local =
                        CQSyncMLUtils::CopyFileFromPhone(&m_vexaAPI, path, m_serialNumber, MakeIncomingPCPath(path), this);
                    if (m_copyTRS && Equal(type, kTypeSMS))
                        CQSyncMLUtils::SetProperty(first, L"MessageText", TRE_NS,
                                                   _variant_t(CKFileUtilities::ReadTextFile(local, KFILE_ENCODING_ANSI).c_str()));
                    else
                        CQSyncMLUtils::SetProperty(first, L"URI", TRE_NS, _variant_t(local.c_str()));
                }
                K_CATCH_RETHROW
            } catch (const CKException& error) {
                failure = error;
            }
            // Without its file none of the package's items is announced, and the phone learns that
            // the object failed.
            if (!failure.IsEmpty()) {
                HandleFileTransferException(failure);
                *result = ITEM_STATUS_FAILED;
                return;
            }
        } else {
            // No copy runs that could report progress, so the item is marked complete in one step.
            UpdateItemTransferProgress(m_method, IUnknownPtr(first), static_cast<DWORD>(kProgressScale),
                                       static_cast<DWORD>(kProgressScale));
        }
        for (long i = 0; i < CQSyncMLUtils::GetItemCount(items); ++i) {
            QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(items, i);
            if (CKLogging::IsDebuggingLevel())
                CKLogging::Log(KLOG_DEBUG, L"Sending item to PC:\n%s\n", CQSyncMLUtils::GetItemText(item).c_str());
            DispatchEvent(Q_METHOD_SEND, Q_EVENT_ITEM_RECEIVED, IUnknownPtr(item));
        }
        *result = m_waitForItemStatus && !m_copyTRS ? WaitForItemStatus(IdOf(first)) : ITEM_STATUS_ACKNOWLEDGED;
    }
    K_CATCH_RETHROW
}

// The host's status for the item, or 2 when none came in time.
int CQSyncMLTransfer::WaitForItemStatus(const std::wstring& guid)
{
    // A fixed end for all rounds of the loop. The event may wake it before the status for this
    // GUID is in the map; if that happens after 40 of 100 seconds, it waits 60 more, not another
    // 100.
    const ULONGLONG deadline = GetTickCount64() + s_answerWaitMs;
    while (!IsItemStatusSet(guid)) {
        const ULONGLONG now = GetTickCount64();
        // The first test also keeps the unsigned subtraction from wrapping once the deadline has
        // passed.
        if (now >= deadline || !m_itemStatusEvent.WaitForEvent(static_cast<DWORD>(deadline - now)))
            return ITEM_STATUS_FAILED;
        // Abort sets the event without storing a status, so the flags have to be looked at after
        // each wake-up.
        if (m_disconnected || m_aborted)
            return ITEM_STATUS_FAILED;
    }
    return GetItemStatus(guid);
}

void CQSyncMLTransfer::SetIncomingEnumObject(const QItemsLib::IQEnumPtr& items, long* result)
{
    K_FUNCTION(L"CQSyncMLTransfer::SetIncomingEnumObject");
    K_TRY {
        static const _bstr_t uri(L"URI"), treNs(TRE_NS);
        const long count = CQSyncMLUtils::GetItemCount(items);
        for (long i = 0; i < count; ++i) {
            // Tested before each item: an abort keeps what was listed so far, and OnStatus reports
            // the abort at the end.
            if (m_copyTRSAbort) {
                *result = ITEM_STATUS_ACKNOWLEDGED;
                return;
            }
            QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(items, i);
            CQSyncMLUtils::AppendItem(m_enumResult, item);
            // The result list keeps the item as it was read. The event gets a copy, so that
            // removing the URI there does not take it from the list.
            QItemsLib::IQItemPtr clone = item->Clone();
            CQSyncMLUtils::RemoveProperty(clone, uri, treNs);
            // Each item completes its share: the last one puts Done at Total.
            UpdateItemTransferProgress(m_method, IUnknownPtr(clone), static_cast<DWORD>(kProgressScale),
                                       static_cast<DWORD>(kProgressScale));
            DispatchEvent(Q_METHOD_ENUM, Q_EVENT_ITEM_RECEIVED, IUnknownPtr(clone));
            ++m_doneItemCount;
        }
        *result = ITEM_STATUS_ACKNOWLEDGED;
    }
    K_CATCH_RETHROW
}

// Reports each item as deleted under the Send method, also when the request was a Delete or an
// Enum.
void CQSyncMLTransfer::SetItemsDeleted(const QItemsLib::IQEnumPtr& items)
{
    K_FUNCTION(L"CQSyncMLTransfer::SetItemsDeleted");
    K_TRY {
        for (long i = 0; i < CQSyncMLUtils::GetItemCount(items); ++i)
            DispatchEvent(Q_METHOD_SEND, Q_EVENT_ITEM_DELETED, IUnknownPtr(CQSyncMLUtils::GetItemAt(items, i)));
    }
    K_CATCH_RETHROW
}

// The phone's answer names its database; the copy lands in the temporary folder under a safe name.
std::wstring CQSyncMLTransfer::CopyDatabase(const VARIANT& object)
{
    // Parsing also fills in the SMS and MMS folders that ResolveCopyTRSPath relies on. The copy is
    // given no progress listener, as the database is no item of the host.
    K_FUNCTION(L"CQSyncMLTransfer::CopyDatabase");
    K_TRY {
        CQTRSUtilities::ParseQSyncInitResponse(object, m_databasePath, m_smsFolder, m_mmsFolder);
        return CQSyncMLUtils::CopyFileFromPhone(&m_vexaAPI, m_databasePath, m_serialNumber,
                                                MakeIncomingPCPath(m_databasePath), nullptr);
    }
    K_CATCH_RETHROW
}

// Reads the phone's copied database and feeds its items one by one through SetIncomingSyncObject,
// then reports the deleted ones. Returns true only when every step has run. An abort can arrive at
// any time and is tested between the steps, because the engine cannot interrupt them. The answer
// is acknowledged from the start, so an abort or a missing database still lets the engine end
// normally.
bool CQSyncMLTransfer::CopyTRSSendSteps(const VARIANT& object, long* result)
{
    K_FUNCTION(L"CQSyncMLTransfer::CopyTRSSendSteps");
    K_TRY {
        *result = ITEM_STATUS_ACKNOWLEDGED;
        m_databaseMissing = false;
        if (m_copyTRSAbort)
            return false;
        CQTRSUtilities::ParseQSyncInitResponse(object, m_databasePath, m_smsFolder, m_mmsFolder);
        if (m_copyTRSAbort)
            return false;
        const std::wstring name = CKFileUtilities::GetFilenameFromPath(m_databasePath);
        const std::wstring folder = CKFileUtilities::GetPathFromFilename(m_databasePath);
        if (!m_vexaAPI.GetFileSystem(m_serialNumber, kMediumAny)->FileExists(name, folder)) {
            // Two flags for two readers: the first stays for CopyTRSFailedOnOOM, the second tells
            // OnStatus to close the session without a finished or error event and is cleared
            // there.
            m_databaseMissing = true;
            m_databaseMissingReport = true;
            return false;
        }
        const std::wstring copy = CopyDatabase(object);
        if (m_copyTRSAbort)
            return false;
        const int pcId = MakePCID(PropertyText(m_configuration, L"ClientID", TRANSFER_CONFIG_NS));
        UpdateAccepetedTypes();
        if (m_copyTRSAbort)
            return false;
        QItemsLib::IQEnumPtr items = CQTREReader::ReadSyncItems(copy, pcId, m_acceptedTypes, m_classFactory);
        if (m_copyTRSAbort)
            return false;
        if (m_totalItemCount > 0)
            --m_totalItemCount;
        const long count = CQSyncMLUtils::GetItemCount(items);
        m_totalItemCount += count;
        m_total = m_totalItemCount * kProgressScale;
        QItemsLib::IQEnumPtr chunk = CreateItemList();
        for (long i = 0; i < count; ++i) {
            if (m_copyTRSAbort)
                return false;
            // SetIncomingSyncObject takes the first item of its list as the object, so each item
            // goes in alone. Its result is not passed on: one failed file does not stop the items
            // after it.
            chunk->Clear();
            CQSyncMLUtils::AppendItem(chunk, CQSyncMLUtils::GetItemAt(items, i));
            long itemResult = ITEM_STATUS_FAILED;
            SetIncomingSyncObject(chunk, &itemResult);
            ++m_doneItemCount;
        }
        if (m_copyTRSAbort)
            return false;
        QItemsLib::IQEnumPtr deletedItems = CQTREReader::ReadSyncDeletedItems(copy, pcId, m_classFactory);
        if (m_copyTRSAbort)
            return false;
        if (CQSyncMLUtils::GetItemCount(deletedItems) != 0)
            SetItemsDeleted(deletedItems);
        return true;
    }
    K_CATCH_RETHROW
}

// Null when an abort stopped the steps.
QItemsLib::IQEnumPtr CQSyncMLTransfer::CopyTRSEnumSteps(const VARIANT& object)
{
    // The phone's reply was counted as an object, and the items of the database take its place: a
    // total of 1 and a database of 12 items give 12 items and 120000 steps.
    K_FUNCTION(L"CQSyncMLTransfer::CopyTRSEnumSteps");
    K_TRY {
        if (m_copyTRSAbort)
            return QItemsLib::IQEnumPtr();
        const std::wstring copy = CopyDatabase(object);
        if (m_copyTRSAbort)
            return QItemsLib::IQEnumPtr();
        QItemsLib::IQEnumPtr items = CQTREReader::ReadAllItems(copy, m_acceptedTypes, m_classFactory);
        if (m_copyTRSAbort)
            return QItemsLib::IQEnumPtr();
        if (m_totalItemCount > 0)
            --m_totalItemCount;
        m_totalItemCount += CQSyncMLUtils::GetItemCount(items);
        m_total = m_totalItemCount * kProgressScale;
        return items;
    }
    K_CATCH_RETHROW
}

// ---- session status, errors, item status ----------------------------------------------------

void CQSyncMLTransfer::OnStatus(long status)
{
    K_FUNCTION(L"CQSyncMLTransfer::OnStatus");
    K_TRY {
        if (status == ENGINE_STATUS_BUSY) {
            // Busy is only a sign of life: the host is told and the session goes on.
            CKLockHolder hold(&m_lock);
            DispatchEvent(m_method, Q_EVENT_STILL_WORKING, IUnknownPtr());
            return;
        }
        if (status != ENGINE_STATUS_DONE && status != ENGINE_STATUS_STOPPED)
            return;
        bool aborted = false;
        {
            CKLockHolder hold(&m_lock);
            if (m_databaseMissing && m_databaseMissingReport) {
                // The host learns of the missing database from CopyTRSFailedOnOOM and gets no
                // closing event; the mark is used up here.
                m_databaseMissingReport = false;
            } else if (status == ENGINE_STATUS_DONE) {
                if (!m_copyTRSAbort) {
                    // An abort that came after the engine had finished its work no longer counts.
                    // Without this, EndOfRequest would return E_ABORT for a session that the host
                    // sees finish.
                    m_aborted = false;
                    if (m_method == Q_METHOD_SEND)
                        ReportUnsentLinkedItems();
                    // The zero total leaves the progress value as it is and only raises a last
                    // event.
                    UpdateItemTransferProgress(m_method, IUnknownPtr(), 0, 0);
                    DispatchEvent(m_method, Q_EVENT_FINISHED, IUnknownPtr());
                } else {
                    // The engine was never told of a CopyTRS abort and reports done, so the abort
                    // is recorded here for EndOfRequest.
                    m_aborted = aborted = true;
                    DispatchEvent(m_method, Q_EVENT_ABORTED, IUnknownPtr());
                }
            } else if (m_aborted) {
                aborted = true;
                DispatchEvent(m_method, Q_EVENT_ABORTED, IUnknownPtr());
            } else {
                // Stopped without an abort: an error, even when the engine gave no reason.
                if (GetStoredError().IsEmpty()) {
                    CKException stopped(KErrorText(K_ERROR_UNDEFINED), K_ERROR_UNDEFINED, K_WFILE, __LINE__, kFunctionName_);
                    stopped.AddParameter(L"EngineStatus", static_cast<int>(status), false);
                    AppendStoredError(stopped);
                }
                DispatchEventError(m_method, GetStoredError().GetXML());
            }
        }
        // Received files stay until the host had their events; the wait holds no lock.
        CQEventDispatcher<CQSyncMLTransfer>::FlushEvents(kEndFlushMs);
        Clear();
        SetEvent(m_idleEvent.Get());
        m_requestRunning = false;
        SignalSessionEnd(aborted);
    }
    K_CATCH_RETHROW
}

// Only the code is used. The error is stored for the waiting request and raised as an event, but
// the session is not ended here; that is left to OnStatus. A lost connection also sets
// m_disconnected, after which the object callbacks return without doing their work.
void CQSyncMLTransfer::OnError(long, long code, long)
{
    K_FUNCTION(L"CQSyncMLTransfer::OnError");
    K_TRY {
        CKLockHolder hold(&m_lock);
        const DWORD error = static_cast<DWORD>(code);
        CKException failure = CKVexaAPI::CreateException(CKVexaAPI::GetErrorDescription(error), error, K_WFILE, __LINE__,
                                                         kFunctionName_);
        if (failure.HasValue(L"VEXAPI_errorcode", Q_VEXA_CONNECTION_LOST))
            m_disconnected = true;
        AppendStoredError(failure);
        DispatchEventError(m_method, failure.GetXML());
    }
    K_CATCH_RETHROW
}

// The status is stored before the event is set, because the woken thread looks it up at once. The
// event is set only for the item in progress; a status for another item waits in the map.
void CQSyncMLTransfer::SetStatusForSyncItem(const QItemsLib::IQItemPtr& item, long status)
{
    K_FUNCTION(L"CQSyncMLTransfer::SetStatusForSyncItem");
    K_TRY {
        if (CQSyncMLUtils::HasProperty(item, SYNCML_EVENT_PROPERTY_STARTSEND, SYNCML_NS)) {
            m_startSendEvent.SetEvent();
            return;
        }
        const std::wstring guid = IdOf(item);
        AddIncomingObjectToStatusMap(guid, status);
        if (status == ITEM_STATUS_IGNORE)
            SetIgnoredIfnecessary(guid);
        const std::wstring current = GetCurrentItemGUID();
        if (!current.empty() && Equal(guid, current))
            m_itemStatusEvent.SetEvent();
    }
    K_CATCH_RETHROW
}

// Matters only for an item of the send list that has not gone out yet: GetOutgoingObject looks it
// up and skips it. A GUID outside the list is passed over.
void CQSyncMLTransfer::SetIgnoredIfnecessary(const std::wstring& guid)
{
    K_FUNCTION(L"CQSyncMLTransfer::SetIgnoredIfnecessary");
    K_TRY {
        QItemsLib::IQItemPtr found = m_sendList->Find(L"GUID", TRE_NS, _variant_t(guid.c_str()));
        if (found)
            CQSyncMLUtils::AppendItem(m_ignoredItems, found);
    }
    K_CATCH_RETHROW
}

// ---- Fetch ----------------------------------------------------------------------------------

STDMETHODIMP CQSyncMLTransfer::Fetch(IQEnum* piItems, VARIANT vFlags, IQEnum** ppiItems)
{
    // Copies the files on the caller's thread, whatever the asynchronous flag says. The result
    // holds clones, so the host's items stay unchanged. Each file ends in one of four ways:
    // received, failed while the run goes on, cancelled, or an error that ends the whole call.
    K_FUNCTION(L"CQSyncMLTransfer::Fetch");
    K_COM_TRY {
        K_THROW_IF(!ppiItems, K_ERROR_INVALID_PARAMETER);
        *ppiItems = nullptr;
        CheckState();
        CRequest request(*this);
        m_fetchRunning = true;
        struct FetchEnd {
            // Clears the flag on every way out, returns and exceptions alike. Left set, it would
            // make a later Abort return early and leave a running session alone.
            std::atomic<bool>& flag;
            ~FetchEnd() { flag = false; }
        } fetchEnd{m_fetchRunning};
        UpdateConnectionMedium();
        const DWORD flags = ReadFlags(vFlags);
        QItemsLib::IQEnumPtr work = CreateItemList();
        QItemsLib::IQEnumPtr result = CreateItemList();
        if (piItems)
            CQSyncMLUtils::AppendItems(work, QItemsLib::IQEnumPtr(reinterpret_cast<QItemsLib::IQEnum*>(piItems)));
        const bool thumbnails = (flags & kThumbnailFlag) != 0;
        m_asynchronous = (flags & kAsynchronousFlag) != 0;
        m_method = Q_METHOD_FETCH;
        m_totalItemCount = CQSyncMLUtils::GetItemCount(work);
        m_total = m_totalItemCount * kProgressScale;
        m_started = false;
        m_doneItemCount = 0;
        for (long i = 0; i < CQSyncMLUtils::GetItemCount(work); ++i) {
            CKPerformanceTimer timer(L"CQSyncMLTransfer::Fetch 1 file", 0, true);
            QItemsLib::IQItemPtr clone = CQSyncMLUtils::GetItemAt(work, i)->Clone();
            // An item without a phone path has nothing to copy. It is left out of the result and
            // raises no event.
            if (PropertyText(clone, L"StoragePath", TRANSFER_ITEM_NS).empty())
                continue;
            m_currentItem = clone;
            const std::wstring phonePath = PropertyText(clone, L"StoragePath", TRANSFER_ITEM_NS);
            const std::wstring type = PropertyText(clone, L"ItemType", TRE_NS);
            const bool jpeg = Equal(type, kTypeJPEG);
            bool thumbnailMade = false;
            std::wstring local;
            CKException failure;
            // Asks the phone for a ready thumbnail first, which spares copying the whole picture.
            // A failure is only logged, because the full copy below takes over.
            if (thumbnails && jpeg) {
                K_TRY {
                    const std::wstring target = MakeIncomingPCPath(phonePath);
                    CKLockHolder hold(&m_stateLock);
                    thumbnailMade = m_vexaAPI.GetFileSystem(m_serialNumber, kMediumAny)->GetThumbnail(phonePath, target);
                    if (thumbnailMade)
                        local = target;
                }
                K_CATCH_LOG
            }
            if (!thumbnailMade) {
                try {
                    K_TRY {
                        local = CQSyncMLUtils::CopyFileFromPhone(&m_vexaAPI, phonePath, m_serialNumber,
                                                                 MakeIncomingPCPath(phonePath), this);
                    }
                    K_CATCH_RETHROW
                } catch (const CKException& error) {
                    failure.AppendEntries(error);
                }
            }
            if (failure.IsEmpty()) {
                const bool exists = !local.empty() && CKFileUtilities::FileExists(local);
                const ULONGLONG size = exists ? CKFileUtilities::GetFileSize(local) : 0;
                UpdateItemTransferProgress(Q_METHOD_FETCH, IUnknownPtr(clone), static_cast<DWORD>(size), static_cast<DWORD>(size));
                // The full picture was copied in place of a thumbnail, so it is scaled down on the
                // PC and the host still gets what it asked for.
                if (jpeg && thumbnails && !thumbnailMade && exists) {
                    ConvertToThumbnail(local);
                    thumbnailMade = true;
                }
                if (thumbnailMade)
                    CQSyncMLUtils::SetProperty(clone, L"ThumbnailOnly", TRANSFER_ITEM_NS, _variant_t(true));
                // URI and FileMissing are changed only when the file is really there; otherwise
                // the clone keeps the values it came with.
                if (exists) {
                    CQSyncMLUtils::SetProperty(clone, L"URI", TRE_NS, _variant_t(local.c_str()));
                    CQSyncMLUtils::SetProperty(clone, L"FileMissing", DATASTORE_NS, _variant_t(false));
                }
                if (CKLogging::IsDebuggingLevel())
                    CKLogging::Log(KLOG_DEBUG, L"%s\n", CQSyncMLUtils::GetItemText(clone).c_str());
                CQSyncMLUtils::AppendItem(result, clone);
                DispatchEventItem(Q_METHOD_FETCH, Q_EVENT_ITEM_RECEIVED, ITEM_STATUS_ACKNOWLEDGED, IUnknownPtr(clone));
                ++m_doneItemCount;
                continue;
            }
            // The error keeps its code as hexadecimal text, which is turned back into a number to
            // sort the failure.
            const HRESULT code = static_cast<HRESULT>(CKStringHelper::HexStringToInt(failure.GetValue(L"VEXAPI_errorcode")));
            // Abort has cancelled the copy. The files fetched so far were announced by events, but
            // no list is returned.
            if (code == Q_VEXA_CANCELLED) {
                DispatchEvent(Q_METHOD_FETCH, Q_EVENT_ABORTED, IUnknownPtr());
                return E_ABORT;
            }
            if ((code & kFileLevelMask) == kFileLevelErrors) {
                // The file is not on the phone: the host learns it for this item, the run goes on.
                DispatchEventItem(Q_METHOD_FETCH, Q_EVENT_ITEM_RECEIVED, ITEM_STATUS_FAILED, IUnknownPtr(clone));
                // The failed item is missing from the result list and is not counted as done.
                continue;
            }
            // Any other failure, such as a lost connection, would hit the remaining files too, so
            // the call ends here.
            DispatchEventError(Q_METHOD_FETCH, failure.GetXML());
            throw failure;
        }
        DispatchEvent(Q_METHOD_FETCH, Q_EVENT_FINISHED, IUnknownPtr());
        *ppiItems = reinterpret_cast<IQEnum*>(result.Detach());
        return S_OK;
    }
    K_CATCH_COM(IID_IQTransfer)
}

void CQSyncMLTransfer::ConvertToThumbnail(const std::wstring& path)
{
    // Replaces the file by a version scaled to 160 by 120. The source image lives in an inner
    // scope, so it is closed before the result is written to the same path.
    K_FUNCTION(L"CQSyncMLTransfer::ConvertToThumbnail");
    K_TRY {
        CKImage target;
        {
            CKImage source;
            source.Load(path);
            const SIZE size = {kThumbnailWidth, kThumbnailHeight};
            CKImageProcessor::ResizeImageWithQuality(target, source, size);
        }
        // A file whose extension names no encoder keeps its bytes; the item then says so falsely.
        K_THROW_IF_FAILED(target.Save(path.c_str()), K_ERROR_OPEN_FILE, {L"file", path});
    }
    K_CATCH_RETHROW
}
