// Data packages, the sync-init document on a simulated phone, and the phone's response.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KBufMalloc.h"
#include "KBufSafeArray.h"
#include "KString.h"
#include "KTime.h"
#include "KVariant.h"
#include "KVexaAPI.h"
#include "QSyncMLErrors.h"
#include "QSyncMLNamespaces.h"
#include "QTRSConversions.h"
#include "QTRSUtilities.h"
#include "QTestSupport.h"
#include "VexaSimTest.h"

namespace {

std::string Int32(int value)
{
    const uint32_t bits = static_cast<uint32_t>(value);
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(bits >> (8 * i));
    return out;
}

std::string Section(int id, const std::string& content)
{
    return Int32(id) + Int32(static_cast<int>(content.size())) + content;
}

// Version 1, then the count and the sections as given.
std::string Package(int count, const std::string& sections, char version = 1)
{
    return std::string(1, version) + Int32(count) + sections;
}

_variant_t ByteArray(const std::string& bytes)
{
    CKBufSafeArray array;
    array.Copy(bytes.data(), static_cast<int>(bytes.size()));
    if (bytes.empty())
        array.Alloc(0);
    VARIANT value = array.Detach();
    return _variant_t(value, false);
}

std::string BytesOf(VARIANT& value)
{
    CKBufSafeArray array;
    array.Attach(&value, true);
    return QTestBytes(array);
}

std::string Utf16(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

std::string Metadata(const std::string& inner)
{
    return "<tre version=\"1\">" + inner + "</tre>";
}

std::string Property(const char* name, const char* value, const char* type = "string")
{
    return std::string("<property name=\"") + name + "\" namespace=\"" + QTestNarrow(TRE_NS) + "\" type=\"" + type +
           "\">" + value + "</property>";
}

const std::string kImage = "<object>" + Property("GUID", "{ABCDEF00-0000-0000-0000-000000000001}") +
                           Property("ItemType", "image/jpeg") + "</object>";

QItemsLib::IQEnumPtr Parse(const std::string& bytes, bool& deleted)
{
    return CQTRSUtilities::ParseDataPackage(ByteArray(bytes), deleted);
}

std::wstring Bstr(const _variant_t& value)
{
    return value.vt == VT_BSTR && value.bstrVal ? std::wstring(value.bstrVal) : std::wstring();
}

} // namespace

K_TEST(DataPackage, WrittenByteExact)
{
    const std::string metadata = "<tre version=\"1\"/>";
    CKBufMalloc bytes(metadata.data(), static_cast<LONGLONG>(metadata.size()), true);
    VARIANT out;
    VariantInit(&out);
    CQTRSUtilities::CompileDataPackage(bytes, L"", out);
    EXPECT_EQ(VT_ARRAY | VT_UI1, out.vt);
    EXPECT_EQ(Package(1, Section(0, metadata)), BytesOf(out));
    EXPECT_EQ(13 + metadata.size(), BytesOf(out).size());
    VariantClear(&out);

    CQTRSUtilities::CompileDataPackage(bytes, L"ab\x20AC", out);
    EXPECT_EQ(Package(2, Section(0, metadata) + Section(1, std::string("a\0b\0\xAC\x20", 6))), BytesOf(out));
    VariantClear(&out);

    CQTRSUtilities::CompileDataPackage(CKBufMalloc(), L"", out);
    EXPECT_EQ(Package(1, Section(0, "")), BytesOf(out));
    VariantClear(&out);
}

K_TEST(DataPackage, ItemAndMessageBothWays)
{
    QItemsLib::IQItemPtr sms = CQSyncMLUtils::CreateItem();
    sms->PutID(L"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
    CQSyncMLUtils::SetProperty(sms, L"ItemType", TRE_NS, _variant_t(L"application/vnd.zelvar.tre.sms"));
    CKBufMalloc bytes;
    {
        MSXML2::IXMLDOMDocument2Ptr document = QTestParse("");
        MSXML2::IXMLDOMElementPtr element = CQTRSConversions::SaveMetadata(sms, {}, document);
        CQTRSConversions::SetBinaryFilePath(document, element, L"C:\\data\\msgs", L"a.msg");
        CQSyncMLUtils::SaveToBuffer(document, bytes);
    }
    // Code units that a guess at the encoding would take for eight-bit text.
    const std::wstring message = L"\x6261\x6463 hello\r\n\x20AC";
    VARIANT package;
    VariantInit(&package);
    CQTRSUtilities::CompileDataPackage(bytes, message, package);
    _variant_t held(package, false);

    bool deleted = true;
    QItemsLib::IQEnumPtr items = CQTRSUtilities::ParseDataPackage(held, deleted);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(VT_ARRAY | VT_UI1, held.vt); // the caller's package is not taken
    ASSERT_EQ(1, CQSyncMLUtils::GetItemCount(items));
    QItemsLib::IQItemPtr item = CQSyncMLUtils::GetItemAt(items, 0);
    EXPECT_EQ(_bstr_t(L"{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}"), item->GetID());
    EXPECT_EQ(L"C:\\data\\msgs\\a.msg", Bstr(CQSyncMLUtils::GetProperty(item, L"StoragePath", TRANSFER_ITEM_NS)));
    EXPECT_EQ(message, Bstr(CQSyncMLUtils::GetProperty(item, L"MessageText", TRE_NS)));
}

K_TEST(DataPackage, MessageSectionsAsUtf16LittleEndian)
{
    struct Case {
        int count;
        std::string sections;
        const wchar_t* text; // null: no MessageText
    };
    const std::string meta = Section(0, Metadata(kImage));
    const std::vector<Case> cases = {
        {2, Section(1, "\xFF\xFE" + Utf16(L"marked")), L"marked"},
        {2, Section(1, Utf16(L"odd") + "X"), L"odd"},
        {2, Section(1, ""), nullptr},
        {3, Section(1, Utf16(L"first")) + Section(7, Utf16(L"last")), L"last"},
        {3, Section(1, Utf16(L"x")) + Section(1, ""), L"x"},
        {2, Section(1, "Z"), L""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        bool deleted = false;
        QItemsLib::IQItemPtr item =
            CQSyncMLUtils::GetItemAt(Parse(Package(cases[i].count, meta + cases[i].sections), deleted), 0);
        if (cases[i].text) {
            EXPECT_EQ(cases[i].text, Bstr(CQSyncMLUtils::GetProperty(item, L"MessageText", TRE_NS))) << i;
        } else {
            EXPECT_FALSE(CQSyncMLUtils::HasProperty(item, L"MessageText", TRE_NS)) << i;
        }
    }
}

K_TEST(DataPackage, DeletedStateAndBinaryPath)
{
    const std::string second = "<object>" + Property("GUID", "{2}") + Property("ItemType", "image/jpeg") +
                               "<binary path=\"E:\\Images\\b.jpg\"/></object>";
    for (const char* state : {"deleted", "DELETED", "Deleted"}) {
        const std::string meta = Metadata("<object State=\"" + std::string(state) + "\">" + Property("GUID", "{1}") +
                                          Property("ItemType", "image/jpeg") + "</object>" + second);
        bool deleted = false;
        // A message section beside a deleted item is passed over, not a failure.
        QItemsLib::IQEnumPtr items = Parse(Package(2, Section(0, meta) + Section(1, Utf16(L"gone"))), deleted);
        EXPECT_TRUE(deleted) << state;
        ASSERT_EQ(2, CQSyncMLUtils::GetItemCount(items)) << state;
        QItemsLib::IQItemPtr first = CQSyncMLUtils::GetItemAt(items, 0);
        EXPECT_FALSE(CQSyncMLUtils::HasProperty(first, L"StoragePath", TRANSFER_ITEM_NS));
        EXPECT_FALSE(CQSyncMLUtils::HasProperty(first, L"MessageText", TRE_NS));
    }
    // Not deleted: the first item takes the path of the first object's binary, whichever holds it.
    bool deleted = true;
    QItemsLib::IQEnumPtr items = Parse(Package(1, Section(0, Metadata(kImage + second))), deleted);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(L"E:\\Images\\b.jpg",
              Bstr(CQSyncMLUtils::GetProperty(CQSyncMLUtils::GetItemAt(items, 0), L"StoragePath", TRANSFER_ITEM_NS)));
    EXPECT_FALSE(CQSyncMLUtils::HasProperty(CQSyncMLUtils::GetItemAt(items, 1), L"StoragePath", TRANSFER_ITEM_NS));
}

// Every error of the reader, in the order of its checks; a package is refused before a byte
// past its end, or before its start, would be read.
K_TEST(DataPackage, ReaderErrorsInCheckOrder)
{
    const std::string meta = Section(0, Metadata(kImage));
    struct Case {
        const char* what;
        _variant_t package;
        int code;
    };
    const std::vector<Case> cases = {
        {"text, not bytes", _variant_t(L"\x01"), K_ERROR_INVALID_VARIANT_TYPE},
        {"empty array", ByteArray(""), Q_ERROR_INVALID_DATA_PACKAGE_SIZE},
        {"12 bytes", ByteArray(Package(1, Section(0, "")).substr(0, 12)), Q_ERROR_INVALID_DATA_PACKAGE_SIZE},
        {"12 bytes of version 2", ByteArray(Package(1, "1234567", 2)), Q_ERROR_INVALID_DATA_PACKAGE_SIZE},
        {"version 2", ByteArray(Package(1, Section(0, ""), 2)), Q_ERROR_INVALID_DATA_PACKAGE_VERSION},
        {"version 0", ByteArray(Package(1, meta, 0)), Q_ERROR_INVALID_DATA_PACKAGE_VERSION},
        {"no section", ByteArray(Package(0, meta)), Q_ERROR_INVALID_METADATA_FORMAT},
        {"negative section count", ByteArray(Package(-1, meta)), Q_ERROR_INVALID_METADATA_FORMAT},
        {"more sections than bytes", ByteArray(Package(2, meta)), Q_ERROR_INVALID_DATA_PACKAGE_SIZE},
        {"huge section count", ByteArray(Package(0x7FFFFFFF, meta)), Q_ERROR_INVALID_DATA_PACKAGE_SIZE},
        {"negative byte count", ByteArray(Package(1, Int32(0) + Int32(-8) + Metadata(kImage))),
         Q_ERROR_INVALID_DATA_PACKAGE_SIZE},
        {"byte count past the end", ByteArray(Package(1, Int32(0) + Int32(1000) + Metadata(kImage))),
         Q_ERROR_INVALID_DATA_PACKAGE_SIZE},
        {"message past the end", ByteArray(Package(2, meta + Int32(1) + Int32(0x7FFFFFFF) + "ab")),
         Q_ERROR_INVALID_DATA_PACKAGE_SIZE},
        {"no object or link", ByteArray(Package(1, Section(0, "<tre/>"))), Q_ERROR_INVALID_METADATA_FORMAT},
        {"objects below another root", ByteArray(Package(1, Section(0, "<x>" + kImage + "</x>"))),
         Q_ERROR_INVALID_METADATA_FORMAT},
        {"not XML", ByteArray(Package(1, Section(0, "\x01\x02garbage"))), Q_ERROR_INVALID_METADATA_FORMAT},
        {"unknown property type",
         ByteArray(Package(1, Section(0, Metadata("<object>" + Property("Size", "1", "money") + "</object>")))),
         K_ERROR_UNSUPPORTED_XSD_TYPE},
    };
    for (const Case& c : cases) {
        bool deleted = false;
        CKException error;
        EXPECT_EQ(c.code, QTestThrownCode([&] { CQTRSUtilities::ParseDataPackage(c.package, deleted); }, &error))
            << c.what;
        const wchar_t* texts[] = {L"Invalid data package size.", L"Invalid data package version.",
                                  L"Invalid metadata format."};
        const int codes[] = {Q_ERROR_INVALID_DATA_PACKAGE_SIZE, Q_ERROR_INVALID_DATA_PACKAGE_VERSION,
                             Q_ERROR_INVALID_METADATA_FORMAT};
        for (int k = 0; k < 3; ++k) {
            if (c.code == codes[k]) {
                EXPECT_EQ(texts[k], *error.GetLastEntry(true)->GetChildValue(L"description")) << c.what;
            }
        }
        if (c.code == Q_ERROR_INVALID_DATA_PACKAGE_VERSION) {
            EXPECT_EQ(std::string(c.what) == "version 2" ? L"2" : L"0", error.GetValue(L"Version")) << c.what;
        }
    }
}

TEST(DataPackage, UseEmbeddedBinary)
{
    QItemsLib::IQItemPtr jpeg = CQSyncMLUtils::CreateItem();
    CQSyncMLUtils::SetProperty(jpeg, L"ItemType", TRE_NS, _variant_t(L"image/jpeg"));
    QItemsLib::IQItemPtr upper = CQSyncMLUtils::CreateItem();
    CQSyncMLUtils::SetProperty(upper, L"ItemType", TRE_NS, _variant_t(L"IMAGE/JPEG"));
    QItemsLib::IQItemPtr untyped = CQSyncMLUtils::CreateItem();
    const std::vector<std::wstring> types = {L"image/jpeg"};
    EXPECT_TRUE(CQTRSUtilities::UseEmbeddedBinary(types, jpeg));
    EXPECT_FALSE(CQTRSUtilities::UseEmbeddedBinary(types, upper));
    EXPECT_FALSE(CQTRSUtilities::UseEmbeddedBinary(types, untyped));
    EXPECT_FALSE(CQTRSUtilities::UseEmbeddedBinary(types, nullptr));
    EXPECT_FALSE(CQTRSUtilities::UseEmbeddedBinary({}, jpeg));
}

// The phone keeps the number: the folding is the stored format, including that the last group
// is never folded (so ids that differ only there fold alike).
TEST(PCID, FoldsAllButTheLastGroup)
{
    const int abcd = 0x44434241;
    const int efgh = 0x48474645;
    struct Case {
        const wchar_t* clientId;
        int pcid;
    };
    const Case cases[] = {
        {L"", 0},
        {L"ABCD", 0},
        {L"ABCDEFGH", abcd},
        {L"ABCDEFGHI", abcd ^ efgh},
        {L"ABCDEFGHIJKL", abcd ^ efgh},
        {L"ABCDEFGHIJKLM", abcd ^ efgh ^ 0x4C4B4A49},
        {L"\x0141\x0142\x0143\x0144xyz", abcd},
        {L"\xFF\xFF\xFF\xFFx", -1},
        {L"\x80\0\0\0x", 0x80},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.pcid, MakePCID(std::wstring(c.clientId, c.clientId[0] == 0x80 ? 5 : wcslen(c.clientId))))
            << QTestNarrow(c.clientId);
    EXPECT_EQ(MakePCID(L"ABCDEFGHX"), MakePCID(L"ABCDEFGHY"));
    EXPECT_EQ(L"-1", CKStringHelper::IntToString(MakePCID(L"\xFF\xFF\xFF\xFFx")));
}

namespace {

QItemsLib::IQItemPtr Configuration(const wchar_t* clientId, const std::vector<std::wstring>& types)
{
    QItemsLib::IQItemPtr configuration = CQSyncMLUtils::CreateItem();
    CQSyncMLUtils::SetProperty(configuration, L"ClientID", TRANSFER_CONFIG_NS, _variant_t(clientId));
    VARIANT list = CKVariant::StringVectorToVariant(types);
    CQSyncMLUtils::SetProperty(configuration, L"AcceptedTypes", TRANSFER_CONFIG_NS, _variant_t(list, false));
    return configuration;
}

// name(attr=value,...)[children] of the elements only.
std::wstring Shape(const MSXML2::IXMLDOMNodePtr& node)
{
    std::wstring out(node->GetnodeName());
    MSXML2::IXMLDOMNamedNodeMapPtr attributes = node->Getattributes();
    if (attributes && attributes->Getlength() > 0) {
        out += L"(";
        for (long i = 0; i < attributes->Getlength(); ++i) {
            MSXML2::IXMLDOMNodePtr attribute = attributes->Getitem(i);
            out += (i ? L"," : L"") + std::wstring(attribute->GetnodeName()) + L"=" + std::wstring(attribute->Gettext());
        }
        out += L")";
    }
    std::wstring children;
    MSXML2::IXMLDOMNodeListPtr list = node->GetchildNodes();
    for (long i = 0; i < list->Getlength(); ++i) {
        if (list->Getitem(i)->GetnodeType() == NODE_ELEMENT)
            children += Shape(list->Getitem(i));
    }
    return children.empty() ? out : out + L"[" + children + L"]";
}

std::wstring ShapeOf(const std::string& bytes)
{
    MSXML2::IXMLDOMDocument2Ptr document = QTestParse(bytes);
    MSXML2::IXMLDOMElementPtr root = document->GetdocumentElement();
    return root ? Shape(MSXML2::IXMLDOMNodePtr(root)) : L"<no document>";
}

class SyncInit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.IsLoaded()) << "the connectivity library is not registered";
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(m_sim, L"qtrs_", m_root));
        m_phone = m_sim.PhoneFolder(L"SN1");
    }
    void TearDown() override
    {
        m_api.Uninitialize();
        m_sim.ResetFaults();
        DeleteTree(m_root);
    }
    std::wstring OnPhone() const { return m_phone + L"\\C\\data\\sync\\temp\\QSyncInit.xml"; }

    CVexaSimControl m_sim;
    CKVexaAPI m_api;
    std::wstring m_root, m_phone;
};

} // namespace

K_TEST_F(SyncInit, DocumentForEachOperationWrittenAsUtf8)
{
    const std::wstring device = L"device(name=" + std::to_wstring(0x44434241 ^ 0x48474645) + L")";
    for (const wchar_t* operation : {L"Sync", L"DoNotSend", L"SendCaptured", L"CopyTRS", L"BrowseQC"}) {
        const std::wstring text = CQTRSUtilities::GetQSyncInitFileAsXML(
            operation, Configuration(L"ABCDEFGHI", {L"image/jpeg", L"video/mp4"}));
        DeleteTree(m_phone + L"\\C\\data");
        CQTRSUtilities::WriteSyncInitFileToQC(m_api, L"SN1", text);
        const std::string bytes = ReadBytes(OnPhone());
        ASSERT_NE("<missing>", bytes) << QTestNarrow(operation);
        EXPECT_EQ(0u, bytes.find("<qsync")) << bytes; // no mark, no declaration
        EXPECT_EQ(L"qsync(version=1.0)[settings(embedbinaries=false,operation=" + std::wstring(operation) + L")" +
                      device + L"itemtypes[itemtype(name=image/jpeg,sync=true)itemtype(name=video/mp4,sync=true)]]",
                  ShapeOf(bytes));
    }
    const std::wstring any = CQTRSUtilities::GetQSyncInitFileAsXML(L"Sync", Configuration(L"ABCD", {}));
    CQTRSUtilities::WriteSyncInitFileToQC(m_api, L"SN1", any);
    EXPECT_EQ(L"qsync(version=1.0)[settings(embedbinaries=false,operation=Sync)device(name=0)"
              L"itemtypes[itemtype(name=*,sync=true)]]",
              ShapeOf(ReadBytes(OnPhone())));

    // Text beyond ASCII arrives as UTF-8.
    CQTRSUtilities::WriteSyncInitFileToQC(m_api, L"SN1", L"<a b=\"\x20AC\"/>");
    EXPECT_EQ("<a b=\"\xE2\x82\xAC\"/>", ReadBytes(OnPhone()));
}

K_TEST_F(SyncInit, AFullPhoneIsReportedAs58009)
{
    const std::wstring text = CQTRSUtilities::GetQSyncInitFileAsXML(L"Sync", Configuration(L"ABCDEFGH", {}));
    m_sim.LimitFreeMemory(L"SN1", L"C:", 5);
    CKException error;
    QTestThrownCode([&] { CQTRSUtilities::WriteSyncInitFileToQC(m_api, L"SN1", text); }, &error);
    EXPECT_TRUE(error.HasValue(L"VEXAPI_errorcode", static_cast<int>(0x80300001)));
    // Oldest first: the connectivity entries, the trace step, 58009, the trace step.
    std::vector<int> codes;
    for (const auto& entry : error.Root().Children())
        codes.push_back(CKException::GetEntryErrorCode(entry.get()));
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(K_ERROR_STACKTRACE, codes[codes.size() - 1]);
    EXPECT_EQ(Q_ERROR_REMOTE_MEMORY_FULL, codes[codes.size() - 2]);
    EXPECT_EQ(K_ERROR_STACKTRACE, codes[codes.size() - 3]);
    EXPECT_EQ(ErrorText_RemoteDeviceMemoryFull(), error.GetLastEntry(true)->GetChildValue(L"description")[0]);
    m_sim.ResetFaults();

    m_sim.InjectResult(L"VEXAWriteFile", 0x80300001);
    EXPECT_EQ(Q_ERROR_REMOTE_MEMORY_FULL,
              QTestThrownCode([&] { CQTRSUtilities::WriteSyncInitFileToQC(m_api, L"SN1", text); }));
    m_sim.InjectResult(L"VEXAWriteFile", 0x80200006);
    CKException lost;
    EXPECT_EQ(static_cast<int>(K_ERROR_VEXA_CONNECTION_LOST),
              QTestThrownCode([&] { CQTRSUtilities::WriteSyncInitFileToQC(m_api, L"SN1", text); }, &lost));
    EXPECT_FALSE(lost.FindErrorCode(Q_ERROR_REMOTE_MEMORY_FULL, nullptr));
}

K_TEST(SyncInitResponse, ThreePathsOrFailure)
{
    std::wstring binary = L"old", sms = L"old", mms = L"old";
    CQTRSUtilities::ParseQSyncInitResponse(
        ByteArray(Package(2, Section(0, "<tre><mms path=\"C:\\m\"/><sms/><binary path=\"C:\\db\\trs.db\"/></tre>") +
                                 Section(1, Utf16(L"ignored")))),
        binary, sms, mms);
    EXPECT_EQ(L"C:\\db\\trs.db", binary);
    EXPECT_EQ(L"", sms);
    EXPECT_EQ(L"C:\\m", mms);

    struct Case {
        const char* what;
        std::string package;
        const wchar_t* binary; // the output after the failure
        int code;
    };
    const std::vector<Case> cases = {
        {"12 bytes", Package(1, Section(0, "")).substr(0, 12), L"old", Q_ERROR_INVALID_DATA_PACKAGE_SIZE},
        {"version 3", Package(1, Section(0, "<tre/>"), 3), L"old", Q_ERROR_INVALID_DATA_PACKAGE_VERSION},
        {"no section", Package(0, Section(0, "<tre/>")), L"old", Q_ERROR_INVALID_METADATA_FORMAT},
        {"section past the end", Package(1, Int32(0) + Int32(99) + "<tre/>"), L"old", Q_ERROR_INVALID_DATA_PACKAGE_SIZE},
        {"no binary", Package(1, Section(0, "<tre><sms path=\"s\"/><mms path=\"m\"/></tre>")), L"old",
         Q_ERROR_INVALID_METADATA_FORMAT},
        {"binary without path", Package(1, Section(0, "<tre><binary/><sms path=\"s\"/><mms path=\"m\"/></tre>")),
         L"old", Q_ERROR_INVALID_METADATA_FORMAT},
        {"no sms", Package(1, Section(0, "<tre><binary path=\"b\"/><mms path=\"m\"/></tre>")), L"b",
         Q_ERROR_INVALID_METADATA_FORMAT},
    };
    for (const Case& c : cases) {
        binary = sms = mms = L"old";
        EXPECT_EQ(c.code, QTestThrownCode([&] {
                      CQTRSUtilities::ParseQSyncInitResponse(ByteArray(c.package), binary, sms, mms);
                  })) << c.what;
        EXPECT_EQ(c.binary, binary) << c.what;
    }
    EXPECT_EQ(K_ERROR_INVALID_VARIANT_TYPE,
              QTestThrownCode([&] { CQTRSUtilities::ParseQSyncInitResponse(_variant_t(1L), binary, sms, mms); }));
}

namespace {

// Every property of the sent item arrives with the same XSD type and text.
void ExpectSameProperties(const QItemsLib::IQItemPtr& sent, const QItemsLib::IQItemPtr& received, const std::string& what)
{
    for (long i = 0; i < CQSyncMLUtils::GetPropertyCount(sent); ++i) {
        std::wstring name, ns, sentType, receivedType;
        _variant_t value;
        CQSyncMLUtils::GetPropertyAt(sent, i, name, ns, value);
        const std::wstring sentText = CKVariant::ToXSDString(value, sentType);
        ASSERT_TRUE(CQSyncMLUtils::HasProperty(received, name.c_str(), ns.c_str())) << what << " " << QTestNarrow(name);
        const std::wstring receivedText =
            CKVariant::ToXSDString(CQSyncMLUtils::GetProperty(received, name.c_str(), ns.c_str()), receivedType);
        EXPECT_EQ(sentType, receivedType) << what << " " << QTestNarrow(name);
        // GUID texts arrive lower-cased.
        if (name == L"FromGUID" || name == L"ToGUID") {
            EXPECT_EQ(0, _wcsicmp(sentText.c_str(), receivedText.c_str())) << what << " " << QTestNarrow(name);
        } else {
            EXPECT_EQ(sentText, receivedText) << what << " " << QTestNarrow(name);
        }
    }
}

} // namespace

// Each kind of item the system sends, with a link to a tag, through the XML and a data package
// and back.
K_TEST(DataPackage, EveryKindOfItemBothWays)
{
    const struct {
        const wchar_t* type;
        bool media; // a file on the phone; else a message with its body in the package, or metadata only
        bool message;
    } kinds[] = {
        {L"image/jpeg", true, false}, {L"audio/amr", true, false}, {L"video/3gpp", true, false},
        {L"video/mp4", true, false}, {L"text/plain", true, false},
        {L"application/vnd.zelvar.tre.sms", false, true}, {L"application/vnd.zelvar.tre.mms", false, true},
        {L"application/vnd.zelvar.tre.contactcontext", false, false},
        {L"application/vnd.zelvar.tre.calendarcontext", false, false},
        {L"application/vnd.zelvar.tre.locationcontext", false, false},
        {L"application/vnd.zelvar.tre.tag", false, false},
        {L"application/vnd.zelvar.zelvarphotos.locationtag", false, false},
        {L"application/vnd.zelvar.daylume.blogpost", false, false}, {L"application/smil", true, false},
    };
    SYSTEMTIME st = {2025, 7, 0, 14, 8, 5, 9, 0};
    _variant_t captured(CKTime::SystemTimeToVariantTime(st), VT_DATE);
    _variant_t size;
    size.vt = VT_I8;
    size.llVal = 5000000000LL;
    int n = 0;
    for (const auto& kind : kinds) {
        const std::string what = QTestNarrow(kind.type);
        const std::wstring id = L"{0000000" + std::to_wstring(++n % 10) + L"-ABCD-EF00-0000-00000000000A}";
        QItemsLib::IQItemPtr item = CQSyncMLUtils::CreateItem();
        item->PutID(id.c_str());
        CQSyncMLUtils::SetProperty(item, L"ItemType", TRE_NS, _variant_t(kind.type));
        CQSyncMLUtils::SetProperty(item, L"Title", TRE_NS, _variant_t(L"Title \x00E9\x20AC <&>"));
        CQSyncMLUtils::SetProperty(item, L"Size", TRE_NS, size);
        CQSyncMLUtils::SetProperty(item, L"CaptureDate", TRE_NS, captured);
        CQSyncMLUtils::SetProperty(item, L"Favourite", ZELVARPHOTOS_NS, _variant_t(true));
        VARIANT keywords = CKVariant::StringVectorToVariant({L"a", L"b"});
        CQSyncMLUtils::SetProperty(item, L"Keywords", TRE_NS, _variant_t(keywords, false));
        CQSyncMLUtils::SetProperty(item, L"Stored", DATASTORE_INTERNAL_NS, _variant_t(L"never sent"));
        QItemsLib::IQItemPtr tag = CQSyncMLUtils::CreateItem();
        tag->PutID(L"{7A600000-0000-0000-0000-000000000001}");
        CQSyncMLUtils::SetProperty(tag, L"ItemType", TRE_NS, _variant_t(L"application/vnd.zelvar.tre.tag"));
        CQSyncMLUtils::SetProperty(tag, L"Name", TRE_NS, _variant_t(L"holiday"));
        QItemsLib::IQItemPtr relation = CQSyncMLUtils::CreateItem();
        relation->PutID(L"{11200000-0000-0000-0000-000000000002}");
        CQSyncMLUtils::SetProperty(relation, L"FromGUID", TRE_NS, _variant_t(id.c_str()));
        CQSyncMLUtils::SetProperty(relation, L"ToGUID", TRE_NS, _variant_t(L"{7A600000-0000-0000-0000-000000000001}"));
        CQSyncMLUtils::SetProperty(relation, L"LinkType", TRE_NS, CQSyncMLUtils::IntVariant(3));

        MSXML2::IXMLDOMDocument2Ptr document = QTestParse("");
        MSXML2::IXMLDOMElementPtr element = CQTRSConversions::SaveMetadata(item, {{tag, relation}}, document);
        ASSERT_TRUE(element != nullptr) << what;
        if (kind.media)
            CQTRSConversions::SetBinaryFilePath(document, element, L"E:\\Media", L"file.bin");
        if (kind.message)
            CQTRSConversions::SetBinaryFileName(document, element, 1, CQSyncMLUtils::MakeQCGUIDString(id) + L".msg");
        CKBufMalloc bytes;
        CQSyncMLUtils::SaveToBuffer(document, bytes);
        VARIANT package;
        VariantInit(&package);
        CQTRSUtilities::CompileDataPackage(bytes, kind.message ? L"Body\r\nof the message" : L"", package);
        _variant_t held(package, false);

        bool deleted = true;
        QItemsLib::IQEnumPtr items = CQTRSUtilities::ParseDataPackage(held, deleted);
        EXPECT_FALSE(deleted) << what;
        ASSERT_EQ(3, CQSyncMLUtils::GetItemCount(items)) << what;
        QItemsLib::IQItemPtr back = CQSyncMLUtils::GetItemAt(items, 0);
        EXPECT_EQ(0, _wcsicmp(id.c_str(), back->GetID())) << what;
        CQSyncMLUtils::RemoveProperty(item, L"Stored", DATASTORE_INTERNAL_NS);
        ExpectSameProperties(item, back, what);
        EXPECT_FALSE(CQSyncMLUtils::HasProperty(back, L"Stored", DATASTORE_INTERNAL_NS)) << what;
        EXPECT_EQ(kind.media ? L"E:\\Media\\file.bin" : L"",
                  Bstr(CQSyncMLUtils::GetProperty(back, L"StoragePath", TRANSFER_ITEM_NS))) << what;
        EXPECT_EQ(kind.message ? L"Body\r\nof the message" : L"",
                  Bstr(CQSyncMLUtils::GetProperty(back, L"MessageText", TRE_NS))) << what;
        MSXML2::IXMLDOMDocument2Ptr received = QTestParse(QTestBytes(bytes));
        EXPECT_EQ(kind.message ? CQSyncMLUtils::MakeQCGUIDString(id) + L".msg" : L"",
                  CQTRSConversions::GetBinaryFileName(received, 1)) << what;

        ExpectSameProperties(tag, CQSyncMLUtils::GetItemAt(items, 1), what + " tag");
        QItemsLib::IQItemPtr link = CQSyncMLUtils::GetItemAt(items, 2);
        CQSyncMLUtils::RemoveProperty(relation, L"LinkType", TRE_NS);
        ExpectSameProperties(relation, link, what + " link");
        EXPECT_EQ(1, CQSyncMLUtils::GetProperty(link, L"LinkType", TRE_NS).intVal) << what;
    }
}
