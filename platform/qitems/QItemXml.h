// The text form of items and lists: XML that keeps every property's VARIANT type, so that
// loading it gives back an equal item. Nested items and lists are written inside the value;
// other objects are written as absent (null) values.
#pragma once
#include <atlbase.h>

#include <string>
#include <vector>

#include "QItemData.h"
#include "QItems.h"

class CQItemXml {
public:
    static std::wstring WriteItem(const std::wstring& id, const std::wstring& kind,
                                  const std::vector<SQProperty>& properties, int depth = 0);
    static std::wstring WriteList(const std::vector<CComVariant>& elements, int depth = 0);

    // Fails with E_INVALIDARG for text that is not an item (or a list) of this form.
    static HRESULT ReadItem(const std::wstring& text, std::wstring& id, std::wstring& kind,
                            std::vector<SQProperty>& properties);
    static HRESULT ReadList(const std::wstring& text, std::vector<CComVariant>& elements);
};
