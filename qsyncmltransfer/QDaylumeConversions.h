// CQDaylumeConversions: items of the item library to and from the diary application's object
// document, and the document's two date forms. Static functions only: no state, no lock.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "MSXML2Lib.h"
#include "QItemsLib.h"

// File reference on the phone -> file name, in the document's order.
typedef std::vector<std::pair<std::wstring, std::wstring>> QDaylumeFileList;

class CQDaylumeConversions {
public:
    virtual ~CQDaylumeConversions();

    // ---- writing a document for the phone ----
    static MSXML2::IXMLDOMElementPtr SaveMetadata(QItemsLib::IQItem* item, MSXML2::IXMLDOMDocument2* document);
    static MSXML2::IXMLDOMElementPtr AddMetaObjectToXML(QItemsLib::IQItem* item, MSXML2::IXMLDOMElement* daylumeData);
    static void AddMetaObjectVersionToXML(QItemsLib::IQItem* item, QItemsLib::IQEnum* related,
                                          MSXML2::IXMLDOMDocument2* document);
    static std::wstring GetLatestVersion(QItemsLib::IQItem* item, QItemsLib::IQEnum* related);
    static MSXML2::IXMLDOMElementPtr AddDataObjectToXML(QItemsLib::IQItem* item, MSXML2::IXMLDOMDocument2* document,
                                                        const std::wstring& path);
    // Null (and logged) for a link whose relation is neither sender nor recipient.
    static MSXML2::IXMLDOMElementPtr AddContactToXML(QItemsLib::IQItem* contact, QItemsLib::IQItem* link,
                                                     MSXML2::IXMLDOMDocument2* document);
    static MSXML2::IXMLDOMElementPtr AddCalendarToXML(QItemsLib::IQItem* calendar, MSXML2::IXMLDOMDocument2* document);
    static MSXML2::IXMLDOMElementPtr AddLocationToXML(QItemsLib::IQItem* location, MSXML2::IXMLDOMDocument2* document);
    // attribute is "Tag" or "Location"; null when the document has no MetaObject.
    static MSXML2::IXMLDOMElementPtr AddTagToXML(QItemsLib::IQItem* tag, const std::wstring& attribute,
                                                 MSXML2::IXMLDOMDocument2* document);
    static int GetObjectType(QItemsLib::IQItem* item);
    static std::wstring GetBinaryTypeW(QItemsLib::IQItem* item);
    static QItemsLib::IQItemPtr CreateLink(const std::wstring& fromGUID, const std::wstring& toGUID,
                                           const std::wstring& relation, int linkType);

    // ---- date forms ----
    // Compact date YYYYMMDDTHHMMSS of a VT_DATE.
    static std::wstring OleDateToDYDate(const VARIANT& date);
    // A compact date with a zone letter appended; the OLE date 0 for text it cannot read.
    static _variant_t DYDateToOleDate(const std::wstring& text);
    // Lower-case hexadecimal milliseconds since 1980-01-01 01:00:00; "" up to that instant.
    static std::wstring DateToHex(double date);
    static _variant_t HexToDate(const std::wstring& text);

    // ---- reading a document from the phone ----
    static QItemsLib::IQItemPtr LoadContentMetadata(MSXML2::IXMLDOMDocument2* document);
    static void InsertMessageData(MSXML2::IXMLDOMDocument2* document, QItemsLib::IQItem* item);
    static void InsertDaylumeObjData(MSXML2::IXMLDOMDocument2* document, QItemsLib::IQItem* item);
    static QItemsLib::IQItemPtr LoadContactMetadata(MSXML2::IXMLDOMElement* element);
    static QItemsLib::IQItemPtr LoadCalendarMetadata(MSXML2::IXMLDOMElement* element);
    // Null when the document names no location.
    static QItemsLib::IQItemPtr LoadLocationMetadata(MSXML2::IXMLDOMDocument2* document);
    // Null (not an empty list) when the document has no tags.
    static QItemsLib::IQEnumPtr LoadTagMetadata(MSXML2::IXMLDOMDocument2* document);
    static QItemsLib::IQEnumPtr LoadLocationTagMetadata(MSXML2::IXMLDOMDocument2* document);
    static std::wstring GetItemType(MSXML2::IXMLDOMDocument2* document);
    static QDaylumeFileList GetDataFiles(MSXML2::IXMLDOMDocument2* document);
};
