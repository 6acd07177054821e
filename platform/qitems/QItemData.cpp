#include "QItemData.h"

#include <unordered_map>

namespace {

typedef CComCritSecLock<CQLock> CQLockHolder;

constexpr size_t kFirstEntries = 8;
constexpr size_t kFirstNameCharacters = 128;

// A copy for storage: by-reference values dereferenced. Values that own nothing are copied as
// they are, without a call into OLE Automation.
HRESULT CopyIn(const VARIANT& value, CComVariant& copy)
{
    switch (value.vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BOOL: case VT_ERROR:
        static_cast<VARIANT&>(copy) = value;
        return S_OK;
    default:
        return VariantCopyInd(&copy, const_cast<VARIANT*>(&value));
    }
}

} // namespace

std::wstring QNewItemId()
{
    GUID guid = {};
    CoCreateGuid(&guid);
    // 8-4-4-4-12 lower-case hex digits, without braces.
    static const wchar_t kDigits[] = L"0123456789abcdef";
    BYTE bytes[16];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(guid.Data1 >> (24 - 8 * i));
    bytes[4] = static_cast<BYTE>(guid.Data2 >> 8);
    bytes[5] = static_cast<BYTE>(guid.Data2);
    bytes[6] = static_cast<BYTE>(guid.Data3 >> 8);
    bytes[7] = static_cast<BYTE>(guid.Data3);
    for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.Data4[i];
    std::wstring id;
    id.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += L'-';
        id += kDigits[bytes[i] >> 4];
        id += kDigits[bytes[i] & 0xF];
    }
    return id;
}

std::wstring CQItemData::GetId() const
{
    CQLockHolder lock(m_lock);
    if (!m_hasId) {
        m_id = QNewItemId();
        m_hasId = true;
    }
    return m_id;
}

void CQItemData::SetId(std::wstring_view id)
{
    CQLockHolder lock(m_lock);
    m_id.assign(id.data(), id.size());
    m_hasId = true;
}

std::wstring CQItemData::GetKind() const
{
    CQLockHolder lock(m_lock);
    return m_kind;
}

void CQItemData::SetKind(std::wstring_view kind)
{
    CQLockHolder lock(m_lock);
    m_kind.assign(kind.data(), kind.size());
}

size_t CQItemData::Find(std::wstring_view ns, std::wstring_view name, size_t& nsOffset) const
{
    nsOffset = std::wstring_view::npos;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const SEntry& entry = m_entries[i];
        if (entry.nsLength != ns.size()) continue;
        if (entry.nsOffset != nsOffset) {
            if (Slice(entry.nsOffset, entry.nsLength) != ns) continue;
            nsOffset = entry.nsOffset;
        }
        if (Slice(entry.nameOffset, entry.nameLength) == name) return i;
    }
    return m_entries.size();
}

void CQItemData::RebuildNames()
{
    std::wstring names;
    names.reserve(m_names.size() - m_unusedNames);
    size_t lastOld = std::wstring_view::npos, lastNew = 0;
    for (SEntry& entry : m_entries) {
        // Entries of one namespace usually follow each other: one slice for each run.
        if (entry.nsOffset != lastOld) {
            lastOld = entry.nsOffset;
            lastNew = names.size();
            names.append(Slice(entry.nsOffset, entry.nsLength));
        }
        entry.nsOffset = lastNew;
        const size_t nameOffset = names.size();
        names.append(Slice(entry.nameOffset, entry.nameLength));
        entry.nameOffset = nameOffset;
    }
    m_names.swap(names);
    m_unusedNames = 0;
}

HRESULT CQItemData::Set(std::wstring_view ns, std::wstring_view name, const VARIANT& value)
{
    CComVariant copy;
    HRESULT hr = CopyIn(value, copy);
    if (FAILED(hr)) return hr;
    CQLockHolder lock(m_lock);
    size_t nsOffset = 0;
    const size_t index = Find(ns, name, nsOffset);
    if (index < m_entries.size()) {
        copy.Detach(&m_entries[index].value);
        return S_OK;
    }
    if (m_entries.capacity() == 0) m_entries.reserve(kFirstEntries);
    if (m_names.capacity() < kFirstNameCharacters) m_names.reserve(kFirstNameCharacters);
    if (nsOffset == std::wstring_view::npos) {
        nsOffset = m_names.size();
        m_names.append(ns);
    }
    const size_t nameOffset = m_names.size();
    m_names.append(name);
    m_entries.push_back({nsOffset, ns.size(), nameOffset, name.size(), std::move(copy)});
    return S_OK;
}

HRESULT CQItemData::Get(std::wstring_view ns, std::wstring_view name, VARIANT* value) const
{
    if (!value) return E_POINTER;
    VariantInit(value);
    CQLockHolder lock(m_lock);
    size_t nsOffset = 0;
    const size_t index = Find(ns, name, nsOffset);
    if (index == m_entries.size()) return S_OK;
    return VariantCopy(value, const_cast<CComVariant*>(&m_entries[index].value));
}

bool CQItemData::Exists(std::wstring_view ns, std::wstring_view name) const
{
    CQLockHolder lock(m_lock);
    size_t nsOffset = 0;
    return Find(ns, name, nsOffset) < m_entries.size();
}

void CQItemData::Remove(std::wstring_view ns, std::wstring_view name)
{
    CComVariant dropped; // released after the lock is left
    CQLockHolder lock(m_lock);
    size_t nsOffset = 0;
    const size_t index = Find(ns, name, nsOffset);
    if (index == m_entries.size()) return;
    const SEntry& entry = m_entries[index];
    m_unusedNames += entry.nameLength;
    bool shared = false;
    for (size_t i = 0; i < m_entries.size() && !shared; ++i)
        shared = i != index && m_entries[i].nsOffset == entry.nsOffset;
    if (!shared) m_unusedNames += entry.nsLength;
    dropped.Attach(&m_entries[index].value);
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    if (m_entries.empty()) {
        m_names.clear();
        m_unusedNames = 0;
    } else if (m_unusedNames > m_names.size() / 2) {
        RebuildNames();
    }
}

long CQItemData::Count() const
{
    CQLockHolder lock(m_lock);
    return static_cast<long>(m_entries.size());
}

HRESULT CQItemData::GetAt(long index, SQProperty& property) const
{
    CQLockHolder lock(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return DISP_E_BADINDEX;
    const SEntry& entry = m_entries[static_cast<size_t>(index)];
    property.ns.assign(Slice(entry.nsOffset, entry.nsLength));
    property.name.assign(Slice(entry.nameOffset, entry.nameLength));
    property.value = entry.value;
    return S_OK;
}

std::vector<SQProperty> CQItemData::Snapshot() const
{
    CQLockHolder lock(m_lock);
    std::vector<SQProperty> properties;
    properties.reserve(m_entries.size());
    for (const SEntry& entry : m_entries) {
        properties.push_back({std::wstring(Slice(entry.nsOffset, entry.nsLength)),
                              std::wstring(Slice(entry.nameOffset, entry.nameLength)), entry.value});
    }
    return properties;
}

void CQItemData::Replace(const std::wstring& id, const std::wstring& kind, std::vector<SQProperty> properties)
{
    // Taken as they come (a repeated name stays repeated; the first one is found), built apart
    // and swapped in, so the old values are released after the lock is left.
    std::wstring names;
    std::vector<SEntry> entries;
    entries.reserve(properties.size());
    std::unordered_map<std::wstring_view, size_t> namespaces;
    for (SQProperty& property : properties) {
        const auto known = namespaces.emplace(property.ns, names.size());
        if (known.second) names.append(property.ns);
        const size_t nameOffset = names.size();
        names.append(property.name);
        entries.push_back({known.first->second, property.ns.size(), nameOffset, property.name.size(),
                           std::move(property.value)});
    }
    CQLockHolder lock(m_lock);
    m_id = id;
    m_hasId = true;
    m_kind = kind;
    m_names.swap(names);
    m_unusedNames = 0;
    m_entries.swap(entries);
}
