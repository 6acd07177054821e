#include "KXmlPath.h"

#include <cwchar>

#include "KString.h"
#include "KXmlNode.h"

bool CKXmlPathStep::Parse(const std::wstring& text, CKXmlPathStep& step)
{
    if (text.empty() || text[0] == L'[')
        return false;
    step.predicateNames.clear();
    step.predicateValues.clear();

    const size_t open = text.find(L'[');
    if (open == std::wstring::npos || open + 1 >= text.size() || text.find(L']', open + 1) == std::wstring::npos) {
        step.name = text;
        return true;
    }
    step.name = text.substr(0, open);
    size_t start = open + 1;
    size_t last = text.find(L']', start) - 1; // may precede start for an empty group
    for (;;) {
        const size_t eq = text.find(L'=', start + 1);
        if (eq == std::wstring::npos || eq >= last)
            return false;
        const size_t quote = text.find(L'"', eq + 1);
        if (quote == std::wstring::npos || quote >= last)
            return false;
        const size_t close = text.find(L'"', quote + 2);
        if (close == std::wstring::npos || close > last)
            return false;
        step.predicateNames.push_back(text.substr(start, eq - start));
        step.predicateValues.push_back(text.substr(quote + 1, close - quote - 1));

        const size_t next = text.find(L'[', last + 2);
        if (next == std::wstring::npos)
            return true;
        const size_t nextClose = text.find(L']', next + 1);
        if (nextClose == std::wstring::npos)
            return true;
        start = next + 1;
        last = nextClose - 1;
    }
}

bool CKXmlPathStep::Matches(const CKXmlPathStep& step, const CKXmlNode* node)
{
    if (!node || _wcsicmp(node->name.c_str(), step.name.c_str()) != 0)
        return false;
    for (size_t i = 0; i < step.predicateNames.size(); ++i) {
        const std::wstring* value = node->GetAttributeValue(step.predicateNames[i]);
        if (!value || _wcsicmp(value->c_str(), step.predicateValues[i].c_str()) != 0)
            return false;
    }
    return true;
}

CKXmlPath::CKXmlPath(const std::wstring& text)
{
    Parse(text, *this);
}

bool CKXmlPath::Parse(const std::wstring& text, CKXmlPath& path)
{
    std::vector<std::wstring> parts;
    try {
        parts = CKStringHelper::TokenizeString(text, L"/");
    } catch (...) {
        parts.clear();
    }
    path.steps.assign(parts.size(), CKXmlPathStep());
    size_t i = 0;
    for (const std::wstring& part : parts) {
        if (!CKXmlPathStep::Parse(part, path.steps[i])) {
            // A half-parsed step would match without its conditions: it matches nothing instead.
            path.steps[i] = CKXmlPathStep();
            return false;
        }
        ++i;
    }
    return true;
}

CKXmlNode* CKXmlPath::FindChild(const CKXmlNode* node, const CKXmlPathStep& step)
{
    for (CKXmlNode* child : node->GetChildren(step.name)) {
        if (CKXmlPathStep::Matches(step, child))
            return child;
    }
    return nullptr;
}

const CKXmlNode* CKXmlPath::Descend(const CKXmlNode* root, const CKXmlPath& path)
{
    const CKXmlNode* current = root;
    for (size_t i = 0; i + 1 < path.steps.size(); ++i) {
        current = FindChild(current, path.steps[i]);
        if (!current)
            return nullptr;
    }
    return current;
}

int CKXmlPath::SelectNodes(const CKXmlNode* root, const CKXmlPath& path, std::vector<CKXmlNode*>& out)
{
    out.clear();
    if (!root)
        return 0;
    if (path.steps.empty()) {
        out.push_back(const_cast<CKXmlNode*>(root));
        return 1;
    }
    const CKXmlNode* parent = Descend(root, path);
    if (!parent)
        return 0;
    const CKXmlPathStep& last = path.steps.back();
    for (CKXmlNode* child : parent->GetChildren(last.name)) {
        if (CKXmlPathStep::Matches(last, child))
            out.push_back(child);
    }
    return static_cast<int>(out.size());
}
