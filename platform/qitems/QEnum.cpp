/*
 * Implements a scriptable list of COM objects as a vector of variants guarded by one lock.
 * Searching, cloning and writing XML work on a copy taken by Snapshot, so their calls into the
 * elements run without the lock and see one fixed state of the list. Add, AddItems and LoadXML
 * prepare the new content first and take the lock only to put it in place. Matches and clones
 * become new lists through CreateList.
 */
#include "QEnum.h"

#include "QEnumVariant.h"
#include "QItem.h"
#include "QItemXml.h"

OBJECT_ENTRY_AUTO(CLSID_QEnum, CQEnum)

namespace {

// An optional argument that a caller leaves out arrives as VT_ERROR with DISP_E_PARAMNOTFOUND; an
// error variant with another code does not count as missing.
bool IsMissing(const VARIANT& value)
{
    return value.vt == VT_EMPTY || (value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND);
}

HRESULT ToIndex(const VARIANT& index, long& out)
{
    // The usual index types are read as they are, without a call into OLE Automation.
    switch (index.vt) {
    case VT_I4: out = index.lVal; return S_OK;
    case VT_INT: out = index.intVal; return S_OK;
    case VT_I2: out = index.iVal; return S_OK;
    default: break;
    }
    // Other types, such as the text "3" or a by-reference integer, are converted here; whatever
    // makes that fail, overflow included, is reported as a type mismatch.
    CComVariant converted;
    if (FAILED(VariantChangeType(&converted, const_cast<VARIANT*>(&index), 0, VT_I4))) return DISP_E_TYPEMISMATCH;
    out = converted.lVal;
    return S_OK;
}

bool IsNumeric(VARTYPE type)
{
    switch (type) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL: case VT_DATE: case VT_BOOL:
        return true;
    default:
        return false;
    }
}

// VarCmp knows the sized integer types; the machine-sized ones go in as their sized twins.
void Normalize(const VARIANT& in, VARIANT& out)
{
    out = in;
    if (in.vt == VT_INT) out.vt = VT_I4;
    else if (in.vt == VT_UINT) out.vt = VT_UI4;
}

bool SameObject(IUnknown* a, IUnknown* b)
{
    if (a == b) return true;
    if (!a || !b) return false;
    // One COM object may hand out different pointers for its different interfaces; only the
    // pointers it returns for IUnknown can be compared for identity.
    CComPtr<IUnknown> ia, ib;
    a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ia));
    b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ib));
    return ia.p == ib.p;
}

} // namespace

bool QValuesEqual(const VARIANT& property, const VARIANT& wanted)
{
    if (property.vt & VT_ARRAY || wanted.vt & VT_ARRAY) return false;
    if (property.vt == VT_BSTR && wanted.vt == VT_BSTR) {
        const UINT length = SysStringLen(property.bstrVal);
        return length == SysStringLen(wanted.bstrVal) &&
               (length == 0 || memcmp(property.bstrVal, wanted.bstrVal, length * sizeof(OLECHAR)) == 0);
    }
    const bool objects = (property.vt == VT_UNKNOWN || property.vt == VT_DISPATCH) &&
                         (wanted.vt == VT_UNKNOWN || wanted.vt == VT_DISPATCH);
    // Reading punkVal is right for VT_DISPATCH too: both pointers share the same storage, and
    // IDispatch derives from IUnknown.
    if (objects) return SameObject(property.punkVal, wanted.punkVal);
    // Two empty or two null values match, but an empty value does not match a null one.
    if (property.vt == wanted.vt && (property.vt == VT_EMPTY || property.vt == VT_NULL)) return true;
    if (IsNumeric(property.vt) && IsNumeric(wanted.vt)) {
        VARIANT a, b;
        Normalize(property, a);
        Normalize(wanted, b);
        // VarCmp reports "less" as 0, the same value as S_OK, so the result is compared with
        // VARCMP_EQ instead of being tested for success.
        return VarCmp(&a, &b, LOCALE_INVARIANT, 0) == static_cast<HRESULT>(VARCMP_EQ);
    }
    if (property.vt == VT_BSTR || wanted.vt == VT_BSTR) {
        CComVariant converted;
        if (FAILED(VariantChangeTypeEx(&converted, const_cast<VARIANT*>(&wanted), LOCALE_INVARIANT, 0, property.vt)))
            return false;
        // For a text and a number, both sides now have the property's type, so the second call
        // ends in the text or the numeric comparison. A number property 5 matches the wanted text
        // "05", converted to 5, while a text property "05" does not match the wanted number 5,
        // converted to "5".
        return QValuesEqual(property, converted);
    }
    return false;
}

HRESULT CQEnum::CreateList(std::vector<CComVariant> elements, IQEnum** list)
{
    CComObject<CQEnum>* object = nullptr;
    HRESULT hr = CComObject<CQEnum>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->m_elements = std::move(elements);
    // CreateInstance returns an object with a reference count of zero; this QueryInterface takes
    // the first reference, which belongs to the caller.
    return object->QueryInterface(IID_IQEnum, reinterpret_cast<void**>(list));
}

STDMETHODIMP CQEnum::InterfaceSupportsErrorInfo(REFIID iid)
{
    return (IsEqualIID(iid, IID_IQEnum) || IsEqualIID(iid, IID_IQItemBase)) ? S_OK : S_FALSE;
}

// Each copied variant holds its own reference, so an object stays alive for the user of the copy
// even if it is removed from the list meanwhile.
std::vector<CComVariant> CQEnum::Snapshot() const
{
    CComCritSecLock<CQLock> lock(m_lock);
    return m_elements;
}

STDMETHODIMP CQEnum::SaveXML(VARIANT, BSTR* xml)
{
    return get_XML(xml);
}

STDMETHODIMP CQEnum::get_XML(BSTR* xml)
{
    if (!xml) return E_POINTER;
    const std::wstring text = CQItemXml::WriteList(Snapshot());
    *xml = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
    return *xml ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CQEnum::LoadXML(BSTR xml)
{
    // Parsed into a local vector before the lock is taken, so text that cannot be read leaves the
    // list unchanged.
    std::vector<CComVariant> elements;
    HRESULT hr = CQItemXml::ReadList(QText(xml), elements);
    if (FAILED(hr)) return Error(L"The text is not the XML form of an item list.", IID_IQItemBase, hr);
    // Declared before the lock and so destroyed after it: releasing the old elements may run their
    // destructors, which must not happen while the list is locked.
    std::vector<CComVariant> old;
    CComCritSecLock<CQLock> lock(m_lock);
    old.swap(m_elements);
    m_elements.swap(elements);
    return S_OK;
}

STDMETHODIMP CQEnum::get_Count(long* count)
{
    if (!count) return E_POINTER;
    CComCritSecLock<CQLock> lock(m_lock);
    *count = static_cast<long>(m_elements.size());
    return S_OK;
}

STDMETHODIMP CQEnum::get_Item(VARIANT index, VARIANT* item)
{
    if (!item) return E_POINTER;
    VariantInit(item);
    long position = 0;
    HRESULT hr = ToIndex(index, position);
    if (FAILED(hr)) return Error(L"The list index is not an integer.", IID_IQEnum, hr);
    CComCritSecLock<CQLock> lock(m_lock);
    if (position < 0 || static_cast<size_t>(position) >= m_elements.size())
        return Error(L"The list index is out of range.", IID_IQEnum, DISP_E_BADINDEX);
    const VARIANT& element = m_elements[static_cast<size_t>(position)];
    // Values that are not objects need a real copy: a text copied bit by bit would be owned by
    // both the list and the caller.
    if (element.vt != VT_UNKNOWN && element.vt != VT_DISPATCH) return VariantCopy(item, const_cast<VARIANT*>(&element));
    *item = element; // the common case, without a call into OLE Automation
    if (item->punkVal) item->punkVal->AddRef();
    return S_OK;
}

STDMETHODIMP CQEnum::Add(VARIANT item, VARIANT before)
{
    CComVariant element;
    HRESULT hr = S_OK;
    if ((item.vt == VT_UNKNOWN || item.vt == VT_DISPATCH) && item.punkVal) {
        element.vt = item.vt; // the common case, without a call into OLE Automation
        element.punkVal = item.punkVal;
        element.punkVal->AddRef();
    } else {
        // Follows a by-reference variant, so an object passed that way is stored directly. Null
        // object pointers also come through here and are refused below.
        hr = VariantCopyInd(&element, &item);
        if (FAILED(hr)) return hr;
    }
    if ((element.vt != VT_UNKNOWN && element.vt != VT_DISPATCH) || !element.punkVal)
        return Error(L"Only objects can be added to a list.", IID_IQEnum, E_INVALIDARG);
    long position = -1;
    if (!IsMissing(before)) {
        hr = ToIndex(before, position);
        if (FAILED(hr)) return Error(L"The list index is not an integer.", IID_IQEnum, hr);
    }
    CComCritSecLock<CQLock> lock(m_lock);
    // A missing before and a negative one both append.
    if (position < 0) {
        m_elements.push_back(std::move(element));
        return S_OK;
    }
    // The position may equal the count, which also appends: a list of 3 accepts 3 but refuses 4.
    if (static_cast<size_t>(position) > m_elements.size())
        return Error(L"The list index is out of range.", IID_IQEnum, DISP_E_BADINDEX);
    m_elements.insert(m_elements.begin() + position, std::move(element));
    return S_OK;
}

STDMETHODIMP CQEnum::AddItems(IQEnum* items)
{
    if (!items) return E_POINTER;
    // Read the other list first, through its interface (it may be this list, or a proxy).
    long count = 0;
    HRESULT hr = items->get_Count(&count);
    if (FAILED(hr)) return hr;
    std::vector<CComVariant> added;
    added.reserve(static_cast<size_t>(count > 0 ? count : 0));
    // Nothing is stored until the whole list has been read, so a failure half-way, for example
    // because the other list shrank, leaves this one as it was. Adding a list to itself doubles
    // it: A, B becomes A, B, A, B.
    for (long i = 0; i < count; ++i) {
        CComVariant index(static_cast<int>(i), VT_INT), element;
        hr = items->get_Item(index, &element);
        if (FAILED(hr)) return hr;
        added.push_back(std::move(element));
    }
    CComCritSecLock<CQLock> lock(m_lock);
    m_elements.insert(m_elements.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    return S_OK;
}

STDMETHODIMP CQEnum::Remove(VARIANT index)
{
    long position = 0;
    HRESULT hr = ToIndex(index, position);
    if (FAILED(hr)) return Error(L"The list index is not an integer.", IID_IQEnum, hr);
    CComVariant removed; // released after the lock is left
    CComCritSecLock<CQLock> lock(m_lock);
    if (position < 0 || static_cast<size_t>(position) >= m_elements.size())
        return Error(L"The list index is out of range.", IID_IQEnum, DISP_E_BADINDEX);
    // Attach moves the reference out and leaves an empty variant behind, so the erase does not
    // release the removed object under the lock.
    removed.Attach(&m_elements[static_cast<size_t>(position)]);
    m_elements.erase(m_elements.begin() + position);
    return S_OK;
}

STDMETHODIMP CQEnum::Clear()
{
    std::vector<CComVariant> old;
    CComCritSecLock<CQLock> lock(m_lock);
    old.swap(m_elements);
    return S_OK;
}

HRESULT CQEnum::Search(BSTR name, BSTR ns, const VARIANT& value, bool firstOnly,
                       std::vector<CComPtr<IQItem>>& found)
{
    CComVariant wanted;
    HRESULT hr = VariantCopyInd(&wanted, const_cast<VARIANT*>(&value));
    if (FAILED(hr)) return hr;
    for (const CComVariant& element : Snapshot()) {
        if ((element.vt != VT_UNKNOWN && element.vt != VT_DISPATCH) || !element.punkVal) continue;
        CComPtr<IQItem> item;
        // Objects that are not items cannot match and are skipped, whereas an item whose
        // properties cannot be read ends the search with its error.
        if (FAILED(element.punkVal->QueryInterface(IID_IQItem, reinterpret_cast<void**>(&item))) || !item) continue;
        CComPtr<IQProperties> properties;
        hr = item->get_Properties(&properties);
        if (FAILED(hr)) return hr;
        CComVariant property;
        hr = properties->get_Item(name, ns, &property);
        if (FAILED(hr)) return hr;
        if (!QValuesEqual(property, wanted)) continue;
        found.push_back(item);
        if (firstOnly) break;
    }
    return S_OK;
}

STDMETHODIMP CQEnum::Find(BSTR name, BSTR ns, VARIANT value, IQItem** item)
{
    if (!item) return E_POINTER;
    *item = nullptr;
    std::vector<CComPtr<IQItem>> found;
    HRESULT hr = Search(name, ns, value, true, found);
    if (FAILED(hr)) return hr;
    if (!found.empty()) *item = found.front().Detach();
    return S_OK;
}

STDMETHODIMP CQEnum::FindAll(BSTR name, BSTR ns, VARIANT value, IQEnum** items)
{
    if (!items) return E_POINTER;
    *items = nullptr;
    std::vector<CComPtr<IQItem>> found;
    HRESULT hr = Search(name, ns, value, false, found);
    // No match gives S_OK with a null list, not an empty one, so callers must check the pointer.
    if (FAILED(hr) || found.empty()) return hr;
    std::vector<CComVariant> elements;
    for (const CComPtr<IQItem>& match : found) elements.emplace_back(static_cast<IUnknown*>(match.p));
    return CreateList(std::move(elements), items);
}

STDMETHODIMP CQEnum::Clone(VARIANT, IQEnum** clone)
{
    if (!clone) return E_POINTER;
    *clone = nullptr;
    std::vector<CComVariant> elements = Snapshot();
    for (CComVariant& element : elements) {
        VARIANT copy;
        HRESULT hr = QCloneValue(element, &copy);
        if (FAILED(hr)) return Error(L"A list element could not be cloned.", IID_IQEnum, hr);
        // Attach clears the original value and takes over the copy without adding a reference, so
        // copy needs no clearing.
        element.Attach(&copy);
    }
    return CreateList(std::move(elements), clone);
}

STDMETHODIMP CQEnum::get__NewEnum(IUnknown** enumerator)
{
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    CComPtr<IEnumVARIANT> items;
    HRESULT hr = CQEnumVariant::Create(Snapshot(), 0, &items);
    if (FAILED(hr)) return hr;
    *enumerator = items.Detach();
    return S_OK;
}
