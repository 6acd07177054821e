#include "KXmlNode.h"

#include <cwctype>
#include <cwchar>

#include "KException.h"

namespace {

const CKXmlEntity kEntityRows[] = {
    {L'&', L"&amp;", 5}, {L'"', L"&quot;", 6}, {L'\'', L"&apos;", 6}, {L'<', L"&lt;", 4}, {L'>', L"&gt;", 4},
};

bool IsXmlSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

bool StartsWith(const wchar_t* pos, const wchar_t* pattern)
{
    return wcsncmp(pos, pattern, wcslen(pattern)) == 0;
}

bool StartsWithNoCase(const wchar_t* pos, const wchar_t* pattern)
{
    for (; *pattern; ++pos, ++pattern) {
        if (!*pos || towlower(*pos) != towlower(*pattern))
            return false;
    }
    return true;
}

std::wstring Decoded(const wchar_t* start, const wchar_t* end, const CKXmlParseInfo* info)
{
    std::wstring text(start, end);
    if (info && info->decodeReferences && info->entities)
        return info->entities->DecodeReferences(text);
    return text;
}

std::wstring Encoded(const std::wstring& text, const CKXmlDisplayOptions& options)
{
    if (options.encodeReferences && options.entities)
        return options.entities->EncodeEntities(text);
    return text;
}

void Indent(std::wstring& out, int depth)
{
    out += L"\r\n";
    if (depth > 0)
        out.append(static_cast<size_t>(depth), L'\t');
}

} // namespace

const CKXmlEntityTable KXmlEntities(kEntityRows, sizeof(kEntityRows) / sizeof(kEntityRows[0]));

// ---- entity table ---------------------------------------------------------------------------

CKXmlEntityTable::CKXmlEntityTable(const CKXmlEntity* rows, int count) : m_rows(rows, rows + count) {}

const CKXmlEntity* CKXmlEntityTable::FindReference(const wchar_t* pos) const
{
    for (const CKXmlEntity& row : m_rows) {
        if (wcsncmp(pos, row.reference, static_cast<size_t>(row.length)) == 0)
            return &row;
    }
    return nullptr;
}

const CKXmlEntity* CKXmlEntityTable::FindCharacter(wchar_t c) const
{
    for (const CKXmlEntity& row : m_rows) {
        if (row.character == c)
            return &row;
    }
    return nullptr;
}

int CKXmlEntityTable::CountEntities(const std::wstring& text) const
{
    int count = 0;
    for (wchar_t c : text) {
        if (FindCharacter(c))
            ++count;
    }
    return count;
}

std::wstring CKXmlEntityTable::DecodeReferences(const std::wstring& text) const
{
    std::wstring out;
    out.reserve(text.size());
    const wchar_t* p = text.c_str();
    const wchar_t* end = p + text.size();
    while (p < end) {
        const CKXmlEntity* row = *p == L'&' ? FindReference(p) : nullptr;
        if (row) {
            out += row->character;
            p += row->length;
        } else {
            out += *p++;
        }
    }
    return out;
}

std::wstring CKXmlEntityTable::EncodeEntities(const std::wstring& text) const
{
    if (CountEntities(text) == 0)
        return text;
    std::wstring out;
    out.reserve(text.size() + 16);
    for (wchar_t c : text) {
        const CKXmlEntity* row = FindCharacter(c);
        if (row)
            out.append(row->reference, static_cast<size_t>(row->length));
        else
            out += c;
    }
    return out;
}

// ---- parse info -----------------------------------------------------------------------------

void CKXmlParseInfo::SetError(const wchar_t* pos, int code, const std::wstring& text)
{
    if (errorOccurred)
        return;
    errorOccurred = true;
    errorPosition = pos;
    errorCode = code;
    errorText = text;
}

// ---- text functions -------------------------------------------------------------------------

const wchar_t* CKXmlSkipSpace(const wchar_t* pos)
{
    while (*pos && IsXmlSpace(*pos))
        ++pos;
    return pos;
}

const wchar_t* CKXmlFindChar(const wchar_t* pos, wchar_t c)
{
    while (*pos && *pos != c)
        ++pos;
    return pos;
}

const wchar_t* CKXmlFindAnyOf(const wchar_t* pos, const wchar_t* set)
{
    while (*pos && !wcschr(set, *pos))
        ++pos;
    return pos;
}

const wchar_t* CKXmlFindNoCase(const wchar_t* pos, const wchar_t* pattern)
{
    for (; *pos; ++pos) {
        if (StartsWithNoCase(pos, pattern))
            return pos;
    }
    return pos;
}

void CKXmlSetText(const wchar_t* start, const wchar_t* end, std::wstring& text)
{
    if (end > start)
        text.assign(start, end);
}

bool CKXmlIsBlank(const std::wstring& text)
{
    for (wchar_t c : text) {
        if (!iswspace(c))
            return false;
    }
    return true;
}

// ---- attribute ------------------------------------------------------------------------------

std::wstring CKXmlAttribute::GetXML(const CKXmlDisplayOptions& options) const
{
    std::wstring out = name;
    out += L'=';
    out += options.quote;
    out += Encoded(value, options);
    out += options.quote;
    out += L' ';
    return out;
}

// ---- node -----------------------------------------------------------------------------------

CKXmlNode& CKXmlNode::operator=(const CKXmlNode& other)
{
    if (this != &other) {
        Clear();
        CopyTreeFrom(other);
    }
    return *this;
}

void CKXmlNode::Clear()
{
    m_children.clear();
    m_attributes.clear();
}

void CKXmlNode::CopyFrom(const CKXmlNode& node)
{
    if (this == &node)
        return;
    Clear();
    name = node.name;
    value = node.value;
    type = node.type;
    for (const auto& attr : node.m_attributes)
        AppendAttribute(attr->name, attr->value);
}

void CKXmlNode::CopyTreeFrom(const CKXmlNode& node)
{
    if (this == &node)
        return;
    CopyFrom(node);
    for (const auto& child : node.m_children)
        AppendChild(*child);
}

CKXmlNode* CKXmlNode::AppendChild(const std::wstring& childName, const std::wstring& childValue)
{
    auto child = CreateNode(childName, childValue);
    child->parent = this;
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

CKXmlNode* CKXmlNode::AppendChild(const CKXmlNode& node)
{
    auto child = std::make_unique<CKXmlNode>();
    child->CopyTreeFrom(node);
    child->parent = this;
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

CKXmlAttribute* CKXmlNode::AppendAttribute(const std::wstring& attrName, const std::wstring& attrValue)
{
    auto attr = CreateAttribute(attrName, attrValue);
    attr->parent = this;
    m_attributes.push_back(std::move(attr));
    return m_attributes.back().get();
}

std::unique_ptr<CKXmlNode> CKXmlNode::CreateNode(const std::wstring& nodeName, const std::wstring& nodeValue)
{
    auto node = std::make_unique<CKXmlNode>();
    node->name = nodeName;
    node->value = nodeValue;
    return node;
}

std::unique_ptr<CKXmlAttribute> CKXmlNode::CreateAttribute(const std::wstring& attrName, const std::wstring& attrValue)
{
    auto attr = std::make_unique<CKXmlAttribute>();
    attr->name = attrName;
    attr->value = attrValue;
    return attr;
}

CKXmlNode* CKXmlNode::GetChild(const std::wstring& childName) const
{
    for (const auto& child : m_children) {
        if (child->name == childName)
            return child.get();
    }
    return nullptr;
}

const std::wstring* CKXmlNode::GetChildValue(const std::wstring& childName) const
{
    const CKXmlNode* child = GetChild(childName);
    return child ? &child->value : nullptr;
}

std::vector<CKXmlNode*> CKXmlNode::GetChildren(const std::wstring& childName) const
{
    std::vector<CKXmlNode*> found;
    for (const auto& child : m_children) {
        if (child->name == childName)
            found.push_back(child.get());
    }
    return found;
}

CKXmlAttribute* CKXmlNode::GetAttribute(const std::wstring& attrName) const
{
    for (const auto& attr : m_attributes) {
        if (attr->name == attrName)
            return attr.get();
    }
    return nullptr;
}

const std::wstring* CKXmlNode::GetAttributeValue(const std::wstring& attrName) const
{
    const CKXmlAttribute* attr = GetAttribute(attrName);
    return attr ? &attr->value : nullptr;
}

const wchar_t* CKXmlNode::Load(const wchar_t* pos, CKXmlParseInfo* info)
{
    CKXmlParseInfo scratch;
    return LoadAt(pos, info ? info : &scratch, 0);
}

const wchar_t* CKXmlNode::LoadAt(const wchar_t* pos, CKXmlParseInfo* info, int depth)
{
    Clear();
    if (!pos)
        return nullptr;
    // Deeper nesting is a parse error like the others: what was read before it stays.
    if (depth > K_XML_MAX_DEPTH) {
        info->SetError(pos, K_XML_ERROR_TOO_DEEP, L"Elements are nested too deeply.");
        return nullptr;
    }

    const wchar_t* p;
    for (;;) {
        p = CKXmlFindChar(pos, L'<');
        if (!*p)
            return nullptr;
        if (p[1] == L'/')
            return p;
        if (StartsWithNoCase(p, L"<?")) {
            const wchar_t* q = CKXmlFindNoCase(p + 2, L"?>");
            pos = *q ? q + 2 : q;
            continue;
        }
        const bool comment = StartsWith(p, L"<!--");
        const bool cdata = !comment && StartsWithNoCase(p, L"<![CDATA[");
        if (comment || cdata) {
            const wchar_t* start = p + (comment ? 4 : 9);
            const wchar_t* q = CKXmlFindNoCase(start, comment ? L"-->" : L"]]>");
            const wchar_t* after = *q ? q + 3 : q;
            if (parent) {
                CKXmlNode* special = parent->AppendChild(comment ? L"#COMMENT" : L"#CDATA", std::wstring(start, q));
                special->type = comment ? KXML_COMMENT : KXML_CDATA;
                return after;
            }
            pos = after;
            continue;
        }
        break;
    }

    const wchar_t* nameEnd = CKXmlFindAnyOf(p + 1, L" />\t\r\n");
    name.assign(p + 1, nameEnd);
    type = KXML_ELEMENT;
    p = nameEnd;

    for (;;) {
        p = CKXmlSkipSpace(p);
        if (!*p || *p == L'>' || *p == L'/')
            break;
        const wchar_t* q = CKXmlFindAnyOf(p, L" =");
        if (!*q) {
            info->SetError(p, 4, L"<" + name + L"> attribute has error ");
            return nullptr;
        }
        CKXmlAttribute* attr = AppendAttribute(std::wstring(p, q), L"");
        p = CKXmlSkipSpace(q);
        if (*p != L'=')
            continue;
        p = CKXmlSkipSpace(p + 1);
        if (*p == L'"' || *p == L'\'') {
            q = CKXmlFindChar(p + 1, *p);
            attr->value = Decoded(p + 1, q, info);
            p = *q ? q + 1 : q;
        } else {
            q = CKXmlFindAnyOf(p, L" >");
            attr->value = Decoded(p, q, info);
            p = q;
        }
    }

    if (!*p)
        return p;
    if (*p == L'/') {
        if (p[1] == L'>')
            return p + 2;
        info->SetError(p + 1, 1, L"Element must be closed.");
        return nullptr;
    }

    ++p; // past '>'
    // Known once, not rescanned per child: a long blank value before many children would make
    // the parse quadratic.
    bool blankValue = CKXmlIsBlank(value);
    if (blankValue) {
        const wchar_t* q = CKXmlFindChar(p, L'<');
        if (q > p) {
            value = Decoded(p, q, info);
            blankValue = CKXmlIsBlank(value);
        }
        p = q;
    }

    while (*p) {
        auto child = std::make_unique<CKXmlNode>();
        child->parent = this;
        const wchar_t* next = child->LoadAt(p, info, depth + 1);
        if (!child->name.empty())
            m_children.push_back(std::move(child));
        if (!next)
            return nullptr;
        p = next;

        if (p[0] == L'<' && p[1] == L'/') {
            const wchar_t* closeName = CKXmlSkipSpace(p + 2);
            const wchar_t* closeEnd = CKXmlFindAnyOf(closeName, L" >");
            if (!*closeEnd) {
                info->SetError(closeName, 2, L"it must be closed with </" + name + L">");
                return nullptr;
            }
            std::wstring closing(closeName, closeEnd);
            if (closing == name) {
                const wchar_t* gt = CKXmlFindChar(closeEnd, L'>');
                return *gt ? gt + 1 : gt;
            }
            info->SetError(closeEnd + 1, 3, L"'<" + name + L"> ... </" + closing + L">' is not wel-formed.");
            return nullptr;
        }
        if (*p && *p != L'<' && blankValue) {
            const wchar_t* q = CKXmlFindChar(p, L'<');
            if (q > p) {
                value = Decoded(p, q, info);
                blankValue = CKXmlIsBlank(value);
            }
            p = q;
        }
    }
    return p;
}

std::wstring CKXmlNode::GetXML(const CKXmlDisplayOptions& options) const
{
    CKXmlDisplayOptions own = options;
    std::wstring out;
    WriteXML(out, own);
    return out;
}

void CKXmlNode::WriteXML(std::wstring& out, CKXmlDisplayOptions& options) const
{
    if (options.lineBreaks)
        Indent(out, options.depth);
    if (type == KXML_COMMENT) {
        out += L"<!--" + value + L"-->";
        return;
    }
    if (type == KXML_CDATA) {
        out += L"<![CDATA[" + value + L"]]>";
        return;
    }
    out += L'<';
    out += name;
    if (!m_attributes.empty()) {
        out += L' ';
        for (const auto& attr : m_attributes)
            out += attr->GetXML(options);
    }
    if (m_children.empty() && value.empty()) {
        out += L"/>";
        return;
    }
    out += L'>';
    const bool nested = options.lineBreaks && !m_children.empty();
    if (nested)
        ++options.depth;
    for (const auto& child : m_children)
        child->WriteXML(out, options);
    if (!value.empty()) {
        if (nested)
            Indent(out, options.depth);
        out += Encoded(value, options);
    }
    if (nested)
        Indent(out, options.depth - 1);
    out += L"</";
    out += name;
    out += L'>';
    if (nested)
        --options.depth;
}
