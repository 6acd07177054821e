#include "QItemData.h"

std::wstring QNewItemId()
{
    GUID guid = {};
    CoCreateGuid(&guid);
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    std::wstring id(text);
    id = id.substr(1, id.size() - 2); // without braces, lower case
    for (wchar_t& c : id) c = static_cast<wchar_t>(towlower(c));
    return id;
}

CQItemData::CQItemData() : m_id(QNewItemId()) {}

std::wstring CQItemData::GetId() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_id;
}

void CQItemData::SetId(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_id = id;
}

std::wstring CQItemData::GetKind() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_kind;
}

void CQItemData::SetKind(const std::wstring& kind)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_kind = kind;
}

HRESULT CQItemData::Set(const std::wstring& ns, const std::wstring& name, const VARIANT& value)
{
    CComVariant copy;
    HRESULT hr = VariantCopyInd(&copy, const_cast<VARIANT*>(&value));
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(m_lock);
    for (SQProperty& property : m_properties) {
        if (property.name == name && property.ns == ns) {
            copy.Detach(&property.value);
            return S_OK;
        }
    }
    m_properties.push_back({ns, name, CComVariant()});
    copy.Detach(&m_properties.back().value);
    return S_OK;
}

HRESULT CQItemData::Get(const std::wstring& ns, const std::wstring& name, VARIANT* value) const
{
    if (!value) return E_POINTER;
    VariantInit(value);
    std::lock_guard<std::mutex> lock(m_lock);
    for (const SQProperty& property : m_properties) {
        if (property.name == name && property.ns == ns)
            return VariantCopy(value, const_cast<CComVariant*>(&property.value));
    }
    return S_OK;
}

bool CQItemData::Exists(const std::wstring& ns, const std::wstring& name) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const SQProperty& property : m_properties) {
        if (property.name == name && property.ns == ns) return true;
    }
    return false;
}

void CQItemData::Remove(const std::wstring& ns, const std::wstring& name)
{
    CComVariant dropped; // released after the lock is left
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_properties.begin(); it != m_properties.end(); ++it) {
        if (it->name == name && it->ns == ns) {
            dropped.Attach(&it->value);
            m_properties.erase(it);
            return;
        }
    }
}

long CQItemData::Count() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<long>(m_properties.size());
}

HRESULT CQItemData::GetAt(long index, SQProperty& property) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_properties.size()) return DISP_E_BADINDEX;
    property = m_properties[static_cast<size_t>(index)];
    return S_OK;
}

std::vector<SQProperty> CQItemData::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_properties;
}

void CQItemData::Replace(const std::wstring& id, const std::wstring& kind, std::vector<SQProperty> properties)
{
    std::vector<SQProperty> old;
    std::lock_guard<std::mutex> lock(m_lock);
    m_id = id;
    m_kind = kind;
    old.swap(m_properties);
    m_properties.swap(properties);
}
