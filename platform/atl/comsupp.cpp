// The support functions behind <comdef.h>/<comutil.h> that MinGW declares but does not ship.
#include <windows.h>
#include <comdef.h>
#include <comutil.h>

#include <cstring>

#include "atlerror.h"

// Error information is fetched only after the object confirms, through ISupportErrorInfo, that it
// sets it for this interface. Without that check, a description left on the thread by some
// unrelated call could be attached to hr. In every other case info stays null and the error is
// raised with hr alone.
void WINAPI _com_issue_errorex(HRESULT hr, IUnknown* unknown, REFIID iid)
{
    IErrorInfo* info = nullptr;
    if (unknown) {
        ISupportErrorInfo* support = nullptr;
        if (SUCCEEDED(unknown->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) && support) {
            if (support->InterfaceSupportsErrorInfo(iid) == S_OK) {
                if (GetErrorInfo(0, &info) != S_OK)
                    info = nullptr;
            }
            support->Release();
        }
    }
    _com_raise_error(hr, info); // the _com_error owns info
}

namespace _com_util {

BSTR WINAPI ConvertStringToBSTR(const char* source)
{
    if (!source)
        return nullptr;
    // A source length of -1 makes the count include the terminator: "abc" gives 4 in a single-byte
    // code page. The BSTR is then allocated for 3 characters, and SysAllocStringLen adds room for
    // the terminator that the second conversion writes.
    const int length = MultiByteToWideChar(CP_ACP, 0, source, -1, nullptr, 0);
    if (length <= 0)
        _com_issue_error(HRESULT_FROM_WIN32(GetLastError()));
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(length - 1));
    if (!text)
        _com_issue_error(E_OUTOFMEMORY);
    MultiByteToWideChar(CP_ACP, 0, source, -1, text, length);
    return text;
}

char* WINAPI ConvertBSTRToString(BSTR source)
{
    if (!source)
        return nullptr;
    const int chars = static_cast<int>(SysStringLen(source));
    const int length = WideCharToMultiByte(CP_ACP, 0, source, chars, nullptr, 0, nullptr, nullptr);
    // The explicit source length keeps embedded nulls but yields no terminator, hence the extra
    // byte. An empty BSTR gives length 0 and returns "". The caller frees the result with
    // delete[].
    char* text = new char[static_cast<size_t>(length) + 1];
    if (length > 0)
        WideCharToMultiByte(CP_ACP, 0, source, chars, text, length, nullptr, nullptr);
    text[length] = '\0';
    return text;
}

} // namespace _com_util

HRESULT AtlReportError(const CLSID& clsid, LPCOLESTR description, const IID& iid, HRESULT hr)
{
    // Zero would read as success, so it becomes 0x80040200. Failing to build the error object
    // never changes the code returned.
    if (hr == 0)
        hr = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x200);
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)) || !create)
        return hr;
    create->SetDescription(const_cast<LPOLESTR>(description ? description : L""));
    create->SetGUID(iid);
    LPOLESTR progId = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) {
        create->SetSource(progId);
        CoTaskMemFree(progId);
    }
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
        // SetErrorInfo takes its own reference, so both local ones are released.
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
    return hr;
}

// The missing optional argument that the throwing wrappers pass for an omitted VARIANT.
_variant_t vtMissing(DISP_E_PARAMNOTFOUND, VT_ERROR);
