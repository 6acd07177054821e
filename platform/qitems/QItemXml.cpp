/*
 * Turns items, lists and their VARIANT values into XML text and back. Writing goes from WriteItem
 * through WriteValue to WriteContent, which asks a nested item or list for its own XML through its
 * interface. Reading has two steps: CXmlReader builds a tree of SXmlNode from the whole text, then
 * ReadItemNode or ReadListNode walks it, creating nested objects on the way. Both directions share
 * kTypes for the type names and must agree on how each type's content is spelled. Nesting is
 * bounded by a counter per thread in writing and by a depth parameter in reading.
 */
#include "QItemXml.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <type_traits>
#include <cwctype>
#include <map>
#include <memory>

#include "QEnum.h"
#include "QItem.h"

namespace {

// Nested items deeper than this are not written or read: a cycle or hostile text ends here.
constexpr int kMaxDepth = 32;

// Nesting of the writers on this thread (a nested item writes itself through its interface).
thread_local int t_writeDepth = 0;

// Held by WriteItem and WriteList for their whole run; the destructor takes the count back on
// every way out, an exception included. A count left too high would make later writes on this
// thread leave out nested objects.
struct SWriteDepth {
    SWriteDepth() { ++t_writeDepth; }
    ~SWriteDepth() { --t_writeDepth; }
};

struct SNamedType {
    VARTYPE type;
    const wchar_t* name;
};

// The names are part of the written form, so changing one makes text already written unreadable.
// VT_VARIANT is of use as the base of an array; by itself ReadScalar turns it down.
const SNamedType kTypes[] = {
    {VT_EMPTY, L"VT_EMPTY"}, {VT_NULL, L"VT_NULL"},         {VT_I2, L"VT_I2"},       {VT_I4, L"VT_I4"},
    {VT_R4, L"VT_R4"},       {VT_R8, L"VT_R8"},             {VT_CY, L"VT_CY"},       {VT_DATE, L"VT_DATE"},
    {VT_BSTR, L"VT_BSTR"},   {VT_DISPATCH, L"VT_DISPATCH"}, {VT_ERROR, L"VT_ERROR"}, {VT_BOOL, L"VT_BOOL"},
    {VT_VARIANT, L"VT_VARIANT"}, {VT_UNKNOWN, L"VT_UNKNOWN"}, {VT_DECIMAL, L"VT_DECIMAL"}, {VT_I1, L"VT_I1"},
    {VT_UI1, L"VT_UI1"},     {VT_UI2, L"VT_UI2"},           {VT_UI4, L"VT_UI4"},     {VT_I8, L"VT_I8"},
    {VT_UI8, L"VT_UI8"},     {VT_INT, L"VT_INT"},           {VT_UINT, L"VT_UINT"},
};

std::wstring TypeName(VARTYPE type)
{
    std::wstring prefix;
    // An array of VT_I4 becomes VT_ARRAY|VT_I4. No other flag is split off: a type with VT_BYREF
    // finds no entry and gets an empty name, which TypeFromName rejects.
    if (type & VT_ARRAY) {
        prefix = L"VT_ARRAY|";
        type = static_cast<VARTYPE>(type & ~VT_ARRAY);
    }
    for (const SNamedType& named : kTypes) {
        if (named.type == type) return prefix + named.name;
    }
    return L"";
}

bool TypeFromName(const std::wstring& text, VARTYPE& type)
{
    std::wstring name = text;
    VARTYPE flags = 0;
    // One prefix of nine characters is taken off and the rest must be a name from the table, so a
    // doubled prefix fails. On failure type is left alone.
    if (name.compare(0, 9, L"VT_ARRAY|") == 0) {
        flags = VT_ARRAY;
        name = name.substr(9);
    }
    for (const SNamedType& named : kTypes) {
        if (name == named.name) {
            type = static_cast<VARTYPE>(named.type | flags);
            return true;
        }
    }
    return false;
}

void Escape(const std::wstring& text, std::wstring& out)
{
    // Serves attributes and element text alike, hence the quotes. Characters below 32 go out as
    // decimal references, a line break as number 10, and Decode turns them back.
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        case L'\'': out += L"&apos;"; break;
        default:
            if (c < 0x20) {
                out += L"&#" + std::to_wstring(static_cast<unsigned>(c)) + L";";
            } else {
                out += c;
            }
        }
    }
}

std::wstring Number(double value, int digits)
{
    char text[64];
    // Nine significant digits bring a float back exactly, seventeen a double: 0.1 as a double is
    // written as 0.10000000000000001. The result is plain ASCII, so it can be widened one
    // character at a time.
    snprintf(text, sizeof(text), "%.*g", digits, value);
    return std::wstring(text, text + strlen(text));
}

void WriteValue(const VARIANT& value, std::wstring& out, int depth);

// One element of a one-dimensional array as a VARIANT of the array's base type.
bool ArrayElement(SAFEARRAY* array, VARTYPE base, LONG index, VARIANT& element)
{
    VariantInit(&element);
    if (base == VT_VARIANT) return SUCCEEDED(SafeArrayGetElement(array, &index, &element));
    // A DECIMAL overlays the VARIANT from its first bytes, so it cannot be fetched into the union
    // at llVal like the types below.
    if (base == VT_DECIMAL) return false;
    element.vt = base;
    if (FAILED(SafeArrayGetElement(array, &index, &element.llVal))) {
        // An element still marked as a string or object would have an unset pointer released by a
        // later clear.
        element.vt = VT_EMPTY;
        return false;
    }
    return true;
}

void WriteContent(const VARIANT& value, std::wstring& out, int depth)
{
    const VARTYPE type = value.vt;
    if (type & VT_ARRAY) {
        SAFEARRAY* array = value.parray;
        if (!array || SafeArrayGetDim(array) != 1) return;
        // These bounds make the loop empty if the calls fail. Elements are written in order
        // without their indexes, so an array from 5 to 7 is read back as one from 0 to 2.
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
        const VARTYPE base = static_cast<VARTYPE>(type & ~VT_ARRAY);
        for (LONG i = lower; i <= upper; ++i) {
            VARIANT element;
            if (!ArrayElement(array, base, i, element)) continue;
            // Elements of a VARIANT array each name their own type; in other arrays the base type
            // named by the outer element serves them all.
            if (base == VT_VARIANT) {
                WriteValue(element, out, depth);
            } else {
                out += L"<v>";
                WriteContent(element, out, depth);
                out += L"</v>";
            }
            // SafeArrayGetElement copies strings and adds references to objects, so each element
            // has to be released here.
            VariantClear(&element);
        }
        return;
    }
    switch (type) {
    case VT_EMPTY:
    case VT_NULL: return;
    case VT_I1: out += std::to_wstring(value.cVal); return;
    case VT_UI1: out += std::to_wstring(value.bVal); return;
    case VT_I2: out += std::to_wstring(value.iVal); return;
    case VT_UI2: out += std::to_wstring(value.uiVal); return;
    case VT_I4: out += std::to_wstring(value.lVal); return;
    case VT_UI4: out += std::to_wstring(value.ulVal); return;
    case VT_INT: out += std::to_wstring(value.intVal); return;
    case VT_UINT: out += std::to_wstring(value.uintVal); return;
    case VT_I8: out += std::to_wstring(value.llVal); return;
    case VT_UI8: out += std::to_wstring(value.ullVal); return;
    case VT_ERROR: out += std::to_wstring(value.scode); return;
    // A currency is a whole number of ten-thousandths: 1.5 is written as 15000, with no rounding.
    case VT_CY: out += std::to_wstring(value.cyVal.int64); return;
    case VT_BOOL: out += value.boolVal ? L"true" : L"false"; return;
    case VT_R4: out += Number(value.fltVal, 9); return;
    case VT_R8: out += Number(value.dblVal, 17); return;
    case VT_DATE: out += Number(value.date, 17); return;
    // The length comes from the BSTR and not from a terminator, so null characters inside the text
    // are carried along.
    case VT_BSTR: Escape(std::wstring(value.bstrVal ? value.bstrVal : L"", SysStringLen(value.bstrVal)), out); return;
    case VT_DECIMAL: {
        CComBSTR text;
        // The invariant locale keeps the user's decimal separator out of the text; ReadScalar
        // parses with the same one.
        if (SUCCEEDED(VarBstrFromDec(const_cast<DECIMAL*>(&value.decVal), LOCALE_INVARIANT, 0, &text)))
            Escape(text.m_str ? std::wstring(text.m_str) : std::wstring(), out);
        return;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        // A null pointer, or an object at the limit, leaves the element empty, which ReadScalar
        // takes as a null pointer. The thread's counter is used because get_XML takes no depth:
        // two items holding each other would otherwise recurse until the stack ran out.
        if (!value.punkVal || t_writeDepth >= kMaxDepth) return;
        CComPtr<IQItem> item;
        CComPtr<IQEnum> list;
        CComBSTR xml;
        // An item is tried first, then a list; an object that is neither leaves the element empty.
        // The nested XML is added without Escape, which would turn its elements into plain text.
        if (SUCCEEDED(value.punkVal->QueryInterface(IID_IQItem, reinterpret_cast<void**>(&item))) && item) {
            if (SUCCEEDED(item->get_XML(&xml)) && xml.m_str) out += xml.m_str;
        } else if (SUCCEEDED(value.punkVal->QueryInterface(IID_IQEnum, reinterpret_cast<void**>(&list))) && list) {
            if (SUCCEEDED(list->get_XML(&xml)) && xml.m_str) out += xml.m_str;
        }
        return;
    }
    default: return;
    }
}

void WriteValue(const VARIANT& value, std::wstring& out, int depth)
{
    out += L"<v type=\"" + TypeName(value.vt) + L"\">";
    WriteContent(value, out, depth);
    out += L"</v>";
}

// ---- a small XML reader for this form -------------------------------------------------------
struct SXmlNode {
    std::wstring name;
    std::map<std::wstring, std::wstring> attributes;
    // The element's own characters, joined across its children and decoded, blanks kept. Blanks
    // between child elements land here too, but the readers of items, lists and arrays do not look
    // at it.
    std::wstring text;
    std::vector<std::unique_ptr<SXmlNode>> children;

    const SXmlNode* Child(const wchar_t* wanted) const
    {
        for (const auto& child : children) {
            if (child->name == wanted) return child.get();
        }
        return nullptr;
    }
    std::wstring Attribute(const wchar_t* wanted) const
    {
        auto found = attributes.find(wanted);
        // A missing attribute reads like an empty one: a value without a type is then refused by
        // TypeFromName, while an item without an id or kind gets an empty string.
        return found == attributes.end() ? std::wstring() : found->second;
    }
};

class CXmlReader {
public:
    explicit CXmlReader(const std::wstring& text) : m_text(text), m_pos(0) {}

    std::unique_ptr<SXmlNode> ReadDocument()
    {
        SkipMisc();
        auto root = ReadElement(0);
        if (!root) return nullptr;
        SkipMisc();
        // Anything but blanks, comments and processing instructions after the root makes the text
        // invalid.
        return m_pos == m_text.size() ? std::move(root) : nullptr;
    }

private:
    void SkipBlanks()
    {
        while (m_pos < m_text.size() && std::iswspace(m_text[m_pos])) ++m_pos;
    }
    void SkipMisc()
    {
        // Comments and processing instructions may follow each other in any order, so the loop
        // runs until neither is next. The XML declaration is skipped as one of the latter; a
        // document type declaration is not skipped, and ReadElement then fails on it.
        for (;;) {
            SkipBlanks();
            if (m_text.compare(m_pos, 2, L"<?") == 0) {
                const size_t end = m_text.find(L"?>", m_pos);
                m_pos = end == std::wstring::npos ? m_text.size() : end + 2;
            } else if (m_text.compare(m_pos, 4, L"<!--") == 0) {
                const size_t end = m_text.find(L"-->", m_pos);
                m_pos = end == std::wstring::npos ? m_text.size() : end + 3;
            } else {
                return;
            }
        }
    }
    bool ReadName(std::wstring& name)
    {
        const size_t start = m_pos;
        // A colon is one more character of the name: prefixes are not resolved to namespaces.
        while (m_pos < m_text.size() &&
               (std::iswalnum(m_text[m_pos]) || m_text[m_pos] == L'_' || m_text[m_pos] == L'-' ||
                m_text[m_pos] == L':' || m_text[m_pos] == L'.'))
            ++m_pos;
        name = m_text.substr(start, m_pos - start);
        return !name.empty();
    }
    bool Decode(const std::wstring& raw, std::wstring& out)
    {
        out.clear();
        // The text is read once from left to right, and what an entity turned into is not looked
        // at again, so decoded text that happens to spell an entity stays as it is.
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != L'&') {
                out += raw[i];
                continue;
            }
            const size_t end = raw.find(L';', i);
            if (end == std::wstring::npos) return false;
            const std::wstring entity = raw.substr(i + 1, end - i - 1);
            if (entity == L"amp") out += L'&';
            else if (entity == L"lt") out += L'<';
            else if (entity == L"gt") out += L'>';
            else if (entity == L"quot") out += L'"';
            else if (entity == L"apos") out += L'\'';
            else if (entity.size() > 1 && entity[0] == L'#') {
                wchar_t* stop = nullptr;
                const bool hex = entity[1] == L'x' || entity[1] == L'X';
                const unsigned long code = wcstoul(entity.c_str() + (hex ? 2 : 1), &stop, hex ? 16 : 10);
                // A reference yields one wchar_t: 65 gives the letter A, while 128512 is above
                // 0xFFFF and fails. Escape writes such characters as their two plain code units
                // instead.
                if ((stop && *stop) || code > 0xFFFF) return false;
                out += static_cast<wchar_t>(code);
            } else {
                return false;
            }
            i = end;
        }
        return true;
    }
    std::unique_ptr<SXmlNode> ReadElement(int depth)
    {
        // Each nested item adds three elements (item, property and v), and arrays of VARIANTs add
        // more. With kMaxDepth at 32 the limit is 136: enough for 32 such items, at 96 elements,
        // with some arrays between them, while the recursion stays bounded whatever the text
        // holds.
        if (depth > 4 * kMaxDepth + 8 || m_pos >= m_text.size() || m_text[m_pos] != L'<') return nullptr;
        ++m_pos;
        auto node = std::make_unique<SXmlNode>();
        if (!ReadName(node->name)) return nullptr;
        for (;;) {
            SkipBlanks();
            if (m_pos >= m_text.size()) return nullptr;
            if (m_text.compare(m_pos, 2, L"/>") == 0) {
                m_pos += 2;
                return node;
            }
            if (m_text[m_pos] == L'>') {
                ++m_pos;
                break;
            }
            std::wstring name, value;
            if (!ReadName(name)) return nullptr;
            SkipBlanks();
            if (m_pos >= m_text.size() || m_text[m_pos] != L'=') return nullptr;
            ++m_pos;
            SkipBlanks();
            if (m_pos >= m_text.size() || (m_text[m_pos] != L'"' && m_text[m_pos] != L'\'')) return nullptr;
            const wchar_t quote = m_text[m_pos++];
            // The search is for the same quote that opened the value, so the other kind may stand
            // inside it.
            const size_t end = m_text.find(quote, m_pos);
            if (end == std::wstring::npos || !Decode(m_text.substr(m_pos, end - m_pos), value)) return nullptr;
            // If an attribute is repeated, the last value stays.
            node->attributes[name] = value;
            m_pos = end + 1;
        }
        std::wstring raw;
        for (;;) {
            if (m_pos >= m_text.size()) return nullptr;
            if (m_text.compare(m_pos, 2, L"</") == 0) {
                m_pos += 2;
                std::wstring name;
                // The closing name must be that of the element now open, so overlapping elements
                // fail.
                if (!ReadName(name) || name != node->name) return nullptr;
                SkipBlanks();
                if (m_pos >= m_text.size() || m_text[m_pos] != L'>') return nullptr;
                ++m_pos;
                if (!Decode(raw, node->text)) return nullptr;
                return node;
            }
            // Comments and CDATA sections are not accepted inside an element: the exclamation mark
            // is no name character, so ReadElement fails on them.
            if (m_text[m_pos] == L'<') {
                auto child = ReadElement(depth + 1);
                if (!child) return nullptr;
                node->children.push_back(std::move(child));
                continue;
            }
            const size_t next = m_text.find(L'<', m_pos);
            // Text with no tag after it means that this element is never closed.
            if (next == std::wstring::npos) return nullptr;
            raw += m_text.substr(m_pos, next - m_pos);
            m_pos = next;
        }
    }

    const std::wstring& m_text;
    size_t m_pos;
};

bool ReadItemNode(const SXmlNode& node, std::wstring& id, std::wstring& kind, std::vector<SQProperty>& properties,
                  int depth);
bool ReadListNode(const SXmlNode& node, std::vector<CComVariant>& elements, int depth);

template <class T>
bool ParseInteger(const std::wstring& text, T& value)
{
    if (text.empty()) return false;
    wchar_t* stop = nullptr;
    // wcstoll and wcstoull set errno on overflow but do not reset it on success, so an older error
    // would be taken for theirs.
    errno = 0;
    if (std::is_signed<T>::value) {
        const long long parsed = wcstoll(text.c_str(), &stop, 10);
        if (*stop || errno || parsed < static_cast<long long>(std::numeric_limits<T>::min()) ||
            parsed > static_cast<long long>(std::numeric_limits<T>::max()))
            return false;
        value = static_cast<T>(parsed);
    } else {
        // wcstoull accepts a minus sign and wraps the result, so -1 would become the largest
        // VT_UI8 value.
        if (text[0] == L'-') return false;
        const unsigned long long parsed = wcstoull(text.c_str(), &stop, 10);
        // The whole text must be a number that fits T: for a VT_UI1, 300 is above 255 and fails,
        // and 12x fails because parsing stops at the x.
        if (*stop || errno || parsed > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return false;
        value = static_cast<T>(parsed);
    }
    return true;
}

bool ParseDouble(const std::wstring& text, double& value)
{
    if (text.empty()) return false;
    std::string narrow(text.begin(), text.end());
    char* stop = nullptr;
    value = strtod(narrow.c_str(), &stop);
    // The parser must have used up the text: 1.5 passes, 1.5x does not.
    return *stop == '\0';
}

// Fills a scalar (or, for the object types, a nested item or list) of the given type.
bool ReadScalar(const SXmlNode& node, VARTYPE type, VARIANT& value, int depth)
{
    VariantInit(&value);
    const std::wstring& text = node.text;
    // On failure value may already carry its type, and the callers clear it. For strings and
    // objects the pointer must therefore be set, if only to null, before this returns.
    switch (type) {
    case VT_EMPTY:
    case VT_NULL: value.vt = type; return true;
    case VT_I1: value.vt = type; return ParseInteger(text, value.cVal);
    case VT_UI1: value.vt = type; return ParseInteger(text, value.bVal);
    case VT_I2: value.vt = type; return ParseInteger(text, value.iVal);
    case VT_UI2: value.vt = type; return ParseInteger(text, value.uiVal);
    case VT_I4: value.vt = type; return ParseInteger(text, value.lVal);
    case VT_UI4: value.vt = type; return ParseInteger(text, value.ulVal);
    case VT_INT: value.vt = type; return ParseInteger(text, value.intVal);
    case VT_UINT: value.vt = type; return ParseInteger(text, value.uintVal);
    case VT_I8: value.vt = type; return ParseInteger(text, value.llVal);
    case VT_UI8: value.vt = type; return ParseInteger(text, value.ullVal);
    case VT_ERROR: value.vt = type; return ParseInteger(text, value.scode);
    case VT_CY: value.vt = type; return ParseInteger(text, value.cyVal.int64);
    case VT_BOOL:
        value.vt = type;
        if (text != L"true" && text != L"false") return false;
        value.boolVal = text == L"true" ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    case VT_R4: {
        double parsed = 0;
        value.vt = type;
        if (!ParseDouble(text, parsed)) return false;
        value.fltVal = static_cast<float>(parsed);
        return true;
    }
    case VT_R8: value.vt = type; return ParseDouble(text, value.dblVal);
    case VT_DATE: value.vt = type; return ParseDouble(text, value.date);
    case VT_BSTR:
        value.vt = type;
        value.bstrVal = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
        return value.bstrVal != nullptr;
    case VT_DECIMAL: {
        DECIMAL parsed = {};
        if (FAILED(VarDecFromStr(const_cast<LPOLESTR>(text.c_str()), LOCALE_INVARIANT, 0, &parsed))) return false;
        value.decVal = parsed;
        // The type goes in last because decVal covers the whole VARIANT and its first field lies
        // over vt.
        value.vt = VT_DECIMAL;
        return true;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        value.vt = type;
        value.punkVal = nullptr;
        // Tested before the depth, so an object the writer left out at its own limit still reads
        // as a null pointer instead of failing the text.
        if (node.children.empty()) return true;
        if (depth >= kMaxDepth) return false;
        const SXmlNode& child = *node.children.front();
        if (child.name == L"item") {
            std::wstring id, kind;
            std::vector<SQProperty> properties;
            if (!ReadItemNode(child, id, kind, properties, depth + 1)) return false;
            CComPtr<IQItem> item;
            if (FAILED(CQItem::CreateItem(id, kind, std::move(properties), &item))) return false;
            // The interface asked for must match the type, since users of a VT_DISPATCH value call
            // through IDispatch. QueryInterface adds the reference that value keeps; item releases
            // its own on leaving.
            return SUCCEEDED(item->QueryInterface(type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                                  reinterpret_cast<void**>(&value.punkVal)));
        }
        if (child.name == L"list") {
            std::vector<CComVariant> elements;
            if (!ReadListNode(child, elements, depth + 1)) return false;
            CComPtr<IQEnum> list;
            if (FAILED(CQEnum::CreateList(std::move(elements), &list))) return false;
            return SUCCEEDED(list->QueryInterface(type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                                  reinterpret_cast<void**>(&value.punkVal)));
        }
        return false;
    }
    default: return false;
    }
}

bool ReadValueNode(const SXmlNode& node, VARIANT& value, int depth);

bool ReadArray(const SXmlNode& node, VARTYPE type, VARIANT& value, int depth)
{
    VariantInit(&value);
    const VARTYPE base = static_cast<VARTYPE>(type & ~VT_ARRAY);
    // ReadScalar would accept these types, so they are turned away here: VT_EMPTY and VT_NULL have
    // nothing to store, and a DECIMAL does not lie at llVal, where the data is taken from below.
    if (base == VT_DECIMAL || base == VT_EMPTY || base == VT_NULL) return false;
    const LONG count = static_cast<LONG>(node.children.size());
    SAFEARRAY* array = SafeArrayCreateVector(base, 0, static_cast<ULONG>(count));
    if (!array) return false;
    value.vt = type;
    value.parray = array; // owned by value from here
    for (LONG i = 0; i < count; ++i) {
        const SXmlNode& child = *node.children[static_cast<size_t>(i)];
        // A failure from here on leaves the partly filled array in value, and the caller's clear
        // destroys it with the elements put so far.
        if (child.name != L"v") return false;
        // SafeArrayPutElement stores a copy, so element keeps its own string, object or array and
        // releases it at the end of each round.
        CComVariant element;
        if (base == VT_VARIANT) {
            if (!ReadValueNode(child, element, depth)) return false;
            if (FAILED(SafeArrayPutElement(array, &i, &element))) return false;
            continue;
        }
        if (!ReadScalar(child, base, element, depth)) return false;
        // For strings and objects the call wants the pointer itself, for other types the address
        // of the data. bstrVal and punkVal lie in the same union, so one read serves both.
        void* data = (base == VT_BSTR || base == VT_UNKNOWN || base == VT_DISPATCH)
                         ? static_cast<void*>(element.punkVal)
                         : static_cast<void*>(&element.llVal);
        if (FAILED(SafeArrayPutElement(array, &i, data))) return false;
    }
    return true;
}

bool ReadValueNode(const SXmlNode& node, VARIANT& value, int depth)
{
    VariantInit(&value);
    VARTYPE type = VT_EMPTY;
    // value is initialised by now, so the caller can clear it even when the type name is unknown.
    if (!TypeFromName(node.Attribute(L"type"), type)) return false;
    if (type & VT_ARRAY) return ReadArray(node, type, value, depth);
    return ReadScalar(node, type, value, depth);
}

bool ReadItemNode(const SXmlNode& node, std::wstring& id, std::wstring& kind, std::vector<SQProperty>& properties,
                  int depth)
{
    if (node.name != L"item") return false;
    // The outputs are filled as reading goes on; after a failure they hold a part of the item and
    // are not to be used.
    id = node.Attribute(L"id");
    kind = node.Attribute(L"kind");
    properties.clear();
    for (const auto& child : node.children) {
        if (child->name != L"property") return false;
        const SXmlNode* valueNode = child->Child(L"v");
        if (!valueNode) return false;
        SQProperty property{child->Attribute(L"ns"), child->Attribute(L"name"), CComVariant()};
        VARIANT value;
        if (!ReadValueNode(*valueNode, value, depth)) {
            // The value may be half built, for instance an array with some of its elements, and a
            // plain VARIANT has no destructor to release it.
            VariantClear(&value);
            return false;
        }
        // Attach takes the contents over without a copy and leaves value empty, so no clear
        // follows.
        property.value.Attach(&value);
        properties.push_back(std::move(property));
    }
    return true;
}

bool ReadListNode(const SXmlNode& node, std::vector<CComVariant>& elements, int depth)
{
    if (node.name != L"list") return false;
    elements.clear();
    for (const auto& child : node.children) {
        std::wstring id, kind;
        std::vector<SQProperty> properties;
        // Also checks the child's name, so a list takes nothing but items. The depth rises for the
        // list and again for each item in it, as the writers' counter does.
        if (!ReadItemNode(*child, id, kind, properties, depth + 1)) return false;
        CComPtr<IQItem> item;
        if (FAILED(CQItem::CreateItem(id, kind, std::move(properties), &item))) return false;
        // The cast picks the IUnknown constructor, so the element is a VT_UNKNOWN; it adds its own
        // reference before item releases the first one.
        elements.emplace_back(static_cast<IUnknown*>(item.p));
    }
    return true;
}

} // namespace

std::wstring CQItemXml::WriteItem(const std::wstring& id, const std::wstring& kind,
                                  const std::vector<SQProperty>& properties, int depth)
{
    SWriteDepth nested;
    (void)depth;
    std::wstring out = L"<item id=\"";
    Escape(id, out);
    out += L"\" kind=\"";
    Escape(kind, out);
    out += L"\">";
    // Properties go out in the order given, repeated names included, and ReadItemNode returns them
    // in that order.
    for (const SQProperty& property : properties) {
        out += L"<property ns=\"";
        Escape(property.ns, out);
        out += L"\" name=\"";
        Escape(property.name, out);
        out += L"\">";
        WriteValue(property.value, out, depth + 1);
        out += L"</property>";
    }
    out += L"</item>";
    return out;
}

std::wstring CQItemXml::WriteList(const std::vector<CComVariant>& elements, int depth)
{
    SWriteDepth nested;
    std::wstring out = L"<list>";
    for (const CComVariant& element : elements) {
        // An element that holds no object, or one that gives no item XML, is passed over, so the
        // list written may be shorter than elements.
        if ((element.vt != VT_UNKNOWN && element.vt != VT_DISPATCH) || !element.punkVal) continue;
        CComPtr<IQItem> item;
        CComBSTR xml;
        if (SUCCEEDED(element.punkVal->QueryInterface(IID_IQItem, reinterpret_cast<void**>(&item))) && item &&
            SUCCEEDED(item->get_XML(&xml)) && xml.m_str)
            out += xml.m_str;
    }
    (void)depth;
    out += L"</list>";
    return out;
}

HRESULT CQItemXml::ReadItem(const std::wstring& text, std::wstring& id, std::wstring& kind,
                            std::vector<SQProperty>& properties)
{
    CXmlReader reader(text);
    auto root = reader.ReadDocument();
    // The root must be an item; the text of a list is refused here, as that of an item is in
    // ReadList. Malformed XML and an unreadable value give the same error.
    if (!root || !ReadItemNode(*root, id, kind, properties, 0)) return E_INVALIDARG;
    return S_OK;
}

HRESULT CQItemXml::ReadList(const std::wstring& text, std::vector<CComVariant>& elements)
{
    CXmlReader reader(text);
    auto root = reader.ReadDocument();
    // When a later item fails, those read before it remain in elements, which the caller should
    // discard.
    if (!root || !ReadListNode(*root, elements, 0)) return E_INVALIDARG;
    return S_OK;
}
