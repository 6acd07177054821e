// Small helpers of the database layer.
#pragma once
#include <windows.h>

#include <string>

namespace KDbSupport {

// UTF-8 bytes of the text, without terminator.
std::string WideToUtf8(const wchar_t* text, size_t length);

} // namespace KDbSupport
