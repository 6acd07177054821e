/*
 * Keeps a process-wide list of scripted faults: the exported function adds to it, and Take hands
 * out a matching fault once and removes it. One mutex guards every use of the list, so adding and
 * taking may happen on different threads.
 */
#include "DaylumeScript.h"

#include "SyncMLSimControl.h"

CDaylumeScript& CDaylumeScript::Instance()
{
    static CDaylumeScript script;
    return script;
}

void CDaylumeScript::Reset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_faults.clear();
}

void CDaylumeScript::Add(DWORD kind, LONG index, DWORD value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_faults.push_back({kind, index, value});
}

bool CDaylumeScript::Take(DWORD kind, LONG index, DWORD& value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        // Faults strike in the order they were added, so two for the same kind and index strike
        // one after the other.
        if (it->kind == kind && (it->index == SYNCML_ANY_INDEX || it->index == index)) {
            value = it->value;
            m_faults.erase(it);
            return true;
        }
    }
    return false;
}

DWORD __stdcall SyncMLSim_SetDiaryFault(DWORD kind, LONG index, DWORD value)
{
    if (kind < SYNCML_DIARY_NO_ACK || kind > SYNCML_DIARY_LOST_CONNECTION)
        return static_cast<DWORD>(E_INVALIDARG);
    CDaylumeScript::Instance().Add(kind, index, value);
    return 0;
}
