// Items to and from the TRS metadata XML that a QSync phone exchanges with the PC: a "tre" root
// holding "object" and "link" elements of typed "property" elements, "binary" descriptions of
// the media file, and operation documents (item ids, acknowledgement lists).
#pragma once
#include <string>
#include <vector>

#include "QSyncMLUtils.h"

class CQTRSConversions {
public:
    virtual ~CQTRSConversions() = default;

    // The item's element (none for an item that is neither object nor link), then each pair's
    // linked item and relation.
    static MSXML2::IXMLDOMElementPtr SaveMetadata(const QItemsLib::IQItemPtr& item, const CQLinkedItems& links,
                                                  const MSXML2::IXMLDOMDocument2Ptr& document);
    // The one "tre" root, made on first use.
    static MSXML2::IXMLDOMElementPtr CreateTREElement(const MSXML2::IXMLDOMDocument2Ptr& document);
    static MSXML2::IXMLDOMElementPtr AddObjectToMetadata(const QItemsLib::IQItemPtr& item,
                                                         const MSXML2::IXMLDOMElementPtr& tre);
    static void AddProperty(const std::wstring& value, const std::wstring& type, const std::wstring& name,
                            const std::wstring& ns, const MSXML2::IXMLDOMElementPtr& parent);
    static void SetBinaryFilePath(const MSXML2::IXMLDOMDocument2Ptr& document, const MSXML2::IXMLDOMElementPtr& element,
                                  const std::wstring& folder, const std::wstring& fileName);
    static void SetBinaryFileName(const MSXML2::IXMLDOMDocument2Ptr& document, const MSXML2::IXMLDOMElementPtr& element,
                                  int id, const std::wstring& fileName);
    // One "item" per list entry with its id.
    static void AddOperationToXML(const std::wstring& operation, const QItemsLib::IQEnumPtr& items,
                                  const MSXML2::IXMLDOMDocument2Ptr& document);
    // "objectid_ack" per object id, then "relationid_ack" per relation id.
    static void AddOperationToXML(const std::wstring& operation, const std::vector<std::wstring>& objectIds,
                                  const std::vector<std::wstring>& relationIds,
                                  const MSXML2::IXMLDOMDocument2Ptr& document);

    // One item per object or link element; all or nothing.
    static QItemsLib::IQEnumPtr LoadMetadata(const MSXML2::IXMLDOMDocument2Ptr& document);
    static void AddAdditionalConversions(const std::wstring& name, const std::wstring& ns, const std::wstring& text,
                                         const std::wstring& type, const QItemsLib::IQItemPtr& item);
    // The phone paths and names these give are the phone's: callers check them where they
    // become PC paths.
    static std::wstring GetBinaryFilePath(const MSXML2::IXMLDOMDocument2Ptr& document);
    static std::wstring GetBinaryFileName(const MSXML2::IXMLDOMDocument2Ptr& document, int id);
};
