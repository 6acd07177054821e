/*
 * Implements a COM item whose id, kind and properties live in the data of an embedded property
 * collection, reached through Data(). Cloning is deep: Clone copies the state into a new item and
 * then passes QCloneValue to ReplaceObjects, and QCloneValue calls Clone on a nested item or list
 * in turn. Memory for items comes from one shared block pool through the class's own operator new
 * and delete.
 */
#include "QItem.h"

#include "QBlockPool.h"
#include "QItemXml.h"

OBJECT_ENTRY_AUTO(CLSID_QItem, CQItem)

namespace {
constexpr int kMaxCloneDepth = 32;
// Number of nested clones active on this thread. An item that contains itself would otherwise be
// cloned without end; once 32 are active, further objects are shared instead.
thread_local int t_cloneDepth = 0;

// Counts one level for the lifetime of a scope, so the early returns in QCloneValue restore the
// depth too.
struct SCloneDepth {
    SCloneDepth() { ++t_cloneDepth; }
    ~SCloneDepth() { --t_cloneDepth; }
};

// Released items kept for reuse: enough for a phone's metadata store read in one go.
constexpr size_t kKeptItems = 32768;

CQBlockPool& ItemPool()
{
    // Sized for CComObject<CQItem>, the class CreateInstance allocates, because the pool reuses
    // blocks only for an exact size match.
    static CQBlockPool pool(sizeof(CComObject<CQItem>), kKeptItems);
    return pool;
}

VARIANT Missing()
{
    VARIANT missing;
    VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    return missing;
}
} // namespace

HRESULT QCloneValue(const VARIANT& value, VARIANT* clone)
{
    VariantInit(clone);
    if ((value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal && t_cloneDepth < kMaxCloneDepth) {
        SCloneDepth nested;
        CComPtr<IQItem> item;
        CComPtr<IQEnum> list;
        CComPtr<IUnknown> copy;
        HRESULT hr = S_OK;
        if (SUCCEEDED(value.punkVal->QueryInterface(IID_IQItem, reinterpret_cast<void**>(&item))) && item) {
            CComPtr<IQItem> cloned;
            hr = item->Clone(Missing(), &cloned);
            copy = cloned.p;
        } else if (SUCCEEDED(value.punkVal->QueryInterface(IID_IQEnum, reinterpret_cast<void**>(&list))) && list) {
            CComPtr<IQEnum> cloned;
            hr = list->Clone(Missing(), &cloned);
            copy = cloned.p;
        }
        if (FAILED(hr)) return hr;
        // An object that is neither an item nor a list leaves copy null and goes on to
        // VariantCopy, which adds a reference to the same object.
        if (copy) {
            // The clone keeps the variant type of the original, so the pointer must be asked for
            // as the matching interface.
            clone->vt = value.vt;
            return copy->QueryInterface(value.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                        reinterpret_cast<void**>(&clone->punkVal));
        }
    }
    return VariantCopy(clone, const_cast<VARIANT*>(&value));
}

// Returns null instead of throwing, which CreateInstance turns into a failure code.
void* CQItem::operator new(size_t size, const std::nothrow_t&) noexcept
{
    return ItemPool().Take(size);
}

void CQItem::operator delete(void* block, size_t size) noexcept
{
    ItemPool().Give(block, size);
}

// Called when a constructor throws after the matching new. The block can go straight to the heap,
// because the pool gets its blocks from there too.
void CQItem::operator delete(void* block, const std::nothrow_t&) noexcept
{
    ::operator delete(block);
}

HRESULT CQItem::FinalConstruct()
{
    // The item's own references, or its outer object's when it is aggregated.
    m_properties.SetOwner(GetUnknown());
    return S_OK;
}

HRESULT CQItem::CreateItem(const std::wstring& id, const std::wstring& kind, std::vector<SQProperty> properties,
                           IQItem** item)
{
    CComObject<CQItem>* object = nullptr;
    HRESULT hr = CComObject<CQItem>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    CComPtr<IUnknown> owner(object->GetUnknown()); // released if the state cannot be taken
    hr = object->Data().Replace(id, kind, std::move(properties));
    if (FAILED(hr)) return hr;
    return object->QueryInterface(IID_IQItem, reinterpret_cast<void**>(item));
}

STDMETHODIMP CQItem::InterfaceSupportsErrorInfo(REFIID iid)
{
    return (IsEqualIID(iid, IID_IQItem) || IsEqualIID(iid, IID_IQItemBase)) ? S_OK : S_FALSE;
}

STDMETHODIMP CQItem::SaveXML(VARIANT, BSTR* xml)
{
    return get_XML(xml);
}

STDMETHODIMP CQItem::get_XML(BSTR* xml)
{
    if (!xml) return E_POINTER;
    const std::wstring text = CQItemXml::WriteItem(Data().GetId(), Data().GetKind(), Data().Snapshot());
    *xml = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
    return *xml ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CQItem::LoadXML(BSTR xml)
{
    std::wstring id, kind;
    std::vector<SQProperty> properties;
    // Read into locals first, so text that cannot be parsed leaves the item unchanged.
    HRESULT hr = CQItemXml::ReadItem(QText(xml), id, kind, properties);
    if (FAILED(hr)) return Error(L"The text is not the XML form of an item.", IID_IQItemBase, hr);
    return Data().Replace(id, kind, std::move(properties));
}

STDMETHODIMP CQItem::get_Properties(IQProperties** properties)
{
    if (!properties) return E_POINTER;
    *properties = nullptr;
    return m_properties.QueryInterface(IID_IQProperties, reinterpret_cast<void**>(properties));
}

STDMETHODIMP CQItem::get_ID(BSTR* id)
{
    if (!id) return E_POINTER;
    *id = SysAllocString(Data().GetId().c_str());
    return *id ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CQItem::put_ID(BSTR id)
{
    // The view borrows the caller's characters without copying them and must not be kept after the
    // call.
    return Data().SetId(QView(id));
}

STDMETHODIMP CQItem::get_Kind(BSTR* kind)
{
    if (!kind) return E_POINTER;
    *kind = SysAllocString(Data().GetKind().c_str());
    return *kind ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CQItem::put_Kind(BSTR kind)
{
    Data().SetKind(QView(kind));
    return S_OK;
}

STDMETHODIMP CQItem::Clone(VARIANT, IQItem** clone)
{
    if (!clone) return E_POINTER;
    *clone = nullptr;
    CComObject<CQItem>* object = nullptr;
    HRESULT hr = CComObject<CQItem>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    CComPtr<IUnknown> owner(object->GetUnknown()); // released if the copy fails
    hr = object->Data().CopyFrom(Data());
    // Nested items and lists are cloned after this item's lock is left.
    if (SUCCEEDED(hr)) hr = object->Data().ReplaceObjects(QCloneValue);
    // On failure owner releases the half-built item and the caller's pointer stays null.
    if (FAILED(hr)) return Error(L"A property value could not be cloned.", IID_IQItem, hr);
    return object->QueryInterface(IID_IQItem, reinterpret_cast<void**>(clone));
}
