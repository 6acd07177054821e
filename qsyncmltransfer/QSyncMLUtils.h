// Static helpers shared by the transfer classes and the phone formats: XML documents to and from
// bytes, the PC and phone text forms of item GUIDs, and the item library's operations in the
// call forms the library expects.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "MSXML2Lib.h"
#include "QItemsLib.h"

class CKBuf;
class CKCOMClassFactory;
class CKVexaAPI;
class IVolAPINotify;

// An item with the relation item that links it to another: (linked item, relation).
typedef std::vector<std::pair<QItemsLib::IQItemPtr, QItemsLib::IQItemPtr>> CQLinkedItems;

class CQSyncMLUtils {
public:
    // XML documents. Element form: "" when the element lacks the attribute; a node that is no
    // element fails with E_POINTER. Document form: the first attribute path + "/@" + name selects.
    static std::wstring GetAttribute(const MSXML2::IXMLDOMNodePtr& element, const std::wstring& name);
    static std::wstring GetAttribute(const MSXML2::IXMLDOMDocument2Ptr& document, const std::wstring& path,
                                     const std::wstring& name);
    // Bytes that are not XML give a document without a document element, not an error.
    static MSXML2::IXMLDOMDocument2Ptr CreateXMLDocument(CKBuf& bytes);
    // UTF-8 without byte-order mark or added declaration.
    static void SaveToBuffer(const MSXML2::IXMLDOMDocument2Ptr& document, CKBuf& out);
    // VT_ARRAY|VT_UI1 of the saved bytes; the caller owns it.
    static VARIANT XMLDocumentToVariant(const MSXML2::IXMLDOMDocument2Ptr& document);

    // GUID texts: the PC form "{8-4-4-4-12}" and the phone form of the same 32 digits. Both
    // convert any text; IsQCGUIDString tells a phone form that may name a file.
    static std::wstring MakePCGUIDString(const std::wstring& text);
    static std::wstring MakeQCGUIDString(const std::wstring& text);
    static bool IsQCGUIDString(const std::wstring& text);

    // Items and lists. Without a factory the object is created directly.
    static QItemsLib::IQItemPtr CreateItem(CKCOMClassFactory* factory = nullptr);
    static QItemsLib::IQEnumPtr CreateItemList(CKCOMClassFactory* factory = nullptr);
    static long GetItemCount(const QItemsLib::IQEnumPtr& list);
    static QItemsLib::IQItemPtr GetItemAt(const QItemsLib::IQEnumPtr& list, int index);
    static void AppendItem(const QItemsLib::IQEnumPtr& list, IUnknown* item);
    static void AppendItems(const QItemsLib::IQEnumPtr& list, const QItemsLib::IQEnumPtr& items);
    static void RemoveItemAt(const QItemsLib::IQEnumPtr& list, int index);

    // Properties by (name, namespace). Removing an absent property succeeds.
    static _variant_t GetProperty(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns);
    static void SetProperty(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns,
                            const _variant_t& value);
    static bool HasProperty(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns);
    static void RemoveProperty(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns);
    // For a name removed from many items: texts made into BSTRs once.
    static void RemoveProperty(const QItemsLib::IQItemPtr& item, const _bstr_t& name, const _bstr_t& ns);
    static long GetPropertyCount(const QItemsLib::IQItemPtr& item);
    static void GetPropertyAt(const QItemsLib::IQItemPtr& item, long index, std::wstring& name, std::wstring& ns,
                              _variant_t& value);
    // The item's text form, for debug lines.
    static std::wstring GetItemText(const QItemsLib::IQItemPtr& item);

    // A VT_INT VARIANT, the form the item library takes its list indices in.
    static _variant_t IntVariant(int value);

    // File copies between PC and phone through the root's file system (medium 1). The listener,
    // when given, is registered for the one copy. A phone file's name becomes a PC file name only
    // when IsPlainFileName accepts it.
    static std::wstring CopyFileFromPhone(CKVexaAPI* root, const std::wstring& phonePath, const std::wstring& serialNumber,
                                          const std::wstring& pcTarget, IVolAPINotify* listener);
    static void CopyFileToPhone(CKVexaAPI* root, const std::wstring& pcPath, const std::wstring& serialNumber,
                                const std::wstring& phoneFolder, IVolAPINotify* listener);
    static std::vector<std::wstring> CopyFilesFromPhone(CKVexaAPI* root, const std::map<std::wstring, std::wstring>& files,
                                                        const std::wstring& serialNumber, const std::wstring& pcFolder,
                                                        IVolAPINotify* listener);
    static std::wstring GetTempFolder();
    // One path component that names a file in its folder: no separator, drive or stream colon,
    // "." or "..", device name, control character or trailing dot or blank.
    static bool IsPlainFileName(const std::wstring& name);

    // Linked items: the items linked with the GUID, each with its relation, in the order found.
    // With remove, every matched item and relation leave their lists.
    static CQLinkedItems GetLinkedItems(const std::wstring& guid, const QItemsLib::IQEnumPtr& relations,
                                        const QItemsLib::IQEnumPtr& items, bool remove);
    static ULONGLONG GetAllItemsSize(const QItemsLib::IQEnumPtr& items);
};
