#include "KVersionHelper.h"

#include <cwchar>
#include <vector>

#include "KException.h"
#include "KString.h"

int CKVersionHelper::Compare(const std::wstring& a, const std::wstring& b)
{
    K_FUNCTION(L"CKVersionHelper::Compare");
    K_TRY {
        const std::vector<std::wstring> va = CKStringHelper::TokenizeString(a, L".");
        const std::vector<std::wstring> vb = CKStringHelper::TokenizeString(b, L".");
        const size_t count = va.size() > vb.size() ? va.size() : vb.size();
        for (size_t i = 0; i < count; ++i) {
            const long x = i < va.size() ? wcstol(va[i].c_str(), nullptr, 10) : 0;
            const long y = i < vb.size() ? wcstol(vb[i].c_str(), nullptr, 10) : 0;
            if (x < y)
                return -1;
            if (x > y)
                return 1;
        }
        return 0;
    }
    K_CATCH_RETHROW
}
