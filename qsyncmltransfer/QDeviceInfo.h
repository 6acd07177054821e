// CQDeviceInfo: reads the phone's capability document and the QSync service's extensions in it
// (accepted item types, CopyTRS version, temporary folders per drive).
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "MSXML2Lib.h"
#include "QItemsLib.h"

class CKVexaAPI;

class CQDeviceInfo {
public:
    // The text from its first "<Capability" on, loaded with XPath selection.
    static MSXML2::IXMLDOMDocument2Ptr GetCapabilityObject(CKVexaAPI* root, const std::wstring& serialNumber);
    static std::vector<std::wstring> LoadAcceptedItemTypes(const MSXML2::IXMLDOMDocument2Ptr& document);
    static std::wstring GetCopyTRSVersion(const MSXML2::IXMLDOMDocument2Ptr& document);
    // Drive root in lower case ("c:\") -> the folder as the document gives it.
    static std::map<std::wstring, std::wstring> LoadQCTempFolders(const MSXML2::IXMLDOMDocument2Ptr& document);
    // The storages in the order of the TempDir entries; without any, the given list itself.
    static QItemsLib::IQEnumPtr OrderStoragesByDevicePreference(const MSXML2::IXMLDOMDocument2Ptr& document,
                                                                const QItemsLib::IQEnumPtr& storages);
};
