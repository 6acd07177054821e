// CQSyncMLTransferEnum: the class the host creates first. It follows phones through the
// connectivity library's device notifications (device events to the host) and hands out the
// transfer objects of each connected phone, deciding and caching each phone's transfer type.
#pragma once
#include <atlcom.h>

#include <mutex>
#include <string>
#include <vector>

#include "KCOMClassFactory.h"
#include "KLock.h"
#include "KVEXADevice.h"
#include "KVexaAPI.h"
#include "KVexaTypes.h"
#include "KWaitableTimer.h"
#include "QEventDispatcher.h"
#include "QItemsLib.h"
#include "QSyncMLTransfer.h"
#include "QTransfer.h"
#include "resource.h"

class ATL_NO_VTABLE CQSyncMLTransferEnum
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CQSyncMLTransferEnum, &CLSID_QSyncMLTransferEnum>,
      public ISupportErrorInfo,
      public IDispatchImpl<IQSyncMLTransferEnum, &IID_IQSyncMLTransferEnum, &LIBID_QSyncMLTransferLib, 1, 0>,
      public CQEventDispatcher<CQSyncMLTransferEnum>,
      public IQTransferEnum,
      public IQTransferEnum2,
      public IHubAPIDeviceNotify,
      public CKWaitableTimerListenerNotify {
public:
    CQSyncMLTransferEnum();

    DECLARE_REGISTRY_RESOURCEID(IDR_QSYNCMLTRANSFERENUM)
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_COM_MAP(CQSyncMLTransferEnum)
        COM_INTERFACE_ENTRY(IQSyncMLTransferEnum)
        COM_INTERFACE_ENTRY2(IDispatch, IQSyncMLTransferEnum)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
        COM_INTERFACE_ENTRY(IQTransferEnum)
        COM_INTERFACE_ENTRY(IQTransferEnum2)
        COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CQSyncMLTransferEnum)
        CONNECTION_POINT_ENTRY(DIID__IQEventSink)
    END_CONNECTION_POINT_MAP()

    static const wchar_t* OwnerClassName() { return L"CQSyncMLTransferEnum"; }

    HRESULT FinalConstruct();
    void FinalRelease();

    // ISupportErrorInfo
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;

    // IQTransferEnum
    STDMETHOD(GetTransfers)(IQItem* piConfig, IQEnum** ppiTransfers) override;
    STDMETHOD(QueryCapability)(LONG lCapability, VARIANT_BOOL* pbSupported) override;

    // IQTransferEnum2
    STDMETHOD(GetTransfers2)(IQItem* piConfig, VARIANT vOptions, IQEnum** ppiTransfers) override;
    STDMETHOD(ReservedMethod)(VARIANT vReserved) override;

    // IHubAPIDeviceNotify
    void __stdcall OnDeviceListUpdated() override;
    void __stdcall OnDeviceAdded(const wchar_t* serialNumber, DWORD value) override;
    void __stdcall OnDeviceRemoved(const wchar_t* serialNumber, DWORD value) override;
    void __stdcall OnDeviceUpdated(const wchar_t* serialNumber, DWORD value) override;

    // CKWaitableTimerListenerNotify
    void OnWaitableTimerTimeout() override;

    // The transfer-type decision of one phone.
    std::vector<CLSID> GetSupportedTransfers(const std::wstring& serialNumber);
    std::wstring GetSyncTypeFromRegistry(const std::wstring& serialNumber);
    void SetSyncTypeToRegistry(const std::wstring& serialNumber, const std::wstring& type, const std::wstring& version);
    std::wstring GetQSyncVersion(const std::wstring& serialNumber);
    std::wstring GetDaylumeVersion(const std::wstring& serialNumber);
    bool IsBluetoothOnly(const std::wstring& serialNumber);

    // The diary version of a status file's Version attribute text ("2.0(12)" -> "2.0").
    static std::wstring DaylumeVersionOf(const std::wstring& attribute);

    // The bound of the capability read of a Bluetooth-only phone before the still-working event.
    static constexpr DWORD kStillWorkingMs = 10000;

private:
    // Holds the connectivity root's file-system session in use; a device removal that arrives
    // meanwhile closes the session when the use ends (the notification thread never waits for it).
    class CFileSystemUse {
    public:
        explicit CFileSystemUse(CQSyncMLTransferEnum& owner);
        ~CFileSystemUse();
        CFileSystemUse(const CFileSystemUse&) = delete;
        CFileSystemUse& operator=(const CFileSystemUse&) = delete;

    private:
        CQSyncMLTransferEnum& m_owner;
    };

    void AddTransfers(const CKVEXADevice& device, const CLSID& requested, const std::wstring& typeFilter,
                      QItemsLib::IQItemPtr& config, QItemsLib::IQEnumPtr& transfers);
    IUnknownPtr CreateTransfer(const CLSID& clsid, const wchar_t* name, const std::wstring& serialNumber,
                               QItemsLib::IQItemPtr& config);
    void LogCapabilityObject(const CKVEXADevice& device);
    void DispatchDeviceEvent(const std::wstring& serialNumber, bool added);
    QItemsLib::IQItemPtr CreateItem();
    static std::wstring PhoneKey(const std::wstring& serialNumber);

    CKCOMClassFactory m_classFactory;
    CKCOMLock m_lock;
    CKVexaAPI m_vexaAPI;

    // Guards the two members below; held across nothing longer than closing a session.
    std::mutex m_fileSystemGuard;
    bool m_fileSystemInUse;
    std::vector<std::wstring> m_removedWhileInUse;
};
