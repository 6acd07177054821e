#include "atlcom.h"

namespace ATL {

DWORD CComDynamicUnkArray::Add(IUnknown* unknown)
{
    for (int i = 0; i < m_nSize; ++i) {
        if (!m_ppUnk[i]) {
            m_ppUnk[i] = unknown;
            return static_cast<DWORD>(i + 1);
        }
    }
    const int grown = m_nSize ? m_nSize * 2 : 4;
    if (grown <= m_nSize || static_cast<size_t>(grown) > (~static_cast<size_t>(0)) / sizeof(IUnknown*)) return 0;
    IUnknown** slots = static_cast<IUnknown**>(realloc(m_ppUnk, static_cast<size_t>(grown) * sizeof(IUnknown*)));
    if (!slots) return 0;
    for (int i = m_nSize; i < grown; ++i) slots[i] = nullptr;
    m_ppUnk = slots;
    const int index = m_nSize;
    m_nSize = grown;
    m_ppUnk[index] = unknown;
    return static_cast<DWORD>(index + 1);
}

BOOL CComDynamicUnkArray::Remove(DWORD cookie)
{
    if (cookie == 0 || cookie > static_cast<DWORD>(m_nSize) || !m_ppUnk[cookie - 1]) return FALSE;
    m_ppUnk[cookie - 1] = nullptr;
    return TRUE;
}

DWORD CComDynamicUnkArray::GetCookie(IUnknown** unknown) const
{
    if (!unknown) return 0;
    for (int i = 0; i < m_nSize; ++i) {
        if (m_ppUnk[i] == *unknown) return static_cast<DWORD>(i + 1);
    }
    return 0;
}

} // namespace ATL
