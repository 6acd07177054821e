/*
 * Tests CKFileUtilities on real files in a scratch folder and on memory buffers. The text tests
 * run tables of bytes and strings through writing, appending and reading, and pin down how a byte
 * order mark, the content and the caller's default decide the encoding. The file operation tests
 * cover attributes, copy, move, times and deletion, with the stress on what must survive a
 * failure. Errors are compared as a list of codes that starts with the cause and goes outwards
 * through the calls. A few tests depend on Wine and skip themselves elsewhere.
 */
#include <gtest/gtest.h>

#include "KBufHGlobal.h"
#include "KBufMalloc.h"
#include "KFileUtilities.h"
#include "KTestSupport.h"
#include "KTime.h"

using F = CKFileUtilities;

namespace {

// Gives "FF FE 41" for three bytes, the notation of the tables below, and an empty string for no
// bytes.
std::string Hex(const std::string& bytes)
{
    std::string out;
    char b[4];
    // The unsigned type matters: a plain char of 0xE4 can be negative and would be printed as
    // FFFFFFE4, cut off by the small buffer.
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

// The Unix name of a Windows path under Wine, or "" elsewhere.
std::string UnixName(const std::wstring& path)
{
    using Fn = char*(CDECL*)(LPCWSTR);
    // Only Wine's kernel32 exports this function, so a null result means real Windows and gives
    // the empty name that callers test for.
    auto fn = reinterpret_cast<Fn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (!fn)
        return std::string();
    char* name = fn(path.c_str());
    std::string result = name ? name : "";
    // The name was allocated on the process heap for the caller, so it is freed here, after the
    // copy into result.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Runs a Unix program through Wine's loader and waits for it.
bool RunUnix(const std::wstring& program, const std::wstring& commandLine)
{
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets a copy that can be changed.
    std::wstring line = commandLine;
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    // Neither the outcome of the wait nor the exit code is looked at: true means that the program
    // was started. Callers check its effect themselves.
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

bool IsReadOnly(const std::wstring& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    // A missing file yields INVALID_FILE_ATTRIBUTES, which has every bit set and would pass for
    // read-only without the first test.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

} // namespace

TEST(TextFiles, WriteAndReadEveryEncoding)
{
    KScratchFolder dir;
    struct Case {
        const wchar_t* text;
        int encoding;
        const char* bytes; // hexadecimal
    } cases[] = {
        {L"AB", KFILE_ENCODING_UTF16LE, "FF FE 41 00 42 00"},
        {L"A", KFILE_ENCODING_UTF16BE, "FE FF 00 41"},
        {L"A\u00E4", KFILE_ENCODING_UTF8, "EF BB BF 41 C3 A4"},
        {L"A", KFILE_ENCODING_ANSI, "41"},
        {L"", KFILE_ENCODING_UTF16LE, "FF FE"},
        {L"\u20AC", KFILE_ENCODING_UTF16BE, "FE FF 20 AC"},
    };
    for (const Case& c : cases) {
        const std::wstring file = dir / L"sub\\t.txt"; // the folder is built on the way
        // The same file is replaced in each round. The second row writes 4 bytes over 6, so
        // leftovers of the longer content would show.
        F::WriteTextFile(file, c.text, false, c.encoding);
        EXPECT_EQ(Hex(KReadBytes(file)), c.bytes) << c.encoding;
        // ANSI is only the default for reading. The mark overrides it in the rows that have one;
        // the ANSI row has no mark and relies on it.
        EXPECT_EQ(F::ReadTextFile(file, KFILE_ENCODING_ANSI), c.text) << c.encoding;
    }

    // Appending: the file's own mark decides encoding 0; a mark only for an absent or empty file.
    struct Append {
        const char* start; // hexadecimal of what the file holds first, "-" for no file
        const wchar_t* text;
        // With 0, a file without a mark is continued as ANSI: 41 42 43 plus D gives 41 42 43 44.
        // An encoding that is given is used even if the existing bytes look different, so the last
        // row adds 44 00 without a mark.
        int encoding;
        const char* bytes;
    } appends[] = {
        {"FF FE 41 00 42 00", L"CD", 0, "FF FE 41 00 42 00 43 00 44 00"},
        {"FE FF 00 41", L"B", 0, "FE FF 00 41 00 42"},
        {"EF BB BF 41", L"\u00E4", 0, "EF BB BF 41 C3 A4"},
        {"41 42 43", L"D", 0, "41 42 43 44"},
        {"-", L"A", KFILE_ENCODING_UTF16LE, "FF FE 41 00"},
        {"", L"A", KFILE_ENCODING_UTF8, "EF BB BF 41"},
        {"41 42 43", L"D", KFILE_ENCODING_UTF16LE, "41 42 43 44 00"},
    };
    for (const Append& a : appends) {
        const std::wstring file = dir / L"append.txt";
        // The name is reused in each round, so the file of the round before must go or the "-"
        // rows would append to it.
        DeleteFileW(file.c_str());
        if (std::string(a.start) != "-") {
            std::string bytes;
            // Steps over two digits and a space. After the last byte there is no space, so the
            // step is 2 and lands on the terminator; a step of 3 would jump past it.
            for (const char* p = a.start; *p; p += (p[2] ? 3 : 2))
                bytes += static_cast<char>(strtol(std::string(p, 2).c_str(), nullptr, 16));
            KWriteBytes(file, bytes);
        }
        F::WriteTextFile(file, a.text, true, a.encoding);
        EXPECT_EQ(Hex(KReadBytes(file)), a.bytes) << a.start;
    }
}

TEST(TextFiles, ReadingDecidesTheEncoding)
{
    KScratchFolder dir;
    const std::wstring file = dir / L"r.txt";
    struct Case {
        // Rows with zero bytes pass their length, since a plain literal would end at the first
        // zero. Literals are split before an A because a hexadecimal escape would take it as a
        // further digit.
        std::string bytes;
        // Used only if neither a mark nor the content settles the encoding: the row of "hello
        // world" in UTF-16LE has no mark and is recognised despite the ANSI default. Without such
        // a sign, the values 0 and 5 give an empty text, not an error.
        int defaultEncoding;
        // Decoded text stops at the first zero character, so ab 00 cd gives "ab".
        const wchar_t* text;
    } cases[] = {
        {std::string("\xFF\xFE" "A\0", 4), KFILE_ENCODING_ANSI, L"A"},
        {std::string("\xFE\xFF\0A", 4), KFILE_ENCODING_ANSI, L"A"},
        {"\xEF\xBB\xBF" "A", KFILE_ENCODING_ANSI, L"A"},
        {"\xEF\xBB\xBF", KFILE_ENCODING_ANSI, L""},
        {std::string("h\0e\0l\0l\0o\0 \0w\0o\0r\0l\0d\0", 22), KFILE_ENCODING_ANSI, L"hello world"},
        {"plain text", KFILE_ENCODING_ANSI, L"plain text"},
        {"plain text", 0, L""},
        {"plain text", 5, L""},
        {"caf\xC3\xA9", KFILE_ENCODING_UTF8, L"caf\u00E9"},
        {"\xEF\xBB\xBF" "a\xC3(", KFILE_ENCODING_ANSI, L""}, // invalid UTF-8 decodes to nothing
        {std::string("ab\0cd", 5), KFILE_ENCODING_ANSI, L"ab"},
        {"", KFILE_ENCODING_UTF8, L""},
    };
    for (const Case& c : cases) {
        KWriteBytes(file, c.bytes);
        EXPECT_EQ(F::ReadTextFile(file, c.defaultEncoding), c.text) << Hex(c.bytes);
    }
}

TEST(TextFiles, ContentsInBuffers)
{
    struct Decode {
        std::string bytes;
        int defaultEncoding;
        const wchar_t* text;
        // Big-endian content is swapped in place: FE FF 00 41 becomes FE FF 41 00, with the mark
        // left as it was. A buffer decoded once therefore no longer holds what its mark says.
        std::string after; // the buffer afterwards
    } decodes[] = {
        {std::string("\xFF\xFE" "A\0", 4), KFILE_ENCODING_ANSI, L"A", std::string("\xFF\xFE" "A\0", 4)},
        {std::string("\xFE\xFF\0A", 4), KFILE_ENCODING_ANSI, L"A", std::string("\xFE\xFF" "A\0", 4)},
        {"\xEF\xBB\xBF" "A", KFILE_ENCODING_ANSI, L"A", "\xEF\xBB\xBF" "A"},
        {"\xEF\xBB\xBF", KFILE_ENCODING_UTF16LE, L"", "\xEF\xBB\xBF"},
        {"plain", 0, L"", "plain"},
        {"plain", KFILE_ENCODING_ANSI, L"plain", "plain"},
        {"", KFILE_ENCODING_ANSI, L"", ""},
    };
    for (const Decode& d : decodes) {
        CKBufMalloc buffer(d.bytes.data(), static_cast<LONGLONG>(d.bytes.size()), true);
        EXPECT_EQ(CKFileUtilities::FileContentToString(buffer, d.defaultEncoding), d.text) << Hex(d.bytes);
        EXPECT_EQ(std::string(static_cast<const char*>(buffer.GetBuf()), static_cast<size_t>(buffer.GetSize())),
                  d.after);
        // Built anew from the row's bytes, because the first buffer may have been swapped by the
        // decoding above.
        CKBufHGlobal global(CKBufMalloc(d.bytes.data(), static_cast<LONGLONG>(d.bytes.size()), true));
        EXPECT_EQ(CKFileUtilities::FileContentToString(global, d.defaultEncoding), d.text) << Hex(d.bytes);
    }

    struct Encode {
        const wchar_t* text;
        int encoding;
        // Has no effect for ANSI, which has no mark: both rows give 41. With an empty text the
        // mark alone is written.
        bool mark;
        const char* bytes;
    } encodes[] = {
        {L"A", KFILE_ENCODING_UTF16LE, true, "FF FE 41 00"},  {L"A", KFILE_ENCODING_UTF16LE, false, "41 00"},
        {L"A", KFILE_ENCODING_UTF16BE, true, "FE FF 00 41"},  {L"A", KFILE_ENCODING_UTF8, true, "EF BB BF 41"},
        {L"A", KFILE_ENCODING_UTF8, false, "41"},             {L"A", KFILE_ENCODING_ANSI, true, "41"},
        {L"A", KFILE_ENCODING_ANSI, false, "41"},             {L"", KFILE_ENCODING_UTF16LE, true, "FF FE"},
    };
    for (const Encode& c : encodes) {
        CKBufMalloc buffer;
        CKFileUtilities::StringToFileContent(c.text, buffer, c.encoding, c.mark);
        EXPECT_EQ(Hex(std::string(static_cast<const char*>(buffer.GetBuf()), static_cast<size_t>(buffer.GetSize()))),
                  c.bytes);
    }
    CKBufMalloc kept("xy", 2, true);
    // The encoded text is added behind what the buffer holds: 2 old bytes, 2 of mark and 2 for the
    // letter make 6.
    CKFileUtilities::StringToFileContent(L"A", kept, KFILE_ENCODING_UTF16LE, true);
    EXPECT_EQ(Hex(std::string(static_cast<const char*>(kept.GetBuf()), 6)), "78 79 FF FE 41 00");
    CKException e = CatchK([&] { CKFileUtilities::StringToFileContent(L"A", kept, 7, true); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{1010, 1005}));
    // An unknown encoding is refused before the buffer changes, so the size is still 6.
    EXPECT_EQ(kept.GetSize(), 6);
}

TEST(TextFiles, WriteBufferToFile)
{
    KScratchFolder dir;
    const std::wstring file = dir / L"b.bin";
    CKBufMalloc empty;
    CKFileUtilities::WriteBufferToFile(empty, file);
    EXPECT_FALSE(KExists(file)); // nothing created

    KWriteBytes(file, "old contents");
    CKFileUtilities::WriteBufferToFile(empty, file);
    EXPECT_EQ(KReadBytes(file), "old contents"); // nothing replaced

    const std::string bytes("\x01\x00\x02\xFF", 4);
    CKBufMalloc buffer(bytes.data(), 4, true);
    // The new content is shorter than the old 12 bytes, so the comparison also proves that the
    // file was cut to 4.
    CKFileUtilities::WriteBufferToFile(buffer, file);
    EXPECT_EQ(KReadBytes(file), bytes);
    // Returns without an exception although the folder is missing. WriteTextFile behaves
    // differently: it builds the folder and reports its errors.
    CKFileUtilities::WriteBufferToFile(buffer, dir / L"no\\such\\folder.bin"); // not reported
}

TEST(TextFiles, Errors)
{
    KScratchFolder dir;
    CKException e = CatchK([&] { F::ReadTextFile(dir / L"missing.txt", KFILE_ENCODING_ANSI); });
    // The first code is the system's "file not found" as an HRESULT; the 1005 entries are added as
    // the exception passes outwards.
    EXPECT_EQ(KCodes(e), (std::vector<int>{static_cast<int>(0x80070002), 1005, 1005}));
    EXPECT_EQ(KEntryValue(e, 0, L"description"), CKException::GetSystemErrorMessage(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(e.GetValue(L"Filename"), dir / L"missing.txt");

    // Encoding 0 means "take it from the file", which works only for appending. A file that is
    // written anew has nothing to take it from.
    e = CatchK([&] { F::WriteTextFile(dir / L"w.txt", L"text", false, 0); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{1010, 1005, 1005, 1005}));
    EXPECT_EQ(e.GetValue(L"Filename"), dir / L"w.txt");
    EXPECT_EQ(e.GetValue(L"Content"), L"text");
    EXPECT_EQ(KEntryValue(e, 1, L"sourcefunction"), L"CKFileUtilities::StringToFileContent");
    EXPECT_EQ(KEntryValue(e, 3, L"sourcefunction"), L"CKFileUtilities::WriteTextFile");

    // The encoding is valid here; it is the path without a folder that is refused with 1010.
    e = CatchK([&] { F::WriteTextFile(L"bare.txt", L"x", false, KFILE_ENCODING_UTF16LE); });
    EXPECT_EQ(KCodes(e)[0], 1010);
}

TEST(TextFiles, FileThatEndsBeforeItsSize)
{
    // sysfs reports a size of one page for files that hold a few bytes: the read ends early, as
    // for a file that shrinks while it is read. The read must end with an error, not spin.
    const std::wstring file = L"Z:\\sys\\kernel\\mm\\transparent_hugepage\\enabled";
    const ULONGLONG size = F::GetFileSize(file);
    const std::string bytes = KReadBytes(file);
    // The case exists only if the reported size and the bytes really read differ. Elsewhere the
    // file is absent or both agree, and the test would prove nothing.
    if (size == 0 || bytes == "<missing>" || bytes.size() == size)
        GTEST_SKIP() << "no file whose content is shorter than its size";
    CKException e = CatchK([&] { F::ReadTextFile(file, KFILE_ENCODING_ANSI); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{static_cast<int>(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)), 1005, 1005}));
    EXPECT_EQ(e.GetValue(L"Filename"), file);
}

TEST(FileOperations, ReadOnlyAndDelete)
{
    KScratchFolder dir;
    const std::wstring file = dir / L"f.txt";
    KWriteBytes(file, "x");
    F::SetFileReadonly(file, true);
    EXPECT_TRUE(IsReadOnly(file));
    F::SetFileReadonly(file, false);
    EXPECT_FALSE(IsReadOnly(file));

    CKException e = CatchK([&] { F::SetFileReadonly(dir / L"missing", true); });
    // This 2 is the runtime's errno, not an HRESULT, and no 1005 follows it. Code that looks for a
    // missing file by 0x80070002 does not match it.
    EXPECT_EQ(KCodes(e), std::vector<int>{2});
    EXPECT_EQ(KEntryValue(e, 0, L"description"), std::wstring(_wcserror(2)));

    F::SetFileReadonly(file, true);
    e = CatchK([&] { F::DeleteFileW(file, false); });
    // Without the flag a read-only file is refused with "access denied" (0x80070005), and 2012 is
    // added on top. With true, the attribute is cleared first and the deletion works.
    EXPECT_EQ(KCodes(e), (std::vector<int>{static_cast<int>(0x80070005), 2012, 1005}));
    EXPECT_EQ(e.GetValue(L"File"), file);
    EXPECT_TRUE(KExists(file));
    F::DeleteFileW(file, true);
    EXPECT_FALSE(KExists(file));

    // Clearing the attribute of a missing file is where the failure shows.
    e = CatchK([&] { F::DeleteFileW(file, true); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{2, 1005}));
    e = CatchK([&] { F::DeleteFileW(file, false); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{static_cast<int>(0x80070002), 2012, 1005}));
}

TEST(FileOperations, CopyAndMove)
{
    KScratchFolder dir;
    const std::wstring src = dir / L"src.txt";
    const std::wstring dst = dir / L"dst.txt";
    const std::wstring missing = dir / L"missing.txt";

    struct Case {
        const char* what;
        bool move;
        bool targetReadOnly;
        bool failIfExists;
        bool sourceMissing;
        int error; // 0: succeeds
    } cases[] = {
        {"copy over read-only target", false, true, false, false, 0},
        {"copy, target exists, fail flag", false, false, true, false, 2009},
        {"copy of a missing source keeps the target", false, true, false, true, 2009},
        {"move over read-only target", true, true, false, false, 0},
        {"move, target exists, fail flag", true, false, true, false, 2008},
        {"move of a missing source keeps the target", true, false, false, true, 2008},
    };
    for (const Case& c : cases) {
        // Every row starts from an empty folder, so a moved source or a read-only target of the
        // row before has no influence.
        KScratchFolder::RemoveTree(dir.Path());
        CreateDirectoryW(dir.Path().c_str(), nullptr);
        if (!c.sourceMissing)
            KWriteBytes(src, "new content");
        KWriteBytes(dst, "old");
        if (c.targetReadOnly)
            SetFileAttributesW(dst.c_str(), FILE_ATTRIBUTE_READONLY);
        const std::wstring from = c.sourceMissing ? missing : src;
        auto run = [&] {
            if (c.move)
                F::MoveFileW(from, dst, c.failIfExists);
            else
                F::CopyFileW(from, dst, c.failIfExists);
        };
        if (c.error == 0) {
            run();
            EXPECT_EQ(KReadBytes(dst), "new content") << c.what;
            EXPECT_EQ(KExists(src), !c.move) << c.what;
        } else {
            CKException e = CatchK(run);
            ASSERT_EQ(KEntryCount(e), 3u) << c.what;
            // A failed HRESULT has its top bit set and is negative as an int. The exact cause
            // differs between the rows, so only the sign is checked.
            EXPECT_LT(KEntryCode(e, 0), 0) << c.what;
            EXPECT_EQ(KEntryCode(e, 1), c.error) << c.what;
            EXPECT_EQ(e.GetValue(L"SrcFile"), from);
            EXPECT_EQ(e.GetValue(L"DstFile"), dst);
            EXPECT_EQ(KReadBytes(dst), "old") << c.what;
            // A failure must leave the target with its attribute as well as its content, also in
            // the row where the read-only target would have been overwritten.
            EXPECT_EQ(IsReadOnly(dst), c.targetReadOnly) << c.what;
        }
    }

    // Onto itself, under another spelling of the same name: nothing is lost.
    KScratchFolder::RemoveTree(dir.Path());
    CreateDirectoryW(dir.Path().c_str(), nullptr);
    KWriteBytes(src, "keep me");
    // Slash and upper case make the strings differ while they name one file, so comparing the
    // paths as text would not notice it. Emptying the target first would destroy the source.
    F::CopyFileW(src, dir.Path() + L"/SRC.TXT", false);
    EXPECT_EQ(KReadBytes(src), "keep me");
    F::MoveFileW(src, dir / L"SRC.txt", false);
    EXPECT_EQ(KReadBytes(dir / L"SRC.txt"), "keep me");
    // Nothing but the target is left behind.
    F::CopyFileW(dir / L"SRC.txt", dst, false);
    // The second copy meets an existing target, the first one did not, so both ways are checked
    // for leftovers.
    F::CopyFileW(dir / L"SRC.txt", dst, false);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir.Path() + L"\\*").c_str(), &data);
    int count = 0;
    do {
        // Leaves out "." and "..", and with them any other name that begins with a dot. SRC.txt
        // and dst.txt remain, which makes 2.
        count += data.cFileName[0] != L'.';
    } while (FindNextFileW(find, &data));
    FindClose(find);
    EXPECT_EQ(count, 2);
}

TEST(FileOperations, SizeAndTime)
{
    KScratchFolder dir;
    const std::wstring file = dir / L"f.bin";
    KWriteBytes(file, std::string(12345, 'x'));
    EXPECT_EQ(F::GetFileSize(file), 12345u);
    // A missing file has size 0, just like an empty one, so the size cannot tell whether a file
    // exists.
    EXPECT_EQ(F::GetFileSize(dir / L"missing"), 0u);

    SYSTEMTIME st = {};
    st.wYear = 2011;
    st.wMonth = 3;
    st.wDay = 31;
    st.wHour = 8;
    st.wMinute = 9;
    st.wSecond = 10;
    // The half second checks that fractions of a second survive the conversion to DATE and back.
    st.wMilliseconds = 500;
    const DATE date = CKTime::SystemTimeToVariantTime(st);
    // Wine keeps no creation time of its own (the Unix file has none): last access and last write.
    for (int which = 1; which < 3; ++which) {
        F::SetFileTime(file, which, date);
        HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        FILETIME t[3];
        GetFileTime(h, &t[0], &t[1], &t[2]);
        CloseHandle(h);
        SYSTEMTIME back;
        FileTimeToSystemTime(&t[which], &back);
        EXPECT_EQ(back.wYear, 2011);
        // Read back without any time zone conversion, so SetFileTime has to take the date as UTC;
        // a local time would shift the hour.
        EXPECT_EQ(back.wHour, 8);
        EXPECT_EQ(back.wSecond, 10);
        EXPECT_EQ(back.wMilliseconds, 500) << which;
    }
    CKException e = CatchK([&] { F::SetFileTime(file, 3, date); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{1010, 1005}));
    // The selector 3 is wrong here too, but the missing file is reported: the file is opened
    // before the selector is checked.
    e = CatchK([&] { F::SetFileTime(dir / L"missing", 3, date); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{static_cast<int>(0x80070002), 1016, 1005}));
    EXPECT_EQ(e.GetValue(L"File"), dir / L"missing");
}

TEST(FileOperations, DeleteDirectory)
{
    KScratchFolder dir;
    EXPECT_FALSE(F::DeleteDirectory(dir / L"missing"));

    const std::wstring tree = dir / L"tree";
    F::BuildDirectory(tree + L"\\a\\b");
    F::BuildDirectory(tree + L"\\c");
    KWriteBytes(tree + L"\\top.txt", "1");
    KWriteBytes(tree + L"\\a\\b\\deep.txt", "2");
    KWriteBytes(tree + L"\\c\\ro.txt", "3");
    // A read-only file inside the tree must not stop the deletion.
    SetFileAttributesW((tree + L"\\c\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(F::DeleteDirectory(tree));
    EXPECT_FALSE(KExists(tree));

    // A file that cannot be deleted (held open without delete sharing) makes it false.
    F::BuildDirectory(tree + L"\\x");
    KWriteBytes(tree + L"\\x\\held.txt", "4");
    HANDLE held = CreateFileW((tree + L"\\x\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(F::DeleteDirectory(tree));
    CloseHandle(held);
    // A failed attempt does no lasting harm: once the handle is closed, a second call removes what
    // was left.
    EXPECT_TRUE(F::DeleteDirectory(tree));
}

TEST(FileOperations, DeleteDirectoryStaysInsideTheTree)
{
    KScratchFolder dir;
    const std::wstring tree = dir / L"tree";
    const std::wstring outside = dir / L"outside";
    F::BuildDirectory(tree);
    F::BuildDirectory(outside);
    KWriteBytes(outside + L"\\precious.txt", "keep");
    const std::string unixOutside = UnixName(outside);
    const std::string unixLink = UnixName(tree) + "/link";
    if (unixOutside.empty())
        GTEST_SKIP() << "needs Wine to make a symbolic link";
    // Widening character by character is enough for plain ASCII paths. The names are not quoted,
    // so they must not contain spaces.
    const std::wstring line = L"/bin/ln -s " + std::wstring(unixOutside.begin(), unixOutside.end()) + L" " +
                              std::wstring(unixLink.begin(), unixLink.end());
    ASSERT_TRUE(RunUnix(L"Z:\\bin\\ln", line));
    // RunUnix does not tell whether the program has finished, so this leaves time for the link to
    // appear.
    Sleep(100);
    // Proves that the link leads to the outside file. Without this, the checks below would pass
    // even if nothing had been linked.
    ASSERT_TRUE(KExists(tree + L"\\link\\precious.txt"));

    // Windows removes the link with the tree; Wine 8 cannot remove a Unix link at all, so there the
    // result is false. Either way nothing outside the tree is touched.
    const bool removed = F::DeleteDirectory(tree);
    // The result may be either value, but it has to agree with whether the tree is really gone.
    EXPECT_EQ(removed, !KExists(tree));
    EXPECT_EQ(KReadBytes(outside + L"\\precious.txt"), "keep");

    // A tree that is itself a link: the link may go, its target stays.
    const std::string unixTreeLink = UnixName(dir.Path()) + "/treelink";
    ASSERT_TRUE(RunUnix(L"Z:\\bin\\ln", L"/bin/ln -s " + std::wstring(unixOutside.begin(), unixOutside.end()) +
                                            L" " + std::wstring(unixTreeLink.begin(), unixTreeLink.end())));
    Sleep(100);
    ASSERT_TRUE(KExists(dir / L"treelink\\precious.txt"));
    EXPECT_EQ(F::DeleteDirectory(dir / L"treelink"), !KExists(dir / L"treelink"));
    EXPECT_EQ(KReadBytes(outside + L"\\precious.txt"), "keep");

    // The links are removed from the Unix side before dir goes out of scope, as Wine may be unable
    // to delete them. The rm command takes away the links, not their targets, and -f keeps it
    // quiet about those already gone.
    RunUnix(L"Z:\\bin\\rm", L"/bin/rm -f " + std::wstring(unixLink.begin(), unixLink.end()) + L" " +
                                   std::wstring(unixTreeLink.begin(), unixTreeLink.end()));
    Sleep(100);
}
