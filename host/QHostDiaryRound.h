// CQHostDiaryRound: one round of the host with a diary phone's transfer object: the phone's diary
// application holds an object of its own for the PC; the host sends generated photos, a note and
// a tag linked to the first photo, asks to answer every received item, and answers each one from
// its event subscriber. The events (item statuses, received items, progress) print through the
// host's event sink.
#pragma once
#include <windows.h>

#include <string>

#include <atlbase.h>

#include "QHostEventSink.h"
#include "QItemsLib.h"
#include "QTransfer.h"

class CQHostDiaryRound {
public:
    typedef bool (*CallReporter)(void* host, HRESULT hr, IUnknown* object, const IID& iid, const wchar_t* what);

    CQHostDiaryRound(IUnknown* enumerator, CQHostEventSink* sink, CallReporter call, void* host);
    ~CQHostDiaryRound();
    CQHostDiaryRound(const CQHostDiaryRound&) = delete;
    CQHostDiaryRound& operator=(const CQHostDiaryRound&) = delete;

    bool Run(const std::wstring& serialNumber);

private:
    bool FindTransfer(const std::wstring& serialNumber);
    bool PutPhoneObject(const std::wstring& serialNumber);
    void Answer(const QItemsLib::IQItemPtr& event);

    IUnknown* m_enumerator;
    CQHostEventSink* m_sink;
    CallReporter m_call;
    void* m_host;
    CComPtr<IQTransfer> m_transfer;
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie;
};
