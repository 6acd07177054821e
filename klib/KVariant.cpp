/*
 * Turns VARIANTs into C++ values, display text or XSD text, and builds VARIANTs from vectors and
 * XSD text. ToXSDString and FromXSDString form a pair: the type name that the first reports
 * selects the branch in the second. Lists pass through the vector converters, whose readers share
 * the checks of GetSafeArraySize, and binary data passes through the Crypto++ base64 helpers.
 * Types are matched exactly, without coercion. A VARIANT that is returned may own a string or an
 * array, which the caller must clear.
 */
#include "KVariant.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <memory>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include "KBufMalloc.h"
#include "KBufSafeArray.h"
#include "KException.h"
#include "KLock.h"
#include "KScopedHandle.h"
#include "KString.h"
#include "KStringFormater.h"
#include "KTime.h"

namespace {

// An array call that fails without a last error ran out of memory.
SAFEARRAY* CreateVector(VARTYPE type, ULONG count, const KErrorSite& site)
{
    // The lower bound is 0, so callers can use vector indexes as array indexes.
    SAFEARRAY* array = SafeArrayCreateVectorEx(type, 0, count, nullptr);
    if (!array)
        KThrowWin32(static_cast<LONG>(GetLastError()), E_OUTOFMEMORY, site, {});
    return array;
}

// Moves ownership from array into the VARIANT and leaves array empty. It has to be the last step
// of a conversion: until then a throw still frees the array. The type given must be the element
// type the array was created with.
VARIANT ArrayVariant(VARTYPE type, CKSafeArray& array)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = static_cast<VARTYPE>(VT_ARRAY | type);
    V_ARRAY(&v) = array.Release();
    return v;
}

// 1, 2, 3 become "1,2,3" and an empty list becomes an empty string; FromXSDString splits at the
// same comma.
std::wstring JoinInts(const std::vector<int>& values)
{
    std::wstring text;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            text += L',';
        text += CKStringHelper::IntToString(values[i]);
    }
    return text;
}

std::wstring ToBase64(const VARIANT& value)
{
    K_FUNCTION(L"CKVariant::ToXSDString");
    CKBufSafeArray bytes;
    bytes.Attach(const_cast<VARIANT*>(&value), true); // a copy: the caller's value stays as it is
    if (bytes.GetSize() <= 0)
        return std::wstring();
    // Without an attached target the encoder keeps its output until Get fetches it; false turns
    // line breaks off.
    CryptoPP::Base64Encoder encoder(nullptr, false);
    {
        // The lock is needed just for Put, since the encoder works on its own copy afterwards.
        CKLockHolder lock(&bytes);
        encoder.Put(static_cast<const CryptoPP::byte*>(bytes.GetBuf()), static_cast<size_t>(bytes.GetSize()));
    }
    // Flushes the last incomplete group and its '=' padding, so it must come before the size is
    // asked for: 4 bytes give 8 characters.
    encoder.MessageEnd();
    const size_t n = static_cast<size_t>(encoder.MaxRetrievable());
    CKBufMalloc text(static_cast<LONGLONG>(n) + 1);
    char* chars = static_cast<char*>(text.GetBuf());
    if (!chars)
        K_THROW_HR(E_OUTOFMEMORY);
    if (n)
        encoder.Get(reinterpret_cast<CryptoPP::byte*>(chars), n);
    chars[n] = '\0';
    // Base64 is plain ASCII, so widening char by char is exact.
    return std::wstring(chars, chars + n);
}

// The reverse of ToBase64: "AAEC" gives the three bytes 0, 1 and 2. The decoder passes over
// characters outside its alphabet, such as line breaks, so they do not cause an error.
VARIANT FromBase64(const std::wstring& text)
{
    CKBufMalloc ansi;
    CKStringHelper::StringToMultiByte(text, ansi, CP_ACP);
    CryptoPP::Base64Decoder decoder;
    if (ansi.GetSize() > 0)
        decoder.Put(static_cast<const CryptoPP::byte*>(ansi.GetBuf()), static_cast<size_t>(ansi.GetSize()));
    // Brings out the bytes of the last group; counted earlier, they could be missing from n.
    decoder.MessageEnd();
    const size_t n = static_cast<size_t>(decoder.MaxRetrievable());
    CKBufSafeArray bytes;
    bytes.Alloc(static_cast<LONGLONG>(n));
    if (n) {
        // The block ends the lock before Detach gives the array away.
        CKLockHolder lock(&bytes);
        decoder.Get(static_cast<CryptoPP::byte*>(bytes.GetBuf()), n);
    }
    return bytes.Detach();
}

} // namespace

// This list must agree with the cases of ToInt, because ToString and ToXSDString call ToInt as
// soon as this returns true; a type added here alone would make them throw. VT_BOOL and VT_DATE
// are not integers here and have their own branches.
bool CKVariant::IsInteger(const VARIANT& value)
{
    switch (V_VT(&value)) {
    case VT_I2: case VT_I4: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

bool CKVariant::IsFloat(const VARIANT& value)
{
    return V_VT(&value) == VT_R4 || V_VT(&value) == VT_R8;
}

// A null pointer does not count as an object. V_UNKNOWN also serves VT_DISPATCH, since IDispatch
// derives from IUnknown and both share the same place in the union.
bool CKVariant::IsObject(const VARIANT& value)
{
    return (V_VT(&value) == VT_DISPATCH || V_VT(&value) == VT_UNKNOWN) && V_UNKNOWN(&value) != nullptr;
}

// Widens the stored integer to 64 bits and converts nothing else: a VT_BSTR holding "5" throws, as
// does a VT_BOOL.
LONGLONG CKVariant::ToInt(const VARIANT& value)
{
    K_FUNCTION(L"CKVariant::ToInt");
    K_TRY {
        switch (V_VT(&value)) {
        case VT_I2: return V_I2(&value);
        case VT_I4: return V_I4(&value);
        case VT_INT: return V_INT(&value);
        // The cast keeps the sign whatever the signedness of plain char: the byte 0xFF gives -1.
        case VT_I1: return static_cast<signed char>(V_I1(&value));
        case VT_UI1: return V_UI1(&value);
        case VT_UI2: return V_UI2(&value);
        case VT_UI4: return V_UI4(&value);
        case VT_UINT: return V_UINT(&value);
        case VT_I8: return V_I8(&value);
        case VT_UI8: return static_cast<LONGLONG>(V_UI8(&value));
        default: K_THROW(K_ERROR_INVALID_PARAMETER);
        }
    }
    K_CATCH_RETHROW
}

double CKVariant::ToFloat(const VARIANT& value)
{
    K_FUNCTION(L"CKVariant::ToFloat");
    K_TRY {
        if (V_VT(&value) == VT_R4)
            return V_R4(&value);
        if (V_VT(&value) == VT_R8)
            return V_R8(&value);
        K_THROW(K_ERROR_INVALID_PARAMETER);
    }
    K_CATCH_RETHROW
}

// Text for people, not for reading back: dates follow the user's locale, and an unknown type gives
// a message instead of an exception. Integers all go through ToInt, so the argument has the 64
// bits that "%I64d" expects.
std::wstring CKVariant::ToString(const VARIANT& value)
{
    K_FUNCTION(L"CKVariant::ToString");
    K_TRY {
        if (IsInteger(value))
            return CKStringFormater::Format(L"%I64d", ToInt(value));
        if (IsFloat(value))
            return CKStringFormater::Format(L"%.10f", ToFloat(value));
        switch (V_VT(&value)) {
        case VT_EMPTY: return L"empty";
        case VT_DATE: return CKTime::FormatDate(V_DATE(&value), 0);
        // The length comes from the BSTR, so zero characters inside the text survive. A null BSTR
        // is a valid empty string.
        case VT_BSTR: return V_BSTR(&value) ? std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))) : L"";
        case VT_BOOL: return V_BOOL(&value) ? L"true" : L"false";
        case VT_DISPATCH: return CKStringFormater::Format(L"IDispatch object at 0x%x", V_DISPATCH(&value));
        case VT_UNKNOWN: return CKStringFormater::Format(L"IUnknown object at 0x%x", V_UNKNOWN(&value));
        case VT_ARRAY | VT_I4: return JoinInts(VariantToIntVector(value));
        case VT_ARRAY | VT_BSTR: {
            std::wstring text;
            const std::vector<std::wstring> items = VariantToStringVector(value);
            for (size_t i = 0; i < items.size(); ++i) {
                if (i)
                    text += L',';
                // Items are quoted but quotes inside them are not escaped: a and b give "a","b".
                text += L'"' + items[i] + L'"';
            }
            return text;
        }
        default: return CKStringFormater::Format(L"Unsupported VARIANT type %d", static_cast<int>(V_VT(&value)));
        }
    }
    K_CATCH_RETHROW
}

// Both bounds are inclusive: 0 and 4 give 5 elements, and an empty vector with the bounds 0 and -1
// gives 0.
int CKVariant::GetSafeArraySize(const VARIANT& value)
{
    K_FUNCTION(L"CKVariant::GetSafeArraySize");
    K_TRY {
        // The readers pass one index: an array of more dimensions would be read beyond it.
        if (!(V_VT(&value) & VT_ARRAY) || !V_ARRAY(&value) || SafeArrayGetDim(V_ARRAY(&value)) != 1)
            K_THROW(K_ERROR_INVALID_VARIANT_TYPE);
        LONG lower = 0, upper = 0;
        K_THROW_IF_FAILED(SafeArrayGetLBound(V_ARRAY(&value), 1, &lower));
        K_THROW_IF_FAILED(SafeArrayGetUBound(V_ARRAY(&value), 1, &upper));
        return upper - lower + 1;
    }
    K_CATCH_RETHROW
}

// The CKSafeArray owner destroys the array, with the strings already stored in it, if a later item
// throws. Lengths are passed explicitly, so zero characters inside a string are kept.
VARIANT CKVariant::StringVectorToVariant(const std::vector<std::wstring>& values)
{
    K_FUNCTION(L"CKVariant::StringVectorToVariant");
    K_TRY {
        CKSafeArray array(CreateVector(VT_BSTR, static_cast<ULONG>(values.size()), K_SITE));
        for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
            CKBstr item(SysAllocStringLen(values[i].data(), static_cast<UINT>(values[i].size())));
            // An empty string still gives a non-null BSTR, so null means that memory ran out.
            if (!item)
                K_THROW_HR(E_OUTOFMEMORY);
            // The array stores its own copy, and item frees the original at the end of each round.
            // For VT_BSTR the call takes the BSTR itself, not its address.
            K_THROW_IF_FAILED(SafeArrayPutElement(array.Get(), &i, item.Get()));
        }
        return ArrayVariant(VT_BSTR, array);
    }
    K_CATCH_RETHROW
}

VARIANT CKVariant::IntVectorToVariant(const std::vector<int>& values)
{
    K_FUNCTION(L"CKVariant::IntVectorToVariant");
    K_TRY {
        CKSafeArray array(CreateVector(VT_I4, static_cast<ULONG>(values.size()), K_SITE));
        for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
            LONG item = values[static_cast<size_t>(i)];
            // For VT_I4, unlike VT_BSTR, the call takes the address of the value.
            K_THROW_IF_FAILED(SafeArrayPutElement(array.Get(), &i, &item));
        }
        return ArrayVariant(VT_I4, array);
    }
    K_CATCH_RETHROW
}

// Checks the element type of the array as well as the tag of the VARIANT: SafeArrayGetElement
// writes as many bytes as the array's own elements have, and larger ones would overrun item. A
// null array throws and is not taken for an empty list.
std::vector<int> CKVariant::VariantToIntVector(const VARIANT& value)
{
    K_FUNCTION(L"CKVariant::VariantToIntVector");
    K_TRY {
        VARTYPE element = VT_EMPTY;
        if (V_VT(&value) != (VT_ARRAY | VT_I4) || !V_ARRAY(&value) ||
            FAILED(SafeArrayGetVartype(V_ARRAY(&value), &element)) || element != VT_I4)
            K_THROW(K_ERROR_INVALID_VARIANT_TYPE);
        const int count = GetSafeArraySize(value);
        std::vector<int> values;
        values.reserve(static_cast<size_t>(count > 0 ? count : 0));
        for (LONG i = 0; i < count; ++i) {
            LONG item = 0;
            K_THROW_IF_FAILED(SafeArrayGetElement(V_ARRAY(&value), &i, &item));
            values.push_back(item);
        }
        return values;
    }
    K_CATCH_RETHROW
}

std::vector<std::wstring> CKVariant::VariantToStringVector(const VARIANT& value)
{
    K_FUNCTION(L"CKVariant::VariantToStringVector");
    K_TRY {
        VARTYPE element = VT_EMPTY;
        if (V_VT(&value) != (VT_ARRAY | VT_BSTR) || !V_ARRAY(&value) ||
            FAILED(SafeArrayGetVartype(V_ARRAY(&value), &element)) || element != VT_BSTR)
            K_THROW(K_ERROR_INVALID_VARIANT_TYPE);
        const int count = GetSafeArraySize(value);
        std::vector<std::wstring> values;
        values.reserve(static_cast<size_t>(count > 0 ? count : 0));
        for (LONG i = 0; i < count; ++i) {
            BSTR raw = nullptr;
            K_THROW_IF_FAILED(SafeArrayGetElement(V_ARRAY(&value), &i, &raw));
            // SafeArrayGetElement returns a copy that the caller must free. It gets its owner
            // before push_back, which can throw. A null element is read as an empty string.
            CKBstr item(raw);
            values.push_back(raw ? std::wstring(raw, SysStringLen(raw)) : std::wstring());
        }
        return values;
    }
    K_CATCH_RETHROW
}

// xsdType is set before the value is converted, so it can already be changed when a conversion
// throws; for an unsupported type, VT_EMPTY included, it stays as it was. The name is coarser than
// the VARIANT type: a VT_UI1 is written as "integer" and comes back as VT_I4, a VT_R4 comes back
// as VT_R8.
std::wstring CKVariant::ToXSDString(const VARIANT& value, std::wstring& xsdType)
{
    K_FUNCTION(L"CKVariant::ToXSDString");
    K_TRY {
        if (IsInteger(value)) {
            xsdType = L"integer";
            return CKStringFormater::Format(L"%I64d", ToInt(value));
        }
        if (IsFloat(value)) {
            xsdType = L"decimal";
            // XSD's own names: msvcrt would write "1.#INF00..." or "-1.#IND00...", which read back as 1 and -1.
            const double number = ToFloat(value);
            if (std::isnan(number))
                return L"NaN";
            if (std::isinf(number))
                return number > 0 ? L"INF" : L"-INF";
            // Fixed notation with 15 decimals: 0.5 gives "0.500000000000000", and 1e-20 gives
            // zero.
            return CKStringFormater::Format(L"%.15f", number);
        }
        switch (V_VT(&value)) {
        case VT_DATE:
            xsdType = L"dateTime";
            return CKTime::FormatW3CDate(V_DATE(&value));
        case VT_BSTR: {
            xsdType = L"string";
            std::wstring text = V_BSTR(&value) ? std::wstring(V_BSTR(&value)) : std::wstring();
            // XML 1.0 does not allow these control characters. Each is replaced one for one, so
            // the length stays the same.
            for (wchar_t& c : text)
                if (c >= 0x01 && c <= 0x1F && c != L'\t' && c != L'\n' && c != L'\r')
                    c = L'_';
            return text;
        }
        case VT_BOOL:
            xsdType = L"boolean";
            return V_BOOL(&value) ? L"true" : L"false";
        case VT_ARRAY | VT_I4:
            xsdType = L"integerlist";
            return JoinInts(VariantToIntVector(value));
        case VT_ARRAY | VT_BSTR: {
            xsdType = L"stringlist";
            const std::vector<std::wstring> items = VariantToStringVector(value);
            // The comma is the separator and there is no escape for it: an item "a,b" would come
            // back as two items, so the whole list is refused.
            for (const std::wstring& item : items)
                if (item.find(L',') != std::wstring::npos)
                    K_THROW(K_ERROR_INVALID_STRING_ARRAY_CHAR);
            return CKStringHelper::UnTokenizeString(items, L",");
        }
        case VT_ARRAY | VT_UI1:
            xsdType = L"base64binary";
            return ToBase64(value);
        default: {
            K_THROW(K_ERROR_UNSUPPORTED_VARIANT_TYPE, {L"VarType", CKStringHelper::IntToString(V_VT(&value))});
        }
        }
    }
    K_CATCH_RETHROW
}

// Type names are compared without regard to case, and an unknown one throws. Unreadable values
// mostly do not: "abc" gives 0 as an integer, false as a boolean and 0.0 as a dateTime.
VARIANT CKVariant::FromXSDString(const std::wstring& text, const std::wstring& xsdType)
{
    K_FUNCTION(L"CKVariant::FromXSDString");
    K_TRY {
        VARIANT v;
        VariantInit(&v);
        const wchar_t* type = xsdType.c_str();
        if (_wcsicmp(type, L"integer") == 0) {
            // wcstol sets errno on overflow but does not clear it, so an old ERANGE would send a
            // small number down the 64-bit branch. A long has 32 bits on Windows: "70000" gives
            // VT_I4, "3000000000" overflows and is read again as VT_I8.
            errno = 0;
            const long value = wcstol(text.c_str(), nullptr, 10);
            if (errno == ERANGE) {
                V_VT(&v) = VT_I8;
                V_I8(&v) = _wcstoi64(text.c_str(), nullptr, 10);
            } else {
                V_VT(&v) = VT_I4;
                V_I4(&v) = value;
            }
        } else if (_wcsicmp(type, L"decimal") == 0) {
            V_VT(&v) = VT_R8;
            // The names that ToXSDString writes are picked out first, since msvcrt's _wtof does
            // not know them. Unlike the type names, they must match in case.
            if (text == L"INF" || text == L"+INF")
                V_R8(&v) = std::numeric_limits<double>::infinity();
            else if (text == L"-INF")
                V_R8(&v) = -std::numeric_limits<double>::infinity();
            else if (text == L"NaN")
                V_R8(&v) = std::numeric_limits<double>::quiet_NaN();
            else
                V_R8(&v) = _wtof(text.c_str());
        } else if (_wcsicmp(type, L"string") == 0) {
            BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (!b)
                K_THROW_HR(E_OUTOFMEMORY);
            V_VT(&v) = VT_BSTR;
            V_BSTR(&v) = b;
        } else if (_wcsicmp(type, L"boolean") == 0) {
            V_VT(&v) = VT_BOOL;
            // VARIANT_TRUE is -1, so the result of the comparison cannot be stored directly.
            V_BOOL(&v) = (_wcsicmp(text.c_str(), L"true") == 0 || text == L"1") ? VARIANT_TRUE : VARIANT_FALSE;
        } else if (_wcsicmp(type, L"dateTime") == 0) {
            const DATE date = CKTime::ParseW3CDate(text);
            V_VT(&v) = VT_DATE;
            V_DATE(&v) = date;
        } else if (_wcsicmp(type, L"base64binary") == 0) {
            v = FromBase64(text);
        } else if (_wcsicmp(type, L"integerlist") == 0) {
            std::vector<int> values;
            // Empty items vanish, so "1,,3" gives 1 and 3. wcstol limits values that are too
            // large: "3000000000" becomes 2147483647 here, with no switch to 64 bits.
            for (const std::wstring& item : CKStringHelper::TokenizeString(text, L","))
                values.push_back(static_cast<int>(wcstol(item.c_str(), nullptr, 10)));
            v = IntVectorToVariant(values);
        } else if (_wcsicmp(type, L"stringlist") == 0) {
            // Empty text gives an array without elements, which is also what ToXSDString writes
            // for one.
            v = StringVectorToVariant(CKStringHelper::TokenizeString(text, L","));
        } else {
            K_THROW(K_ERROR_UNSUPPORTED_XSD_TYPE, {L"XSDType", xsdType});
        }
        return v;
    }
    K_CATCH_RETHROW
}
