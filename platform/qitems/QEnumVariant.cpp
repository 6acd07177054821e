/*
 * Walks a private copy of a list's elements with the position m_next, which stays between 0 and
 * the element count. The object's lock guards the position, so two threads calling Next on one
 * enumerator do not both advance from the same element.
 */
#include "QEnumVariant.h"

HRESULT CQEnumVariant::Create(std::vector<CComVariant> elements, size_t next, IEnumVARIANT** enumerator)
{
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    CComObject<CQEnumVariant>* object = nullptr;
    HRESULT hr = CComObject<CQEnumVariant>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->m_elements = std::move(elements);
    object->m_next = next;
    return object->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(enumerator));
}

STDMETHODIMP CQEnumVariant::Next(ULONG count, VARIANT* out, ULONG* fetched)
{
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    Lock();
    ULONG done = 0;
    HRESULT hr = S_OK;
    while (done < count && m_next < m_elements.size()) {
        VariantInit(&out[done]);
        hr = VariantCopy(&out[done], &m_elements[m_next]);
        if (FAILED(hr)) break;
        ++m_next;
        ++done;
    }
    Unlock();
    if (fetched) *fetched = done;
    if (FAILED(hr)) return hr;
    return done == count ? S_OK : S_FALSE;
}

STDMETHODIMP CQEnumVariant::Skip(ULONG count)
{
    Lock();
    // Comparing with what is left keeps m_next + count from overflowing. With 5 elements and
    // m_next at 3, Skip(4) finds 2 left, moves to 5 and returns S_FALSE.
    const size_t left = m_elements.size() - m_next;
    const bool all = count <= left;
    m_next = all ? m_next + count : m_elements.size();
    Unlock();
    return all ? S_OK : S_FALSE;
}

STDMETHODIMP CQEnumVariant::Reset()
{
    Lock();
    m_next = 0;
    Unlock();
    return S_OK;
}

STDMETHODIMP CQEnumVariant::Clone(IEnumVARIANT** clone)
{
    // The position is read under the lock; Create runs after it is left and checks the clone
    // pointer.
    Lock();
    std::vector<CComVariant> elements = m_elements;
    const size_t next = m_next;
    Unlock();
    return Create(std::move(elements), next, clone);
}
