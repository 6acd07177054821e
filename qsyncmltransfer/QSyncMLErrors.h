// The transfer's own error codes and their texts: 56002-56005 for the state of a transfer
// object and the requests it refuses, 58002-58011 for received data that cannot be read and for
// missing, full or unusable storage.
#pragma once

enum QERROR_CODE {
    Q_ERROR_NOT_INITIALIZED = 56002,
    Q_ERROR_DISCONNECTED = 56003,
    Q_ERROR_SESSION_RUNNING = 56004,
    Q_ERROR_ALREADY_INITIALIZED = 56005,
    Q_ERROR_INVALID_DATA_PACKAGE_SIZE = 58002,
    Q_ERROR_INVALID_DATA_PACKAGE_VERSION = 58003,
    Q_ERROR_INVALID_METADATA_FORMAT = 58006,
    Q_ERROR_MEMORY_DRIVE_NOT_FOUND = 58008,
    Q_ERROR_REMOTE_MEMORY_FULL = 58009,
    Q_ERROR_LOCAL_MEMORY_FULL = 58010,
    Q_ERROR_STORAGE_WITHOUT_FOLDER = 58011,
};

const wchar_t* ErrorText_NotInitialized();
const wchar_t* ErrorText_Disconnected();
const wchar_t* ErrorText_SessionRunning();
const wchar_t* ErrorText_AlreadyInitialized();
const wchar_t* ErrorText_StorageWithoutFolder();
const wchar_t* ErrorText_InvalidDataPackageSize();
const wchar_t* ErrorText_InvalidDataPackageVersion();
const wchar_t* ErrorText_InvalidMetadataFormat();
const wchar_t* ErrorText_MemoryDriveNotFound();
const wchar_t* ErrorText_RemoteDeviceMemoryFull();
const wchar_t* ErrorText_LocalMemoryFull();
