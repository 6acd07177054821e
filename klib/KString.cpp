/*
 * Splits and joins token lists, converts between wide strings and code-page bytes, and formats or
 * reads numbers and newline styles. Both directions of the byte conversion call Windows twice,
 * first for the length and then for the data. No data is kept between calls, but SetUserLocale
 * changes the C locale of the process, which the towlower calls then follow. Number formatting is
 * handed to CKStringFormater.
 */
#include "KString.h"

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "KBuf.h"
#include "KException.h"
#include "KLock.h"
#include "KStringFormater.h"

// Each character of separators splits on its own and a run of them counts as one, so no empty
// token comes out: "a,,b," split at "," gives "a" and "b". Empty text returns an empty list before
// separators is looked at; otherwise null or empty separators throw.
std::vector<std::wstring> CKStringHelper::TokenizeString(const std::wstring& text, const wchar_t* separators)
{
    K_FUNCTION(L"CKStringHelper::TokenizeString");
    K_TRY {
        std::vector<std::wstring> parts;
        if (text.empty())
            return parts;
        if (!separators || !*separators)
            K_THROW(K_ERROR_INVALID_PARAMETER);
        size_t pos = 0;
        for (;;) {
            // Skips leading separators and, in later rounds, the one that ended the previous
            // token; npos means that only separators were left.
            pos = text.find_first_not_of(separators, pos);
            if (pos == std::wstring::npos)
                break;
            size_t end = text.find_first_of(separators, pos);
            parts.push_back(text.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos));
            if (end == std::wstring::npos)
                break;
            pos = end;
        }
        return parts;
    }
    K_CATCH_RETHROW
}

// The separator goes between parts, not after the last; null joins them directly. TokenizeString
// does not undo this for empty parts: "a", "", "b" become "a,,b", which splits into two.
std::wstring CKStringHelper::UnTokenizeString(const std::vector<std::wstring>& parts, const wchar_t* separator)
{
    K_FUNCTION(L"CKStringHelper::UnTokenizeString");
    K_TRY {
        std::wstring text;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i > 0 && separator)
                text += separator;
            text += parts[i];
        }
        return text;
    }
    K_CATCH_RETHROW
}

// A byteCount of 0 means zero-terminated bytes, measured with strlen. With MB_ERR_INVALID_CHARS
// the measuring call returns 0 for bytes that are not valid in the code page, so they give an
// empty string and no exception. The result ends at the first zero character.
std::wstring CKStringHelper::MultiByteToString(const char* bytes, int byteCount, UINT codePage)
{
    K_FUNCTION(L"CKStringHelper::MultiByteToString");
    K_TRY {
        if (!bytes)
            return std::wstring();
        if (byteCount == 0)
            byteCount = static_cast<int>(strlen(bytes));
        if (byteCount <= 0)
            return std::wstring();
        const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, byteCount, nullptr, 0);
        if (n <= 0)
            return std::wstring();
        std::vector<wchar_t> wide(static_cast<size_t>(n) + 1, L'\0');
        if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, byteCount, wide.data(), n + 1) == 0)
            K_THROW_WIN32_ZERO_AS(GetLastError(), E_FAIL); // no error code of its own: still a failure
        wide[static_cast<size_t>(n)] = L'\0';
        return std::wstring(wide.data());
    }
    K_CATCH_RETHROW
}

// The size test has to come first: a count of 0 would send the other overload into strlen on bytes
// that need not be terminated. The lock is held until the result string has been built.
std::wstring CKStringHelper::MultiByteToString(CKBuf& buffer, UINT codePage)
{
    K_FUNCTION(L"CKStringHelper::MultiByteToString");
    K_TRY {
        if (buffer.GetSize() == 0)
            return std::wstring();
        CKLockHolder lock(&buffer);
        return MultiByteToString(static_cast<const char*>(buffer.GetBuf()),
                                 static_cast<int>(static_cast<DWORD>(buffer.GetSize())), codePage);
    }
    K_CATCH_RETHROW
}

// The length is passed explicitly, so no terminator is converted: "abc" gives 3 bytes in an ANSI
// code page. WideCharToMultiByte rejects a length of 0, so empty text skips it, yet out is still
// allocated anew with size 0.
void CKStringHelper::StringToMultiByte(const std::wstring& text, CKBuf& out, UINT codePage)
{
    K_FUNCTION(L"CKStringHelper::StringToMultiByte");
    K_TRY {
        const int m = text.empty() ? 0
                                   : WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                                         nullptr, 0, nullptr, nullptr);
        out.Alloc(m > 0 ? m : 0);
        char* bytes = static_cast<char*>(out.GetBuf());
        if (m > 0 && WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), bytes, m, nullptr,
                                         nullptr) == 0)
            K_THROW_WIN32_ZERO_AS(GetLastError(), E_FAIL); // no error code of its own: still a failure
    }
    K_CATCH_RETHROW
}

std::wstring CKStringHelper::IntToString(int value)
{
    K_FUNCTION(L"CKStringHelper::IntToString");
    K_TRY {
        return CKStringFormater::Format(L"%d", value);
    }
    K_CATCH_RETHROW
}

// Negative values print as their 32-bit pattern, without prefix: -1 gives "ffffffff", which
// HexStringToInt reads back as -1.
std::wstring CKStringHelper::IntToHexString(int value)
{
    K_FUNCTION(L"CKStringHelper::IntToHexString");
    K_TRY {
        return CKStringFormater::Format(L"%x", value);
    }
    K_CATCH_RETHROW
}

std::wstring CKStringHelper::ToString(bool value)
{
    K_FUNCTION(L"CKStringHelper::ToString");
    K_TRY {
        return value ? L"true" : L"false";
    }
    K_CATCH_RETHROW
}

// Maps one wchar_t at a time, so the length stays the same. The mapping follows LC_CTYPE and can
// differ before and after SetUserLocale.
std::wstring CKStringHelper::ToLower(const std::wstring& text)
{
    std::wstring lower = text;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(towlower(c));
    return lower;
}

// Takes an optional "0x" in either case and then at most eight digits, so the unsigned result
// cannot overflow: "0x1F" becomes "1f" and 1 * 16 + 15 = 31. Reading stops at the first other
// character; text without digits gives 0, just like "0".
int CKStringHelper::HexStringToInt(const std::wstring& text)
{
    K_FUNCTION(L"CKStringHelper::HexStringToInt");
    K_TRY {
        if (text.empty())
            return 0;
        std::wstring digits = text;
        for (wchar_t& c : digits)
            c = static_cast<wchar_t>(towlower(c));
        if (digits.compare(0, 2, L"0x") == 0)
            digits.erase(0, 2);
        if (digits.size() > 8)
            digits.resize(8);
        unsigned int result = 0;
        for (wchar_t c : digits) {
            unsigned int digit;
            if (c >= L'0' && c <= L'9')
                digit = static_cast<unsigned int>(c - L'0');
            else if (c >= L'a' && c <= L'f')
                digit = static_cast<unsigned int>(c - L'a' + 10);
            else
                break;
            result = result * 16 + digit;
        }
        return static_cast<int>(result);
    }
    K_CATCH_RETHROW
}

// The first pass turns "\r\n" and a lone "\r" into "\n", the second puts the target in place of
// each "\n". Because the target is inserted last, a "\r\n" target is not converted again. A null
// newline removes the line breaks.
std::wstring CKStringHelper::ConvertNewlinesTo(const std::wstring& text, const wchar_t* newline)
{
    K_FUNCTION(L"CKStringHelper::ConvertNewlinesTo");
    K_TRY {
        std::wstring unified;
        unified.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == L'\r') {
                unified += L'\n';
                // Swallows the second half of a "\r\n" pair, which would otherwise count as two
                // line breaks.
                if (i + 1 < text.size() && text[i + 1] == L'\n')
                    ++i;
            } else {
                unified += text[i];
            }
        }
        const std::wstring target = newline ? newline : L"";
        if (target == L"\n")
            return unified;
        std::wstring result;
        result.reserve(unified.size() + unified.size() / 8);
        for (wchar_t c : unified) {
            if (c == L'\n')
                result += target;
            else
                result += c;
        }
        return result;
    }
    K_CATCH_RETHROW
}

// LC_NUMERIC is not set here, so printf and _wtof keep their decimal point. The "decimal" texts of
// CKVariant depend on that: under a comma locale 1.5 would be written as "1,5".
void CKStringHelper::SetUserLocale()
{
    _wsetlocale(LC_COLLATE, L"");
    _wsetlocale(LC_CTYPE, L"");
    _wsetlocale(LC_TIME, L"");
    _wsetlocale(LC_MONETARY, L"");
}

// Returns target itself, so calls can be nested or chained.
std::wstring& AppendInt(std::wstring& target, int value)
{
    target += CKStringHelper::IntToString(value);
    return target;
}
