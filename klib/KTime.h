// Conversions between OLE DATE (with milliseconds), SYSTEMTIME, display and W3C date text.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <string>

class CKTime {
public:
    static DATE SystemTimeToVariantTime(const SYSTEMTIME& st);
    static void VariantTimeToSystemTime(DATE date, SYSTEMTIME& out);
    static std::wstring FormatDate(DATE date, DWORD flags);
    // "YYYY-MM-DDThh:mm:ssZ"; the caller passes UTC, milliseconds are dropped.
    static std::wstring FormatW3CDate(DATE date);
    // 0.0 for text not of the W3C form; a zone offset moves the result to UTC.
    static DATE ParseW3CDate(const std::wstring& text);
    static DATE GetLocalTimeAsOleDate();
    static DATE GetUTCTimeAsOleDate();
    static DATE LocalTimeToTime(const DATE& local);
};
