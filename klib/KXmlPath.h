// A short path of element names with attribute conditions over a CKXmlNode tree,
// for example General/Memory[type="DEV"].
#pragma once
#include <string>
#include <vector>

class CKXmlNode;

class CKXmlPathStep {
public:
    std::wstring name;
    std::vector<std::wstring> predicateNames;
    std::vector<std::wstring> predicateValues;

    static bool Parse(const std::wstring& text, CKXmlPathStep& step);
    static bool Matches(const CKXmlPathStep& step, const CKXmlNode* node);
};

class CKXmlPath {
public:
    explicit CKXmlPath(const std::wstring& text);
    ~CKXmlPath() = default;

    static int SelectNodes(const CKXmlNode* root, const CKXmlPath& path, std::vector<CKXmlNode*>& out);
    static bool Parse(const std::wstring& text, CKXmlPath& path);
    static CKXmlNode* FindChild(const CKXmlNode* node, const CKXmlPathStep& step);
    static const CKXmlNode* Descend(const CKXmlNode* root, const CKXmlPath& path);

    std::vector<CKXmlPathStep> steps;
};
