#include "KCOMClassFactory.h"

#include "KCOMUtilities.h"
#include "KException.h"

bool CKGUIDLess::operator()(const GUID& a, const GUID& b) const
{
    if (a.Data1 != b.Data1)
        return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2)
        return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3)
        return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i])
            return a.Data4[i] < b.Data4[i];
    }
    return false;
}

CKCOMClassFactory::CKCOMClassFactory() = default;

CKCOMClassFactory::~CKCOMClassFactory()
{
    K_FUNCTION(L"CKCOMClassFactory::~CKCOMClassFactory");
    K_TRY {
        Clear();
    }
    K_CATCH_LOG
}

IUnknownPtr CKCOMClassFactory::CreateObject(const CLSID& clsid, const wchar_t* className)
{
    K_FUNCTION(L"CKCOMClassFactory::CreateObject");
    K_TRY {
        IClassFactoryPtr& factory = m_factories[clsid];
        if (!factory && FAILED(CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IClassFactory,
                                                reinterpret_cast<void**>(&factory))))
            factory = nullptr;
        if (!factory)
            return CKCOMUtils::CreateObject(clsid, className, CLSCTX_ALL);
        IUnknownPtr object;
        const HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
        if (FAILED(hr) || !object)
            return CKCOMUtils::CreateObject(clsid, className, CLSCTX_ALL);
        return object;
    }
    K_CATCH_RETHROW
}

void CKCOMClassFactory::Clear()
{
    K_FUNCTION(L"CKCOMClassFactory::Clear");
    K_TRY {
        m_factories.clear();
    }
    K_CATCH_RETHROW
}
