// Creation of outside COM objects; a failure names the class ("ClassID", "ProgID").
#pragma once
#include <windows.h>
#include <comdef.h>

// The same typedefs as comdefsp.h gives (a repeated typedef of one type is allowed).
_COM_SMARTPTR_TYPEDEF(IUnknown, __uuidof(IUnknown));
_COM_SMARTPTR_TYPEDEF(IClassFactory, __uuidof(IClassFactory));

class CKCOMUtils {
public:
    // className only labels errors (the interface wrapper's type name, such as "QItemsLib::QItem").
    static IUnknownPtr CreateObject(const CLSID& clsid, const wchar_t* className, DWORD context = CLSCTX_ALL);
};
