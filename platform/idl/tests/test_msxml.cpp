// The MSXML 3 wrappers against Wine's MSXML: XPath selection, building, loading and errors.
#include <gtest/gtest.h>

#include "ComTest.h"
#include "MSXML2Lib.h"

namespace {

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one.
MSXML2::IXMLDOMDocument2Ptr NewDocument()
{
    MSXML2::IXMLDOMDocument2Ptr document;
    EXPECT_EQ(S_OK, document.CreateInstance(__uuidof(MSXML2::DOMDocument30)));
    // MSXML 3 selects with the older XSLPattern language unless told otherwise, so each document
    // is switched before its first query.
    document->setProperty(L"SelectionLanguage", L"XPath");
    return document;
}

COM_TEST(Msxml, SelectsWithXPath)
{
    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    // loadXML reports success as a VARIANT_BOOL, so the result is compared with VARIANT_TRUE and
    // not with S_OK.
    ASSERT_EQ(VARIANT_TRUE, document->loadXML(
        L"<?xml version=\"1.0\"?><Capability><Service><Name>QSync</Name><Version>1.2</Version>"
        L"<Ext><XNam>TempDir</XNam><XVal>E:\\tmp</XVal><XVal>C:\\t</XVal></Ext></Service></Capability>"));
    EXPECT_EQ(_bstr_t(L"XPath"), _bstr_t(document->getProperty(L"SelectionLanguage")));
    MSXML2::IXMLDOMNodePtr version = document->selectSingleNode(L"Capability/Service[Name = \"QSync\"]/Version");
    ASSERT_TRUE(version != nullptr);
    EXPECT_EQ(_bstr_t(L"1.2"), version->Gettext());
    // String comparison in XPath is case-sensitive, and a query without a match gives a null
    // pointer, not an error.
    EXPECT_TRUE(document->selectSingleNode(L"Capability/Service[Name = \"qsync\"]/Version") == nullptr);

    MSXML2::IXMLDOMNodeListPtr values = document->selectNodes(L"Capability/Service/Ext[XNam = \"TempDir\"]/XVal");
    EXPECT_EQ(2, values->Getlength());
    std::vector<std::wstring> texts;
    // nextNode moves the list's own cursor and returns null at the end. Getitem below goes by
    // index and still works after the list is used up.
    for (MSXML2::IXMLDOMNodePtr node = values->nextNode(); node != nullptr; node = values->nextNode())
        texts.push_back(static_cast<const wchar_t*>(node->Gettext()));
    EXPECT_EQ((std::vector<std::wstring>{L"E:\\tmp", L"C:\\t"}), texts);
    EXPECT_EQ(_bstr_t(L"XVal"), values->Getitem(1)->GetnodeName());
    MSXML2::IXMLDOMDocument2Ptr owner = values->Getitem(0)->GetownerDocument();
    ASSERT_TRUE(owner != nullptr);
    // Comparing the text asks for the same content, not for the same interface pointer.
    EXPECT_EQ(std::wstring(document->Getxml()), std::wstring(owner->Getxml()));
}

COM_TEST(Msxml, BuildsElementsWithAttributes)
{
    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    MSXML2::IXMLDOMElementPtr root = document->createElement(L"sync");
    document->PutRefdocumentElement(root);
    MSXML2::IXMLDOMElementPtr item = document->createElement(L"item");
    // Built by hand to get a VT_INT; the attribute must come out as the text 5.
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_INT;
    number.intVal = 5;
    item->setAttribute(L"id", _variant_t(number));
    item->setAttribute(L"name", L"a&b");
    item->Puttext(L"text");
    root->appendChild(item);
    // The ampersand is escaped in the serialized XML, while getAttribute below returns it as it
    // was set.
    EXPECT_EQ(std::wstring(L"<item id=\"5\" name=\"a&amp;b\">text</item>"), std::wstring(item->Getxml()));
    EXPECT_NE(std::wstring::npos, std::wstring(root->Getxml()).find(L"<item id=\"5\""));
    EXPECT_EQ(_bstr_t(L"a&b"), _bstr_t(item->getAttribute(L"name")));
    // A missing attribute reads as VT_NULL, which differs from VT_EMPTY and from an empty string.
    EXPECT_EQ(VT_NULL, item->getAttribute(L"absent").vt);
    EXPECT_EQ(_bstr_t(L"sync"), document->GetdocumentElement()->GettagName());
    EXPECT_EQ(1, root->GetchildNodes()->Getlength());
}

COM_TEST(Msxml, BadTextAndBadQueries)
{
    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    // Malformed text and a missing file are reported by the return value, with the details in
    // parseError; neither raises.
    EXPECT_EQ(VARIANT_FALSE, document->loadXML(L"<open>"));
    EXPECT_NE(0, document->GetparseError()->GeterrorCode());
    EXPECT_EQ(VARIANT_FALSE, document->load(L"Z:\\no\\such\\file.xml"));
    // Loads a well-formed document so that the query alone is at fault in the next step.
    document->loadXML(L"<a/>");
    bool raised = false;
    try {
        document->selectNodes(L"a[");
    } catch (const _com_error& error) {
        raised = FAILED(error.Error());
    }
    EXPECT_TRUE(raised);
}

} // namespace
