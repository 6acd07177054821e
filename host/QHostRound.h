// CQHostRound: one full round of the host with a QSync phone's transfer objects: send generated
// photos with a linked album, list what the phone holds, fetch a thumbnail, delete what was sent.
// Each request's events (progress bars included) print through the host's event sink.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include <atlbase.h>

#include "QItemsLib.h"
#include "QTransfer.h"

class CQHostRound {
public:
    // Calls print their failures through call, as the host does.
    typedef bool (*CallReporter)(void* host, HRESULT hr, IUnknown* object, const IID& iid, const wchar_t* what);

    CQHostRound(IUnknown* enumerator, IDispatch* sink, CallReporter call, void* host);
    bool Run(const std::wstring& serialNumber);
    // A generated JPEG of one colour; its path, "" when it cannot be written.
    static std::wstring MakePhoto(const std::wstring& folder, const std::wstring& name, int width, int height,
                                  COLORREF color);

private:
    bool FindTransfers(const std::wstring& serialNumber);
    bool Subscribe(IUnknown* transfer);
    void Flush(IUnknown* transfer);
    QItemsLib::IQItemPtr NewItem(const wchar_t* type, const std::wstring& title);
    bool Report(HRESULT hr, IUnknown* object, const wchar_t* what);

    IUnknown* m_enumerator;
    IDispatch* m_sink;
    CallReporter m_call;
    void* m_host;
    CComPtr<IQTransfer> m_storage;
    CComPtr<IQTransfer> m_sync;
    std::vector<std::pair<CComPtr<IConnectionPoint>, DWORD>> m_subscriptions;
};
