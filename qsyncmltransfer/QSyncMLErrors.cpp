#include "QSyncMLErrors.h"

const wchar_t* ErrorText_NotInitialized()
{
    return L"Transfer object is not initialized.";
}

const wchar_t* ErrorText_Disconnected()
{
    return L"Transfer object has disconnected from the device.";
}

const wchar_t* ErrorText_InvalidDataPackageSize()
{
    return L"Invalid data package size.";
}

const wchar_t* ErrorText_InvalidDataPackageVersion()
{
    return L"Invalid data package version.";
}

const wchar_t* ErrorText_InvalidMetadataFormat()
{
    return L"Invalid metadata format.";
}

const wchar_t* ErrorText_MemoryDriveNotFound()
{
    return L"Memory drive does not exist on device.";
}

const wchar_t* ErrorText_RemoteDeviceMemoryFull()
{
    return L"Remote device doesn't have enough memory.";
}

const wchar_t* ErrorText_LocalMemoryFull()
{
    return L"Local memory drive doesn't have enough memory.";
}

const wchar_t* ErrorText_SessionRunning()
{
    return L"Another request of the transfer object is running.";
}

const wchar_t* ErrorText_AlreadyInitialized()
{
    return L"Transfer object is already initialized.";
}

const wchar_t* ErrorText_StorageWithoutFolder()
{
    return L"Memory drive has no folder for received files on device.";
}
