// The state of one item: id, kind and its properties (namespace URI, name, VARIANT) in the
// order they were first set. Guarded by its own lock; values are copied in and out.
#pragma once
#include <atlbase.h>

#include <string>
#include <string_view>
#include <vector>

#include "QLock.h"

struct SQProperty {
    std::wstring ns;
    std::wstring name;
    CComVariant value;
};

class CQItemData {
public:
    CQItemData() = default;

    // A new item's id is made when it is first asked for, unless one was set before.
    std::wstring GetId() const;
    void SetId(std::wstring_view id);
    std::wstring GetKind() const;
    void SetKind(std::wstring_view kind);

    // Values are stored with their type kept; by-reference values are stored dereferenced.
    HRESULT Set(std::wstring_view ns, std::wstring_view name, const VARIANT& value);
    HRESULT Get(std::wstring_view ns, std::wstring_view name, VARIANT* value) const; // VT_EMPTY when absent
    bool Exists(std::wstring_view ns, std::wstring_view name) const;
    void Remove(std::wstring_view ns, std::wstring_view name);
    long Count() const;
    HRESULT GetAt(long index, SQProperty& property) const;

    std::vector<SQProperty> Snapshot() const;
    void Replace(const std::wstring& id, const std::wstring& kind, std::vector<SQProperty> properties);

private:
    // Names and namespace URIs are slices of one text per item; properties of one namespace
    // share its slice. Removed properties leave their slices unused until the text is rebuilt.
    struct SEntry {
        size_t nsOffset;
        size_t nsLength;
        size_t nameOffset;
        size_t nameLength;
        CComVariant value;
    };

    std::wstring_view Slice(size_t offset, size_t length) const { return {m_names.data() + offset, length}; }
    // The entry of the property, or m_entries.size(); nsOffset gets the slice of an entry of the
    // same namespace, or npos. Called with the lock held.
    size_t Find(std::wstring_view ns, std::wstring_view name, size_t& nsOffset) const;
    void RebuildNames();

    mutable CQLock m_lock;
    mutable std::wstring m_id;
    mutable bool m_hasId = false;
    std::wstring m_kind;
    std::wstring m_names;
    size_t m_unusedNames = 0;
    std::vector<SEntry> m_entries;
};

std::wstring QNewItemId();
