#include "QSyncMLUtils.h"

#include <cwctype>
#include <iterator>

#include "KBufHGlobal.h"
#include "KBufSafeArray.h"
#include "KCOMClassFactory.h"
#include "KCOMUtilities.h"
#include "KException.h"
#include "KLock.h"
#include "KFileUtilities.h"
#include "KString.h"
#include "KVEXAFileSystem.h"
#include "KVexaAPI.h"
#include "QSyncMLNamespaces.h"

namespace {

const wchar_t* const kSelectionLanguage = L"SelectionLanguage";
const wchar_t* const kXPath = L"XPath";
const wchar_t* const kItemClassName = L"QItemsLib::QItem";
const wchar_t* const kListClassName = L"QItemsLib::QEnum";
const size_t kGUIDDigits = 32;

// Where each group of the PC form starts in the phone form, and how long it is.
struct GUIDGroup {
    size_t start;
    size_t length;
};
const GUIDGroup kGUIDGroups[] = {{0, 8}, {8, 4}, {12, 4}, {16, 4}, {20, 12}};

// The interface the caller works with, raised at the caller's place when the object lacks it.
template <class Ptr>
Ptr QueryCreated(const IUnknownPtr& unknown, const KErrorSite& site)
{
    Ptr object(unknown);
    if (!object)
        KThrowHResult(unknown ? E_NOINTERFACE : E_POINTER, site, {});
    return object;
}

std::wstring Text(const _bstr_t& text)
{
    return text.length() ? std::wstring(static_cast<const wchar_t*>(text)) : std::wstring();
}

} // namespace

std::wstring CQSyncMLUtils::GetAttribute(const MSXML2::IXMLDOMNodePtr& element, const std::wstring& name)
{
    K_FUNCTION(L"CQSyncMLUtils::GetAttribute");
    K_TRY {
        MSXML2::IXMLDOMElementPtr asElement;
        if (element)
            asElement = element; // no element interface leaves it null
        if (!asElement)
            K_THROW_HR(E_POINTER);
        ::IXMLDOMAttribute* attribute = nullptr;
        K_THROW_IF_FAILED(asElement->getAttributeNode(_bstr_t(name.c_str()), &attribute));
        MSXML2::IXMLDOMAttributePtr held(static_cast<MSXML2::IXMLDOMAttribute*>(attribute), false);
        if (!held)
            return std::wstring();
        return Text(held->Gettext());
    }
    K_CATCH_RETHROW
}

std::wstring CQSyncMLUtils::GetAttribute(const MSXML2::IXMLDOMDocument2Ptr& document, const std::wstring& path,
                                         const std::wstring& name)
{
    K_FUNCTION(L"CQSyncMLUtils::GetAttribute");
    K_TRY {
        if (!document)
            K_THROW_HR(E_POINTER);
        const std::wstring query = path + L"/@" + name;
        document->setProperty(kSelectionLanguage, _variant_t(kXPath));
        MSXML2::IXMLDOMNodePtr node = document->selectSingleNode(query.c_str());
        if (!node)
            return std::wstring();
        return Text(node->Gettext());
    }
    K_CATCH_RETHROW
}

MSXML2::IXMLDOMDocument2Ptr CQSyncMLUtils::CreateXMLDocument(CKBuf& bytes)
{
    K_FUNCTION(L"CQSyncMLUtils::CreateXMLDocument");
    K_TRY {
        CKBufHGlobal memory;
        memory = bytes;
        IStreamPtr stream = memory.DetachStream();
        MSXML2::IXMLDOMDocument2Ptr document = QueryCreated<MSXML2::IXMLDOMDocument2Ptr>(
            CKCOMUtils::CreateObject(__uuidof(MSXML2::DOMDocument30), L"MSXML2::DOMDocument30", CLSCTX_ALL), K_SITE);
        document->setProperty(kSelectionLanguage, _variant_t(kXPath));
        // The bytes come from the phone: no DTD or entity is fetched from outside them.
        K_THROW_IF_FAILED(document->put_resolveExternals(VARIANT_FALSE));
        K_THROW_IF_FAILED(document->put_validateOnParse(VARIANT_FALSE));
        // Not-well-formed bytes are the caller's to find: they leave no document element.
        document->load(_variant_t(static_cast<IUnknown*>(stream)));
        return document;
    }
    K_CATCH_RETHROW
}

void CQSyncMLUtils::SaveToBuffer(const MSXML2::IXMLDOMDocument2Ptr& document, CKBuf& out)
{
    K_FUNCTION(L"CQSyncMLUtils::SaveToBuffer");
    K_TRY {
        if (!document)
            K_THROW_HR(E_POINTER);
        CKBufHGlobal memory;
        IStreamPtr stream = memory.DetachStream();
        document->save(_variant_t(static_cast<IUnknown*>(stream)));
        // The stream's memory may be larger than what was written: copy the written bytes only.
        STATSTG stat = {};
        K_THROW_IF_FAILED(stream->Stat(&stat, STATFLAG_NONAME));
        memory.AttachStream(stream);
        if (stat.cbSize.QuadPart == 0)
            return;
        CKLockHolder holder(&memory);
        out.Copy(memory.GetBuf(), static_cast<int>(stat.cbSize.QuadPart));
    }
    K_CATCH_RETHROW
}

VARIANT CQSyncMLUtils::XMLDocumentToVariant(const MSXML2::IXMLDOMDocument2Ptr& document)
{
    K_FUNCTION(L"CQSyncMLUtils::XMLDocumentToVariant");
    K_TRY {
        CKBufSafeArray bytes;
        SaveToBuffer(document, bytes);
        return bytes.Detach();
    }
    K_CATCH_RETHROW
}

std::wstring CQSyncMLUtils::MakePCGUIDString(const std::wstring& text)
{
    K_FUNCTION(L"CQSyncMLUtils::MakePCGUIDString");
    K_TRY {
        std::wstring groups[std::size(kGUIDGroups)];
        for (size_t i = 0; i < std::size(kGUIDGroups); ++i) {
            if (kGUIDGroups[i].start < text.size())
                groups[i] = text.substr(kGUIDGroups[i].start, kGUIDGroups[i].length);
        }
        return L"{" + groups[0] + L"-" + groups[1] + L"-" + groups[2] + L"-" + groups[3] + L"-" + groups[4] + L"}";
    }
    K_CATCH_RETHROW
}

std::wstring CQSyncMLUtils::MakeQCGUIDString(const std::wstring& text)
{
    K_FUNCTION(L"CQSyncMLUtils::MakeQCGUIDString");
    K_TRY {
        return CKStringHelper::UnTokenizeString(CKStringHelper::TokenizeString(text, L"{-}"), L"");
    }
    K_CATCH_RETHROW
}

bool CQSyncMLUtils::IsQCGUIDString(const std::wstring& text)
{
    if (text.size() != kGUIDDigits)
        return false;
    for (wchar_t c : text) {
        if (!iswxdigit(c) || c > 0x7F)
            return false;
    }
    return true;
}

QItemsLib::IQItemPtr CQSyncMLUtils::CreateItem(CKCOMClassFactory* factory)
{
    K_FUNCTION(L"CQSyncMLUtils::CreateItem");
    K_TRY {
        const CLSID& clsid = __uuidof(QItemsLib::QItem);
        IUnknownPtr unknown = factory ? factory->CreateObject(clsid, kItemClassName)
                                      : CKCOMUtils::CreateObject(clsid, kItemClassName, CLSCTX_ALL);
        return QueryCreated<QItemsLib::IQItemPtr>(unknown, K_SITE);
    }
    K_CATCH_RETHROW
}

QItemsLib::IQEnumPtr CQSyncMLUtils::CreateItemList(CKCOMClassFactory* factory)
{
    K_FUNCTION(L"CQSyncMLUtils::CreateItemList");
    K_TRY {
        const CLSID& clsid = __uuidof(QItemsLib::QEnum);
        IUnknownPtr unknown = factory ? factory->CreateObject(clsid, kListClassName)
                                      : CKCOMUtils::CreateObject(clsid, kListClassName, CLSCTX_ALL);
        return QueryCreated<QItemsLib::IQEnumPtr>(unknown, K_SITE);
    }
    K_CATCH_RETHROW
}

long CQSyncMLUtils::GetItemCount(const QItemsLib::IQEnumPtr& list)
{
    K_FUNCTION(L"CQSyncMLUtils::GetItemCount");
    K_TRY {
        if (!list)
            K_THROW_HR(E_POINTER);
        return list->GetCount();
    }
    K_CATCH_RETHROW
}

QItemsLib::IQItemPtr CQSyncMLUtils::GetItemAt(const QItemsLib::IQEnumPtr& list, int index)
{
    K_FUNCTION(L"CQSyncMLUtils::GetItemAt");
    K_TRY {
        if (!list)
            K_THROW_HR(E_POINTER);
        _variant_t value = list->GetItem(IntVariant(index));
        if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH)
            K_THROW_HR(DISP_E_TYPEMISMATCH);
        K_THROW_IF(!value.punkVal, K_ERROR_INVALID_PARAMETER);
        QItemsLib::IQItemPtr item(value.punkVal);
        if (!item)
            K_THROW_HR(E_NOINTERFACE);
        return item;
    }
    K_CATCH_RETHROW
}

void CQSyncMLUtils::AppendItem(const QItemsLib::IQEnumPtr& list, IUnknown* item)
{
    K_FUNCTION(L"CQSyncMLUtils::AppendItem");
    K_TRY {
        if (!list || !item)
            K_THROW_HR(E_POINTER);
        list->Add(_variant_t(item), vtMissing);
    }
    K_CATCH_RETHROW
}

void CQSyncMLUtils::AppendItems(const QItemsLib::IQEnumPtr& list, const QItemsLib::IQEnumPtr& items)
{
    K_FUNCTION(L"CQSyncMLUtils::AppendItems");
    K_TRY {
        if (!list || !items)
            K_THROW_HR(E_POINTER);
        list->AddItems(items);
    }
    K_CATCH_RETHROW
}

void CQSyncMLUtils::RemoveItemAt(const QItemsLib::IQEnumPtr& list, int index)
{
    K_FUNCTION(L"CQSyncMLUtils::RemoveItemAt");
    K_TRY {
        if (!list)
            K_THROW_HR(E_POINTER);
        list->Remove(IntVariant(index));
    }
    K_CATCH_RETHROW
}

_variant_t CQSyncMLUtils::GetProperty(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns)
{
    K_FUNCTION(L"CQSyncMLUtils::GetProperty");
    K_TRY {
        if (!item)
            K_THROW_HR(E_POINTER);
        return item->GetProperties()->GetItem(name, ns);
    }
    K_CATCH_RETHROW
}

void CQSyncMLUtils::SetProperty(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns,
                                const _variant_t& value)
{
    K_FUNCTION(L"CQSyncMLUtils::SetProperty");
    K_TRY {
        if (!item)
            K_THROW_HR(E_POINTER);
        item->GetProperties()->PutItem(name, ns, value);
    }
    K_CATCH_RETHROW
}

bool CQSyncMLUtils::HasProperty(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns)
{
    K_FUNCTION(L"CQSyncMLUtils::HasProperty");
    K_TRY {
        if (!item)
            K_THROW_HR(E_POINTER);
        return item->GetProperties()->Exists(name, ns) != VARIANT_FALSE;
    }
    K_CATCH_RETHROW
}

void CQSyncMLUtils::RemoveProperty(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns)
{
    K_FUNCTION(L"CQSyncMLUtils::RemoveProperty");
    K_TRY {
        RemoveProperty(item, _bstr_t(name), _bstr_t(ns));
    }
    K_CATCH_RETHROW
}

void CQSyncMLUtils::RemoveProperty(const QItemsLib::IQItemPtr& item, const _bstr_t& name, const _bstr_t& ns)
{
    K_FUNCTION(L"CQSyncMLUtils::RemoveProperty");
    K_TRY {
        if (!item)
            K_THROW_HR(E_POINTER);
        QItemsLib::IQPropertiesPtr properties = item->GetProperties();
        if (properties->Exists(name, ns) != VARIANT_FALSE)
            properties->Remove(name, ns);
    }
    K_CATCH_RETHROW
}

long CQSyncMLUtils::GetPropertyCount(const QItemsLib::IQItemPtr& item)
{
    K_FUNCTION(L"CQSyncMLUtils::GetPropertyCount");
    K_TRY {
        if (!item)
            K_THROW_HR(E_POINTER);
        return item->GetProperties()->GetCount();
    }
    K_CATCH_RETHROW
}

void CQSyncMLUtils::GetPropertyAt(const QItemsLib::IQItemPtr& item, long index, std::wstring& name,
                                  std::wstring& ns, _variant_t& value)
{
    K_FUNCTION(L"CQSyncMLUtils::GetPropertyAt");
    K_TRY {
        if (!item)
            K_THROW_HR(E_POINTER);
        BSTR rawName = nullptr;
        BSTR rawNs = nullptr;
        VARIANT rawValue;
        VariantInit(&rawValue);
        item->GetProperties()->GetProperty(index, &rawName, &rawNs, &rawValue);
        _bstr_t heldName(rawName, false);
        _bstr_t heldNs(rawNs, false);
        value = _variant_t(rawValue, false);
        name = Text(heldName);
        ns = Text(heldNs);
    }
    K_CATCH_RETHROW
}

std::wstring CQSyncMLUtils::GetItemText(const QItemsLib::IQItemPtr& item)
{
    K_FUNCTION(L"CQSyncMLUtils::GetItemText");
    K_TRY {
        if (!item)
            K_THROW_HR(E_POINTER);
        return Text(item->SaveXML(vtMissing));
    }
    K_CATCH_RETHROW
}

_variant_t CQSyncMLUtils::IntVariant(int value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_INT;
    v.intVal = value;
    return _variant_t(v, false);
}

// ---- file copies ------------------------------------------------------------------------------

namespace {

const DWORD kCopyFromPhone = 0x12; // 0x02: the source is the phone's
const DWORD kCopyToPhone = 0x14;   // 0x04: the target is the phone's
const size_t kMaxFileNameLength = 255;

// Ends the listener's registration on every way out of a copy.
class CListeningCopy {
public:
    CListeningCopy(CKVEXAFileSystem* fileSystem, IVolAPINotify* listener) : m_fileSystem(fileSystem)
    {
        if (listener)
            m_fileSystem->StartListening(listener);
    }
    ~CListeningCopy()
    {
        if (m_fileSystem) {
            try {
                m_fileSystem->StopListening();
            } catch (...) {
            }
        }
    }
    // The success path reports a failure to stop listening.
    void Stop()
    {
        CKVEXAFileSystem* fileSystem = m_fileSystem;
        m_fileSystem = nullptr;
        fileSystem->StopListening();
    }
    CListeningCopy(const CListeningCopy&) = delete;
    CListeningCopy& operator=(const CListeningCopy&) = delete;

private:
    CKVEXAFileSystem* m_fileSystem;
};

bool IsDeviceName(const std::wstring& name)
{
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    std::wstring stem = name.substr(0, name.find(L'.'));
    stem.erase(stem.find_last_not_of(L' ') + 1);
    for (wchar_t& c : stem)
        c = static_cast<wchar_t>(towupper(c));
    for (const wchar_t* device : kDevices) {
        if (stem == device)
            return true;
    }
    return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           iswdigit(stem[3]);
}

} // namespace

bool CQSyncMLUtils::IsPlainFileName(const std::wstring& name)
{
    if (name.empty() || name.size() > kMaxFileNameLength || name == L"." || name == L"..")
        return false;
    for (wchar_t c : name) {
        if (c < 0x20 || wcschr(L"\\/:*?\"<>|", c))
            return false;
    }
    return name.back() != L'.' && name.back() != L' ' && !IsDeviceName(name);
}

std::wstring CQSyncMLUtils::CopyFileFromPhone(CKVexaAPI* root, const std::wstring& phonePath,
                                              const std::wstring& serialNumber, const std::wstring& pcTarget,
                                              IVolAPINotify* listener)
{
    K_FUNCTION(L"CQSyncMLUtils::CopyFileFromPhone");
    K_TRY {
        const std::wstring folder = CKFileUtilities::GetPathFromFilename(phonePath);
        const std::wstring name = CKFileUtilities::GetFilenameFromPath(phonePath);
        const bool intoFolder = CKFileUtilities::IsDirectory(pcTarget);
        // The phone's name lands in a PC folder: it must stay one file of that folder.
        K_THROW_IF(intoFolder && !IsPlainFileName(name), K_ERROR_INVALID_PARAMETER, {L"File", name});
        CKVEXAFileSystem* fileSystem = root->GetFileSystem(serialNumber, 1);
        CListeningCopy listening(fileSystem, listener);
        fileSystem->CopyFileW(kCopyFromPhone, name, folder, pcTarget);
        listening.Stop();
        return intoFolder ? CKFileUtilities::ConcatPathname(pcTarget, name) : pcTarget;
    }
    K_CATCH_RETHROW
}

void CQSyncMLUtils::CopyFileToPhone(CKVexaAPI* root, const std::wstring& pcPath, const std::wstring& serialNumber,
                                    const std::wstring& phoneFolder, IVolAPINotify* listener)
{
    K_FUNCTION(L"CQSyncMLUtils::CopyFileToPhone");
    K_TRY {
        CKVEXAFileSystem* fileSystem = root->GetFileSystem(serialNumber, 1);
        CListeningCopy listening(fileSystem, nullptr);
        fileSystem->BuildDirectory(phoneFolder);
        if (listener)
            fileSystem->StartListening(listener);
        fileSystem->CopyFileW(kCopyToPhone, CKFileUtilities::GetFilenameFromPath(pcPath),
                              CKFileUtilities::GetPathFromFilename(pcPath), phoneFolder);
        listening.Stop();
    }
    K_CATCH_RETHROW
}

std::vector<std::wstring> CQSyncMLUtils::CopyFilesFromPhone(CKVexaAPI* root,
                                                            const std::map<std::wstring, std::wstring>& files,
                                                            const std::wstring& serialNumber,
                                                            const std::wstring& pcFolder, IVolAPINotify* listener)
{
    K_FUNCTION(L"CQSyncMLUtils::CopyFilesFromPhone");
    K_TRY {
        std::vector<std::wstring> copied;
        for (const auto& file : files) {
            K_THROW_IF(!IsPlainFileName(file.second), K_ERROR_INVALID_PARAMETER, {L"File", file.second});
            copied.push_back(CopyFileFromPhone(root, file.first, serialNumber,
                                               CKFileUtilities::ConcatPathname(pcFolder, file.second), listener));
        }
        return copied;
    }
    K_CATCH_RETHROW
}

std::wstring CQSyncMLUtils::GetTempFolder()
{
    K_FUNCTION(L"CQSyncMLUtils::GetTempFolder");
    K_TRY {
        return CKFileUtilities::GetTempDirectory() + L"QSyncMLTransfer";
    }
    K_CATCH_RETHROW
}

// ---- linked items and sizes ---------------------------------------------------------------------

CQLinkedItems CQSyncMLUtils::GetLinkedItems(const std::wstring& guid, const QItemsLib::IQEnumPtr& relations,
                                            const QItemsLib::IQEnumPtr& items, bool remove)
{
    K_FUNCTION(L"CQSyncMLUtils::GetLinkedItems");
    K_TRY {
        CQLinkedItems linked;
        for (int i = 0; i < GetItemCount(items);) {
            QItemsLib::IQItemPtr item = GetItemAt(items, i);
            const std::wstring id = static_cast<const wchar_t*>(item->GetID());
            bool matched = false;
            for (int j = 0; !id.empty() && j < GetItemCount(relations);) {
                QItemsLib::IQItemPtr relation = GetItemAt(relations, j);
                const std::wstring from = static_cast<const wchar_t*>(_bstr_t(GetProperty(relation, L"FromGUID", TRE_NS)));
                const std::wstring to = static_cast<const wchar_t*>(_bstr_t(GetProperty(relation, L"ToGUID", TRE_NS)));
                const bool match = (_wcsicmp(id.c_str(), from.c_str()) == 0 && _wcsicmp(guid.c_str(), to.c_str()) == 0) ||
                                   (_wcsicmp(id.c_str(), to.c_str()) == 0 && _wcsicmp(guid.c_str(), from.c_str()) == 0);
                if (match) {
                    matched = true;
                    linked.push_back(std::make_pair(item, relation));
                    // With remove, the item takes every relation it has, so none is left behind
                    // linking an item that has gone.
                    if (remove) {
                        RemoveItemAt(relations, j);
                        continue;
                    }
                }
                ++j;
            }
            if (remove && matched)
                RemoveItemAt(items, i);
            else
                ++i;
        }
        return linked;
    }
    K_CATCH_RETHROW
}

ULONGLONG CQSyncMLUtils::GetAllItemsSize(const QItemsLib::IQEnumPtr& items)
{
    K_FUNCTION(L"CQSyncMLUtils::GetAllItemsSize");
    K_TRY {
        ULONGLONG total = 0;
        const long count = GetItemCount(items);
        for (long i = 0; i < count; ++i) {
            _variant_t size = GetProperty(GetItemAt(items, static_cast<int>(i)), L"Size", TRE_NS);
            if (size.vt != VT_UI8)
                size.ChangeType(VT_UI8);
            total += size.ullVal;
        }
        return total;
    }
    K_CATCH_RETHROW
}
