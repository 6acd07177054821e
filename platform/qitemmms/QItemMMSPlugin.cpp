#include "QItemMMSPlugin.h"

#include <cwctype>
#include <vector>

#include "QMmsFiles.h"
#include "QMmsMessage.h"

OBJECT_ENTRY_AUTO(CLSID_QItemMMS, CQItemMMSPlugin)

namespace {
// The item library's namespace of item metadata.
const wchar_t* const kTreNs = L"http://tre.zelvar.com/TrE";
constexpr size_t kMaxMessageBytes = 64u << 20; // far above what a phone sends as one message
const wchar_t* const kMessageExtension = L".mms";
const wchar_t* const kDefaultStem = L"Message";
constexpr size_t kMaxStem = 64;

std::wstring Text(BSTR text)
{
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

CComVariant Missing()
{
    CComVariant missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    return missing;
}

// A TrE property as text; an absent one is the empty text.
HRESULT ReadText(IQItem* item, const wchar_t* name, std::wstring& text)
{
    text.clear();
    CComPtr<IQProperties> properties;
    HRESULT hr = item->get_Properties(&properties);
    if (FAILED(hr)) return hr;
    CComVariant value;
    hr = properties->get_Item(CComBSTR(name), CComBSTR(kTreNs), &value);
    if (FAILED(hr)) return hr;
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) return S_OK;
    hr = value.ChangeType(VT_BSTR);
    if (FAILED(hr)) return hr;
    text = Text(value.bstrVal);
    return S_OK;
}

HRESULT WriteValue(IQItem* item, const wchar_t* name, const CComVariant& value)
{
    CComPtr<IQProperties> properties;
    HRESULT hr = item->get_Properties(&properties);
    if (FAILED(hr)) return hr;
    return properties->put_Item(CComBSTR(name), CComBSTR(kTreNs), value);
}

// "Title <number>" (or its e-mail address when it has no number), or whichever part it has.
HRESULT AddressOf(IQItem* contact, std::wstring& address)
{
    std::wstring title, number;
    HRESULT hr = ReadText(contact, L"Title", title);
    if (SUCCEEDED(hr)) hr = ReadText(contact, L"Number", number);
    if (SUCCEEDED(hr) && number.empty()) hr = ReadText(contact, L"EmailAddress", number);
    if (FAILED(hr)) return hr;
    address = title.empty() || number.empty() ? title + number : title + L" <" + number + L">";
    return S_OK;
}

// Paths from a one-dimensional array of BSTR, or of VARIANTs holding texts (a script's array).
HRESULT PathsOf(const VARIANT& files, std::vector<std::wstring>& paths)
{
    const VARIANT* value = &files;
    if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
    const VARTYPE element = value->vt & VT_TYPEMASK;
    if (!(value->vt & VT_ARRAY) || (element != VT_BSTR && element != VT_VARIANT)) return E_INVALIDARG;
    SAFEARRAY* array = (value->vt & VT_BYREF) ? (value->pparray ? *value->pparray : nullptr) : value->parray;
    if (!array || SafeArrayGetDim(array) != 1) return E_INVALIDARG;
    LONG lower = 0, upper = -1;
    HRESULT hr = SafeArrayGetLBound(array, 1, &lower);
    if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(array, 1, &upper);
    for (LONG i = lower; SUCCEEDED(hr) && i <= upper; ++i) {
        CComVariant path;
        if (element == VT_BSTR) {
            path.vt = VT_BSTR;
            path.bstrVal = nullptr;
            hr = SafeArrayGetElement(array, &i, &path.bstrVal);
        } else {
            hr = SafeArrayGetElement(array, &i, &path);
            if (SUCCEEDED(hr)) hr = path.ChangeType(VT_BSTR);
        }
        if (SUCCEEDED(hr)) paths.push_back(Text(path.bstrVal));
    }
    return FAILED(hr) ? E_INVALIDARG : S_OK;
}

// The message file is named after the content item where its id makes a plain name.
std::wstring StemOf(IQItem* content)
{
    CComBSTR id;
    std::wstring stem;
    if (SUCCEEDED(content->get_ID(&id)))
        for (wchar_t c : Text(id))
            if (stem.size() < kMaxStem && (iswalnum(c) || c == L'-' || c == L'_') && c < 128) stem += c;
    return stem.empty() ? kDefaultStem : stem;
}

HRESULT NewPartItem(const SQMmsPart& part, const std::wstring& path, CComPtr<IQItem>& item)
{
    HRESULT hr = CoCreateInstance(CLSID_QItem, nullptr, CLSCTX_INPROC_SERVER, IID_IQItem,
                                  reinterpret_cast<void**>(&item));
    if (SUCCEEDED(hr)) hr = WriteValue(item, L"ItemType", CComVariant(part.type.c_str()));
    if (SUCCEEDED(hr)) hr = WriteValue(item, L"Size", CComVariant(static_cast<LONGLONG>(part.bytes.size())));
    if (SUCCEEDED(hr)) hr = WriteValue(item, L"URI", CComVariant(path.c_str()));
    return hr;
}

// The part files written so far are removed again unless the whole list was made.
struct SWrittenFiles {
    std::vector<std::wstring> paths;
    bool keep = false;
    ~SWrittenFiles()
    {
        if (!keep)
            for (const std::wstring& path : paths) DeleteFileW(path.c_str());
    }
};
} // namespace

STDMETHODIMP CQItemMMSPlugin::InterfaceSupportsErrorInfo(REFIID iid)
{
    return IsEqualIID(iid, IID_IQItemMMS) ? S_OK : S_FALSE;
}

HRESULT CQItemMMSPlugin::Fail(const std::wstring& description, HRESULT hr)
{
    return Error(description.c_str(), IID_IQItemMMS, hr);
}

STDMETHODIMP CQItemMMSPlugin::Compose(IQItem* content, IQItem* sender, IQEnum* recipients, VARIANT files,
                                      BSTR folder, BSTR* file)
{
    if (!file) return E_POINTER;
    *file = nullptr;
    if (!content) return Fail(L"No content item given.", E_POINTER);
    std::vector<std::wstring> paths;
    if (FAILED(PathsOf(files, paths))) return Fail(L"The files are not an array of file paths.", E_INVALIDARG);
    if (paths.empty()) return Fail(L"No part file given.", E_INVALIDARG);
    const std::wstring target = Text(folder);
    if (!CQMmsFiles::IsFolder(target))
        return Fail(L"The folder does not exist: " + target, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));

    CQMmsMessage message;
    size_t total = 0;
    for (const std::wstring& path : paths) {
        SQMmsPart part;
        const HRESULT hr = CQMmsFiles::ReadAll(path, kMaxMessageBytes - total, part.bytes);
        if (FAILED(hr)) return Fail(L"The part file cannot be read: " + path, hr);
        total += part.bytes.size();
        part.name = CQMmsFiles::NameOf(path);
        part.type = CQMmsMessage::TypeOfFile(part.name);
        message.parts.push_back(std::move(part));
    }
    HRESULT hr = sender ? AddressOf(sender, message.from) : S_OK;
    if (FAILED(hr)) return Fail(L"The sender cannot be read.", hr);
    long count = 0;
    if (recipients && FAILED(hr = recipients->get_Count(&count))) return Fail(L"The recipients cannot be read.", hr);
    for (long i = 0; i < count; ++i) {
        CComVariant entry;
        CComPtr<IQItem> recipient;
        std::wstring address;
        hr = recipients->get_Item(CComVariant(i), &entry);
        if (SUCCEEDED(hr) && (entry.vt != VT_DISPATCH && entry.vt != VT_UNKNOWN)) hr = DISP_E_TYPEMISMATCH;
        if (SUCCEEDED(hr) && !entry.punkVal) hr = E_POINTER;
        if (SUCCEEDED(hr)) hr = entry.punkVal->QueryInterface(IID_IQItem, reinterpret_cast<void**>(&recipient));
        if (SUCCEEDED(hr)) hr = AddressOf(recipient, address);
        if (FAILED(hr)) return Fail(L"The recipients cannot be read.", hr);
        if (!address.empty()) message.to.push_back(address);
    }

    std::string text;
    std::wstring path;
    hr = message.Write(text);
    if (SUCCEEDED(hr)) hr = CQMmsFiles::WriteNew(target, StemOf(content) + kMessageExtension, text, path);
    if (FAILED(hr)) return Fail(L"The message file cannot be written in " + target, hr);
    CComBSTR result(path.c_str());
    if (!result) {
        DeleteFileW(path.c_str());
        return E_OUTOFMEMORY;
    }
    *file = result.Detach();
    return S_OK;
}

STDMETHODIMP CQItemMMSPlugin::GetParts(IQItem* message, BSTR folder, IQEnum** parts)
{
    if (!parts) return E_POINTER;
    *parts = nullptr;
    if (!message) return Fail(L"No message item given.", E_POINTER);
    const std::wstring target = Text(folder);
    if (!CQMmsFiles::IsFolder(target))
        return Fail(L"The folder does not exist: " + target, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    std::wstring source;
    HRESULT hr = ReadText(message, L"URI", source);
    if (FAILED(hr)) return Fail(L"The message item cannot be read.", hr);
    if (source.empty()) return Fail(L"The message item names no message file.", E_INVALIDARG);
    std::string text;
    hr = CQMmsFiles::ReadAll(source, kMaxMessageBytes, text);
    if (FAILED(hr)) return Fail(L"The message file cannot be read: " + source, hr);
    CQMmsMessage content;
    hr = content.Read(text);
    if (FAILED(hr)) return Fail(L"The file is no multimedia message: " + source, hr);

    CComPtr<IQEnum> list;
    hr = CoCreateInstance(CLSID_QEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IQEnum, reinterpret_cast<void**>(&list));
    if (FAILED(hr)) return Fail(L"The item library cannot make a list.", hr);
    SWrittenFiles written;
    for (size_t i = 0; i < content.parts.size(); ++i) {
        const SQMmsPart& part = content.parts[i];
        // Only the last component of a name from the message names a file, and only a plain one.
        std::wstring name = CQMmsFiles::NameOf(part.name);
        if (!CQMmsFiles::IsSafeName(name))
            name = L"part" + std::to_wstring(i + 1) + CQMmsMessage::ExtensionOfType(part.type);
        std::wstring path;
        hr = CQMmsFiles::WriteNew(target, name, part.bytes, path);
        if (FAILED(hr)) return Fail(L"A part file cannot be written in " + target, hr);
        written.paths.push_back(path);
        CComPtr<IQItem> item;
        hr = NewPartItem(part, path, item);
        if (SUCCEEDED(hr)) hr = list->Add(CComVariant(static_cast<IDispatch*>(item.p)), Missing());
        if (FAILED(hr)) return Fail(L"The item library cannot make a part item.", hr);
    }
    written.keep = true;
    *parts = list.Detach();
    return S_OK;
}
