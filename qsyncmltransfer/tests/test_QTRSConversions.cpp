// Items to and from the TRS metadata XML; documents are compared by structure, never by text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KBufMalloc.h"
#include "KTime.h"
#include "KVariant.h"
#include "QSyncMLNamespaces.h"
#include "QTRSConversions.h"
#include "QTestSupport.h"

namespace {

std::wstring Narrowless(const _bstr_t& text)
{
    return text.length() ? std::wstring(static_cast<const wchar_t*>(text)) : std::wstring();
}

// name(attr=value,...)'text'[children]; white-space-only text between elements is left out.
std::wstring Shape(const MSXML2::IXMLDOMNodePtr& node)
{
    std::wstring out = Narrowless(node->GetnodeName());
    MSXML2::IXMLDOMNamedNodeMapPtr attributes = node->Getattributes();
    if (attributes && attributes->Getlength() > 0) {
        out += L"(";
        for (long i = 0; i < attributes->Getlength(); ++i) {
            MSXML2::IXMLDOMNodePtr attribute = attributes->Getitem(i);
            out += (i ? L"," : L"") + Narrowless(attribute->GetnodeName()) + L"=" + Narrowless(attribute->Gettext());
        }
        out += L")";
    }
    std::wstring children;
    MSXML2::IXMLDOMNodeListPtr list = node->GetchildNodes();
    for (long i = 0; i < list->Getlength(); ++i) {
        MSXML2::IXMLDOMNodePtr child = list->Getitem(i);
        if (child->GetnodeType() == NODE_ELEMENT)
            children += Shape(child);
        else if (child->GetnodeType() == NODE_TEXT)
            out += L"'" + Narrowless(child->GetnodeValue().bstrVal) + L"'";
    }
    if (!children.empty())
        out += L"[" + children + L"]";
    return out;
}

std::wstring DocumentShape(const MSXML2::IXMLDOMDocument2Ptr& document)
{
    MSXML2::IXMLDOMElementPtr root = document->GetdocumentElement();
    return root ? Shape(MSXML2::IXMLDOMNodePtr(root)) : std::wstring();
}

MSXML2::IXMLDOMDocument2Ptr NewDocument()
{
    return QTestParse("");
}

// Serialised and parsed again: what the phone would receive.
MSXML2::IXMLDOMDocument2Ptr Reparse(const MSXML2::IXMLDOMDocument2Ptr& document)
{
    CKBufMalloc bytes;
    CQSyncMLUtils::SaveToBuffer(document, bytes);
    return QTestParse(QTestBytes(bytes));
}

QItemsLib::IQItemPtr NewItem(const wchar_t* id)
{
    QItemsLib::IQItemPtr item = CQSyncMLUtils::CreateItem();
    item->PutID(id);
    return item;
}

void Set(const QItemsLib::IQItemPtr& item, const wchar_t* name, const _variant_t& value, const wchar_t* ns = TRE_NS)
{
    CQSyncMLUtils::SetProperty(item, name, ns, value);
}

std::wstring P(const wchar_t* name, const std::wstring& ns, const wchar_t* type, const std::wstring& text)
{
    return std::wstring(L"property(name=") + name + L",namespace=" + ns + L",type=" + type + L")" +
           (text.empty() ? L"" : L"'" + text + L"'");
}

const std::wstring kTre = TRE_NS;

_variant_t Owned(VARIANT value)
{
    return _variant_t(value, false);
}

} // namespace

K_TEST(TrsWriter, ElementsPropertyOrderAndSkippedProperties)
{
    QItemsLib::IQItemPtr image = NewItem(L"{AAAAAAAA-0000-0000-0000-00000000000A}");
    Set(image, L"ItemType", _variant_t(L"image/jpeg"));
    Set(image, L"Title", _variant_t(L"a\tb\nc\rd\x01" L"e"));
    Set(image, L"LinkType", CQSyncMLUtils::IntVariant(1));
    Set(image, L"Hidden", _variant_t(L"x"), DATASTORE_NOSTORE_NS);
    Set(image, L"Secret", _variant_t(L"y"), DATASTORE_INTERNAL_NS);
    Set(image, L"LinkType", _variant_t(L"z"), TRANSFER_ITEM_NS);
    Set(image, L"Empty", _variant_t());
    Set(image, L"GUID", _variant_t(L"again"));
    Set(image, L"Rating", _variant_t(3L));
    Set(image, L"Note", _variant_t(L""));

    QItemsLib::IQItemPtr tag = NewItem(L"{BBBBBBBB-0000-0000-0000-00000000000B}");
    Set(tag, L"ItemType", _variant_t(L"application/vnd.zelvar.tre.tag"));
    QItemsLib::IQItemPtr relation = NewItem(L"{CCCCCCCC-0000-0000-0000-00000000000C}");
    Set(relation, L"ItemType", _variant_t(L"x")); // FromGUID decides: a link
    Set(relation, L"FromGUID", _variant_t(L"{AAAAAAAA-0000-0000-0000-00000000000A}"));
    Set(relation, L"ToGUID", _variant_t(L"{BBBBBBBB-0000-0000-0000-00000000000B}"));
    QItemsLib::IQItemPtr neither = NewItem(L"{DDDDDDDD-0000-0000-0000-00000000000D}");
    Set(neither, L"Title", _variant_t(L"nothing"));

    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    CQLinkedItems links = {{tag, relation}, {neither, neither}};
    MSXML2::IXMLDOMElementPtr element = CQTRSConversions::SaveMetadata(image, links, document);
    ASSERT_TRUE(element != nullptr);
    CQTRSConversions::SetBinaryFilePath(document, element, L"E:\\Images\\", L"a.jpg");
    CQTRSConversions::SetBinaryFileName(document, element, 1, L"a.msg");
    EXPECT_TRUE(CQTRSConversions::SaveMetadata(neither, {}, document) == nullptr);

    const std::wstring expected =
        L"tre(version=1)["
        L"object[" + P(L"GUID", kTre, L"string", L"{AAAAAAAA-0000-0000-0000-00000000000A}") +
        P(L"ItemType", kTre, L"string", L"image/jpeg") + P(L"Title", kTre, L"string", L"a\tb\nc\rd_e") +
        P(L"GUID", kTre, L"string", L"again") + P(L"Rating", kTre, L"integer", L"3") +
        P(L"Note", kTre, L"string", L"") + L"binary(path=E:\\Images\\a.jpg)binary(id=1,filename=a.msg)]"
        L"object[" + P(L"GUID", kTre, L"string", L"{BBBBBBBB-0000-0000-0000-00000000000B}") +
        P(L"ItemType", kTre, L"string", L"application/vnd.zelvar.tre.tag") + L"]"
        L"link[" + P(L"GUID", kTre, L"string", L"{CCCCCCCC-0000-0000-0000-00000000000C}") +
        P(L"ItemType", kTre, L"string", L"x") +
        P(L"FromGUID", kTre, L"string", L"{AAAAAAAA-0000-0000-0000-00000000000A}") +
        P(L"ToGUID", kTre, L"string", L"{BBBBBBBB-0000-0000-0000-00000000000B}") + L"]]";
    EXPECT_EQ(expected, DocumentShape(document));
    EXPECT_EQ(expected, DocumentShape(Reparse(document)));

    EXPECT_EQ(static_cast<int>(E_POINTER), QTestThrownCode([&] {
                  CQTRSConversions::SetBinaryFilePath(document, nullptr, L"E:\\", L"a.jpg");
              }));
    EXPECT_EQ(K_ERROR_INVALID_PARAMETER, QTestThrownCode([&] {
                  CQTRSConversions::SetBinaryFilePath(document, element, L"", L"a.jpg");
              }));
}

K_TEST(TrsWriter, XsdTextOfEveryTypeAndBack)
{
    SYSTEMTIME st = {2024, 2, 0, 29, 12, 30, 15, 0};
    _variant_t dateValue(CKTime::SystemTimeToVariantTime(st), VT_DATE);
    struct Case {
        const wchar_t* name;
        _variant_t value;
        const wchar_t* type;
        const wchar_t* text;
        VARTYPE readBack;
    };
    _variant_t small;
    small.vt = VT_UI1;
    small.bVal = 200;
    _variant_t big;
    big.vt = VT_I8;
    big.llVal = 1LL << 40;
    const std::vector<Case> cases = {
        {L"I4", _variant_t(-5L), L"integer", L"-5", VT_I4},
        {L"I8", big, L"integer", L"1099511627776", VT_I8},
        {L"UI1", small, L"integer", L"200", VT_I4},
        {L"R8", _variant_t(1.5), L"decimal", L"1.500000000000000", VT_R8},
        {L"Bool", _variant_t(true), L"boolean", L"true", VT_BOOL},
        {L"Date", dateValue, L"dateTime", L"2024-02-29T12:30:15Z", VT_DATE},
        {L"Ints", Owned(CKVariant::IntVectorToVariant({1, -2, 3})), L"integerlist", L"1,-2,3",
         VT_ARRAY | VT_I4},
        {L"Strings", Owned(CKVariant::StringVectorToVariant({L"a", L"b c"})), L"stringlist", L"a,b c",
         VT_ARRAY | VT_BSTR},
        {L"Bytes", Owned(CKVariant::FromXSDString(L"AQID", L"base64binary")), L"base64binary", L"AQID",
         VT_ARRAY | VT_UI1},
        {L"Text", _variant_t(L"x < y & z"), L"string", L"x < y & z", VT_BSTR},
    };
    QItemsLib::IQItemPtr item = NewItem(L"{00000000-0000-0000-0000-000000000001}");
    Set(item, L"ItemType", _variant_t(L"text/plain"));
    std::wstring expected = L"tre(version=1)[object[" + P(L"GUID", kTre, L"string", L"{00000000-0000-0000-0000-000000000001}") +
                            P(L"ItemType", kTre, L"string", L"text/plain");
    for (const Case& c : cases) {
        Set(item, c.name, c.value);
        expected += P(c.name, kTre, c.type, c.text);
    }
    expected += L"]]";
    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    CQTRSConversions::SaveMetadata(item, {}, document);
    MSXML2::IXMLDOMDocument2Ptr received = Reparse(document);
    EXPECT_EQ(expected, DocumentShape(received));

    QItemsLib::IQEnumPtr items = CQTRSConversions::LoadMetadata(received);
    ASSERT_EQ(1, CQSyncMLUtils::GetItemCount(items));
    QItemsLib::IQItemPtr back = CQSyncMLUtils::GetItemAt(items, 0);
    EXPECT_EQ(_bstr_t(L"{00000000-0000-0000-0000-000000000001}"), back->GetID());
    for (const Case& c : cases) {
        _variant_t value = CQSyncMLUtils::GetProperty(back, c.name, TRE_NS);
        EXPECT_EQ(c.readBack, value.vt) << QTestNarrow(c.name);
        std::wstring type;
        EXPECT_EQ(c.text, CKVariant::ToXSDString(value, type)) << QTestNarrow(c.name);
    }
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(back, L"LinkType", TRE_NS)); // objects only
}

K_TEST(TrsReader, IdsLinksAndPropertySelection)
{
    const std::string ns = QTestNarrow(kTre);
    const std::string xml =
        "<tre version=\"1\">"
        "<object>"
        "<property name=\"GUID\" namespace=\"n\" type=\"bogus\">{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}</property>"
        "<property name=\"GUID\" namespace=\"" + ns + "\" type=\"string\">{second}</property>"
        "<property name=\"guid\" namespace=\"" + ns + "\" type=\"string\">LOWER NAME</property>"
        "<property namespace=\"" + ns + "\" type=\"bogus\">no name: never read</property>"
        "<property name=\"ItemType\" namespace=\"" + ns + "\" type=\"STRING\">image/jpeg</property>"
        "<property name=\"CountryCodeStr\" namespace=\"urn:net\" type=\"string\">262</property>"
        "<property name=\"networkcodestr\" namespace=\"urn:net\" type=\"string\">07</property>"
        "</object>"
        "<link>"
        "<property name=\"GUID\" namespace=\"" + ns + "\" type=\"string\">{LINK-GUID}</property>"
        "<property name=\"fromguid\" namespace=\"" + ns + "\" type=\"string\">{AAAAAAAA-BBBB}</property>"
        "<property name=\"ToGUID\" namespace=\"" + ns + "\" type=\"string\">{FFFF-EEEE}</property>"
        "<binary path=\"E:\\link.jpg\"/>"
        "</link>"
        "<object><property name=\"Title\" namespace=\"" + ns + "\" type=\"string\"/>"
        "<binary path=\"E:\\Images\\b.jpg\"/><binary id=\"1\" filename=\"a.msg\"/></object>"
        "<link><property name=\"LinkType\" namespace=\"" + ns + "\" type=\"integer\">5</property></link>"
        "</tre>";
    MSXML2::IXMLDOMDocument2Ptr document = QTestParse(xml);
    QItemsLib::IQEnumPtr items = CQTRSConversions::LoadMetadata(document);
    ASSERT_EQ(4, CQSyncMLUtils::GetItemCount(items));

    QItemsLib::IQItemPtr object = CQSyncMLUtils::GetItemAt(items, 0);
    EXPECT_EQ(_bstr_t(L"{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}"), object->GetID());
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(object, L"GUID", TRE_NS));
    EXPECT_EQ(_bstr_t(L"LOWER NAME"), _bstr_t(CQSyncMLUtils::GetProperty(object, L"guid", TRE_NS)));
    EXPECT_EQ(_bstr_t(L"image/jpeg"), _bstr_t(CQSyncMLUtils::GetProperty(object, L"ItemType", TRE_NS)));
    EXPECT_EQ(_bstr_t(L"262"), _bstr_t(CQSyncMLUtils::GetProperty(object, L"CountryCodeStr", L"urn:net")));
    _variant_t country = CQSyncMLUtils::GetProperty(object, L"CountryCode", L"urn:net");
    EXPECT_EQ(VT_I4, country.vt);
    EXPECT_EQ(262, country.lVal);
    EXPECT_EQ(7, CQSyncMLUtils::GetProperty(object, L"NetworkCode", L"urn:net").lVal);
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(object, L"LinkType", TRE_NS));
    EXPECT_EQ(6, CQSyncMLUtils::GetPropertyCount(object));

    QItemsLib::IQItemPtr link = CQSyncMLUtils::GetItemAt(items, 1);
    EXPECT_EQ(_bstr_t(L"{link-guid}"), link->GetID());
    EXPECT_EQ(_bstr_t(L"{aaaaaaaa-bbbb}"), _bstr_t(CQSyncMLUtils::GetProperty(link, L"fromguid", TRE_NS)));
    EXPECT_EQ(_bstr_t(L"{ffff-eeee}"), _bstr_t(CQSyncMLUtils::GetProperty(link, L"ToGUID", TRE_NS)));
    EXPECT_EQ(1, CQSyncMLUtils::GetProperty(link, L"LinkType", TRE_NS).intVal);

    QItemsLib::IQItemPtr empty = CQSyncMLUtils::GetItemAt(items, 2);
    EXPECT_EQ(_bstr_t(L""), _bstr_t(CQSyncMLUtils::GetProperty(empty, L"Title", TRE_NS)));
    EXPECT_EQ(5, CQSyncMLUtils::GetProperty(CQSyncMLUtils::GetItemAt(items, 3), L"LinkType", TRE_NS).lVal);

    // Media file lookups look below objects only.
    EXPECT_EQ(L"E:\\Images\\b.jpg", CQTRSConversions::GetBinaryFilePath(document));
    EXPECT_EQ(L"a.msg", CQTRSConversions::GetBinaryFileName(document, 1));
    EXPECT_EQ(L"", CQTRSConversions::GetBinaryFileName(document, 2));
}

K_TEST(TrsReader, DocumentsWithoutObjectsOrWithBadTypes)
{
    const std::string ns = QTestNarrow(kTre);
    QItemsLib::IQEnumPtr links = CQTRSConversions::LoadMetadata(QTestParse(
        "<tre><link><property name=\"FromGUID\" namespace=\"" + ns + "\" type=\"string\">A</property></link></tre>"));
    ASSERT_EQ(1, CQSyncMLUtils::GetItemCount(links));
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(CQSyncMLUtils::GetItemAt(links, 0), L"LinkType", TRE_NS));
    EXPECT_EQ(L"", CQTRSConversions::GetBinaryFilePath(QTestParse("<tre><link><binary path=\"x\"/></link></tre>")));

    for (const char* xml : {"<other><object/></other>", "<tre/>", "not xml"})
        EXPECT_EQ(0, CQSyncMLUtils::GetItemCount(CQTRSConversions::LoadMetadata(QTestParse(xml)))) << xml;

    for (const char* type : {"type=\"money\"", ""}) {
        const std::string xml = "<tre><object><property name=\"A\" namespace=\"n\" type=\"string\">a</property>"
                                "<property name=\"B\" namespace=\"n\" " + std::string(type) + ">1</property></object></tre>";
        CKException error;
        EXPECT_EQ(K_ERROR_UNSUPPORTED_XSD_TYPE,
                  QTestThrownCode([&] { CQTRSConversions::LoadMetadata(QTestParse(xml)); }, &error)) << type;
    }
}

K_TEST(TrsWriter, OperationDocuments)
{
    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    QItemsLib::IQItemPtr image = NewItem(L"{11111111-0000-0000-0000-000000000000}");
    Set(image, L"ItemType", _variant_t(L"image/jpeg"));
    CQTRSConversions::SaveMetadata(image, {}, document);

    QItemsLib::IQEnumPtr list = CQSyncMLUtils::CreateItemList();
    CQSyncMLUtils::AppendItem(list, NewItem(L"{A}"));
    CQSyncMLUtils::AppendItem(list, NewItem(L"{B}"));
    CQTRSConversions::AddOperationToXML(L"delete", list, document);
    CQTRSConversions::AddOperationToXML(L"delete", CQSyncMLUtils::CreateItemList(), document);
    CQTRSConversions::AddOperationToXML(L"delete", list, document);
    CQTRSConversions::AddOperationToXML(L"copytrs_ack", {L"1", L"2147483648"}, {L"7"}, document);
    CQTRSConversions::AddOperationToXML(L"empty", CQSyncMLUtils::CreateItemList(), document);

    const std::wstring expected =
        L"tre(version=1)[object[" + P(L"GUID", kTre, L"string", L"{11111111-0000-0000-0000-000000000000}") +
        P(L"ItemType", kTre, L"string", L"image/jpeg") +
        L"]delete[item'{A}'item'{B}'item'{A}'item'{B}']"
        L"copytrs_ack[objectid_ack'1'objectid_ack'2147483648'relationid_ack'7']empty]";
    EXPECT_EQ(expected, DocumentShape(Reparse(document)));
}
