// Helpers of the diary conversion tests: documents compared by their parsed structure (Wine's
// MSXML serialises with white space of its own), COM errors reported with their text.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KException.h"
#include "MSXML2Lib.h"

namespace daylume_test {

inline std::wstring Text(const _bstr_t& text)
{
    return text.length() ? std::wstring(static_cast<const wchar_t*>(text), text.length()) : std::wstring();
}

inline MSXML2::IXMLDOMDocument2Ptr NewDocument()
{
    MSXML2::IXMLDOMDocument2Ptr document;
    if (FAILED(document.CreateInstance(__uuidof(MSXML2::DOMDocument30))))
        throw _com_error(E_FAIL);
    document->setProperty(L"SelectionLanguage", L"XPath");
    return document;
}

inline MSXML2::IXMLDOMDocument2Ptr ParseDocument(const std::wstring& xml)
{
    MSXML2::IXMLDOMDocument2Ptr document = NewDocument();
    if (document->loadXML(xml.c_str()) != VARIANT_TRUE)
        throw _com_error(E_INVALIDARG);
    return document;
}

// name(attr=value,...)[children] of an element, text nodes written as "text"; white space
// between elements is not part of the structure.
inline std::wstring Shape(MSXML2::IXMLDOMNodePtr node)
{
    std::wstring out = Text(node->GetnodeName());
    if (node->GetnodeType() == NODE_TEXT)
        return L"\"" + Text(node->Gettext()) + L"\"";
    MSXML2::IXMLDOMNamedNodeMapPtr attributes = node->Getattributes();
    out += L"(";
    for (long i = 0; attributes && i < attributes->Getlength(); ++i) {
        MSXML2::IXMLDOMNodePtr attribute = attributes->Getitem(i);
        out += (i ? L"," : L"") + Text(attribute->GetnodeName()) + L"=" + Text(attribute->Gettext());
    }
    out += L")";
    MSXML2::IXMLDOMNodeListPtr children = node->GetchildNodes();
    if (children->Getlength() > 0) {
        out += L"[";
        for (long i = 0; i < children->Getlength(); ++i)
            out += (i ? L"," : L"") + Shape(children->Getitem(i));
        out += L"]";
    }
    return out;
}

inline std::wstring DocumentShape(MSXML2::IXMLDOMDocument2* document)
{
    MSXML2::IXMLDOMElementPtr root = document->GetdocumentElement();
    return root ? Shape(MSXML2::IXMLDOMNodePtr(root)) : std::wstring(L"(no document element)");
}

// The code of the newest entry that is not a trace step.
inline int ErrorCode(const CKException& error)
{
    int code = 0;
    return error.TryGetErrorCode(code) ? code : 0;
}

// The code a failed call reports, 0 when it succeeds.
inline int FailureCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CKException& error) {
        return ErrorCode(error);
    }
    return 0;
}

inline double Date(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    SYSTEMTIME fields = {};
    fields.wYear = year;
    fields.wMonth = month;
    fields.wDay = day;
    fields.wHour = hour;
    fields.wMinute = minute;
    fields.wSecond = second;
    double date = 0;
    SystemTimeToVariantTime(&fields, &date);
    return date;
}

} // namespace daylume_test

// A CKException or _com_error that escapes a test is reported with its text.
#define DAYLUME_TEST(suite, name)                                                                 \
    void suite##_##name##_Body();                                                                 \
    TEST(suite, name)                                                                             \
    {                                                                                             \
        try {                                                                                     \
            suite##_##name##_Body();                                                              \
        } catch (const CKException& error) {                                                      \
            FAIL() << "CKException: " << static_cast<const char*>(_bstr_t(error.GetDescription().c_str()));                 \
        } catch (const _com_error& error) {                                                       \
            FAIL() << "_com_error 0x" << std::hex << error.Error();                               \
        }                                                                                         \
    }                                                                                             \
    void suite##_##name##_Body()
