#include "QDaylumeConversions.h"

#include <cmath>
#include <cstdint>

#include "KException.h"
#include "KFileUtilities.h"
#include "KGUID.h"
#include "KLogging.h"
#include "KString.h"
#include "KStringFormater.h"
#include "KTime.h"
#include "KVariant.h"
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

// An element that must be there: its absence is the smart pointer's E_POINTER.
MSXML2::IXMLDOMElementPtr RequireElement(const CQDaylumeConversions::DocumentPtr& document, const wchar_t* path)
{
    MSXML2::IXMLDOMElementPtr element = SelectElement(document, path);
    if (!element)
        _com_issue_error(E_POINTER);
    return element;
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
        VARIANT date = CKVariant::FromXSDString(w3c, L"dateTime");
        return _variant_t(date, false);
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
        ElementPtr binaryObject = RequireElement(document, kPathBinaryObject);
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
        ElementPtr metaObject = RequireElement(document, kPathMetaObject);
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
        ElementPtr metaObject = RequireElement(document, kPathMetaObject);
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
        _variant_t values[4];
        for (size_t i = 0; i < 4; ++i)
            values[i] = Property(location, cells[i].property, TRE_NS);
        ElementPtr metaObject = SelectElement(document, kPathMetaObject);
        for (size_t i = 0; i < 4; ++i) {
            if (V_VT(&values[i]) == VT_EMPTY)
                continue;
            if (!metaObject)
                _com_issue_error(E_POINTER);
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
