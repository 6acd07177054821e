// The enumerators that connection points and their containers hand out: snapshots that hold
// their own references.
#include "atlcom.h"

#include <vector>

namespace ATL {

namespace {

template <class Interface, class Item>
class CSnapshotEnum : public Interface {
public:
    explicit CSnapshotEnum(std::vector<Item> items) : m_refs(1), m_items(std::move(items)), m_next(0)
    {
        for (Item& item : m_items) AddRefItem(item);
        AtlModuleLock();
    }
    virtual ~CSnapshotEnum()
    {
        for (Item& item : m_items) ReleaseItem(item);
        AtlModuleUnlock();
    }

    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, __uuidof(Interface))) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHOD_(ULONG, Release)() override
    {
        const LONG count = InterlockedDecrement(&m_refs);
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }
    STDMETHOD(Next)(ULONG count, Item* out, ULONG* fetched) override
    {
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG done = 0;
        while (done < count && m_next < m_items.size()) {
            out[done] = m_items[m_next++];
            AddRefItem(out[done]);
            ++done;
        }
        if (fetched) *fetched = done;
        return done == count ? S_OK : S_FALSE;
    }
    STDMETHOD(Skip)(ULONG count) override
    {
        const size_t left = m_items.size() - m_next;
        if (count > left) {
            m_next = m_items.size();
            return S_FALSE;
        }
        m_next += count;
        return S_OK;
    }
    STDMETHOD(Reset)() override
    {
        m_next = 0;
        return S_OK;
    }
    STDMETHOD(Clone)(Interface** out) override
    {
        if (!out) return E_POINTER;
        CSnapshotEnum* copy = new (std::nothrow) CSnapshotEnum(m_items);
        if (!copy) return E_OUTOFMEMORY;
        copy->m_next = m_next;
        *out = copy;
        return S_OK;
    }

private:
    static void AddRefItem(CONNECTDATA& item) { if (item.pUnk) item.pUnk->AddRef(); }
    static void ReleaseItem(CONNECTDATA& item) { if (item.pUnk) item.pUnk->Release(); }
    static void AddRefItem(IConnectionPoint*& item) { if (item) item->AddRef(); }
    static void ReleaseItem(IConnectionPoint*& item) { if (item) item->Release(); }

    LONG m_refs;
    std::vector<Item> m_items;
    size_t m_next;
};

} // namespace

HRESULT AtlCreateConnectionEnum(const CONNECTDATA* items, ULONG count, IEnumConnections** out)
{
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CSnapshotEnum<IEnumConnections, CONNECTDATA>(
        std::vector<CONNECTDATA>(items, items + count));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT AtlCreateConnectionPointEnum(IConnectionPoint* const* items, ULONG count, IEnumConnectionPoints** out)
{
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CSnapshotEnum<IEnumConnectionPoints, IConnectionPoint*>(
        std::vector<IConnectionPoint*>(items, items + count));
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace ATL
