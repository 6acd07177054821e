#include "KGUID.h"

#include <objbase.h>

#include <cwctype>

#include "KException.h"
#include "KScopedHandle.h"

std::wstring CKGUID::GUIDToString(const GUID& guid, bool stripBraces)
{
    K_FUNCTION(L"CKGUID::GUIDToString");
    K_TRY {
        CKCoTaskMemory<OLECHAR> raw;
        const HRESULT hr = StringFromCLSID(guid, raw.Put());
        K_THROW_IF_FAILED(hr);
        if (!raw)
            K_THROW_HR(E_OUTOFMEMORY);
        std::wstring text(raw.Get());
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
        K_THROW_IF_FAILED(CLSIDFromString(braced.c_str(), &guid));
        return guid;
    }
    K_CATCH_RETHROW
}

GUID CKGUID::CreateGUID()
{
    K_FUNCTION(L"CKGUID::CreateGUID");
    K_TRY {
        GUID guid = GUID_NULL;
        K_THROW_IF_FAILED(CoCreateGuid(&guid));
        return guid;
    }
    K_CATCH_RETHROW
}
