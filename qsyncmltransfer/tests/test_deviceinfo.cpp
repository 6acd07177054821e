// The capability reader: the document from the phone's text, the QSync service's extensions, and
// the storages in the order of the phone's temporary folders.
#include <windows.h>

#include <gtest/gtest.h>

#include "KCOMUtilities.h"
#include "KException.h"
#include "KFileUtilities.h"
#include "KVexaAPI.h"
#include "QDeviceInfo.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLUtils.h"
#include "VexaSimTest.h"

namespace {

// Tests call this inside expressions, so it returns the pointer. GoogleTest's fatal ASSERT macros
// need a void function, which is why a parse failure is reported by EXPECT and the caller goes on
// with an empty document.
MSXML2::IXMLDOMDocument2Ptr Document(const wchar_t* text)
{
    MSXML2::IXMLDOMDocument2Ptr document(
        CKCOMUtils::CreateObject(__uuidof(MSXML2::DOMDocument30), L"MSXML2::DOMDocument30", CLSCTX_ALL));
    // MSXML 3 evaluates selectNodes in the older XSLPattern language unless this property is set.
    document->setProperty(L"SelectionLanguage", _variant_t(L"XPath"));
    // loadXML reports malformed text through its VARIANT_BOOL result and not by throwing, so the
    // result has to be compared.
    EXPECT_EQ(VARIANT_TRUE, document->loadXML(text));
    return document;
}

QItemsLib::IQItemPtr Storage(const wchar_t* location)
{
    QItemsLib::IQItemPtr storage = CQSyncMLUtils::CreateItem();
    CQSyncMLUtils::SetProperty(storage, L"Location", TRANSFER_CONFIG_NS, _variant_t(location));
    return storage;
}

// Each part can expose a wrong reading: a repeated item type, two versions, two folders on drive C
// that differ in case, a folder too short to hold a drive root, and a second service whose name
// differs from the first only in case.
const wchar_t* const kService =
    L"<Capability><Service><Name>QSync</Name>"
    L"<Ext><XNam>ItemTypes</XNam><XVal>image/jpeg</XVal><XVal>image/jpeg</XVal></Ext>"
    L"<Ext><XNam>CopyTRSVersion</XNam><XVal>1.0</XVal><XVal>2.0</XVal></Ext>"
    L"<Ext><XNam>TempDir</XNam><XVal>E:\\Temp\\</XVal><XVal>C:\\One\\</XVal><XVal>c:\\Two\\</XVal><XVal>x</XVal></Ext>"
    L"</Service><Service><Name>qsync</Name><Ext><XNam>ItemTypes</XNam><XVal>audio/mpeg</XVal></Ext></Service>"
    L"</Capability>";

} // namespace

TEST(DeviceInfo, ExtensionsOfTheQSyncServiceOnly)
{
    MSXML2::IXMLDOMDocument2Ptr document = Document(kService);
    // The repeated type stays twice, and audio/mpeg is absent because the service name is matched
    // with case.
    EXPECT_EQ((std::vector<std::wstring>{L"image/jpeg", L"image/jpeg"}), CQDeviceInfo::LoadAcceptedItemTypes(document));
    // Of several values the first one counts.
    EXPECT_EQ(L"1.0", CQDeviceInfo::GetCopyTRSVersion(document));
    const std::map<std::wstring, std::wstring> folders = CQDeviceInfo::LoadQCTempFolders(document);
    EXPECT_EQ((std::map<std::wstring, std::wstring>{{L"e:\\", L"E:\\Temp\\"}, {L"c:\\", L"c:\\Two\\"}, {L"x", L"x"}}),
              folders);

    // A document without services is no error: each reader answers with an empty result.
    MSXML2::IXMLDOMDocument2Ptr empty = Document(L"<Capability/>");
    EXPECT_TRUE(CQDeviceInfo::LoadAcceptedItemTypes(empty).empty());
    EXPECT_EQ(L"", CQDeviceInfo::GetCopyTRSVersion(empty));
    EXPECT_TRUE(CQDeviceInfo::LoadQCTempFolders(empty).empty());
}

TEST(DeviceInfo, StoragesInThePhonesOrder)
{
    // The list starts with C while the phone prefers E, so handing back the input unchanged would
    // fail the checks below.
    QItemsLib::IQItemPtr c = Storage(L"c:\\"), e = Storage(L"e:\\"), f = Storage(L"f:\\");
    QItemsLib::IQEnumPtr storages = CQSyncMLUtils::CreateItemList();
    for (const QItemsLib::IQItemPtr& s : {c, e, f})
        CQSyncMLUtils::AppendItem(storages, s);
    // TempDir on E, C and C again: E first, C twice, F (named by no entry) left out.
    QItemsLib::IQEnumPtr ordered = CQDeviceInfo::OrderStoragesByDevicePreference(Document(kService), storages);
    // One storage for E and two for C make three; the value x matches no location. The check is
    // fatal because the indexes below need three items.
    ASSERT_EQ(3, CQSyncMLUtils::GetItemCount(ordered));
    // Comparing interface pointers shows that the result holds the given items themselves and not
    // copies.
    EXPECT_EQ(e.GetInterfacePtr(), CQSyncMLUtils::GetItemAt(ordered, 0).GetInterfacePtr());
    EXPECT_EQ(c.GetInterfacePtr(), CQSyncMLUtils::GetItemAt(ordered, 1).GetInterfacePtr());
    EXPECT_EQ(c.GetInterfacePtr(), CQSyncMLUtils::GetItemAt(ordered, 2).GetInterfacePtr());
    // Without TempDir entries the given list itself.
    EXPECT_EQ(storages.GetInterfacePtr(),
              CQDeviceInfo::OrderStoragesByDevicePreference(Document(L"<Capability/>"), storages).GetInterfacePtr());
}

TEST(DeviceInfo, TheDocumentFromThePhonesText)
{
    CVexaSimControl sim;
    ASSERT_TRUE(sim.IsLoaded());
    std::wstring root;
    // A fatal failure inside a helper ends only the helper; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(sim, L"QDeviceInfo", root));
    const std::wstring capability = sim.PhoneFolder(L"SN1") + L"\\capability.xml";
    CKVexaAPI vexa;
    const struct {
        const char* text;
        bool loads;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\r\n<Capability><Service><Name>QSync</Name><Version>2.0</Version></Service></Capability>", true},
        {"garbage before <Capability/>", true},
        {"garbage and no document", false},
    };
    for (const auto& c : cases) {
        WriteBytes(capability, c.text);
        vexa.ClearFileSystem(L"SN1");
        // Both outcomes are checked: a load that should have failed trips the first expectation in
        // the try block, and an unexpected exception trips the first one in the handler.
        try {
            MSXML2::IXMLDOMDocument2Ptr document = CQDeviceInfo::GetCapabilityObject(&vexa, L"SN1");
            EXPECT_TRUE(c.loads) << c.text;
            EXPECT_TRUE(document->selectSingleNode(L"Capability") != nullptr) << c.text;
        } catch (const CKException& error) {
            EXPECT_FALSE(c.loads) << c.text;
            int code = 0;
            error.TryGetErrorCode(code);
            EXPECT_EQ(K_ERROR_UNDEFINED, code);
            EXPECT_NE(std::wstring::npos, error.GetXML().find(L"CQDeviceInfo::GetCapabilityObject"));
        }
    }
    DeleteTree(root);
}
