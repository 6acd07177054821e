// CQHost: what the platform's host does with QSyncMLTransfer.dll, on the command line. It creates
// the enumerator by its ProgID, subscribes to its events, and lists the transfer objects of the
// connected phones. For the simulated platform it also connects and disconnects simulated phones
// in its own process (the connectivity library notifies the process that changes a phone).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include <atlbase.h>

#include "QHostEventSink.h"
#include "QItemsLib.h"

struct QHostOptions {
    std::wstring phonesFolder;               // --phones
    std::vector<std::wstring> qsyncPhones;   // --qsync-phone
    std::vector<std::wstring> diaryPhones;   // --diary-phone
    std::vector<std::wstring> removedPhones; // --remove-phone
    std::vector<std::wstring> roundPhones;   // --round
    std::vector<std::wstring> diaryRounds;   // --diary-round
    DWORD waitMs = 10000;                    // --wait
};

// Exit status of the program.
enum QHostExit {
    QHOST_OK = 0,
    QHOST_CALL_FAILED = 1,
    QHOST_USAGE = 2,
    QHOST_EVENT_MISSING = 3,
};

class CQHost {
public:
    explicit CQHost(const QHostOptions& options);
    ~CQHost();
    CQHost(const CQHost&) = delete;
    CQHost& operator=(const CQHost&) = delete;

    QHostExit Run();

private:
    bool Call(HRESULT hr, IUnknown* object, const IID& iid, const wchar_t* what);
    bool ConnectPhones();
    bool ListTransfers();
    bool DisconnectPhones();
    bool RunRounds();
    static bool ReportCall(void* host, HRESULT hr, IUnknown* object, const IID& iid, const wchar_t* what);
    void DescribeTransfer(IUnknown* transfer, int index);

    QHostOptions m_options;
    CQHostEventSink m_sink;
    CComPtr<IUnknown> m_enumerator;
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie;
    bool m_eventMissing;
};
