#include "KString.h"

#include <cwchar>

#include "KException.h"

std::list<std::wstring> CKStringHelper::TokenizeString(const std::wstring& text, const wchar_t* separators)
{
    K_TRY {
        std::list<std::wstring> parts;
        if (text.empty())
            return parts;
        if (!separators || !*separators)
            throw CKException(KErrorText(K_ERROR_INVALID_PARAMETER), K_ERROR_INVALID_PARAMETER, K_WFILE, __LINE__,
                              L"CKStringHelper::TokenizeString");
        size_t pos = 0;
        for (;;) {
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
    K_CATCH(L"CKStringHelper::TokenizeString")
}
