#include "QSyncMLTransfer2X.h"

#include <cstring>
#include <memory>

#include "KBufMalloc.h"
#include "KBufSafeArray.h"
#include "KComBoundary.h"
#include "KFileUtilities.h"
#include "KGUID.h"
#include "KScopeExit.h"
#include "KString.h"
#include "KTime.h"
#include "KVariant.h"
#include "QDaylumeConversions.h"
#include "QDaylumeStatusXML.h"
#include "QItemPluginsLib.h"

namespace {

const wchar_t* const kServerName = L"Daylume 1.0 Desktop Synchronisation Server";
const wchar_t* const kDataStore = L"Daylume";
const wchar_t* const kContentType = L"application/vnd.zelvar.daylume+xml";
const int kSyncMLSetupNumber = 3000;
const wchar_t* const kPCStatusFileName = L"PCStatus.xml";
const wchar_t* const kSendFolderName = L"VOvadoriVari";
const UINT kUTF8 = 65001;

const wchar_t* const kTypeJpeg = L"image/jpeg";
const wchar_t* const kTypeText = L"text/plain";
const wchar_t* const kTypeSms = L"application/vnd.zelvar.tre.sms";
const wchar_t* const kTypeMms = L"application/vnd.zelvar.tre.mms";
const wchar_t* const kTypeContact = L"application/vnd.zelvar.tre.contactcontext";
const wchar_t* const kTypeCalendar = L"application/vnd.zelvar.tre.calendarcontext";
const wchar_t* const kTypeLocation = L"application/vnd.zelvar.tre.locationcontext";
const wchar_t* const kTypeTag = L"application/vnd.zelvar.tre.tag";
const wchar_t* const kTypeLocationTag = L"application/vnd.zelvar.zelvarphotos.locationtag";

// The accepted types, in the order the host reads them.
const wchar_t* const kAcceptedTypes[] = {
    kTypeJpeg, L"audio/amr", L"video/3gpp", L"video/mp4", kTypeText, kTypeSms, kTypeMms,
    L"application/vnd.zelvar.daylume.blogpost", kTypeCalendar, kTypeLocation, kTypeContact, kTypeTag,
    kTypeLocationTag,
};
// The types that travel as objects of their own.
const wchar_t* const kMediaTypes[] = {
    kTypeJpeg, L"audio/amr", L"video/3gpp", L"video/mp4", kTypeText, kTypeSms, kTypeMms,
    L"application/vnd.zelvar.daylume.blogpost",
};

// Request flags.
const long kFlagWaitForItemStatus = 0x00000001;
const long kFlagAsynchronous = 0x01000000;

// Capabilities this class answers with true.
const long kCapabilities[] = {1, 2, 5};

// The host's statuses and the acknowledgement values of the two directions.
const int kHostAccepted = 1;
const int kHostRejected = 2;
const int kHostIgnored = 3;
const int kHostSkipped = 4;
const int kAckReceived = 1;
const int kAckNotReceived = 0;
const int kAckNoVerdict = 2;
const int kAckSkipped = 3;

// Session status values of the engine.
const long kSessionFinished = 1;
const long kSessionStopped = 2;
const long kSessionWorking = 3;

// File-system reports.
const DWORD kOperationCopy = 512;
const DWORD kStateCompleted = 100;
const LONG kVexaUnknownFailure = static_cast<LONG>(0x80100010);

// Links made for the contexts of a received item.
const wchar_t* const kRelationSender = L"sender";
const wchar_t* const kRelationRecipient = L"recipient";
const wchar_t* const kRelationRelated = L"related";
const int kLinkTypeContext = 1;
const int kLinkTypeNone = 0;

bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b)
{
    return _wcsicmp(a.c_str(), b) == 0;
}

long FlagsOf(const VARIANT& flags)
{
    return CKVariant::IsInteger(flags) ? static_cast<long>(CKVariant::ToInt(flags)) : 0;
}

std::wstring TextOf(const _variant_t& value)
{
    return value.vt == VT_EMPTY || value.vt == VT_NULL ? std::wstring() : CKVariant::ToString(value);
}

std::wstring IdOf(const QItemsLib::IQItemPtr& item)
{
    const _bstr_t id = item->GetID();
    return id.length() ? std::wstring(static_cast<const wchar_t*>(id), id.length()) : std::wstring();
}

_variant_t UnknownVariant(IUnknown* object)
{
    return _variant_t(object, true);
}

// "name (n).ext": a name that another file of the folder does not have yet.
std::wstring NumberedName(const std::wstring& name, int number)
{
    const std::wstring extension = CKFileUtilities::GetFileExtension(name);
    return name.substr(0, name.size() - extension.size()) + L" (" + std::to_wstring(number) + L")" + extension;
}

// The phone writes its acknowledgement as UTF-16LE text; it ends at its first NUL, and a last
// odd byte cannot form a character.
std::wstring AckText(CKBuf& bytes)
{
    const size_t size = static_cast<size_t>(bytes.GetSize());
    std::wstring text;
    if (size < sizeof(wchar_t))
        return text;
    CKLockHolder hold(&bytes);
    text.resize(size / sizeof(wchar_t));
    std::memcpy(&text[0], bytes.GetBuf(), text.size() * sizeof(wchar_t));
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos)
        text.resize(end);
    return text;
}

int ItemStatusOfAck(int value)
{
    switch (value) {
    case 1:
        return kHostAccepted;
    case 2:
        return kHostIgnored;
    case 3:
        return kHostSkipped;
    default:
        return kHostRejected;
    }
}

} // namespace

CQSyncMLTransfer2X::CQSyncMLTransfer2X() : m_initializing(false), m_sessionRunning(false)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::CQSyncMLTransfer2X");
    K_TRY {
        m_engineNumber = kSyncMLSetupNumber;
        InitAcceptedTypes();
    }
    K_CATCH_LOG
}

HRESULT CQSyncMLTransfer2X::FinalConstruct()
{
    K_FUNCTION(L"CQSyncMLTransfer2X::FinalConstruct");
    try {
        K_TRY {
            FinalConstructBase(true);
            for (QItemsLib::IQEnumPtr* list :
                 {std::addressof(m_links), std::addressof(m_media), std::addressof(m_contacts), std::addressof(m_calendars), std::addressof(m_locations), std::addressof(m_tags), std::addressof(m_locationTags)})
                *list = CreateItemList();
            return S_OK;
        }
        K_CATCH_RETHROW
    } catch (const CKException& error) {
        CKLogging::Log(KLOG_DEBUG, L"Exception caught in %s (%s : %d)\n", kFunctionName_, K_WFILE, __LINE__);
        CKLogging::Log(KLOG_DEBUG, L"%s\n", error.GetXML().c_str());
        return E_FAIL;
    }
}

void CQSyncMLTransfer2X::FinalRelease()
{
    K_FUNCTION(L"CQSyncMLTransfer2X::FinalRelease");
    K_TRY {
        FinalReleaseBase();
        Clear();
        CQSyncMLTransferBase<CQSyncMLTransfer2X>::Clear();
        m_vexaAPI.Uninitialize();
        m_classFactory.Clear();
    }
    K_CATCH_LOG
    // Only this object's own folder; nothing to report when it was never made.
    K_TRY {
        if (!m_sendFolder.empty() && CKFileUtilities::FileExists(m_sendFolder))
            CKFileUtilities::DeleteDirectory(m_sendFolder);
    }
    K_CATCH_RETURN(void())
}

std::wstring CQSyncMLTransfer2X::GetTransferUID(const wchar_t* serialNumber)
{
    return CreateTransferUID(serialNumber, L"-dy2");
}

void CQSyncMLTransfer2X::InitAcceptedTypes()
{
    for (const wchar_t* type : kAcceptedTypes)
        m_acceptedTypes.push_back(type);
}

void CQSyncMLTransfer2X::ClearMemberVariables()
{
    K_FUNCTION(L"CQSyncMLTransfer2X::ClearMemberVariables");
    K_TRY {
        for (QItemsLib::IQEnumPtr* list :
             {std::addressof(m_links), std::addressof(m_media), std::addressof(m_contacts), std::addressof(m_calendars), std::addressof(m_locations), std::addressof(m_tags), std::addressof(m_locationTags), std::addressof(m_ignoredItems)}) {
            if (*list)
                (*list)->Clear();
        }
        m_mediaOriginals.clear();
        {
            CKLockHolder hold(&m_stateLock);
            m_outgoingIndexMap.clear();
            m_incomingStatusMap.clear();
            m_storedError.Clear();
        }
        m_doneItemCount = 0;
        m_totalItemCount = 0;
        m_done = 0;
        m_total = 0;
        {
            CKLockHolder hold(&m_progressLock);
            m_progress.Reset();
        }
        m_disconnected = false;
    }
    K_CATCH_RETHROW
}

void CQSyncMLTransfer2X::Clear()
{
    K_FUNCTION(L"CQSyncMLTransfer2X::Clear");
    K_TRY {
        ClearMemberVariables();
        ClearPCTempFolder();
    }
    K_CATCH_RETHROW
}

// ---- COM surface -------------------------------------------------------------------------------

STDMETHODIMP CQSyncMLTransfer2X::InterfaceSupportsErrorInfo(REFIID iid)
{
    const IID* const supported[] = {&IID_IQSyncMLTransferInit, &IID_IQTransferInfo, &IID_IQTransfer,
                                    &IID_IQSyncMLData,         &IID_IQSyncMLEvents, &IID_IQEventControl};
    for (const IID* candidate : supported) {
        if (InlineIsEqualGUID(*candidate, iid))
            return S_OK;
    }
    return S_FALSE;
}

// The lock guards the object's fields; the phone's configuration is read without it, so that
// the getters and the device notifications are not held up by a slow phone.
STDMETHODIMP CQSyncMLTransfer2X::Init(BSTR strSerialNumber, IQItem* piConfig)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::Init");
    K_COM_TRY {
        {
            CKLockHolder hold(&m_lock);
            CheckFirstInit(m_initializing);
            m_initializing = true;
        }
        CKScopeExit done([this] { m_initializing = false; });
        const std::wstring serial = strSerialNumber ? std::wstring(strSerialNumber, SysStringLen(strSerialNumber)) : L"";
        QItemsLib::IQItemPtr configuration;
        if (piConfig)
            configuration = QItemsLib::IQItemPtr(reinterpret_cast<QItemsLib::IQItem*>(piConfig))->Clone(vtMissing);
        else
            configuration = CreateItem();
        {
            CKLockHolder hold(&m_lock);
            m_serialNumber = serial;
            m_configuration = configuration;
        }
        CQSyncMLUtils::SetProperty(configuration, L"TransferCLSID", TRANSFER_CONFIG_NS,
                                   _variant_t(CKGUID::GUIDToString(CLSID_QSyncMLTransfer2X).c_str()));
        CQSyncMLUtils::SetProperty(configuration, L"TransferEnumCLSID", TRANSFER_CONFIG_NS,
                                   _variant_t(CKGUID::GUIDToString(CLSID_QSyncMLTransferEnum).c_str()));
        CQSyncMLUtils::SetProperty(configuration, L"TransferType", TRANSFER_CONFIG_NS, _variant_t(L"daylume"));
        CQSyncMLUtils::SetProperty(configuration, L"SerialNumber", TRANSFER_CONFIG_NS, _variant_t(serial.c_str()));
        CQSyncMLUtils::SetProperty(configuration, L"UID", TRANSFER_CONFIG_NS, _variant_t(GetTransferUID(nullptr).c_str()));
        ConnectToPhone(serial, kServerName, kDataStore, kContentType);
        PublishAcceptedTypes();
        m_initialized = true;
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLTransferInit)
}

void CQSyncMLTransfer2X::OnWaitableTimerTimeout()
{
    K_FUNCTION(L"CQSyncMLTransfer2X::OnWaitableTimerTimeout");
    K_TRY {
        DispatchEvent(Q_METHOD_SEND, Q_EVENT_STILL_WORKING, IUnknownPtr());
    }
    K_CATCH_LOG
}

STDMETHODIMP CQSyncMLTransfer2X::QueryCapability(long lCapability, VARIANT_BOOL* pbSupported)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::QueryCapability");
    K_COM_TRY {
        K_THROW_IF(!pbSupported, K_ERROR_INVALID_PARAMETER);
        CKLockHolder hold(&m_lock);
        *pbSupported = VARIANT_FALSE;
        for (long capability : kCapabilities) {
            if (capability == lCapability)
                *pbSupported = VARIANT_TRUE;
        }
        return S_OK;
    }
    K_CATCH_COM(IID_IQTransfer)
}

STDMETHODIMP CQSyncMLTransfer2X::CopyTRSFailedOnOOM(VARIANT_BOOL* pbFailed)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::CopyTRSFailedOnOOM");
    K_COM_TRY {
        K_THROW_IF(!pbFailed, K_ERROR_INVALID_PARAMETER);
        CKLockHolder hold(&m_lock);
        *pbFailed = VARIANT_FALSE;
        return S_OK;
    }
    K_CATCH_COM(IID_IQTransfer)
}

// Not offered by this class: no state check, nothing else happens.
STDMETHODIMP CQSyncMLTransfer2X::Enum(VARIANT, VARIANT, IQEnum** ppiItems)
{
    CKLockHolder hold(&m_lock);
    if (ppiItems)
        *ppiItems = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CQSyncMLTransfer2X::Fetch(IQEnum*, VARIANT, IQEnum** ppiItems)
{
    CKLockHolder hold(&m_lock);
    if (ppiItems)
        *ppiItems = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CQSyncMLTransfer2X::Delete(IQEnum*, VARIANT)
{
    CKLockHolder hold(&m_lock);
    return E_NOTIMPL;
}

// ---- Send and Abort ----------------------------------------------------------------------------

STDMETHODIMP CQSyncMLTransfer2X::Send(IQEnum* piItems, VARIANT vFlags)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::Send");
    K_COM_TRY {
        CheckState();
        // One session at a time: a second Send would clear the lists of the running one. The
        // request's abort state is reset under the lock Abort takes, before the request counts as
        // running: an Abort from then on is this request's and is never wiped by its start.
        {
            CKLockHolder hold(&m_stateLock);
            CheckNoOtherRequest(m_sessionRunning);
            ResetSessionEvents();
            m_aborted = false;
            m_started = false;
            m_sessionRunning = true;
        }
        CKScopeExit notRunning([this] { m_sessionRunning = false; });
        ClearMemberVariables();
        m_method = Q_METHOD_SEND;
        UpdateConnectionMedium();
        const long flags = FlagsOf(vFlags);
        m_waitForItemStatus = (flags & kFlagWaitForItemStatus) != 0;
        const bool asynchronous = (flags & kFlagAsynchronous) != 0;
        // Until the session has surely started, its end signals the completion event.
        m_asynchronous = false;

        CKBufMalloc status;
        CKStringHelper::StringToMultiByte(CQDaylumeStatusXML::GetPCStatusFileAsXML(m_allowReceive), status, kUTF8);
        LoadTempQCPaths();
        m_folders.Require(CQDaylumeFolders::AckToPC);
        m_folders.Require(CQDaylumeFolders::AckFromPc);
        {
            CKLockHolder hold(&m_stateLock);
            m_vexaAPI.GetFileSystem(m_serialNumber, Q_MEDIUM_ANY)
                ->WriteFile(kPCStatusFileName, CQDaylumeFolders::kStatusFolder, status);
        }
        QItemsLib::IQEnumPtr items;
        if (piItems)
            items = QItemsLib::IQEnumPtr(reinterpret_cast<QItemsLib::IQEnum*>(piItems));
        SortOutgoingItems(items);
        m_totalItemCount += CQSyncMLUtils::GetItemCount(m_media);

        if (m_aborted) {
            m_startedEvent.SetEvent();
            return E_ABORT;
        }
        StartSync();
        m_started = true;
        m_startedEvent.SetEvent();
        notRunning.Dismiss();
        // Over already: a connection reserved by another application (no session at all), or a
        // session that ended before this line.
        if (WaitForSingleObject(m_finishedEvent.GetHandle(), 0) == WAIT_OBJECT_0) {
            if (m_sessionRunning.exchange(false))
                return S_OK;
            return asynchronous ? S_OK : SessionOutcome();
        }
        m_asynchronous = asynchronous;
        if (asynchronous)
            return S_OK;
        m_finishedEvent.WaitForEvent(INFINITE);
        return SessionOutcome();
    }
    K_CATCH_COM(IID_IQTransfer)
}

// The session's errors, the session aborted, the phone gone without an error, in that order.
HRESULT CQSyncMLTransfer2X::SessionOutcome()
{
    K_FUNCTION(L"CQSyncMLTransfer2X::SessionOutcome");
    K_TRY {
        const CKException error = GetStoredError();
        if (!error.IsEmpty() && !m_aborted)
            throw error;
        if (m_aborted)
            return E_ABORT;
        CheckState();
        return S_OK;
    }
    K_CATCH_RETHROW
}

STDMETHODIMP CQSyncMLTransfer2X::Abort(VARIANT vFlags)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::Abort");
    K_COM_TRY {
        CheckState();
        const bool asynchronous = (FlagsOf(vFlags) & kFlagAsynchronous) != 0;
        {
            CKLockHolder hold(&m_stateLock);
            m_vexaAPI.GetFileSystem(m_serialNumber, Q_MEDIUM_ANY)->Cancel();
        }
        {
            CKLockHolder hold(&m_stateLock);
            // A finished session has nothing to abort and nothing to wait for.
            if (!m_sessionRunning)
                return S_OK;
            m_aborted = true;
        }
        // A received item waiting for the host's verdict is not waited for any longer.
        m_itemStatusEvent.SetEvent();
        if (!m_started) {
            WaitForSingleObject(m_startedEvent.GetHandle(), kSessionStartWaitMs);
            if (!m_started)
                return S_OK;
        }
        QSyncMLLib::IQSyncMLControlPtr control = m_syncControl;
        if (control)
            control->Abort();
        if (!asynchronous && m_sessionRunning)
            m_abortedEvent.WaitForEvent(kAbortWaitMs);
        return S_OK;
    }
    K_CATCH_COM(IID_IQTransfer)
}

// ---- phone folders and outgoing order ----------------------------------------------------------

// The status file must be there: without it the PC would write into folders nobody reads.
void CQSyncMLTransfer2X::LoadTempQCPaths()
{
    K_FUNCTION(L"CQSyncMLTransfer2X::LoadTempQCPaths");
    K_TRY {
        CKBufMalloc bytes;
        {
            CKLockHolder hold(&m_stateLock);
            CKVEXAFileSystem* files = m_vexaAPI.GetFileSystem(m_serialNumber, Q_MEDIUM_ANY);
            if (!files->FileExists(CQDaylumeFolders::kStatusFileName, CQDaylumeFolders::kStatusFolder))
                K_THROW(K_ERROR_OPEN_FILE,
                        {L"File", CKFileUtilities::ConcatPathname(CQDaylumeFolders::kStatusFolder,
                                                                  CQDaylumeFolders::kStatusFileName)});
            files->ReadFile(CQDaylumeFolders::kStatusFileName, CQDaylumeFolders::kStatusFolder, bytes, 0);
        }
        m_folders.Load(CKStringHelper::MultiByteToString(bytes, kUTF8));
    }
    K_CATCH_RETHROW
}

std::wstring CQSyncMLTransfer2X::GetTempQCPath(const QItemsLib::IQItemPtr& item)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::GetTempQCPath");
    K_TRY {
        if (!item)
            return std::wstring();
        const std::wstring type = TextOf(CQSyncMLUtils::GetProperty(item, L"ItemType", TRE_NS));
        return m_folders.Require(CQDaylumeFolders::ForItemType(type));
    }
    K_CATCH_RETHROW
}

void CQSyncMLTransfer2X::SortOutgoingItems(const QItemsLib::IQEnumPtr& items)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::SortOutgoingItems");
    K_TRY {
        const struct {
            const wchar_t* type;
            QItemsLib::IQEnumPtr* list;
        } contexts[] = {
            {kTypeContact, std::addressof(m_contacts)},   {kTypeCalendar, std::addressof(m_calendars)}, {kTypeLocation, std::addressof(m_locations)},
            {kTypeTag, std::addressof(m_tags)},           {kTypeLocationTag, std::addressof(m_locationTags)},
        };
        const long count = items ? CQSyncMLUtils::GetItemCount(items) : 0;
        for (long index = 0; index < count; ++index) {
            QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(items, index);
            if (CQSyncMLUtils::HasProperty(item, L"FromGUID", TRE_NS)) {
                CQSyncMLUtils::AppendItem(m_links, item);
                continue;
            }
            if (!CQSyncMLUtils::HasProperty(item, L"ItemType", TRE_NS))
                K_THROW(K_ERROR_UNDEFINED);
            const std::wstring type = TextOf(CQSyncMLUtils::GetProperty(item, L"ItemType", TRE_NS));
            bool placed = false;
            for (const auto& context : contexts) {
                if (!placed && EqualsIgnoringCase(type, context.type)) {
                    CQSyncMLUtils::AppendItem(*context.list, item);
                    placed = true;
                }
            }
            for (const wchar_t* media : kMediaTypes) {
                if (placed || !EqualsIgnoringCase(type, media))
                    continue;
                // Every folder an item needs is known before anything moves.
                m_folders.Require(CQDaylumeFolders::ForItemType(type));
                // The host's item stays as it is; the transfer writes its own values into a clone.
                QItemsLib::IQItemPtr clone = item->Clone(vtMissing);
                // The document writers know the types in their own spelling only.
                CQSyncMLUtils::SetProperty(clone, L"ItemType", TRE_NS, _variant_t(media));
                if (EqualsIgnoringCase(type, kTypeText) || EqualsIgnoringCase(type, kTypeSms)) {
                    const wchar_t* property = EqualsIgnoringCase(type, kTypeSms) ? L"MessageText" : L"Text";
                    const wchar_t* ns = EqualsIgnoringCase(type, kTypeSms) ? TRE_NS : ZELVARPHOTOS_NS;
                    CKBufMalloc body;
                    CKFileUtilities::StringToFileContent(TextOf(CQSyncMLUtils::GetProperty(clone, property, ns)), body,
                                                         KFILE_ENCODING_UTF16LE, true);
                    CQSyncMLUtils::SetProperty(clone, L"Size", TRE_NS, _variant_t(body.GetSize()));
                }
                CQSyncMLUtils::AppendItem(m_media, clone);
                m_mediaOriginals.push_back(item);
                placed = true;
            }
            if (!placed) {
                CKException error(K_TEXT_UNDEFINED, K_ERROR_UNDEFINED, K_WFILE, __LINE__, kFunctionName_);
                error.AddParameter(L"ItemType", type);
                DispatchItemError(item, error);
            }
        }
    }
    K_CATCH_RETHROW
}

// An event with both the item and the error XML, so the host knows what and why.
void CQSyncMLTransfer2X::DispatchItemError(const QItemsLib::IQItemPtr& item, const CKException& error)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::DispatchItemError");
    K_TRY {
        QItemsLib::IQItemPtr event = CreateItem();
        CQSyncMLUtils::SetProperty(event, L"Method", TRANSFER_EVENT_NS, _variant_t(static_cast<long>(m_method)));
        CQSyncMLUtils::SetProperty(event, L"EventType", TRANSFER_EVENT_NS, _variant_t(static_cast<long>(Q_EVENT_ERROR)));
        CQSyncMLUtils::SetProperty(event, L"ErrorXML", TRANSFER_EVENT_NS, _variant_t(error.GetXML().c_str()));
        CQSyncMLUtils::SetProperty(event, L"Item", TRANSFER_EVENT_NS, UnknownVariant(item.GetInterfacePtr()));
        CQEventDispatcher<CQSyncMLTransfer2X>::DispatchEvent(event);
    }
    K_CATCH_RETHROW
}

// A failure the engine would not pass on: stored for the request and shown to the host.
void CQSyncMLTransfer2X::ReportSessionError(const CKException& error)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::ReportSessionError");
    K_TRY {
        AppendStoredError(error);
        DispatchEventError(m_method, error.GetXML());
    }
    K_CATCH_RETHROW
}

QItemsLib::IQItemPtr CQSyncMLTransfer2X::GetCurrentItem()
{
    CKLockHolder hold(&m_lock);
    return m_currentItem;
}

void CQSyncMLTransfer2X::SetCurrentItem(const QItemsLib::IQItemPtr& item)
{
    CKLockHolder hold(&m_lock);
    m_currentItem = item;
}

QItemsLib::IQItemPtr CQSyncMLTransfer2X::GetOriginal(long index)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::GetOriginal");
    K_TRY {
        K_THROW_IF(index < 0 || static_cast<size_t>(index) >= m_mediaOriginals.size(), K_ERROR_INVALID_PARAMETER,
                   {L"Index", std::to_wstring(index)});
        return m_mediaOriginals[static_cast<size_t>(index)];
    }
    K_CATCH_RETHROW
}

// ---- outgoing objects --------------------------------------------------------------------------

void CQSyncMLTransfer2X::GetOutgoingObjectCount(long* count)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::GetOutgoingObjectCount");
    K_TRY {
        K_THROW_IF(!count, K_ERROR_INVALID_PARAMETER);
        CKLockHolder hold(&m_lock);
        *count = CQSyncMLUtils::GetItemCount(m_media);
    }
    K_CATCH_RETHROW
}

// The engine passes on no more than the code of a failed callback: the host gets the whole error.
void CQSyncMLTransfer2X::GetOutgoingObject(long index, VARIANT* object)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::GetOutgoingObject");
    try {
        K_TRY {
            HandleGetOutgoingObject(index, object);
        }
        K_CATCH_RETHROW
    } catch (const CKException& error) {
        K_TRY {
            ReportSessionError(error);
        }
        K_CATCH_LOG
        throw;
    }
}

void CQSyncMLTransfer2X::HandleGetOutgoingObject(long index, VARIANT* object)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::HandleGetOutgoingObject");
    K_TRY {
        K_THROW_IF(!object, K_ERROR_INVALID_PARAMETER);
        if (m_disconnected)
            return;
        QItemsLib::IQItemPtr original = GetOriginal(index);
        QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(m_media, index);
        {
            CKLockHolder hold(&m_progressLock);
            m_progress.BeginItem(1);
        }
        const std::wstring guid = IdOf(item);
        if (m_ignoredItems->Find(L"GUID", TRE_NS, _variant_t(guid.c_str()))) {
            DispatchEventItem(Q_METHOD_SEND, Q_EVENT_ITEM_STATUS, kHostSkipped, original);
            // Its bytes will not move: in byte mode they count as done.
            const _variant_t size = CQSyncMLUtils::GetProperty(item, L"Size", TRE_NS);
            const ULONGLONG bytes = size.vt == VT_EMPTY ? 0 : static_cast<ULONGLONG>(CKVariant::ToInt(size));
            bool itemMode = false;
            {
                CKLockHolder hold(&m_progressLock);
                m_progress.BeginFile();
                itemMode = m_progress.IsItemMode();
            }
            if (itemMode || bytes == 0)
                UpdateItemTransferProgress(original, CQDaylumeProgress::kItemScale, CQDaylumeProgress::kItemScale);
            else
                UpdateItemTransferProgress(original, bytes, bytes);
            ++m_doneItemCount;
            return;
        }
        if (CKLogging::IsDebuggingLevel())
            CKLogging::Log(KLOG_DEBUG, L"Sending item to QC:\n%s\n", CQSyncMLUtils::GetItemText(item).c_str());
        const std::wstring type = TextOf(CQSyncMLUtils::GetProperty(item, L"ItemType", TRE_NS));
        MSXML2::IXMLDOMDocument2Ptr document =
            CKCOMUtils::CreateObject(__uuidof(MSXML2::DOMDocument30), L"MSXML2::DOMDocument30", CLSCTX_ALL);
        document->setProperty(L"SelectionLanguage", L"XPath");
        CQDaylumeConversions::SaveMetadata(item, document);
        CQDaylumeConversions::AddMetaObjectVersionToXML(item, m_links, document);
        AddOutgoingItemToIndexMap(index, original);
        SetCurrentItem(original);
        bool arrived = false;
        if (EqualsIgnoringCase(type, kTypeText) || EqualsIgnoringCase(type, kTypeSms))
            arrived = HandleOutgoingNoBinaryItem(item, document);
        else if (EqualsIgnoringCase(type, kTypeMms))
            arrived = HandleOutgoingMultipleBinaryItem(item, document);
        else if (CQSyncMLUtils::HasProperty(item, L"URI", TRE_NS))
            arrived = HandleOutgoingOneBinaryItem(item, document);
        else
            K_THROW(K_ERROR_UNDEFINED, {L"ItemType", type});
        ++m_doneItemCount;
        FoldInLinkedItems(index, item, document);
        if (CKLogging::IsDebuggingLevel()) {
            const _bstr_t xml = document->Getxml();
            CKLogging::Log(KLOG_DEBUG, L"Daylume metadata:\n%s\n", xml.length() ? static_cast<const wchar_t*>(xml) : L"");
        }
        // A document that names a file the phone does not have is never handed over; the
        // failure has been reported.
        if (!arrived)
            return;
        VariantClear(object);
        *object = CQSyncMLUtils::XMLDocumentToVariant(document);
    }
    K_CATCH_RETHROW
}

void CQSyncMLTransfer2X::FoldInLinkedItems(long index, const QItemsLib::IQItemPtr& item,
                                           const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::FoldInLinkedItems");
    K_TRY {
        const std::wstring guid = IdOf(item);
        enum Writer { Calendar, Contact, Location, LocationTag, Tag };
        const struct {
            QItemsLib::IQEnumPtr* list;
            Writer writer;
        } contexts[] = {
            {std::addressof(m_calendars), Calendar}, {std::addressof(m_contacts), Contact}, {std::addressof(m_locations), Location},
            {std::addressof(m_locationTags), LocationTag}, {std::addressof(m_tags), Tag},
        };
        for (const auto& context : contexts) {
            for (const auto& pair : CQSyncMLUtils::GetLinkedItems(guid, m_links, *context.list, true)) {
                switch (context.writer) {
                case Calendar:
                    CQDaylumeConversions::AddCalendarToXML(pair.first, document);
                    break;
                case Contact:
                    CQDaylumeConversions::AddContactToXML(pair.first, pair.second, document);
                    break;
                case Location:
                    CQDaylumeConversions::AddLocationToXML(pair.first, document);
                    break;
                case LocationTag:
                    CQDaylumeConversions::AddTagToXML(pair.first, L"Location", document);
                    break;
                case Tag:
                    CQDaylumeConversions::AddTagToXML(pair.first, L"Tag", document);
                    break;
                }
                AddOutgoingItemToIndexMap(index, pair.first);
                AddOutgoingItemToIndexMap(index, pair.second);
            }
        }
    }
    K_CATCH_RETHROW
}

bool CQSyncMLTransfer2X::HandleOutgoingNoBinaryItem(const QItemsLib::IQItemPtr& item,
                                                    const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::HandleOutgoingNoBinaryItem");
    K_TRY {
        const std::wstring type = TextOf(CQSyncMLUtils::GetProperty(item, L"ItemType", TRE_NS));
        std::wstring text;
        if (EqualsIgnoringCase(type, kTypeSms))
            text = TextOf(CQSyncMLUtils::GetProperty(item, L"MessageText", TRE_NS));
        else if (EqualsIgnoringCase(type, kTypeText))
            text = TextOf(CQSyncMLUtils::GetProperty(item, L"Text", ZELVARPHOTOS_NS));
        else
            K_THROW(K_ERROR_UNDEFINED, {L"ItemType", type});
        const std::wstring guid = CQSyncMLUtils::MakeQCGUIDString(IdOf(item));
        K_THROW_IF(!CQSyncMLUtils::IsQCGUIDString(guid), K_ERROR_INVALID_PARAMETER, {L"ID", IdOf(item)});
        const std::wstring name = guid + L".txt";
        const std::wstring pcPath = CKFileUtilities::ConcatPathname(GetSendFolder(), name);
        CKFileUtilities::WriteTextFile(pcPath, text, false, KFILE_ENCODING_UTF16LE);
        const std::wstring folder = GetTempQCPath(item);
        std::wstring phoneName;
        {
            CKScopeExit removeCopy([&] {
                K_TRY {
                    CKFileUtilities::DeleteFileW(pcPath, false);
                }
                K_CATCH_LOG
            });
            phoneName = SendFile(pcPath, folder, 0);
        }
        CKBufMalloc body;
        CKFileUtilities::StringToFileContent(text, body, KFILE_ENCODING_UTF16LE, true);
        CQSyncMLUtils::SetProperty(item, L"Size", TRE_NS, _variant_t(body.GetSize()));
        CQDaylumeConversions::AddDataObjectToXML(item, document,
                                                 CKFileUtilities::ConcatPathname(folder, phoneName.empty() ? name : phoneName));
        return !phoneName.empty();
    }
    K_CATCH_RETHROW
}

bool CQSyncMLTransfer2X::HandleOutgoingOneBinaryItem(const QItemsLib::IQItemPtr& item,
                                                     const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::HandleOutgoingOneBinaryItem");
    K_TRY {
        const std::wstring folder = GetTempQCPath(item);
        const std::wstring uri = TextOf(CQSyncMLUtils::GetProperty(item, L"URI", TRE_NS));
        const _variant_t created = CQSyncMLUtils::GetProperty(item, L"CreationDate", TRE_NS);
        const DATE creation = created.vt == VT_DATE ? created.date : 0;
        std::wstring phoneName;
        if (uri.empty()) {
            CKException error(KErrorText(K_ERROR_OPEN_FILE), K_ERROR_OPEN_FILE, K_WFILE, __LINE__, kFunctionName_);
            error.AddParameter(L"File", uri);
            HandleFileTransferException(error);
        } else {
            phoneName = SendFile(uri, folder, creation);
        }
        const std::wstring name = phoneName.empty() ? CKFileUtilities::GetFilenameFromPath(uri) : phoneName;
        CQDaylumeConversions::AddDataObjectToXML(item, document, CKFileUtilities::ConcatPathname(folder, name));
        return !phoneName.empty();
    }
    K_CATCH_RETHROW
}

bool CQSyncMLTransfer2X::HandleOutgoingMultipleBinaryItem(const QItemsLib::IQItemPtr& item,
                                                          const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::HandleOutgoingMultipleBinaryItem");
    K_TRY {
        QItemPluginsLib::IQItemMMSPtr plugin =
            CKCOMUtils::CreateObject(__uuidof(QItemPluginsLib::QItemMMS), L"QItemPluginsLib::QItemMMS", CLSCTX_ALL);
        // The parts are written into a folder of their own and go with it.
        const std::wstring partsFolder =
            CKFileUtilities::ConcatPathname(GetSendFolder(), CKGUID::GUIDToString(CKGUID::CreateGUID(), true));
        CKFileUtilities::BuildDirectory(partsFolder);
        CKScopeExit removeParts([&] {
            K_TRY {
                CKFileUtilities::DeleteDirectory(partsFolder);
            }
            K_CATCH_LOG
        });
        QItemsLib::IQEnumPtr parts = plugin->GetParts(item, _bstr_t(partsFolder.c_str()));
        const long count = parts ? CQSyncMLUtils::GetItemCount(parts) : 0;
        {
            CKLockHolder hold(&m_progressLock);
            m_progress.BeginItem(count);
        }
        bool arrived = count > 0;
        const std::wstring folder = GetTempQCPath(item);
        for (long index = 0; index < count; ++index) {
            QItemsLib::IQItemPtr part = CQSyncMLUtils::GetItemAt(parts, index);
            const std::wstring uri = TextOf(CQSyncMLUtils::GetProperty(part, L"URI", TRE_NS));
            const std::wstring phoneName = SendFile(uri, folder, 0);
            arrived = arrived && !phoneName.empty();
            {
                CKLockHolder hold(&m_progressLock);
                m_progress.EndFile();
            }
            const std::wstring name = phoneName.empty() ? CKFileUtilities::GetFilenameFromPath(uri) : phoneName;
            CQDaylumeConversions::AddDataObjectToXML(part, document, CKFileUtilities::ConcatPathname(folder, name));
        }
        return arrived;
    }
    K_CATCH_RETHROW
}

std::wstring CQSyncMLTransfer2X::GetSendFolder()
{
    K_FUNCTION(L"CQSyncMLTransfer2X::GetSendFolder");
    K_TRY {
        CKLockHolder hold(&m_lock);
        if (m_sendFolder.empty()) {
            const std::wstring shared = CKFileUtilities::ConcatPathname(CKFileUtilities::GetTempDirectory(), kSendFolderName);
            m_sendFolder = CKFileUtilities::ConcatPathname(shared, CKGUID::GUIDToString(CKGUID::CreateGUID(), true));
        }
        CKFileUtilities::BuildDirectory(m_sendFolder);
        return m_sendFolder;
    }
    K_CATCH_RETHROW
}

// A file of the same name already in the phone folder (another item's, or one the application has
// not taken yet) keeps its content: this one goes under a numbered name, through a copy on the PC
// that also carries the creation date. The copy is removed once the phone has the file.
std::wstring CQSyncMLTransfer2X::SendFile(const std::wstring& pcPath, const std::wstring& phoneFolder,
                                          DATE creationDate)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::SendFile");
    std::wstring staged;
    CKScopeExit removeStaged([&] {
        K_TRY {
            if (!staged.empty() && CKFileUtilities::FileExists(staged))
                CKFileUtilities::DeleteFileW(staged, true);
        }
        K_CATCH_LOG
    });
    try {
        K_TRY {
            const std::wstring name = CKFileUtilities::GetFilenameFromPath(pcPath);
            std::wstring phoneName = name;
            {
                CKLockHolder hold(&m_stateLock);
                CKVEXAFileSystem* files = m_vexaAPI.GetFileSystem(m_serialNumber, Q_MEDIUM_ANY);
                for (int number = 2; files->FileExists(phoneName, phoneFolder); ++number)
                    phoneName = NumberedName(name, number);
            }
            std::wstring source = pcPath;
            if (phoneName != name || creationDate != 0) {
                staged = CKFileUtilities::ConcatPathname(GetSendFolder(), phoneName);
                CKFileUtilities::CopyFileW(pcPath, staged, false);
                if (creationDate != 0)
                    CKFileUtilities::SetFileTime(staged, 2, CKTime::LocalTimeToTime(creationDate));
                source = staged;
            }
            {
                CKLockHolder hold(&m_progressLock);
                m_progress.BeginFile();
            }
            CQSyncMLUtils::CopyFileToPhone(&m_vexaAPI, source, m_serialNumber, phoneFolder, this);
            return phoneName;
        }
        K_CATCH_RETHROW
    } catch (const CKException& error) {
        HandleFileTransferException(error);
        return std::wstring();
    }
}

void CQSyncMLTransfer2X::OnOutgoingObject(long index, long)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::OnOutgoingObject");
    K_TRY {
        CKLockHolder hold(&m_lock);
        QItemsLib::IQItemPtr item = GetOriginal(index);
        int value = 0;
        try {
            K_TRY {
                const std::wstring name = CQSyncMLUtils::MakeQCGUIDString(IdOf(item));
                K_THROW_IF(!CQSyncMLUtils::IsQCGUIDString(name), K_ERROR_INVALID_PARAMETER, {L"ID", IdOf(item)});
                const std::wstring folder = m_folders.Require(CQDaylumeFolders::AckToPC);
                CKBufMalloc bytes;
                {
                    CKLockHolder files(&m_stateLock);
                    CKVEXAFileSystem* fileSystem = m_vexaAPI.GetFileSystem(m_serialNumber, Q_MEDIUM_ANY);
                    fileSystem->ReadFile(name, folder, bytes, 0);
                    fileSystem->DeleteFileW(name, folder);
                }
                value = CKStringHelper::HexStringToInt(AckText(bytes));
            }
            K_CATCH_RETHROW
        } catch (const CKException& error) {
            // The engine passes no error of this callback on: the host learns it here.
            ReportSessionError(error);
            return;
        }
        DispatchStatusEvents(index, ItemStatusOfAck(value));
    }
    K_CATCH_RETHROW
}

// ---- incoming objects --------------------------------------------------------------------------

// The diary application sends its status object besides its own objects: the engine counts one
// object more than there are items.
void CQSyncMLTransfer2X::SetIncomingObjectCount(long count)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::SetIncomingObjectCount");
    K_TRY {
        CKLockHolder hold(&m_lock);
        const long incoming = count - 1;
        {
            CKLockHolder progress(&m_progressLock);
            m_progress.SetIncomingObjectCount(incoming);
        }
        // No object at all (not even the status object) must not take an outgoing item off the total.
        if (incoming > 0)
            m_totalItemCount += incoming;
        if (incoming > 0)
            m_total = m_totalItemCount * CQDaylumeProgress::kItemScale;
        else
            m_total = static_cast<LONGLONG>(CQSyncMLUtils::GetAllItemsSize(m_media));
    }
    K_CATCH_RETHROW
}

// The engine passes on no more than the code of a failed callback: the host gets the whole error.
void CQSyncMLTransfer2X::SetIncomingObject(VARIANT object, long* answer)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::SetIncomingObject");
    try {
        K_TRY {
            HandleSetIncomingObject(object, answer);
        }
        K_CATCH_RETHROW
    } catch (const CKException& error) {
        K_TRY {
            ReportSessionError(error);
        }
        K_CATCH_LOG
        throw;
    }
}

void CQSyncMLTransfer2X::HandleSetIncomingObject(VARIANT object, long* answer)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::HandleSetIncomingObject");
    K_TRY {
        CKBufSafeArray bytes;
        bytes.Attach(&object, true);
        MSXML2::IXMLDOMDocument2Ptr document = CQSyncMLUtils::CreateXMLDocument(bytes);
        if (!document->selectSingleNode(L"Daylume/DaylumeData/BinaryObject/Data"))
            return;
        const QDaylumeFileList files = CQDaylumeConversions::GetDataFiles(document);
        {
            CKLockHolder hold(&m_progressLock);
            m_progress.BeginItem(static_cast<long>(files.size()));
        }
        QItemsLib::IQItemPtr content = CQDaylumeConversions::LoadContentMetadata(document);
        if (CKLogging::IsDebuggingLevel())
            CKLogging::Log(KLOG_DEBUG, L"Getting item to PC:\n%s\n", CQSyncMLUtils::GetItemText(content).c_str());
        QItemsLib::IQItemPtr sender;
        MSXML2::IXMLDOMNodePtr senderElement = document->selectSingleNode(L"Daylume/DaylumeData/MetaObject/Sender");
        if (senderElement)
            sender = CQDaylumeConversions::LoadContactMetadata(senderElement);
        QItemsLib::IQEnumPtr recipients = CreateItemList();
        QItemsLib::IQEnumPtr calendars = CreateItemList();
        const struct {
            const wchar_t* path;
            QItemsLib::IQEnumPtr* list;
            bool contact;
        } lists[] = {
            {L"Daylume/DaylumeData/MetaObject/Recipient", std::addressof(recipients), true},
            {L"Daylume/DaylumeData/MetaObject/Calendar", std::addressof(calendars), false},
        };
        for (const auto& list : lists) {
            MSXML2::IXMLDOMNodeListPtr elements = document->selectNodes(list.path);
            for (long i = 0; elements && i < elements->Getlength(); ++i) {
                MSXML2::IXMLDOMElementPtr element = elements->Getitem(i);
                CQSyncMLUtils::AppendItem(*list.list, list.contact ? CQDaylumeConversions::LoadContactMetadata(element)
                                                                   : CQDaylumeConversions::LoadCalendarMetadata(element));
            }
        }
        QItemsLib::IQItemPtr location = CQDaylumeConversions::LoadLocationMetadata(document);
        QItemsLib::IQEnumPtr locationTags = CQDaylumeConversions::LoadLocationTagMetadata(document);
        QItemsLib::IQEnumPtr tags = CQDaylumeConversions::LoadTagMetadata(document);
        const std::wstring guid = IdOf(content);
        SetCurrentItem(content);
        CKScopeExit forget([&] {
            RemoveItemStatus(guid);
            SetCurrentItem(QItemsLib::IQItemPtr());
        });

        // The object's files get a folder of their own, so no two objects share a file name.
        const std::wstring folder =
            CKFileUtilities::ConcatPathname(GetTempFolder(), CKGUID::GUIDToString(CKGUID::CreateGUID(), true));
        CKFileUtilities::BuildDirectory(folder);
        std::vector<std::wstring> copied;
        for (const auto& file : files) {
            const std::wstring path = ReceiveFile(file.first, file.second, folder);
            if (!path.empty())
                copied.push_back(path);
            CKLockHolder hold(&m_progressLock);
            m_progress.EndFile();
        }
        ++m_doneItemCount;
        // An object some of whose files are missing is not the phone's object: the host does not
        // get it, and the phone keeps it for another session.
        if (copied.size() != files.size()) {
            SendAckFileToQC(guid, kAckNotReceived);
            *answer = 1;
            return;
        }
        std::wstring file = copied.front();
        if (copied.size() > 1) {
            QItemPluginsLib::IQItemMMSPtr plugin =
                CKCOMUtils::CreateObject(__uuidof(QItemPluginsLib::QItemMMS), L"QItemPluginsLib::QItemMMS", CLSCTX_ALL);
            VARIANT pathArray = CKVariant::StringVectorToVariant(copied);
            _variant_t paths;
            paths.Attach(pathArray);
            const _bstr_t composed = plugin->Compose(content, sender, recipients, paths, _bstr_t(folder.c_str()));
            file.assign(composed.length() ? static_cast<const wchar_t*>(composed) : L"", composed.length());
        }
        const std::wstring type = TextOf(CQSyncMLUtils::GetProperty(content, L"ItemType", TRE_NS));
        if (type == kTypeText)
            CQSyncMLUtils::SetProperty(content, L"Text", ZELVARPHOTOS_NS,
                                       _variant_t(CKFileUtilities::ReadTextFile(file, KFILE_ENCODING_ANSI).c_str()));
        else if (type == kTypeSms)
            CQSyncMLUtils::SetProperty(content, L"MessageText", TRE_NS,
                                       _variant_t(CKFileUtilities::ReadTextFile(file, KFILE_ENCODING_ANSI).c_str()));
        else
            CQSyncMLUtils::SetProperty(content, L"URI", TRE_NS, _variant_t(file.c_str()));
        if (CKLogging::IsDebuggingLevel())
            CKLogging::Log(KLOG_DEBUG, L"Getting item to PC:\n%s\n", CQSyncMLUtils::GetItemText(content).c_str());
        DispatchEvent(Q_METHOD_SEND, Q_EVENT_ITEM_RECEIVED, content);

        if (sender)
            DispatchLinkedItem(content, sender, kRelationSender, kLinkTypeContext);
        for (long i = 0; i < CQSyncMLUtils::GetItemCount(recipients); ++i)
            DispatchLinkedItem(content, CQSyncMLUtils::GetItemAt(recipients, i), kRelationRecipient, kLinkTypeContext);
        for (long i = 0; i < CQSyncMLUtils::GetItemCount(calendars); ++i)
            DispatchLinkedItem(content, CQSyncMLUtils::GetItemAt(calendars, i), kRelationRelated, kLinkTypeContext);
        if (location)
            DispatchLinkedItem(content, location, kRelationRelated, kLinkTypeContext);
        for (const QItemsLib::IQEnumPtr* list : {std::addressof(locationTags), std::addressof(tags)}) {
            for (long i = 0; *list && i < CQSyncMLUtils::GetItemCount(*list); ++i)
                DispatchLinkedItem(content, CQSyncMLUtils::GetItemAt(*list, i), kRelationRelated, kLinkTypeNone);
        }

        SendAckFileToQC(guid, m_waitForItemStatus ? WaitForItemStatus(guid) : kAckReceived);
        *answer = 1;
    }
    K_CATCH_RETHROW
}

// The phone names the file and the PC copy's name; the copy never leaves the object's folder and
// never replaces another file there. The PC path, or "" when the file did not arrive (reported).
std::wstring CQSyncMLTransfer2X::ReceiveFile(const std::wstring& fileRef, const std::wstring& fileName,
                                             const std::wstring& folder)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::ReceiveFile");
    try {
        K_TRY {
            const std::wstring name = CKFileUtilities::GetFilenameFromPath(fileName);
            const std::wstring source = CKFileUtilities::GetFilenameFromPath(fileRef);
            std::wstring sourceFolder = CKFileUtilities::GetPathFromFilename(fileRef);
            if (!CQSyncMLUtils::IsPlainFileName(name) || !CQSyncMLUtils::IsPlainFileName(source) ||
                !CQDaylumeFolders::IsPhoneFolder(sourceFolder))
                K_THROW_TEXT(ErrorText_InvalidMetadataFormat(), Q_ERROR_INVALID_METADATA_FORMAT, {L"FileRef", fileRef},
                             {L"FileName", fileName});
            std::wstring target = CKFileUtilities::ConcatPathname(folder, name);
            for (int number = 2; CKFileUtilities::FileExists(target); ++number)
                target = CKFileUtilities::ConcatPathname(folder, NumberedName(name, number));
            {
                CKLockHolder hold(&m_progressLock);
                m_progress.BeginFile();
            }
            return CQSyncMLUtils::CopyFileFromPhone(&m_vexaAPI, fileRef, m_serialNumber, target, this);
        }
        K_CATCH_RETHROW
    } catch (const CKException& error) {
        HandleFileTransferException(error);
        return std::wstring();
    }
}

// Only a verdict for this very item ends the wait: a late answer for an earlier item, a device
// removal or an Abort wakes the wait without being taken for one.
int CQSyncMLTransfer2X::WaitForItemStatus(const std::wstring& guid)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::WaitForItemStatus");
    K_TRY {
        const DWORD start = GetTickCount();
        for (;;) {
            if (IsItemStatusSet(guid))
                return GetItemStatus(guid);
            if (m_aborted || m_disconnected)
                return kAckNotReceived;
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed >= kItemStatusWaitMs || !m_itemStatusEvent.WaitForEvent(kItemStatusWaitMs - elapsed))
                return IsItemStatusSet(guid) ? GetItemStatus(guid) : kAckNotReceived;
        }
    }
    K_CATCH_RETHROW
}

STDMETHODIMP CQSyncMLTransfer2X::SetItemStatus(IQEnum* piItems, VARIANT vStatuses)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::SetItemStatus");
    K_COM_TRY {
        CKLockHolder hold(&m_lock);
        CheckState();
        K_THROW_IF(!piItems, K_ERROR_INVALID_PARAMETER);
        QItemsLib::IQEnumPtr items(reinterpret_cast<QItemsLib::IQEnum*>(piItems));
        const std::vector<int> statuses = CKVariant::VariantToIntVector(vStatuses);
        K_THROW_IF(statuses.empty() || CQSyncMLUtils::GetItemCount(items) == 0, K_ERROR_INVALID_PARAMETER);
        const std::wstring id = IdOf(CQSyncMLUtils::GetItemAt(items, 0));
        const std::wstring current = m_currentItem ? IdOf(m_currentItem) : std::wstring();
        if (id.empty() || id != current || IsItemStatusSet(id))
            return S_OK;
        int value = 0;
        switch (statuses.front()) {
        case kHostAccepted:
            value = kAckReceived;
            break;
        case kHostRejected:
            value = kAckNotReceived;
            break;
        case kHostIgnored:
            value = kAckNoVerdict;
            SetIgnoredIfNecessary(id);
            break;
        case kHostSkipped:
            value = kAckSkipped;
            break;
        default:
            K_THROW(K_ERROR_UNDEFINED, {L"ItemStatus", std::to_wstring(statuses.front())});
        }
        AddIncomingObjectToStatusMap(id, value);
        m_itemStatusEvent.SetEvent();
        return S_OK;
    }
    K_CATCH_COM(IID_IQTransfer)
}

void CQSyncMLTransfer2X::SetIgnoredIfNecessary(const std::wstring& guid)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::SetIgnoredIfNecessary");
    K_TRY {
        QItemsLib::IQItemPtr item = m_media->Find(L"GUID", TRE_NS, _variant_t(guid.c_str()));
        if (item)
            CQSyncMLUtils::AppendItem(m_ignoredItems, item);
    }
    K_CATCH_RETHROW
}

void CQSyncMLTransfer2X::DispatchLinkedItem(const QItemsLib::IQItemPtr& item, const QItemsLib::IQItemPtr& linked,
                                            const std::wstring& relation, int linkType)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::DispatchLinkedItem");
    K_TRY {
        DispatchEvent(Q_METHOD_SEND, Q_EVENT_ITEM_RECEIVED, linked);
        DispatchEvent(Q_METHOD_SEND, Q_EVENT_ITEM_RECEIVED,
                      CQDaylumeConversions::CreateLink(IdOf(item), IdOf(linked), relation, linkType));
    }
    K_CATCH_RETHROW
}

void CQSyncMLTransfer2X::SendAckFileToQC(const std::wstring& guid, int value)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::SendAckFileToQC");
    K_TRY {
        if (guid.empty())
            return;
        const std::wstring name = CQSyncMLUtils::MakeQCGUIDString(guid);
        K_THROW_IF(!CQSyncMLUtils::IsQCGUIDString(name), K_ERROR_INVALID_PARAMETER, {L"ID", guid});
        CKBufMalloc bytes;
        CKStringHelper::StringToMultiByte(CKStringHelper::IntToString(value), bytes, kUTF8);
        CKLockHolder hold(&m_stateLock);
        m_vexaAPI.GetFileSystem(m_serialNumber, Q_MEDIUM_ANY)
            ->WriteFile(name, m_folders.Require(CQDaylumeFolders::AckFromPc), bytes);
    }
    K_CATCH_RETHROW
}

// ---- session status and errors -----------------------------------------------------------------

void CQSyncMLTransfer2X::SendingToPhone(long)
{
    CKLockHolder hold(&m_lock);
}

// The error is the host's at once; the request's wait ends with the session's end status.
void CQSyncMLTransfer2X::OnError(long, long error, long)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::OnError");
    K_TRY {
        CKLockHolder hold(&m_lock);
        const DWORD code = static_cast<DWORD>(error);
        CKException failure =
            CKVexaAPI::CreateException(CKVexaAPI::GetErrorDescription(code), code, K_WFILE, __LINE__, kFunctionName_);
        if (failure.HasValue(L"VEXAPI_errorcode", Q_VEXA_CONNECTION_LOST))
            m_disconnected = true;
        ReportSessionError(failure);
    }
    K_CATCH_RETHROW
}

void CQSyncMLTransfer2X::OnStatus(long status)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::OnStatus");
    K_TRY {
        {
            CKLockHolder hold(&m_lock);
            if (status == kSessionWorking) {
                DispatchEvent(Q_METHOD_SEND, Q_EVENT_STILL_WORKING, IUnknownPtr());
                return;
            }
            if (status == kSessionFinished) {
                // Everything moved: the last figures are the totals.
                m_done = m_total.load();
                m_aborted = false;
                UpdateItemTransferProgress(QItemsLib::IQItemPtr(), 0, 0);
                DispatchEvent(Q_METHOD_SEND, Q_EVENT_FINISHED, IUnknownPtr());
            } else if (status == kSessionStopped) {
                const CKException error = GetStoredError();
                if (m_aborted || error.IsEmpty()) {
                    m_aborted = true;
                    DispatchEvent(Q_METHOD_SEND, Q_EVENT_ABORTED, IUnknownPtr());
                } else {
                    DispatchEventError(Q_METHOD_SEND, error.GetXML());
                }
            } else {
                return;
            }
        }
        EndSession(status == kSessionStopped);
    }
    K_CATCH_RETHROW
}

// Received files go once the host has had their events; a flush that does not end in time keeps
// them for the object's release. A stopped session also wakes an Abort that waits.
void CQSyncMLTransfer2X::EndSession(bool stopped)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::EndSession");
    K_TRY {
        CKScopeExit wake([&] {
            m_sessionRunning = false;
            SignalSessionEnd(stopped);
        });
        if (CQEventDispatcher<CQSyncMLTransfer2X>::FlushEvents(static_cast<int>(kEventFlushMs)))
            ClearPCTempFolder();
    }
    K_CATCH_RETHROW
}

// ---- file progress -----------------------------------------------------------------------------

LONG CQSyncMLTransfer2X::OnFSOperationState(DWORD operation, DWORD state, DWORD done, DWORD total)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::OnFSOperationState");
    K_TRY {
        if (operation != kOperationCopy || total == 0)
            return 0;
        if (state == kStateCompleted)
            done = total;
        UpdateItemTransferProgress(GetCurrentItem(), done, total);
        return 0;
    }
    K_CATCH_LOG_RETURN(kVexaUnknownFailure)
}

LONG CQSyncMLTransfer2X::OnFSConnectionLost(DWORD)
{
    return 0;
}

void CQSyncMLTransfer2X::UpdateItemTransferProgress(const QItemsLib::IQItemPtr& item, ULONGLONG done, ULONGLONG total)
{
    K_FUNCTION(L"CQSyncMLTransfer2X::UpdateItemTransferProgress");
    K_TRY {
        {
            CKLockHolder hold(&m_progressLock);
            m_done = m_progress.Update(done, total, m_doneItemCount, m_done);
        }
        DispatchEventProgress(Q_METHOD_SEND, item, static_cast<LONGLONG>(done), static_cast<LONGLONG>(total), false);
    }
    K_CATCH_RETHROW
}
