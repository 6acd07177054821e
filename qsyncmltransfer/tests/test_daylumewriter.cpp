// Writing the diary object document: the element tree and attribute order for each kind of
// item, the type codes, linked contexts in the order the transfer adds them, and the failures.
#include "DaylumeTestSupport.h"
#include "QDaylumeConversions.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLUtils.h"

using namespace daylume_test;

namespace {

const wchar_t* const kItemId = L"{0123ABCD-4567-89EF-0123-456789ABCDEF}";
// The ID attribute holds the item's GUID without braces and dashes, in the case it was given.
const wchar_t* const kItemDigits = L"0123ABCD456789EF0123456789ABCDEF";

// Without the explicit type a double would become VT_R8 and not a date.
_variant_t DateValue(double date) { return _variant_t(date, VT_DATE); }

// The bool constructor stores VT_BOOL with VARIANT_TRUE, which is -1; an integer 1 would be
// another variant type.
_variant_t BoolValue(bool value) { return _variant_t(value); }

struct Prop {
    const wchar_t* name;
    const wchar_t* ns;
    // The variant's type is part of the test data: a literal becomes VT_BSTR and a long VT_I4, and
    // some tests pass an unusual type on purpose.
    _variant_t value;
};

QItemsLib::IQItemPtr Item(const wchar_t* id, std::initializer_list<Prop> properties)
{
    QItemsLib::IQItemPtr item = CQSyncMLUtils::CreateItem();
    // Links and message parts are built with a null id, which leaves the new item's id alone.
    if (id)
        item->PutID(id);
    for (const Prop& p : properties)
        CQSyncMLUtils::SetProperty(item, p.name, p.ns, p.value);
    return item;
}

QItemsLib::IQItemPtr TypedItem(const wchar_t* type, std::initializer_list<Prop> more = {})
{
    // Each typed item has the id kItemId, which is what makes a link from or to kItemId count as a
    // link of that item.
    QItemsLib::IQItemPtr item = Item(kItemId, more);
    CQSyncMLUtils::SetProperty(item, L"ItemType", TRE_NS, type);
    return item;
}

// Links are built by hand here because the version tests need a chosen modification date, while
// CreateLink stamps the current time. The Relation property is set even when it is empty.
QItemsLib::IQItemPtr Link(const wchar_t* from, const wchar_t* to, const wchar_t* relation, double modified)
{
    return Item(nullptr, {{L"FromGUID", TRE_NS, from},
                          {L"ToGUID", TRE_NS, to},
                          {L"Relation", TRE_NS, relation},
                          {L"LastModifiedDate", TRE_NS, DateValue(modified)}});
}

QItemsLib::IQEnumPtr List(std::initializer_list<QItemsLib::IQItemPtr> items)
{
    // List({}) gives an empty list, which is a different input from a null list; the version
    // functions accept both.
    QItemsLib::IQEnumPtr list = CQSyncMLUtils::CreateItemList();
    for (const QItemsLib::IQItemPtr& item : items)
        CQSyncMLUtils::AppendItem(list, item);
    return list;
}

std::wstring MetaObjectAttribute(const MSXML2::IXMLDOMDocument2Ptr& document, const wchar_t* name)
{
    // An attribute that does not exist reads as empty text here, so this helper cannot tell it
    // from an empty one. Tests that need the difference compare the document's shape.
    return CQSyncMLUtils::GetAttribute(document, L"Daylume/DaylumeData/MetaObject", name);
}

} // namespace

DAYLUME_TEST(DaylumeWriter, PhotoWithNothingButItsDates)
{
    const double created = Date(2011, 3, 31, 14, 5, 9);
    const double modified = Date(2015, 1, 1, 0, 0, 0);
    // Title, zone, rotation and favourite are left unset, so the expected text shows the defaults:
    // an empty Name, TimeZone 00, Rotation 0 and MobileFavourite 0.
    QItemsLib::IQItemPtr photo = TypedItem(L"image/jpeg", {{L"CreationDate", TRE_NS, DateValue(created)},
                                                          {L"LastModifiedDate", TRE_NS, DateValue(modified)},
                                                          {L"Size", TRE_NS, _variant_t(1234L)}});
    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    MSXML2::IXMLDOMElementPtr binaryObject = CQDaylumeConversions::SaveMetadata(photo, document);
    // The element returned is the BinaryObject, not the root or the MetaObject.
    EXPECT_EQ(L"BinaryObject", Text(binaryObject->GettagName()));
    // Without links the MetaObject gets the photo's own modification date as its version. It
    // equals the BinaryObject's version here because the photo has no FileModifiedDate.
    CQDaylumeConversions::AddMetaObjectVersionToXML(photo, List({}), document);
    CQDaylumeConversions::AddDataObjectToXML(photo, document, L"C:\\Data\\Images\\photo.jpg");

    EXPECT_EQ(std::wstring(L"Daylume(Version=1.0)[DaylumeData(ID=") + kItemDigits +
                  L",MobileFavourite=0)["
                  L"MetaObject(Type=0,Date=20110331T140509,TimeZone=00,Name=,Rotation=0,Version=1012b5b5180),"
                  L"BinaryObject(Version=1012b5b5180)["
                  L"Data(BinaryType=image/jpeg,FileRef=C:\\Data\\Images\\photo.jpg,FileName=photo.jpg,Size=1234)]]]",
              DocumentShape(document));
}

DAYLUME_TEST(DaylumeWriter, MessageWithEveryContext)
{
    // Three dates pull the two versions apart. LastModifiedDate is a day earlier than this one,
    // FileModifiedDate is exactly this one and the newest link is two days later. The MetaObject
    // takes the link's date and the BinaryObject the file's.
    const double modified = Date(2011, 3, 31, 14, 5, 9);
    QItemsLib::IQItemPtr sms = TypedItem(
        L"application/vnd.zelvar.tre.sms", {{L"Received", TRE_NS, BoolValue(false)},
                                            {L"Title", TRE_NS, L"Hello"},
                                            {L"Timezone", ZELVARPHOTOS_NS, _variant_t(-3L)},
                                            {L"AntiClockwiseRotationSteps", ZELVARPHOTOS_NS, _variant_t(2L)},
                                            // Not a VT_BOOL, and its low 16 bits are 0.
                                            {L"Favorite", ZELVARPHOTOS_NS, _variant_t(0x10000L)},
                                            {L"LastModifiedDate", TRE_NS, DateValue(modified - 1)},
                                            {L"FileModifiedDate", DATASTORE_NS, DateValue(modified)},
                                            {L"Size", TRE_NS, _variant_t(12L)}});
    QItemsLib::IQItemPtr calendar = Item(L"{C0000000-0000-0000-0000-000000000001}",
                                         {{L"Title", TRE_NS, L"Meeting"}, {L"CalendarType", TRE_NS, _variant_t(2L)}});
    // An untitled calendar is written without a Description and with Type 0, whereas a contact's
    // unset fields are written as empty attributes.
    QItemsLib::IQItemPtr untitledCalendar = Item(L"{C0000000-0000-0000-0000-000000000002}", {});
    QItemsLib::IQItemPtr sender = Item(L"{C0000000-0000-0000-0000-000000000003}",
                                       {{L"Title", TRE_NS, L"Ann"}, {L"Number", TRE_NS, L"+358401"}});
    QItemsLib::IQItemPtr recipient = Item(L"{C0000000-0000-0000-0000-000000000004}",
                                          {{L"Title", TRE_NS, L"Bob"},
                                           {L"EmailAddress", TRE_NS, L"bob@example.com"},
                                           {L"Company", TRE_NS, L"Acme"},
                                           {L"JobTitle", TRE_NS, L"Boss"}});
    QItemsLib::IQItemPtr location = Item(L"{C0000000-0000-0000-0000-000000000005}",
                                         {{L"CellID", TRE_NS, _variant_t(4711L)},
                                          {L"LocationAreaCode", TRE_NS, _variant_t(12L)},
                                          {L"CountryCode", TRE_NS, _variant_t(244L)},
                                          {L"NetworkCode", TRE_NS, _variant_t(5L)}});
    // The link from this message is newer than the message itself and sets the version. The one
    // dated a hundred days later joins two other items and must not count.
    const double later = modified + 2;
    QItemsLib::IQEnumPtr links = List({Link(kItemId, L"{C0000000-0000-0000-0000-000000000003}", L"sender", later),
                                       // Newer still, but about other items.
                                       Link(L"{AAAAAAAA-0000-0000-0000-000000000000}",
                                            L"{BBBBBBBB-0000-0000-0000-000000000000}", L"", later + 100)});

    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    // The document has to be saved first, since the calls that follow look up the elements it
    // creates.
    CQDaylumeConversions::SaveMetadata(sms, document);
    CQDaylumeConversions::AddMetaObjectVersionToXML(sms, links, document);
    // The file is added before the contexts, yet the contexts come first in the result, because
    // they go into the MetaObject, which precedes the BinaryObject.
    CQDaylumeConversions::AddDataObjectToXML(sms, document, L"C:/Data/Daylume/Sms/msg.txt");
    CQDaylumeConversions::AddCalendarToXML(calendar, document);
    CQDaylumeConversions::AddCalendarToXML(untitledCalendar, document);
    // The link's Relation, not the contact, chooses the element, and its case does not matter:
    // "Sender" and "RECIPIENT" both work.
    CQDaylumeConversions::AddContactToXML(sender, Item(nullptr, {{L"Relation", TRE_NS, L"Sender"}}), document);
    CQDaylumeConversions::AddContactToXML(recipient, Item(nullptr, {{L"Relation", TRE_NS, L"RECIPIENT"}}), document);
    // A relation the phone has no element for is left out, not a failure of the message.
    EXPECT_TRUE(CQDaylumeConversions::AddContactToXML(recipient, Item(nullptr, {{L"Relation", TRE_NS, L"cc"}}),
                                                      document) == nullptr);
    CQDaylumeConversions::AddLocationToXML(location, document);
    CQDaylumeConversions::AddTagToXML(Item(nullptr, {{L"Title", TRE_NS, L"Helsinki"}}), L"Location", document);
    // The empty title adds neither a part nor a separator, so the attribute ends up as "a,b" and
    // not "a,,b".
    for (const wchar_t* title : {L"a", L"", L"b"})
        CQDaylumeConversions::AddTagToXML(Item(nullptr, {{L"Title", TRE_NS, title}}), L"Tag", document);

    const std::wstring version = CQDaylumeConversions::DateToHex(later);
    // Type 4 is a text message that was not received. The date is the OLE zero because no
    // CreationDate was set. The favourite is 1 because 0x10000 is converted to a boolean as a
    // whole. The file is typed text/plain although the item is an SMS, and its name is found
    // behind a forward slash too. In the Tag attribute the comma belongs to the value.
    EXPECT_EQ(std::wstring(L"Daylume(Version=1.0)[DaylumeData(ID=") + kItemDigits +
                  L",MobileFavourite=1)["
                  L"MetaObject(Type=4,Date=18991230T000000,TimeZone=-03,Name=Hello,Rotation=2,Version=" +
                  version +
                  L",CellID=4711,LAC=12,MCC=244,MNC=5,Location=Helsinki,Tag=a,b)["
                  L"Calendar(Description=Meeting,Type=2),Calendar(Type=0),"
                  L"Sender(Name=Ann,Email=,Number=+358401,Company=,Title=),"
                  L"Recipient(Name=Bob,Email=bob@example.com,Number=,Company=Acme,Title=Boss)],"
                  L"BinaryObject(Version=" +
                  CQDaylumeConversions::DateToHex(modified) +
                  L")[Data(BinaryType=text/plain,FileRef=C:/Data/Daylume/Sms/msg.txt,FileName=msg.txt,Size=12)]]]",
              DocumentShape(document));
}

DAYLUME_TEST(DaylumeWriter, MultimediaMessageParts)
{
    // The message's files are described by its parts' items, in the order the parts are added.
    QItemsLib::IQItemPtr mms = TypedItem(L"application/vnd.zelvar.tre.mms", {{L"Received", TRE_NS, BoolValue(true)}});
    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    CQDaylumeConversions::SaveMetadata(mms, document);
    const struct {
        const wchar_t* type;
        long size;
        const wchar_t* path;
    } parts[] = {
        {L"application/smil", 200L, L"C:\\Data\\Mms\\p.smil"},
        {L"image/jpeg", 5000L, L"C:\\Data\\Mms\\a.jpg"},
        {L"text/plain", 10L, L"C:\\Data\\Mms\\t.txt"},
    };
    for (const auto& part : parts)
        CQDaylumeConversions::AddDataObjectToXML(
            Item(nullptr, {{L"ItemType", TRE_NS, part.type}, {L"Size", TRE_NS, _variant_t(part.size)}}), document,
            part.path);
    EXPECT_EQ(L"3", MetaObjectAttribute(document, L"Type"));
    MSXML2::IXMLDOMNodeListPtr data = document->selectNodes(L"Daylume/DaylumeData/BinaryObject/Data");
    // An assertion, because the lines below index the three nodes.
    ASSERT_EQ(3, data->Getlength());
    EXPECT_EQ(L"Data(BinaryType=application/smil,FileRef=C:\\Data\\Mms\\p.smil,FileName=p.smil,Size=200)",
              Shape(data->Getitem(0)));
    EXPECT_EQ(L"Data(BinaryType=image/jpeg,FileRef=C:\\Data\\Mms\\a.jpg,FileName=a.jpg,Size=5000)",
              Shape(data->Getitem(1)));
    EXPECT_EQ(L"Data(BinaryType=text/plain,FileRef=C:\\Data\\Mms\\t.txt,FileName=t.txt,Size=10)",
              Shape(data->Getitem(2)));
    // The message item itself names no file type.
    EXPECT_EQ(K_ERROR_UNDEFINED,
              FailureCode([&] { CQDaylumeConversions::AddDataObjectToXML(mms, document, L"C:\\m.mms"); }));
    // The refused call must not leave a half-written Data element behind.
    EXPECT_EQ(3, document->selectNodes(L"Daylume/DaylumeData/BinaryObject/Data")->Getlength());
}

DAYLUME_TEST(DaylumeWriter, ObjectTypeCodes)
{
    // For messages the code depends on Received: 4 or 5 for a text message, 2 or 3 for a
    // multimedia message. Without the property a message counts as received, so the -1 rows match
    // the rows with 1.
    const struct {
        const wchar_t* type;
        int received; // -1: no Received property
        int code;
    } cases[] = {
        {L"image/jpeg", -1, 0},
        {L"audio/amr", -1, 10},
        {L"video/3gpp", -1, 1},
        {L"video/mp4", -1, 1},
        {L"text/plain", -1, 6},
        {L"application/vnd.zelvar.tre.sms", -1, 5},
        {L"application/vnd.zelvar.tre.sms", 0, 4},
        {L"application/vnd.zelvar.tre.sms", 1, 5},
        {L"application/vnd.zelvar.tre.mms", -1, 3},
        {L"application/vnd.zelvar.tre.mms", 0, 2},
        {L"application/vnd.zelvar.tre.mms", 1, 3},
        {L"application/vnd.zelvar.daylume.blogpost", -1, 8},
    };
    for (const auto& c : cases) {
        QItemsLib::IQItemPtr item = TypedItem(c.type);
        // The property is set for 0 and 1 and left out for -1, so that "absent" and "false" are
        // tested as different inputs.
        if (c.received >= 0)
            CQSyncMLUtils::SetProperty(item, L"Received", TRE_NS, BoolValue(c.received == 1));
        EXPECT_EQ(c.code, CQDaylumeConversions::GetObjectType(item)) << c.type << " " << c.received;
    }
    // Received of another type counts by its boolean value.
    QItemsLib::IQItemPtr sent = TypedItem(L"application/vnd.zelvar.tre.mms", {{L"Received", TRE_NS, _variant_t(0L)}});
    EXPECT_EQ(2, CQDaylumeConversions::GetObjectType(sent));

    // Object types compare exactly: no capitals, no file-only types.
    for (const wchar_t* type : {L"IMAGE/JPEG", L"application/smil", L"application/vnd.zelvar.tre.tag", L""})
        EXPECT_EQ(K_ERROR_UNDEFINED, FailureCode([&] { CQDaylumeConversions::GetObjectType(TypedItem(type)); }))
            << type;
}

DAYLUME_TEST(DaylumeWriter, BinaryTypes)
{
    // Types match here in any case and are returned in the item's own spelling, so IMAGE/JPEG
    // stays in capitals, while GetObjectType refuses it. A text message maps to text/plain
    // whatever its spelling, and a multimedia message has no file type because its parts have
    // theirs.
    const struct {
        const wchar_t* type;
        const wchar_t* binaryType; // null: error 1006
    } cases[] = {
        {L"image/jpeg", L"image/jpeg"},
        {L"IMAGE/JPEG", L"IMAGE/JPEG"},
        {L"audio/amr", L"audio/amr"},
        {L"video/3gpp", L"video/3gpp"},
        {L"video/mp4", L"video/mp4"},
        {L"text/plain", L"text/plain"},
        {L"application/smil", L"application/smil"},
        {L"application/vnd.zelvar.daylume.blogpost", L"application/vnd.zelvar.daylume.blogpost"},
        {L"application/vnd.zelvar.tre.SMS", L"text/plain"},
        {L"application/vnd.zelvar.tre.mms", nullptr},
        {L"image/png", nullptr},
    };
    for (const auto& c : cases) {
        if (c.binaryType)
            EXPECT_EQ(c.binaryType, CQDaylumeConversions::GetBinaryTypeW(TypedItem(c.type))) << c.type;
        else
            EXPECT_EQ(K_ERROR_UNDEFINED, FailureCode([&] { CQDaylumeConversions::GetBinaryTypeW(TypedItem(c.type)); }))
                << c.type;
    }
}

DAYLUME_TEST(DaylumeWriter, TimeZonesAndSizes)
{
    // The number is padded to two digits behind the sign, so -3 becomes "-03", the form that the
    // reader's time zone test turns back into -3.
    for (const auto& c : {std::make_pair(3L, L"03"), std::make_pair(-3L, L"-03"), std::make_pair(11L, L"11"),
                          std::make_pair(0L, L"00")}) {
        MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
        CQDaylumeConversions::SaveMetadata(TypedItem(L"image/jpeg", {{L"Timezone", ZELVARPHOTOS_NS, c.first}}),
                                           document);
        EXPECT_EQ(c.second, MetaObjectAttribute(document, L"TimeZone")) << c.first;
    }

    // Files of 2 GiB and more keep their size.
    _variant_t big;
    big.vt = VT_UI8;
    // 3000000000 is above 2147483647, the largest signed 32-bit value, so a size passed through a
    // long would come out negative.
    big.ullVal = 3000000000ULL;
    QItemsLib::IQItemPtr video = TypedItem(L"video/mp4", {{L"Size", TRE_NS, big}});
    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    CQDaylumeConversions::SaveMetadata(video, document);
    MSXML2::IXMLDOMElementPtr data = CQDaylumeConversions::AddDataObjectToXML(video, document, L"E:\\big.mp4");
    EXPECT_EQ(L"3000000000", CQSyncMLUtils::GetAttribute(MSXML2::IXMLDOMNodePtr(data), L"Size"));
}

DAYLUME_TEST(DaylumeWriter, Failures)
{
    // No MetaObject or BinaryObject to add to.
    MSXML2::IXMLDOMDocument2Ptr empty = NewDocument();
    // The photo also stands in for the contact and the calendar below: those calls fail because
    // the document has no MetaObject, whatever the item holds.
    QItemsLib::IQItemPtr photo = TypedItem(L"image/jpeg");
    QItemsLib::IQItemPtr sender = Item(nullptr, {{L"Relation", TRE_NS, L"sender"}});
    EXPECT_EQ(static_cast<int>(E_POINTER),
              FailureCode([&] { CQDaylumeConversions::AddDataObjectToXML(photo, empty, L"C:\\a.jpg"); }));
    EXPECT_EQ(static_cast<int>(E_POINTER),
              FailureCode([&] { CQDaylumeConversions::AddContactToXML(photo, sender, empty); }));
    EXPECT_EQ(static_cast<int>(E_POINTER), FailureCode([&] { CQDaylumeConversions::AddCalendarToXML(photo, empty); }));
    // A single location property is enough to make the call need a MetaObject; the item without
    // properties further down returns null before that matters.
    QItemsLib::IQItemPtr cell = Item(nullptr, {{L"CellID", TRE_NS, _variant_t(1L)}});
    EXPECT_EQ(static_cast<int>(E_POINTER), FailureCode([&] { CQDaylumeConversions::AddLocationToXML(cell, empty); }));
    // Nothing to write needs no MetaObject.
    EXPECT_TRUE(CQDaylumeConversions::AddLocationToXML(Item(nullptr, {}), empty) == nullptr);
    // Adding a tag to a document without a MetaObject returns null and does not throw, so a tag
    // added too early is lost without an error.
    EXPECT_TRUE(CQDaylumeConversions::AddTagToXML(Item(nullptr, {{L"Title", TRE_NS, L"t"}}), L"Tag", empty) == nullptr);
    // The version behaves in the same way: with no elements to mark, the call does nothing and
    // leaves the document empty.
    CQDaylumeConversions::AddMetaObjectVersionToXML(photo, nullptr, empty);
    EXPECT_EQ(L"(no document element)", DocumentShape(empty));

    // An unknown content type fails the document; a title with the separator is refused
    // before anything is written.
    EXPECT_EQ(K_ERROR_UNDEFINED,
              FailureCode([&] { CQDaylumeConversions::SaveMetadata(TypedItem(L"image/png"), NewDocument()); }));
    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    CQDaylumeConversions::SaveMetadata(photo, document);
    // An existing tag is put in place first, so that a partial write by the refused calls would
    // show.
    CQDaylumeConversions::AddTagToXML(Item(nullptr, {{L"Title", TRE_NS, L"x"}}), L"Tag", document);
    for (const wchar_t* attribute : {L"Tag", L"Location"}) {
        // The reader splits tags at commas, so "x,y" would come back as two tags, x and y.
        QItemsLib::IQItemPtr tag = Item(nullptr, {{L"Title", TRE_NS, L"x,y"}});
        try {
            CQDaylumeConversions::AddTagToXML(tag, attribute, document);
            ADD_FAILURE() << "no error";
        } catch (const CKException& error) {
            EXPECT_EQ(K_ERROR_INVALID_STRING_ARRAY_CHAR, ErrorCode(error));
            // The exception carries the refused title, so a caller can tell which tag was at
            // fault.
            EXPECT_EQ(L"x,y", error.GetValue(L"Title"));
        }
    }
    // The earlier tag is unchanged, and Location, which was never written, still reads as empty.
    EXPECT_EQ(L"x", MetaObjectAttribute(document, L"Tag"));
    EXPECT_EQ(L"", MetaObjectAttribute(document, L"Location"));
}

DAYLUME_TEST(DaylumeWriter, LatestVersion)
{
    const double own = Date(2011, 3, 31, 14, 5, 9);
    QItemsLib::IQItemPtr item = TypedItem(L"image/jpeg", {{L"LastModifiedDate", TRE_NS, DateValue(own)}});
    // The same GUID as kItemId with its letters in lower case, so a plain text comparison would
    // miss the link that uses it.
    const wchar_t* const lowerId = L"{0123abcd-4567-89ef-0123-456789abcdef}";
    const wchar_t* const other = L"{AAAAAAAA-0000-0000-0000-000000000000}";
    // With an empty or a null list the item's own date is the result.
    EXPECT_EQ(CQDaylumeConversions::DateToHex(own), CQDaylumeConversions::GetLatestVersion(item, List({})));
    EXPECT_EQ(CQDaylumeConversions::DateToHex(own), CQDaylumeConversions::GetLatestVersion(item, nullptr));
    // Links of this item in either direction, whatever the case of their GUID text; others not.
    QItemsLib::IQEnumPtr links = List({Link(other, lowerId, L"", own + 1), Link(kItemId, other, L"", own - 1),
                                       Link(other, other, L"", own + 5)});
    // The candidates are the item's own date, the link to it one day later and the link from it
    // one day earlier, so the result is own + 1. The link five days later joins other items and is
    // ignored.
    EXPECT_EQ(CQDaylumeConversions::DateToHex(own + 1), CQDaylumeConversions::GetLatestVersion(item, links));
}

DAYLUME_TEST(DaylumeWriter, CreateLink)
{
    // An empty relation and a link type of 0 are left out instead of being stored, which leaves
    // three properties; the full link further down has five.
    QItemsLib::IQItemPtr plain = CQDaylumeConversions::CreateLink(L"{A}", L"{B}", L"", 0);
    EXPECT_EQ(L"Link", Text(plain->GetKind()));
    const std::wstring id = Text(plain->GetID());
    EXPECT_EQ(38u, id.size());
    EXPECT_EQ(L'{', id.front());
    // An assertion, because the loop reads the properties by position.
    ASSERT_EQ(3, CQSyncMLUtils::GetPropertyCount(plain));
    const wchar_t* const names[] = {L"FromGUID", L"ToGUID", L"LastModifiedDate"};
    for (long i = 0; i < 3; ++i) {
        std::wstring name, ns;
        _variant_t value;
        CQSyncMLUtils::GetPropertyAt(plain, i, name, ns, value);
        EXPECT_EQ(names[i], name);
        EXPECT_EQ(TRE_NS, ns);
    }
    EXPECT_EQ(VT_DATE, CQSyncMLUtils::GetProperty(plain, L"LastModifiedDate", TRE_NS).vt);
    // The date is compared with the system clock in UTC; a link stamped in local time would be off
    // by the zone's hours wherever the zone is not UTC. The tolerance of 60 seconds, given in
    // days, covers the time between the two readings.
    SYSTEMTIME now;
    GetSystemTime(&now);
    double utc = 0;
    SystemTimeToVariantTime(&now, &utc);
    EXPECT_NEAR(utc, CQSyncMLUtils::GetProperty(plain, L"LastModifiedDate", TRE_NS).date, 60.0 / 86400);

    QItemsLib::IQItemPtr full = CQDaylumeConversions::CreateLink(L"{A}", L"{B}", L"sender", 1);
    EXPECT_EQ(5, CQSyncMLUtils::GetPropertyCount(full));
    EXPECT_EQ(L"sender", Text(_bstr_t(CQSyncMLUtils::GetProperty(full, L"Relation", TRE_NS))));
    const _variant_t linkType = CQSyncMLUtils::GetProperty(full, L"LinkType", TRE_NS);
    // The type stored is VT_INT and not the VT_I4 that a long would give, so the value is read
    // through intVal.
    EXPECT_EQ(VT_INT, linkType.vt);
    EXPECT_EQ(1, linkType.intVal);
    // Each call makes a new id, even for the same two ends.
    EXPECT_NE(id, Text(full->GetID()));
}
