#include "KStringFormater.h"

#include <cstdio>
#include <vector>

extern "C" {
// msvcrt's own entry points, declared here so that no stdio redirection can replace them.
_CRTIMP int __cdecl _vscwprintf(const wchar_t* format, va_list args);
_CRTIMP int __cdecl _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
}

std::wstring CKStringFormater::Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring text = FormatV(format, args);
    va_end(args);
    return text;
}

std::wstring CKStringFormater::FormatV(const wchar_t* format, va_list args)
{
    if (!format)
        return std::wstring();
    va_list probe;
    va_copy(probe, args);
    const int length = _vscwprintf(format, probe);
    va_end(probe);
    if (length <= 0)
        return std::wstring();
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
    va_list copy;
    va_copy(copy, args);
    const int written = _vsnwprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (written < 0)
        return std::wstring();
    return std::wstring(buffer.data(), static_cast<size_t>(written));
}
