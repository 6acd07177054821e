#include <gtest/gtest.h>

#include "KXmlNode.h"
#include "KXmlPath.h"

namespace {

CKXmlNode Capability()
{
    CKXmlNode root;
    std::wstring text =
        L"<Capability>"
        L"<General><Memory type=\"DEV\" n=\"1\"/><Memory type=\"mmc\" n=\"2\"/><Memory n=\"3\"/>"
        L"<Memory type=\"dev\" drive=\"E\" n=\"4\"/></General>"
        L"<General><Memory type=\"DEV\" n=\"5\"/></General>"
        L"</Capability>";
    CKXmlParseInfo info;
    root.Load(text.c_str(), &info);
    return root;
}

std::wstring Ns(const std::vector<CKXmlNode*>& nodes)
{
    std::wstring s;
    for (CKXmlNode* n : nodes) {
        const std::wstring* v = n->GetAttributeValue(L"n");
        s += v ? *v : n->name;
        s += L",";
    }
    return s;
}

} // namespace

TEST(XmlPath, Selections)
{
    CKXmlNode root = Capability();
    struct Case {
        const wchar_t* path;
        const wchar_t* selected;
    } cases[] = {
        {L"General/Memory", L"1,2,3,4,"},
        {L"General/Memory[type=\"DEV\"]", L"1,4,"},
        {L"General/Memory[type=\"DEV\"][drive=\"E\"]", L"4,"},
        {L"/General//Memory/", L"1,2,3,4,"},
        {L"general/Memory", L""},          // child names compare exactly
        {L"", L"Capability,"},
        {L"///", L"Capability,"},
        {L"[type=\"DEV\"]/Memory", L""},
        {L"General/Memory[type=\"\"]", L""}, // empty value does not parse
        {L"General/Missing", L""},
    };
    for (const Case& c : cases) {
        std::vector<CKXmlNode*> out;
        int n = CKXmlPath::SelectNodes(&root, CKXmlPath(c.path), out);
        EXPECT_EQ(Ns(out), c.selected) << c.path;
        EXPECT_EQ(n, static_cast<int>(out.size()));
    }
}

TEST(XmlPath, OnlyFirstMatchingInnerStepIsFollowed)
{
    CKXmlNode root;
    std::wstring text = L"<r><General/><General><Memory n=\"9\"/></General></r>";
    root.Load(text.c_str(), nullptr);
    std::vector<CKXmlNode*> out;
    EXPECT_EQ(CKXmlPath::SelectNodes(&root, CKXmlPath(L"General/Memory"), out), 0);
}

TEST(XmlPathStep, ParseForms)
{
    CKXmlPathStep step;
    ASSERT_TRUE(CKXmlPathStep::Parse(L"Memory[type=\"DEV\"][ x =\"y\"]", step));
    EXPECT_EQ(step.name, L"Memory");
    ASSERT_EQ(step.predicateNames.size(), 2u);
    EXPECT_EQ(step.predicateNames[1], L" x ");
    EXPECT_EQ(step.predicateValues[1], L"y");
    ASSERT_TRUE(CKXmlPathStep::Parse(L"Memory[", step));
    EXPECT_EQ(step.name, L"Memory[");
    EXPECT_FALSE(CKXmlPathStep::Parse(L"", step));
    EXPECT_FALSE(CKXmlPathStep::Parse(L"[a=\"b\"]", step));
    EXPECT_FALSE(CKXmlPathStep::Parse(L"a[b]", step));
}
