#include <gtest/gtest.h>

#include <clocale>

#include "KBufHGlobal.h"
#include "KBufMalloc.h"
#include "KLock.h"
#include "KString.h"
#include "KStringFormater.h"
#include "KTestSupport.h"
#include "KVersionHelper.h"

TEST(StringHelper, TokenizeAndJoin)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* separators;
        std::vector<std::wstring> parts;
    } cases[] = {
        {L"a,,b,", L",", {L"a", L"b"}},
        {L",", L",", {}},
        {L"/a/b", L"/", {L"a", L"b"}},
        {L";;a;;b;;", L";", {L"a", L"b"}},
        {L"x{-}y z", L"{-}", {L"x", L"y z"}},
        {L"", nullptr, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKStringHelper::TokenizeString(c.text, c.separators), c.parts) << c.text;

    CKException e = CatchK([] { CKStringHelper::TokenizeString(L"a", L""); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{1010, 1005}));
    EXPECT_EQ(KEntryValue(e, 0, L"sourcefunction"), L"CKStringHelper::TokenizeString");

    EXPECT_EQ(CKStringHelper::UnTokenizeString({L"a", L"b"}, nullptr), L"ab");
    EXPECT_EQ(CKStringHelper::UnTokenizeString({L"a", L"b", L"c"}, L", "), L"a, b, c");
    EXPECT_EQ(CKStringHelper::UnTokenizeString({}, L","), L"");
}

TEST(StringHelper, MultiByteToString)
{
    const char ab0cd[] = {'a', 'b', 0, 'c', 'd'};
    EXPECT_EQ(CKStringHelper::MultiByteToString(ab0cd, 5, CP_UTF8), L"ab");
    EXPECT_EQ(CKStringHelper::MultiByteToString("\xC3\xA4x", 0, CP_UTF8), L"\u00E4x");
    EXPECT_EQ(CKStringHelper::MultiByteToString("a\xC3(", 3, CP_UTF8), L""); // invalid UTF-8: quietly empty
    EXPECT_EQ(CKStringHelper::MultiByteToString("", 0, CP_UTF8), L"");
}

TEST(StringHelper, BuffersBothWays)
{
    struct Case {
        const wchar_t* text;
        UINT codePage;
        std::string bytes;
    } cases[] = {
        {L"A\u00E4\u20AC", CP_UTF8, "A\xC3\xA4\xE2\x82\xAC"},
        {L"plain", CP_ACP, "plain"},
        {L"", CP_UTF8, ""},
    };
    for (const Case& c : cases) {
        CKBufMalloc out;
        CKStringHelper::StringToMultiByte(c.text, out, c.codePage);
        EXPECT_EQ(out.GetSize(), static_cast<LONGLONG>(c.bytes.size())); // no zero byte, no mark
        if (out.GetSize() > 0) {
            EXPECT_EQ(std::string(static_cast<const char*>(out.GetBuf()), c.bytes.size()), c.bytes);
        }
        EXPECT_EQ(CKStringHelper::MultiByteToString(out, c.codePage), c.text);

        // A buffer that must be locked to be read decodes the same.
        CKBufHGlobal global(out);
        EXPECT_EQ(CKStringHelper::MultiByteToString(global, c.codePage), c.text);
    }
}

TEST(StringHelper, NumbersAndNewlines)
{
    EXPECT_EQ(CKStringHelper::IntToString(-5), L"-5");
    EXPECT_EQ(CKStringHelper::IntToHexString(255), L"ff");
    EXPECT_EQ(CKStringHelper::IntToHexString(-1), L"ffffffff");
    EXPECT_EQ(CKStringHelper::ToString(true), L"true");
    EXPECT_EQ(CKStringHelper::ToString(false), L"false");
    std::wstring target = L"n=";
    EXPECT_EQ(&AppendInt(target, 42), &target);
    EXPECT_EQ(target, L"n=42");

    struct Hex {
        const wchar_t* text;
        int value;
    } hex[] = {{L"0x1A", 26}, {L"1a", 26}, {L"0X1F", 31}, {L"123456789", 0x12345678}, {L"12g4", 0x12},
               {L"0x", 0},    {L" 12", 0}, {L"", 0},      {L"ffffffff", -1},            {L"-1", 0}};
    for (const Hex& h : hex)
        EXPECT_EQ(CKStringHelper::HexStringToInt(h.text), h.value) << h.text;

    EXPECT_EQ(CKStringHelper::ConvertNewlinesTo(L"a\rb\r\nc\nd", L"\r\n"), L"a\r\nb\r\nc\r\nd");
    EXPECT_EQ(CKStringHelper::ConvertNewlinesTo(L"a\r\n\r\nb", L"\n"), L"a\n\nb");
    EXPECT_EQ(CKStringHelper::ConvertNewlinesTo(L"a\r\nb", L"\r\n"), L"a\r\nb");
}

TEST(StringHelper, FormatDataType)
{
    struct Case {
        const wchar_t* field;
        int type;
    } cases[] = {
        {L"%5.2f", K_FORMAT_FLOAT},  {L"%d", K_FORMAT_INTEGER},   {L"%x", K_FORMAT_INTEGER},
        {L"%c", K_FORMAT_INTEGER},   {L"%I64d", K_FORMAT_INT64},  {L"%I64u", K_FORMAT_INT64},
        {L"%lld", K_FORMAT_INT64},   {L"%ld", K_FORMAT_INTEGER},  {L"%I32d", K_FORMAT_INTEGER},
        {L"%ls", K_FORMAT_POINTER},  {L"%S", K_FORMAT_POINTER},   {L"%p", K_FORMAT_POINTER},
        {L"%.3e", K_FORMAT_FLOAT},   {L"%G", K_FORMAT_FLOAT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKStringHelper::GetFormatDataType(L"fmt", c.field), c.type) << c.field;

    struct Bad {
        const wchar_t* field;
        const wchar_t* item;
    } bad[] = {{L"%D", L"unsupported format:%D"},
               {L"%n", L"unsupported format:%n"},
               {L"%F", L"unsupported format:%F"},
               {L"", L"empty format field"}};
    for (const Bad& b : bad) {
        CKException e = CatchK([&] { CKStringHelper::GetFormatDataType(L"x=%D", b.field); });
        ASSERT_EQ(KCodes(e), std::vector<int>{2003}) << b.field;
        EXPECT_EQ(KEntryValue(e, 0, L"description"), L"K_ERROR_INVALID_STRING_FORMAT");
        EXPECT_EQ(KEntryValue(e, 0, L"sourcefunction"), L"CKStringHelper::GetFormatDataType");
        EXPECT_NE(KEntryValue(e, 0, L"sourcefile").find(L"KStringFormater"), std::wstring::npos);
        EXPECT_EQ(e.GetValue(L"String"), L"x=%D");
        EXPECT_EQ(e.GetValue(L"Invaliditem"), b.item);
    }
}

TEST(StringHelper, WideFormattingFollowsMsvcrt)
{
    EXPECT_EQ(CKStringFormater::Format(L"%s=%I64d", L"size", 5000000000LL), L"size=5000000000");
    EXPECT_EQ(CKStringFormater::Format(L"%I64d|%d", -1LL, 7), L"-1|7");
}

TEST(VersionHelper, Compare)
{
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int result;
    } cases[] = {
        {L"1.0", L"1", 0},          {L"2.0.1", L"2.0", 1},       {L"1.9", L"1.10", -1},
        {L"", L"0.0", 0},           {L"", L"1", -1},             {L"2.x", L"2", 0},
        {L"2.0(12)", L"2.0", 0},    {L"10.1(5)", L"2.0", 1},     {L"1.9(3)", L"2.0", -1},
        {L"10.1(5)", L"10.2(1)", -1}, {L"1..2", L"1.2", 0},      {L".5", L"5", 0},
        {L"-1", L"0", -1},          {L"", L"", 0},               {L"3", L"2.99", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CKVersionHelper::Compare(c.a, c.b), c.result) << c.a << L" vs " << c.b;
        EXPECT_EQ(CKVersionHelper::Compare(c.b, c.a), -c.result) << c.b << L" vs " << c.a;
    }
}

TEST(StringHelper, UserLocaleKeepsTheDecimalPoint)
{
    CKStringHelper::SetUserLocale();
    const wchar_t* numeric = _wsetlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(numeric, nullptr);
    EXPECT_EQ(std::wstring(numeric), L"C");
    EXPECT_EQ(CKStringFormater::Format(L"%.15f", 0.5), L"0.500000000000000");
    EXPECT_DOUBLE_EQ(_wtof(L"2.25"), 2.25);
    _wsetlocale(LC_ALL, L"C");
}
