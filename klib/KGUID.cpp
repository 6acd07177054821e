#include "KGUID.h"

#include <objbase.h>

#include <cwctype>

#include "KException.h"

std::wstring CKGUID::GUIDToString(const GUID& guid, bool stripBraces)
{
    K_FUNCTION(L"CKGUID::GUIDToString");
    K_TRY {
        LPOLESTR raw = nullptr;
        const HRESULT hr = StringFromCLSID(guid, &raw);
        if (FAILED(hr) || !raw)
            throw CKException::FromHResult(FAILED(hr) ? hr : E_OUTOFMEMORY, K_WFILE, __LINE__,
                                           kFunctionName_);
        std::wstring text(raw);
        CoTaskMemFree(raw);
        if (stripBraces && text.size() >= 2)
            text = text.substr(1, text.size() - 2);
        for (wchar_t& c : text)
            c = static_cast<wchar_t>(towlower(c));
        return text;
    }
    K_CATCH_RETHROW
}

GUID CKGUID::StringToGUID(const std::wstring& text)
{
    K_FUNCTION(L"CKGUID::StringToGUID");
    K_TRY {
        GUID guid = GUID_NULL;
        if (text.empty())
            return guid;
        std::wstring braced = text;
        if (text.front() != L'{' && text.back() != L'}')
            braced = L"{" + text + L"}";
        const HRESULT hr = CLSIDFromString(braced.c_str(), &guid);
        if (FAILED(hr))
            throw CKException::FromHResult(hr, K_WFILE, __LINE__, kFunctionName_);
        return guid;
    }
    K_CATCH_RETHROW
}

GUID CKGUID::CreateGUID()
{
    K_FUNCTION(L"CKGUID::CreateGUID");
    K_TRY {
        GUID guid = GUID_NULL;
        const HRESULT hr = CoCreateGuid(&guid);
        if (FAILED(hr))
            throw CKException::FromHResult(hr, K_WFILE, __LINE__, kFunctionName_);
        return guid;
    }
    K_CATCH_RETHROW
}
