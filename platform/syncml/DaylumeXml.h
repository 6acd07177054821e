// One XML document that the diary application reads (its status file, the PC's status file, an
// object document), through MSXML 3 with XPath selection.
#pragma once
#include <string>
#include <vector>

#include "MSXML2Lib.h"
#include "SyncMLPhoneService.h"

class CDaylumeXml {
public:
    // False when the bytes are no XML document (or MSXML is missing).
    bool Load(const SyncMLBytes& bytes);
    // The text of the first node the path selects; false when none does.
    bool Text(const wchar_t* path, std::wstring& text) const;
    // The texts of every node the path selects, in document order.
    std::vector<std::wstring> Texts(const wchar_t* path) const;

private:
    MSXML2::IXMLDOMDocument2Ptr m_document;
};
