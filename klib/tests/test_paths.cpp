/*
 * Checks the path helpers from pure text work up to calls that touch the disk. The first two tests
 * split, join and convert strings through tables of input and expected output. The later ones
 * create real files and folders in a scratch folder and compare what the helpers report or build.
 * Failures are caught as exceptions whose entries are checked in order: the cause comes first, and
 * code 1005 marks the trace step added after it.
 */
#include <gtest/gtest.h>

#include <shlobj.h>

#include "KFileUtilities.h"
#include "KTestSupport.h"

using F = CKFileUtilities;

TEST(Paths, SplitAndJoin)
{
    // The last separator of either kind ends the folder, and the last dot in the name starts the
    // extension, so "a.tar.gz" splits into "a.tar" and ".gz". Dots in the folder do not count. A
    // name whose only dot comes first, like ".profile", has neither stem nor extension.
    struct Case {
        const wchar_t* path;
        const wchar_t* name;
        const wchar_t* folder;
        const wchar_t* stem;
        const wchar_t* extension;
    } cases[] = {
        {L"C:\\dir\\", L"", L"C:\\dir\\", L"", L""},
        {L"file.txt", L"file.txt", L"", L"file", L".txt"},
        {L"a/b\\c", L"c", L"a/b\\", L"c", L""},
        {L"C:\\dir\\f.txt", L"f.txt", L"C:\\dir\\", L"f", L".txt"},
        {L"a.tar.gz", L"a.tar.gz", L"", L"a.tar", L".gz"},
        {L".profile", L".profile", L"", L"", L""},
        {L"C:\\d\\.profile", L".profile", L"C:\\d\\", L"", L""},
        {L"C:\\d.x\\file", L"file", L"C:\\d.x\\", L"file", L""},
        {L"C:\\d\\name.", L"name.", L"C:\\d\\", L"name", L"."},
        {L"C:\\d\\a.b.c", L"a.b.c", L"C:\\d\\", L"a.b", L".c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(F::GetFilenameFromPath(c.path), c.name) << c.path;
        EXPECT_EQ(F::GetPathFromFilename(c.path), c.folder) << c.path;
        EXPECT_EQ(F::GetFilenameWithoutExtension(c.path), c.stem) << c.path;
        EXPECT_EQ(F::GetFileExtension(c.path), c.extension) << c.path;
    }

    // One leading separator of the second part is dropped, and a backslash goes in if the first
    // part does not end in a separator. So "x" and "/y" give "x\y", while a second part with two
    // backslashes keeps both in the result. An empty second part adds nothing.
    struct Join {
        const wchar_t* first;
        const wchar_t* second;
        const wchar_t* result;
    } joins[] = {
        {L"C:\\a", L"\\b", L"C:\\a\\b"}, {L"C:\\a\\", L"b", L"C:\\a\\b"}, {L"C:\\a/", L"b", L"C:\\a/b"},
        {L"C:\\a", L"\\\\b", L"C:\\a\\\\b"}, {L"C:\\a", L"", L"C:\\a"},   {L"", L"", L""},
        {L"x", L"/y", L"x\\y"},
    };
    for (const Join& j : joins)
        EXPECT_EQ(F::ConcatPathname(j.first, j.second), j.result) << j.first << L" + " << j.second;
    // An empty first part is accepted only together with an empty second one. The error records
    // both arguments, and the empty one must be present too instead of being left out.
    CKException e = CatchK([] { F::ConcatPathname(L"", L"b"); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{1010, 1005}));
    EXPECT_EQ(e.GetValue(CKException::CleanParameterName(L"CKFileUtilities::ConcatPathname() str2")), L"b");
    EXPECT_TRUE(e.HasValue(CKException::CleanParameterName(L"CKFileUtilities::ConcatPathname() str1"), L""));

    // The helper changes its argument in place, hence the loop over non-const rows. A slash at the
    // end already counts as a separator although a backslash is asked for, and an empty string
    // stays empty, as a lone separator would mean a root.
    struct Ensure {
        std::wstring in;
        const wchar_t* out;
    } ensures[] = {{L"", L""}, {L"C:\\a/", L"C:\\a/"}, {L"C:\\a", L"C:\\a\\"}};
    for (Ensure& en : ensures) {
        F::EnsurePathSeparatorAtEnd(en.in, L"\\");
        EXPECT_EQ(en.in, en.out);
    }
    EXPECT_EQ(F::SetPathSeparator(L"a/b\\c", L'\\'), L"a\\b\\c");
    EXPECT_EQ(F::SetPathSeparator(L"a/b\\c", L'/'), L"a/b/c");
}

TEST(Paths, LongPathForms)
{
    // Windows does not normalise a path behind "\\?\", so slashes must become backslashes before
    // the prefix goes on. For a network path "\\?\UNC\" takes the place of the two leading
    // backslashes. Relative paths get no prefix, and a path that has one already comes back
    // unchanged.
    struct Case {
        const wchar_t* path;
        bool relative;
        const wchar_t* unicode;
    } cases[] = {
        {L"", true, L""},
        {L"x\\y", true, L"x\\y"},
        {L"\\x", true, L"\\x"},
        {L"//srv/x", false, L"\\\\?\\UNC\\srv\\x"}, // relative by its text, a network path once separators are '\'
        {L"rel/x", true, L"rel\\x"},
        {L"C:x", false, L"\\\\?\\C:x"},
        {L"C:\\x", false, L"\\\\?\\C:\\x"},
        {L"C:/a/b", false, L"\\\\?\\C:\\a\\b"},
        {L"\\\\srv\\share\\f", false, L"\\\\?\\UNC\\srv\\share\\f"},
        {L"\\\\?\\C:\\x", false, L"\\\\?\\C:\\x"},
        {L"\\\\?\\UNC\\s\\x", false, L"\\\\?\\UNC\\s\\x"},
    };
    for (const Case& c : cases) {
        // The table holds the verdict for this path after conversion, while IsRelativePath judges
        // the raw text and says the opposite; that answer is checked after the loop.
        if (std::wstring(c.path) != L"//srv/x") {
            EXPECT_EQ(F::IsRelativePath(c.path), c.relative) << c.path;
        }
        EXPECT_EQ(F::GetUnicodePath(c.path), c.unicode) << c.path;
    }
    EXPECT_TRUE(F::IsRelativePath(L"//srv/x"));

    struct Remove {
        std::wstring in;
        const wchar_t* out;
    } removes[] = {{L"\\\\?\\UNC\\srv\\x", L"\\\\srv\\x"}, {L"\\\\?\\C:\\x", L"C:\\x"}, {L"C:\\x", L"C:\\x"}};
    for (Remove& r : removes)
        EXPECT_EQ(F::RemoveUnicodePath(r.in), r.out);
}

TEST(Paths, ExistenceAndSystemForms)
{
    KScratchFolder dir;
    // The spaces and the length do not fit the 8.3 pattern, so the short and the long form of this
    // name can differ.
    const std::wstring file = dir / L"a long file name.text";
    KWriteBytes(file, "x");

    EXPECT_TRUE(F::FileExists(file));
    // Folders count as existing too; IsDirectory is what tells the two apart.
    EXPECT_TRUE(F::FileExists(dir.Path()));
    EXPECT_FALSE(F::FileExists(dir / L"missing"));
    EXPECT_TRUE(F::IsDirectory(dir.Path()));
    EXPECT_TRUE(F::IsDirectory(dir.Path() + L"\\"));
    EXPECT_FALSE(F::IsDirectory(file));
    EXPECT_FALSE(F::IsDirectory(dir / L"missing"));
    EXPECT_TRUE(F::IsDirectory(L"Q:\\")); // a drive root is a folder without asking the system
    EXPECT_TRUE(F::IsDirectory(L"Q:/"));

    F::CheckFileExists(file);
    CKException e = CatchK([&] { F::CheckFileExists(dir / L"missing"); });
    // 0x80070002 is Windows error 2, file not found, in HRESULT form. As an int it is negative,
    // hence the cast.
    EXPECT_EQ(KCodes(e), (std::vector<int>{static_cast<int>(0x80070002), 1005}));
    EXPECT_EQ(e.GetValue(L"File"), dir / L"missing");
    EXPECT_EQ(KEntryValue(e, 0, L"description"), CKException::GetSystemErrorMessage(2));

    bool converted = false;
    const std::wstring shortForm = F::GetShortFilePath(file, converted);
    EXPECT_TRUE(converted);
    EXPECT_NE(shortForm.substr(0, 4), L"\\\\?\\");
    EXPECT_TRUE(KExists(shortForm));
    // Wine hands a "\\?\" name back as it was given, short components included; the prefix must go.
    EXPECT_EQ(F::GetLongFilePath(file), file);
    EXPECT_EQ(F::GetLongFilePath(L"\\\\?\\" + file), file);
    // The forward slashes show that a path which cannot be converted comes back character for
    // character. `converted` is still true from the call above, so the helper has to reset it.
    const std::wstring missing = dir.Path() + L"/nothing/here";
    EXPECT_EQ(F::GetShortFilePath(missing, converted), missing);
    EXPECT_FALSE(converted);

    const std::wstring temp = F::GetTempDirectory();
    EXPECT_EQ(temp.back(), L'\\');
    EXPECT_NE(temp.substr(0, 4), L"\\\\?\\");
    EXPECT_TRUE(F::IsDirectory(temp));
    const std::wstring appData = F::SHGetFolder(CSIDL_APPDATA);
    EXPECT_FALSE(appData.empty());
    EXPECT_TRUE(F::IsDirectory(appData));
}

TEST(Paths, ShortFormBeyondMaxPath)
{
    KScratchFolder dir;
    // So deep that even the short form is longer than MAX_PATH: the system reports the size it
    // needs instead of filling the buffer, and the conversion must not come back empty.
    std::wstring deep = dir.Path();
    // Thirty levels of 21 characters add 630 to the path. An 8.3 name with its separator takes up
    // to 9, so the short form still adds about 270, more than the 260 of MAX_PATH.
    for (int i = 0; i < 30; ++i) {
        deep += L"\\" + std::wstring(20, static_cast<wchar_t>(L'a' + i % 26));
        // CreateDirectoryW makes one level at a time and accepts a path of this length only with
        // the "\\?\" prefix.
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    }
    bool converted = false;
    const std::wstring shortForm = F::GetShortFilePath(deep, converted);
    EXPECT_TRUE(converted);
    EXPECT_GT(shortForm.size(), static_cast<size_t>(MAX_PATH));
    EXPECT_LT(shortForm.size(), deep.size());
    EXPECT_TRUE(F::IsDirectory(shortForm)) << shortForm;
    EXPECT_TRUE(F::FileExists(deep));
}

TEST(Paths, BuildDirectory)
{
    KScratchFolder dir;
    // `path` is what the helper gets and `made` is the folder that must exist afterwards. Slashes,
    // the long path prefix, and doubled or trailing separators must all lead to the plain form.
    // The rows run in order, as the second needs the folder made by the first.
    struct Case {
        std::wstring path;
        std::wstring made;
    } cases[] = {
        {dir / L"a\\b\\c", dir / L"a\\b\\c"},
        {dir / L"a\\b\\c", dir / L"a\\b\\c"}, // existing: nothing to do
        {dir.Path() + L"/s1/s2", dir / L"s1\\s2"},
        {L"\\\\?\\" + (dir / L"long\\x"), dir / L"long\\x"},
        {dir / L"t1\\\\t2\\", dir / L"t1\\t2"},
    };
    for (const Case& c : cases) {
        F::BuildDirectory(c.path);
        EXPECT_TRUE(F::IsDirectory(c.made)) << c.path;
    }

    const std::wstring file = dir / L"plain";
    KWriteBytes(file, "x");
    CKException e = CatchK([&] { F::BuildDirectory(file); });
    // A file in the place of the folder is noticed without a failed system call, so no system
    // entry comes before 2001.
    EXPECT_EQ(KCodes(e), (std::vector<int>{2001, 1005}));
    EXPECT_EQ(e.GetValue(L"Directory"), file);

    e = CatchK([] { F::BuildDirectory(L""); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{1010, 1005}));

    // Below a file nothing can be created: system text, inner trace, 2001, outer trace.
    e = CatchK([&] { F::BuildDirectory(file + L"\\sub"); });
    ASSERT_EQ(KEntryCount(e), 4u);
    // The system's code is checked only for its sign, since HRESULT failures are negative; which
    // error Windows reports is left open.
    EXPECT_LT(KEntryCode(e, 0), 0);
    EXPECT_EQ(KCodes(e)[1], 1005);
    EXPECT_EQ(KCodes(e)[2], 2001);
    EXPECT_EQ(KCodes(e)[3], 1005);
    EXPECT_EQ(e.GetValue(L"Directory"), file + L"\\sub");
    EXPECT_EQ(KEntryValue(e, 3, L"sourcefunction"), L"CKFileUtilities::BuildDirectory");

    // A relative path is built below the current folder.
    wchar_t current[MAX_PATH];
    // The current folder belongs to the whole process, so it is saved here and restored right
    // after the call. Windows also refuses to remove a folder that is some process's current one.
    GetCurrentDirectoryW(MAX_PATH, current);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.Path().c_str()));
    F::BuildDirectory(L"r1\\r2");
    SetCurrentDirectoryW(current);
    EXPECT_TRUE(F::IsDirectory(dir / L"r1\\r2"));
}
