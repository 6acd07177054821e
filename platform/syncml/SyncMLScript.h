// The process-wide settings of the engine's control interface (SyncMLSimControl.h): faults, the
// test service's script and received objects, the call log and the count of running sessions.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SyncMLPhoneService.h"
#include "SyncMLSimControl.h"

class CSyncMLScript {
public:
    struct Fault {
        DWORD step;
        LONG index;
        DWORD kind;
        DWORD value;
    };

    static CSyncMLScript& Instance();

    void Reset();
    void FailStart(HRESULT code, const std::wstring& description, DWORD count);
    // True (with the code and text) when this Start is to fail.
    bool TakeStartFailure(HRESULT& code, std::wstring& description);
    void AddFault(const Fault& fault);
    // The faults that strike at this point, taken out of the script.
    std::vector<Fault> TakeFaults(DWORD step, LONG index);
    void ForceTestService(bool always);
    bool TestServiceForced();

    void AddPhoneObject(const SyncMLBytes& bytes);
    std::vector<SyncMLBytes> TakePhoneObjects();
    void SetPhoneStatus(LONG index, LONG status);
    LONG PhoneStatus(LONG index);
    void AddReceived(const SyncMLBytes& bytes);
    DWORD ReceivedCount();
    bool Received(DWORD index, SyncMLBytes& bytes);

    void Log(const std::wstring& line);
    std::wstring LogText();

    void SessionStarted();
    void SessionEnded();
    bool WaitForIdle(DWORD milliseconds);

private:
    CSyncMLScript() = default;

    std::mutex m_lock;
    std::condition_variable m_idle;
    HRESULT m_startCode = S_OK;
    std::wstring m_startText;
    DWORD m_startCount = 0;
    std::vector<Fault> m_faults;
    bool m_forceTestService = false;
    std::vector<SyncMLBytes> m_phoneObjects;
    std::map<LONG, LONG> m_statuses;
    std::vector<SyncMLBytes> m_received;
    std::wstring m_log;
    int m_running = 0;
};
