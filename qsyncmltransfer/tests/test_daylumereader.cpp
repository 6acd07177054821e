// Reading the diary object documents that the phone sends: the content item with its
// properties in order, the context items, the file list, the reading rules that differ from
// the writer's, documents that lack parts, and a document of the writer read back.
#include <set>

#include "DaylumeTestSupport.h"
#include "KBufMalloc.h"
#include "KString.h"
#include "QDaylumeConversions.h"
#include "QSyncMLErrors.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLUtils.h"

using namespace daylume_test;

namespace {

typedef CQDaylumeConversions Conv;

const wchar_t* const kDigits = L"0123abcd456789ef0123456789ABCDEF";
// The phone's 32 digits are cut into groups of 8, 4, 4, 4 and 12 and put in braces. The case of
// each digit is kept, so the mixed case here shows up any folding.
const wchar_t* const kPCId = L"{0123abcd-4567-89ef-0123-456789ABCDEF}";

// The phone's message as it arrives: UTF-8 bytes through the framework's document reader.
const char* const kSmsFixture =
    "<Daylume Version=\"1.0\">\r\n"
    " <DaylumeData ID=\"0123abcd456789ef0123456789ABCDEF\" MobileFavourite=\"1\">\r\n"
    "  <MetaObject Type=\"5\" Date=\"20110331T140509\" TimeZone=\"-03\" Name=\" Hi there \" Rotation=\"1\""
    " Version=\"e594cc0388\" PureCellID=\"4711\" CellID=\"999\" LAC=\"12\" MCC=\"244\" MNC=\"5\""
    " Location=\"Helsinki, Espoo\" Tag=\"work, fun,,later\">\r\n"
    "   <Calendar Description=\"Meeting\" Type=\"2\"/>\r\n"
    "   <Sender Name=\"\" Number=\"12345\" Email=\"\" Company=\"\" Title=\"\"/>\r\n"
    "   <Recipient Name=\"Ann\" Number=\"1\"/>\r\n"
    "   <Recipient Name=\"\" Number=\"\"/>\r\n"
    "   <Recipient Number=\"+3584\" Email=\"bob@example.com\" Company=\"Acme\" Title=\"Boss\"/>\r\n"
    "  </MetaObject>\r\n"
    "  <BinaryObject Version=\"e594cc0388\">\r\n"
    "   <Data BinaryType=\"text/plain\" FileRef=\"C:\\Data\\b.txt\" FileName=\"b.txt\" Size=\"12\"/>\r\n"
    "   <Data BinaryType=\"text/plain\" FileRef=\"C:\\Data\\a.txt\" FileName=\"a.txt\" Size=\"3\"/>\r\n"
    "   <Data BinaryType=\"text/plain\" FileRef=\"C:\\Data\\b.txt\" FileName=\"again.txt\" Size=\"3\"/>\r\n"
    "  </BinaryObject>\r\n"
    " </DaylumeData>\r\n"
    "</Daylume>\r\n";

MSXML2::IXMLDOMDocument2Ptr FromPhone(const char* utf8)
{
    // The length comes from strlen, so the closing zero byte stays out of the document.
    CKBufMalloc bytes(utf8, static_cast<LONGLONG>(strlen(utf8)), true);
    return CQSyncMLUtils::CreateXMLDocument(bytes);
}

// A document with the given MetaObject attributes and children and the given Data elements.
MSXML2::IXMLDOMDocument2Ptr Document(const std::wstring& metaAttributes, const std::wstring& metaChildren = L"",
                                     const std::wstring& data = L"<Data BinaryType=\"image/jpeg\"/>",
                                     const std::wstring& dataAttributes = L"ID=\"0123abcd456789ef0123456789ABCDEF\"")
{
    // The defaults make a document that LoadContentMetadata accepts: a valid ID and one Data
    // element. A caller that passes its own dataAttributes replaces the ID as well, and has to
    // repeat it if the load is to succeed.
    return ParseDocument(L"<Daylume><DaylumeData " + dataAttributes + L"><MetaObject " + metaAttributes + L">" +
                         metaChildren + L"</MetaObject><BinaryObject>" + data +
                         L"</BinaryObject></DaylumeData></Daylume>");
}

// A property that is absent comes back as VT_EMPTY and shows as "(not text)", so it cannot pass
// for an empty string.
std::wstring Str(const _variant_t& value) { return V_VT(&value) == VT_BSTR ? Text(_bstr_t(value)) : L"(not text)"; }

_variant_t Get(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns = TRE_NS)
{
    // Photo properties such as Timezone live in another namespace and are not found under the
    // default one; pass ZELVARPHOTOS_NS for them.
    return CQSyncMLUtils::GetProperty(item, name, ns);
}

// "name=value" of every property in the item's order, namespaces marked by a prefix.
std::wstring Properties(const QItemsLib::IQItemPtr& item)
{
    // Comparing this text checks names, values, namespaces and order at once, so a reader that
    // inserts the same properties in another order fails. A namespace that is neither of the two
    // known ones shows as "?:".
    std::wstring out;
    for (long i = 0; i < CQSyncMLUtils::GetPropertyCount(item); ++i) {
        std::wstring name, ns;
        _variant_t value;
        CQSyncMLUtils::GetPropertyAt(item, i, name, ns, value);
        std::wstring text;
        // Dates appear as the bare word "date", because they are compared elsewhere with a
        // tolerance. A type that is not listed shows its number: a VT_R8 would read "vt5".
        switch (V_VT(&value)) {
        case VT_BSTR: text = L"'" + Text(_bstr_t(value)) + L"'"; break;
        case VT_BOOL: text = V_BOOL(&value) ? L"true" : L"false"; break;
        case VT_I4: text = CKStringHelper::IntToString(V_I4(&value)); break;
        case VT_DATE: text = L"date"; break;
        default: text = L"vt" + CKStringHelper::IntToString(V_VT(&value));
        }
        out += (i ? L" " : L"") + std::wstring(ns == ZELVARPHOTOS_NS ? L"z:" : ns == TRE_NS ? L"" : L"?:") + name +
               L"=" + text;
    }
    return out;
}

std::wstring Titles(const QItemsLib::IQEnumPtr& list)
{
    // The loaders return null when there are no tags at all, and this keeps that apart from an
    // empty list, which would give empty text.
    if (!list)
        return L"(null)";
    std::wstring out;
    for (long i = 0; i < CQSyncMLUtils::GetItemCount(list); ++i)
        out += (i ? L"|" : L"") + Str(Get(CQSyncMLUtils::GetItemAt(list, static_cast<int>(i)), L"Title"));
    return out;
}

// "reference=name|..." in the list's order.
std::wstring Files(const QDaylumeFileList& files)
{
    // Nothing is sorted here, so the text shows the order in which the list holds its pairs.
    std::wstring out;
    for (const auto& file : files)
        out += (out.empty() ? L"" : L"|") + file.first + L"=" + file.second;
    return out;
}

MSXML2::IXMLDOMElementPtr Element(const MSXML2::IXMLDOMDocument2Ptr& document, const wchar_t* path)
{
    // A path that matches nothing gives a null pointer, so callers name elements they know to be
    // there.
    return MSXML2::IXMLDOMElementPtr(document->selectSingleNode(path));
}

} // namespace

DAYLUME_TEST(DaylumeReader, SmsFixture)
{
    MSXML2::IXMLDOMDocument2Ptr document = FromPhone(kSmsFixture);
    // Type 5 makes this a received SMS. The sender's empty name gives way to the number 12345.
    // ToWhom joins one text for each recipient: "Ann" by name, nothing for the second, whose name
    // and number are empty, and "+3584" for the third, which has no name; its e-mail address is
    // not used.
    QItemsLib::IQItemPtr sms = Conv::LoadContentMetadata(document);
    EXPECT_EQ(kPCId, Text(sms->GetID()));
    EXPECT_EQ(L"Message", Text(sms->GetKind()));
    EXPECT_EQ(L"Title=' Hi there ' ItemType='application/vnd.zelvar.tre.sms' LastModifiedDate=date CreationDate=date "
              L"z:AntiClockwiseRotationSteps=1 Received=true Sender='12345' ToWhom='Ann; +3584' z:Favorite=true "
              L"z:Timezone=-3",
              Properties(sms));
    // OLE dates count days, so the tolerance is a hundredth of a second. The Date attribute has no
    // zone letter and is still read in full, although DYDateToOleDate gives 0 when it is handed
    // such text directly.
    EXPECT_NEAR(Date(2011, 3, 31, 14, 5, 9), Get(sms, L"CreationDate").date, 0.01 / 86400);
    // The modification date comes from the hexadecimal Version attribute, which here stands for
    // the same second as Date.
    EXPECT_NEAR(Date(2011, 3, 31, 14, 5, 9), Get(sms, L"LastModifiedDate").date, 0.01 / 86400);

    QItemsLib::IQItemPtr location = Conv::LoadLocationMetadata(document);
    ASSERT_TRUE(location != nullptr);
    EXPECT_EQ(L"LocationContext", Text(location->GetKind()));
    // The cell comes from PureCellID, 4711, and not from the 999 in CellID.
    EXPECT_EQ(L"ItemType='application/vnd.zelvar.tre.locationcontext' CellID=4711 LocationAreaCode=12 "
              L"CountryCode=244 NetworkCode=5",
              Properties(location));

    QItemsLib::IQEnumPtr tags = Conv::LoadTagMetadata(document);
    // "work, fun,,later" is cut at the commas: the space before "fun" is trimmed and the empty
    // part between the two commas makes no tag.
    EXPECT_EQ(L"work|fun|later", Titles(tags));
    QItemsLib::IQItemPtr tag = CQSyncMLUtils::GetItemAt(tags, 0);
    EXPECT_EQ(L"Tag", Text(tag->GetKind()));
    EXPECT_EQ(L"Title='work' ItemType='application/vnd.zelvar.tre.tag'", Properties(tag));
    QItemsLib::IQEnumPtr places = Conv::LoadLocationTagMetadata(document);
    EXPECT_EQ(L"Helsinki|Espoo", Titles(places));
    // Location tags carry their type before the title, plain tags after it, so the two expected
    // texts are not interchangeable.
    EXPECT_EQ(L"ItemType='application/vnd.zelvar.zelvarphotos.locationtag' Title='Helsinki'",
              Properties(CQSyncMLUtils::GetItemAt(places, 0)));

    QItemsLib::IQItemPtr calendar = Conv::LoadCalendarMetadata(Element(document, L"//Calendar"));
    EXPECT_EQ(L"CalendarContext", Text(calendar->GetKind()));
    EXPECT_EQ(L"ItemType='application/vnd.zelvar.tre.calendarcontext' CalendarType=2 Title='Meeting'",
              Properties(calendar));
    QItemsLib::IQItemPtr sender = Conv::LoadContactMetadata(Element(document, L"//Sender"));
    EXPECT_EQ(L"ContactContext", Text(sender->GetKind()));
    // Empty attributes are treated like absent ones: the Sender element has five attributes, and
    // Number alone becomes a property.
    EXPECT_EQ(L"Number='12345' ItemType='application/vnd.zelvar.tre.contactcontext'", Properties(sender));
    // XPath positions start at 1, so the recipient with empty name and number is the second and
    // Bob the third.
    QItemsLib::IQItemPtr bob = Conv::LoadContactMetadata(Element(document, L"//Recipient[3]"));
    EXPECT_EQ(L"EmailAddress='bob@example.com' Number='+3584' JobTitle='Boss' Company='Acme' "
              L"ItemType='application/vnd.zelvar.tre.contactcontext'",
              Properties(bob));
    // Every context item has an id of its own.
    std::set<std::wstring> ids;
    for (QItemsLib::IQItemPtr context : {location, tag, calendar, sender, bob}) {
        const std::wstring id = Text(context->GetID());
        // A braced GUID has 32 digits, 4 dashes and 2 braces, which makes 38 characters.
        EXPECT_EQ(38u, id.size()) << static_cast<const char*>(_bstr_t(id.c_str()));
        ids.insert(id);
    }
    // The set drops duplicates, so a size of five proves that no two ids are equal.
    EXPECT_EQ(5u, ids.size());

    // Document order; the second naming of b.txt does not replace the first.
    EXPECT_EQ(L"C:\\Data\\b.txt=b.txt|C:\\Data\\a.txt=a.txt", Files(Conv::GetDataFiles(document)));
}

DAYLUME_TEST(DaylumeReader, TypeCodes)
{
    // Codes 2 and 3 are multimedia messages, 4 and 5 text messages, and the odd one of each pair
    // is the received one. With any other code in the table, the item type is the BinaryType of
    // the Data element, which Document sets to image/jpeg.
    const struct {
        const wchar_t* type;
        const wchar_t* itemType;
        int received; // -1: no message data
    } cases[] = {
        {L"Type=\"3\"", L"application/vnd.zelvar.tre.mms", 1},
        {L"Type=\"2\"", L"application/vnd.zelvar.tre.mms", 0},
        {L"Type=\"5\"", L"application/vnd.zelvar.tre.sms", 1},
        {L"Type=\"4\"", L"application/vnd.zelvar.tre.sms", 0},
        {L"Type=\"0\"", L"image/jpeg", -1},
        {L"", L"image/jpeg", -1},
        // Hexadecimal for the item type, decimal for the message data.
        {L"Type=\"a\"", L"image/jpeg", -1},  // 10 as hexadecimal, 0 as decimal
        {L"Type=\"10\"", L"image/jpeg", -1}, // 16 as hexadecimal, 10 as decimal
    };
    for (const auto& c : cases) {
        QItemsLib::IQItemPtr item = Conv::LoadContentMetadata(Document(c.type));
        EXPECT_EQ(c.itemType, Str(Get(item, L"ItemType"))) << c.type;
        // The kind marks messages; other content keeps an empty one.
        EXPECT_EQ(c.received < 0 ? L"" : L"Message", Text(item->GetKind())) << c.type;
        const _variant_t received = Get(item, L"Received");
        // A sent message has Received set to false, while other content has no such property, so
        // the empty variant is checked by its type.
        if (c.received < 0)
            EXPECT_EQ(VT_EMPTY, received.vt) << c.type;
        else
            EXPECT_EQ(c.received ? VARIANT_TRUE : VARIANT_FALSE, received.boolVal) << c.type;
    }
    // No Data element at all: no BinaryType either.
    MSXML2::IXMLDOMDocument2Ptr bare = ParseDocument(L"<Daylume><DaylumeData><MetaObject Type=\"0\"/></DaylumeData></Daylume>");
    // GetItemType answers a document without a BinaryObject with empty text, where
    // LoadContentMetadata fails on it.
    EXPECT_EQ(L"", Conv::GetItemType(bare));
}

DAYLUME_TEST(DaylumeReader, SparseAttributes)
{
    // Nothing but the type: empty title, rotation 0, creation date 0, no favourite or zone.
    QItemsLib::IQItemPtr bare = Conv::LoadContentMetadata(Document(L""));
    EXPECT_EQ(L"Title='' ItemType='image/jpeg' LastModifiedDate=date CreationDate=date z:AntiClockwiseRotationSteps=0",
              Properties(bare));
    // The two dates fall back to different instants. Without Date the creation date is the OLE
    // zero; without Version the empty hexadecimal text is read as the base instant, one hour into
    // 1980, which is 29221 days and 1/24.
    EXPECT_EQ(0.0, Get(bare, L"CreationDate").date);
    EXPECT_NEAR(29221.0 + 1.0 / 24, Get(bare, L"LastModifiedDate").date, 0.01 / 86400);

    const struct {
        const wchar_t* favourite; // null: no attribute
        int expected;             // -1: no property
    } favourites[] = {{L"1", 1}, {L"0", 0}, {L"2", 0}, {nullptr, -1}};
    // The text "1" alone counts as true. "2" still yields a property, with the value false, and an
    // absent attribute yields none.
    for (const auto& c : favourites) {
        // These attributes take the place of Document's default, so the ID has to be given again
        // or the load would be refused.
        std::wstring dataAttributes = L"ID=\"0123abcd456789ef0123456789ABCDEF\"";
        if (c.favourite)
            dataAttributes += std::wstring(L" MobileFavourite=\"") + c.favourite + L"\"";
        QItemsLib::IQItemPtr item = Conv::LoadContentMetadata(Document(L"", L"", L"<Data/>", dataAttributes));
        const _variant_t favourite = Get(item, L"Favorite", ZELVARPHOTOS_NS);
        if (c.expected < 0)
            EXPECT_EQ(VT_EMPTY, favourite.vt);
        else
            EXPECT_EQ(c.expected ? VARIANT_TRUE : VARIANT_FALSE, favourite.boolVal) << c.favourite;
    }
    // The zone is read as a signed decimal: "11" has to give 11, where a hexadecimal reading would
    // give 17. make_pair turns the literals into pointers, which gives all entries one type, as
    // the braced list needs.
    for (const auto& c : {std::make_pair(L"05", 5), std::make_pair(L"00", 0), std::make_pair(L"11", 11),
                          std::make_pair(L"-03", -3)}) {
        QItemsLib::IQItemPtr item = Conv::LoadContentMetadata(Document(std::wstring(L"TimeZone=\"") + c.first + L"\""));
        const _variant_t timezone = Get(item, L"Timezone", ZELVARPHOTOS_NS);
        EXPECT_EQ(VT_I4, timezone.vt) << c.first;
        EXPECT_EQ(c.second, timezone.lVal) << c.first;
    }
}

DAYLUME_TEST(DaylumeReader, LocationsAndTags)
{
    // One known attribute is enough for a location item, and the others are left out instead of
    // being stored as 0.
    QItemsLib::IQItemPtr country = Conv::LoadLocationMetadata(Document(L"MCC=\"244\""));
    ASSERT_TRUE(country != nullptr);
    EXPECT_EQ(L"ItemType='application/vnd.zelvar.tre.locationcontext' CountryCode=244", Properties(country));
    // The CellID the PC writes is not the phone's PureCellID.
    EXPECT_TRUE(Conv::LoadLocationMetadata(Document(L"CellID=\"4711\"")) == nullptr);

    // Emptiness is judged before the spaces are trimmed. The middle part of "a, ,b" is one space,
    // so it is kept and becomes a tag with an empty title.
    EXPECT_EQ(L"a||b", Titles(Conv::LoadTagMetadata(Document(L"Tag=\"a, ,b\""))));
    // Truly empty parts at the start, in the middle and at the end vanish, and the spaces around
    // "b" and "c" are trimmed.
    EXPECT_EQ(L"a|b|c", Titles(Conv::LoadTagMetadata(Document(L"Tag=\",,a,b ,, c,\""))));
    EXPECT_EQ(L"(null)", Titles(Conv::LoadTagMetadata(Document(L"Tag=\"\""))));
    EXPECT_EQ(L"(null)", Titles(Conv::LoadTagMetadata(Document(L""))));
    // Tags and locations have an attribute each, so a document with tags alone has no location
    // tags.
    EXPECT_EQ(L"(null)", Titles(Conv::LoadLocationTagMetadata(Document(L"Tag=\"a\""))));
    // The tag loaders take the lack of a MetaObject as "no tags" and return null, whereas
    // LoadLocationMetadata fails with a pointer error.
    MSXML2::IXMLDOMDocument2Ptr noMetaObject = ParseDocument(L"<Daylume><DaylumeData/></Daylume>");
    EXPECT_EQ(L"(null)", Titles(Conv::LoadTagMetadata(noMetaObject)));
    EXPECT_EQ(L"(null)", Titles(Conv::LoadLocationTagMetadata(noMetaObject)));

    // Calendar attributes that are absent: type 0, an empty title.
    MSXML2::IXMLDOMDocument2Ptr document = Document(L"", L"<Calendar/>");
    EXPECT_EQ(L"ItemType='application/vnd.zelvar.tre.calendarcontext' CalendarType=0 Title=''",
              Properties(Conv::LoadCalendarMetadata(Element(document, L"//Calendar"))));
}

DAYLUME_TEST(DaylumeReader, FileListOrder)
{
    // Kept as the document lists them, not sorted by reference.
    MSXML2::IXMLDOMDocument2Ptr document =
        Document(L"", L"", L"<Data FileRef=\"C:\\x\\b.jpg\" FileName=\"b.jpg\"/><Data FileRef=\"C:\\x\\B.jpg\" "
                           L"FileName=\"B.jpg\"/><Data FileName=\"none\"/><Data FileRef=\"C:\\x\\b.jpg\" "
                           L"FileName=\"later\"/>");
    // Four elements give three entries. References are compared with their case, so b.jpg and
    // B.jpg both stay; the element without a reference is kept under an empty one; the second
    // b.jpg is dropped with its name "later".
    EXPECT_EQ(L"C:\\x\\b.jpg=b.jpg|C:\\x\\B.jpg=B.jpg|=none", Files(Conv::GetDataFiles(document)));
    // Without any Data element the result is an empty list and not an error.
    EXPECT_TRUE(Conv::GetDataFiles(ParseDocument(L"<Daylume/>")).empty());
}

DAYLUME_TEST(DaylumeReader, DocumentsThatLackParts)
{
    // FailureCode results are compared as int, so the HRESULT is cast once here.
    const int pointer = static_cast<int>(E_POINTER);
    // The id is valid in all three documents, so that the failures below come from the part left
    // out and not from the ID check.
    const wchar_t* const id = L"<DaylumeData ID=\"0123abcd456789ef0123456789ABCDEF\">";
    MSXML2::IXMLDOMDocument2Ptr noBinary =
        ParseDocument(std::wstring(L"<Daylume>") + id + L"<MetaObject/></DaylumeData></Daylume>");
    MSXML2::IXMLDOMDocument2Ptr noData =
        ParseDocument(std::wstring(L"<Daylume>") + id + L"<MetaObject/><BinaryObject/></DaylumeData></Daylume>");
    MSXML2::IXMLDOMDocument2Ptr noMeta =
        ParseDocument(std::wstring(L"<Daylume>") + id + L"<BinaryObject><Data/></BinaryObject></DaylumeData></Daylume>");
    EXPECT_EQ(pointer, FailureCode([&] { Conv::LoadContentMetadata(noBinary); }));
    EXPECT_EQ(pointer, FailureCode([&] { Conv::LoadContentMetadata(noData); }));
    EXPECT_EQ(pointer, FailureCode([&] { Conv::LoadContentMetadata(noMeta); }));
    EXPECT_EQ(pointer, FailureCode([&] { Conv::LoadLocationMetadata(noMeta); }));
    EXPECT_EQ(pointer, FailureCode([&] { Conv::GetItemType(noMeta); }));
    EXPECT_EQ(pointer, FailureCode([&] { Conv::InsertDaylumeObjData(noMeta, CQSyncMLUtils::CreateItem()); }));
    // Message data without a Type is no message.
    QItemsLib::IQItemPtr item = CQSyncMLUtils::CreateItem();
    // InsertMessageData tolerates the lack of a MetaObject and leaves the item untouched, unlike
    // InsertDaylumeObjData just above.
    Conv::InsertMessageData(noMeta, item);
    EXPECT_EQ(0, CQSyncMLUtils::GetPropertyCount(item));

    // The id names the object's files on the phone: exactly 32 hexadecimal digits.
    for (const wchar_t* bad : {L"", L"0123abcd456789ef0123456789ABCDE", L"0123abcd456789ef0123456789ABCDEF0",
                               L"0123abcd456789ef0123456789ABCDEG", L"..\\..\\..\\..\\windows\\system32\\a",
                               L"{0123abcd-4567-89ef-0123-456789ab}"}) {
        // Among the refused ids are 31 digits, 33 digits and 32 characters ending in G; a GUID
        // that already has braces and dashes is refused as well.
        MSXML2::IXMLDOMDocument2Ptr document = Document(L"", L"", L"<Data/>", std::wstring(L"ID=\"") + bad + L"\"");
        try {
            Conv::LoadContentMetadata(document);
            // This is reached when the load did not throw. It records the failure and lets the
            // loop go on to the next id.
            ADD_FAILURE() << "no error for " << static_cast<const char*>(_bstr_t(bad));
        } catch (const CKException& error) {
            EXPECT_EQ(Q_ERROR_INVALID_METADATA_FORMAT, ErrorCode(error));
            // The exception carries the refused text unchanged under the attribute's name, even
            // when it is empty.
            EXPECT_EQ(bad, error.GetValue(L"ID"));
        }
    }
}

DAYLUME_TEST(DaylumeReader, WritersDocumentReadBack)
{
    // The two dates differ, so a reader or writer that swapped them would be noticed.
    const double created = Date(2011, 3, 31, 14, 5, 9);
    const double modified = Date(2015, 1, 1, 0, 0, 0);
    QItemsLib::IQItemPtr photo = CQSyncMLUtils::CreateItem();
    photo->PutID(kPCId);
    // The table's order is not the order expected below: the reader puts its properties in an
    // order of its own, whatever the order in which they were set.
    const struct {
        const wchar_t* name;
        const wchar_t* ns;
        _variant_t value;
    } properties[] = {
        {L"ItemType", TRE_NS, L"image/jpeg"},
        {L"Title", TRE_NS, L"Lake"},
        {L"CreationDate", TRE_NS, _variant_t(created, VT_DATE)},
        {L"LastModifiedDate", TRE_NS, _variant_t(modified, VT_DATE)},
        {L"Timezone", ZELVARPHOTOS_NS, _variant_t(3L)},
        {L"AntiClockwiseRotationSteps", ZELVARPHOTOS_NS, _variant_t(1L)},
        {L"Favorite", ZELVARPHOTOS_NS, _variant_t(true)},
    };
    for (const auto& p : properties)
        CQSyncMLUtils::SetProperty(photo, p.name, p.ns, p.value);
    MSXML2::IXMLDOMDocument2Ptr written = NewDocument();
    // SaveMetadata has to come first, because it creates the MetaObject and BinaryObject that the
    // later calls add to. On an empty document AddDataObjectToXML would fail, while the version
    // and the tags would be dropped without an error.
    Conv::SaveMetadata(photo, written);
    Conv::AddMetaObjectVersionToXML(photo, nullptr, written);
    Conv::AddDataObjectToXML(photo, written, L"C:\\Data\\Images\\lake.jpg");
    for (const wchar_t* title : {L"a", L"b"}) {
        QItemsLib::IQItemPtr tag = CQSyncMLUtils::CreateItem();
        CQSyncMLUtils::SetProperty(tag, L"Title", TRE_NS, title);
        Conv::AddTagToXML(tag, L"Tag", written);
    }

    // The tree is turned into text and parsed again, so the round trip covers the XML text and not
    // just the nodes in memory.
    MSXML2::IXMLDOMDocument2Ptr document = ParseDocument(Text(written->Getxml()));
    QItemsLib::IQItemPtr read = Conv::LoadContentMetadata(document);
    // The writer strips the braces and dashes from the id and the reader puts them back, with the
    // case of the digits unchanged.
    EXPECT_EQ(kPCId, Text(read->GetID()));
    EXPECT_EQ(L"Title='Lake' ItemType='image/jpeg' LastModifiedDate=date CreationDate=date "
              L"z:AntiClockwiseRotationSteps=1 z:Favorite=true z:Timezone=3",
              Properties(read));
    EXPECT_NEAR(created, Get(read, L"CreationDate").date, 0.01 / 86400);
    // With no links passed, the version written is the photo's own modification date.
    EXPECT_NEAR(modified, Get(read, L"LastModifiedDate").date, 0.01 / 86400);
    EXPECT_EQ(L"a|b", Titles(Conv::LoadTagMetadata(document)));
    // The photo was given no file name; the writer takes it from the last part of the path.
    EXPECT_EQ(L"C:\\Data\\Images\\lake.jpg=lake.jpg", Files(Conv::GetDataFiles(document)));
}
