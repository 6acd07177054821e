// The diary document's date forms: the compact creation date and the hexadecimal millisecond
// version date, both ways, at and before the base instant and past the end of the range.
#include "DaylumeTestSupport.h"
#include "QDaylumeConversions.h"

using namespace daylume_test;

namespace {

const double kOneSecond = 1.0 / 86400.0;
const double kBase = 29221.0 + 1.0 / 24.0; // 1980-01-01 01:00:00

void ExpectDate(double expected, const _variant_t& actual, const std::wstring& label)
{
    EXPECT_EQ(VT_DATE, actual.vt) << label;
    EXPECT_NEAR(expected, actual.date, kOneSecond / 100) << label;
}

} // namespace

DAYLUME_TEST(DaylumeDates, CompactDateBothWays)
{
    const double date = Date(2011, 3, 31, 14, 5, 9);
    EXPECT_EQ(L"20110331T140509", CQDaylumeConversions::OleDateToDYDate(_variant_t(date, VT_DATE)));
    ExpectDate(date, CQDaylumeConversions::DYDateToOleDate(L"20110331T140509Z"), L"with the zone letter");

    // Without the zone letter, short, not digits or no calendar date: the OLE date 0.
    for (const wchar_t* text :
         {L"20110331T140509", L"2011033", L"", L"Z", L"2011O331T140509Z", L"20111331T140509Z"})
        ExpectDate(0.0, CQDaylumeConversions::DYDateToOleDate(text), text);
}

DAYLUME_TEST(DaylumeDates, HexDateBothWays)
{
    const struct {
        double date;
        const wchar_t* hex;
    } cases[] = {
        {kBase + kOneSecond, L"3e8"},
        {kBase + 5 * kOneSecond, L"1388"},
        {Date(2011, 3, 31, 14, 5, 9), L"e594cc0388"},
        {Date(2015, 1, 1, 0, 0, 0), L"1012b5b5180"},
        {kBase, L""},
        {Date(2048, 1, 19, 4, 14, 7), L"1f3fffffc18"}, // the last second of the range
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.hex, CQDaylumeConversions::DateToHex(c.date)) << c.hex;
        ExpectDate(c.date, CQDaylumeConversions::HexToDate(c.hex), c.hex);
    }
}

DAYLUME_TEST(DaylumeDates, HexDateOutsideTheRange)
{
    // Before the base: nothing to count.
    for (double date : {kBase - kOneSecond, 0.0, -700000.0})
        EXPECT_EQ(L"", CQDaylumeConversions::DateToHex(date)) << date;
    // Past the last second of the 32-bit count, and past the end of OLE dates: clamped.
    for (double date : {Date(2048, 1, 19, 4, 14, 8), Date(2100, 1, 1, 0, 0, 0), 1e7})
        EXPECT_EQ(L"1f3fffffc18", CQDaylumeConversions::DateToHex(date)) << date;
}

DAYLUME_TEST(DaylumeDates, HexDateReading)
{
    ExpectDate(kBase + kOneSecond, CQDaylumeConversions::HexToDate(L"3E8"), L"upper case");
    ExpectDate(kBase, CQDaylumeConversions::HexToDate(L"3e7"), L"below a second");
    ExpectDate(kBase + 2 * kOneSecond, CQDaylumeConversions::HexToDate(L"7d3"), L"remainder dropped");
}
