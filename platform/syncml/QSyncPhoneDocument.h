// The XML documents the QSync service reads and writes: the metadata document ("tre" with
// "object" and "link" elements of typed "property" elements, "binary" elements and operation
// elements), the sync-init document "QSyncInit.xml" and the response naming the database copy.
// Documents travel as UTF-8 without byte-order mark.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "SyncMLPhoneService.h"

// The namespace of the item metadata the phone's store keeps.
extern const wchar_t* const kQSyncTreNamespace;

struct QSyncPhoneProperty {
    std::wstring name;
    std::wstring space;
    std::wstring type;
    std::wstring text;
};

struct QSyncPhoneElement {
    bool link = false;
    std::wstring guid;
    std::vector<QSyncPhoneProperty> properties;
    std::wstring binaryPath; // "binary" with "path": the phone path of the media file
    std::wstring bodyName;   // "binary" with "id" 1: the file name of the message text
};

struct QSyncPhoneOperation {
    std::wstring name;
    std::vector<std::wstring> items;
    std::vector<std::wstring> objectAcks;
    std::vector<std::wstring> relationAcks;
};

struct QSyncPhoneMetadata {
    std::wstring state; // "State" of the first object or link
    std::vector<QSyncPhoneElement> elements;
    std::vector<QSyncPhoneOperation> operations;
};

struct QSyncPhoneInit {
    std::wstring operation;
    int32_t pcId = 0;
    bool allTypes = false;
    std::vector<std::wstring> types; // the item types to sync
};

class CQSyncPhoneDocument {
public:
    // False for bytes that are no XML or whose root is not "tre".
    static bool ReadMetadata(const SyncMLBytes& bytes, QSyncPhoneMetadata& metadata);
    // False for bytes that are no sync-init document.
    static bool ReadInit(const SyncMLBytes& bytes, QSyncPhoneInit& init);
    // The elements in order; state, when not empty, goes on the first element.
    static SyncMLBytes WriteMetadata(const std::vector<QSyncPhoneElement>& elements, const std::wstring& state);
    static SyncMLBytes WriteResponse(const std::wstring& binary, const std::wstring& sms, const std::wstring& mms);

    static std::wstring FromUtf8(const SyncMLBytes& bytes);
    static SyncMLBytes ToUtf8(const std::wstring& text);
};
