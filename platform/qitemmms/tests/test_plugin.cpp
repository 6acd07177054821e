// The MMS item plug-in through COM, as the system reaches it: created by class id from the
// registered DLL and called through the throwing wrappers.
#include <atlbase.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ComTest.h"
#include "KTestFiles.h"
#include "QItemPluginsLib.h"
#include "QItemsLib.h"

namespace {

// Properties are put and read under this namespace together with their name, so both sides of a
// test have to use the same one.
const wchar_t* const kTreNs = L"http://tre.zelvar.com/TrE";

// A gtest ASSERT needs a void function, so a failed creation is recorded here and a null pointer
// returned; the tests therefore assert on the pointer before they use it.
QItemPluginsLib::IQItemMMSPtr NewPlugin()
{
    QItemPluginsLib::IQItemMMSPtr plugin;
    EXPECT_EQ(S_OK, plugin.CreateInstance(__uuidof(QItemPluginsLib::QItemMMS), nullptr, CLSCTX_ALL));
    return plugin;
}

// Takes name and value pairs, so a test can state an item in one expression; without arguments the
// item has no properties set by the test.
QItemsLib::IQItemPtr NewItem(const std::vector<std::pair<const wchar_t*, _variant_t>>& properties = {})
{
    QItemsLib::IQItemPtr item;
    EXPECT_EQ(S_OK, item.CreateInstance(__uuidof(QItemsLib::QItem)));
    for (const auto& property : properties) item->GetProperties()->PutItem(property.first, kTreNs, property.second);
    return item;
}

QItemsLib::IQEnumPtr NewList()
{
    QItemsLib::IQEnumPtr list;
    EXPECT_EQ(S_OK, list.CreateInstance(__uuidof(QItemsLib::QEnum)));
    return list;
}

_variant_t Paths(const std::vector<std::wstring>& paths)
{
    // An empty list gives an array of no elements, which the "no files" case below relies on.
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(paths.size()));
    // SafeArrayPutElement copies the string, so the temporary _bstr_t may go at the end of the
    // statement.
    for (LONG i = 0; i < static_cast<LONG>(paths.size()); ++i)
        SafeArrayPutElement(array, &i, _bstr_t(paths[static_cast<size_t>(i)].c_str()).GetBSTR());
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_BSTR;
    value.parray = array;
    // false hands the array over without a copy; the _variant_t destroys it, so it must not be
    // destroyed here as well.
    return _variant_t(value, false);
}

// A missing or differently typed value becomes empty text, so a comparison fails with both values
// shown instead of a conversion throwing.
std::wstring Text(const _variant_t& value)
{
    return value.vt == VT_BSTR && value.bstrVal ? std::wstring(value.bstrVal) : std::wstring();
}

// Serves as input for Compose and as the expected result of GetParts, so one list can check the
// round trip.
struct SPartFile {
    std::wstring name;
    std::wstring type;
    std::string bytes;
};

// One item per part, in order: its type, its size and its file's bytes.
void ExpectParts(QItemsLib::IQEnumPtr parts, const KScratchFolder& folder, const std::vector<SPartFile>& expected)
{
    // These ASSERTs leave this helper and not the test that called it; they keep the loop below
    // from running on a null or short list.
    ASSERT_TRUE(parts != nullptr);
    ASSERT_EQ(static_cast<long>(expected.size()), parts->GetCount());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The list counts from 0, and the index doubles as the part's place in the message.
        QItemsLib::IQItemPtr part = parts->GetItem(_variant_t(static_cast<long>(i)));
        ASSERT_TRUE(part != nullptr);
        QItemsLib::IQPropertiesPtr properties = part->GetProperties();
        EXPECT_EQ(expected[i].type, Text(properties->GetItem(L"ItemType", kTreNs))) << i;
        const _variant_t size = properties->GetItem(L"Size", kTreNs);
        // Checked before llVal is used, because that member of the variant holds the number for
        // VT_I8.
        EXPECT_EQ(VT_I8, size.vt);
        EXPECT_EQ(static_cast<LONGLONG>(expected[i].bytes.size()), size.llVal) << i;
        const std::wstring uri = Text(properties->GetItem(L"URI", kTreNs));
        // The URI is the full path of the written file, so this also checks which name the plug-in
        // chose.
        EXPECT_EQ(folder / expected[i].name, uri) << i;
        // Compared inside EXPECT_TRUE, so a difference does not print thousands of raw bytes.
        EXPECT_TRUE(KReadBytes(uri) == expected[i].bytes) << i;
    }
}

// Bytes that a careless reader would take for line ends, boundaries or the end of a text.
std::string Awkward(int seed)
{
    // These 25 bytes hold line breaks and a line that begins like a delimiter with the plug-in's
    // own boundary prefix.
    std::string bytes = "\r\n--=_QItemMMS_\r\n\r\n--\n.\r\n";
    // 7 and 256 share no factor, so 256 steps in a row give each byte value once, null and line
    // feed included; 3000 steps go round more than eleven times. Another seed shifts the sequence,
    // so two files differ.
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

// A round trip: what GetParts writes must equal, byte for byte and in order, the files that
// Compose read. The list includes an empty file, a name with umlauts and bytes that look like
// message structure.
COM_TEST(MmsPlugin, ComposesAMessageAndHandsOutItsPartsInOrder)
{
    // Separate folders for the source files, the message and the split parts keep equal names from
    // meeting, so no part gets a number.
    KScratchFolder in, pc, out;
    const std::vector<SPartFile> files = {
        {L"presentation.smil", L"application/smil", "<smil><body><par><img src=\"IMG_0001.jpg\"/></par></body></smil>"},
        {L"IMG_0001.jpg", L"image/jpeg", Awkward(1)},
        {L"Notiz_\u00e4\u00f6.txt", L"text/plain", "Hello\r\n--\r\nthere"},
        {L"silence.amr", L"audio/amr", ""},
        {L"clip.mp4", L"video/mp4", Awkward(2)},
    };
    std::vector<std::wstring> paths;
    for (const SPartFile& file : files) {
        KWriteBytes(in / file.name, file.bytes);
        paths.push_back(in / file.name);
    }
    QItemsLib::IQItemPtr content = NewItem({{L"ItemType", _variant_t(L"application/vnd.zelvar.tre.mms")}});
    // The content's ID becomes the stem of the message file, as the expected path below shows.
    content->PutID(L"0123456789abcdef0123456789abcdef");
    QItemsLib::IQItemPtr sender = NewItem({{L"Title", _variant_t(L"Anna")}, {L"Number", _variant_t(L"+4912345")}});
    QItemsLib::IQEnumPtr recipients = NewList();
    recipients->Add(_variant_t(static_cast<IDispatch*>(NewItem({{L"EmailAddress", _variant_t(L"ben@example.org")}}))));
    recipients->Add(_variant_t(static_cast<IDispatch*>(NewItem()))); // nothing to address: left out
    // The line break in the title must vanish; if it were kept, the rest would stand in the
    // message as a header line of its own.
    recipients->Add(_variant_t(static_cast<IDispatch*>(NewItem({{L"Title", _variant_t(L"Carl\r\nBcc: x")},
                                                                 {L"Number", _variant_t(L"555")}}))));

    QItemPluginsLib::IQItemMMSPtr plugin = NewPlugin();
    ASSERT_TRUE(plugin != nullptr);
    // The wrapper returns a temporary string object; the wstring copies its text before the
    // statement ends.
    const std::wstring message = static_cast<const wchar_t*>(
        plugin->Compose(content, sender, recipients, Paths(paths), pc.Path().c_str()));
    EXPECT_EQ(pc / L"0123456789abcdef0123456789abcdef.mms", message);
    const std::string text = KReadBytes(message);
    // The line breaks on both sides of the text prove that it is a whole header line.
    EXPECT_NE(std::string::npos, text.find("\r\nFrom: Anna <+4912345>\r\n"));
    // The item with no address leaves no gap: two entries and one comma for a list of three.
    EXPECT_NE(std::string::npos, text.find("\r\nTo: ben@example.org, CarlBcc: x <555>\r\n"));
    // The SMIL file is first in the list, so its Content-ID, counted from 1, is part1.
    EXPECT_NE(std::string::npos, text.find("multipart/related; type=\"application/smil\"; start=\"<part1>\""));

    QItemsLib::IQItemPtr item = NewItem({{L"ItemType", _variant_t(L"application/vnd.zelvar.tre.mms")},
                                         {L"URI", _variant_t(message.c_str())}});
    ExpectParts(plugin->GetParts(item, out.Path().c_str()), out, files);

    // Without a sender, recipients or a SMIL part it is a mixed message; one part is enough.
    const std::wstring single = static_cast<const wchar_t*>(
        plugin->Compose(content, nullptr, nullptr, Paths({paths[2]}), (pc.Path() + L"\\").c_str()));
    // The content has the same ID as before and its first message is still in the folder, hence
    // the number.
    EXPECT_EQ(pc / L"0123456789abcdef0123456789abcdef (2).mms", single);
    EXPECT_EQ(std::string::npos, KReadBytes(single).find("From:"));
    EXPECT_NE(std::string::npos, KReadBytes(single).find("multipart/mixed;"));
    // A fresh folder, since the text file's name is already taken in out and would come back
    // numbered.
    KScratchFolder again;
    item->GetProperties()->PutItem(L"URI", kTreNs, _variant_t(single.c_str()));
    ExpectParts(plugin->GetParts(item, again.Path().c_str()), again, {files[2]});
}

// Names can clash in three places: two parts of one message, two messages of one content, and a
// second split into the same folder.
COM_TEST(MmsPlugin, FilesOfOneNameNeverOverwriteEachOther)
{
    KScratchFolder first, second, pc, out;
    // The same name in two folders with different bytes, so a mix-up would show in the content.
    KWriteBytes(first / L"IMG_0001.jpg", "first picture");
    KWriteBytes(second / L"IMG_0001.jpg", "second picture");
    QItemPluginsLib::IQItemMMSPtr plugin = NewPlugin();
    ASSERT_TRUE(plugin != nullptr);
    QItemsLib::IQItemPtr content = NewItem();
    // Braces and blanks do not reach the file name: the message is expected as
    // "notaplainname.mms".
    content->PutID(L"{not a plain name}");
    const _variant_t paths = Paths({first / L"IMG_0001.jpg", second / L"IMG_0001.jpg"});
    const std::wstring one = static_cast<const wchar_t*>(plugin->Compose(content, nullptr, nullptr, paths,
                                                                         pc.Path().c_str()));
    const std::wstring two = static_cast<const wchar_t*>(plugin->Compose(content, nullptr, nullptr, paths,
                                                                         pc.Path().c_str()));
    EXPECT_EQ(pc / L"notaplainname.mms", one);
    EXPECT_EQ(pc / L"notaplainname (2).mms", two);
    EXPECT_TRUE(KReadBytes(one) != KReadBytes(two)); // each message has its own boundary

    // The item carries a URI and no ItemType, which is enough for GetParts.
    QItemsLib::IQItemPtr item = NewItem({{L"URI", _variant_t(one.c_str())}});
    // Both parts carry the same name in the message; the first one written keeps it and the second
    // gets " (2)".
    ExpectParts(plugin->GetParts(item, out.Path().c_str()), out,
                {{L"IMG_0001.jpg", L"image/jpeg", "first picture"},
                 {L"IMG_0001 (2).jpg", L"image/jpeg", "second picture"}});
    // Splitting again into the same folder keeps the files already there.
    ExpectParts(plugin->GetParts(item, out.Path().c_str()), out,
                {{L"IMG_0001 (3).jpg", L"image/jpeg", "first picture"},
                 {L"IMG_0001 (4).jpg", L"image/jpeg", "second picture"}});
    // Read once more after the second split, to show that the first file still has its bytes.
    EXPECT_EQ("first picture", KReadBytes(out / L"IMG_0001.jpg"));
}

// A message from elsewhere: line feeds only, a 7bit part, and names that must not leave the folder.
COM_TEST(MmsPlugin, NamesFromAMessageNameOnlyFilesInTheFolder)
{
    KScratchFolder pc, out;
    // The text before the first delimiter and after the closing one must not turn into parts. The
    // boundary parameter stands on a folded line without quotes.
    const std::string message =
        "From: someone\n"
        "Content-Type: Multipart/Mixed;\n"
        "\tboundary=xyz\n"
        "\n"
        "preamble\n"
        "--xyz\n"
        "Content-Type: text/plain\n"
        "Content-Location: ..\\..\\evil.txt\n"
        "\n"
        "one\n"
        "--xyz\n"
        "Content-Type: image/jpeg; name=\"C:/Windows/win.jpg\"\n"
        "Content-Transfer-Encoding: base64\n"
        "\n"
        "dHdv\n"
        "--xyz\n"
        "Content-Type: text/plain\n"
        "Content-Location: a.txt:stream\n"
        "Content-Transfer-Encoding: 7bit\n"
        "\n"
        "three\n"
        "--xyz\n"
        "Content-Type: text/plain\n"
        "Content-Location: CON.txt\n"
        "\n"
        "four\n"
        "--xyz\n"
        "Content-Type: audio/amr\n"
        "Content-Location: ..\n"
        "\n"
        "five\n"
        "--xyz\n"
        "Content-Type: application/x-unknown\n"
        "Content-Location: sub/dir/six.bin\n"
        "\n"
        "six\n"
        "--xyz\n"
        "\n"
        "seven\n"
        "--xyz--\n"
        "epilogue\n";
    KWriteBytes(pc / L"in.mms", message);
    QItemPluginsLib::IQItemMMSPtr plugin = NewPlugin();
    ASSERT_TRUE(plugin != nullptr);
    QItemsLib::IQItemPtr item = NewItem({{L"URI", _variant_t((pc / L"in.mms").c_str())}});
    // Where a name holds a folder or drive path, its last component is used. If that is still no
    // plain name, as with a stream, a device or "..", the part's position and the extension of its
    // type name the file: the third part becomes part3.txt. The last part has no headers and is
    // taken as text/plain.
    ExpectParts(plugin->GetParts(item, out.Path().c_str()), out,
                {{L"evil.txt", L"text/plain", "one"},
                 {L"win.jpg", L"image/jpeg", "two"},
                 {L"part3.txt", L"text/plain", "three"},
                 {L"part4.txt", L"text/plain", "four"},
                 {L"part5.amr", L"audio/amr", "five"},
                 {L"six.bin", L"application/x-unknown", "six"},
                 {L"part7.txt", L"text/plain", "seven"}});
    // Seven parts give seven files; a colon taken as a stream name would have hidden one of them
    // inside another file.
    EXPECT_EQ(7u, out.Names().size());
    // The message folder still holds in.mms and nothing else.
    EXPECT_EQ(1u, pc.Names().size());
}

// One row of the failure table: the call, the HRESULT it must raise, and a piece of text that must
// stand in the description so that a user can tell what went wrong.
struct SFailure {
    const char* what;
    HRESULT hr;
    const wchar_t* fragment; // of the description
    std::function<void(QItemPluginsLib::IQItemMMS*)> call;
};

COM_TEST(MmsPlugin, FailuresAreComErrorsWithErrorInfoAndLeaveNoFiles)
{
    KScratchFolder in, pc, out;
    KWriteBytes(in / L"a.jpg", "picture");
    KWriteBytes(in / L"plain.txt", "no message at all\r\n\r\nreally");
    // Two complete parts without a closing line. The files built on it fail after these two were
    // read, so a part written too early would be left in the out folder.
    const std::string good = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Location: x.txt\r\n\r\nx"
                             "\r\n--b\r\nContent-Location: y.txt\r\n\r\ny\r\n";
    KWriteBytes(in / L"cut.mms", good);                    // no closing boundary
    // The third part is closed properly, so its body is the one thing wrong with the message.
    KWriteBytes(in / L"bad64.mms", good + "--b\r\nContent-Transfer-Encoding: base64\r\n\r\n#!*\r\n--b--\r\n");
    KWriteBytes(in / L"qp.mms", good + "--b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na=20\r\n--b--\r\n");
    // The first delimiter is already the closing one, so the structure is whole but holds no part.
    KWriteBytes(in / L"empty.mms", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b--\r\n");
    QItemsLib::IQItemPtr content = NewItem();
    // Kept in a variable because the lambdas refer to it each time they pass its c_str().
    const std::wstring folder = pc.Path();
    auto messageAt = [](const std::wstring& path) { return NewItem({{L"URI", _variant_t(path.c_str())}}); };
    const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const HRESULT noMessage = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    // The lambdas capture by reference and run in the loop below, while the locals they use still
    // exist. The missing part file comes second in its list, after one that can be read. The last
    // case passes a file that is no message and still expects the folder error, which fixes the
    // order of the checks: folder first, then message.
    const std::vector<SFailure> cases = {
        {"no content item", E_POINTER, L"content",
         [&](QItemPluginsLib::IQItemMMS* p) {
             p->Compose(nullptr, nullptr, nullptr, Paths({in / L"a.jpg"}), folder.c_str());
         }},
        {"files not an array", E_INVALIDARG, L"array",
         [&](QItemPluginsLib::IQItemMMS* p) {
             p->Compose(content, nullptr, nullptr, _variant_t(L"a.jpg"), folder.c_str());
         }},
        {"no files", E_INVALIDARG, L"No part file",
         [&](QItemPluginsLib::IQItemMMS* p) { p->Compose(content, nullptr, nullptr, Paths({}), folder.c_str()); }},
        {"missing part file", notFound, L"missing.jpg",
         [&](QItemPluginsLib::IQItemMMS* p) {
             p->Compose(content, nullptr, nullptr, Paths({in / L"a.jpg", in / L"missing.jpg"}), folder.c_str());
         }},
        {"missing folder", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"folder",
         [&](QItemPluginsLib::IQItemMMS* p) {
             p->Compose(content, nullptr, nullptr, Paths({in / L"a.jpg"}), (pc / L"nowhere").c_str());
         }},
        {"no message item", E_POINTER, L"message item",
         [&](QItemPluginsLib::IQItemMMS* p) { p->GetParts(nullptr, out.Path().c_str()); }},
        {"message item without file", E_INVALIDARG, L"names no message file",
         [&](QItemPluginsLib::IQItemMMS* p) { p->GetParts(NewItem(), out.Path().c_str()); }},
        {"missing message file", notFound, L"gone.mms",
         [&](QItemPluginsLib::IQItemMMS* p) { p->GetParts(messageAt(in / L"gone.mms"), out.Path().c_str()); }},
        {"not a message", noMessage, L"plain.txt",
         [&](QItemPluginsLib::IQItemMMS* p) { p->GetParts(messageAt(in / L"plain.txt"), out.Path().c_str()); }},
        {"cut-off message", noMessage, L"cut.mms",
         [&](QItemPluginsLib::IQItemMMS* p) { p->GetParts(messageAt(in / L"cut.mms"), out.Path().c_str()); }},
        {"bad base64", noMessage, L"bad64.mms",
         [&](QItemPluginsLib::IQItemMMS* p) { p->GetParts(messageAt(in / L"bad64.mms"), out.Path().c_str()); }},
        {"unknown encoding", noMessage, L"qp.mms",
         [&](QItemPluginsLib::IQItemMMS* p) { p->GetParts(messageAt(in / L"qp.mms"), out.Path().c_str()); }},
        {"no parts", noMessage, L"empty.mms",
         [&](QItemPluginsLib::IQItemMMS* p) { p->GetParts(messageAt(in / L"empty.mms"), out.Path().c_str()); }},
        {"missing part folder", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"folder",
         [&](QItemPluginsLib::IQItemMMS* p) { p->GetParts(messageAt(in / L"a.jpg"), (out / L"nowhere").c_str()); }},
    };
    QItemPluginsLib::IQItemMMSPtr plugin = NewPlugin();
    ASSERT_TRUE(plugin != nullptr);
    for (const SFailure& failure : cases) {
        try {
            // The wrapper turns a failed HRESULT into a _com_error, so going on to the next line
            // means that the call succeeded.
            failure.call(plugin);
            ADD_FAILURE() << failure.what << ": no error raised";
        } catch (const _com_error& error) {
            EXPECT_EQ(failure.hr, error.Error()) << failure.what;
            // The error info names the interface that raised the error; a mismatch would mean it
            // came from somewhere else or was not set.
            EXPECT_TRUE(IsEqualGUID(IID_IQItemMMS, error.GUID_())) << failure.what;
            const _bstr_t text = error.Description();
            // An empty description may convert to a null pointer, from which a wstring must not be
            // built.
            const std::wstring description = text.length() ? static_cast<const wchar_t*>(text) : L"";
            EXPECT_NE(std::wstring::npos, description.find(failure.fragment)) << failure.what;
        }
    }
    EXPECT_TRUE(pc.Names().empty()); // no half-written message
    EXPECT_TRUE(out.Names().empty()); // no part files of a message that failed

    // The wrappers ask this interface before they trust the error info, so the descriptions above
    // depend on its answer.
    CComQIPtr<ISupportErrorInfo> support(static_cast<IUnknown*>(plugin));
    ASSERT_TRUE(support != nullptr);
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQItemMMS));
    // S_FALSE is the answer for an interface without rich error info, even one that the object
    // supports.
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IDispatch));
}

// Late bound through its registered type library, as a script host calls it; the class is
// registered free-threaded under its ProgID.
COM_TEST(MmsPlugin, RegisteredFreeThreadedAndCallableThroughItsTypeLibrary)
{
    CLSID clsid = {};
    ASSERT_EQ(S_OK, CLSIDFromProgID(L"QItemPlugins.QItemMMS", &clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_QItemMMS, clsid));
    wchar_t model[32] = {};
    // RegGetValueW counts in bytes, so this is 64 for 32 characters and not the number of
    // elements.
    DWORD size = sizeof(model);
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CLASSES_ROOT,
                                          L"CLSID\\{54025B5E-268A-4FF0-8D1F-A2A133AD41A9}\\InprocServer32",
                                          L"ThreadingModel", RRF_RT_REG_SZ, nullptr, model, &size));
    EXPECT_STREQ(L"Free", model);

    KScratchFolder in, pc;
    KWriteBytes(in / L"a.txt", "alpha");
    KWriteBytes(in / L"b.jpg", "beta");
    QItemPluginsLib::IQItemMMSPtr plugin = NewPlugin();
    ASSERT_TRUE(plugin != nullptr);
    CComQIPtr<IDispatch> dispatch(static_cast<IUnknown*>(plugin));
    // GetIDsOfNames takes pointers to non-const text, hence the casts on the literals.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Compose"), const_cast<LPOLESTR>(L"GetParts")};
    DISPID ids[2] = {};
    // One name per call: names after the first in a call would be looked up as parameters of that
    // method.
    ASSERT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, &names[0], 1, LOCALE_USER_DEFAULT, &ids[0]));
    ASSERT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, &names[1], 1, LOCALE_USER_DEFAULT, &ids[1]));
    // The numbers are part of the contract, since a client may have them built in; reordering the
    // methods must not change them.
    EXPECT_EQ(1, ids[0]);
    EXPECT_EQ(2, ids[1]);

    // A script's array holds VARIANTs; arguments go in reverse order.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    LONG index = 0;
    _variant_t first((in / L"a.txt").c_str()), second((in / L"b.jpg").c_str());
    // The array stores a copy of the variant, so first and second stay owned by this test.
    SafeArrayPutElement(array, &index, &first);
    index = 1;
    SafeArrayPutElement(array, &index, &second);
    VARIANT files;
    VariantInit(&files);
    files.vt = VT_ARRAY | VT_VARIANT;
    files.parray = array;
    // Takes over the array, as in Paths; the entry in args below is a copy with an array of its
    // own.
    _variant_t filesArg(files, false);
    QItemsLib::IQItemPtr content = NewItem();
    // Read backwards this is content, sender, recipients, files and folder. The two null pointers
    // are typed as IDispatch and mean no sender and no recipients.
    _variant_t args[5] = {_variant_t(pc.Path().c_str()), filesArg, _variant_t(static_cast<IDispatch*>(nullptr)),
                          _variant_t(static_cast<IDispatch*>(nullptr)), _variant_t(static_cast<IDispatch*>(content))};
    DISPPARAMS params = {args, nullptr, 5, 0};
    _variant_t result;
    EXCEPINFO exception = {};
    // The method's file argument is its return value, so it arrives in result and is not counted
    // among the five arguments.
    ASSERT_EQ(S_OK, dispatch->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                                     &exception, nullptr));
    ASSERT_EQ(VT_BSTR, result.vt);
    // The returned variant goes in as the URI unchanged, as a script would pass it on.
    QItemsLib::IQItemPtr item = NewItem({{L"URI", result}});
    KScratchFolder out;
    ExpectParts(plugin->GetParts(item, out.Path().c_str()), out,
                {{L"a.txt", L"text/plain", "alpha"}, {L"b.jpg", L"image/jpeg", "beta"}});

    // A failure reaches the script as an exception with the plug-in's text.
    _variant_t badArgs[2] = {_variant_t(out.Path().c_str()), _variant_t(static_cast<IDispatch*>(NewItem()))};
    // Two arguments, again in reverse: the folder, then an item without a URI, which GetParts must
    // refuse.
    DISPPARAMS badParams = {badArgs, nullptr, 2, 0};
    _variant_t none;
    // Invoke reports that the method failed; the method's own code is in exception.scode.
    EXPECT_EQ(DISP_E_EXCEPTION, dispatch->Invoke(ids[1], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &badParams,
                                                 &none, &exception, nullptr));
    EXPECT_EQ(E_INVALIDARG, exception.scode);
    EXPECT_NE(nullptr, exception.bstrDescription);
    // The caller owns the strings of an EXCEPINFO; SysFreeString accepts null for those that were
    // not filled in.
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);
}

// Free-threaded: one object serves several threads at once.
COM_TEST(MmsPlugin, OneObjectServesSeveralThreadsAtOnce)
{
    // 4 threads with 10 rounds each make 40 messages in one folder.
    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    KScratchFolder in, pc;
    KWriteBytes(in / L"a.jpg", Awkward(3));
    KWriteBytes(in / L"b.txt", "text");
    QItemPluginsLib::IQItemMMSPtr plugin = NewPlugin();
    ASSERT_TRUE(plugin != nullptr);
    // One counter per thread, so no two threads write the same element and no lock is needed; they
    // are read after the threads have been joined.
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; the rest is captured by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // COM is set up per thread. The smart pointers live inside the try block, so they are
            // released before CoUninitialize.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            try {
                QItemsLib::IQItemPtr content = NewItem();
                for (int round = 0; round < kRounds; ++round) {
                    // Each round splits into a folder of its own, so the parts keep their plain
                    // names, while pc is shared and makes the threads compete for message names.
                    KScratchFolder out;
                    const _bstr_t message = plugin->Compose(content, nullptr, nullptr,
                                                            Paths({in / L"a.jpg", in / L"b.txt"}), pc.Path().c_str());
                    QItemsLib::IQItemPtr item = NewItem({{L"URI", _variant_t(message)}});
                    QItemsLib::IQEnumPtr parts = plugin->GetParts(item, out.Path().c_str());
                    // Counted instead of asserted: a wrong part or a COM error leaves the thread's
                    // count below 10, and the check after the join reports it.
                    if (parts->GetCount() == 2 && KReadBytes(out / L"a.jpg") == Awkward(3) &&
                        KReadBytes(out / L"b.txt") == "text")
                        ++good[static_cast<size_t>(t)];
                }
            } catch (const _com_error&) {
            }
            CoUninitialize();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(kRounds, good[static_cast<size_t>(t)]) << "thread " << t;
    EXPECT_EQ(static_cast<size_t>(kThreads * kRounds), pc.Names().size()); // every message its own file
}

} // namespace
