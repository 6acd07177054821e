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

// A text in an item's block, placed by the distance of its start from the block's end (in
// characters): a grown block keeps every text at the same distance.
struct SQText {
    UINT32 end;
    UINT32 length;
};

class CQItemData {
public:
    CQItemData() = default;
    ~CQItemData();
    CQItemData(const CQItemData&) = delete;
    CQItemData& operator=(const CQItemData&) = delete;

    // A new item's id is made when it is first asked for, unless one was set before.
    std::wstring GetId();
    HRESULT SetId(std::wstring_view id);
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
    // Fills this new, still unshared item with the state of source, its block copied as it
    // stands: texts as they are, other values copied, objects shared. Source is given an id
    // first when it has none, so both carry the same one.
    HRESULT CopyFrom(CQItemData& source);
    // Replaces each value that is an object by what make gives for it (make returns a new VARIANT
    // in its second argument). Called on a new item no other thread can reach yet.
    template <class Make>
    HRESULT ReplaceObjects(Make make);
    HRESULT Replace(const std::wstring& id, const std::wstring& kind, std::vector<SQProperty> properties);

private:
    // A value that is a text is kept in the block (see QItemData.cpp), any other as a VARIANT
    // of its own.
    struct SEntry {
        SQText ns;
        SQText name;
        VARIANT value;
    };

    // One block holds the entries from its start and the texts (id, namespace URIs, names and
    // text values) from its end; the first block is part of the item, larger ones are allocated.
    // Properties of one namespace share its text. Texts left by a removal or a replacement stay
    // unused until the block is rebuilt. Called with the lock held.
    SEntry* Entries() const { return reinterpret_cast<SEntry*>(m_block); }
    const wchar_t* TextEnd() const { return reinterpret_cast<const wchar_t*>(m_block + m_capacity); }
    std::wstring_view View(SQText text) const { return {TextEnd() - text.end, text.length}; }
    // The entry of the property, or m_count; nsFound and nsText tell an entry's text of the same
    // namespace, to be shared.
    size_t Find(std::wstring_view ns, std::wstring_view name, bool& nsFound, SQText& nsText) const;
    // Room for more entries and characters: a larger block, the texts kept at their distances.
    HRESULT Reserve(size_t entries, size_t characters);
    // The texts still used packed again, when the unused ones are many; changes their places.
    void CompactIfWasteful();
    SQText AddText(std::wstring_view text);
    void DropText(SQText text) { m_unusedText += text.length; }
    HRESULT CopyOut(const SEntry& entry, VARIANT* value) const;
    // Empties the item; the values that own something go to dropped, to be released after the lock.
    void TakeAll(std::vector<CComVariant>& dropped);
    void FreeBlock();

    static constexpr size_t kInlineBytes = 512;

    mutable CQLock m_lock;
    std::wstring m_kind;
    bool m_hasId = false;
    SQText m_id = {0, 0};
    BYTE* m_block = m_inline;
    size_t m_capacity = kInlineBytes;
    size_t m_count = 0;
    size_t m_usedText = 0;   // characters from the block's end
    size_t m_unusedText = 0; // characters of them no longer used
    alignas(8) BYTE m_inline[kInlineBytes];
};

template <class Make>
HRESULT CQItemData::ReplaceObjects(Make make)
{
    SEntry* entries = Entries();
    for (size_t i = 0; i < m_count; ++i) {
        VARIANT& value = entries[i].value;
        if ((value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) || !value.punkVal) continue;
        VARIANT made;
        HRESULT hr = make(value, &made);
        if (FAILED(hr)) return hr;
        value.punkVal->Release();
        value = made;
    }
    return S_OK;
}

std::wstring QNewItemId();
