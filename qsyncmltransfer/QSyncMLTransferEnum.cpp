#include "QSyncMLTransferEnum.h"

#include "KBufMalloc.h"
#include "KComBoundary.h"
#include "KCOMUtilities.h"
#include "KGUID.h"
#include "KLogging.h"
#include "KRegistry.h"
#include "KString.h"
#include "KStringFormater.h"
#include "KVEXADevice.h"
#include "KVEXADeviceManager.h"
#include "KVEXAFileSystem.h"
#include "KVersionHelper.h"
#include "MSXML2Lib.h"
#include "QDeviceInfo.h"
#include "QSyncMLNamespaces.h"

namespace {

const wchar_t* const kDeviceConfigurations = L"HKEY_CURRENT_USER\\Software\\Zelvar\\QPlatform\\DeviceConfigurations";
const wchar_t* const kSyncTypeValue = L"QSyncType";
const wchar_t* const kSyncVersionValue = L"QSyncVersion";
const wchar_t* const kTypeQSync = L"QSync";
const wchar_t* const kTypeDaylume = L"Daylume";
const wchar_t* const kTransferStorage = L"storage";
const wchar_t* const kTransferSync = L"sync";
const wchar_t* const kTransferDaylume = L"daylume";
const wchar_t* const kMinimumDaylumeVersion = L"2.0";
const wchar_t* const kStatusFile = L"QTStatus.xml";
const wchar_t* const kStatusFolder = L"c:\\system\\Apps\\Daylume";
const wchar_t* const kQSyncVersionQuery = L"Capability/Service[Name = \"QSync\"]/Version";
const wchar_t* const kDaylumeVersionQuery = L"Daylume/DaylumeStatus/AppVersion[@Application = \"Daylume_R62\"]/@Version";

constexpr DWORD kMediumFileSystem = 1;
constexpr int kMediaBluetooth = 8;
// Media ranked for the device-added event; TransferMedia is the position in this order.
constexpr int kMediaPreference[] = {16, 4, 2, 8};
constexpr DWORD kNoRankedMedium = 0;

constexpr int kDeviceAdded = 1;
constexpr int kDeviceRemoved = 2;
constexpr int kEventStillWorking = 9;
constexpr LONG kCapabilityTransfers = 1;

bool EqualsIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// The text of an item's #config property, or empty when the item does not have it.
bool ReadConfigText(QItemsLib::IQItemPtr& config, const wchar_t* name, std::wstring& text)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::GetTransfers");
    QItemsLib::IQPropertiesPtr properties = config->GetProperties();
    if (properties->Exists(name, TRANSFER_CONFIG_NS) == VARIANT_FALSE)
        return false;
    _variant_t value = properties->GetItem(name, TRANSFER_CONFIG_NS);
    K_THROW_IF_FAILED(VariantChangeType(&value, &value, 0, VT_BSTR));
    text = value.bstrVal ? value.bstrVal : L"";
    return true;
}

_variant_t IntVariant(int value)
{
    _variant_t variant;
    variant.vt = VT_INT;
    variant.intVal = value;
    return variant;
}

_variant_t MissingArgument()
{
    _variant_t missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    return missing;
}

} // namespace

// ---- file-system use ------------------------------------------------------------------------

CQSyncMLTransferEnum::CFileSystemUse::CFileSystemUse(CQSyncMLTransferEnum& owner) : m_owner(owner)
{
    std::lock_guard<std::mutex> hold(m_owner.m_fileSystemGuard);
    m_owner.m_fileSystemInUse = true;
}

CQSyncMLTransferEnum::CFileSystemUse::~CFileSystemUse()
{
    K_FUNCTION(L"CQSyncMLTransferEnum::CFileSystemUse::~CFileSystemUse");
    std::lock_guard<std::mutex> hold(m_owner.m_fileSystemGuard);
    m_owner.m_fileSystemInUse = false;
    for (const std::wstring& serialNumber : m_owner.m_removedWhileInUse) {
        K_TRY {
            m_owner.m_vexaAPI.ClearFileSystem(serialNumber);
        }
        K_CATCH_LOG
    }
    m_owner.m_removedWhileInUse.clear();
}

// ---- life -----------------------------------------------------------------------------------

CQSyncMLTransferEnum::CQSyncMLTransferEnum() : CQEventDispatcher<CQSyncMLTransferEnum>(false), m_fileSystemInUse(false)
{
}

HRESULT CQSyncMLTransferEnum::FinalConstruct()
{
    K_FUNCTION(L"CQSyncMLTransferEnum::FinalConstruct");
    try {
        K_TRY {
            m_vexaAPI.GetDeviceManager()->StartListening(this);
            return S_OK;
        }
        K_CATCH_RETHROW
    } catch (...) {
        // Creating the enumerator fails; the reason is for the debug log only.
        const CKException error = KCurrentException(K_SITE);
        CKLogging::Log(KLOG_DEBUG, L"Exception caught in %s (%s : %d)\n", kFunctionName_, K_WFILE, __LINE__);
        CKLogging::Log(KLOG_DEBUG, L"%s\n", error.GetDescription(7).c_str());
        return E_FAIL;
    }
}

void CQSyncMLTransferEnum::FinalRelease()
{
    K_FUNCTION(L"CQSyncMLTransferEnum::FinalRelease");
    K_TRY {
        m_vexaAPI.Uninitialize();
        m_classFactory.Clear();
    }
    K_CATCH_LOG
}

// ---- small COM methods ----------------------------------------------------------------------

STDMETHODIMP CQSyncMLTransferEnum::InterfaceSupportsErrorInfo(REFIID iid)
{
    const IID* const supported[] = {&IID_IQSyncMLTransferEnum, &IID_IQTransferEnum, &IID_IQTransferEnum2};
    for (const IID* candidate : supported) {
        if (InlineIsEqualGUID(*candidate, iid))
            return S_OK;
    }
    return S_FALSE;
}

STDMETHODIMP CQSyncMLTransferEnum::QueryCapability(LONG lCapability, VARIANT_BOOL* pbSupported)
{
    CKLockHolder hold(&m_lock);
    if (pbSupported)
        *pbSupported = lCapability == kCapabilityTransfers ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CQSyncMLTransferEnum::GetTransfers2(IQItem* piConfig, VARIANT, IQEnum** ppiTransfers)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::GetTransfers2");
    K_COM_TRY {
        CKLockHolder hold(&m_lock);
        IQTransferEnum* self = nullptr;
        K_THROW_IF_FAILED(QueryInterface(IID_IQTransferEnum, reinterpret_cast<void**>(&self)));
        IUnknownPtr owner(self, false);
        const HRESULT hr = self->GetTransfers(piConfig, ppiTransfers);
        if (FAILED(hr))
            _com_issue_errorex(hr, self, IID_IQTransferEnum);
        return S_OK;
    }
    K_CATCH_COM(IID_IQTransferEnum2)
}

STDMETHODIMP CQSyncMLTransferEnum::ReservedMethod(VARIANT)
{
    return S_OK;
}

// ---- discovery ------------------------------------------------------------------------------

STDMETHODIMP CQSyncMLTransferEnum::GetTransfers(IQItem* piConfig, IQEnum** ppiTransfers)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::GetTransfers");
    K_COM_TRY {
        K_THROW_IF(!ppiTransfers, K_ERROR_INVALID_PARAMETER);
        CKLockHolder hold(&m_lock);
        CLSID requested = GUID_NULL;
        std::wstring typeFilter, serialFilter, text;
        QItemsLib::IQItemPtr config;
        if (piConfig) {
            QItemsLib::IQItemPtr given(reinterpret_cast<QItemsLib::IQItem*>(piConfig));
            if (ReadConfigText(given, L"TransferCLSID", text))
                requested = CKGUID::StringToGUID(text);
            ReadConfigText(given, L"TransferType", typeFilter);
            ReadConfigText(given, L"SerialNumber", serialFilter);
            // The TransferType written for each object goes into a copy: the host's item stays
            // as it was, so reusing it does not filter a later call.
            config = given->Clone();
        } else {
            config = m_classFactory.CreateObject(__uuidof(QItemsLib::QItem), L"QItemsLib::QItem");
            K_THROW_IF(!config, K_ERROR_UNDEFINED);
        }
        QItemsLib::IQEnumPtr transfers(m_classFactory.CreateObject(__uuidof(QItemsLib::QEnum), L"QItemsLib::QEnum"));
        K_THROW_IF(!transfers, K_ERROR_UNDEFINED);

        for (const CKVEXADevice& device : m_vexaAPI.GetDeviceManager()->GetConnectedDevices()) {
            if (!serialFilter.empty() && !EqualsIgnoringCase(serialFilter, device.m_serialNumber))
                continue;
            if (!device.HasUsableConnection())
                continue;
            std::vector<CLSID> classes;
            try {
                K_TRY {
                    classes = GetSupportedTransfers(device.m_serialNumber);
                }
                K_CATCH_RETHROW
            } catch (...) {
                CKLogging::Log(KLOG_DEBUG, L"%s\n", KCurrentException(K_SITE).GetDescription(7).c_str());
            }
            if (CKLogging::IsDebuggingLevel())
                LogCapabilityObject(device);
            for (const CLSID& clsid : classes) {
                if (IsEqualCLSID(requested, GUID_NULL) || IsEqualCLSID(requested, clsid))
                    AddTransfers(device, clsid, typeFilter, config, transfers);
            }
        }
        *ppiTransfers = reinterpret_cast<IQEnum*>(transfers.Detach());
        return S_OK;
    }
    K_CATCH_COM(IID_IQTransferEnum)
}

// The objects of one phone, appended only when all of them were initialised: a phone whose
// object fails is skipped and logged, and the other phones keep theirs.
void CQSyncMLTransferEnum::AddTransfers(const CKVEXADevice& device, const CLSID& clsid, const std::wstring& typeFilter,
                                        QItemsLib::IQItemPtr& config, QItemsLib::IQEnumPtr& transfers)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::AddTransfers");
    std::vector<IUnknownPtr> created;
    K_TRY {
        if (IsEqualCLSID(clsid, CLSID_QSyncMLTransfer)) {
            for (const wchar_t* type : {kTransferStorage, kTransferSync}) {
                if (!typeFilter.empty() && typeFilter != type)
                    continue;
                config->GetProperties()->PutItem(L"TransferType", TRANSFER_CONFIG_NS, _variant_t(type));
                created.push_back(CreateTransfer(clsid, L"QSyncMLTransfer", device.m_serialNumber, config));
            }
        } else if (IsEqualCLSID(clsid, CLSID_QSyncMLTransfer2X)) {
            if (typeFilter.empty() || typeFilter == kTransferDaylume)
                created.push_back(CreateTransfer(clsid, L"QSyncMLTransfer2X", device.m_serialNumber, config));
        }
        for (IUnknownPtr& transfer : created)
            transfers->Add(_variant_t(transfer.GetInterfacePtr(), true), MissingArgument());
    }
    K_CATCH_LOG
}

IUnknownPtr CQSyncMLTransferEnum::CreateTransfer(const CLSID& clsid, const wchar_t* name,
                                                 const std::wstring& serialNumber, QItemsLib::IQItemPtr& config)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::CreateTransfer");
    K_TRY {
        IUnknownPtr object = m_classFactory.CreateObject(clsid, name);
        IQSyncMLTransferInit* init = nullptr;
        K_THROW_IF_FAILED(object->QueryInterface(IID_IQSyncMLTransferInit, reinterpret_cast<void**>(&init)));
        IUnknownPtr initOwner(init, false);
        const HRESULT hr = init->Init(_bstr_t(serialNumber.c_str()), reinterpret_cast<IQItem*>(config.GetInterfacePtr()));
        if (FAILED(hr))
            _com_issue_errorex(hr, init, IID_IQSyncMLTransferInit);
        return IUnknownPtr(init);
    }
    K_CATCH_RETHROW
}

// The debug dump of a phone's capability text; an unreadable text only leaves the dump out.
void CQSyncMLTransferEnum::LogCapabilityObject(const CKVEXADevice& device)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::LogCapabilityObject");
    K_TRY {
        CFileSystemUse use(*this);
        const std::wstring text =
            m_vexaAPI.GetFileSystem(device.m_serialNumber, kMediumFileSystem)->GetCapabilityObject();
        CKLogging::Log(KLOG_DEBUG, L"Capability object for %s:\n%s", device.m_friendlyName.c_str(), text.c_str());
    }
    K_CATCH_LOG
}

std::vector<CLSID> CQSyncMLTransferEnum::GetSupportedTransfers(const std::wstring& serialNumber)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::GetSupportedTransfers");
    K_TRY {
        std::wstring type = GetSyncTypeFromRegistry(serialNumber);
        if (type.empty()) {
            const std::wstring version = GetQSyncVersion(serialNumber);
            if (!version.empty()) {
                type = kTypeQSync;
                SetSyncTypeToRegistry(serialNumber, type, version);
            }
        }
        if (type.empty()) {
            const std::wstring version = GetDaylumeVersion(serialNumber);
            if (!version.empty() && CKVersionHelper::Compare(version, kMinimumDaylumeVersion) >= 0) {
                type = kTypeDaylume;
                SetSyncTypeToRegistry(serialNumber, type, version);
            }
        }
        if (EqualsIgnoringCase(type, kTypeQSync))
            return {CLSID_QSyncMLTransfer};
        if (EqualsIgnoringCase(type, kTypeDaylume))
            return {CLSID_QSyncMLTransfer2X};
        return {};
    }
    K_CATCH_RETHROW
}

// A serial number that is empty or holds a "\" names no key of its own: nothing is cached for it.
std::wstring CQSyncMLTransferEnum::PhoneKey(const std::wstring& serialNumber)
{
    if (serialNumber.empty() || serialNumber.find(L'\\') != std::wstring::npos)
        return std::wstring();
    return CKStringFormater::Format(L"%s\\%s", kDeviceConfigurations, serialNumber.c_str());
}

std::wstring CQSyncMLTransferEnum::GetSyncTypeFromRegistry(const std::wstring& serialNumber)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::GetSyncTypeFromRegistry");
    K_TRY {
        const std::wstring key = PhoneKey(serialNumber);
        if (key.empty() || !CKRegistry::Exists(key, kSyncTypeValue))
            return std::wstring();
        return CKRegistry::GetStringValue(key, kSyncTypeValue, L"");
    }
    K_CATCH_RETHROW
}

void CQSyncMLTransferEnum::SetSyncTypeToRegistry(const std::wstring& serialNumber, const std::wstring& type,
                                                 const std::wstring& version)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::SetSyncTypeToRegistry");
    K_TRY {
        const std::wstring key = PhoneKey(serialNumber);
        if (key.empty())
            return;
        CKRegistry::SetValue(key, kSyncTypeValue, type);
        CKRegistry::SetValue(key, kSyncVersionValue, version);
    }
    K_CATCH_RETHROW
}

std::wstring CQSyncMLTransferEnum::GetQSyncVersion(const std::wstring& serialNumber)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::GetQSyncVersion");
    K_TRY {
        CKWaitableTimer timer; // stopped and ended by its destructor also when the read fails
        if (IsBluetoothOnly(serialNumber))
            timer.StartTimer(this, kStillWorkingMs);
        MSXML2::IXMLDOMDocument2Ptr document;
        {
            CFileSystemUse use(*this);
            document = CQDeviceInfo::GetCapabilityObject(&m_vexaAPI, serialNumber);
        }
        if (timer.IsWorkerThreadRunning())
            timer.StopTimer();
        MSXML2::IXMLDOMNodePtr node = document->selectSingleNode(kQSyncVersionQuery);
        return node ? std::wstring(static_cast<const wchar_t*>(node->Gettext())) : std::wstring();
    }
    K_CATCH_RETHROW
}

bool CQSyncMLTransferEnum::IsBluetoothOnly(const std::wstring& serialNumber)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::IsBluetoothOnly");
    K_TRY {
        const CKVEXADevice device = m_vexaAPI.GetDeviceManager()->GetDevice(serialNumber);
        return device.m_connections.size() == 1 && device.m_connections.front().m_media == kMediaBluetooth;
    }
    K_CATCH_RETHROW
}

std::wstring CQSyncMLTransferEnum::GetDaylumeVersion(const std::wstring& serialNumber)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::GetDaylumeVersion");
    K_TRY {
        CKBufMalloc bytes;
        {
            CFileSystemUse use(*this);
            CKVEXAFileSystem* fileSystem = m_vexaAPI.GetFileSystem(serialNumber, kMediumFileSystem);
            if (!fileSystem->FileExists(kStatusFile, kStatusFolder))
                return std::wstring();
            fileSystem->ReadFile(kStatusFile, kStatusFolder, bytes, 0);
        }
        const std::wstring text = CKStringHelper::MultiByteToString(bytes, CP_UTF8);
        MSXML2::IXMLDOMDocument2Ptr document(
            CKCOMUtils::CreateObject(__uuidof(MSXML2::DOMDocument30), L"MSXML2::DOMDocument30", CLSCTX_ALL));
        K_THROW_IF(!document, K_ERROR_UNDEFINED);
        document->setProperty(L"SelectionLanguage", _variant_t(L"XPath"));
        if (document->loadXML(_bstr_t(text.c_str())) != VARIANT_TRUE)
            return std::wstring();
        MSXML2::IXMLDOMNodePtr node = document->selectSingleNode(kDaylumeVersionQuery);
        if (!node)
            return std::wstring();
        return DaylumeVersionOf(static_cast<const wchar_t*>(node->Gettext()));
    }
    K_CATCH_RETHROW
}

// Without "(" the whole text is the version; CKVersionHelper::Compare reads it as it stands.
std::wstring CQSyncMLTransferEnum::DaylumeVersionOf(const std::wstring& attribute)
{
    return attribute.substr(0, attribute.find(L'('));
}

// ---- device notifications and the timer -----------------------------------------------------

void __stdcall CQSyncMLTransferEnum::OnDeviceListUpdated()
{
}

void __stdcall CQSyncMLTransferEnum::OnDeviceUpdated(const wchar_t*, DWORD)
{
}

void __stdcall CQSyncMLTransferEnum::OnDeviceAdded(const wchar_t* serialNumber, DWORD)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::OnDeviceAdded");
    K_TRY {
        if (serialNumber)
            DispatchDeviceEvent(serialNumber, true);
    }
    K_CATCH_LOG
}

void __stdcall CQSyncMLTransferEnum::OnDeviceRemoved(const wchar_t* serialNumber, DWORD)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::OnDeviceRemoved");
    K_TRY {
        // Without a serial number there is no phone to name; an empty one would close any session.
        if (!serialNumber || !*serialNumber)
            return;
        const std::wstring serial = serialNumber;
        {
            std::lock_guard<std::mutex> hold(m_fileSystemGuard);
            if (m_fileSystemInUse)
                m_removedWhileInUse.push_back(serial);
            else
                m_vexaAPI.ClearFileSystem(serial);
        }
        DispatchDeviceEvent(serial, false);
    }
    K_CATCH_LOG
}

void CQSyncMLTransferEnum::OnWaitableTimerTimeout()
{
    K_FUNCTION(L"CQSyncMLTransferEnum::OnWaitableTimerTimeout");
    K_TRY {
        QItemsLib::IQItemPtr event = CreateItem();
        event->GetProperties()->PutItem(L"EventType", TRANSFER_EVENT_NS, IntVariant(kEventStillWorking));
        DispatchEvent(event);
    }
    K_CATCH_LOG
}

void CQSyncMLTransferEnum::DispatchDeviceEvent(const std::wstring& serialNumber, bool added)
{
    K_FUNCTION(L"CQSyncMLTransferEnum::DispatchDeviceEvent");
    K_TRY {
        QItemsLib::IQItemPtr event = CreateItem();
        QItemsLib::IQPropertiesPtr properties = event->GetProperties();
        if (!added) {
            properties->PutItem(L"DeviceEvent", TRANSFER_EVENT_NS, IntVariant(kDeviceRemoved));
            properties->PutItem(L"SerialNumber", TRANSFER_EVENT_NS, _variant_t(serialNumber.c_str()));
            DispatchEvent(event);
            return;
        }
        const CKVEXADevice device = m_vexaAPI.GetDeviceManager()->GetDevice(serialNumber);
        DWORD media = kNoRankedMedium;
        std::wstring name;
        for (DWORD rank = 0; rank < sizeof(kMediaPreference) / sizeof(kMediaPreference[0]) && name.empty(); ++rank) {
            for (const CKVEXADeviceConnInfo& connection : device.m_connections) {
                if (connection.m_media == kMediaPreference[rank]) {
                    media = rank + 1;
                    name = connection.m_name;
                    break;
                }
            }
        }
        _variant_t transferMedia;
        transferMedia.vt = VT_UI4;
        transferMedia.ulVal = media;
        properties->PutItem(L"DeviceEvent", TRANSFER_EVENT_NS, IntVariant(kDeviceAdded));
        properties->PutItem(L"SerialNumber", TRANSFER_EVENT_NS, _variant_t(serialNumber.c_str()));
        properties->PutItem(L"TransferMedia", TRANSFER_EVENT_NS, transferMedia);
        properties->PutItem(L"TransferName", TRANSFER_EVENT_NS, _variant_t(name.c_str()));
        DispatchEvent(event);
    }
    K_CATCH_RETHROW
}

QItemsLib::IQItemPtr CQSyncMLTransferEnum::CreateItem()
{
    K_FUNCTION(L"CQSyncMLTransferEnum::CreateItem");
    K_TRY {
        QItemsLib::IQItemPtr item(CKCOMUtils::CreateObject(__uuidof(QItemsLib::QItem), L"QItemsLib::QItem", CLSCTX_ALL));
        K_THROW_IF(!item, K_ERROR_UNDEFINED);
        return item;
    }
    K_CATCH_RETHROW
}
