#include "QDaylumeStatusXML.h"

#include "KCOMUtilities.h"
#include "KException.h"
#include "KLogging.h"
#include "MSXML2Lib.h"

namespace {

const wchar_t* const kStatusVersion = L"2.0";
const wchar_t* const kDaylumeVersion = L"2.5.0" L"(1)";
const wchar_t* const kSyncServerVersion = L"2.1(79)";
const wchar_t* const kMultiSessionSupported = L"2";

MSXML2::IXMLDOMElementPtr AppendElement(MSXML2::IXMLDOMDocument2* document, MSXML2::IXMLDOMElement* parent,
                                        const wchar_t* name, const wchar_t* attribute, const _variant_t& value)
{
    MSXML2::IXMLDOMElementPtr element = document->createElement(name);
    element->setAttribute(attribute, value);
    parent->appendChild(element);
    return element;
}

} // namespace

CQDaylumeStatusXML::~CQDaylumeStatusXML() {}

std::wstring CQDaylumeStatusXML::GetPCStatusFileAsXML(bool allowReceive)
{
    K_FUNCTION(L"CQDaylumeStatusXML::GetPCStatusFileAsXML");
    K_TRY {
        MSXML2::IXMLDOMDocument2Ptr document =
            CKCOMUtils::CreateObject(__uuidof(MSXML2::DOMDocument30), L"MSXML2::DOMDocument30", CLSCTX_ALL);
        document->setProperty(L"SelectionLanguage", L"XPath");

        MSXML2::IXMLDOMElementPtr root = document->createElement(L"Daylume");
        document->appendChild(root);
        MSXML2::IXMLDOMElementPtr status = AppendElement(document, root, L"DaylumeStatus", L"VERSION", kStatusVersion);
        const wchar_t* const applications[][2] = {
            {L"Daylume_App", kDaylumeVersion},
            {L"Daylume_DB", kDaylumeVersion},
            {L"Daylume_SyncServer", kSyncServerVersion},
        };
        for (const auto& application : applications) {
            MSXML2::IXMLDOMElementPtr version = document->createElement(L"AppVersion");
            version->setAttribute(L"Application", application[0]);
            version->setAttribute(L"Version", application[1]);
            status->appendChild(version);
        }
        AppendElement(document, status, L"MultiSession", L"Supported", kMultiSessionSupported);
        AppendElement(document, status, L"StatusObjectOnly", L"Active", allowReceive ? L"0" : L"1");
        AppendElement(document, status, L"UseAckFiles", L"Disabled", _variant_t(false));

        const _bstr_t xml = document->Getxml();
        const std::wstring text(xml.length() ? static_cast<const wchar_t*>(xml) : L"", xml.length());
        if (CKLogging::IsDebuggingLevel())
            CKLogging::Log(KLOG_DEBUG, L"PCStatus.xml: %s\n", text.c_str());
        return text;
    }
    K_CATCH_RETHROW
}
