/*
 * Converts between SYSTEMTIME and OLE DATE, a double that counts days, and reads and writes dates
 * as text. The two converters at the centre add the milliseconds to what the OLE functions
 * deliver, and the clock, local-time and W3C methods go through them. A failed conversion throws,
 * whereas ParseW3CDate answers malformed text with 0.0 and FormatDate answers an unprintable date
 * with a fixed text.
 */
#include "KTime.h"

#include <cmath>
#include <cwctype>
#include <memory>

#include "KException.h"
#include "KScopedHandle.h"
#include "KStringFormater.h"

namespace {

// One number in the manner of "%0<width>hd": white space skipped, optional sign, at most width
// characters (the sign included), at least one digit.
bool ScanNumber(const wchar_t*& p, int width, WORD& out)
{
    while (iswspace(*p))
        ++p;
    const wchar_t* start = p;
    bool negative = false;
    if (*p == L'-' || *p == L'+') {
        negative = *p == L'-';
        ++p;
    }
    int value = 0;
    int digits = 0;
    // Stopping at width leaves further digits to the caller: "123" with width 2 gives 12 and
    // leaves p on '3', where the next ScanLiteral fails.
    while (p - start < width && *p >= L'0' && *p <= L'9') {
        value = value * 10 + (*p - L'0');
        ++p;
        ++digits;
    }
    if (digits == 0)
        return false;
    out = static_cast<WORD>(negative ? -value : value);
    return true;
}

// Moves p only on a match; the end of the text counts as a mismatch.
bool ScanLiteral(const wchar_t*& p, wchar_t c)
{
    if (*p != c)
        return false;
    ++p;
    return true;
}

// Gives -1 unless both characters are digits. At the end of the text the first test already
// decides, so p[1] is not read beyond the terminator.
int TwoDigits(const wchar_t* p)
{
    if (p[0] < L'0' || p[0] > L'9' || p[1] < L'0' || p[1] > L'9')
        return -1;
    return (p[0] - L'0') * 10 + (p[1] - L'0');
}

// Minutes east of UTC that a zone designator names: "Z", "+hh:mm", "+hhmm", "+hh" (a leading
// fraction of the second is skipped). Anything else names no offset.
int ZoneOffsetMinutes(const std::wstring& zone)
{
    const wchar_t* p = zone.c_str();
    if (*p == L'.') {
        ++p;
        while (*p >= L'0' && *p <= L'9')
            ++p;
    }
    // "Z" ends up here too and gives 0, as does an unknown designator.
    if (*p != L'+' && *p != L'-')
        return 0;
    const int sign = *p == L'-' ? -1 : 1;
    ++p;
    const int hours = TwoDigits(p);
    if (hours < 0 || hours > 23)
        return 0;
    p += 2;
    if (*p == L':')
        ++p;
    int minutes = 0;
    if (*p) {
        minutes = TwoDigits(p);
        if (minutes < 0 || minutes > 59 || p[2] != L'\0')
            return 0;
    }
    // The sign covers hours and minutes together: "+05:30" gives 5 * 60 + 30 = 330, "-0830" gives
    // -510.
    return sign * (hours * 60 + minutes);
}

} // namespace

// Milliseconds are cleared for the OLE function and added afterwards as a fraction of the 86400000
// in a day: 250 ms adds 250.5 / 86400000. The leading :: selects the OLE function instead of this
// method.
DATE CKTime::SystemTimeToVariantTime(const SYSTEMTIME& st)
{
    K_FUNCTION(L"CKTime::SystemTimeToVariantTime");
    K_TRY {
        SYSTEMTIME whole = st;
        whole.wMilliseconds = 0;
        DATE date = 0.0;
        if (!::SystemTimeToVariantTime(&whole, &date))
            K_THROW(K_ERROR_TIME_CONVERSION);
        // Half a millisecond more, so that the way back lands on the same millisecond.
        return date + (st.wMilliseconds + 0.5) / 86400000.0;
    }
    K_CATCH_RETHROW
}

// The OLE function works in whole seconds and rounds, so the fraction of the second is taken off
// first and stored separately. Rounding down matches the half millisecond added on the way in:
// 250.5 ms gives 250 even if the double is slightly off.
void CKTime::VariantTimeToSystemTime(DATE date, SYSTEMTIME& out)
{
    K_FUNCTION(L"CKTime::VariantTimeToSystemTime");
    K_TRY {
        const double seconds = (date - std::floor(date)) * 86400.0;
        const double fraction = seconds - std::floor(seconds);
        if (!::VariantTimeToSystemTime(date - fraction / 86400.0, &out))
            K_THROW(K_ERROR_TIME_CONVERSION);
        out.wMilliseconds = static_cast<WORD>(std::floor(fraction * 1000.0));
    }
    K_CATCH_RETHROW
}

std::wstring CKTime::FormatDate(DATE date, DWORD flags)
{
    K_FUNCTION(L"CKTime::FormatDate");
    K_TRY {
        CKBstr text;
        const HRESULT hr = VarBstrFromDate(date, LANG_USER_DEFAULT, flags, text.Put());
        if (FAILED(hr) || !text)
            return L"Invalid DateTime";
        return std::wstring(text.Get(), SysStringLen(text.Get()));
    }
    K_CATCH_DETAILS_LAST({L"Date", CKStringFormater::Format(L"%0.16f", date)})
}

// The unqualified call reaches the method above, not the OLE function, so seconds are cut and not
// rounded: 12:00:59.700 prints as 12:00:59.
std::wstring CKTime::FormatW3CDate(DATE date)
{
    K_FUNCTION(L"CKTime::FormatW3CDate");
    K_TRY {
        SYSTEMTIME st = {};
        VariantTimeToSystemTime(date, st);
        return CKStringFormater::Format(L"%04d-%02d-%02dT%02d:%02d:%02d%s", st.wYear, st.wMonth, st.wDay, st.wHour,
                                        st.wMinute, st.wSecond, L"Z");
    }
    K_CATCH_RETHROW
}

// The zone is required: "2024-01-02T03:04:05" gives 0.0, while the same text with "+02:00" gives
// 01:04:05 UTC. A fraction such as ".5Z" is read as part of the zone word and dropped. Text of the
// right form whose values cannot be converted throws instead of giving 0.0.
DATE CKTime::ParseW3CDate(const std::wstring& text)
{
    K_FUNCTION(L"CKTime::ParseW3CDate");
    K_TRY {
        SYSTEMTIME st = {};
        const wchar_t* p = text.c_str();
        if (!ScanNumber(p, 4, st.wYear) || !ScanLiteral(p, L'-') || !ScanNumber(p, 2, st.wMonth) ||
            !ScanLiteral(p, L'-') || !ScanNumber(p, 2, st.wDay) || !ScanLiteral(p, L'T') ||
            !ScanNumber(p, 2, st.wHour) || !ScanLiteral(p, L':') || !ScanNumber(p, 2, st.wMinute) ||
            !ScanLiteral(p, L':') || !ScanNumber(p, 2, st.wSecond))
            return 0.0;
        while (iswspace(*p))
            ++p;
        const wchar_t* zoneStart = p;
        while (*p && !iswspace(*p))
            ++p;
        const std::wstring zone(zoneStart, p);
        if (zone.empty())
            return 0.0;
        // The text's wall-clock time is zone time: moving it by the offset gives UTC.
        return SystemTimeToVariantTime(st) - ZoneOffsetMinutes(zone) / 1440.0;
    }
    K_CATCH_RETHROW
}

DATE CKTime::GetLocalTimeAsOleDate()
{
    K_FUNCTION(L"CKTime::GetLocalTimeAsOleDate");
    K_TRY {
        SYSTEMTIME st;
        GetLocalTime(&st);
        return SystemTimeToVariantTime(st);
    }
    K_CATCH_RETHROW
}

DATE CKTime::GetUTCTimeAsOleDate()
{
    K_FUNCTION(L"CKTime::GetUTCTimeAsOleDate");
    K_TRY {
        SYSTEMTIME st;
        GetSystemTime(&st);
        return SystemTimeToVariantTime(st);
    }
    K_CATCH_RETHROW
}

// A DATE does not record its zone, so the caller must know that it holds local time; converting
// twice shifts it twice. The null argument selects the machine's current time zone: at UTC+1,
// 10:00 gives 09:00.
DATE CKTime::LocalTimeToTime(const DATE& local)
{
    K_FUNCTION(L"CKTime::LocalTimeToTime");
    K_TRY {
        SYSTEMTIME st = {};
        VariantTimeToSystemTime(local, st);
        SYSTEMTIME utc = {};
        if (!TzSpecificLocalTimeToSystemTime(nullptr, &st, &utc))
            K_THROW(K_ERROR_TIME_CONVERSION);
        return SystemTimeToVariantTime(utc);
    }
    K_CATCH_RETHROW
}
