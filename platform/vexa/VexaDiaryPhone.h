// The diary phone preset and the mapping of phone paths that it and the diary application use.
#pragma once
#include <string>

#include "VexaSimulator.h"

namespace vexa {

// The PC path of a phone path ("c:\data\x", "\\C:\data\x"), checked as the library checks the
// folders it is given; false when the path names nothing on the phone's present drives.
bool MapPhonePath(const Phone& phone, const std::wstring& phonePath, std::wstring& pcPath);
// The default phone, but with a capability document without the QSync service (when it has no
// document yet), and the diary application's status file (when missing) and folders.
void WriteDiaryPhone(const std::wstring& serial, const std::wstring& friendlyName);

} // namespace vexa
