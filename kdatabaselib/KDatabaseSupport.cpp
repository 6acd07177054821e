/*
 * Turns wide text into UTF-8 bytes by asking WideCharToMultiByte twice, first for the size and
 * then for the bytes.
 */
#include "KDatabaseSupport.h"

#include "KException.h"

namespace KDbSupport {

std::string WideToUtf8(const wchar_t* text, size_t length)
{
    if (!text || length == 0)
        return std::string();
    // The explicit length keeps the terminator out of the count: two characters, "a" and "é", give
    // 3 bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        throw CKException::FromSystemError(static_cast<LONG>(GetLastError()), L"", K_ERROR_UNDEFINED, K_WFILE,
                                           __LINE__, L"KDbSupport::WideToUtf8");
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

} // namespace KDbSupport
