/*
 * Parses a byte buffer into an MSXML document and answers XPath queries on it with wide strings.
 * Load has to succeed first; before that, and after a failed Load, the queries find nothing. COM
 * errors from MSXML are caught in each method and become false or an empty list.
 */
#include "DaylumeXml.h"

bool CDaylumeXml::Load(const SyncMLBytes& bytes)
{
    // After a failed load no earlier document is left for the queries to answer from.
    m_document = nullptr;
    try {
        MSXML2::IXMLDOMDocument2Ptr document;
        if (FAILED(document.CreateInstance(__uuidof(MSXML2::DOMDocument30))))
            return false;
        document->setProperty(L"SelectionLanguage", L"XPath");
        document->Putasync(VARIANT_FALSE);
        // A byte array lets MSXML honour the document's own encoding declaration.
        _variant_t source;
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        if (!array)
            return false;
        source.vt = VT_ARRAY | VT_UI1;
        // From here the variant owns the array and frees it on every way out.
        source.parray = array;
        void* data = nullptr;
        if (!bytes.empty() && SUCCEEDED(SafeArrayAccessData(array, &data))) {
            memcpy(data, bytes.data(), bytes.size());
            SafeArrayUnaccessData(array);
        }
        if (document->load(source) != VARIANT_TRUE || !document->GetdocumentElement())
            return false;
        m_document = document;
        return true;
    } catch (const _com_error&) {
        return false;
    }
}

bool CDaylumeXml::Text(const wchar_t* path, std::wstring& text) const
{
    if (!m_document)
        return false;
    try {
        MSXML2::IXMLDOMNodePtr node = m_document->selectSingleNode(path);
        if (!node)
            return false;
        const _bstr_t value = node->Gettext();
        // The pointer inside an empty _bstr_t can be null, which assign must not be given.
        text.assign(static_cast<const wchar_t*>(value) ? static_cast<const wchar_t*>(value) : L"", value.length());
        return true;
    } catch (const _com_error&) {
        return false;
    }
}

std::vector<std::wstring> CDaylumeXml::Texts(const wchar_t* path) const
{
    std::vector<std::wstring> texts;
    if (!m_document)
        return texts;
    try {
        MSXML2::IXMLDOMNodeListPtr nodes = m_document->selectNodes(path);
        for (MSXML2::IXMLDOMNodePtr node = nodes->nextNode(); node; node = nodes->nextNode()) {
            const _bstr_t value = node->Gettext();
            texts.emplace_back(static_cast<const wchar_t*>(value) ? static_cast<const wchar_t*>(value) : L"",
                               value.length());
        }
    } catch (const _com_error&) {
        // An error partway drops the texts gathered so far, so the caller gets no partial list.
        texts.clear();
    }
    return texts;
}
