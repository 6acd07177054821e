#include <gtest/gtest.h>

#include <cmath>

#include "KTestSupport.h"
#include "KTime.h"

namespace {

SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms = 0)
{
    SYSTEMTIME st = {};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

} // namespace

TEST(Time, MillisecondsRoundTrip)
{
    const SYSTEMTIME cases[] = {St(2011, 3, 31, 12, 0, 0, 250), St(2011, 3, 31, 12, 0, 0, 0),
                                St(2011, 3, 31, 12, 0, 0, 999), St(1999, 12, 31, 23, 59, 59, 999),
                                St(2038, 1, 19, 3, 14, 7, 1),   St(1900, 1, 1, 0, 0, 0, 500)};
    for (const SYSTEMTIME& in : cases) {
        const DATE date = CKTime::SystemTimeToVariantTime(in);
        SYSTEMTIME out = {};
        CKTime::VariantTimeToSystemTime(date, out);
        EXPECT_EQ(out.wYear, in.wYear);
        EXPECT_EQ(out.wMonth, in.wMonth);
        EXPECT_EQ(out.wDay, in.wDay);
        EXPECT_EQ(out.wHour, in.wHour);
        EXPECT_EQ(out.wMinute, in.wMinute);
        EXPECT_EQ(out.wSecond, in.wSecond);
        EXPECT_EQ(out.wMilliseconds, in.wMilliseconds) << in.wYear;
    }
    // Exactly half a millisecond is added on the way in.
    DATE plain = 0;
    SYSTEMTIME noon = St(2011, 3, 31, 12, 0, 0);
    ASSERT_TRUE(SystemTimeToVariantTime(&noon, &plain));
    EXPECT_DOUBLE_EQ(CKTime::SystemTimeToVariantTime(St(2011, 3, 31, 12, 0, 0, 250)), plain + 250.5 / 86400000.0);

    CKException e = CatchK([] { CKTime::SystemTimeToVariantTime(St(2011, 13, 1, 0, 0, 0)); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{2002, 1005}));
    EXPECT_EQ(KEntryValue(e, 0, L"description"), L"Time conversion failed.");
}

TEST(Time, W3CText)
{
    EXPECT_EQ(CKTime::FormatW3CDate(CKTime::SystemTimeToVariantTime(St(2011, 3, 31, 8, 9, 10, 999))),
              L"2011-03-31T08:09:10Z");
    EXPECT_EQ(CKTime::FormatW3CDate(CKTime::SystemTimeToVariantTime(St(987, 1, 2, 3, 4, 5))),
              L"0987-01-02T03:04:05Z");

    const DATE at = CKTime::SystemTimeToVariantTime(St(2011, 3, 31, 8, 9, 10));
    const double hour = 1.0 / 24;
    struct Case {
        const wchar_t* text;
        double date;
    } cases[] = {
        {L"2011-03-31T08:09:10Z", at},
        {L"2011-03-31T08:09:10.123Z", at},
        {L"2011-3-31T8:9:10Z", at},
        {L"2011-03-31T10:09:10+02:00", at},
        {L"2011-03-31T10:39:10+0230", at},
        {L"2011-03-31T03:09:10-05:00", at},
        {L"2011-03-31T09:09:10+01", at},
        {L"2011-03-31T08:09:10", 0.0},
        {L"2011-03-31", 0.0},
        {L"2011-03-31t08:09:10Z", 0.0},
        {L"", 0.0},
        {L"yesterday", 0.0},
        {L"2011-04-01T00:09:10+16:00", at},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(CKTime::ParseW3CDate(c.text), c.date, 1e-9) << c.text;
    EXPECT_DOUBLE_EQ(CKTime::ParseW3CDate(L"2011-03-31T08:09:10Z"), at);
    EXPECT_NEAR(CKTime::ParseW3CDate(L"2011-03-31T00:00:00+01:00"),
                CKTime::SystemTimeToVariantTime(St(2011, 3, 31, 0, 0, 0)) - hour, 1e-9);

    CKException e = CatchK([] { CKTime::ParseW3CDate(L"2011-13-01T00:00:00Z"); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{2002, 1005, 1005}));
    EXPECT_EQ(KEntryValue(e, 2, L"sourcefunction"), L"CKTime::ParseW3CDate");
}

TEST(Time, FormatAndClock)
{
    DATE date = CKTime::SystemTimeToVariantTime(St(2011, 3, 31, 8, 9, 10));
    BSTR expected = nullptr;
    ASSERT_EQ(VarBstrFromDate(date, LANG_USER_DEFAULT, 0, &expected), S_OK);
    EXPECT_EQ(CKTime::FormatDate(date, 0), std::wstring(expected));
    SysFreeString(expected);
    EXPECT_EQ(CKTime::FormatDate(1e10, 0), L"Invalid DateTime");

    const DATE local = CKTime::GetLocalTimeAsOleDate();
    const DATE utc = CKTime::GetUTCTimeAsOleDate();
    EXPECT_NEAR(CKTime::LocalTimeToTime(local), utc, 5.0 / 86400);
    TIME_ZONE_INFORMATION tz;
    const DWORD mode = GetTimeZoneInformation(&tz);
    if (mode == TIME_ZONE_ID_UNKNOWN) {
        EXPECT_NEAR(local - utc, -tz.Bias / 1440.0, 5.0 / 86400);
    }
}
