// Records and listener interfaces of the connectivity library, as its callers see them.
// Everything here is 32-bit words; texts are zero-terminated UTF-16 from the library's heap.
#pragma once
#include <windows.h>

struct VEXA_FILE_INFO {
    wchar_t* name;
    DWORD reserved1;
    DWORD reserved2;
    DWORD reserved3;
    DWORD size;
    wchar_t* type;
};

struct VEXA_CONNECTION {
    LONG deviceId;
    LONG media;
    wchar_t* name;
    wchar_t* text;
    LONG state;
};

struct VEXA_DEVICE {
    wchar_t* serialNumber;
    wchar_t* friendlyName;
    wchar_t* productCode;
    wchar_t* manufacturer;
    DWORD connectionCount;
    VEXA_CONNECTION* connections;
};

struct VEXA_DEVICE_INFO {
    DWORD size;
    LONG type;
    wchar_t* model;
    wchar_t* softwareVersion;
    wchar_t* text;
    LONG number1;
    LONG number2;
};

static_assert(sizeof(VEXA_FILE_INFO) == 24, "file record");
static_assert(sizeof(VEXA_CONNECTION) == 20, "connection record");
static_assert(sizeof(VEXA_DEVICE) == 24, "device record");
static_assert(sizeof(VEXA_DEVICE_INFO) == 28, "device information record");

// Thumbnail metadata: kind 32 keeps size and bytes at 56/60, kind 16 at 84/88.
constexpr DWORD VEXA_METADATA_IMAGE = 32;
constexpr DWORD VEXA_METADATA_VIDEO = 16;
constexpr DWORD VEXA_METADATA_NONE = 1;
constexpr DWORD VEXA_METADATA_RECORD_SIZE = 128;

struct IHubAPIDeviceNotify {
    virtual void __stdcall OnDeviceListUpdated() = 0;
    virtual void __stdcall OnDeviceAdded(const wchar_t* serialNumber, DWORD value) = 0;
    virtual void __stdcall OnDeviceRemoved(const wchar_t* serialNumber, DWORD value) = 0;
    virtual void __stdcall OnDeviceUpdated(const wchar_t* serialNumber, DWORD value) = 0;
};

struct IVolAPINotify {
    virtual LONG __stdcall OnFSOperationState(DWORD operation, DWORD state, DWORD done, DWORD total) = 0;
    virtual LONG __stdcall OnFSConnectionLost(DWORD value) = 0;
    virtual LONG __stdcall OnFSNotify(DWORD a, DWORD b, DWORD c, DWORD d) = 0;
};

// Result codes.
constexpr DWORD VEXA_OK = 0;
constexpr DWORD VEXA_E_NOT_INITIALIZED = 0x80100004;
constexpr DWORD VEXA_E_VERSION = 0x80100005;
constexpr DWORD VEXA_E_POINTER = 0x80100012;
constexpr DWORD VEXA_E_PARAMETER = 0x80100013;
constexpr DWORD VEXA_E_HANDLE = 0x80100014;
constexpr DWORD VEXA_E_PC_MEMORY = 0x80100015;
constexpr DWORD VEXA_E_CANCELLED = 0x80100020;
constexpr DWORD VEXA_E_NOTHING_TO_CANCEL = 0x80100021;
constexpr DWORD VEXA_E_NOT_SUPPORTED = 0x80100023;
constexpr DWORD VEXA_E_NOT_CONNECTED = 0x80200000;
constexpr DWORD VEXA_E_MEDIA = 0x80200001;
constexpr DWORD VEXA_E_CONNECTION_LOST = 0x80200006;
constexpr DWORD VEXA_E_MEMORY_FULL = 0x80300001;
constexpr DWORD VEXA_E_FILE_NAME = 0x80400001;
constexpr DWORD VEXA_E_PATH_TOO_LONG = 0x80400002;
constexpr DWORD VEXA_E_FILE_EXISTS = 0x80400003;
constexpr DWORD VEXA_E_FILE_MISSING = 0x80400004;
constexpr DWORD VEXA_E_FILE_DENIED_PC = 0x8040000A;
constexpr DWORD VEXA_E_FOLDER_INVALID = 0x80500001;
constexpr DWORD VEXA_E_FOLDER_NAME = 0x80500003;
constexpr DWORD VEXA_E_FOLDER_EXISTS = 0x80500004;
constexpr DWORD VEXA_E_FOLDER_MISSING = 0x80500005;
constexpr DWORD VEXA_E_FOLDER_DENIED = 0x80500006;
constexpr DWORD VEXA_E_FOLDER_DENIED_PC = 0x80500008;

// Listener registration modes and operation codes of the progress reports.
constexpr DWORD VEXA_REGISTER = 16;
constexpr DWORD VEXA_UNREGISTER = 32;
constexpr DWORD VEXA_OPERATION_READ = 256;
constexpr DWORD VEXA_OPERATION_COPY = 512;
constexpr DWORD VEXA_OPERATION_WRITE = 1024;
constexpr DWORD VEXA_STATE_RUNNING = 1;
constexpr DWORD VEXA_STATE_DONE = 100;

// Copy options: which side is the phone; 0x10 allows replacing the target.
constexpr DWORD VEXA_COPY_SOURCE_PHONE = 0x02;
constexpr DWORD VEXA_COPY_TARGET_PHONE = 0x04;
constexpr DWORD VEXA_COPY_BOTH_PHONE = 0x08;
constexpr DWORD VEXA_COPY_REPLACE = 0x10;
