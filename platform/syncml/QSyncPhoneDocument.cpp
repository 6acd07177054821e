/*
 * Converts between UTF-8 bytes and plain structs through an MSXML document. Each reader resets its
 * output, parses the bytes, checks the name of the root element and then walks the child elements;
 * the writers build a tree and turn it into bytes with Save. Malformed XML or a wrong root makes a
 * reader return false. If MSXML cannot be created, NewDocument throws CSyncMLPhoneFailure, and COM
 * errors raised later pass through to the caller.
 */
#include "QSyncPhoneDocument.h"

#include "MSXML2Lib.h"

const wchar_t* const kQSyncTreNamespace = L"http://tre.zelvar.com/TrE";

namespace {

constexpr wchar_t kBodyId[] = L"1";

MSXML2::IXMLDOMDocument2Ptr NewDocument()
{
    MSXML2::IXMLDOMDocument2Ptr document;
    const HRESULT hr = document.CreateInstance(__uuidof(MSXML2::DOMDocument30));
    if (FAILED(hr))
        throw CSyncMLPhoneFailure(hr);
    document->Putasync(VARIANT_FALSE);
    document->setProperty(L"SelectionLanguage", L"XPath");
    // Nothing a document names is fetched from elsewhere.
    document->put_resolveExternals(VARIANT_FALSE);
    // Documents only have to be well-formed; they are not checked against a DTD or schema.
    document->put_validateOnParse(VARIANT_FALSE);
    return document;
}

// Null means the text is not well-formed XML. The bytes are decoded as UTF-8 without regard to an
// encoding declaration, because loadXML takes a string that is already UTF-16.
MSXML2::IXMLDOMDocument2Ptr Load(const SyncMLBytes& bytes)
{
    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    if (document->loadXML(_bstr_t(CQSyncPhoneDocument::FromUtf8(bytes).c_str())) != VARIANT_TRUE)
        return nullptr;
    return document;
}

std::wstring Attribute(const MSXML2::IXMLDOMElementPtr& element, const wchar_t* name)
{
    const _variant_t value = element->getAttribute(name);
    // A missing attribute comes back as a null variant, not a string, so missing and empty
    // attributes look the same to callers.
    return value.vt == VT_BSTR && value.bstrVal ? std::wstring(value.bstrVal) : std::wstring();
}

// The text as written, blanks included (the DOM's own text trims them).
std::wstring Text(const MSXML2::IXMLDOMNodePtr& node)
{
    std::wstring text;
    // Only direct text and CDATA children are joined; text inside nested elements is left out.
    // Text a, a nested element holding x and then text c give ac.
    for (MSXML2::IXMLDOMNodePtr child = node->GetfirstChild(); child; child = child->GetnextSibling()) {
        const DOMNodeType type = child->GetnodeType();
        if (type == NODE_TEXT || type == NODE_CDATA_SECTION) {
            const _variant_t value = child->GetnodeValue();
            if (value.vt == VT_BSTR && value.bstrVal)
                text += value.bstrVal;
        }
    }
    return text;
}

std::wstring Name(const MSXML2::IXMLDOMNodePtr& node)
{
    // The node name includes a namespace prefix, so the comparisons in this code match only
    // elements written without one.
    return static_cast<const wchar_t*>(node->GetnodeName());
}

// Visits direct children only. A return inside f ends the work on that one child, like continue in
// a loop.
template <typename F> void ForEachChildElement(const MSXML2::IXMLDOMNodePtr& node, F f)
{
    for (MSXML2::IXMLDOMNodePtr child = node->GetfirstChild(); child; child = child->GetnextSibling())
        if (child->GetnodeType() == NODE_ELEMENT)
            f(MSXML2::IXMLDOMElementPtr(child));
}

QSyncPhoneElement ReadElement(const MSXML2::IXMLDOMElementPtr& element)
{
    QSyncPhoneElement item;
    item.link = Name(element) == L"link";
    bool hasGuid = false;
    ForEachChildElement(element, [&](const MSXML2::IXMLDOMElementPtr& child) {
        const std::wstring name = Name(child);
        if (name == L"property") {
            QSyncPhoneProperty property;
            property.name = Attribute(child, L"name");
            if (property.name.empty())
                return;
            property.text = Text(child);
            if (property.name == L"GUID") {
                // The first GUID counts even when its text is empty, which is why a flag is kept
                // instead of testing guid. No GUID reaches the property list, so WriteMetadata,
                // which writes guid by itself, does not write it twice.
                if (!hasGuid)
                    item.guid = property.text;
                hasGuid = true;
                return;
            }
            property.space = Attribute(child, L"namespace");
            property.type = Attribute(child, L"type");
            item.properties.push_back(property);
        } else if (name == L"binary") {
            const std::wstring path = Attribute(child, L"path");
            // The first path that is not empty wins: empty, a, b gives a. For the file name below
            // it is the last binary with the body id that counts.
            if (!path.empty() && item.binaryPath.empty())
                item.binaryPath = path;
            if (Attribute(child, L"id") == kBodyId)
                item.bodyName = Attribute(child, L"filename");
        }
    });
    return item;
}

MSXML2::IXMLDOMElementPtr AppendElement(const MSXML2::IXMLDOMDocument2Ptr& document,
                                        const MSXML2::IXMLDOMNodePtr& parent, const wchar_t* name)
{
    MSXML2::IXMLDOMElementPtr element = document->createElement(name);
    parent->appendChild(element);
    return element;
}

void AppendProperty(const MSXML2::IXMLDOMDocument2Ptr& document, const MSXML2::IXMLDOMElementPtr& parent,
                    const QSyncPhoneProperty& property)
{
    MSXML2::IXMLDOMElementPtr element = AppendElement(document, parent, L"property");
    element->setAttribute(L"name", property.name.c_str());
    // This is an ordinary attribute called namespace, not an XML namespace declaration, so the
    // element names stay unqualified and the readers can match them.
    element->setAttribute(L"namespace", property.space.c_str());
    element->setAttribute(L"type", property.type.c_str());
    // As a text node the value is escaped when the document is saved. An empty text leaves the
    // element without children.
    if (!property.text.empty())
        element->appendChild(document->createTextNode(property.text.c_str()));
}

// The writers add no XML declaration, and without one XML defaults to UTF-8, which fits these
// bytes.
SyncMLBytes Save(const MSXML2::IXMLDOMDocument2Ptr& document)
{
    return CQSyncPhoneDocument::ToUtf8(static_cast<const wchar_t*>(document->Getxml()));
}

} // namespace

// Object and link children become elements; a child of any other name becomes an operation under
// that name. When the result is false the metadata is empty.
bool CQSyncPhoneDocument::ReadMetadata(const SyncMLBytes& bytes, QSyncPhoneMetadata& metadata)
{
    metadata = QSyncPhoneMetadata();
    MSXML2::IXMLDOMDocument2Ptr document = Load(bytes);
    if (!document)
        return false;
    MSXML2::IXMLDOMElementPtr root = document->GetdocumentElement();
    if (!root || Name(root) != L"tre")
        return false;
    ForEachChildElement(root, [&](const MSXML2::IXMLDOMElementPtr& child) {
        const std::wstring name = Name(child);
        if (name == L"object" || name == L"link") {
            // Tested before the element is added, while the list is still empty, so State on a
            // later element is ignored.
            if (metadata.elements.empty())
                metadata.state = Attribute(child, L"State");
            metadata.elements.push_back(ReadElement(child));
            return;
        }
        QSyncPhoneOperation operation;
        operation.name = name;
        ForEachChildElement(child, [&](const MSXML2::IXMLDOMElementPtr& entry) {
            const std::wstring kind = Name(entry);
            if (kind == L"item")
                operation.items.push_back(Text(entry));
            else if (kind == L"objectid_ack")
                operation.objectAcks.push_back(Text(entry));
            else if (kind == L"relationid_ack")
                operation.relationAcks.push_back(Text(entry));
        });
        // An operation without entries is kept too, since its name alone can carry the meaning.
        metadata.operations.push_back(operation);
    });
    return true;
}

// Succeeds only with an operation and a numeric device name. Fields read before the failure stay
// filled in, so init must not be used after false.
bool CQSyncPhoneDocument::ReadInit(const SyncMLBytes& bytes, QSyncPhoneInit& init)
{
    init = QSyncPhoneInit();
    MSXML2::IXMLDOMDocument2Ptr document = Load(bytes);
    if (!document)
        return false;
    MSXML2::IXMLDOMElementPtr root = document->GetdocumentElement();
    if (!root || Name(root) != L"qsync")
        return false;
    bool named = false;
    ForEachChildElement(root, [&](const MSXML2::IXMLDOMElementPtr& child) {
        const std::wstring name = Name(child);
        if (name == L"settings") {
            init.operation = Attribute(child, L"operation");
        } else if (name == L"device") {
            const std::wstring id = Attribute(child, L"name");
            wchar_t* end = nullptr;
            const long long value = wcstoll(id.c_str(), &end, 10);
            // The number must use up the whole text and fit 32 bits: 12 gives pcId 12, while 12a
            // stops at the a and 2147483648 exceeds INT32_MAX, and both give 0. Values too large
            // for wcstoll are clamped and fail the range test as well.
            named = !id.empty() && end && !*end && value >= INT32_MIN && value <= INT32_MAX;
            init.pcId = named ? static_cast<int32_t>(value) : 0;
        } else if (name == L"itemtypes") {
            ForEachChildElement(child, [&](const MSXML2::IXMLDOMElementPtr& type) {
                // The sync value is compared exactly, so True or 1 does not select a type.
                if (Name(type) != L"itemtype" || Attribute(type, L"sync") != L"true")
                    return;
                const std::wstring text = Attribute(type, L"name");
                // The star sets the flag and is not added to types, so a caller has to look at
                // allTypes as well as the list.
                if (text == L"*")
                    init.allTypes = true;
                else if (!text.empty())
                    init.types.push_back(text);
            });
        }
    });
    return named && !init.operation.empty();
}

// Without elements the result is a bare root, and a state has no place to go.
SyncMLBytes CQSyncPhoneDocument::WriteMetadata(const std::vector<QSyncPhoneElement>& elements,
                                               const std::wstring& state)
{
    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    MSXML2::IXMLDOMElementPtr root = document->createElement(L"tre");
    root->setAttribute(L"version", L"1");
    document->appendChild(root);
    for (const QSyncPhoneElement& item : elements) {
        MSXML2::IXMLDOMElementPtr element = AppendElement(document, root, item.link ? L"link" : L"object");
        // Comparing addresses picks the element by position, so a later one with the same contents
        // gets no state.
        if (!state.empty() && &item == &elements.front())
            element->setAttribute(L"State", state.c_str());
        // The GUID comes first and is written even when empty; ReadElement moves it back into
        // guid.
        AppendProperty(document, element, {L"GUID", kQSyncTreNamespace, L"string", item.guid});
        for (const QSyncPhoneProperty& property : item.properties)
            AppendProperty(document, element, property);
        if (!item.binaryPath.empty()) {
            MSXML2::IXMLDOMElementPtr binary = AppendElement(document, element, L"binary");
            binary->setAttribute(L"path", item.binaryPath.c_str());
        }
    }
    return Save(document);
}

// All three elements are always written, so an absent file shows as an empty path attribute.
SyncMLBytes CQSyncPhoneDocument::WriteResponse(const std::wstring& binary, const std::wstring& sms,
                                               const std::wstring& mms)
{
    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    MSXML2::IXMLDOMElementPtr root = document->createElement(L"tre");
    document->appendChild(root);
    AppendElement(document, root, L"binary")->setAttribute(L"path", binary.c_str());
    AppendElement(document, root, L"sms")->setAttribute(L"path", sms.c_str());
    AppendElement(document, root, L"mms")->setAttribute(L"path", mms.c_str());
    return Save(document);
}

std::wstring CQSyncPhoneDocument::FromUtf8(const SyncMLBytes& bytes)
{
    // Skips a byte-order mark: EF BB BF 41 gives start 3 and the text A. The mark alone gives an
    // empty string.
    size_t start = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    if (bytes.size() <= start)
        return std::wstring();
    const char* first = reinterpret_cast<const char*>(bytes.data()) + start;
    const int size = static_cast<int>(bytes.size() - start);
    // The first call measures and the second fills. With flags 0 invalid sequences do not fail the
    // call.
    const int length = MultiByteToWideChar(CP_UTF8, 0, first, size, nullptr, 0);
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, first, size, &text[0], length);
    return text;
}

SyncMLBytes CQSyncPhoneDocument::ToUtf8(const std::wstring& text)
{
    // WideCharToMultiByte rejects a length of zero, so empty text returns early. As the size is
    // passed explicitly, the bytes carry no terminating null.
    if (text.empty())
        return SyncMLBytes();
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), size, nullptr, 0, nullptr, nullptr);
    SyncMLBytes bytes(static_cast<size_t>(length > 0 ? length : 0));
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), size, reinterpret_cast<char*>(bytes.data()), length, nullptr,
                            nullptr);
    return bytes;
}
