// ATL-style error reporting: COM error information with the interface's IID as its GUID,
// the class's ProgID as its source and a description.
#pragma once
#include <windows.h>
#include <oaidl.h>

HRESULT AtlReportError(const CLSID& clsid, LPCOLESTR description, const IID& iid = GUID_NULL, HRESULT hr = 0);
