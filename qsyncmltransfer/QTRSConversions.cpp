#include "QTRSConversions.h"

#include "KException.h"
#include "KFileUtilities.h"
#include "KLogging.h"
#include "KStringFormater.h"
#include "KVariant.h"
#include "QSyncMLNamespaces.h"

namespace {

const wchar_t* const kTre = L"tre";
const wchar_t* const kObject = L"object";
const wchar_t* const kLink = L"link";
const wchar_t* const kProperty = L"property";
const wchar_t* const kBinary = L"binary";
const wchar_t* const kGUID = L"GUID";
const wchar_t* const kLinkType = L"LinkType";
const int kLinkTypeOfMixedDocument = 1;

std::wstring Text(const _bstr_t& text)
{
    return text.length() ? std::wstring(static_cast<const wchar_t*>(text)) : std::wstring();
}

// Only A-Z: the GUID texts of the phone are ASCII.
std::wstring LowerAscii(std::wstring text)
{
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

bool EqualsNoCase(const std::wstring& a, const wchar_t* b)
{
    return _wcsicmp(a.c_str(), b) == 0;
}

MSXML2::IXMLDOMElementPtr AppendElement(const MSXML2::IXMLDOMNodePtr& parent, const wchar_t* name,
                                        const std::wstring* text = nullptr)
{
    MSXML2::IXMLDOMDocumentPtr owner = parent->GetownerDocument();
    MSXML2::IXMLDOMElementPtr element = owner->createElement(name);
    if (text && !text->empty())
        element->Puttext(text->c_str());
    parent->appendChild(element);
    return element;
}

MSXML2::IXMLDOMElementPtr AsElement(const MSXML2::IXMLDOMNodePtr& node)
{
    MSXML2::IXMLDOMElementPtr element;
    if (node)
        element = node; // no element interface leaves it null
    return element;
}

} // namespace

MSXML2::IXMLDOMElementPtr CQTRSConversions::SaveMetadata(const QItemsLib::IQItemPtr& item, const CQLinkedItems& links,
                                                         const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQTRSConversions::SaveMetadata");
    K_TRY {
        MSXML2::IXMLDOMElementPtr tre = CreateTREElement(document);
        MSXML2::IXMLDOMElementPtr element = AddObjectToMetadata(item, tre);
        for (const auto& link : links) {
            AddObjectToMetadata(link.first, tre);
            AddObjectToMetadata(link.second, tre);
        }
        return element;
    }
    K_CATCH_RETHROW
}

MSXML2::IXMLDOMElementPtr CQTRSConversions::CreateTREElement(const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQTRSConversions::CreateTREElement");
    K_TRY {
        K_THROW_IF(!document, K_ERROR_INVALID_PARAMETER);
        MSXML2::IXMLDOMElementPtr tre = AsElement(document->selectSingleNode(kTre));
        if (tre)
            return tre;
        tre = document->createElement(kTre);
        tre->setAttribute(L"version", _variant_t(L"1"));
        document->appendChild(tre);
        return tre;
    }
    K_CATCH_RETHROW
}

MSXML2::IXMLDOMElementPtr CQTRSConversions::AddObjectToMetadata(const QItemsLib::IQItemPtr& item,
                                                                const MSXML2::IXMLDOMElementPtr& tre)
{
    K_FUNCTION(L"CQTRSConversions::AddObjectToMetadata");
    K_TRY {
        const wchar_t* name = nullptr;
        if (CQSyncMLUtils::HasProperty(item, L"FromGUID", TRE_NS))
            name = kLink;
        else if (CQSyncMLUtils::HasProperty(item, L"ItemType", TRE_NS))
            name = kObject;
        else
            return nullptr;
        MSXML2::IXMLDOMElementPtr element = AppendElement(tre, name);
        AddProperty(Text(item->GetID()), L"string", kGUID, TRE_NS, element);

        const long count = CQSyncMLUtils::GetPropertyCount(item);
        for (long i = 0; i < count; ++i) {
            std::wstring property, ns;
            _variant_t value;
            CQSyncMLUtils::GetPropertyAt(item, i, property, ns, value);
            if (ns == DATASTORE_NOSTORE_NS || ns == DATASTORE_INTERNAL_NS || property == kLinkType)
                continue;
            // A value without an XSD form costs that property, not the item.
            K_TRY {
                std::wstring type;
                const std::wstring text = CKVariant::ToXSDString(value, type);
                AddProperty(text, type, property, ns, element);
            }
            K_CATCH_LOG
        }
        return element;
    }
    K_CATCH_RETHROW
}

void CQTRSConversions::AddProperty(const std::wstring& value, const std::wstring& type, const std::wstring& name,
                                   const std::wstring& ns, const MSXML2::IXMLDOMElementPtr& parent)
{
    K_FUNCTION(L"CQTRSConversions::AddProperty");
    K_TRY {
        K_THROW_IF(!parent, K_ERROR_INVALID_PARAMETER);
        MSXML2::IXMLDOMDocumentPtr owner = parent->GetownerDocument();
        MSXML2::IXMLDOMElementPtr property = owner->createElement(kProperty);
        property->setAttribute(L"name", _variant_t(name.c_str()));
        property->setAttribute(L"namespace", _variant_t(ns.c_str()));
        property->setAttribute(L"type", _variant_t(type.c_str()));
        if (!value.empty())
            property->Puttext(value.c_str());
        parent->appendChild(property);
    }
    K_CATCH_RETHROW
}

void CQTRSConversions::SetBinaryFilePath(const MSXML2::IXMLDOMDocument2Ptr& document,
                                         const MSXML2::IXMLDOMElementPtr& element, const std::wstring& folder,
                                         const std::wstring& fileName)
{
    K_FUNCTION(L"CQTRSConversions::SetBinaryFilePath");
    K_TRY {
        if (!document || !element)
            K_THROW_HR(E_POINTER);
        MSXML2::IXMLDOMElementPtr binary = document->createElement(kBinary);
        binary->setAttribute(L"path", _variant_t(CKFileUtilities::ConcatPathname(folder, fileName).c_str()));
        element->appendChild(binary);
    }
    K_CATCH_RETHROW
}

void CQTRSConversions::SetBinaryFileName(const MSXML2::IXMLDOMDocument2Ptr& document,
                                         const MSXML2::IXMLDOMElementPtr& element, int id, const std::wstring& fileName)
{
    K_FUNCTION(L"CQTRSConversions::SetBinaryFileName");
    K_TRY {
        if (!document || !element)
            K_THROW_HR(E_POINTER);
        MSXML2::IXMLDOMElementPtr binary = document->createElement(kBinary);
        binary->setAttribute(L"id", CQSyncMLUtils::IntVariant(id));
        binary->setAttribute(L"filename", _variant_t(fileName.c_str()));
        element->appendChild(binary);
    }
    K_CATCH_RETHROW
}

namespace {

MSXML2::IXMLDOMElementPtr OperationElement(const std::wstring& operation, const MSXML2::IXMLDOMDocument2Ptr& document)
{
    MSXML2::IXMLDOMElementPtr tre = CQTRSConversions::CreateTREElement(document);
    MSXML2::IXMLDOMElementPtr element = AsElement(tre->selectSingleNode(operation.c_str()));
    return element ? element : AppendElement(tre, operation.c_str());
}

} // namespace

void CQTRSConversions::AddOperationToXML(const std::wstring& operation, const QItemsLib::IQEnumPtr& items,
                                         const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQTRSConversions::AddOperationToXML");
    K_TRY {
        MSXML2::IXMLDOMElementPtr element = OperationElement(operation, document);
        const long count = CQSyncMLUtils::GetItemCount(items);
        for (long i = 0; i < count; ++i) {
            const std::wstring id = Text(CQSyncMLUtils::GetItemAt(items, i)->GetID());
            AppendElement(element, L"item", &id);
        }
    }
    K_CATCH_RETHROW
}

void CQTRSConversions::AddOperationToXML(const std::wstring& operation, const std::vector<std::wstring>& objectIds,
                                         const std::vector<std::wstring>& relationIds,
                                         const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQTRSConversions::AddOperationToXML");
    K_TRY {
        MSXML2::IXMLDOMElementPtr element = OperationElement(operation, document);
        for (const std::wstring& id : objectIds)
            AppendElement(element, L"objectid_ack", &id);
        for (const std::wstring& id : relationIds)
            AppendElement(element, L"relationid_ack", &id);
    }
    K_CATCH_RETHROW
}

QItemsLib::IQEnumPtr CQTRSConversions::LoadMetadata(const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQTRSConversions::LoadMetadata");
    K_TRY {
        K_THROW_IF(!document, K_ERROR_INVALID_PARAMETER);
        QItemsLib::IQEnumPtr list = CQSyncMLUtils::CreateItemList();
        document->setProperty(L"SelectionLanguage", _variant_t(L"XPath"));
        MSXML2::IXMLDOMNodeListPtr elements = document->selectNodes(L"tre/object | tre/link");
        const bool mixed = document->selectSingleNode(L"tre/object") != nullptr &&
                           document->selectSingleNode(L"tre/link") != nullptr;
        for (MSXML2::IXMLDOMNodePtr element = elements->nextNode(); element; element = elements->nextNode()) {
            QItemsLib::IQItemPtr item = CQSyncMLUtils::CreateItem();
            if (mixed && EqualsNoCase(Text(element->GetnodeName()), kLink))
                CQSyncMLUtils::SetProperty(item, kLinkType, TRE_NS, CQSyncMLUtils::IntVariant(kLinkTypeOfMixedDocument));
            if (MSXML2::IXMLDOMNodePtr guid = element->selectSingleNode(L"property[@name = \"GUID\"]"))
                item->PutID(LowerAscii(Text(guid->Gettext())).c_str());

            MSXML2::IXMLDOMNodeListPtr properties = element->selectNodes(L"property[@name != \"GUID\"]");
            for (MSXML2::IXMLDOMNodePtr property = properties->nextNode(); property;
                 property = properties->nextNode()) {
                std::wstring text = Text(property->Gettext());
                const std::wstring type = CQSyncMLUtils::GetAttribute(property, L"type");
                const std::wstring name = CQSyncMLUtils::GetAttribute(property, L"name");
                const std::wstring ns = CQSyncMLUtils::GetAttribute(property, L"namespace");
                if (EqualsNoCase(name, L"FromGUID") || EqualsNoCase(name, L"ToGUID"))
                    text = LowerAscii(text);
                VARIANT raw = CKVariant::FromXSDString(text, type);
                _variant_t value(raw, false);
                CQSyncMLUtils::SetProperty(item, name.c_str(), ns.c_str(), value);
                AddAdditionalConversions(name, ns, text, type, item);
            }
            CQSyncMLUtils::AppendItem(list, item);
        }
        return list;
    }
    K_CATCH_RETHROW
}

void CQTRSConversions::AddAdditionalConversions(const std::wstring& name, const std::wstring& ns,
                                                const std::wstring& text, const std::wstring&,
                                                const QItemsLib::IQItemPtr& item)
{
    K_FUNCTION(L"CQTRSConversions::AddAdditionalConversions");
    K_TRY {
        const wchar_t* derived = nullptr;
        if (EqualsNoCase(name, L"CountryCodeStr"))
            derived = L"CountryCode";
        else if (EqualsNoCase(name, L"NetworkCodeStr"))
            derived = L"NetworkCode";
        if (!derived)
            return;
        VARIANT raw = CKVariant::FromXSDString(text, L"integer");
        _variant_t value(raw, false);
        CQSyncMLUtils::SetProperty(item, derived, ns.c_str(), value);
    }
    K_CATCH_RETHROW
}

std::wstring CQTRSConversions::GetBinaryFilePath(const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQTRSConversions::GetBinaryFilePath");
    K_TRY {
        K_THROW_IF(!document, K_ERROR_INVALID_PARAMETER);
        MSXML2::IXMLDOMNodePtr binary = document->selectSingleNode(L"tre/object/binary");
        return binary ? CQSyncMLUtils::GetAttribute(binary, L"path") : std::wstring();
    }
    K_CATCH_RETHROW
}

std::wstring CQTRSConversions::GetBinaryFileName(const MSXML2::IXMLDOMDocument2Ptr& document, int id)
{
    K_FUNCTION(L"CQTRSConversions::GetBinaryFileName");
    K_TRY {
        K_THROW_IF(!document, K_ERROR_INVALID_PARAMETER);
        const std::wstring query = CKStringFormater::Format(L"tre/object/binary[@id = \"%d\"]", id);
        MSXML2::IXMLDOMNodePtr binary = document->selectSingleNode(query.c_str());
        return binary ? CQSyncMLUtils::GetAttribute(binary, L"filename") : std::wstring();
    }
    K_CATCH_RETHROW
}
