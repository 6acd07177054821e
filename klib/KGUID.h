// GUIDs to and from their registry text ("{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower case).
#pragma once
#include <windows.h>

#include <string>

class CKGUID {
public:
    static std::wstring GUIDToString(const GUID& guid, bool stripBraces = false);
    // With or without braces, in either case; "" gives the zero GUID.
    static GUID StringToGUID(const std::wstring& text);
    static GUID CreateGUID();
};
