#include <gtest/gtest.h>

#include "KFile.h"
#include "KTestSupport.h"

TEST(File, OpenAndWrite)
{
    KScratchFolder dir;

    CKFile never;
    CKException e = CatchK([&] { never.WriteBytes("abc", 3); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{2006, 1005, 1005}));
    EXPECT_EQ(KEntryValue(e, 0, L"description"), L"File not open.");
    EXPECT_EQ(KEntryValue(e, 1, L"sourcefunction"), L"CKFile::CheckFileOpen");
    EXPECT_EQ(KEntryValue(e, 2, L"sourcefunction"), L"CKFile::WriteBytes");

    {
        CKFile missing;
        e = CatchK([&] { missing.Open(dir / L"missing.bin", false); });
        EXPECT_EQ(KCodes(e), (std::vector<int>{static_cast<int>(0x80070002), 1005, 1005}));
        EXPECT_EQ(e.GetValue(L"File"), dir / L"missing.bin");
        // Still closed: a write says so, and the destructor has nothing to do.
        EXPECT_EQ(KCodes(CatchK([&] { missing.WriteBytes("x", 1); }))[0], 2006);
    }

    struct Case {
        const wchar_t* name;
        std::string before; // "-" for no file
        std::string write;
        std::string after;
    } cases[] = {
        {L"new\\folders\\made.bin", "-", "abc", "abc"},
        {L"ten.bin", "0123456789", "xyz", "xyz3456789"},
        {L"empty.bin", "", "", ""},
    };
    for (const Case& c : cases) {
        const std::wstring path = dir / c.name;
        if (c.before != "-")
            KWriteBytes(path, c.before);
        {
            CKFile file;
            file.Open(path, true);
            EXPECT_EQ(file.WriteBytes(c.write.data(), static_cast<int>(c.write.size())),
                      static_cast<int>(c.write.size()));
        }
        EXPECT_EQ(KReadBytes(path), c.after) << c.name;
    }

    // Opening to read an existing file works; writing to it then fails with the runtime's error.
    CKFile reader;
    reader.Open(dir / L"ten.bin", false);
    e = CatchK([&] { reader.WriteBytes("q", 1); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{EBADF, 1005}));
    EXPECT_EQ(KReadBytes(dir / L"ten.bin"), "xyz3456789");

    // The runtime refuses a folder as a file: errno and its text, after two ladders.
    CKFile writer;
    e = CatchK([&] { writer.Open(dir / L"new", true); });
    ASSERT_EQ(KEntryCount(e), 3u);
    EXPECT_GT(KEntryCode(e, 0), 0);
    EXPECT_EQ(KEntryValue(e, 0, L"description"), std::wstring(_wcserror(KEntryCode(e, 0))));
    EXPECT_EQ(KEntryValue(e, 2, L"sourcefunction"), L"CKFile::Open");
}
