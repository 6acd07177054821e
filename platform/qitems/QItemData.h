// The state of one item: id, kind and its properties (namespace URI, name, VARIANT) in the
// order they were first set. Guarded by its own lock; values are copied in and out.
#pragma once
#include <atlbase.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SQProperty {
    std::wstring ns;
    std::wstring name;
    CComVariant value;
};

class CQItemData {
public:
    CQItemData();

    std::wstring GetId() const;
    void SetId(const std::wstring& id);
    std::wstring GetKind() const;
    void SetKind(const std::wstring& kind);

    // Values are stored with their type kept; by-reference values are stored dereferenced.
    HRESULT Set(const std::wstring& ns, const std::wstring& name, const VARIANT& value);
    HRESULT Get(const std::wstring& ns, const std::wstring& name, VARIANT* value) const; // VT_EMPTY when absent
    bool Exists(const std::wstring& ns, const std::wstring& name) const;
    void Remove(const std::wstring& ns, const std::wstring& name);
    long Count() const;
    HRESULT GetAt(long index, SQProperty& property) const;

    std::vector<SQProperty> Snapshot() const;
    void Replace(const std::wstring& id, const std::wstring& kind, std::vector<SQProperty> properties);

private:
    mutable std::mutex m_lock;
    std::wstring m_id;
    std::wstring m_kind;
    std::vector<SQProperty> m_properties;
};

std::wstring QNewItemId();
