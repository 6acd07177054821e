// XML documents, GUID text forms and item operations of CQSyncMLUtils.
#include <gtest/gtest.h>

#include <string>

#include "KBufMalloc.h"
#include "KBufSafeArray.h"
#include "KCOMClassFactory.h"
#include "KException.h"
#include "KLock.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLUtils.h"
#include "QTestSupport.h"

namespace {

std::string Bytes(CKBuf& buffer)
{
    return QTestBytes(buffer);
}

MSXML2::IXMLDOMDocument2Ptr Parse(const std::string& bytes)
{
    return QTestParse(bytes);
}

template <class Call>
int ThrownCode(Call call)
{
    return QTestThrownCode(call);
}

// The first object has a plain, an empty and a prefixed attribute, the second repeats "a" with
// another value to show which match wins, and the link has no attributes.
const char* const kSample = "<tre version=\"1\"><object a=\"1\" b=\"\" x:c=\"prefixed\" xmlns:x=\"urn:x\"/>"
                            "<object a=\"2\"/><link/></tre>";

} // namespace

// GetAttribute on a node answers with an empty string for an attribute that is not there, but
// throws when the node cannot have attributes.
K_TEST(XmlAttributes, ElementForm)
{
    MSXML2::IXMLDOMDocument2Ptr document = Parse(kSample);
    MSXML2::IXMLDOMNodePtr object = document->selectSingleNode(L"tre/object");
    ASSERT_TRUE(object != nullptr);
    EXPECT_EQ(L"1", CQSyncMLUtils::GetAttribute(object, L"a"));
    EXPECT_EQ(L"", CQSyncMLUtils::GetAttribute(object, L"b"));
    // An absent attribute looks the same as the empty "b" above, so a caller cannot tell the two
    // apart by the result.
    EXPECT_EQ(L"", CQSyncMLUtils::GetAttribute(object, L"absent"));
    EXPECT_EQ(L"prefixed", CQSyncMLUtils::GetAttribute(object, L"x:c"));
    // Names are compared with their prefix: "x:c" finds the attribute, "c" alone does not, even
    // though the local name matches.
    EXPECT_EQ(L"", CQSyncMLUtils::GetAttribute(object, L"c"));

    // No element interface: the text node, the document itself and no node at all.
    MSXML2::IXMLDOMDocument2Ptr texts = Parse("<a>text</a>");
    MSXML2::IXMLDOMNodePtr text = texts->selectSingleNode(L"a/text()");
    ASSERT_TRUE(text != nullptr);
    // E_POINTER comes back through the CKException's code. A text node is a valid node, so this is
    // a different case from the null pointer tested last.
    EXPECT_EQ(static_cast<int>(E_POINTER), ThrownCode([&] { CQSyncMLUtils::GetAttribute(text, L"a"); }));
    EXPECT_EQ(static_cast<int>(E_POINTER),
              ThrownCode([&] { CQSyncMLUtils::GetAttribute(MSXML2::IXMLDOMNodePtr(texts), L"a"); }));
    EXPECT_EQ(static_cast<int>(E_POINTER),
              ThrownCode([&] { CQSyncMLUtils::GetAttribute(MSXML2::IXMLDOMNodePtr(), L"a"); }));
}

// This form first finds a node by path and then reads its attribute. A path that matches nothing
// gives an empty string, while a missing document is an error.
K_TEST(XmlAttributes, DocumentForm)
{
    MSXML2::IXMLDOMDocument2Ptr document = Parse(kSample);
    // The document is switched to the other selection language beforehand, so the union path
    // further down works only if GetAttribute selects XPath itself.
    document->setProperty(L"SelectionLanguage", _variant_t(L"XSLPattern"));
    EXPECT_EQ(L"1", CQSyncMLUtils::GetAttribute(document, L"tre/object", L"a")); // first in document order
    EXPECT_EQ(L"", CQSyncMLUtils::GetAttribute(document, L"tre/none", L"a"));
    // Here the node exists and only the attribute is missing; the result is the same as for the
    // missing node above.
    EXPECT_EQ(L"", CQSyncMLUtils::GetAttribute(document, L"tre/link", L"a"));
    // XPath, set on every call: "|" is no XSL pattern operator of this form.
    EXPECT_EQ(L"1", CQSyncMLUtils::GetAttribute(document, L"tre/link | tre/object", L"a"));
    // "a b" cannot be an XML name, so the lookup itself fails. Just a nonzero code is expected,
    // because its value comes from the parser.
    EXPECT_NE(0, ThrownCode([&] { CQSyncMLUtils::GetAttribute(document, L"tre/object", L"a b"); }));
    EXPECT_EQ(static_cast<int>(E_POINTER),
              ThrownCode([&] { CQSyncMLUtils::GetAttribute(MSXML2::IXMLDOMDocument2Ptr(), L"tre", L"a"); }));
}

// A failed parse is not reported by an exception: the caller gets a document object and must check
// for the missing root element.
K_TEST(XmlDocuments, BytesThatAreNoXmlLeaveNoDocumentElement)
{
    // The four inputs are no bytes at all, text without markup, an element that is never closed,
    // and a UTF-8 byte order mark with nothing after it.
    for (const char* bytes : {"", "not xml", "<open>", "\xEF\xBB\xBF"}) {
        MSXML2::IXMLDOMDocument2Ptr document = Parse(bytes);
        ASSERT_TRUE(document != nullptr) << bytes;
        EXPECT_TRUE(document->GetdocumentElement() == nullptr) << bytes;
    }
}

K_TEST(XmlDocuments, EncodingsInAndUtf8Out)
{
    // UTF-16LE with its mark and without declaration, holding a character beyond Latin-1.
    const std::wstring text = L"\xFEFF<tre v=\"\x20AC\"/>";
    // wchar_t has two bytes on Windows, stored low byte first, so the leading U+FEFF becomes the
    // bytes FF FE by which the parser recognises the encoding.
    std::string utf16(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    MSXML2::IXMLDOMDocument2Ptr document = Parse(utf16);
    ASSERT_TRUE(document->GetdocumentElement() != nullptr);
    EXPECT_EQ(L"\x20AC", CQSyncMLUtils::GetAttribute(document, L"tre", L"v"));

    CKBufMalloc saved;
    CQSyncMLUtils::SaveToBuffer(document, saved);
    const std::string bytes = Bytes(saved);
    // Position 0 means the output starts with the element itself. U+20AC appears as the three
    // UTF-8 bytes E2 82 AC. Text after the element, such as a line end, would be tolerated here.
    EXPECT_EQ(0u, bytes.find("<tre v=\"\xE2\x82\xAC\"/>")) << bytes; // no mark, no declaration
    EXPECT_EQ(std::string::npos, bytes.find("<?xml"));

    // UTF-8 back in gives the same document.
    MSXML2::IXMLDOMDocument2Ptr again = Parse(bytes);
    EXPECT_EQ(L"\x20AC", CQSyncMLUtils::GetAttribute(again, L"tre", L"v"));

    // The byte array holds exactly the saved bytes.
    VARIANT array = CQSyncMLUtils::XMLDocumentToVariant(document);
    EXPECT_EQ(VT_ARRAY | VT_UI1, array.vt);
    CKBufSafeArray held;
    held.Attach(&array, false);
    // Comparing whole strings checks the length too, so a spare or terminating byte in the array
    // would fail.
    EXPECT_EQ(bytes, Bytes(held));
}

// Wine's parser fetches nothing from outside whatever the settings say, so the settings
// themselves are checked, beside a document that would read a PC file where they are honoured.
K_TEST(XmlDocuments, NoEntityOrDtdIsFetchedFromOutside)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring secretPath = std::wstring(folder) + L"qsyncml_outside_entity.txt";
    // The file really exists and holds a known word; otherwise a missing word in the document
    // would prove nothing.
    HANDLE file = CreateFileW(secretPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, "SECRET", 6, &written, nullptr);
    CloseHandle(file);
    std::string url = "file:///" + std::string(_bstr_t(secretPath.c_str()));
    // A file URL needs forward slashes, so the backslashes of the Windows path are replaced before
    // it goes into the entity declaration.
    for (char& c : url)
        c = c == '\\' ? '/' : c;

    MSXML2::IXMLDOMDocument2Ptr document =
        Parse("<!DOCTYPE tre [<!ENTITY outside SYSTEM \"" + url + "\">]><tre><a>&outside;</a></tre>");
    // Both flags start as true, so a getter that succeeds without writing its result cannot pass
    // the checks below.
    VARIANT_BOOL resolve = VARIANT_TRUE, validate = VARIANT_TRUE;
    ASSERT_EQ(S_OK, document->get_resolveExternals(&resolve));
    ASSERT_EQ(S_OK, document->get_validateOnParse(&validate));
    EXPECT_EQ(VARIANT_FALSE, resolve);
    EXPECT_EQ(VARIANT_FALSE, validate);
    // A parser may refuse the document because of the unresolved entity. Then there is no node to
    // look at and the two settings alone decide the test.
    if (MSXML2::IXMLDOMNodePtr a = document->selectSingleNode(L"tre/a")) {
        EXPECT_EQ(std::wstring::npos, std::wstring(a->Gettext()).find(L"SECRET"));
    }
    DeleteFileW(secretPath.c_str());
}

// MakePCGUIDString cuts its input by position into groups of 8, 4, 4, 4 and 12 and keeps the
// letter case. MakeQCGUIDString goes the other way by dropping braces and hyphens. Neither rejects
// input that is no GUID.
TEST(GuidTexts, PhoneAndPcForms)
{
    struct Case {
        const wchar_t* phone;
        const wchar_t* pc;
    };
    // Ten digits fill the first group with 01234567 and leave 89 for the second, while the last
    // three stay empty: {01234567-89---}. Characters after the 32nd, here XY, are dropped.
    const Case toPc[] = {
        {L"0123456789abCDef0123456789ABcdef", L"{01234567-89ab-CDef-0123-456789ABcdef}"},
        {L"", L"{----}"},
        {L"0123456789", L"{01234567-89---}"},
        {L"0123456789abcdef0123456789abcdefXY", L"{01234567-89ab-cdef-0123-456789abcdef}"},
    };
    for (const Case& c : toPc)
        EXPECT_EQ(c.pc, CQSyncMLUtils::MakePCGUIDString(c.phone)) << std::string(_bstr_t(c.phone));

    // These rows are read from right to left. Braces and hyphens go wherever they stand, so
    // "a--{}b" becomes "ab", and text without them passes unchanged.
    const Case toPhone[] = {
        {L"0123456789abCDef0123456789ABcdef", L"{01234567-89ab-CDef-0123-456789ABcdef}"},
        {L"plain text", L"plain text"},
        {L"", L""},
        {L"", L"{--}"},
        {L"ab", L"a--{}b"},
    };
    for (const Case& c : toPhone)
        EXPECT_EQ(c.phone, CQSyncMLUtils::MakeQCGUIDString(c.pc)) << c.pc;

    // The round trip holds for a complete GUID only: "{--}" would become an empty string and come
    // back as "{----}".
    const std::wstring pc = L"{A1B2C3D4-0000-ffff-1234-56789ABCDEF0}";
    EXPECT_EQ(pc, CQSyncMLUtils::MakePCGUIDString(CQSyncMLUtils::MakeQCGUIDString(pc)));
}

TEST(GuidTexts, OnlyThirtyTwoHexDigitsMayNameAFile)
{
    EXPECT_TRUE(CQSyncMLUtils::IsQCGUIDString(L"0123456789abCDef0123456789ABcdef"));
    // Length alone is not enough: three of these texts have exactly 32 characters and fail on one
    // "g", on ".\" at the end, and on the full-width digit U+FF10, which a Unicode digit test
    // would accept.
    for (const wchar_t* text : {L"", L"0123456789abcdef0123456789abcde", L"0123456789abcdef0123456789abcdef0",
                                L"..\\..\\..\\..\\windows\\win.ini0000000", L"0123456789abcdef0123456789abcdeg",
                                L"0123456789abcdef0123456789abcd.\\", L"0123456789abcdef0123456789abcde\xFF10"}) {
        EXPECT_FALSE(CQSyncMLUtils::IsQCGUIDString(text)) << std::string(_bstr_t(text));
    }
}

// A property is identified by its name together with its namespace, so the same name can stand on
// one item several times with separate values.
K_TEST(ItemOperations, ItemsAndProperties)
{
    CKCOMClassFactory factory;
    QItemsLib::IQItemPtr item = CQSyncMLUtils::CreateItem(&factory);
    QItemsLib::IQItemPtr direct = CQSyncMLUtils::CreateItem();
    ASSERT_TRUE(item != nullptr && direct != nullptr);
    // Both ways of creating an item give a new object on each call, not a shared one.
    EXPECT_FALSE(item == direct);

    CQSyncMLUtils::SetProperty(item, L"ItemType", TRE_NS, _variant_t(L"image/jpeg"));
    CQSyncMLUtils::SetProperty(item, L"Size", TRE_NS, _variant_t(5L));
    CQSyncMLUtils::SetProperty(item, L"Size", TRE_NS, _variant_t(7L)); // replaces
    CQSyncMLUtils::SetProperty(item, L"Size", TRANSFER_ITEM_NS, _variant_t(9L));
    EXPECT_TRUE(CQSyncMLUtils::HasProperty(item, L"Size", TRE_NS));
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(item, L"Size", TRANSFER_CONFIG_NS));
    EXPECT_EQ(7L, static_cast<long>(CQSyncMLUtils::GetProperty(item, L"Size", TRE_NS)));
    // Four calls set three properties: ItemType, and Size in two namespaces. The second Size in
    // TRE_NS replaced the first.
    EXPECT_EQ(3, CQSyncMLUtils::GetPropertyCount(item));

    std::wstring name, ns;
    _variant_t value;
    // The sum avoids relying on the order of properties: 7 + 9 = 16 shows that both sizes are
    // visited once and that the replaced 5 is gone.
    int sizes = 0;
    for (long i = 0; i < CQSyncMLUtils::GetPropertyCount(item); ++i) {
        CQSyncMLUtils::GetPropertyAt(item, i, name, ns, value);
        if (name == L"Size")
            sizes += static_cast<long>(value);
    }
    EXPECT_EQ(16, sizes);

    CQSyncMLUtils::RemoveProperty(item, L"Size", TRANSFER_ITEM_NS);
    CQSyncMLUtils::RemoveProperty(item, L"Absent", TRE_NS); // quietly
    // Only the Size of the named namespace went, 3 - 1 = 2; removing the absent name changed
    // nothing.
    EXPECT_EQ(2, CQSyncMLUtils::GetPropertyCount(item));
    EXPECT_NE(std::wstring::npos, CQSyncMLUtils::GetItemText(item).find(L"image/jpeg"));
}

// A list gives back the very objects that were appended, so entries are compared by identity and
// not by their properties.
K_TEST(ItemOperations, Lists)
{
    QItemsLib::IQEnumPtr list = CQSyncMLUtils::CreateItemList();
    QItemsLib::IQItemPtr items[3];
    for (int i = 0; i < 3; ++i) {
        items[i] = CQSyncMLUtils::CreateItem();
        CQSyncMLUtils::SetProperty(items[i], L"Index", TRE_NS, _variant_t(static_cast<long>(i)));
        CQSyncMLUtils::AppendItem(list, items[i]);
    }
    ASSERT_EQ(3, CQSyncMLUtils::GetItemCount(list));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(CQSyncMLUtils::GetItemAt(list, i) == items[i]) << i;

    CQSyncMLUtils::RemoveItemAt(list, 1); // later entries move up
    EXPECT_EQ(2, CQSyncMLUtils::GetItemCount(list));
    // After the removal the list holds items 0 and 2, so index 1 now gives the third item.
    EXPECT_TRUE(CQSyncMLUtils::GetItemAt(list, 1) == items[2]);

    QItemsLib::IQEnumPtr more = CQSyncMLUtils::CreateItemList();
    // AppendItems adds the entries of the other list, not the list as one entry: two come over,
    // and the next append lands at index 2.
    CQSyncMLUtils::AppendItems(more, list);
    CQSyncMLUtils::AppendItem(more, items[1]);
    EXPECT_EQ(3, CQSyncMLUtils::GetItemCount(more));
    EXPECT_TRUE(CQSyncMLUtils::GetItemAt(more, 2) == items[1]);
    // With three entries the valid indexes are 0 to 2; the first one past the end throws and does
    // not return null.
    EXPECT_NE(0, ThrownCode([&] { CQSyncMLUtils::GetItemAt(more, 3); }));
    EXPECT_EQ(static_cast<int>(E_POINTER), ThrownCode([&] { CQSyncMLUtils::AppendItem(more, nullptr); }));
}
