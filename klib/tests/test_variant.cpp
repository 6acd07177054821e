#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <limits>

#include "KTestSupport.h"
#include "KTime.h"
#include "KVariant.h"

namespace {

// Owns a VARIANT for the test's scope.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    explicit Var(const VARIANT& taken) : v(taken) {}
    ~Var() { VariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

VARIANT Make(VARTYPE type, LONGLONG bits)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = type;
    V_I8(&v) = bits; // the union's widest integer member
    return v;
}

VARIANT MakeR8(double d)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_R8;
    V_R8(&v) = d;
    return v;
}

VARIANT MakeBstr(const std::wstring& s)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return v;
}

VARIANT MakeBytes(const std::vector<unsigned char>& bytes)
{
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    SafeArrayAccessData(a, &data);
    if (!bytes.empty())
        memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(a);
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&v) = a;
    return v;
}

std::vector<unsigned char> Bytes(const VARIANT& v)
{
    std::vector<unsigned char> out(static_cast<size_t>(CKVariant::GetSafeArraySize(v)));
    void* data = nullptr;
    SafeArrayAccessData(V_ARRAY(&v), &data);
    if (!out.empty())
        memcpy(out.data(), data, out.size());
    SafeArrayUnaccessData(V_ARRAY(&v));
    return out;
}

std::wstring Xsd(const VARIANT& v, std::wstring* type = nullptr)
{
    std::wstring t;
    std::wstring text = CKVariant::ToXSDString(v, t);
    if (type)
        *type = t;
    return text;
}

} // namespace

TEST(Variant, ClassesAndNumbers)
{
    struct Case {
        VARTYPE type;
        LONGLONG bits;
        bool integer;
        LONGLONG value;
        const wchar_t* text;
    } cases[] = {
        {VT_UI4, 0xFFFFFFFFLL, true, 4294967295LL, L"4294967295"},
        {VT_I1, 0xFF, true, -1, L"-1"},
        {VT_I2, 0xFFFF, true, -1, L"-1"},
        {VT_UI2, 0xFFFF, true, 65535, L"65535"},
        {VT_UI1, 200, true, 200, L"200"},
        {VT_I4, -7, true, -7, L"-7"},
        {VT_INT, -8, true, -8, L"-8"},
        {VT_UINT, 0xFFFFFFFFLL, true, 4294967295LL, L"4294967295"},
        {VT_I8, 5000000000LL, true, 5000000000LL, L"5000000000"},
        {VT_UI8, -1, true, -1, L"-1"},
        {VT_BOOL, -1, false, 0, L"true"},
        {VT_BOOL, 0, false, 0, L"false"},
        {VT_EMPTY, 0, false, 0, L"empty"},
        {VT_NULL, 0, false, 0, L"Unsupported VARIANT type 1"},
        {VT_ERROR, 0, false, 0, L"Unsupported VARIANT type 10"},
    };
    for (const Case& c : cases) {
        VARIANT v = Make(c.type, c.bits);
        if (c.type != VT_I8 && c.type != VT_UI8 && c.type != VT_EMPTY && c.type != VT_NULL) {
            // Only the member's own bytes count; clear the rest of the union first.
            const LONGLONG mask = c.type == VT_I1 || c.type == VT_UI1   ? 0xFF
                                  : c.type == VT_I2 || c.type == VT_UI2 || c.type == VT_BOOL ? 0xFFFF
                                                                                             : 0xFFFFFFFFLL;
            V_I8(&v) = c.bits & mask;
        }
        EXPECT_EQ(CKVariant::IsInteger(v), c.integer) << c.type;
        EXPECT_FALSE(CKVariant::IsFloat(v));
        if (c.integer)
            EXPECT_EQ(CKVariant::ToInt(v), c.value) << c.type;
        else
            EXPECT_EQ(KCodes(CatchK([&] { CKVariant::ToInt(v); })), (std::vector<int>{1010, 1005})) << c.type;
        EXPECT_EQ(CKVariant::ToString(v), c.text) << c.type;
    }
    Var r8(MakeR8(1.5));
    EXPECT_TRUE(CKVariant::IsFloat(r8.v));
    EXPECT_EQ(CKVariant::ToString(r8.v), L"1.5000000000");
    EXPECT_DOUBLE_EQ(CKVariant::ToFloat(r8.v), 1.5);
    VARIANT r4;
    VariantInit(&r4);
    V_VT(&r4) = VT_R4;
    V_R4(&r4) = 0.25f;
    EXPECT_DOUBLE_EQ(CKVariant::ToFloat(r4), 0.25);
    VARIANT i4 = Make(VT_I4, 3);
    EXPECT_EQ(KCodes(CatchK([&] { CKVariant::ToFloat(i4); })), (std::vector<int>{1010, 1005}));

    VARIANT unk;
    VariantInit(&unk);
    V_VT(&unk) = VT_UNKNOWN;
    EXPECT_FALSE(CKVariant::IsObject(unk));
    V_UNKNOWN(&unk) = reinterpret_cast<IUnknown*>(0x1234);
    EXPECT_TRUE(CKVariant::IsObject(unk));
    EXPECT_EQ(CKVariant::ToString(unk), L"IUnknown object at 0x1234");
    V_VT(&unk) = VT_DISPATCH;
    EXPECT_EQ(CKVariant::ToString(unk), L"IDispatch object at 0x1234");
}

TEST(Variant, Arrays)
{
    Var ints(CKVariant::IntVectorToVariant({1, 2, 3}));
    EXPECT_EQ(V_VT(&ints.v), VT_ARRAY | VT_I4);
    EXPECT_EQ(CKVariant::GetSafeArraySize(ints.v), 3);
    EXPECT_EQ(CKVariant::VariantToIntVector(ints.v), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(CKVariant::ToString(ints.v), L"1,2,3");

    Var strings(CKVariant::StringVectorToVariant({L"a", L"b"}));
    EXPECT_EQ(V_VT(&strings.v), VT_ARRAY | VT_BSTR);
    EXPECT_EQ(CKVariant::VariantToStringVector(strings.v), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(CKVariant::ToString(strings.v), L"\"a\",\"b\"");

    Var none(CKVariant::StringVectorToVariant({}));
    EXPECT_EQ(CKVariant::GetSafeArraySize(none.v), 0);
    EXPECT_EQ(CKVariant::ToString(none.v), L"");

    VARIANT i4 = Make(VT_I4, 3);
    EXPECT_EQ(KCodes(CatchK([&] { CKVariant::GetSafeArraySize(i4); })), (std::vector<int>{1015, 1005}));
    EXPECT_EQ(KCodes(CatchK([&] { CKVariant::VariantToIntVector(strings.v); })), (std::vector<int>{1015, 1005}));
    EXPECT_EQ(KCodes(CatchK([&] { CKVariant::VariantToStringVector(ints.v); })), (std::vector<int>{1015, 1005}));
}

TEST(Variant, XsdBothWays)
{
    SYSTEMTIME st = {};
    st.wYear = 2011;
    st.wMonth = 3;
    st.wDay = 31;
    st.wHour = 8;
    st.wMinute = 9;
    st.wSecond = 10;
    const DATE date = CKTime::SystemTimeToVariantTime(st);
    VARIANT vdate;
    VariantInit(&vdate);
    V_VT(&vdate) = VT_DATE;
    V_DATE(&vdate) = date;

    struct Case {
        VARIANT value;
        const wchar_t* type;
        const wchar_t* text;
    } cases[] = {
        {Make(VT_I4, -42), L"integer", L"-42"},
        {Make(VT_I8, 5000000000LL), L"integer", L"5000000000"},
        {Make(VT_I8, -5000000000LL), L"integer", L"-5000000000"},
        {MakeR8(0.1), L"decimal", L"0.100000000000000"},
        {MakeR8(-2.5), L"decimal", L"-2.500000000000000"},
        {MakeR8(1e20), L"decimal", L"100000000000000000000.000000000000000"},
        {MakeBstr(L"a\tb\r\nc"), L"string", L"a\tb\r\nc"},
        {Make(VT_BOOL, static_cast<unsigned short>(VARIANT_TRUE)), L"boolean", L"true"},
        {Make(VT_BOOL, 0), L"boolean", L"false"},
        {vdate, L"dateTime", L"2011-03-31T08:09:10Z"},
        {CKVariant::IntVectorToVariant({1, -2, 30}), L"integerlist", L"1,-2,30"},
        {CKVariant::IntVectorToVariant({}), L"integerlist", L""},
        {CKVariant::StringVectorToVariant({L"x y", L"z"}), L"stringlist", L"x y,z"},
        {MakeBytes({1, 2, 3}), L"base64binary", L"AQID"},
        {MakeBytes({0xFF, 0xFE}), L"base64binary", L"//4="},
        {MakeBytes(std::vector<unsigned char>(100, 0x41)), L"base64binary",
         L"QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQ=="},
        {MakeBytes({}), L"base64binary", L""},
    };
    for (Case& c : cases) {
        Var owner(c.value);
        std::wstring type;
        EXPECT_EQ(Xsd(owner.v, &type), c.text) << c.type;
        EXPECT_EQ(type, c.type);
        Var back(CKVariant::FromXSDString(c.text, type));
        EXPECT_EQ(V_VT(&back.v), V_VT(&owner.v)) << c.type << L" " << c.text;
        EXPECT_EQ(Xsd(back.v), c.text) << c.type;
    }

    Var bel(MakeBstr(std::wstring(L"a\x07" L"b\0c", 5)));
    EXPECT_EQ(Xsd(bel.v), L"a_b");
}

TEST(Variant, XsdReading)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* type;
        VARTYPE vt;
        LONGLONG value;
    } ints[] = {
        {L"2147483648", L"INTEGER", VT_I8, 2147483648LL},
        {L"-2147483649", L"integer", VT_I8, -2147483649LL},
        {L"2147483647", L"integer", VT_I4, 2147483647},
        {L"-12abc", L"integer", VT_I4, -12},
        {L"", L"integer", VT_I4, 0},
        {L"  7", L"Integer", VT_I4, 7},
    };
    for (const Case& c : ints) {
        Var v(CKVariant::FromXSDString(c.text, c.type));
        EXPECT_EQ(V_VT(&v.v), c.vt) << c.text;
        EXPECT_EQ(CKVariant::ToInt(v.v), c.value) << c.text;
    }
    struct Bool {
        const wchar_t* text;
        bool value;
    } bools[] = {{L"TRUE", true}, {L"true", true}, {L"1", true}, {L"false", false},
                 {L"0", false},   {L"yes", false}, {L"", false}, {L"01", false}};
    for (const Bool& b : bools) {
        Var v(CKVariant::FromXSDString(b.text, L"Boolean"));
        ASSERT_EQ(V_VT(&v.v), VT_BOOL);
        EXPECT_EQ(V_BOOL(&v.v), b.value ? VARIANT_TRUE : VARIANT_FALSE) << b.text;
    }
    Var dec(CKVariant::FromXSDString(L"3.25xyz", L"decimal"));
    EXPECT_EQ(V_VT(&dec.v), VT_R8);
    EXPECT_DOUBLE_EQ(V_R8(&dec.v), 3.25);

    Var list(CKVariant::FromXSDString(L"1,,2", L"integerlist"));
    EXPECT_EQ(CKVariant::VariantToIntVector(list.v), (std::vector<int>{1, 2}));
    Var empty(CKVariant::FromXSDString(L"", L"stringlist"));
    EXPECT_EQ(V_VT(&empty.v), VT_ARRAY | VT_BSTR);
    EXPECT_EQ(CKVariant::GetSafeArraySize(empty.v), 0);
    Var strings(CKVariant::FromXSDString(L" a,,b ,", L"stringlist"));
    EXPECT_EQ(CKVariant::VariantToStringVector(strings.v), (std::vector<std::wstring>{L" a", L"b "}));

    Var bytes(CKVariant::FromXSDString(L"AQID", L"base64binary"));
    EXPECT_EQ(V_VT(&bytes.v), VT_ARRAY | VT_UI1);
    EXPECT_EQ(Bytes(bytes.v), (std::vector<unsigned char>{1, 2, 3}));
    Var wrapped(CKVariant::FromXSDString(L"AQ\r\nID", L"base64binary"));
    EXPECT_EQ(Bytes(wrapped.v), (std::vector<unsigned char>{1, 2, 3}));

    Var bad(CKVariant::FromXSDString(L"31.03.2011", L"datetime"));
    EXPECT_EQ(V_VT(&bad.v), VT_DATE);
    EXPECT_EQ(V_DATE(&bad.v), 0.0);
    EXPECT_EQ(KCodes(CatchK([] { CKVariant::FromXSDString(L"2011-13-01T00:00:00Z", L"dateTime"); }))[0], 2002);
}

TEST(Variant, XsdErrors)
{
    CKException e = CatchK([] { CKVariant::FromXSDString(L"1.5", L"float"); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{2018, 1005}));
    EXPECT_EQ(e.GetValue(L"XSDType"), L"float");
    EXPECT_EQ(KEntryValue(e, 0, L"description"), L"Unsupported XSD type for VARIANT conversion.");

    VARIANT emptyValue;
    VariantInit(&emptyValue);
    e = CatchK([&] { Xsd(emptyValue); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{2017, 1005}));
    EXPECT_EQ(e.GetValue(L"VarType"), L"0");

    Var comma(CKVariant::StringVectorToVariant({L"a,b"}));
    e = CatchK([&] { Xsd(comma.v); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{2021, 1005}));
    EXPECT_EQ(KEntryValue(e, 0, L"description"),
              L"Invalid character found in string array value, \",\" is not allowed.");
}

namespace {

// A 2 x 3 array of type: the readers take one index, so they must refuse it, not read beyond.
VARIANT TwoDimensional(VARTYPE type)
{
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = static_cast<VARTYPE>(VT_ARRAY | type);
    V_ARRAY(&v) = SafeArrayCreate(type, 2, bounds);
    return v;
}

} // namespace

TEST(Variant, MultiDimensionalArraysAreRefused)
{
    for (VARTYPE type : {VT_I4, VT_BSTR, VT_UI1}) {
        SCOPED_TRACE(type);
        VARIANT v = TwoDimensional(type);
        ASSERT_NE(V_ARRAY(&v), nullptr);
        std::wstring xsdType;
        const std::vector<std::function<void()>> readers = {
            [&] { CKVariant::GetSafeArraySize(v); },
            [&] {
                if (type == VT_UI1)
                    CKVariant::ToXSDString(v, xsdType); // ToString names a byte array's type only
                else
                    CKVariant::ToString(v);
            },
            [&] { CKVariant::ToXSDString(v, xsdType); },
            [&] {
                if (type == VT_I4)
                    CKVariant::VariantToIntVector(v);
                else if (type == VT_BSTR)
                    CKVariant::VariantToStringVector(v);
                else
                    CKVariant::GetSafeArraySize(v);
            },
        };
        for (const auto& read : readers) {
            CKException e = CatchK(read);
            int code = 0;
            EXPECT_TRUE(e.TryGetErrorCode(code));
            EXPECT_EQ(code, K_ERROR_INVALID_VARIANT_TYPE);
        }
        VariantClear(&v);
    }
}

// XSD's own names for the non-finite numbers, read back as the same values.
TEST(Variant, NonFiniteNumbersAsXsdText)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const wchar_t* text;
    } cases[] = {{inf, L"INF"}, {-inf, L"-INF"}, {std::numeric_limits<double>::quiet_NaN(), L"NaN"}};
    for (const auto& c : cases) {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_R8;
        V_R8(&v) = c.value;
        std::wstring type;
        EXPECT_EQ(CKVariant::ToXSDString(v, type), c.text);
        EXPECT_EQ(type, L"decimal");
        VARIANT back = CKVariant::FromXSDString(c.text, L"decimal");
        ASSERT_EQ(V_VT(&back), VT_R8);
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(V_R8(&back)));
        else
            EXPECT_EQ(V_R8(&back), c.value);
    }
}
