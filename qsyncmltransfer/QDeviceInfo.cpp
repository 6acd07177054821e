#include "QDeviceInfo.h"

#include "KCOMUtilities.h"
#include "KException.h"
#include "KString.h"
#include "KVEXAFileSystem.h"
#include "KVexaAPI.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLUtils.h"

namespace {

const wchar_t* const kItemTypesQuery = L"Capability/Service[Name = \"QSync\"]/Ext[XNam = \"ItemTypes\"]/XVal";
const wchar_t* const kCopyTRSVersionQuery =
    L"Capability/Service[Name = \"QSync\"]/Ext[XNam = \"CopyTRSVersion\"]/XVal";
const wchar_t* const kTempDirQuery = L"Capability/Service[Name = \"QSync\"]/Ext[XNam = \"TempDir\"]/XVal";
const size_t kDriveRootLength = 3; // "c:\"

std::vector<std::wstring> SelectTexts(const MSXML2::IXMLDOMDocument2Ptr& document, const wchar_t* query)
{
    std::vector<std::wstring> texts;
    MSXML2::IXMLDOMNodeListPtr nodes = document->selectNodes(query);
    for (MSXML2::IXMLDOMNodePtr node = nodes->nextNode(); node; node = nodes->nextNode())
        texts.push_back(static_cast<const wchar_t*>(node->Gettext()));
    return texts;
}

std::wstring DriveKey(const std::wstring& folder)
{
    return CKStringHelper::ToLower(folder.substr(0, kDriveRootLength));
}

} // namespace

MSXML2::IXMLDOMDocument2Ptr CQDeviceInfo::GetCapabilityObject(CKVexaAPI* root, const std::wstring& serialNumber)
{
    K_FUNCTION(L"CQDeviceInfo::GetCapabilityObject");
    K_TRY {
        std::wstring text = root->GetFileSystem(serialNumber, 1)->GetCapabilityObject();
        const size_t start = text.find(L"<Capability");
        if (start != std::wstring::npos)
            text.erase(0, start);
        MSXML2::IXMLDOMDocument2Ptr document(
            CKCOMUtils::CreateObject(__uuidof(MSXML2::DOMDocument30), L"MSXML2::DOMDocument30", CLSCTX_ALL));
        K_THROW_IF(!document, K_ERROR_UNDEFINED);
        document->setProperty(L"SelectionLanguage", _variant_t(L"XPath"));
        if (document->loadXML(_bstr_t(text.c_str())) != VARIANT_TRUE)
            K_THROW(K_ERROR_UNDEFINED);
        return document;
    }
    K_CATCH_RETHROW
}

std::vector<std::wstring> CQDeviceInfo::LoadAcceptedItemTypes(const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQDeviceInfo::LoadAcceptedItemTypes");
    K_TRY {
        return SelectTexts(document, kItemTypesQuery);
    }
    K_CATCH_RETHROW
}

std::wstring CQDeviceInfo::GetCopyTRSVersion(const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQDeviceInfo::GetCopyTRSVersion");
    K_TRY {
        MSXML2::IXMLDOMNodePtr node = document->selectSingleNode(kCopyTRSVersionQuery);
        return node ? std::wstring(static_cast<const wchar_t*>(node->Gettext())) : std::wstring();
    }
    K_CATCH_RETHROW
}

std::map<std::wstring, std::wstring> CQDeviceInfo::LoadQCTempFolders(const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQDeviceInfo::LoadQCTempFolders");
    K_TRY {
        std::map<std::wstring, std::wstring> folders;
        for (const std::wstring& folder : SelectTexts(document, kTempDirQuery))
            folders[DriveKey(folder)] = folder;
        return folders;
    }
    K_CATCH_RETHROW
}

QItemsLib::IQEnumPtr CQDeviceInfo::OrderStoragesByDevicePreference(const MSXML2::IXMLDOMDocument2Ptr& document,
                                                                   const QItemsLib::IQEnumPtr& storages)
{
    K_FUNCTION(L"CQDeviceInfo::OrderStoragesByDevicePreference");
    K_TRY {
        const std::vector<std::wstring> folders = SelectTexts(document, kTempDirQuery);
        if (folders.empty())
            return storages;
        QItemsLib::IQEnumPtr ordered = CQSyncMLUtils::CreateItemList();
        for (const std::wstring& folder : folders) {
            QItemsLib::IQItemPtr storage =
                storages->Find(L"Location", TRANSFER_CONFIG_NS, _variant_t(DriveKey(folder).c_str()));
            if (storage)
                CQSyncMLUtils::AppendItem(ordered, storage);
        }
        return ordered;
    }
    K_CATCH_RETHROW
}
