#include "KStringFormater.h"

#include <cstdio>
#include <vector>

#include "KException.h"
#include "KString.h"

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

// ---- classification of one conversion, for formatters that walk their arguments themselves ----


int CKStringHelper::GetFormatDataType(const std::wstring& format, const std::wstring& field)
{
    K_FUNCTION(L"CKStringHelper::GetFormatDataType");
    const wchar_t* item = nullptr;
    std::wstring unsupported;
    if (field.empty()) {
        item = L"empty format field";
    } else {
        switch (field.back()) {
        case L'C': case L'X': case L'c': case L'd': case L'i': case L'o': case L'u': case L'x':
            // A 64-bit size prefix makes the argument take two slots; the walk must skip both.
            if (field.find(L"I64") != std::wstring::npos || field.find(L"ll") != std::wstring::npos)
                return K_FORMAT_INT64;
            return K_FORMAT_INTEGER;
        case L'E': case L'G': case L'e': case L'f': case L'g':
            return K_FORMAT_FLOAT;
        case L'S': case L'p': case L's':
            return K_FORMAT_POINTER;
        default:
            // "%n" writes through its argument: never accepted from a format text.
            unsupported = L"unsupported format:" + field;
            item = unsupported.c_str();
            break;
        }
    }
    K_THROW(K_ERROR_INVALID_STRING_FORMAT, {L"String", format}, {L"Invalid item", item});
}
