#include "QDaylumeConversions.h"

#include <cmath>
#include <cstdint>

#include "KException.h"
#include "KStringFormater.h"
#include "KVariant.h"

namespace {

// The hexadecimal date form counts from 1980-01-01 01:00:00 in a signed 32-bit count of seconds.
constexpr double kHexDateBase = 29221.0 + 1.0 / 24.0;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kMillisecondsPerSecond = 1000.0;
constexpr double kHexDateMaxSeconds = INT32_MAX;
constexpr unsigned kHexRadix = 16;
const wchar_t* const kHexDigits = L"0123456789abcdef";

// A character that is not a hexadecimal digit counts as 0.
unsigned HexDigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return static_cast<unsigned>(c - L'0');
    if (c >= L'a' && c <= L'f')
        return static_cast<unsigned>(c - L'a' + 10);
    if (c >= L'A' && c <= L'F')
        return static_cast<unsigned>(c - L'A' + 10);
    return 0;
}

_variant_t DateVariant(double date)
{
    _variant_t value(date, VT_DATE);
    return value;
}

} // namespace

CQDaylumeConversions::~CQDaylumeConversions() {}

// ---- date forms -----------------------------------------------------------------------------

std::wstring CQDaylumeConversions::OleDateToDYDate(const VARIANT& date)
{
    K_FUNCTION(L"CQDaylumeConversions::OleDateToDYDate");
    K_TRY {
        std::wstring xsdType;
        const std::wstring w3c = CKVariant::ToXSDString(date, xsdType);
        std::wstring text;
        for (wchar_t c : w3c)
            if (c != L'-' && c != L':' && c != L'Z')
                text += c;
        return text;
    }
    K_CATCH_RETHROW
}

_variant_t CQDaylumeConversions::DYDateToOleDate(const std::wstring& text)
{
    K_FUNCTION(L"CQDaylumeConversions::DYDateToOleDate");
    K_TRY {
        // Cut by position: year, month, day with T and hour, minute, seconds with the zone.
        auto piece = [&text](size_t start, size_t count) {
            return start < text.size() ? text.substr(start, count) : std::wstring();
        };
        const std::wstring w3c = CKStringFormater::Format(L"%s-%s-%s:%s:%s", piece(0, 4).c_str(), piece(4, 2).c_str(),
                                                          piece(6, 5).c_str(), piece(11, 2).c_str(),
                                                          piece(13, std::wstring::npos).c_str());
        VARIANT date = CKVariant::FromXSDString(w3c, L"dateTime");
        return _variant_t(date, false);
    }
    K_CATCH_RETHROW
}

std::wstring CQDaylumeConversions::DateToHex(double date)
{
    K_FUNCTION(L"CQDaylumeConversions::DateToHex");
    K_TRY {
        // The platform's conversion brings the date to whole seconds; a date it cannot split
        // lies outside the form's range either way and is clamped below.
        SYSTEMTIME fields = {};
        double whole = date;
        if (!::VariantTimeToSystemTime(date, &fields) || !::SystemTimeToVariantTime(&fields, &whole))
            whole = date;
        double seconds = std::round((whole - kHexDateBase) * kSecondsPerDay);
        if (!(seconds > 0))
            return std::wstring();
        if (seconds > kHexDateMaxSeconds)
            seconds = kHexDateMaxSeconds;
        uint64_t milliseconds = static_cast<uint64_t>(seconds) * static_cast<uint64_t>(kMillisecondsPerSecond);
        std::wstring text;
        for (; milliseconds; milliseconds /= kHexRadix)
            text.insert(text.begin(), kHexDigits[milliseconds % kHexRadix]);
        return text;
    }
    K_CATCH_RETHROW
}

_variant_t CQDaylumeConversions::HexToDate(const std::wstring& text)
{
    K_FUNCTION(L"CQDaylumeConversions::HexToDate");
    K_TRY {
        double milliseconds = 0.0;
        double weight = 1.0;
        for (auto c = text.rbegin(); c != text.rend(); ++c, weight *= kHexRadix)
            milliseconds += HexDigitValue(*c) * weight;
        const double seconds = std::floor(milliseconds / kMillisecondsPerSecond);
        return DateVariant(kHexDateBase + seconds / kSecondsPerDay);
    }
    K_CATCH_RETHROW
}
