// The transfer framework's own error codes and their texts, raised as CKException entries.
#pragma once

constexpr int Q_ERROR_NOT_INITIALIZED = 56002;
constexpr int Q_ERROR_DISCONNECTED = 56003;
constexpr int Q_ERROR_INVALID_DATA_PACKAGE_SIZE = 58002;
constexpr int Q_ERROR_INVALID_DATA_PACKAGE_VERSION = 58003;
constexpr int Q_ERROR_INVALID_METADATA_FORMAT = 58006;
constexpr int Q_ERROR_MEMORY_DRIVE_NOT_FOUND = 58008;
constexpr int Q_ERROR_REMOTE_MEMORY_FULL = 58009;
constexpr int Q_ERROR_LOCAL_MEMORY_FULL = 58010;

const wchar_t* ErrorText_NotInitialized();
const wchar_t* ErrorText_Disconnected();
const wchar_t* ErrorText_InvalidDataPackageSize();
const wchar_t* ErrorText_InvalidDataPackageVersion();
const wchar_t* ErrorText_InvalidMetadataFormat();
const wchar_t* ErrorText_MemoryDriveNotFound();
const wchar_t* ErrorText_RemoteDeviceMemoryFull();
const wchar_t* ErrorText_LocalMemoryFull();
