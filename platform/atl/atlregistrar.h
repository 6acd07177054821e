// The registrar: runs a registry script (HKCR/HKLM/HKCU blocks of keys with NoRemove,
// ForceRemove and Delete, default values and "val" named values of types s, d and b) in
// register or unregister mode, with %NAME% replacements.
#pragma once
#include "atlbase.h"

#include <map>
#include <string>

namespace ATL {

class CRegObject : public IRegistrarBase {
public:
    HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item) override;
    HRESULT ClearReplacements() override;

    HRESULT StringRegister(LPCOLESTR script) { return Run(script, true); }
    HRESULT StringUnregister(LPCOLESTR script) { return Run(script, false); }
    // The script of resource type "REGISTRY" with that id in the module.
    HRESULT ResourceRegister(HINSTANCE module, UINT id) { return RunResource(module, id, true); }
    HRESULT ResourceUnregister(HINSTANCE module, UINT id) { return RunResource(module, id, false); }

private:
    HRESULT RunResource(HINSTANCE module, UINT id, bool registering);
    HRESULT Run(LPCOLESTR script, bool registering);

    std::map<std::wstring, std::wstring> m_replacements; // names compared without case
};

} // namespace ATL
