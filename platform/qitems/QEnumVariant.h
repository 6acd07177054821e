// The enumerator of a list: a snapshot of its elements.
#pragma once
#include <atlcom.h>

#include <vector>

// Each object owns its elements and its position, so an enumerator made by Clone advances
// independently of the one it came from.
class ATL_NO_VTABLE CQEnumVariant : public CComObjectRootEx<CComMultiThreadModel>, public IEnumVARIANT {
public:
    BEGIN_COM_MAP(CQEnumVariant)
        COM_INTERFACE_ENTRY(IEnumVARIANT)
    END_COM_MAP()

    static HRESULT Create(std::vector<CComVariant> elements, size_t next, IEnumVARIANT** enumerator);

    STDMETHOD(Next)(ULONG count, VARIANT* out, ULONG* fetched) override;
    STDMETHOD(Skip)(ULONG count) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(Clone)(IEnumVARIANT** clone) override;

private:
    std::vector<CComVariant> m_elements;
    // Index of the element Next returns first; equal to the element count at the end.
    size_t m_next = 0;
};
