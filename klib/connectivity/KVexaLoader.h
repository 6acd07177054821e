// Loaders of the connectivity library's five families and one stub per library function.
// A family's module is found through the registry, loaded on the first Initialize, counted,
// and unloaded or reloaded by its watcher thread when the library signals its global events.
// Loader functions and stubs return the library's 32-bit codes; they throw and log nothing.
#pragma once
#include <windows.h>

#include "KVexaTypes.h"

// Codes produced by the loaders themselves.
constexpr DWORD KVEXA_E_NOT_STARTED = 0x80100004;
constexpr DWORD KVEXA_E_NO_MODULE = 0x80100100;
constexpr DWORD KVEXA_E_NO_FUNCTION = 0x80100101;

// The library's global events, signalled by the library to unload or reload its callers.
extern const wchar_t* const KVEXA_UNLOAD_EVENT;
extern const wchar_t* const KVEXA_RELOAD_EVENT;

DWORD VolAPI_Initialize(DWORD version, DWORD reserved);
DWORD VolAPI_Terminate(DWORD reserved);
DWORD HubAPI_Initialize(DWORD version, DWORD reserved);
DWORD HubAPI_Terminate(DWORD reserved);
DWORD OrbAPI_Initialize(DWORD version, DWORD reserved);
DWORD OrbAPI_Terminate(DWORD reserved);
DWORD ArtAPI_Initialize(DWORD version, DWORD reserved);
DWORD ArtAPI_Terminate(DWORD reserved);
DWORD TwinAPI_Initialize(DWORD version, DWORD reserved);
DWORD TwinAPI_Terminate(DWORD reserved);

// VolAPI
DWORD VEXAOpenFS(const wchar_t* serialNumber, DWORD* media, DWORD* handle, DWORD* deviceId);
DWORD VEXACloseFS(DWORD handle);
DWORD VEXARegisterFSNotifyIF(DWORD handle, DWORD mode, IVolAPINotify* listener);
DWORD VEXASetCurrentFolder(DWORD handle, const wchar_t* folder);
DWORD VEXAGetCurrentFolder(DWORD handle, wchar_t** text);
DWORD VEXACreateFolder(DWORD handle, const wchar_t* name, const wchar_t* parent);
DWORD VEXADeleteFile(DWORD handle, const wchar_t* name, const wchar_t* folder);
DWORD VEXACopyFile(DWORD handle, DWORD options, const wchar_t* name, const wchar_t* source, const wchar_t* target);
DWORD VEXAReadFile(DWORD handle, KVEXA_FILE_INFO* record, BYTE** data, DWORD options, const wchar_t* folder);
DWORD VEXAWriteFile(DWORD handle, KVEXA_FILE_INFO* record, BYTE* data, const wchar_t* folder);
DWORD VEXAGetFileInfo(DWORD handle, const wchar_t* name, KVEXA_FILE_INFO* record, const wchar_t* folder);
DWORD VEXAGetFileMetadata(DWORD handle, const wchar_t* name, DWORD flags, DWORD* kind, void** record,
                          const wchar_t* folder);
DWORD VEXACancel(DWORD handle);
BYTE* VEXAAllocFileDataMemory(DWORD size);
DWORD VEXAFreeFileDataMemory(BYTE* data);
DWORD VEXAFreeFileInfoStructure(KVEXA_FILE_INFO* record);
DWORD VEXAFreeFileMetadataStructure(DWORD kind, void* record);
// OrbAPI
wchar_t* VEXAAllocString(const wchar_t* text);
DWORD VEXAFreeString(wchar_t* text);
// HubAPI
DWORD VEXAOpenDM(DWORD* handle);
DWORD VEXACloseDM(DWORD handle);
DWORD VEXARegisterDMNotifyIF(DWORD handle, DWORD mode, IHubAPIDeviceNotify* listener);
DWORD VEXAGetDevices(DWORD handle, DWORD* count, KVEXA_DEVICE* devices);
DWORD VEXAGetDevice(DWORD handle, const wchar_t* serialNumber, KVEXA_DEVICE* device);
DWORD VEXAGetDeviceInfo(DWORD handle, const wchar_t* serialNumber, DWORD level, KVEXA_DEVICE_INFO* info);
DWORD VEXAFreeDeviceStructure(DWORD count, KVEXA_DEVICE* devices);
DWORD VEXAFreeDeviceInfoStructure(DWORD level, KVEXA_DEVICE_INFO* info);
// ArtAPI
DWORD VEXCRegisterNotifyIF(DWORD handle, DWORD mode, void* listener);
DWORD VEXCEndOperation(DWORD operation);
DWORD VEXDCloseCA(DWORD handle);
// TwinAPI
DWORD VEXACloseSA(DWORD handle);
