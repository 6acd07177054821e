#include "QDaylumeConversions.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <set>

#include "KException.h"
#include "KFileUtilities.h"
#include "KGUID.h"
#include "KLogging.h"
#include "KString.h"
#include "KStringFormater.h"
#include "KTime.h"
#include "KVariant.h"
#include "QSyncMLErrors.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLUtils.h"

namespace {

// The hexadecimal date form counts from 1980-01-01 01:00:00 in a signed 32-bit count of seconds.
constexpr double kHexDateBase = 29221.0 + 1.0 / 24.0;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kMillisecondsPerSecond = 1000.0;
constexpr double kHexDateMaxSeconds = INT32_MAX;
constexpr unsigned kHexRadix = 16;
const wchar_t* const kHexDigits = L"0123456789abcdef";

// A character that is not a hexadecimal digit counts as 0.
unsigned HexDigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return static_cast<unsigned>(c - L'0');
    if (c >= L'a' && c <= L'f')
        return static_cast<unsigned>(c - L'a' + 10);
    if (c >= L'A' && c <= L'F')
        return static_cast<unsigned>(c - L'A' + 10);
    return 0;
}

_variant_t DateVariant(double date)
{
    _variant_t value(date, VT_DATE);
    return value;
}

// ---- the document's vocabulary ----
const wchar_t* const kDocumentVersion = L"1.0";
const wchar_t* const kPathDaylumeData = L"Daylume/DaylumeData";
const wchar_t* const kPathMetaObject = L"Daylume/DaylumeData/MetaObject";
const wchar_t* const kPathBinaryObject = L"Daylume/DaylumeData/BinaryObject";
const wchar_t* const kPathData = L"Daylume/DaylumeData/BinaryObject/Data";
const wchar_t* const kPathSender = L"Daylume/DaylumeData/MetaObject/Sender";
const wchar_t* const kPathRecipient = L"Daylume/DaylumeData/MetaObject/Recipient";
const wchar_t* const kRecipientSeparator = L"; ";
const wchar_t* const kTagBlank = L" ";
const wchar_t* const kTagSeparator = L",";

const wchar_t* const kTypeJpeg = L"image/jpeg";
const wchar_t* const kTypeAmr = L"audio/amr";
const wchar_t* const kType3gpp = L"video/3gpp";
const wchar_t* const kTypeMp4 = L"video/mp4";
const wchar_t* const kTypeText = L"text/plain";
const wchar_t* const kTypeSmil = L"application/smil";
const wchar_t* const kTypeSms = L"application/vnd.zelvar.tre.sms";
const wchar_t* const kTypeMms = L"application/vnd.zelvar.tre.mms";
const wchar_t* const kTypeBlogPost = L"application/vnd.zelvar.daylume.blogpost";
const wchar_t* const kTypeContact = L"application/vnd.zelvar.tre.contactcontext";
const wchar_t* const kTypeCalendar = L"application/vnd.zelvar.tre.calendarcontext";
const wchar_t* const kTypeLocation = L"application/vnd.zelvar.tre.locationcontext";
const wchar_t* const kTypeTag = L"application/vnd.zelvar.tre.tag";
const wchar_t* const kTypeLocationTag = L"application/vnd.zelvar.zelvarphotos.locationtag";

// Object type codes of MetaObject Type.
enum DaylumeObjectType {
    kObjectImage = 0,
    kObjectVideo = 1,
    kObjectMmsSent = 2,
    kObjectMmsReceived = 3,
    kObjectSmsSent = 4,
    kObjectSmsReceived = 5,
    kObjectNote = 6,
    kObjectBlogPost = 8,
    kObjectSound = 10,
};

const wchar_t* const kRelationSender = L"sender";
const wchar_t* const kRelationRecipient = L"recipient";

std::wstring Text(const _bstr_t& text)
{
    return text.length() ? std::wstring(static_cast<const wchar_t*>(text), text.length()) : std::wstring();
}

// Property values as the document needs them; an absent property (VT_EMPTY) gives "", 0 or
// the date 0. A value that does not convert fails with the conversion's COM error.
std::wstring ToText(const _variant_t& value)
{
    return V_VT(&value) == VT_EMPTY ? std::wstring() : Text(_bstr_t(value));
}

_variant_t Converted(const _variant_t& value, VARTYPE type)
{
    _variant_t converted;
    converted.ChangeType(type, &value);
    return converted;
}

int ToInt(const _variant_t& value)
{
    const _variant_t converted = Converted(value, VT_INT);
    return V_INT(&converted);
}

LONGLONG ToInt64(const _variant_t& value)
{
    const _variant_t converted = Converted(value, VT_I8);
    return V_I8(&converted);
}

double ToDouble(const _variant_t& value)
{
    const _variant_t converted = Converted(value, VT_R8);
    return V_R8(&converted);
}

bool ToBool(const _variant_t& value)
{
    const _variant_t converted = Converted(value, VT_BOOL);
    return V_BOOL(&converted) != VARIANT_FALSE;
}

_variant_t Property(const CQDaylumeConversions::ItemPtr& item, const wchar_t* name, const wchar_t* ns)
{
    return CQSyncMLUtils::GetProperty(item, name, ns);
}

bool Has(const CQDaylumeConversions::ItemPtr& item, const wchar_t* name, const wchar_t* ns)
{
    return CQSyncMLUtils::HasProperty(item, name, ns);
}

std::wstring ItemType(const CQDaylumeConversions::ItemPtr& item) { return ToText(Property(item, L"ItemType", TRE_NS)); }

// A message counts as sent only when it says so; no Received property means received.
bool IsSentMessage(const CQDaylumeConversions::ItemPtr& item)
{
    return Has(item, L"Received", TRE_NS) && !ToBool(Property(item, L"Received", TRE_NS));
}

// The first element of the path, null when there is none.
MSXML2::IXMLDOMElementPtr SelectElement(const CQDaylumeConversions::DocumentPtr& document, const wchar_t* path)
{
    MSXML2::IXMLDOMNodePtr node = document->selectSingleNode(path);
    return MSXML2::IXMLDOMElementPtr(node);
}

// An element that must be there: its absence is E_POINTER, raised at the caller's place.
MSXML2::IXMLDOMElementPtr RequireElement(const CQDaylumeConversions::DocumentPtr& document, const wchar_t* path,
                                         const KErrorSite& site)
{
    MSXML2::IXMLDOMElementPtr element = SelectElement(document, path);
    if (!element)
        KThrowHResult(E_POINTER, site, {});
    return element;
}

// ---- reading ----

_variant_t IntegerValue(const std::wstring& text)
{
    VARIANT value = CKVariant::FromXSDString(text, L"integer");
    return _variant_t(value, false);
}

_variant_t TextValue(const std::wstring& text) { return _variant_t(text.c_str()); }

void Set(const CQDaylumeConversions::ItemPtr& item, const wchar_t* name, const wchar_t* ns, const _variant_t& value)
{
    CQSyncMLUtils::SetProperty(item, name, ns, value);
}

std::wstring Attribute(const MSXML2::IXMLDOMElementPtr& element, const wchar_t* name)
{
    return CQSyncMLUtils::GetAttribute(MSXML2::IXMLDOMNodePtr(element), name);
}

// A context item: a fresh id and its kind.
CQDaylumeConversions::ItemPtr NewContextItem(const wchar_t* kind)
{
    CQDaylumeConversions::ItemPtr item = CQSyncMLUtils::CreateItem();
    item->PutID(CKGUID::GUIDToString(CKGUID::CreateGUID()).c_str());
    item->PutKind(kind);
    return item;
}

// A contact's name, or its number when it has no name.
std::wstring ContactName(const MSXML2::IXMLDOMElementPtr& contact)
{
    const std::wstring name = Attribute(contact, L"Name");
    return name.empty() ? Attribute(contact, L"Number") : name;
}

// The tag lists of MetaObject Tag and Location: one item per comma-separated title.
CQDaylumeConversions::ListPtr LoadTags(const CQDaylumeConversions::DocumentPtr& document, const wchar_t* attribute,
                                       const wchar_t* itemType, bool typeFirst)
{
    MSXML2::IXMLDOMElementPtr metaObject = SelectElement(document, kPathMetaObject);
    const std::wstring text = metaObject ? Attribute(metaObject, attribute) : std::wstring();
    if (text.empty())
        return nullptr;
    CQDaylumeConversions::ListPtr list = CQSyncMLUtils::CreateItemList();
    for (const std::wstring& token : CKStringHelper::TokenizeString(text, kTagSeparator)) {
        const size_t first = token.find_first_not_of(kTagBlank);
        const std::wstring title =
            first == std::wstring::npos ? std::wstring()
                                        : token.substr(first, token.find_last_not_of(kTagBlank) - first + 1);
        CQDaylumeConversions::ItemPtr tag = NewContextItem(L"Tag");
        if (typeFirst)
            Set(tag, L"ItemType", TRE_NS, itemType);
        Set(tag, L"Title", TRE_NS, TextValue(title));
        if (!typeFirst)
            Set(tag, L"ItemType", TRE_NS, itemType);
        CQSyncMLUtils::AppendItem(list, tag);
    }
    return list;
}

template <class Parent>
MSXML2::IXMLDOMElementPtr CreateElementOf(Parent& parent, const wchar_t* name)
{
    MSXML2::IXMLDOMDocumentPtr owner = parent->GetownerDocument();
    return owner->createElement(name);
}

} // namespace

CQDaylumeConversions::~CQDaylumeConversions() {}

// ---- date forms -----------------------------------------------------------------------------

std::wstring CQDaylumeConversions::OleDateToDYDate(const VARIANT& date)
{
    K_FUNCTION(L"CQDaylumeConversions::OleDateToDYDate");
    K_TRY {
        std::wstring xsdType;
        const std::wstring w3c = CKVariant::ToXSDString(date, xsdType);
        std::wstring text;
        for (wchar_t c : w3c)
            if (c != L'-' && c != L':' && c != L'Z')
                text += c;
        return text;
    }
    K_CATCH_RETHROW
}

_variant_t CQDaylumeConversions::DYDateToOleDate(const std::wstring& text)
{
    K_FUNCTION(L"CQDaylumeConversions::DYDateToOleDate");
    K_TRY {
        // Cut by position: year, month, day with T and hour, minute, seconds with the zone.
        auto piece = [&text](size_t start, size_t count) {
            return start < text.size() ? text.substr(start, count) : std::wstring();
        };
        const std::wstring w3c = CKStringFormater::Format(L"%s-%s-%s:%s:%s", piece(0, 4).c_str(), piece(4, 2).c_str(),
                                                          piece(6, 5).c_str(), piece(11, 2).c_str(),
                                                          piece(13, std::wstring::npos).c_str());
        try {
            VARIANT date = CKVariant::FromXSDString(w3c, L"dateTime");
            return _variant_t(date, false);
        } catch (const CKException& error) {
            // Fields that make no date (month 13, hour 25) are as unreadable as non-digits.
            if (!error.FindErrorCode(K_ERROR_TIME_CONVERSION, nullptr))
                throw;
            return DateVariant(0.0);
        }
    }
    K_CATCH_RETHROW
}

std::wstring CQDaylumeConversions::DateToHex(double date)
{
    K_FUNCTION(L"CQDaylumeConversions::DateToHex");
    K_TRY {
        // The platform's conversion brings the date to whole seconds; a date it cannot split
        // lies outside the form's range either way and is clamped below.
        SYSTEMTIME fields = {};
        double whole = date;
        if (!::VariantTimeToSystemTime(date, &fields) || !::SystemTimeToVariantTime(&fields, &whole))
            whole = date;
        double seconds = std::round((whole - kHexDateBase) * kSecondsPerDay);
        if (!(seconds > 0))
            return std::wstring();
        if (seconds > kHexDateMaxSeconds)
            seconds = kHexDateMaxSeconds;
        uint64_t milliseconds = static_cast<uint64_t>(seconds) * static_cast<uint64_t>(kMillisecondsPerSecond);
        std::wstring text;
        for (; milliseconds; milliseconds /= kHexRadix)
            text.insert(text.begin(), kHexDigits[milliseconds % kHexRadix]);
        return text;
    }
    K_CATCH_RETHROW
}

_variant_t CQDaylumeConversions::HexToDate(const std::wstring& text)
{
    K_FUNCTION(L"CQDaylumeConversions::HexToDate");
    K_TRY {
        double milliseconds = 0.0;
        double weight = 1.0;
        for (auto c = text.rbegin(); c != text.rend(); ++c, weight *= kHexRadix)
            milliseconds += HexDigitValue(*c) * weight;
        const double seconds = std::floor(milliseconds / kMillisecondsPerSecond);
        return DateVariant(kHexDateBase + seconds / kSecondsPerDay);
    }
    K_CATCH_RETHROW
}

// ---- writing a document for the phone ------------------------------------------------------

CQDaylumeConversions::ElementPtr CQDaylumeConversions::SaveMetadata(const ItemPtr& item, const DocumentPtr& document)
{
    K_FUNCTION(L"CQDaylumeConversions::SaveMetadata");
    K_TRY {
        const std::wstring id = CQSyncMLUtils::MakeQCGUIDString(Text(item->GetID()));
        long favourite = 0;
        if (Has(item, L"Favorite", ZELVARPHOTOS_NS) && ToBool(Property(item, L"Favorite", ZELVARPHOTOS_NS)))
            favourite = 1;

        ElementPtr daylume = document->createElement(L"Daylume");
        daylume->setAttribute(L"Version", kDocumentVersion);
        document->appendChild(daylume);
        ElementPtr daylumeData = document->createElement(L"DaylumeData");
        daylumeData->setAttribute(L"ID", id.c_str());
        daylumeData->setAttribute(L"MobileFavourite", favourite);
        daylume->appendChild(daylumeData);

        AddMetaObjectToXML(item, daylumeData);

        const std::wstring version =
            Has(item, L"FileModifiedDate", DATASTORE_NS)
                ? DateToHex(ToDouble(Property(item, L"FileModifiedDate", DATASTORE_NS)))
                : DateToHex(ToDouble(Property(item, L"LastModifiedDate", TRE_NS)));
        ElementPtr binaryObject = CreateElementOf(daylumeData, L"BinaryObject");
        binaryObject->setAttribute(L"Version", version.c_str());
        daylumeData->appendChild(binaryObject);
        return binaryObject;
    }
    K_CATCH_RETHROW
}

CQDaylumeConversions::ElementPtr CQDaylumeConversions::AddMetaObjectToXML(const ItemPtr& item,
                                                                          const ElementPtr& daylumeData)
{
    K_FUNCTION(L"CQDaylumeConversions::AddMetaObjectToXML");
    K_TRY {
        ElementPtr metaObject = CreateElementOf(daylumeData, L"MetaObject");
        const long type = GetObjectType(item);
        const std::wstring date = OleDateToDYDate(Converted(Property(item, L"CreationDate", TRE_NS), VT_DATE));
        const int timezone =
            Has(item, L"Timezone", ZELVARPHOTOS_NS) ? ToInt(Property(item, L"Timezone", ZELVARPHOTOS_NS)) : 0;
        const std::wstring name = Has(item, L"Title", TRE_NS) ? ToText(Property(item, L"Title", TRE_NS)) : L"";
        const int rotation = Has(item, L"AntiClockwiseRotationSteps", ZELVARPHOTOS_NS)
                                 ? ToInt(Property(item, L"AntiClockwiseRotationSteps", ZELVARPHOTOS_NS))
                                 : 0;
        metaObject->setAttribute(L"Type", type);
        metaObject->setAttribute(L"Date", date.c_str());
        metaObject->setAttribute(L"TimeZone", CKStringFormater::Format(L"%.2d", timezone).c_str());
        metaObject->setAttribute(L"Name", name.c_str());
        metaObject->setAttribute(L"Rotation", CKStringHelper::IntToString(rotation).c_str());
        daylumeData->appendChild(metaObject);
        return metaObject;
    }
    K_CATCH_RETHROW
}

void CQDaylumeConversions::AddMetaObjectVersionToXML(const ItemPtr& item, const ListPtr& related,
                                                     const DocumentPtr& document)
{
    K_FUNCTION(L"CQDaylumeConversions::AddMetaObjectVersionToXML");
    K_TRY {
        const std::wstring version = GetLatestVersion(item, related);
        ElementPtr metaObject = SelectElement(document, kPathMetaObject);
        if (metaObject)
            metaObject->setAttribute(L"Version", version.c_str());
    }
    K_CATCH_RETHROW
}

std::wstring CQDaylumeConversions::GetLatestVersion(const ItemPtr& item, const ListPtr& related)
{
    K_FUNCTION(L"CQDaylumeConversions::GetLatestVersion");
    K_TRY {
        double latest = ToDouble(Property(item, L"LastModifiedDate", TRE_NS));
        const std::wstring id = Text(item->GetID());
        const long count = related ? CQSyncMLUtils::GetItemCount(related) : 0;
        for (long i = 0; i < count; ++i) {
            ItemPtr link = CQSyncMLUtils::GetItemAt(related, static_cast<int>(i));
            // Only a change of this item's own relations makes its metadata newer.
            const std::wstring from = ToText(Property(link, L"FromGUID", TRE_NS));
            const std::wstring to = ToText(Property(link, L"ToGUID", TRE_NS));
            if (_wcsicmp(from.c_str(), id.c_str()) != 0 && _wcsicmp(to.c_str(), id.c_str()) != 0)
                continue;
            const double modified = ToDouble(Property(link, L"LastModifiedDate", TRE_NS));
            if (modified >= latest)
                latest = modified;
        }
        return DateToHex(latest);
    }
    K_CATCH_RETHROW
}

CQDaylumeConversions::ElementPtr CQDaylumeConversions::AddDataObjectToXML(const ItemPtr& item,
                                                                          const DocumentPtr& document,
                                                                          const std::wstring& path)
{
    K_FUNCTION(L"CQDaylumeConversions::AddDataObjectToXML");
    K_TRY {
        ElementPtr binaryObject = RequireElement(document, kPathBinaryObject, K_SITE);
        ElementPtr data = CreateElementOf(binaryObject, L"Data");
        const std::wstring binaryType = GetBinaryTypeW(item);
        const std::wstring fileName = CKFileUtilities::GetFilenameFromPath(path);
        // Sizes of 2 GiB and more are carried whole.
        const LONGLONG size = ToInt64(Property(item, L"Size", TRE_NS));
        data->setAttribute(L"BinaryType", binaryType.c_str());
        data->setAttribute(L"FileRef", path.c_str());
        data->setAttribute(L"FileName", fileName.c_str());
        data->setAttribute(L"Size", CKStringFormater::Format(L"%I64d", size).c_str());
        binaryObject->appendChild(data);
        return data;
    }
    K_CATCH_RETHROW
}

CQDaylumeConversions::ElementPtr CQDaylumeConversions::AddContactToXML(const ItemPtr& contact, const ItemPtr& link,
                                                                       const DocumentPtr& document)
{
    K_FUNCTION(L"CQDaylumeConversions::AddContactToXML");
    K_TRY {
        const std::wstring relation = ToText(Property(link, L"Relation", TRE_NS));
        const wchar_t* elementName = nullptr;
        if (_wcsicmp(relation.c_str(), kRelationSender) == 0)
            elementName = L"Sender";
        else if (_wcsicmp(relation.c_str(), kRelationRecipient) == 0)
            elementName = L"Recipient";
        else {
            // One odd link must not cost the phone the whole object.
            CKLogging::Log(KLOG_WARNING, L"Contact %s skipped: relation \"%s\" is neither sender nor recipient\n",
                           Text(contact->GetID()).c_str(), relation.c_str());
            return nullptr;
        }
        ElementPtr metaObject = RequireElement(document, kPathMetaObject, K_SITE);
        ElementPtr element = document->createElement(elementName);
        const std::wstring name = ToText(Property(contact, L"Title", TRE_NS));
        const std::wstring email = ToText(Property(contact, L"EmailAddress", TRE_NS));
        const std::wstring number = ToText(Property(contact, L"Number", TRE_NS));
        const std::wstring company = ToText(Property(contact, L"Company", TRE_NS));
        const std::wstring jobTitle = ToText(Property(contact, L"JobTitle", TRE_NS));
        element->setAttribute(L"Name", name.c_str());
        element->setAttribute(L"Email", email.c_str());
        element->setAttribute(L"Number", number.c_str());
        element->setAttribute(L"Company", company.c_str());
        element->setAttribute(L"Title", jobTitle.c_str());
        metaObject->appendChild(element);
        return element;
    }
    K_CATCH_RETHROW
}

CQDaylumeConversions::ElementPtr CQDaylumeConversions::AddCalendarToXML(const ItemPtr& calendar,
                                                                        const DocumentPtr& document)
{
    K_FUNCTION(L"CQDaylumeConversions::AddCalendarToXML");
    K_TRY {
        ElementPtr metaObject = RequireElement(document, kPathMetaObject, K_SITE);
        ElementPtr element = document->createElement(L"Calendar");
        const long type = Has(calendar, L"CalendarType", TRE_NS) ? ToInt(Property(calendar, L"CalendarType", TRE_NS)) : 0;
        const std::wstring description =
            Has(calendar, L"Title", TRE_NS) ? ToText(Property(calendar, L"Title", TRE_NS)) : L"";
        if (!description.empty())
            element->setAttribute(L"Description", description.c_str());
        element->setAttribute(L"Type", type);
        metaObject->appendChild(element);
        return element;
    }
    K_CATCH_RETHROW
}

CQDaylumeConversions::ElementPtr CQDaylumeConversions::AddLocationToXML(const ItemPtr& location,
                                                                        const DocumentPtr& document)
{
    K_FUNCTION(L"CQDaylumeConversions::AddLocationToXML");
    K_TRY {
        const struct {
            const wchar_t* property;
            const wchar_t* attribute;
        } cells[] = {
            {L"CellID", L"CellID"},
            {L"LocationAreaCode", L"LAC"},
            {L"CountryCode", L"MCC"},
            {L"NetworkCode", L"MNC"},
        };
        _variant_t values[std::size(cells)];
        for (size_t i = 0; i < std::size(cells); ++i)
            values[i] = Property(location, cells[i].property, TRE_NS);
        ElementPtr metaObject = SelectElement(document, kPathMetaObject);
        for (size_t i = 0; i < std::size(cells); ++i) {
            if (V_VT(&values[i]) == VT_EMPTY)
                continue;
            if (!metaObject)
                K_THROW_HR(E_POINTER);
            metaObject->setAttribute(cells[i].attribute, values[i]);
        }
        return metaObject;
    }
    K_CATCH_RETHROW
}

CQDaylumeConversions::ElementPtr CQDaylumeConversions::AddTagToXML(const ItemPtr& tag, const std::wstring& attribute,
                                                                   const DocumentPtr& document)
{
    K_FUNCTION(L"CQDaylumeConversions::AddTagToXML");
    K_TRY {
        const std::wstring title = ToText(Property(tag, L"Title", TRE_NS));
        // The titles travel joined by commas: one of its own would come back as two tags.
        K_THROW_IF(title.find(kTagSeparator) != std::wstring::npos, K_ERROR_INVALID_STRING_ARRAY_CHAR,
                   {L"Title", title});
        ElementPtr metaObject = SelectElement(document, kPathMetaObject);
        if (!metaObject || title.empty())
            return metaObject;
        const _variant_t old = metaObject->getAttribute(attribute.c_str());
        const std::wstring text = V_VT(&old) == VT_NULL ? title : ToText(old) + kTagSeparator + title;
        metaObject->setAttribute(attribute.c_str(), text.c_str());
        return metaObject;
    }
    K_CATCH_RETHROW
}

int CQDaylumeConversions::GetObjectType(const ItemPtr& item)
{
    K_FUNCTION(L"CQDaylumeConversions::GetObjectType");
    K_TRY {
        const std::wstring type = ItemType(item);
        if (type == kTypeJpeg)
            return kObjectImage;
        if (type == kTypeAmr)
            return kObjectSound;
        if (type == kType3gpp || type == kTypeMp4)
            return kObjectVideo;
        if (type == kTypeText)
            return kObjectNote;
        if (type == kTypeSms)
            return IsSentMessage(item) ? kObjectSmsSent : kObjectSmsReceived;
        if (type == kTypeMms)
            return IsSentMessage(item) ? kObjectMmsSent : kObjectMmsReceived;
        if (type == kTypeBlogPost)
            return kObjectBlogPost;
        K_THROW(K_ERROR_UNDEFINED);
    }
    K_CATCH_RETHROW
}

std::wstring CQDaylumeConversions::GetBinaryTypeW(const ItemPtr& item)
{
    K_FUNCTION(L"CQDaylumeConversions::GetBinaryTypeW");
    K_TRY {
        const std::wstring type = ItemType(item);
        for (const wchar_t* fileType : {kTypeJpeg, kTypeAmr, kType3gpp, kTypeMp4, kTypeText, kTypeSmil, kTypeBlogPost})
            if (_wcsicmp(type.c_str(), fileType) == 0)
                return type;
        if (_wcsicmp(type.c_str(), kTypeSms) == 0)
            return kTypeText;
        // A multimedia message's files are its parts, each given with its own item.
        K_THROW(K_ERROR_UNDEFINED);
    }
    K_CATCH_RETHROW
}

CQDaylumeConversions::ItemPtr CQDaylumeConversions::CreateLink(const std::wstring& fromGUID,
                                                               const std::wstring& toGUID,
                                                               const std::wstring& relation, int linkType)
{
    K_FUNCTION(L"CQDaylumeConversions::CreateLink");
    K_TRY {
        ItemPtr link = CQSyncMLUtils::CreateItem();
        link->PutKind(L"Link");
        link->PutID(CKGUID::GUIDToString(CKGUID::CreateGUID()).c_str());
        CQSyncMLUtils::SetProperty(link, L"FromGUID", TRE_NS, fromGUID.c_str());
        CQSyncMLUtils::SetProperty(link, L"ToGUID", TRE_NS, toGUID.c_str());
        if (!relation.empty())
            CQSyncMLUtils::SetProperty(link, L"Relation", TRE_NS, relation.c_str());
        if (linkType != 0)
            CQSyncMLUtils::SetProperty(link, L"LinkType", TRE_NS, CQSyncMLUtils::IntVariant(linkType));
        CQSyncMLUtils::SetProperty(link, L"LastModifiedDate", TRE_NS, DateVariant(CKTime::GetUTCTimeAsOleDate()));
        return link;
    }
    K_CATCH_RETHROW
}

// ---- reading a document from the phone ----------------------------------------------------

CQDaylumeConversions::ItemPtr CQDaylumeConversions::LoadContentMetadata(const DocumentPtr& document)
{
    K_FUNCTION(L"CQDaylumeConversions::LoadContentMetadata");
    K_TRY {
        ItemPtr item = CQSyncMLUtils::CreateItem();
        const std::wstring id = CQSyncMLUtils::GetAttribute(document, kPathDaylumeData, L"ID");
        // The id later names the object's files on the phone.
        if (!CQSyncMLUtils::IsQCGUIDString(id))
            K_THROW_TEXT(ErrorText_InvalidMetadataFormat(), Q_ERROR_INVALID_METADATA_FORMAT, {L"ID", id});
        ElementPtr metaObject = RequireElement(document, kPathMetaObject, K_SITE);
        const std::wstring name = Attribute(metaObject, L"Name");
        const std::wstring version = Attribute(metaObject, L"Version");
        const std::wstring date = Attribute(metaObject, L"Date");
        const std::wstring rotation = Attribute(metaObject, L"Rotation");
        // Neither value is taken, but a document without them is no object document.
        Attribute(RequireElement(document, kPathBinaryObject, K_SITE), L"Version");
        Attribute(RequireElement(document, kPathData, K_SITE), L"Size");
        const std::wstring itemType = GetItemType(document);
        // The zone letter only lets the date be read; the phone's wall-clock time is kept.
        const double created = ToDouble(DYDateToOleDate(date + L"Z"));

        item->PutID(CQSyncMLUtils::MakePCGUIDString(id).c_str());
        Set(item, L"Title", TRE_NS, TextValue(name));
        Set(item, L"ItemType", TRE_NS, TextValue(itemType));
        Set(item, L"LastModifiedDate", TRE_NS, HexToDate(version));
        Set(item, L"CreationDate", TRE_NS, DateVariant(created));
        Set(item, L"AntiClockwiseRotationSteps", ZELVARPHOTOS_NS, IntegerValue(rotation));
        InsertMessageData(document, item);
        InsertDaylumeObjData(document, item);
        return item;
    }
    K_CATCH_RETHROW
}

void CQDaylumeConversions::InsertMessageData(const DocumentPtr& document, const ItemPtr& item)
{
    K_FUNCTION(L"CQDaylumeConversions::InsertMessageData");
    K_TRY {
        // Decimal here, hexadecimal in GetItemType: the message codes read the same either way.
        const int type = ToInt(IntegerValue(CQSyncMLUtils::GetAttribute(document, kPathMetaObject, L"Type")));
        bool received;
        if (type == kObjectSmsReceived || type == kObjectMmsReceived)
            received = true;
        else if (type == kObjectSmsSent || type == kObjectMmsSent)
            received = false;
        else
            return;
        item->PutKind(L"Message");
        Set(item, L"Received", TRE_NS, _variant_t(received));

        ElementPtr sender = SelectElement(document, kPathSender);
        const std::wstring from = sender ? ContactName(sender) : std::wstring();
        if (!from.empty())
            Set(item, L"Sender", TRE_NS, TextValue(from));

        std::wstring toWhom;
        MSXML2::IXMLDOMNodeListPtr recipients = document->selectNodes(kPathRecipient);
        for (long i = 0; i < recipients->Getlength(); ++i) {
            const std::wstring recipient = ContactName(ElementPtr(recipients->Getitem(i)));
            if (recipient.empty())
                continue;
            if (!toWhom.empty())
                toWhom += kRecipientSeparator;
            toWhom += recipient;
        }
        if (!toWhom.empty())
            Set(item, L"ToWhom", TRE_NS, TextValue(toWhom));
    }
    K_CATCH_RETHROW
}

void CQDaylumeConversions::InsertDaylumeObjData(const DocumentPtr& document, const ItemPtr& item)
{
    K_FUNCTION(L"CQDaylumeConversions::InsertDaylumeObjData");
    K_TRY {
        document->setProperty(L"SelectionLanguage", L"XPath");
        const std::wstring favourite = CQSyncMLUtils::GetAttribute(document, kPathDaylumeData, L"MobileFavourite");
        ElementPtr metaObject = RequireElement(document, kPathMetaObject, K_SITE);
        Attribute(metaObject, L"Version");
        const std::wstring timezone = Attribute(metaObject, L"TimeZone");
        if (!favourite.empty())
            Set(item, L"Favorite", ZELVARPHOTOS_NS, _variant_t(ToInt64(IntegerValue(favourite)) == 1));
        if (!timezone.empty()) {
            // "05" is 5 and "00" is 0; a minus sign is no zero, so "-03" stays -3.
            const size_t digits = timezone.find_first_not_of(L'0');
            Set(item, L"Timezone", ZELVARPHOTOS_NS,
                IntegerValue(digits == std::wstring::npos ? std::wstring() : timezone.substr(digits)));
        }
    }
    K_CATCH_RETHROW
}

CQDaylumeConversions::ItemPtr CQDaylumeConversions::LoadContactMetadata(const ElementPtr& element)
{
    K_FUNCTION(L"CQDaylumeConversions::LoadContactMetadata");
    K_TRY {
        const std::wstring email = Attribute(element, L"Email");
        const std::wstring jobTitle = Attribute(element, L"Title");
        const std::wstring number = Attribute(element, L"Number");
        const std::wstring name = Attribute(element, L"Name");
        const std::wstring company = Attribute(element, L"Company");
        ItemPtr contact = NewContextItem(L"ContactContext");
        const std::pair<const wchar_t*, const std::wstring*> properties[] = {
            {L"Title", &name}, {L"EmailAddress", &email}, {L"Number", &number}, {L"JobTitle", &jobTitle},
            {L"Company", &company}};
        for (const auto& property : properties)
            if (!property.second->empty())
                Set(contact, property.first, TRE_NS, TextValue(*property.second));
        Set(contact, L"ItemType", TRE_NS, kTypeContact);
        return contact;
    }
    K_CATCH_RETHROW
}

CQDaylumeConversions::ItemPtr CQDaylumeConversions::LoadCalendarMetadata(const ElementPtr& element)
{
    K_FUNCTION(L"CQDaylumeConversions::LoadCalendarMetadata");
    K_TRY {
        const std::wstring description = Attribute(element, L"Description");
        const std::wstring type = Attribute(element, L"Type");
        ItemPtr calendar = NewContextItem(L"CalendarContext");
        Set(calendar, L"ItemType", TRE_NS, kTypeCalendar);
        Set(calendar, L"CalendarType", TRE_NS, IntegerValue(type));
        Set(calendar, L"Title", TRE_NS, TextValue(description));
        return calendar;
    }
    K_CATCH_RETHROW
}

CQDaylumeConversions::ItemPtr CQDaylumeConversions::LoadLocationMetadata(const DocumentPtr& document)
{
    K_FUNCTION(L"CQDaylumeConversions::LoadLocationMetadata");
    K_TRY {
        ElementPtr metaObject = RequireElement(document, kPathMetaObject, K_SITE);
        // The phone names its cell in PureCellID; the CellID the PC writes is not read back.
        const struct {
            const wchar_t* attribute;
            const wchar_t* property;
        } cells[] = {
            {L"PureCellID", L"CellID"},
            {L"LAC", L"LocationAreaCode"},
            {L"MCC", L"CountryCode"},
            {L"MNC", L"NetworkCode"},
        };
        std::wstring values[std::size(cells)];
        bool any = false;
        for (size_t i = 0; i < std::size(cells); ++i) {
            values[i] = Attribute(metaObject, cells[i].attribute);
            any = any || !values[i].empty();
        }
        if (!any)
            return nullptr;
        ItemPtr location = NewContextItem(L"LocationContext");
        Set(location, L"ItemType", TRE_NS, kTypeLocation);
        for (size_t i = 0; i < std::size(cells); ++i)
            if (!values[i].empty())
                Set(location, cells[i].property, TRE_NS, IntegerValue(values[i]));
        return location;
    }
    K_CATCH_RETHROW
}

CQDaylumeConversions::ListPtr CQDaylumeConversions::LoadTagMetadata(const DocumentPtr& document)
{
    K_FUNCTION(L"CQDaylumeConversions::LoadTagMetadata");
    K_TRY {
        return LoadTags(document, L"Tag", kTypeTag, false);
    }
    K_CATCH_RETHROW
}

CQDaylumeConversions::ListPtr CQDaylumeConversions::LoadLocationTagMetadata(const DocumentPtr& document)
{
    K_FUNCTION(L"CQDaylumeConversions::LoadLocationTagMetadata");
    K_TRY {
        return LoadTags(document, L"Location", kTypeLocationTag, true);
    }
    K_CATCH_RETHROW
}

std::wstring CQDaylumeConversions::GetItemType(const DocumentPtr& document)
{
    K_FUNCTION(L"CQDaylumeConversions::GetItemType");
    K_TRY {
        const int type =
            CKStringHelper::HexStringToInt(Attribute(RequireElement(document, kPathMetaObject, K_SITE), L"Type"));
        if (type == kObjectMmsSent || type == kObjectMmsReceived)
            return kTypeMms;
        if (type == kObjectSmsSent || type == kObjectSmsReceived)
            return kTypeSms;
        return CQSyncMLUtils::GetAttribute(document, kPathData, L"BinaryType");
    }
    K_CATCH_RETHROW
}

QDaylumeFileList CQDaylumeConversions::GetDataFiles(const DocumentPtr& document)
{
    K_FUNCTION(L"CQDaylumeConversions::GetDataFiles");
    K_TRY {
        // The document's order is the order of a message's parts.
        QDaylumeFileList files;
        std::set<std::wstring> seen;
        MSXML2::IXMLDOMNodeListPtr elements = document->selectNodes(kPathData);
        for (long i = 0; i < elements->Getlength(); ++i) {
            ElementPtr data(elements->Getitem(i));
            const std::wstring fileRef = Attribute(data, L"FileRef");
            const std::wstring fileName = Attribute(data, L"FileName");
            if (!seen.insert(fileRef).second) {
                CKLogging::Log(KLOG_WARNING, L"File \"%s\" named twice in an object document; \"%s\" ignored\n",
                               fileRef.c_str(), fileName.c_str());
                continue;
            }
            files.emplace_back(fileRef, fileName);
        }
        return files;
    }
    K_CATCH_RETHROW
}
