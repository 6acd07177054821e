// The phone services of this DLL by data store, and the choice of a session's service.
#pragma once
#include "SyncMLPhoneService.h"

class CSyncMLServiceRegistry {
public:
    static bool Add(const wchar_t* dataStore, SyncMLServiceFactory factory);
    // The registered service of the data store, else (or when the test service is forced) the
    // scriptable test service.
    static std::unique_ptr<CSyncMLPhoneService> Create(const std::wstring& dataStore);
};
