// Throwing wrapper over the MMS item plug-in's interface, in the style of an imported type
// library (raw vtable methods raw_X, wrappers X() raising _com_error with the error
// information). Smart pointer: QItemPluginsLib::IQItemMMSPtr. Class id:
// __uuidof(QItemPluginsLib::QItemMMS).
#pragma once
#include <comdef.h>

#include "QItemMMS.h"
#include "QItemsLib.h"

namespace QItemPluginsLib {

using ::QItemMMS;

struct IQItemMMS;
_COM_SMARTPTR_TYPEDEF(IQItemMMS, IID_IQItemMMS);

struct IQItemMMS : IDispatch {
    // The composed message's file; files is an array of the part files' paths, in order.
    _bstr_t Compose(QItemsLib::IQItem* content, QItemsLib::IQItem* sender, QItemsLib::IQEnum* recipients,
                    const _variant_t& files, _bstr_t folder);
    // One item per part of the message item's file, each part written into folder.
    QItemsLib::IQEnumPtr GetParts(QItemsLib::IQItem* message, _bstr_t folder);

    virtual HRESULT STDMETHODCALLTYPE raw_Compose(QItemsLib::IQItem* content, QItemsLib::IQItem* sender,
                                                  QItemsLib::IQEnum* recipients, VARIANT files, BSTR folder,
                                                  BSTR* file) = 0;
    virtual HRESULT STDMETHODCALLTYPE raw_GetParts(QItemsLib::IQItem* message, BSTR folder,
                                                   QItemsLib::IQEnum** parts) = 0;
};

inline _bstr_t IQItemMMS::Compose(QItemsLib::IQItem* content, QItemsLib::IQItem* sender,
                                  QItemsLib::IQEnum* recipients, const _variant_t& files, _bstr_t folder)
{
    BSTR file = nullptr;
    const HRESULT hr = raw_Compose(content, sender, recipients, files, folder, &file);
    if (FAILED(hr)) _com_issue_errorex(hr, this, IID_IQItemMMS);
    return _bstr_t(file, false);
}

inline QItemsLib::IQEnumPtr IQItemMMS::GetParts(QItemsLib::IQItem* message, _bstr_t folder)
{
    QItemsLib::IQEnum* parts = nullptr;
    const HRESULT hr = raw_GetParts(message, folder, &parts);
    if (FAILED(hr)) _com_issue_errorex(hr, this, IID_IQItemMMS);
    return QItemsLib::IQEnumPtr(parts, false);
}

} // namespace QItemPluginsLib
