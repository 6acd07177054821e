#include <gtest/gtest.h>

#include "KException.h"
#include "KXmlNode.h"

namespace {

struct Parsed {
    CKXmlNode node;
    CKXmlParseInfo info;
    const wchar_t* end = nullptr;
    std::wstring text;
};

void Parse(Parsed& p, const std::wstring& text)
{
    p.text = text;
    p.end = p.node.Load(p.text.c_str(), &p.info);
}

std::wstring Xml(const CKXmlNode& node, bool lineBreaks = true)
{
    CKXmlDisplayOptions options;
    options.lineBreaks = lineBreaks;
    return node.GetXML(options);
}

} // namespace

TEST(XmlNode, EmptyElementTag)
{
    Parsed p;
    Parse(p, L"<a/>");
    ASSERT_NE(p.end, nullptr);
    EXPECT_EQ(p.node.name, L"a");
    EXPECT_TRUE(p.node.value.empty());
    EXPECT_TRUE(p.node.Children().empty());
    EXPECT_EQ(Xml(p.node), L"\r\n<a/>");
}

TEST(XmlNode, AttributesQuotedAndBare)
{
    Parsed p;
    Parse(p, L"<a x='1' y ></a>");
    ASSERT_NE(p.end, nullptr);
    ASSERT_EQ(p.node.Attributes().size(), 2u);
    EXPECT_EQ(*p.node.GetAttributeValue(L"x"), L"1");
    EXPECT_EQ(*p.node.GetAttributeValue(L"y"), L"");
    EXPECT_EQ(Xml(p.node), L"\r\n<a x=\"1\" y=\"\" />");
    EXPECT_FALSE(p.info.errorOccurred);
}

TEST(XmlNode, BareAttributeBeforeCloseRunsToNextBlankOrEquals)
{
    Parsed p;
    Parse(p, L"<a y><b c=\"2\"/></a>");
    ASSERT_FALSE(p.node.Attributes().empty());
    EXPECT_EQ(p.node.Attributes()[0]->name, L"y><b");
}

TEST(XmlNode, AttributeWithoutEndIsError4)
{
    Parsed p;
    Parse(p, L"<a xyz");
    EXPECT_EQ(p.end, nullptr);
    EXPECT_EQ(p.info.errorCode, 4);
    EXPECT_EQ(p.info.errorText, L"<a> attribute has error ");
}

TEST(XmlNode, References)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* value;
    } cases[] = {
        {L"<a>x &amp; y &lt;&gt;&quot;&apos;</a>", L"x & y <>\"'"},
        {L"<a>&amp</a>", L"&amp"},
        {L"<a>&unknown;</a>", L"&unknown;"},
    };
    for (const Case& c : cases) {
        Parsed p;
        Parse(p, c.text);
        EXPECT_EQ(p.node.value, c.value) << c.text;
    }
    CKXmlNode node;
    node.name = L"v";
    node.value = L"<&>\"'";
    EXPECT_EQ(Xml(node, false), L"<v>&lt;&amp;&gt;&quot;&apos;</v>");
    CKXmlDisplayOptions raw;
    raw.lineBreaks = false;
    raw.encodeReferences = false;
    EXPECT_EQ(node.GetXML(raw), L"<v><&>\"'</v>");
}

TEST(XmlNode, MismatchedClosingTagIsError3AndKeepsChild)
{
    Parsed p;
    Parse(p, L"<a><b/></c>");
    EXPECT_EQ(p.end, nullptr);
    EXPECT_TRUE(p.info.errorOccurred);
    EXPECT_EQ(p.info.errorCode, 3);
    EXPECT_EQ(p.info.errorText, L"'<a> ... </c>' is not wel-formed.");
    ASSERT_EQ(p.node.Children().size(), 1u);
    EXPECT_EQ(p.node.Children()[0]->name, L"b");
}

TEST(XmlNode, UnclosedClosingTagIsError2)
{
    Parsed p;
    Parse(p, L"<a><b/></a");
    EXPECT_EQ(p.end, nullptr);
    EXPECT_EQ(p.info.errorCode, 2);
    EXPECT_EQ(p.info.errorText, L"it must be closed with </a>");
}

TEST(XmlNode, SlashNotClosingIsError1)
{
    Parsed p;
    Parse(p, L"<a /x>");
    EXPECT_EQ(p.end, nullptr);
    EXPECT_EQ(p.info.errorCode, 1);
    EXPECT_EQ(p.info.errorText, L"Element must be closed.");
    EXPECT_EQ(*p.info.errorPosition, L'x');
}

TEST(XmlNode, MissingClosingTagAccepted)
{
    Parsed p;
    Parse(p, L"<a>text");
    ASSERT_NE(p.end, nullptr);
    EXPECT_EQ(*p.end, L'\0');
    EXPECT_EQ(p.node.value, L"text");
    EXPECT_FALSE(p.info.errorOccurred);
}

TEST(XmlNode, CommentsProcessingInstructionsAndCData)
{
    Parsed p;
    Parse(p, L"<?xml version=\"1.0\"?><!-- before --><a><b/><!-- mid --><![CDATA[<raw>]]><c/></a>");
    ASSERT_NE(p.end, nullptr);
    EXPECT_EQ(p.node.name, L"a");
    ASSERT_EQ(p.node.Children().size(), 4u);
    EXPECT_EQ(p.node.Children()[0]->name, L"b");
    EXPECT_EQ(p.node.Children()[1]->name, L"#COMMENT");
    EXPECT_EQ(p.node.Children()[1]->type, KXML_COMMENT);
    EXPECT_EQ(p.node.Children()[1]->value, L" mid ");
    EXPECT_EQ(p.node.Children()[2]->name, L"#CDATA");
    EXPECT_EQ(p.node.Children()[2]->value, L"<raw>");
    EXPECT_EQ(p.node.Children()[3]->name, L"c");
    EXPECT_EQ(Xml(p.node, false), L"<a><b/><!-- mid --><![CDATA[<raw>]]><c/></a>");
}

TEST(XmlNode, WhitespaceRunBeforeClosingTagBecomesValue)
{
    Parsed p;
    Parse(p, L"<a>\r\n\t<b>1</b>\r\n\t<c>2</c>\r\n</a>");
    ASSERT_NE(p.end, nullptr);
    EXPECT_EQ(p.node.value, L"\r\n");
    ASSERT_EQ(p.node.Children().size(), 2u);
    EXPECT_EQ(*p.node.GetChildValue(L"c"), L"2");
    // The value is written after the children, on its own line at their depth.
    EXPECT_EQ(Xml(p.node), L"\r\n<a>\r\n\t<b>1</b>\r\n\t<c>2</c>\r\n\t\r\n\r\n</a>");
}

TEST(XmlNode, TextAfterChildrenIsKeptWhenValueBlank)
{
    Parsed p;
    Parse(p, L"<a><b/>tail</a>");
    EXPECT_EQ(p.node.value, L"tail");
}

TEST(XmlNode, IndentationAndDepthRestored)
{
    CKXmlNode root;
    root.name = L"r";
    CKXmlNode* e = root.AppendChild(L"e", L"");
    e->AppendChild(L"leaf", L"v");
    e->AppendChild(L"empty", L"");
    CKXmlDisplayOptions options;
    options.depth = 1;
    EXPECT_EQ(root.GetXML(options), L"\r\n\t<r>\r\n\t\t<e>\r\n\t\t\t<leaf>v</leaf>\r\n\t\t\t<empty/>\r\n\t\t</e>\r\n\t</r>");
    EXPECT_EQ(options.depth, 1);
    CKXmlDisplayOptions apostrophe;
    apostrophe.lineBreaks = false;
    apostrophe.quote = L'\'';
    root.AppendAttribute(L"k", L"it's");
    EXPECT_EQ(root.GetXML(apostrophe), L"<r k='it&apos;s' ><e><leaf>v</leaf><empty/></e></r>");
}

TEST(XmlNode, CopiesAreDeepAndParentLinked)
{
    CKXmlNode root;
    root.name = L"r";
    root.AppendAttribute(L"a", L"1");
    root.AppendChild(L"c", L"x")->AppendChild(L"g", L"y");
    CKXmlNode copy(root);
    root.GetChild(L"c")->value = L"changed";
    EXPECT_EQ(*copy.GetChildValue(L"c"), L"x");
    CKXmlNode* c = copy.GetChild(L"c");
    EXPECT_EQ(c->parent, &copy);
    EXPECT_EQ(c->GetChild(L"g")->parent, c);
    EXPECT_EQ(copy.GetAttribute(L"a")->parent, &copy);

    CKXmlNode shallow;
    shallow.CopyFrom(root);
    EXPECT_EQ(shallow.name, L"r");
    EXPECT_TRUE(shallow.Children().empty());
    EXPECT_EQ(*shallow.GetAttributeValue(L"a"), L"1");
}

TEST(XmlNode, DeepNestingIsAParseError)
{
    std::wstring text = L"<r><first/>";
    for (int i = 0; i < 5000; ++i)
        text += L"<a>";
    Parsed p;
    ASSERT_NO_THROW(Parse(p, text));
    EXPECT_EQ(p.end, nullptr);
    EXPECT_TRUE(p.info.errorOccurred);
    EXPECT_EQ(p.info.errorCode, K_XML_ERROR_TOO_DEEP);
    EXPECT_EQ(p.info.errorText, L"Elements are nested too deeply.");
    ASSERT_GE(p.node.Children().size(), 1u);
    EXPECT_EQ(p.node.Children()[0]->name, L"first");
}

// A blank run before many adjacent children was rescanned per child: minutes for a capability
// document.
// The bound is far above a linear parse and far below the quadratic one.
TEST(XmlNode, BlankValueBeforeManyChildrenParsesInLinearTime)
{
    const size_t blanks = 4 * 1024 * 1024;
    const int children = 200000;
    std::wstring text = L"<r>";
    text.append(blanks, L' ');
    text.reserve(text.size() + children * 4 + 8);
    for (int i = 0; i < children; ++i)
        text += L"<c/>";
    text += L"</r>";
    const DWORD start = GetTickCount();
    Parsed p;
    Parse(p, text);
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_FALSE(p.info.errorOccurred);
    EXPECT_EQ(p.node.Children().size(), static_cast<size_t>(children));
    EXPECT_LT(elapsed, 10000u) << "parse took " << elapsed << " ms";
}

TEST(XmlEntityTable, CountFindEncode)
{
    EXPECT_EQ(KXmlEntities.CountEntities(L"a&b<c"), 2);
    const CKXmlEntity* row = KXmlEntities.FindReference(L"&quot;x");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->character, L'"');
    EXPECT_EQ(KXmlEntities.FindReference(L"&quo"), nullptr);
    EXPECT_EQ(KXmlEntities.EncodeEntities(L"plain"), L"plain");
}

TEST(XmlTextFunctions, Helpers)
{
    const wchar_t* t = L"  \t\r\nx";
    EXPECT_EQ(*CKXmlSkipSpace(t), L'x');
    EXPECT_EQ(*CKXmlFindChar(L"abc", L'z'), L'\0');
    EXPECT_EQ(*CKXmlFindAnyOf(L"abc=d", L" ="), L'=');
    const wchar_t* hay = L"xx?>End";
    EXPECT_EQ(CKXmlFindNoCase(hay, L"?>END") - hay, 2);
    std::wstring s = L"keep";
    CKXmlSetText(t, t, s);
    EXPECT_EQ(s, L"keep");
    EXPECT_TRUE(CKXmlIsBlank(L""));
    EXPECT_TRUE(CKXmlIsBlank(L" \r\n\t"));
    EXPECT_FALSE(CKXmlIsBlank(L" x "));
}
