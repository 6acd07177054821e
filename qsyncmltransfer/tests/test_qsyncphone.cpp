// The phone formats of this system against the simulated phone's QSync service, written apart
// from them: packages written here are stored by the phone, and what the phone answers (its
// objects, its response and the copy of its database) is read here.
#include <gtest/gtest.h>

#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "KBufMalloc.h"
#include "KCOMClassFactory.h"
#include "KFileUtilities.h"
#include "KVariant.h"
#include "KVexaAPI.h"
#include "QSyncMLLib.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLUtils.h"
#include "QTREReader.h"
#include "QTRSConversions.h"
#include "QTRSUtilities.h"
#include "QTestSupport.h"
#include "SyncMLSimControl.h"
#include "SyncMLSimTest.h"
#include "VexaSimTest.h"

namespace {

// Takes one set of objects through a full exchange: packages built here go to the simulated QSync
// service in sessions run by Run, and its answers are parsed back and compared. CopyTrs runs a
// session that returns a copy of the phone's database, which the reader then opens as a file on
// the PC. The steps form one long test because each works on what the previous one left on the
// phone: send, browse, copy, acknowledge, delete. The ids contain letters, so a change of case on
// the way is visible.
const wchar_t kImage[] = L"{AB000000-0000-0000-0000-000000000001}";
const wchar_t kTag[] = L"{AB000000-0000-0000-0000-000000000002}";
const wchar_t kLink[] = L"{AB000000-0000-0000-0000-000000000003}";
const wchar_t kSms[] = L"{AB000000-0000-0000-0000-000000000004}";
const wchar_t kSmsType[] = L"application/vnd.zelvar.tre.sms";
const wchar_t kTagType[] = L"application/vnd.zelvar.tre.tag";
// An OLE date counts days, and the half is noon, so a lost time of day would show.
const DATE kCreated = 46000.5;

// Browsed packages carry ids in lower case, while the database reader gives them as they were
// written; expected values for browsing go through here.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

// Builds one package from the XML and an optional text. The package is copied into a string that
// can hold zero bytes, and then the variant, which belongs to this function, is freed.
std::string Bytes(const MSXML2::IXMLDOMDocument2Ptr& document, const std::wstring& text)
{
    CKBufMalloc bytes;
    CQSyncMLUtils::SaveToBuffer(document, bytes);
    VARIANT package;
    VariantInit(&package);
    CQTRSUtilities::CompileDataPackage(bytes, text, package);
    const std::string result = SyncMLTestBytes(package);
    VariantClear(&package);
    return result;
}

MSXML2::IXMLDOMDocument2Ptr NewDocument()
{
    MSXML2::IXMLDOMDocument2Ptr document;
    document.CreateInstance(__uuidof(MSXML2::DOMDocument30));
    // MSXML 3 documents select with an older pattern language unless XPath is set.
    document->setProperty(L"SelectionLanguage", L"XPath");
    return document;
}

// A null type leaves ItemType out, as for the link and for the items named in delete operations,
// where the id is enough.
QItemsLib::IQItemPtr Item(const wchar_t* id, const wchar_t* type)
{
    QItemsLib::IQItemPtr item = CQSyncMLUtils::CreateItem();
    item->PutID(id);
    if (type)
        CQSyncMLUtils::SetProperty(item, L"ItemType", TRE_NS, _variant_t(type));
    return item;
}

_variant_t Property(const QItemsLib::IQItemPtr& item, const wchar_t* name, const wchar_t* ns = TRE_NS)
{
    return CQSyncMLUtils::GetProperty(item, name, ns);
}

// A missing or differently typed value becomes a marker text, so the comparison fails with a
// readable message and no conversion throws.
std::wstring Text(const _variant_t& value)
{
    return value.vt == VT_BSTR && value.bstrVal ? std::wstring(value.bstrVal) : std::wstring(L"<not text>");
}

// Keeps the list's order and its repeats; the tests depend on both.
std::vector<std::wstring> Ids(const QItemsLib::IQEnumPtr& list)
{
    std::vector<std::wstring> ids;
    for (long i = 0; i < CQSyncMLUtils::GetItemCount(list); ++i)
        ids.push_back(static_cast<const wchar_t*>(CQSyncMLUtils::GetItemAt(list, static_cast<int>(i))->GetID()));
    return ids;
}

class QSyncPhone : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(m_phones, L"qsyncphone", m_root));
        ASSERT_TRUE(m_sim.IsLoaded()) << "QSyncML.dll is not registered";
        m_sim.Reset();
    }
    void TearDown() override
    {
        // Waits before the API is shut down and the folders are deleted, so that no running
        // session still uses them.
        EXPECT_TRUE(m_sim.WaitForIdle(CSyncMLTestPc::kWait));
        m_api.Uninitialize();
        m_sim.Reset();
        DeleteTree(m_root);
    }

    std::wstring OnPhone(const std::wstring& phonePath) { return m_phones.PhonePath(L"SN1", phonePath); }

    // One session of the mode, the sync-init document written as the system writes it.
    void Run(CSyncMLTestPc& pc, const std::wstring& mode, const wchar_t* clientId)
    {
        QItemsLib::IQItemPtr configuration = CQSyncMLUtils::CreateItem();
        CQSyncMLUtils::SetProperty(configuration, L"ClientID", TRANSFER_CONFIG_NS, _variant_t(clientId));
        VARIANT types = CKVariant::StringVectorToVariant({});
        // False hands the array over to the new variant without a copy, so it is freed once and
        // types needs no clearing.
        CQSyncMLUtils::SetProperty(configuration, L"AcceptedTypes", TRANSFER_CONFIG_NS, _variant_t(types, false));
        // Written before Start, so the mode and the client id are on the phone when the session
        // begins.
        CQTRSUtilities::WriteSyncInitFileToQC(m_api, L"SN1",
                                             CQTRSUtilities::GetQSyncInitFileAsXML(mode, configuration));
        QSyncMLLib::IQSyncMLControlPtr control;
        ASSERT_EQ(S_OK, control.CreateInstance(__uuidof(QSyncMLLib::QSyncMLControl)));
        control->Initialize(L"SN1", L"QfabSync", L"./QDataStore", L"application/vnd.zelvar.qfab+xml", 0, 10000);
        // Set before Start, so no early event is missed. The test object receives both kinds of
        // callback and has to outlive the session, which the waits below ensure on the normal
        // path.
        control->SetCallbacks(&pc, &pc);
        control->Start();
        ASSERT_TRUE(pc.WaitForEnd());
        // The end seen by the PC is not yet the end on the phone's side; the next step reads what
        // the phone has stored, so both are awaited.
        ASSERT_TRUE(m_sim.WaitForIdle(CSyncMLTestPc::kWait));
        EXPECT_EQ(1, pc.end);
        EXPECT_TRUE(pc.errors.empty());
    }

    // The phone's database copy of a "CopyTRS" session, on the PC.
    std::wstring CopyTrs(const wchar_t* clientId)
    {
        CSyncMLTestPc pc;
        Run(pc, L"CopyTRS", clientId);
        // ASSERT macros cannot be used in a function that returns a value, and a fatal failure in
        // Run leaves only Run, so the count is checked by hand before the first package is
        // touched.
        if (pc.incoming.size() != 1u) {
            ADD_FAILURE() << "no response";
            return std::wstring();
        }
        VARIANT response = SyncMLTestVariant(pc.incoming[0]);
        std::wstring database, sms, mms;
        CQTRSUtilities::ParseQSyncInitResponse(response, database, sms, mms);
        VariantClear(&response);
        // Stays a path on the phone, unlike the returned database path, because the caller still
        // has to append a message's file name before OnPhone translates it.
        m_sms = sms;
        return OnPhone(database);
    }

    CVexaSimControl m_phones;
    CSyncMLSimControl m_sim;
    CKVexaAPI m_api;
    std::wstring m_root;
    // Set by the last CopyTrs that got a response; empty until then.
    std::wstring m_sms;
};

TEST_F(QSyncPhone, WhatThePcWritesThePhoneStoresAndWhatThePhoneAnswersThePcReads)
{
    try {
        // The PC's Send: an image with its file, a tag embedded through their link, an SMS.
        const std::wstring images = OnPhone(L"C:\\Data\\Images");
        ASSERT_FALSE(images.empty());
        // CreateDirectoryW makes one level at a time, so the parent comes first.
        CreateDirectoryW(OnPhone(L"C:\\Data").c_str(), nullptr);
        CreateDirectoryW(images.c_str(), nullptr);
        WriteBytes(images + L"\\a.jpg", "jpeg");
        QItemsLib::IQItemPtr image = Item(kImage, L"image/jpeg");
        CQSyncMLUtils::SetProperty(image, L"Title", TRE_NS, _variant_t(L"Beach"));
        // The PC's own path. The checks below expect StoragePath to be the phone's path, which
        // SetBinaryFilePath supplies.
        CQSyncMLUtils::SetProperty(image, L"URI", TRE_NS, _variant_t(L"C:\\pc\\a.jpg"));
        CQSyncMLUtils::SetProperty(image, L"CreationDate", TRE_NS, _variant_t(kCreated, VT_DATE));
        CQSyncMLUtils::SetProperty(image, L"Width", TRE_NS, _variant_t(640L));
        CQSyncMLUtils::SetProperty(image, L"Received", TRE_NS, _variant_t(true));
        QItemsLib::IQItemPtr link = Item(kLink, nullptr);
        CQSyncMLUtils::SetProperty(link, L"FromGUID", TRE_NS, _variant_t(kImage));
        CQSyncMLUtils::SetProperty(link, L"ToGUID", TRE_NS, _variant_t(kTag));
        MSXML2::IXMLDOMDocument2Ptr imageDocument = NewDocument();
        // The tag and the link travel inside the image's package, so two packages are sent but
        // four objects come back.
        MSXML2::IXMLDOMElementPtr element =
            CQTRSConversions::SaveMetadata(image, {{Item(kTag, kTagType), link}}, imageDocument);
        CQTRSConversions::SetBinaryFilePath(imageDocument, element, L"C:\\Data\\Images", L"a.jpg");
        MSXML2::IXMLDOMDocument2Ptr smsDocument = NewDocument();
        // The message file is named after the id of the SMS, and its text travels behind the XML
        // in the same package.
        CQTRSConversions::SetBinaryFileName(
            smsDocument, CQTRSConversions::SaveMetadata(Item(kSms, kSmsType), {}, smsDocument), 1,
            CQSyncMLUtils::MakeQCGUIDString(kSms) + L".msg");
        CSyncMLTestPc send;
        send.outgoing = {Bytes(imageDocument, L""), Bytes(smsDocument, L"Hello")};
        Run(send, L"DoNotSend", L"ABCDEFGH");
        // One entry for each package sent: two here, one for the acknowledgement further down.
        EXPECT_EQ((std::map<long, long>{{0, 1}, {1, 1}}), send.statuses);

        // BrowseQC: each object with its phone path and typed metadata, then the link.
        CSyncMLTestPc browse;
        Run(browse, L"BrowseQC", L"ABCDEFGH");
        QItemsLib::IQEnumPtr browsed = CQSyncMLUtils::CreateItemList();
        for (const std::string& bytes : browse.incoming) {
            VARIANT package = SyncMLTestVariant(bytes);
            // Starts as true, so the check below proves that ParseDataPackage sets it to false.
            bool deleted = true;
            CQSyncMLUtils::AppendItems(browsed, CQTRSUtilities::ParseDataPackage(package, deleted));
            VariantClear(&package);
            EXPECT_FALSE(deleted);
        }
        EXPECT_EQ((std::vector<std::wstring>{Lower(kImage), Lower(kTag), Lower(kSms), Lower(kLink)}), Ids(browsed));
        QItemsLib::IQItemPtr browsedImage = CQSyncMLUtils::GetItemAt(browsed, 0);
        EXPECT_EQ(L"C:\\Data\\Images\\a.jpg", Text(Property(browsedImage, L"StoragePath", TRANSFER_ITEM_NS)));
        EXPECT_EQ(L"Beach", Text(Property(browsedImage, L"Title")));
        EXPECT_EQ(640, static_cast<long>(Property(browsedImage, L"Width")));
        const _variant_t created = Property(browsedImage, L"CreationDate");
        EXPECT_EQ(VT_DATE, created.vt);
        // Allows one second, as a day has 86400 of them; an exact comparison of the converted date
        // could fail on rounding.
        EXPECT_NEAR(kCreated, created.date, 1.0 / 86400);
        EXPECT_EQ(VARIANT_TRUE, Property(browsedImage, L"Received").boolVal);
        EXPECT_EQ(L"Hello", Text(Property(CQSyncMLUtils::GetItemAt(browsed, 2), L"MessageText")));
        QItemsLib::IQItemPtr browsedLink = CQSyncMLUtils::GetItemAt(browsed, 3);
        EXPECT_EQ(Lower(kImage), Text(Property(browsedLink, L"FromGUID")));
        EXPECT_EQ(Lower(kTag), Text(Property(browsedLink, L"ToGUID")));

        // CopyTRS: the database copy read by the reader; the SMS body lies in the SMS folder.
        const std::wstring copy = CopyTrs(L"ABCDEFGH");
        CKCOMClassFactory factory;
        const std::vector<std::wstring> accepted = {L"image/jpeg", kTagType, kSmsType};
        QItemsLib::IQEnumPtr all = CQTREReader::ReadAllItems(copy, accepted, factory);
        // The link appears twice, once after each of the two objects it joins. The SMS has no link
        // and stands alone, which makes five entries from four objects.
        EXPECT_EQ((std::vector<std::wstring>{kImage, kLink, kTag, kLink, kSms}), Ids(all));
        EXPECT_EQ(L"C:\\Data\\Images\\a.jpg",
                  Text(Property(CQSyncMLUtils::GetItemAt(all, 0), L"StoragePath", TRANSFER_ITEM_NS)));
        const std::wstring body = Text(Property(CQSyncMLUtils::GetItemAt(all, 4), L"StoragePath", TRANSFER_ITEM_NS));
        // The stored text is UTF-16 with a byte order mark: 2 bytes plus 5 characters of 2 bytes
        // make 12. The length must be given, since the literal would otherwise end at its first
        // zero byte.
        EXPECT_EQ(std::string("\xFF\xFEH\0e\0l\0l\0o\0", 12),
                  ReadBytes(OnPhone(CKFileUtilities::ConcatPathname(m_sms, body))));
        // The sending PC holds everything; another PC nothing, until it acknowledges.
        EXPECT_TRUE(Ids(CQTREReader::ReadSyncItems(copy, MakePCID(L"ABCDEFGH"), accepted, factory)).empty());
        QItemsLib::IQEnumPtr other = CQTREReader::ReadSyncItems(copy, MakePCID(L"WXYZWXYZ"), accepted, factory);
        // For a client that has acknowledged nothing, the reader gives the same five entries, the
        // link again counted twice.
        EXPECT_EQ(5u, Ids(other).size());
        std::vector<std::wstring> objectIds, relationIds;
        // Splits the list into object ids and relation ids, because the acknowledgement names them
        // separately.
        CQTREReader::ReadAckItems(other, objectIds, relationIds);
        MSXML2::IXMLDOMDocument2Ptr ack = NewDocument();
        CQTRSConversions::AddOperationToXML(L"copytrs_ack", objectIds, relationIds, ack);
        CSyncMLTestPc acknowledge;
        acknowledge.outgoing = {Bytes(ack, L"")};
        // Sent under the second client's id, so the phone notes these items for that client. The
        // check below needs a new database copy, as the first is a snapshot from before the
        // acknowledgement.
        Run(acknowledge, L"DoNotSend", L"WXYZWXYZ");
        EXPECT_EQ((std::map<long, long>{{0, 1}}), acknowledge.statuses);
        EXPECT_TRUE(
            Ids(CQTREReader::ReadSyncItems(CopyTrs(L"WXYZWXYZ"), MakePCID(L"WXYZWXYZ"), accepted, factory)).empty());

        // Deletes: hard and soft, as operation documents of the items' ids.
        MSXML2::IXMLDOMDocument2Ptr hard = NewDocument(), soft = NewDocument();
        // Two lists, since an operation document applies one operation to the ids in it.
        QItemsLib::IQEnumPtr hardItems = CQSyncMLUtils::CreateItemList(), softItems = CQSyncMLUtils::CreateItemList();
        CQSyncMLUtils::AppendItem(hardItems, Item(kImage, nullptr));
        CQSyncMLUtils::AppendItem(softItems, Item(kSms, nullptr));
        CQTRSConversions::AddOperationToXML(L"hard_delete", hardItems, hard);
        CQTRSConversions::AddOperationToXML(L"soft_delete", softItems, soft);
        CSyncMLTestPc remove;
        remove.outgoing = {Bytes(hard, L""), Bytes(soft, L"")};
        Run(remove, L"DoNotSend", L"ABCDEFGH");
        const std::wstring after = CopyTrs(L"ABCDEFGH");
        // The tag is left alone: the image is gone, its link is no longer listed, and the softly
        // deleted SMS does not count among the items.
        EXPECT_EQ((std::vector<std::wstring>{kTag}), Ids(CQTREReader::ReadAllItems(after, accepted, factory)));
        // A soft delete is still reported to the client as a deletion; the hard-deleted image
        // leaves no such entry.
        EXPECT_EQ((std::vector<std::wstring>{kSms}),
                  Ids(CQTREReader::ReadSyncDeletedItems(after, MakePCID(L"ABCDEFGH"), factory)));
        // The hard delete removes the image's file along with its database entry.
        EXPECT_FALSE(PathExists(images + L"\\a.jpg"));
    } catch (const CKException& error) {
        // Caught here so that the failure shows the exception's own description.
        FAIL() << "CKException: " << QTestNarrow(error.GetDescription());
    }
}

} // namespace
