// printf-style wide formatting with msvcrt's rules ("%s" takes a wide string, "%I64d" is 64-bit),
// whatever MinGW's own stdio default is. Every formatted text of the system goes through here.
#pragma once
#include <cstdarg>
#include <string>

class CKStringFormater {
public:
    static std::wstring Format(const wchar_t* format, ...);
    static std::wstring FormatV(const wchar_t* format, va_list args);
};
