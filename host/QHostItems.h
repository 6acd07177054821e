// The item library as the host's rounds use it: properties by name and namespace, item ids, list
// arguments.
#pragma once
#include <string>

#include "QItemsLib.h"

namespace qhost {

// The VARIANT of an optional argument left out.
inline _variant_t Missing()
{
    _variant_t missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    return missing;
}

inline std::wstring IdOf(const QItemsLib::IQItemPtr& item)
{
    const _bstr_t id = item->GetID();
    return id.length() ? static_cast<const wchar_t*>(id) : L"";
}

// A property's text, "" when the item lacks it.
inline std::wstring Text(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns)
{
    QItemsLib::IQPropertiesPtr properties = item->GetProperties();
    if (properties->Exists(name, ns) == VARIANT_FALSE) return L"";
    _variant_t value = properties->GetItem(name, ns);
    if (FAILED(VariantChangeType(&value, &value, 0, VT_BSTR)) || !value.bstrVal) return L"";
    return value.bstrVal;
}

inline void Put(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns, const _variant_t& value)
{
    item->GetProperties()->PutItem(name, ns, value);
}

} // namespace qhost
