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
    typedef QItemsLib::IQItemPtr ItemPtr;
    typedef QItemsLib::IQEnumPtr ListPtr;
    typedef MSXML2::IXMLDOMDocument2Ptr DocumentPtr;
    typedef MSXML2::IXMLDOMElementPtr ElementPtr;

    virtual ~CQDaylumeConversions();

    // ---- writing a document for the phone ----
    // Returns the BinaryObject element.
    static ElementPtr SaveMetadata(const ItemPtr& item, const DocumentPtr& document);
    static ElementPtr AddMetaObjectToXML(const ItemPtr& item, const ElementPtr& daylumeData);
    // related: the links of the session; only those that touch the item count.
    static void AddMetaObjectVersionToXML(const ItemPtr& item, const ListPtr& related, const DocumentPtr& document);
    static std::wstring GetLatestVersion(const ItemPtr& item, const ListPtr& related);
    static ElementPtr AddDataObjectToXML(const ItemPtr& item, const DocumentPtr& document, const std::wstring& path);
    // Null (and logged) for a link whose relation is neither sender nor recipient.
    static ElementPtr AddContactToXML(const ItemPtr& contact, const ItemPtr& link, const DocumentPtr& document);
    static ElementPtr AddCalendarToXML(const ItemPtr& calendar, const DocumentPtr& document);
    static ElementPtr AddLocationToXML(const ItemPtr& location, const DocumentPtr& document);
    // attribute is "Tag" or "Location"; null when the document has no MetaObject.
    static ElementPtr AddTagToXML(const ItemPtr& tag, const std::wstring& attribute, const DocumentPtr& document);
    static int GetObjectType(const ItemPtr& item);
    static std::wstring GetBinaryTypeW(const ItemPtr& item);
    static ItemPtr CreateLink(const std::wstring& fromGUID, const std::wstring& toGUID, const std::wstring& relation,
                              int linkType);

    // ---- date forms ----
    // Compact date YYYYMMDDTHHMMSS of a VT_DATE.
    static std::wstring OleDateToDYDate(const VARIANT& date);
    // A compact date with a zone letter appended; the OLE date 0 for text it cannot read.
    static _variant_t DYDateToOleDate(const std::wstring& text);
    // Lower-case hexadecimal milliseconds since 1980-01-01 01:00:00; "" up to that instant,
    // clamped at the last second of the form's 32-bit count.
    static std::wstring DateToHex(double date);
    static _variant_t HexToDate(const std::wstring& text);

    // ---- reading a document from the phone ----
    static ItemPtr LoadContentMetadata(const DocumentPtr& document);
    static void InsertMessageData(const DocumentPtr& document, const ItemPtr& item);
    static void InsertDaylumeObjData(const DocumentPtr& document, const ItemPtr& item);
    static ItemPtr LoadContactMetadata(const ElementPtr& element);
    static ItemPtr LoadCalendarMetadata(const ElementPtr& element);
    // Null when the document names no location.
    static ItemPtr LoadLocationMetadata(const DocumentPtr& document);
    // Null (not an empty list) when the document has no tags.
    static ListPtr LoadTagMetadata(const DocumentPtr& document);
    static ListPtr LoadLocationTagMetadata(const DocumentPtr& document);
    static std::wstring GetItemType(const DocumentPtr& document);
    // The same file reference twice keeps the first name (the second is logged).
    static QDaylumeFileList GetDataFiles(const DocumentPtr& document);
};
