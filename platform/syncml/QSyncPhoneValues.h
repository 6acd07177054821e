// Value forms of the phone's metadata store: GUID texts as two signed 64-bit halves, dates as
// microseconds counted from the phone's epoch, and W3C date-time texts.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>

class CQSyncPhoneValues {
public:
    // "{00000000-0000-0001-0000-000000000002}" (braces optional, any case) as high 1, low 2;
    // false for any other text.
    static bool GuidToHalves(const std::wstring& text, int64_t& high, int64_t& low);
    // The upper-case braced text of the halves.
    static std::wstring HalvesToGuid(int64_t high, int64_t low);

    static int64_t DateToMicroseconds(DATE date);
    static DATE MicrosecondsToDate(int64_t microseconds);
    // "2026-12-29T10:20:30Z"; an offset such as "+02:00" is taken off. False for other texts.
    static bool ParseW3C(const std::wstring& text, DATE& date);
    static std::wstring FormatW3C(DATE date);
    static int64_t NowMicroseconds();
};
