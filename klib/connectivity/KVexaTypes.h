// Records that the connectivity library exchanges with its callers (32-bit words; a text is a
// zero-terminated UTF-16 string, a null text reads as empty) and the listener interfaces that
// the library calls on its own threads.
#pragma once
#include <windows.h>

#include <cstddef>

struct KVEXA_FILE_INFO {
    const wchar_t* name; // the caller's own text, or null
    DWORD reserved1;
    DWORD reserved2;
    DWORD reserved3;
    DWORD size;
    wchar_t* type; // from VEXAAllocString, or null
};

struct KVEXA_CONNECTION {
    LONG deviceId;
    LONG media;
    const wchar_t* name;
    const wchar_t* text;
    LONG state;
};

struct KVEXA_DEVICE {
    const wchar_t* serialNumber;
    const wchar_t* friendlyName;
    const wchar_t* productCode;
    const wchar_t* manufacturer;
    DWORD connectionCount;
    const KVEXA_CONNECTION* connections;
};

struct KVEXA_DEVICE_INFO {
    DWORD reserved;
    LONG type;
    const wchar_t* model;
    const wchar_t* softwareVersion;
    const wchar_t* text;
    LONG number1;
    LONG number2;
};

static_assert(sizeof(KVEXA_FILE_INFO) == 24, "file record");
static_assert(sizeof(KVEXA_CONNECTION) == 20, "connection record");
static_assert(sizeof(KVEXA_DEVICE) == 24, "device record");
static_assert(sizeof(KVEXA_DEVICE_INFO) == 28, "device information record");

// The thumbnail metadata records of VEXAGetFileMetadata, by the kind it returns with them: the
// system reads the thumbnail's size and bytes and nothing else of either.
enum KVEXA_METADATA_KIND : DWORD {
    KVEXA_METADATA_IMAGE = 32,
    KVEXA_METADATA_MEDIA = 16,
};
struct KVEXA_IMAGE_METADATA {
    BYTE unread[56];
    DWORD thumbnailSize;
    BYTE* thumbnail;
};
struct KVEXA_MEDIA_METADATA {
    BYTE unread[84];
    DWORD thumbnailSize;
    BYTE* thumbnail;
};
static_assert(offsetof(KVEXA_IMAGE_METADATA, thumbnailSize) == 56, "the library's layout");
static_assert(offsetof(KVEXA_IMAGE_METADATA, thumbnail) == 60, "the library's layout");
static_assert(offsetof(KVEXA_MEDIA_METADATA, thumbnailSize) == 84, "the library's layout");
static_assert(offsetof(KVEXA_MEDIA_METADATA, thumbnail) == 88, "the library's layout");

// Registration modes of the listener functions.
constexpr DWORD KVEXA_REGISTER = 16;
constexpr DWORD KVEXA_UNREGISTER = 32;

class IHubAPIDeviceNotify {
public:
    IHubAPIDeviceNotify() = default;
    virtual void __stdcall OnDeviceListUpdated() = 0;
    virtual void __stdcall OnDeviceAdded(const wchar_t* serialNumber, DWORD value) = 0;
    virtual void __stdcall OnDeviceRemoved(const wchar_t* serialNumber, DWORD value) = 0;
    virtual void __stdcall OnDeviceUpdated(const wchar_t* serialNumber, DWORD value) = 0;

protected:
    ~IHubAPIDeviceNotify() = default;
};

class IVolAPINotify {
public:
    virtual LONG __stdcall OnFSOperationState(DWORD operation, DWORD state, DWORD done, DWORD total) = 0;
    virtual LONG __stdcall OnFSConnectionLost(DWORD value) = 0;
    virtual LONG __stdcall OnFSNotify(DWORD, DWORD, DWORD, DWORD) { return 0; }

protected:
    ~IVolAPINotify() = default;
};
