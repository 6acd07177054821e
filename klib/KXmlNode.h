// Light XML tree with its own parser and writer (no MSXML). Carries the error XML and small
// documents from the phone; knows no encodings, namespaces or DTDs.
#pragma once
#include <list>
#include <memory>
#include <string>
#include <vector>

struct CKXmlEntity {
    wchar_t character;
    wchar_t reference[11];
    int length;
};

class CKXmlEntityTable {
public:
    CKXmlEntityTable(const CKXmlEntity* rows, int count);
    const CKXmlEntity* FindReference(const wchar_t* pos) const;
    int CountEntities(const std::wstring& text) const;
    std::wstring DecodeReferences(const std::wstring& text) const;
    std::wstring EncodeEntities(const std::wstring& text) const;

private:
    const CKXmlEntity* FindCharacter(wchar_t c) const;
    std::vector<CKXmlEntity> m_rows;
};

extern const CKXmlEntityTable KXmlEntities;

struct CKXmlParseInfo {
    bool decodeReferences = true;
    const CKXmlEntityTable* entities = &KXmlEntities;

    bool errorOccurred = false;
    const wchar_t* errorPosition = nullptr;
    int errorCode = 0;
    std::wstring errorText;

    void SetError(const wchar_t* pos, int code, const std::wstring& text);
};

struct CKXmlDisplayOptions {
    bool lineBreaks = true;
    bool encodeReferences = true;
    wchar_t quote = L'"';
    const CKXmlEntityTable* entities = &KXmlEntities;
    int depth = 0;
};

// Nesting beyond this is refused: the parser recurses once per level and its input can come
// from the phone.
constexpr int K_XML_MAX_DEPTH = 200;
// The parse error code of a document nested deeper than K_XML_MAX_DEPTH.
constexpr int K_XML_ERROR_TOO_DEEP = 5;

enum KXML_NODE_TYPE { KXML_ELEMENT, KXML_COMMENT, KXML_CDATA };

class CKXmlNode;

class CKXmlAttribute {
public:
    std::wstring name;
    std::wstring value;
    CKXmlNode* parent = nullptr;

    std::wstring GetXML(const CKXmlDisplayOptions& options) const;
};

class CKXmlNode {
public:
    CKXmlNode() = default;
    CKXmlNode(const CKXmlNode& other) { CopyTreeFrom(other); }
    CKXmlNode& operator=(const CKXmlNode& other);
    ~CKXmlNode() = default;

    const wchar_t* Load(const wchar_t* pos, CKXmlParseInfo* info);
    std::wstring GetXML(const CKXmlDisplayOptions& options) const;

    CKXmlNode* GetChild(const std::wstring& name) const;
    const std::wstring* GetChildValue(const std::wstring& name) const;
    std::vector<CKXmlNode*> GetChildren(const std::wstring& name) const;
    CKXmlAttribute* GetAttribute(const std::wstring& name) const;
    const std::wstring* GetAttributeValue(const std::wstring& name) const;

    CKXmlNode* AppendChild(const std::wstring& name, const std::wstring& value);
    CKXmlNode* AppendChild(const CKXmlNode& node);
    CKXmlAttribute* AppendAttribute(const std::wstring& name, const std::wstring& value);

    void Clear();
    void CopyFrom(const CKXmlNode& node);
    void CopyTreeFrom(const CKXmlNode& node);

    static std::unique_ptr<CKXmlNode> CreateNode(const std::wstring& name, const std::wstring& value);
    static std::unique_ptr<CKXmlAttribute> CreateAttribute(const std::wstring& name, const std::wstring& value);

    const std::vector<std::unique_ptr<CKXmlNode>>& Children() const { return m_children; }
    const std::vector<std::unique_ptr<CKXmlAttribute>>& Attributes() const { return m_attributes; }

    std::wstring name;
    std::wstring value;
    CKXmlNode* parent = nullptr;
    KXML_NODE_TYPE type = KXML_ELEMENT;

private:
    const wchar_t* LoadAt(const wchar_t* pos, CKXmlParseInfo* info, int depth);
    void WriteXML(std::wstring& out, CKXmlDisplayOptions& options) const;

    std::vector<std::unique_ptr<CKXmlNode>> m_children;
    std::vector<std::unique_ptr<CKXmlAttribute>> m_attributes;
};

// Text functions of the parser; every one stops at the terminating zero.
const wchar_t* CKXmlSkipSpace(const wchar_t* pos);
const wchar_t* CKXmlFindChar(const wchar_t* pos, wchar_t c);
const wchar_t* CKXmlFindAnyOf(const wchar_t* pos, const wchar_t* set);
const wchar_t* CKXmlFindNoCase(const wchar_t* pos, const wchar_t* pattern);
void CKXmlSetText(const wchar_t* start, const wchar_t* end, std::wstring& text);
bool CKXmlIsBlank(const std::wstring& text);
