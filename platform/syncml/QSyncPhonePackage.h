// The byte container of every object between the PC and the QSync service: version byte 1, a
// 32-bit section count, then sections of 32-bit id, 32-bit byte count and the bytes (little-
// endian). Section 0 is the metadata document (UTF-8), section 1 a message text (UTF-16LE).
#pragma once
#include <string>
#include <vector>

#include "SyncMLPhoneService.h"

class CQSyncPhonePackage {
public:
    // The metadata and the message text of a package; false for bytes that are no package (too
    // short, another version, a section running past the end). A text section with the byte-order
    // mark FF FE loses it; of several text sections the last non-empty one counts.
    static bool Read(const SyncMLBytes& package, SyncMLBytes& metadata, std::wstring& text);
    // One section, or two when the text is not empty.
    static SyncMLBytes Write(const SyncMLBytes& metadata, const std::wstring& text);
};
