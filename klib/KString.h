// String helpers; all members static.
#pragma once
#include <list>
#include <string>

class CKStringHelper {
public:
    static std::list<std::wstring> TokenizeString(const std::wstring& text, const wchar_t* separators);
};
