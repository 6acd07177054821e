// CQDaylumeProgress: the progress arithmetic of one diary session. Byte mode (the phone sends
// nothing) adds the bytes each copy report moved; item mode (the phone sends objects) places Done
// in ten-thousandths of an item within the current item's share of its files. Holds no lock:
// its owner serialises the calls.
#pragma once
#include <windows.h>

class CQDaylumeProgress {
public:
    static constexpr LONGLONG kItemScale = 10000;

    CQDaylumeProgress() { Reset(); }

    // The start of a session: byte mode, no item.
    void Reset();
    // The phone's object count less its status object; item mode when above 0.
    void SetIncomingObjectCount(long count) { m_incomingObjectCount = count; }
    long GetIncomingObjectCount() const { return m_incomingObjectCount; }
    bool IsItemMode() const { return m_incomingObjectCount > 0; }

    // The files of the item about to move; the item's first file starts.
    void BeginItem(long fileCount);
    void BeginFile() { m_lastByteCount = 0; }
    // One file of the item is through (copied or failed); the next one starts.
    void EndFile();
    long GetItemFileCount() const { return m_itemFileCount; }
    long GetItemFilesDone() const { return m_itemFilesDone; }

    // The session's Done after a report of done of total bytes of the current file; currentDone
    // is Done before the report. A total of 0 changes nothing.
    LONGLONG Update(ULONGLONG done, ULONGLONG total, LONGLONG doneItemCount, LONGLONG currentDone);

private:
    long m_incomingObjectCount;
    long m_itemFileCount;
    long m_itemFilesDone;
    LONGLONG m_lastByteCount;
};
