// OLE Automation VARIANT helpers: type tests, numeric reads, one-dimensional SAFEARRAYs,
// display text and the XSD typed text form of item properties. Returned VARIANTs belong to
// the caller, who clears them.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

class CKVariant {
public:
    static bool IsInteger(const VARIANT& value);
    static bool IsFloat(const VARIANT& value);
    static bool IsObject(const VARIANT& value);
    static LONGLONG ToInt(const VARIANT& value);
    static double ToFloat(const VARIANT& value);
    static std::wstring ToString(const VARIANT& value);
    static int GetSafeArraySize(const VARIANT& value);
    static VARIANT StringVectorToVariant(const std::vector<std::wstring>& values);
    static VARIANT IntVectorToVariant(const std::vector<int>& values);
    static std::vector<int> VariantToIntVector(const VARIANT& value);
    static std::vector<std::wstring> VariantToStringVector(const VARIANT& value);
    static std::wstring ToXSDString(const VARIANT& value, std::wstring& xsdType);
    static VARIANT FromXSDString(const std::wstring& text, const std::wstring& xsdType);
};
