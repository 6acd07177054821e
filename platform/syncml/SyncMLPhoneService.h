// The phone's side of a SyncML session: what the phone's application does with the objects the
// PC sends and what it sends itself. One service object serves one session.
//
// The engine picks the service by the data store the session names in Initialize ("./QDataStore"
// is a QSync phone's metadata store, "Daylume" a diary phone's application), that is per phone
// type. A service registers itself in its own unit of this DLL:
//
//     SYNCML_PHONE_SERVICE(L"./QDataStore", CQSyncPhoneService)
//
// A data store without a registered service, or every one while a test asks for it
// (SyncMLSim_UseTestService), is served by the scriptable test service (SyncMLTestService.h).
//
// The engine calls a service on its session thread, in this order:
//   Begin                              once, before anything reaches the PC
//   ObjectsForPC                       once: the objects the phone sends, in order
//   PCAnswered(i, answer)              after the PC took incoming object i, with its answer
//   Receive(i, bytes) -> status        for each object the PC sends (its index in the PC's count);
//                                      the status goes back to the PC as its per-object status
//   End(status)                        once, last: 1 the session finished, 2 it stopped (abort,
//                                      fault, lost connection, failed callback, engine released)
// An aborted or failed session ends early: only End follows. Objects are the bytes of the
// VT_ARRAY|VT_UI1 VARIANTs that travel between PC and engine. A service reaches the phone's
// drives through SessionInfo::phoneFolder (the simulated phone's folder, empty when the
// connectivity library does not know the phone). A service that fails throws
// CSyncMLPhoneFailure (or any std::exception, taken as E_FAIL): the engine reports the code
// through OnError and stops the session.
#pragma once
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using SyncMLBytes = std::vector<unsigned char>;

struct SyncMLSessionInfo {
    std::wstring serialNumber;
    std::wstring serverName;
    std::wstring dataStore;
    std::wstring contentType;
    long engine = 0;
    std::wstring phoneFolder;
};

class CSyncMLPhoneFailure : public std::runtime_error {
public:
    explicit CSyncMLPhoneFailure(HRESULT code) : std::runtime_error("phone service failure"), m_code(code) {}
    HRESULT Code() const { return m_code; }

private:
    HRESULT m_code;
};

class CSyncMLPhoneService {
public:
    virtual ~CSyncMLPhoneService() = default;

    virtual void Begin(const SyncMLSessionInfo& session) = 0;
    virtual std::vector<SyncMLBytes> ObjectsForPC() = 0;
    virtual void PCAnswered(long index, long answer) = 0;
    virtual long Receive(long index, const SyncMLBytes& object) = 0;
    virtual void End(long status) = 0;
};

using SyncMLServiceFactory = std::unique_ptr<CSyncMLPhoneService> (*)();

// Adds a service for a data store (compared without regard to case) when the DLL loads.
bool RegisterPhoneService(const wchar_t* dataStore, SyncMLServiceFactory factory);

#define SYNCML_PHONE_SERVICE(dataStore, Class)                                                    \
    namespace {                                                                                   \
    std::unique_ptr<CSyncMLPhoneService> Create##Class() { return std::unique_ptr<CSyncMLPhoneService>(new Class()); } \
    const bool Class##Registered = RegisterPhoneService(dataStore, &Create##Class);               \
    }
