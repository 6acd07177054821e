#include "QDaylumeProgress.h"

void CQDaylumeProgress::Reset()
{
    m_incomingObjectCount = 0;
    m_itemFileCount = 1;
    m_itemFilesDone = 0;
    m_lastByteCount = 0;
}

void CQDaylumeProgress::BeginItem(long fileCount)
{
    m_itemFileCount = fileCount;
    m_itemFilesDone = 0;
    m_lastByteCount = 0;
}

void CQDaylumeProgress::EndFile()
{
    ++m_itemFilesDone;
    m_lastByteCount = 0;
}

LONGLONG CQDaylumeProgress::Update(ULONGLONG done, ULONGLONG total, LONGLONG doneItemCount, LONGLONG currentDone)
{
    if (total == 0)
        return currentDone;
    if (done > total)
        done = total;
    if (IsItemMode()) {
        // An item without files has no share to divide: it counts as one file.
        const double files = m_itemFileCount > 0 ? static_cast<double>(m_itemFileCount) : 1.0;
        const double fraction = static_cast<double>(done) / static_cast<double>(total);
        return static_cast<LONGLONG>((static_cast<double>(doneItemCount) + (m_itemFilesDone + fraction) / files) *
                                     static_cast<double>(kItemScale));
    }
    const LONGLONG bytes = static_cast<LONGLONG>(done);
    const LONGLONG delta = bytes > m_lastByteCount ? bytes - m_lastByteCount : 0;
    m_lastByteCount = bytes;
    return currentDone + delta;
}
