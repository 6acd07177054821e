// A multimedia message as its file holds it: a MIME message, multipart/related with the SMIL
// part as its start when it has one (multipart/mixed otherwise), whose parts carry their type,
// their file name (Content-Location) and their bytes in base64, in the message's order.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct SQMmsPart {
    std::wstring type; // MIME type
    std::wstring name; // file name as the message gives it; empty when it gives none
    std::string bytes;
};

class CQMmsMessage {
public:
    std::wstring from;
    std::vector<std::wstring> to;
    std::vector<SQMmsPart> parts;

    HRESULT Write(std::string& text) const;
    // Gives the parts only; ERROR_INVALID_DATA when the text is no complete multipart message
    // with at least one part.
    HRESULT Read(const std::string& text);

    // The MIME type of a part file, by its extension; "application/octet-stream" when unknown.
    static std::wstring TypeOfFile(const std::wstring& name);
    // The extension (with its dot) for a part of the type; empty when unknown.
    static std::wstring ExtensionOfType(const std::wstring& type);
};
