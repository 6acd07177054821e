// Inner state of the simulated connectivity library: phones as folders, sessions, the call log,
// injected faults and the library's heap. Shared by the units of VexaAPI.dll only.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VexaRecords.h"

namespace vexa {

struct Drive {
    std::wstring name;     // first part of a phone path: "C:", "E:"
    std::wstring alias;    // another name of the drive in phone paths ("Memory card"), or empty
    std::wstring folder;   // sub folder of the phone's folder
    std::wstring memType;  // "DEV" or "MMC"
    std::wstring location; // "Location" text of the capability document
    LONGLONG total = 0;
    bool present = true;
};

struct Connection {
    LONG deviceId = 0;
    LONG media = 0;
    std::wstring name;
    std::wstring text;
    LONG state = 0;
};

struct Phone {
    std::wstring serial;
    std::wstring folder; // the phone's folder on the PC
    std::wstring friendlyName, productCode, manufacturer;
    std::vector<Connection> connections;
    LONG type = 0;
    std::wstring model, softwareVersion, infoText;
    LONG number1 = 0, number2 = 0;
    std::vector<Drive> drives;
    bool connected = false;
};

// A file-system session of one phone.
struct FsSession {
    DWORD handle = 0;
    std::wstring serial;
    std::vector<std::wstring> current; // current folder: drive name first; empty = the root
    IVolAPINotify* listener = nullptr;
    DWORD callbackThread = 0; // thread inside a listener call, 0 = none
    bool running = false;     // an operation runs
    bool cancel = false;
    bool lost = false;
    bool closed = false;
    std::vector<BYTE> buffer; // chunk buffer of the running operation, kept for the next one
};

struct DmListener {
    DWORD handle;
    IHubAPIDeviceNotify* listener;
};

struct State {
    std::mutex lock;
    std::condition_variable changed;
    // Start counts of the families served by this module.
    LONG volCount = 0, hubCount = 0, orbCount = 0, twinCount = 0;
    DWORD nextHandle = 1;
    std::map<DWORD, std::shared_ptr<FsSession>> sessions;
    std::vector<DWORD> dmHandles;
    std::vector<DmListener> dmListeners;
    IHubAPIDeviceNotify* dmCalling = nullptr; // listener inside a notification
    DWORD dmCallingThread = 0;
    // Faults.
    struct Injection {
        DWORD code;
        DWORD count;
    };
    std::map<std::wstring, Injection> injections;
    LONGLONG lossBudget = -1;
    std::map<std::wstring, LONGLONG> freeLimits; // "serial|drive" lower case
    // Bytes each drive holds, walked once and then kept up to date by the library's own writes and
    // deletes; the folders' write times tell when a change outside the library asks for a new walk.
    struct DriveUsage {
        LONGLONG used = 0;
        std::vector<std::pair<std::wstring, FILETIME>> folders; // path as found, its write time
    };
    std::map<std::wstring, DriveUsage> usage; // "serial|drive" lower case
    DWORD copyDelay = 0;
    DWORD capabilityDelay = 0;
    std::wstring log;
};

State& TheState();

// ---- start counts of the families ---------------------------------------------------------
// One more start of a family (a count of State); versions 1 to 32 are served.
DWORD StartFamily(LONG& count, DWORD version);
// One start less; a family not started answers VEXA_E_NOT_INITIALIZED.
DWORD StopFamily(LONG& count);

// ---- call log and fault injection --------------------------------------------------------
std::wstring Arg(const wchar_t* text);
std::wstring Arg(const void* pointer);
std::wstring Arg(DWORD value);
std::wstring Hex(DWORD value);
inline void JoinArgs(std::wstring&) {}
template <typename T, typename... R> void JoinArgs(std::wstring& out, const T& first, const R&... rest)
{
    if (!out.empty() && out.back() != L'(')
        out += L',';
    out += first;
    JoinArgs(out, rest...);
}
// Logs the call; true (with code) when an injected result answers it.
bool EnterCall(const std::wstring& line, const wchar_t* function, DWORD& code);
template <typename... A> bool Enter(const wchar_t* function, DWORD& code, const A&... args)
{
    std::wstring line = std::wstring(function) + L"(";
    JoinArgs(line, args...);
    line += L")";
    return EnterCall(line, function, code);
}

// ---- library heap -------------------------------------------------------------------------
wchar_t* AllocString(const std::wstring& text);
void FreeString(wchar_t* text);
void* AllocBlock(SIZE_T size);
void FreeBlock(void* block);

// ---- phones -------------------------------------------------------------------------------
// A file being written takes its name only when all of it has arrived; until then it is this
// name with the suffix, and counts for no drive's figures.
constexpr wchar_t kPartFileSuffix[] = L".vexapart";
std::wstring Root();
void SetRoot(const std::wstring& folder);
std::wstring PhoneFolderOf(const std::wstring& serial);
std::wstring IniOf(const std::wstring& serial);
bool LoadPhone(const std::wstring& serial, Phone& phone);
// Drops the cached description after the library itself wrote it.
void ForgetPhone(const std::wstring& serial);
// Serial numbers of the connected phones, in folder order.
std::vector<std::wstring> ConnectedPhones();
void WriteDefaultPhone(const std::wstring& serial, const std::wstring& friendlyName);
// Free bytes of a drive: its size less what its folder holds, capped by the test's limit.
LONGLONG FreeBytes(const Phone& phone, const Drive& drive);
LONGLONG UsedBytes(const Phone& phone, const Drive& drive);
// The library changed what the drive holds by delta bytes, in the PC folder given.
void AdjustUsedBytes(const Phone& phone, const Drive& drive, const std::wstring& pcFolder, LONGLONG delta);
// Every drive of the phone is walked again at its next figure.
void ForgetUsage(const std::wstring& serial);
// The drive a phone path's first part names (its name or its alias).
bool IsDriveNamed(const Drive& drive, const std::wstring& part);
std::string CapabilityDocument(const Phone& phone);

// ---- phone paths --------------------------------------------------------------------------
// Splits a phone folder ("\\C:\data", relative parts, "" = current) into checked parts.
DWORD ResolveFolder(const std::vector<std::wstring>& current, const wchar_t* folder,
                    std::vector<std::wstring>& parts);
// The PC folder of checked parts; the drive must be present, the folder need not exist.
DWORD MapFolder(const Phone& phone, const std::vector<std::wstring>& parts, std::wstring& pcFolder,
                const Drive** drive);
// A file name: one part, no separators, no reserved characters.
bool IsValidName(const wchar_t* name);
bool IsFolder(const std::wstring& pcPath);
bool IsFile(const std::wstring& pcPath);
std::wstring PhoneText(const std::vector<std::wstring>& parts);
bool SameText(const std::wstring& a, const std::wstring& b);

// ---- device notifications ---------------------------------------------------------------
// Queued for the library's notification thread; nothing is queued while HubAPI is not started.
enum DeviceEvent { DEVICE_ADDED = 1, DEVICE_REMOVED = 2 };
void PostDeviceEvent(DeviceEvent kind, const std::wstring& serial);
// Marks every file-system session of the phone lost and tells their listeners.
void LosePhoneSessions(const std::wstring& serial);

// ---- guard of the exports: no C++ exception leaves the module ----------------------------
#define VEXA_GUARD_BEGIN try {
#define VEXA_GUARD_END                                                                            \
    }                                                                                             \
    catch (const std::bad_alloc&) {                                                               \
        return VEXA_E_PC_MEMORY;                                                                  \
    }                                                                                             \
    catch (...) {                                                                                 \
        return 0x80100010;                                                                        \
    }

} // namespace vexa
