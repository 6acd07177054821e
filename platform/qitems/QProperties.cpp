/*
 * Passes the calls on a property collection to the CQItemData it holds, turning the BSTR arguments
 * into views and putting the namespace before the name. Results of reads and writes by name go
 * back to the caller unchanged. GetProperty instead fetches a whole property into a local copy and
 * hands out its three parts.
 */
#include "QProperties.h"

#include "QItem.h"

STDMETHODIMP CQProperties::InterfaceSupportsErrorInfo(REFIID iid)
{
    return IsEqualIID(iid, IID_IQProperties) ? S_OK : S_FALSE;
}

STDMETHODIMP CQProperties::get_Item(BSTR name, BSTR ns, VARIANT* value)
{
    return m_data.Get(QView(ns), QView(name), value);
}

STDMETHODIMP CQProperties::put_Item(BSTR name, BSTR ns, VARIANT value)
{
    return m_data.Set(QView(ns), QView(name), value);
}

STDMETHODIMP CQProperties::Add(VARIANT value, BSTR name, BSTR ns)
{
    return m_data.Set(QView(ns), QView(name), value);
}

STDMETHODIMP CQProperties::Exists(BSTR name, BSTR ns, VARIANT_BOOL* exists)
{
    if (!exists) return E_POINTER;
    *exists = m_data.Exists(QView(ns), QView(name)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CQProperties::Remove(BSTR name, BSTR ns)
{
    m_data.Remove(QView(ns), QView(name));
    return S_OK;
}

STDMETHODIMP CQProperties::get_Count(long* count)
{
    if (!count) return E_POINTER;
    *count = m_data.Count();
    return S_OK;
}

STDMETHODIMP CQProperties::GetProperty(long index, BSTR* name, BSTR* ns, VARIANT* value)
{
    if (!name || !ns || !value) return E_POINTER;
    *name = nullptr;
    *ns = nullptr;
    // The outputs are emptied before the lookup, so a bad index leaves the caller nothing to free.
    VariantInit(value);
    SQProperty property;
    HRESULT hr = m_data.GetAt(index, property);
    if (FAILED(hr)) return AtlReportError(CLSID_QItem, L"No property at this index.", IID_IQProperties, hr);
    // Both texts are copied before the value is detached; if that fails, the CComBSTRs free them.
    CComBSTR nameText(property.name.c_str()), nsText(property.ns.c_str());
    hr = property.value.Detach(value);
    if (FAILED(hr)) return hr;
    *name = nameText.Detach();
    *ns = nsText.Detach();
    return S_OK;
}
