#include "QDaylumeFolders.h"

#include <cwctype>

#include "KCOMUtilities.h"
#include "KException.h"
#include "KString.h"
#include "MSXML2Lib.h"
#include "QSyncMLErrors.h"
#include "QSyncMLUtils.h"

namespace {

const wchar_t* const kTypeNames[CQDaylumeFolders::FolderCount] = {
    L"AckToPC", L"AckFromPc", L"Message", L"Image", L"Video", L"Note", L"Audio", L"BlogPost",
};

const size_t kMaxPath = 1024;

} // namespace

const wchar_t* const CQDaylumeFolders::kStatusFolder = L"c:\\system\\Apps\\Daylume";
const wchar_t* const CQDaylumeFolders::kStatusFileName = L"QTStatus.xml";

const wchar_t* CQDaylumeFolders::TypeName(Folder folder)
{
    return kTypeNames[folder];
}

void CQDaylumeFolders::Load(const std::wstring& statusText)
{
    K_FUNCTION(L"CQDaylumeFolders::Load");
    K_TRY {
        MSXML2::IXMLDOMDocument2Ptr document =
            CKCOMUtils::CreateObject(__uuidof(MSXML2::DOMDocument30), L"MSXML2::DOMDocument30", CLSCTX_ALL);
        document->setProperty(L"SelectionLanguage", L"XPath");
        if (document->loadXML(statusText.c_str()) != VARIANT_TRUE)
            K_THROW(K_ERROR_UNDEFINED);
        std::wstring folders[FolderCount];
        for (int folder = 0; folder < FolderCount; ++folder) {
            const std::wstring path = std::wstring(L"Daylume/DaylumeStatus [@VERSION = \"2.0\"]/SyncPath [@Type = \"") +
                                      kTypeNames[folder] + L"\"]/@Path";
            MSXML2::IXMLDOMNodePtr node = document->selectSingleNode(path.c_str());
            if (!node)
                continue;
            const _bstr_t text = node->Gettext();
            folders[folder].assign(text.length() ? static_cast<const wchar_t*>(text) : L"", text.length());
            if (!IsPhoneFolder(folders[folder]))
                K_THROW_TEXT(ErrorText_InvalidMetadataFormat(), Q_ERROR_INVALID_METADATA_FORMAT,
                             {L"SyncPath", kTypeNames[folder]}, {L"Path", folders[folder]});
        }
        for (int folder = 0; folder < FolderCount; ++folder)
            m_folders[folder].swap(folders[folder]);
    }
    K_CATCH_RETHROW
}

void CQDaylumeFolders::Clear()
{
    for (std::wstring& folder : m_folders)
        folder.clear();
}

const std::wstring& CQDaylumeFolders::Require(Folder folder) const
{
    K_FUNCTION(L"CQDaylumeFolders::Require");
    K_TRY {
        if (m_folders[folder].empty())
            K_THROW_TEXT(ErrorText_InvalidMetadataFormat(), Q_ERROR_INVALID_METADATA_FORMAT,
                         {L"SyncPath", kTypeNames[folder]});
        return m_folders[folder];
    }
    K_CATCH_RETHROW
}

CQDaylumeFolders::Folder CQDaylumeFolders::ForItemType(const std::wstring& itemType)
{
    K_FUNCTION(L"CQDaylumeFolders::ForItemType");
    K_TRY {
        static const struct {
            const wchar_t* type;
            Folder folder;
        } kTypes[] = {
            {L"image/jpeg", Image},
            {L"audio/amr", Audio},
            {L"video/3gpp", Video},
            {L"video/mp4", Video},
            {L"text/plain", Note},
            {L"application/vnd.zelvar.tre.sms", Message},
            {L"application/vnd.zelvar.tre.mms", Message},
            {L"application/vnd.zelvar.daylume.blogpost", BlogPost},
        };
        for (const auto& entry : kTypes) {
            if (_wcsicmp(itemType.c_str(), entry.type) == 0)
                return entry.folder;
        }
        K_THROW(K_ERROR_UNDEFINED, {L"ItemType", itemType});
    }
    K_CATCH_RETHROW
}

bool CQDaylumeFolders::IsPhoneFolder(const std::wstring& path)
{
    if (path.size() < 3 || path.size() > kMaxPath || !iswalpha(path[0]) || path[0] > 0x7F || path[1] != L':' ||
        (path[2] != L'\\' && path[2] != L'/'))
        return false;
    size_t start = 3;
    while (start < path.size()) {
        size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring::npos)
            end = path.size();
        // One trailing separator is allowed, an empty component inside is not.
        if (!CQSyncMLUtils::IsPlainFileName(path.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}
