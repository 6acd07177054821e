// The diary application's folders, as its status file names them. The application writes the
// status file, with its default folders, when the phone has none; it builds every folder.
#pragma once
#include <map>
#include <string>

#include "DaylumePhoneFiles.h"

class CDaylumeFolders {
public:
    // False when the phone has no room for the application (no drive for its folder).
    bool Load(CDaylumePhoneFiles& files);
    // The phone folder of a SyncPath type ("AckToPC", "Image", ...).
    std::wstring Path(const std::wstring& type) const;
    // The SyncPath type of an object document's type code (MetaObject Type); empty when the
    // application keeps no such objects.
    static std::wstring TypeOfObject(long code);

private:
    std::map<std::wstring, std::wstring> m_paths;
};
