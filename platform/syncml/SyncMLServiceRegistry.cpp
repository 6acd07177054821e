#include "SyncMLServiceRegistry.h"

#include <map>
#include <mutex>

#include "SyncMLScript.h"
#include "SyncMLTestService.h"

namespace {

struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

// Filled by the services' static registrations while the DLL loads.
struct Registry {
    std::mutex lock;
    std::map<std::wstring, SyncMLServiceFactory, NoCaseLess> factories;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

bool RegisterPhoneService(const wchar_t* dataStore, SyncMLServiceFactory factory)
{
    return CSyncMLServiceRegistry::Add(dataStore, factory);
}

bool CSyncMLServiceRegistry::Add(const wchar_t* dataStore, SyncMLServiceFactory factory)
{
    if (!dataStore || !factory)
        return false;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    registry.factories[dataStore] = factory;
    return true;
}

std::unique_ptr<CSyncMLPhoneService> CSyncMLServiceRegistry::Create(const std::wstring& dataStore)
{
    if (!CSyncMLScript::Instance().TestServiceForced()) {
        Registry& registry = TheRegistry();
        SyncMLServiceFactory factory = nullptr;
        {
            std::lock_guard<std::mutex> hold(registry.lock);
            auto found = registry.factories.find(dataStore);
            if (found != registry.factories.end())
                factory = found->second;
        }
        if (factory)
            return factory();
    }
    return std::unique_ptr<CSyncMLPhoneService>(new CSyncMLTestService());
}
