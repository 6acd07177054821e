// A cache of class objects by class id for owners that create many objects of few classes. No
// lock of its own: the owner serialises the calls.
#pragma once
#include <windows.h>
#include <comdef.h>

#include <map>

#include "KCOMUtilities.h"

struct CKGUIDLess {
    bool operator()(const GUID& a, const GUID& b) const;
};

class CKCOMClassFactory {
public:
    CKCOMClassFactory();
    virtual ~CKCOMClassFactory();
    CKCOMClassFactory(const CKCOMClassFactory&) = delete;
    CKCOMClassFactory& operator=(const CKCOMClassFactory&) = delete;

    // Never reports an error of the cache: any failure falls back to CKCOMUtils::CreateObject.
    IUnknownPtr CreateObject(const CLSID& clsid, const wchar_t* className);
    void Clear();

private:
    std::map<GUID, IClassFactoryPtr, CKGUIDLess> m_factories;
};
