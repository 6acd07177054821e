/*
 * Keeps an item's id and properties in one block that starts inside the object and moves to larger
 * pooled blocks as it grows. Entries fill it from the front and texts from the back, and Reserve
 * must have made room before AddText or a new entry is written. A text replaced or removed is
 * merely counted as unused until CompactIfWasteful packs the rest, which changes their places, so
 * a place found before packing must not be used after it. Set, Remove and Replace take old values
 * out under the lock and release them once it is left.
 */
#include "QItemData.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "QBlockPool.h"
#include "QItem.h"

namespace {

// Unlocks in its destructor, so a local declared before the holder is destroyed after the unlock;
// Set, Remove and Replace rely on that order.
typedef CComCritSecLock<CQLock> CQLockHolder;

// A text value kept in the block: VT_BSTR marked in a field a BSTR leaves unused, its place in
// the block where the pointer would be. Never handed out as it stands.
constexpr WORD kKeptText = 0x5154;
static_assert(sizeof(SQText) <= sizeof(LONGLONG), "a kept text's place fits a VARIANT");

// Unused texts are packed away once they are more than half and at least this many characters.
constexpr size_t kWasteToCompact = 64;
// The first allocated block, twice the item's own, is the one most items that grow end with:
// released ones are kept for reuse.
constexpr size_t kKeptBlockBytes = 1024;
constexpr size_t kKeptBlocks = 16384;

CQBlockPool& BlockPool()
{
    static CQBlockPool pool(kKeptBlockBytes, kKeptBlocks);
    return pool;
}

// Blocks stay far below the sizes at which their arithmetic could overflow.
constexpr ULONGLONG kMaxBlockBytes = 0x40000000;

bool IsKept(const VARIANT& value)
{
    // Both tests are needed: in a VT_DECIMAL the bytes of wReserved1 hold scale and sign, so the
    // mark alone proves nothing.
    return value.vt == VT_BSTR && value.wReserved1 == kKeptText;
}

SQText KeptPlace(const VARIANT& value)
{
    SQText text;
    memcpy(&text, &value.llVal, sizeof text);
    return text;
}

VARIANT Kept(SQText text)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.wReserved1 = kKeptText;
    memcpy(&value.llVal, &text, sizeof text);
    return value;
}

// The text of a value the block can keep: a BSTR that is not null and holds whole characters.
bool KeepableText(const VARIANT& value, std::wstring_view& text)
{
    BSTR string = nullptr;
    if (value.vt == VT_BSTR)
        string = value.bstrVal;
    else if (value.vt == (VT_BSTR | VT_BYREF) && value.pbstrVal)
        string = *value.pbstrVal;
    const UINT bytes = QByteLength(string);
    // A BSTR made by byte length can hold, say, 3 bytes; a length in characters would lose the
    // last one, so such a string is stored as an ordinary VARIANT. The view returned points into
    // the caller's string and lives no longer than it.
    if (!string || bytes % sizeof(OLECHAR) != 0) return false;
    text = std::wstring_view(string, bytes / sizeof(OLECHAR));
    return true;
}

bool OwnsNothing(VARTYPE type)
{
    // The type is compared whole, so one with a VT_BYREF or VT_ARRAY flag ends in the default
    // case, as does VT_DECIMAL.
    switch (type) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BOOL: case VT_ERROR:
        return true;
    default:
        return false;
    }
}

bool IsObject(const VARIANT& value)
{
    return value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH;
}

// Releases what a stored value owns; objects (an event's item) without a call into OLE Automation.
void ClearStored(VARIANT& value)
{
    if (IsObject(value)) {
        if (value.punkVal) value.punkVal->Release();
        value.vt = VT_EMPTY;
    } else if (!OwnsNothing(value.vt)) {
        VariantClear(&value);
    }
}

// Texts compared by their bytes: the library's wmemcmp goes a character at a time.
bool SameText(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(wchar_t)) == 0;
}

// A copy for storage: by-reference values dereferenced. Values that own nothing are copied as
// they are, objects with a reference of their own, without a call into OLE Automation.
HRESULT CopyIn(const VARIANT& value, CComVariant& copy)
{
    if (OwnsNothing(value.vt)) {
        static_cast<VARIANT&>(copy) = value;
    } else if (IsObject(value)) {
        static_cast<VARIANT&>(copy) = value;
        if (copy.punkVal) copy.punkVal->AddRef();
    } else {
        HRESULT hr = VariantCopyInd(&copy, const_cast<VARIANT*>(&value));
        if (FAILED(hr)) return hr;
    }
    if (copy.vt == VT_BSTR) copy.wReserved1 = 0; // never taken for a kept text
    return S_OK;
}

// The value taken out of its owner, which is left empty.
VARIANT Take(CComVariant& owner)
{
    VARIANT value = owner;
    // Resetting the type is enough: the bits returned now own the value, and owner's destructor
    // finds nothing to release.
    owner.vt = VT_EMPTY;
    return value;
}

} // namespace

std::wstring QNewItemId()
{
    GUID guid = {};
    CoCreateGuid(&guid);
    // 8-4-4-4-12 lower-case hex digits, without braces.
    static const wchar_t kDigits[] = L"0123456789abcdef";
    BYTE bytes[16];
    // Data1 to Data3 are numbers, so they are taken apart from the high byte down: 0x12345678
    // gives 12 34 56 78, whatever the order in memory.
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

CQItemData::~CQItemData()
{
    SEntry* entries = Entries();
    for (size_t i = 0; i < m_count; ++i) {
        // A kept text has type VT_BSTR but a place where the pointer would be, so VariantClear
        // would free a wild address; these texts go with the block.
        if (!IsKept(entries[i].value)) ClearStored(entries[i].value);
    }
    FreeBlock();
}

void CQItemData::FreeBlock()
{
    // The inline block is part of the object and must not reach the pool. Nothing in the block is
    // released here, so callers move or clear its contents first.
    if (m_block != m_inline) BlockPool().Give(m_block, m_capacity);
    m_block = m_inline;
    m_capacity = kInlineBytes;
}

SQText CQItemData::AddText(std::wstring_view text)
{
    // The count is raised first because a place is the distance to the text's start. In an empty
    // block a text of 5 characters gets end 5, length 5; a following one of 3 gets end 8, length
    // 3. There is no test for room here: Reserve must have covered the characters.
    m_usedText += text.size();
    const SQText place = {static_cast<UINT32>(m_usedText), static_cast<UINT32>(text.size())};
    wmemcpy(const_cast<wchar_t*>(TextEnd()) - place.end, text.data(), text.size());
    return place;
}

HRESULT CQItemData::Reserve(size_t entries, size_t characters)
{
    const ULONGLONG needed = (static_cast<ULONGLONG>(m_count) + entries) * sizeof(SEntry) +
                             (static_cast<ULONGLONG>(m_usedText) + characters) * sizeof(wchar_t);
    if (needed <= m_capacity) return S_OK;
    if (needed > kMaxBlockBytes) return E_OUTOFMEMORY;
    // From 512 bytes a need of 600 gives 1024, twice the old size; a need of 1500 is more than
    // that and is rounded up to a multiple of 8, 1504.
    const size_t capacity =
        static_cast<size_t>(std::max<ULONGLONG>(static_cast<ULONGLONG>(m_capacity) * 2, (needed + 7) & ~7ULL));
    BYTE* block = static_cast<BYTE*>(BlockPool().Take(capacity));
    if (!block) return E_OUTOFMEMORY;
    const size_t textBytes = m_usedText * sizeof(wchar_t);
    memcpy(block, m_block, m_count * sizeof(SEntry));
    // The texts keep their distance from the new end, so no place in the entries or m_id has to
    // change. Both copies come before FreeBlock gives the old block away; pointers from Entries()
    // and views taken earlier are stale afterwards.
    memcpy(block + capacity - textBytes, m_block + m_capacity - textBytes, textBytes);
    FreeBlock();
    m_block = block;
    m_capacity = capacity;
    return S_OK;
}

void CQItemData::CompactIfWasteful()
{
    // m_usedText includes the unused characters. With 70 unused of 130, 140 is more than 130 and
    // packing goes ahead; with 70 of 200 it does not.
    if (m_unusedText < kWasteToCompact || m_unusedText * 2 <= m_usedText) return;
    // The texts still used, in their order, packed into a copy from its end (a namespace once
    // for the entries that share it), then written back at the block's end.
    std::vector<wchar_t> packed;
    size_t placed = 0;
    const auto pack = [&](SQText text, bool write) {
        placed += text.length;
        if (write) wmemcpy(packed.data() + packed.size() - placed, View(text).data(), text.length);
        return SQText{static_cast<UINT32>(placed), text.length};
    };
    SEntry* entries = Entries();
    // The first pass adds up lengths to size packed, the second copies. Both must visit the texts
    // in the same order, or the places would not match. The texts in the block stay untouched
    // until the end, so View still finds them by their old places.
    for (const bool write : {false, true}) {
        if (write) {
            packed.resize(placed);
            placed = 0;
        }
        std::vector<std::pair<UINT32, UINT32>> namespaces; // old distance -> new, for shared texts
        const SQText id = m_hasId ? pack(m_id, write) : m_id;
        for (size_t i = 0; i < m_count; ++i) {
            SEntry& entry = entries[i];
            // Entries that share a namespace hold the same old distance: its text is packed for
            // the first of them, and the rest take over the new distance. A copy for each would
            // undo the sharing.
            const auto known = std::find_if(namespaces.begin(), namespaces.end(),
                                            [&](const std::pair<UINT32, UINT32>& n) { return n.first == entry.ns.end; });
            SQText ns = entry.ns;
            if (known != namespaces.end()) {
                ns.end = known->second;
            } else {
                ns = pack(entry.ns, write);
                namespaces.emplace_back(entry.ns.end, ns.end);
            }
            const SQText name = pack(entry.name, write);
            const bool kept = IsKept(entry.value);
            const SQText value = kept ? pack(KeptPlace(entry.value), write) : SQText{0, 0};
            if (write) {
                entry.ns = ns;
                entry.name = name;
                if (kept) entry.value = Kept(value);
            }
        }
        if (write) m_id = id;
    }
    // The packed texts are no longer than the ones they replace, so they fit without Reserve.
    wmemcpy(const_cast<wchar_t*>(TextEnd()) - packed.size(), packed.data(), packed.size());
    m_usedText = packed.size();
    m_unusedText = 0;
}

HRESULT CQItemData::CopyOut(const SEntry& entry, VARIANT* value) const
{
    if (!IsKept(entry.value)) return VariantCopy(value, const_cast<VARIANT*>(&entry.value));
    const std::wstring_view text = View(KeptPlace(entry.value));
    // The string is made before value is cleared, so a failed allocation leaves value as it was.
    // The length is passed because a text may contain null characters.
    BSTR string = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!string) return E_OUTOFMEMORY;
    VariantClear(value);
    value->vt = VT_BSTR;
    value->bstrVal = string;
    return S_OK;
}

void CQItemData::TakeAll(std::vector<CComVariant>& dropped)
{
    SEntry* entries = Entries();
    for (size_t i = 0; i < m_count; ++i) {
        if (!IsKept(entries[i].value)) {
            // Ownership moves with the bits: m_count is reset below, so the entries left in the
            // block are not looked at again.
            dropped.emplace_back();
            static_cast<VARIANT&>(dropped.back()) = entries[i].value;
        }
    }
    m_count = 0;
    m_usedText = 0;
    m_unusedText = 0;
    m_hasId = false;
}

std::wstring CQItemData::GetId()
{
    CQLockHolder lock(m_lock);
    if (!m_hasId) {
        const std::wstring id = QNewItemId();
        if (FAILED(Reserve(0, id.size()))) return id;
        m_id = AddText(id);
        m_hasId = true;
    }
    return std::wstring(View(m_id));
}

HRESULT CQItemData::SetId(std::wstring_view id)
{
    CQLockHolder lock(m_lock);
    if (m_hasId) {
        // The old id stops counting before the packing, so CompactIfWasteful leaves it out.
        DropText(m_id);
        m_hasId = false;
        CompactIfWasteful();
    }
    HRESULT hr = Reserve(0, id.size());
    if (FAILED(hr)) return hr;
    m_id = AddText(id);
    m_hasId = true;
    return S_OK;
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

size_t CQItemData::Find(std::wstring_view ns, std::wstring_view name, bool& nsFound, SQText& nsText) const
{
    nsFound = false;
    const SEntry* entries = Entries();
    for (size_t i = 0; i < m_count; ++i) {
        const SEntry& entry = entries[i];
        // Once the namespace is known, an entry whose namespace has the same length and distance
        // shares that very text, so its characters are not compared again.
        if (entry.ns.length != ns.size()) continue;
        if (!nsFound || entry.ns.end != nsText.end) {
            if (!SameText(View(entry.ns), ns)) continue;
            nsFound = true;
            nsText = entry.ns;
        }
        if (entry.name.length == name.size() && SameText(View(entry.name), name)) return i;
    }
    return m_count;
}

HRESULT CQItemData::Set(std::wstring_view ns, std::wstring_view name, const VARIANT& value)
{
    std::wstring_view text;
    // The value is copied before the lock is taken, as that can fail or call into an object. A
    // text to be kept is not copied yet; the view points into value until AddText.
    const bool keep = KeepableText(value, text);
    CComVariant copy;
    if (!keep) {
        HRESULT hr = CopyIn(value, copy);
        if (FAILED(hr)) return hr;
    }
    CComVariant dropped; // the value replaced, released after the lock is left
    CQLockHolder lock(m_lock);
    // Packing comes before Find, since it moves texts and would make nsText stale.
    CompactIfWasteful();
    bool nsFound = false;
    SQText nsText = {0, 0};
    const size_t index = Find(ns, name, nsFound, nsText);
    const bool found = index < m_count;
    // A new property with a namespace of 5 characters, a name of 4 and a text of 5 needs 14; a
    // second one in that namespace with a name of 1 and a number as value needs 1.
    const size_t characters = (keep ? text.size() : 0) + (found ? 0 : name.size() + (nsFound ? 0 : ns.size()));
    // The last step that can fail, so an error leaves the properties as they were. It may move the
    // block, which is why Entries() is called after it.
    HRESULT hr = Reserve(found ? 0 : 1, characters);
    if (FAILED(hr)) return hr;
    const VARIANT stored = keep ? Kept(AddText(text)) : Take(copy);
    if (found) {
        SEntry& entry = Entries()[index];
        if (IsKept(entry.value)) DropText(KeptPlace(entry.value));
        else static_cast<VARIANT&>(dropped) = entry.value;
        entry.value = stored;
        return S_OK;
    }
    SEntry entry;
    entry.ns = nsFound ? nsText : AddText(ns);
    entry.name = AddText(name);
    entry.value = stored;
    Entries()[m_count++] = entry;
    return S_OK;
}

HRESULT CQItemData::Get(std::wstring_view ns, std::wstring_view name, VARIANT* value) const
{
    if (!value) return E_POINTER;
    // Initialised, not cleared: what value held is overwritten, so it must own nothing on entry.
    VariantInit(value);
    CQLockHolder lock(m_lock);
    bool nsFound = false;
    SQText nsText = {0, 0};
    const size_t index = Find(ns, name, nsFound, nsText);
    if (index == m_count) return S_OK;
    return CopyOut(Entries()[index], value);
}

bool CQItemData::Exists(std::wstring_view ns, std::wstring_view name) const
{
    CQLockHolder lock(m_lock);
    bool nsFound = false;
    SQText nsText = {0, 0};
    return Find(ns, name, nsFound, nsText) < m_count;
}

void CQItemData::Remove(std::wstring_view ns, std::wstring_view name)
{
    CComVariant dropped; // released after the lock is left
    CQLockHolder lock(m_lock);
    bool nsFound = false;
    SQText nsText = {0, 0};
    const size_t index = Find(ns, name, nsFound, nsText);
    if (index == m_count) return;
    SEntry* entries = Entries();
    const SEntry& entry = entries[index];
    DropText(entry.name);
    // The namespace text is dropped with its last user. The length is compared as well because an
    // empty text has the same distance as the text placed just before it.
    bool shared = false;
    for (size_t i = 0; i < m_count && !shared; ++i)
        shared = i != index && entries[i].ns.end == entry.ns.end && entries[i].ns.length == entry.ns.length;
    if (!shared) DropText(entry.ns);
    if (IsKept(entry.value)) DropText(KeptPlace(entry.value));
    else static_cast<VARIANT&>(dropped) = entry.value;
    // The reference entry names the slot, not the property, so it must be done with before the
    // later entries slide down.
    memmove(entries + index, entries + index + 1, (m_count - index - 1) * sizeof(SEntry));
    --m_count;
    CompactIfWasteful();
}

long CQItemData::Count() const
{
    CQLockHolder lock(m_lock);
    return static_cast<long>(m_count);
}

HRESULT CQItemData::GetAt(long index, SQProperty& property) const
{
    CQLockHolder lock(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_count) return DISP_E_BADINDEX;
    const SEntry& entry = Entries()[static_cast<size_t>(index)];
    property.ns.assign(View(entry.ns));
    property.name.assign(View(entry.name));
    property.value.Clear();
    return CopyOut(entry, &property.value);
}

std::vector<SQProperty> CQItemData::Snapshot() const
{
    CQLockHolder lock(m_lock);
    std::vector<SQProperty> properties(m_count);
    const SEntry* entries = Entries();
    for (size_t i = 0; i < m_count; ++i) {
        properties[i].ns.assign(View(entries[i].ns));
        properties[i].name.assign(View(entries[i].name));
        CopyOut(entries[i], &properties[i].value);
    }
    return properties;
}

HRESULT CQItemData::CopyFrom(CQItemData& source)
{
    CQLockHolder lock(source.m_lock);
    if (!source.m_hasId) {
        const std::wstring id = QNewItemId();
        HRESULT hr = source.Reserve(0, id.size());
        if (FAILED(hr)) return hr;
        source.m_id = source.AddText(id);
        source.m_hasId = true;
    }
    // This item is new and empty: its texts start at its block's end, as the source's do.
    HRESULT hr = Reserve(source.m_count, source.m_usedText);
    if (FAILED(hr)) return hr;
    m_kind = source.m_kind;
    const size_t textBytes = source.m_usedText * sizeof(wchar_t);
    // The unused texts are copied along with the rest: distances from the end hold even when the
    // two blocks differ in capacity.
    memcpy(m_block + m_capacity - textBytes, source.m_block + source.m_capacity - textBytes, textBytes);
    m_usedText = source.m_usedText;
    m_unusedText = source.m_unusedText;
    m_id = source.m_id;
    m_hasId = true;
    const SEntry* from = source.Entries();
    SEntry* to = Entries();
    for (size_t i = 0; i < source.m_count; ++i) {
        // The bitwise copy is complete for places and plain values; objects need a reference of
        // their own, and other owning values a copy. The entry is counted after that has worked,
        // so the destructor does not release something that belongs to source.
        SEntry entry = from[i];
        VARIANT& value = entry.value;
        if (IsObject(value)) {
            if (value.punkVal) value.punkVal->AddRef();
        } else if (!IsKept(value) && !OwnsNothing(value.vt)) {
            VariantInit(&value);
            hr = VariantCopy(&value, const_cast<VARIANT*>(&from[i].value));
            if (FAILED(hr)) return hr; // the entries copied so far are this item's
            if (value.vt == VT_BSTR) value.wReserved1 = 0;
        }
        to[m_count++] = entry;
    }
    CompactIfWasteful();
    return S_OK;
}

HRESULT CQItemData::Replace(const std::wstring& id, const std::wstring& kind, std::vector<SQProperty> properties)
{
    // Taken as they come (a repeated name stays repeated; the first one is found); the old
    // values are released after the lock is left.
    std::unordered_map<std::wstring_view, std::pair<bool, SQText>> namespaces; // placed yet, where
    // The map's keys are views into properties, so its strings must not be moved or changed while
    // the map is in use. A namespace is counted once however many properties have it.
    size_t characters = id.size();
    for (const SQProperty& property : properties) {
        std::wstring_view text;
        characters += property.name.size() + (KeepableText(property.value, text) ? text.size() : 0);
        if (namespaces.emplace(property.ns, std::make_pair(false, SQText{0, 0})).second)
            characters += property.ns.size();
    }
    std::vector<CComVariant> dropped;
    CQLockHolder lock(m_lock);
    TakeAll(dropped);
    m_kind = kind;
    HRESULT hr = Reserve(properties.size(), characters);
    if (FAILED(hr)) return hr;
    m_id = AddText(id);
    m_hasId = true;
    // Fetched once: the single Reserve covers the whole loop, so the block does not move.
    SEntry* entries = Entries();
    for (SQProperty& property : properties) {
        std::pair<bool, SQText>& ns = namespaces[property.ns];
        if (!ns.first) ns = std::make_pair(true, AddText(property.ns));
        SEntry entry;
        entry.ns = ns.second;
        entry.name = AddText(property.name);
        std::wstring_view text;
        if (KeepableText(property.value, text)) {
            entry.value = Kept(AddText(text));
        } else {
            entry.value = Take(property.value);
            // A BSTR that could not be kept may still carry the mark by chance, and IsKept would
            // then read its pointer as a place.
            if (entry.value.vt == VT_BSTR) entry.value.wReserved1 = 0;
        }
        entries[m_count++] = entry;
    }
    return S_OK;
}
