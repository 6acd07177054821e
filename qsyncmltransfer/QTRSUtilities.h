// The exchange with a phone's QSync service: the data package that carries one item or operation
// (version byte 1, int32 section count, sections of int32 id, int32 size and bytes, all
// little-endian; section 0 the TRS metadata XML, section 1 a UTF-16LE message text), the
// sync-init document written to the phone before each session, and the phone's response.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "KBufMalloc.h"
#include "QSyncMLUtils.h"

class CKVexaAPI;

class CQTRSUtilities {
public:
    // out receives a VT_ARRAY|VT_UI1 package that the caller owns.
    static void CompileDataPackage(CKBufMalloc metadata, const std::wstring& message, VARIANT& out);
    // The received items; deleted tells whether the phone marked the item deleted. The item's
    // "StoragePath" is the phone's path, unchecked: the caller checks it where it names a PC file.
    static QItemsLib::IQEnumPtr ParseDataPackage(const VARIANT& package, bool& deleted);
    static bool UseEmbeddedBinary(std::vector<std::wstring> types, const QItemsLib::IQItemPtr& item);

    static std::wstring GetQSyncInitFileAsXML(const std::wstring& operation, const QItemsLib::IQItemPtr& configuration);
    static void AddItemTypeConfiguration(const MSXML2::IXMLDOMElementPtr& itemTypes, const std::wstring& type, bool sync);
    // "QSyncInit.xml" in "C:\data\sync\temp", UTF-8; a full phone adds 58009 to the error.
    static void WriteSyncInitFileToQC(CKVexaAPI& root, const std::wstring& serialNumber, const std::wstring& text);
    // The three phone paths of a "CopyTRS" response, unchecked like every phone path.
    static void ParseQSyncInitResponse(const VARIANT& package, std::wstring& binaryPath, std::wstring& smsPath,
                                       std::wstring& mmsPath);
};

// The PC's id on the phone, folded from the configuration's ClientID. The phone stores the
// number: the folding (the last group is never folded) is the stored format.
int MakePCID(const std::wstring& clientId);
