// The transfer error codes and their texts, exactly.
#include <gtest/gtest.h>

#include <string>

#include "QSyncMLErrors.h"

// Holds the error constants to literal numbers and the text functions to exact wording, row by row
// in one table, so a renumbered code or a reworded text fails here. A last check calls one text
// function twice and compares the results.
TEST(TransferErrors, CodesAndTexts)
{
    const struct {
        int code;
        int expectedCode;
        const wchar_t* text;
        const wchar_t* expectedText;
    } cases[] = {
        {Q_ERROR_NOT_INITIALIZED, 56002, ErrorText_NotInitialized(), L"Transfer object is not initialized."},
        {Q_ERROR_DISCONNECTED, 56003, ErrorText_Disconnected(), L"Transfer object has disconnected from the device."},
        {Q_ERROR_INVALID_DATA_PACKAGE_SIZE, 58002, ErrorText_InvalidDataPackageSize(), L"Invalid data package size."},
        {Q_ERROR_INVALID_DATA_PACKAGE_VERSION, 58003, ErrorText_InvalidDataPackageVersion(),
         L"Invalid data package version."},
        {Q_ERROR_INVALID_METADATA_FORMAT, 58006, ErrorText_InvalidMetadataFormat(), L"Invalid metadata format."},
        {Q_ERROR_MEMORY_DRIVE_NOT_FOUND, 58008, ErrorText_MemoryDriveNotFound(),
         L"Memory drive does not exist on device."},
        {Q_ERROR_REMOTE_MEMORY_FULL, 58009, ErrorText_RemoteDeviceMemoryFull(),
         L"Remote device doesn't have enough memory."},
        {Q_ERROR_LOCAL_MEMORY_FULL, 58010, ErrorText_LocalMemoryFull(),
         L"Local memory drive doesn't have enough memory."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expectedCode, c.code);
        // The std::wstring makes this compare characters; two plain pointers would be compared by
        // address.
        EXPECT_EQ(std::wstring(c.expectedText), c.text) << c.code;
    }
    // Here the addresses are meant: both calls must return the same stored text.
    EXPECT_EQ(ErrorText_NotInitialized(), ErrorText_NotInitialized());
}
