#include "QTRSUtilities.h"

#include <climits>
#include <cstring>
#include <optional>

#include "KBufSafeArray.h"
#include "KException.h"
#include "KFileUtilities.h"
#include "KLock.h"
#include "KLogging.h"
#include "KString.h"
#include "KVEXAFileSystem.h"
#include "KVariant.h"
#include "KVexaAPI.h"
#include "QSyncMLErrors.h"
#include "QSyncMLNamespaces.h"
#include "QTRSConversions.h"

namespace {

const BYTE kPackageVersion = 1;
const int kMetadataSection = 0;
const int kMessageSection = 1;
const LONGLONG kHeaderSize = 1 + 4;
const LONGLONG kSectionHeaderSize = 4 + 4;
const LONGLONG kSmallestPackage = kHeaderSize + kSectionHeaderSize;
const wchar_t* const kSyncInitFolder = L"C:\\data\\sync\\temp";
const wchar_t* const kSyncInitFile = L"QSyncInit.xml";
const DWORD kAnyMedium = 1;
const int kPhoneMemoryFull = static_cast<int>(0x80300001);

void PutInt32(BYTE*& at, int value)
{
    const UINT32 bits = static_cast<UINT32>(value);
    for (int i = 0; i < 4; ++i)
        *at++ = static_cast<BYTE>(bits >> (8 * i));
}

int GetInt32(const BYTE* at)
{
    return static_cast<int>(static_cast<UINT32>(at[0]) | static_cast<UINT32>(at[1]) << 8 |
                            static_cast<UINT32>(at[2]) << 16 | static_cast<UINT32>(at[3]) << 24);
}

std::wstring Text(const _bstr_t& text)
{
    return text.length() ? std::wstring(static_cast<const wchar_t*>(text)) : std::wstring();
}

struct Section {
    const BYTE* data;
    int size;
};

// A received package, checked before a byte of it is read: the byte array (1015), its size
// (58002), its version (58003), a section count of at least 1 (58006) and every section inside
// the bytes that are there (58002). The array stays locked while the object lives.
class ReceivedPackage {
public:
    ReceivedPackage(const VARIANT& package, const KErrorSite& site)
    {
        _variant_t copy(package); // the caller's package stays as it is
        m_array.Attach(&copy, false);
        const LONGLONG size = m_array.GetSize();
        if (size < kSmallestPackage)
            KThrowText(ErrorText_InvalidDataPackageSize(), Q_ERROR_INVALID_DATA_PACKAGE_SIZE, site, {});
        m_holder.emplace(&m_array);
        const BYTE* bytes = static_cast<const BYTE*>(m_array.GetBuf());
        if (bytes[0] != kPackageVersion)
            KThrowText(ErrorText_InvalidDataPackageVersion(), Q_ERROR_INVALID_DATA_PACKAGE_VERSION, site,
                       {{L"Version", static_cast<int>(bytes[0]), false}});
        const int count = GetInt32(bytes + 1);
        if (count < 1)
            KThrowText(ErrorText_InvalidMetadataFormat(), Q_ERROR_INVALID_METADATA_FORMAT, site, {});
        LONGLONG at = kHeaderSize;
        for (int i = 0; i < count; ++i) {
            if (size - at < kSectionHeaderSize)
                KThrowText(ErrorText_InvalidDataPackageSize(), Q_ERROR_INVALID_DATA_PACKAGE_SIZE, site, {});
            const int length = GetInt32(bytes + at + 4);
            at += kSectionHeaderSize;
            if (length < 0 || size - at < length)
                KThrowText(ErrorText_InvalidDataPackageSize(), Q_ERROR_INVALID_DATA_PACKAGE_SIZE, site, {});
            m_sections.push_back({bytes + at, length});
            at += length;
        }
    }

    const std::vector<Section>& Sections() const { return m_sections; }

    static MSXML2::IXMLDOMDocument2Ptr Parse(const Section& section)
    {
        CKBufMalloc content(section.data, section.size, true);
        MSXML2::IXMLDOMDocument2Ptr document = CQSyncMLUtils::CreateXMLDocument(content);
        document->setProperty(L"SelectionLanguage", _variant_t(L"XPath"));
        return document;
    }

private:
    CKBufSafeArray m_array;
    std::optional<CKLockHolder> m_holder;
    std::vector<Section> m_sections;
};

// UTF-16LE as the format defines it: an optional FF FE dropped, an odd last byte dropped.
std::wstring DecodeMessage(const Section& section)
{
    const BYTE* data = section.data;
    size_t size = static_cast<size_t>(section.size);
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        data += 2;
        size -= 2;
    }
    std::wstring text(size / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(data[2 * i] | data[2 * i + 1] << 8);
    return text;
}

std::wstring RequiredPath(const MSXML2::IXMLDOMDocument2Ptr& document, const wchar_t* query, const KErrorSite& site)
{
    MSXML2::IXMLDOMNodePtr node = document->selectSingleNode(query);
    if (!node)
        KThrowText(ErrorText_InvalidMetadataFormat(), Q_ERROR_INVALID_METADATA_FORMAT, site, {});
    return CQSyncMLUtils::GetAttribute(node, L"path");
}

} // namespace

void CQTRSUtilities::CompileDataPackage(CKBufMalloc metadata, const std::wstring& message, VARIANT& out)
{
    K_FUNCTION(L"CQTRSUtilities::CompileDataPackage");
    K_TRY {
        const LONGLONG metadataSize = metadata.GetSize();
        LONGLONG size = kSmallestPackage + metadataSize;
        int sections = 1;
        CKBufMalloc text;
        if (!message.empty()) {
            CKFileUtilities::StringToFileContent(message, text, KFILE_ENCODING_UTF16LE, false);
            size += kSectionHeaderSize + text.GetSize();
            sections = 2;
        }
        K_THROW_IF(size > INT_MAX, K_ERROR_INVALID_PARAMETER);

        CKBufSafeArray package;
        package.Alloc(size);
        {
            CKLockHolder holder(&package);
            BYTE* at = static_cast<BYTE*>(package.GetBuf());
            *at++ = kPackageVersion;
            PutInt32(at, sections);
            PutInt32(at, kMetadataSection);
            PutInt32(at, static_cast<int>(metadataSize));
            if (metadataSize > 0) {
                std::memcpy(at, metadata.GetBuf(), static_cast<size_t>(metadataSize));
                at += metadataSize;
            }
            if (sections == 2) {
                PutInt32(at, kMessageSection);
                PutInt32(at, static_cast<int>(text.GetSize()));
                std::memcpy(at, text.GetBuf(), static_cast<size_t>(text.GetSize()));
            }
        }
        out = package.Detach();
    }
    K_CATCH_RETHROW
}

QItemsLib::IQEnumPtr CQTRSUtilities::ParseDataPackage(const VARIANT& package, bool& deleted)
{
    K_FUNCTION(L"CQTRSUtilities::ParseDataPackage");
    K_TRY {
        ReceivedPackage received(package, K_SITE);
        const std::vector<Section>& sections = received.Sections();

        MSXML2::IXMLDOMDocument2Ptr document = ReceivedPackage::Parse(sections[0]);
        MSXML2::IXMLDOMNodePtr first = document->selectSingleNode(L"tre/object | tre/link");
        if (!first)
            K_THROW_TEXT(ErrorText_InvalidMetadataFormat(), Q_ERROR_INVALID_METADATA_FORMAT);
        const std::wstring state = CQSyncMLUtils::GetAttribute(first, L"State");
        QItemsLib::IQEnumPtr items = CQTRSConversions::LoadMetadata(document);
        deleted = _wcsicmp(state.c_str(), L"deleted") == 0;
        // A deleted item takes nothing further from the package, its message text included.
        if (deleted)
            return items;

        const std::wstring binaryPath = CQTRSConversions::GetBinaryFilePath(document);
        QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(items, 0);
        if (!binaryPath.empty())
            CQSyncMLUtils::SetProperty(item, L"StoragePath", TRANSFER_ITEM_NS, _variant_t(binaryPath.c_str()));
        if (CKLogging::IsDebuggingLevel())
            CKLogging::Log(KLOG_DEBUG, L"Got item from QC:\n%s\n", CQSyncMLUtils::GetItemText(item).c_str());

        for (size_t i = 1; i < sections.size(); ++i) {
            if (sections[i].size > 0)
                CQSyncMLUtils::SetProperty(item, L"MessageText", TRE_NS, _variant_t(DecodeMessage(sections[i]).c_str()));
        }
        return items;
    }
    K_CATCH_RETHROW
}

bool CQTRSUtilities::UseEmbeddedBinary(std::vector<std::wstring> types, const QItemsLib::IQItemPtr& item)
{
    K_FUNCTION(L"CQTRSUtilities::UseEmbeddedBinary");
    K_TRY {
        if (!item || !CQSyncMLUtils::HasProperty(item, L"ItemType", TRE_NS))
            return false;
        const std::wstring type = Text(_bstr_t(CQSyncMLUtils::GetProperty(item, L"ItemType", TRE_NS)));
        for (const std::wstring& entry : types) {
            if (entry == type)
                return true;
        }
        return false;
    }
    K_CATCH_RETHROW
}

std::wstring CQTRSUtilities::GetQSyncInitFileAsXML(const std::wstring& operation,
                                                   const QItemsLib::IQItemPtr& configuration)
{
    K_FUNCTION(L"CQTRSUtilities::GetQSyncInitFileAsXML");
    K_TRY {
        CKBufMalloc none;
        MSXML2::IXMLDOMDocument2Ptr document = CQSyncMLUtils::CreateXMLDocument(none);

        MSXML2::IXMLDOMElementPtr qsync = document->createElement(L"qsync");
        qsync->setAttribute(L"version", _variant_t(L"1.0"));
        document->appendChild(qsync);

        MSXML2::IXMLDOMElementPtr settings = document->createElement(L"settings");
        settings->setAttribute(L"embedbinaries", _variant_t(CKStringHelper::ToString(false).c_str()));
        settings->setAttribute(L"operation", _variant_t(operation.c_str()));
        qsync->appendChild(settings);

        MSXML2::IXMLDOMElementPtr device = document->createElement(L"device");
        const std::wstring clientId = Text(_bstr_t(CQSyncMLUtils::GetProperty(configuration, L"ClientID", TRANSFER_CONFIG_NS)));
        device->setAttribute(L"name", _variant_t(CKStringHelper::IntToString(MakePCID(clientId)).c_str()));
        qsync->appendChild(device);

        MSXML2::IXMLDOMElementPtr itemTypes = document->createElement(L"itemtypes");
        qsync->appendChild(itemTypes);
        const std::vector<std::wstring> accepted = CKVariant::VariantToStringVector(
            CQSyncMLUtils::GetProperty(configuration, L"AcceptedTypes", TRANSFER_CONFIG_NS));
        if (accepted.empty())
            AddItemTypeConfiguration(itemTypes, L"*", true);
        for (const std::wstring& type : accepted)
            AddItemTypeConfiguration(itemTypes, type, true);

        const std::wstring text = Text(document->Getxml());
        if (CKLogging::IsDebuggingLevel())
            CKLogging::Log(KLOG_DEBUG, L"QSyncInit.xml: %s\n", text.c_str());
        return text;
    }
    K_CATCH_RETHROW
}

void CQTRSUtilities::AddItemTypeConfiguration(const MSXML2::IXMLDOMElementPtr& itemTypes, const std::wstring& type,
                                              bool sync)
{
    K_FUNCTION(L"CQTRSUtilities::AddItemTypeConfiguration");
    K_TRY {
        K_THROW_IF(!itemTypes, K_ERROR_INVALID_PARAMETER);
        MSXML2::IXMLDOMElementPtr itemType = itemTypes->GetownerDocument()->createElement(L"itemtype");
        itemType->setAttribute(L"name", _variant_t(type.c_str()));
        itemType->setAttribute(L"sync", _variant_t(CKStringHelper::ToString(sync).c_str()));
        itemTypes->appendChild(itemType);
    }
    K_CATCH_RETHROW
}

void CQTRSUtilities::WriteSyncInitFileToQC(CKVexaAPI& root, const std::wstring& serialNumber, const std::wstring& text)
{
    K_FUNCTION(L"CQTRSUtilities::WriteSyncInitFileToQC");
    K_TRY {
        CKBufMalloc bytes;
        CKStringHelper::StringToMultiByte(text, bytes, CP_UTF8);
        root.GetFileSystem(serialNumber, kAnyMedium)->BuildDirectory(kSyncInitFolder);
        root.GetFileSystem(serialNumber, kAnyMedium)->WriteFile(kSyncInitFile, kSyncInitFolder, bytes);
    }
    K_CATCH_DETAILS_WITH([&](CKException& error) {
        if (error.HasValue(L"VEXAPI_errorcode", kPhoneMemoryFull))
            error.AddEntry(ErrorText_RemoteDeviceMemoryFull(), Q_ERROR_REMOTE_MEMORY_FULL, K_WFILE, __LINE__,
                           kFunctionName_);
    })
}

void CQTRSUtilities::ParseQSyncInitResponse(const VARIANT& package, std::wstring& binaryPath, std::wstring& smsPath,
                                            std::wstring& mmsPath)
{
    K_FUNCTION(L"CQTRSUtilities::ParseQSyncInitResponse");
    K_TRY {
        ReceivedPackage received(package, K_SITE);
        MSXML2::IXMLDOMDocument2Ptr document = ReceivedPackage::Parse(received.Sections()[0]);
        const std::wstring binary = RequiredPath(document, L"tre/binary", K_SITE);
        // The copy of the database is what the response is for: no path is no response.
        if (binary.empty())
            K_THROW_TEXT(ErrorText_InvalidMetadataFormat(), Q_ERROR_INVALID_METADATA_FORMAT);
        binaryPath = binary;
        smsPath = RequiredPath(document, L"tre/sms", K_SITE);
        mmsPath = RequiredPath(document, L"tre/mms", K_SITE);
    }
    K_CATCH_RETHROW
}

int MakePCID(const std::wstring& clientId)
{
    UINT32 value = 0;
    const size_t n = clientId.size();
    // i + 4 < n, not <=: the last group is never folded, complete or not.
    for (size_t i = 0; i + 4 < n; i += 4) {
        UINT32 word = 0;
        for (size_t k = 0; k < 4; ++k)
            word |= static_cast<UINT32>(clientId[i + k] & 0xFF) << (8 * k);
        value ^= word;
    }
    return static_cast<int>(value);
}
