/*
 * Converts between the text forms of GUIDs and dates and the 64-bit integers the store keeps.
 * Dates pass through the OLE DATE on the way: ParseW3C brings text to UTC, DateToMicroseconds
 * makes it a number, and MicrosecondsToDate with FormatW3C lead back. The two parsers return false
 * for malformed text and then leave their output arguments untouched.
 */
#include "QSyncPhoneValues.h"

#include <cmath>
#include <cwchar>

namespace {

// Day 0.0 of the OLE date (1899-12-30) in the phone's microseconds.
constexpr int64_t kOleEpochMicroseconds = 59959094400000000LL;
constexpr double kMicrosecondsPerDay = 86400000000.0;
constexpr size_t kGuidDigits = 32;

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Reads exactly count digits and moves p past them. The terminator is not a digit, so short text
// fails without being read beyond its end.
bool Digits(const wchar_t*& p, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; ++i, ++p) {
        if (*p < L'0' || *p > L'9')
            return false;
        value = value * 10 + (*p - L'0');
    }
    return true;
}

bool Literal(const wchar_t*& p, wchar_t c)
{
    if (*p != c)
        return false;
    ++p;
    return true;
}

} // namespace

// Braces are optional, but only as a pair. The first 16 digits form high and the last 16 low:
// {00000001-0002-0003-0004-000000000005} gives 0x0000000100020003 and 0x0004000000000005.
bool CQSyncPhoneValues::GuidToHalves(const std::wstring& text, int64_t& high, int64_t& low)
{
    std::wstring body = text;
    if (body.size() >= 2 && body.front() == L'{' && body.back() == L'}')
        body = body.substr(1, body.size() - 2);
    // The 8-4-4-4-12 grouping, nothing else.
    static const size_t dashes[] = {8, 13, 18, 23};
    // With 36 characters and four of them required to be dashes, exactly 32 digits remain, which
    // keeps the index into halves within 0 and 1.
    if (body.size() != kGuidDigits + 4)
        return false;
    uint64_t halves[2] = {0, 0};
    size_t digit = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        const bool dash = i == dashes[0] || i == dashes[1] || i == dashes[2] || i == dashes[3];
        if (dash) {
            if (body[i] != L'-')
                return false;
            continue;
        }
        const int value = HexValue(body[i]);
        if (value < 0)
            return false;
        uint64_t& half = halves[digit / 16];
        half = (half << 4) | static_cast<uint64_t>(value);
        ++digit;
    }
    high = static_cast<int64_t>(halves[0]);
    low = static_cast<int64_t>(halves[1]);
    return true;
}

std::wstring CQSyncPhoneValues::HalvesToGuid(int64_t high, int64_t low)
{
    // Unsigned, because shifting a negative half right would drag its sign bit into the upper
    // digits.
    const uint64_t h = static_cast<uint64_t>(high), l = static_cast<uint64_t>(low);
    wchar_t text[40];
    swprintf(text, 40, L"{%08X-%04X-%04X-%04X-%04X%08X}", static_cast<unsigned>(h >> 32),
             static_cast<unsigned>((h >> 16) & 0xFFFF), static_cast<unsigned>(h & 0xFFFF),
             static_cast<unsigned>(l >> 48), static_cast<unsigned>((l >> 32) & 0xFFFF),
             static_cast<unsigned>(l & 0xFFFFFFFF));
    return text;
}

int64_t CQSyncPhoneValues::DateToMicroseconds(DATE date)
{
    // Rounds to the nearest microsecond, as a day fraction is seldom exact in binary; 1.5 adds
    // 129600000000 to the epoch.
    return kOleEpochMicroseconds + static_cast<int64_t>(std::llround(date * kMicrosecondsPerDay));
}

DATE CQSyncPhoneValues::MicrosecondsToDate(int64_t microseconds)
{
    // Subtracts as integers first. The raw numbers are above 2^53, where a double no longer holds
    // every integer, and converting them earlier would lose microseconds.
    return static_cast<double>(microseconds - kOleEpochMicroseconds) / kMicrosecondsPerDay;
}

bool CQSyncPhoneValues::ParseW3C(const std::wstring& text, DATE& date)
{
    const wchar_t* p = text.c_str();
    SYSTEMTIME st = {};
    int year, month, day, hour, minute, second;
    // The order of the calls is the grammar: each one advances p, and the first mismatch ends the
    // chain.
    if (!Digits(p, 4, year) || !Literal(p, L'-') || !Digits(p, 2, month) || !Literal(p, L'-') ||
        !Digits(p, 2, day) || !Literal(p, L'T') || !Digits(p, 2, hour) || !Literal(p, L':') ||
        !Digits(p, 2, minute) || !Literal(p, L':') || !Digits(p, 2, second))
        return false;
    // Fractions of a second are dropped.
    if (*p == L'.') {
        ++p;
        while (*p >= L'0' && *p <= L'9')
            ++p;
    }
    int offsetMinutes = 0;
    if (*p == L'+' || *p == L'-') {
        const int sign = *p == L'-' ? -1 : 1;
        ++p;
        int hours, minutes;
        if (!Digits(p, 2, hours) || !Literal(p, L':') || !Digits(p, 2, minutes))
            return false;
        // The sign covers hours and minutes alike: "-05:30" gives -330.
        offsetMinutes = sign * (hours * 60 + minutes);
    } else if (*p == L'Z') {
        ++p;
    }
    // Text left over after the zone makes the whole value invalid.
    if (*p)
        return false;
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    DATE local = 0;
    if (!SystemTimeToVariantTime(&st, &local))
        return false;
    // Local time minus its offset is UTC: 12:00:00+02:00 has an offset of 120 and becomes 10:00.
    // Text without a zone has offset 0 and is thus taken as UTC.
    date = local - offsetMinutes / 1440.0;
    return true;
}

// The result is always marked as UTC, so the offset a date was written with does not come back. A
// date that cannot be converted gives an empty string.
std::wstring CQSyncPhoneValues::FormatW3C(DATE date)
{
    SYSTEMTIME st = {};
    // Half a second rounds to the nearest second, as the text has no fraction.
    if (!VariantTimeToSystemTime(date, &st))
        return std::wstring();
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
             st.wSecond);
    return text;
}

int64_t CQSyncPhoneValues::NowMicroseconds()
{
    SYSTEMTIME st;
    // UTC, like the dates from ParseW3C, so the two can be compared.
    GetSystemTime(&st);
    DATE now = 0;
    SystemTimeToVariantTime(&st, &now);
    return DateToMicroseconds(now);
}
