// The phone file system against a simulated phone.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "KBufMalloc.h"
#include "KVEXAFileSystem.h"
#include "KVexaAPI.h"
#include "VexaTestSupport.h"

namespace {

struct Progress : IVolAPINotify {
    struct Report {
        DWORD operation, state, done, total;
    };
    std::mutex lock;
    std::vector<Report> reports;
    LONG __stdcall OnFSOperationState(DWORD operation, DWORD state, DWORD done, DWORD total) override
    {
        std::lock_guard<std::mutex> hold(lock);
        reports.push_back({operation, state, done, total});
        return 0;
    }
    LONG __stdcall OnFSConnectionLost(DWORD) override { return 0; }
};

int EntryCode(const CKException& e)
{
    int code = 0;
    e.TryGetErrorCode(code);
    return code;
}

class FileSystem : public VexaPhoneTest {
protected:
    CKVEXAFileSystem* Fs() { return m_root.GetFileSystem(L"SN1", 1); }
    std::wstring Handle() { return std::to_wstring(Fs()->GetHandle()); }
    void TearDown() override
    {
        m_root.Uninitialize();
        VexaPhoneTest::TearDown();
    }
    CKVexaAPI m_root;
};

TEST_F(FileSystem, ConnectsOncePerPhone)
{
    m_sim.AddPhone(L"SN2", L"Phone two");
    m_root.GetFileSystem(L"SN1", 1);
    m_root.GetFileSystem(L"SN1", 8); // same phone, other medium: the open connection stays
    std::wstring log = m_sim.CallLog();
    EXPECT_EQ(CountOf(log, L"VEXAOpenFS("), 1u);
    EXPECT_EQ(CountOf(log, L"VolAPI_Initialize("), 1u);
    m_sim.ClearCallLog();
    m_root.GetFileSystem(L"SN2", 1);
    log = m_sim.CallLog();
    EXPECT_LT(log.find(L"VEXACloseFS("), log.find(L"VEXAOpenFS(SN2"));
    EXPECT_LT(log.find(L"VolAPI_Terminate("), log.find(L"VEXAOpenFS(SN2"));
    m_root.Uninitialize();

    // A failed open gives its reference back and keeps the serial number.
    m_sim.ClearCallLog();
    EXPECT_THROW(m_root.GetFileSystem(L"NOPE", 1), CKException);
    log = m_sim.CallLog();
    EXPECT_EQ(CountOf(log, L"VolAPI_Initialize("), 1u);
    EXPECT_EQ(CountOf(log, L"VolAPI_Terminate("), 1u);
}

TEST_F(FileSystem, FoldersAreTestedAndBuilt)
{
    CreateDirectoryW((m_phone + L"\\C\\data").c_str(), nullptr);
    Fs()->SetCurrentFolder(L"C:\\data");
    EXPECT_EQ(Fs()->GetCurrentFolder(), L"\\\\C:\\data");
    EXPECT_FALSE(Fs()->FolderExists(L"C:\\none"));
    EXPECT_TRUE(Fs()->FolderExists(L"\\\\Memory card\\"));
    EXPECT_EQ(Fs()->GetCurrentFolder(), L"\\\\C:\\data");

    m_sim.ClearCallLog();
    Fs()->BuildDirectory(L"C:\\data\\sync\\temp");
    EXPECT_TRUE(PathExists(m_phone + L"\\C\\data\\sync\\temp"));
    std::wstring log = m_sim.CallLog();
    size_t sync = log.find(L"VEXACreateFolder(" + Handle() + L",sync,\\\\C:\\data)");
    size_t temp = log.find(L"VEXACreateFolder(" + Handle() + L",temp,\\\\C:\\data\\sync)");
    ASSERT_NE(sync, std::wstring::npos);
    ASSERT_NE(temp, std::wstring::npos);
    EXPECT_LT(sync, temp);
    EXPECT_EQ(CountOf(log, L"VEXACreateFolder("), 2u);

    // Below a folder drive the recursion keeps the phone form.
    Fs()->BuildDirectory(L"\\\\Memory card\\a\\b");
    EXPECT_TRUE(PathExists(m_phone + L"\\Memory card\\a\\b"));
    m_sim.ClearCallLog();
    Fs()->BuildDirectory(L"\\\\Memory card\\a\\c");
    EXPECT_TRUE(PathExists(m_phone + L"\\Memory card\\a\\c"));
    EXPECT_EQ(CountOf(m_sim.CallLog(), L"VEXACreateFolder("), 1u) << m_sim.CallLog();

    m_sim.ClearCallLog();
    Fs()->BuildDirectory(L"single");
    EXPECT_EQ(CountOf(m_sim.CallLog(), L"VEXACreateFolder("), 0u);

    // A folder that the test missed but that is there is no failure.
    m_sim.InjectResult(L"VEXASetCurrentFolder", 0x80500005);
    EXPECT_NO_THROW(Fs()->BuildDirectory(L"C:\\data"));

    try {
        Fs()->CreateFolder(L"data", L"C:\\");
        FAIL() << "an existing folder was created";
    } catch (CKException& e) {
        EXPECT_EQ(EntryCode(e), static_cast<int>(0x80500004));
        EXPECT_EQ(e.GetValue(L"TargetPath"), L"C:\\");
        EXPECT_EQ(e.GetValue(L"FolderName"), L"data");
    }
}

TEST_F(FileSystem, CopiesBothWaysWithProgressThatEndsAtTheTotal)
{
    std::string content(5 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    WriteBytes(m_pc + L"\\video.bin", content);
    Fs()->BuildDirectory(L"C:\\data");
    Progress progress;
    Fs()->StartListening(&progress);
    Fs()->CopyFileW(0x14, L"video.bin", m_pc, L"C:\\data\\");
    Fs()->StopListening();
    EXPECT_EQ(ReadBytes(m_phone + L"\\C\\data\\video.bin"), content);
    ASSERT_GE(progress.reports.size(), 2u);
    for (size_t i = 1; i < progress.reports.size(); ++i)
        EXPECT_GE(progress.reports[i].done, progress.reports[i - 1].done);
    EXPECT_EQ(progress.reports.back().operation, 512u);
    EXPECT_EQ(progress.reports.back().state, 100u);
    EXPECT_EQ(progress.reports.back().done, content.size());
    EXPECT_EQ(progress.reports.back().total, content.size());

    std::wstring back = m_pc + L"\\back";
    CreateDirectoryW(back.c_str(), nullptr);
    Fs()->CopyFileW(0x12, L"VIDEO.BIN", L"c:\\DATA", back);
    EXPECT_EQ(ReadBytes(back + L"\\VIDEO.BIN"), content);
    EXPECT_TRUE(Fs()->FileExists(L"video.bin", L"C:\\data"));
    Fs()->DeleteFileW(L"video.bin", L"C:\\data\\");
    EXPECT_FALSE(Fs()->FileExists(L"video.bin", L"C:\\data"));
}

TEST_F(FileSystem, CopyOptionsChooseThePhonePaths)
{
    struct Case {
        DWORD options;
        const wchar_t* source;
        const wchar_t* target;
    } cases[] = {
        {0x12, L"\\\\C:\\src", L"D:\\dst\\"},
        {0x14, L"C:\\src\\", L"\\\\D:\\dst"},
        {0x08, L"\\\\C:\\src", L"\\\\D:\\dst"},
        {0x00, L"C:\\src\\", L"D:\\dst\\"},
    };
    for (const Case& c : cases) {
        m_sim.ClearCallLog();
        m_sim.InjectResult(L"VEXACopyFile", 0x80400004);
        EXPECT_THROW(Fs()->CopyFileW(c.options, L"f", L"C:\\src\\", L"D:\\dst\\"), CKException);
        wchar_t hex[16];
        swprintf(hex, 16, L"0x%X", c.options);
        std::wstring expected = L"VEXACopyFile(" + Handle() + L"," + hex + L",f," + c.source + L"," + c.target + L")";
        EXPECT_NE(m_sim.CallLog().find(expected), std::wstring::npos) << expected << "\n" << m_sim.CallLog();
    }
}

TEST_F(FileSystem, CancelFromAnotherThread)
{
    EXPECT_NO_THROW(Fs()->Cancel()); // nothing running
    WriteBytes(m_pc + L"\\slow.bin", std::string(16 * 1024 * 1024, 's'));
    m_sim.SetCopyDelay(300); // a window of seconds for the canceller, however busy the machine
    CKVEXAFileSystem* fs = Fs();
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        Sleep(150);
        while (!done) {
            try {
                fs->Cancel();
            } catch (...) {
            }
            Sleep(30);
        }
    });
    try {
        fs->CopyFileW(0x14, L"slow.bin", m_pc, L"C:\\");
        ADD_FAILURE() << "the copy was not cancelled";
    } catch (CKException& e) {
        EXPECT_TRUE(e.HasValue(L"VEXAPI_errorcode", static_cast<int>(0x80100020)));
        EXPECT_EQ(e.GetValue(L"File"), L"slow.bin");
    }
    done = true;
    canceller.join();
    EXPECT_FALSE(PathExists(m_phone + L"\\C\\slow.bin"));
}

TEST_F(FileSystem, ALostConnectionLeavesNoPartialFileOnEitherSide)
{
    std::string content(3 * 1024 * 1024, 'n');
    WriteBytes(m_pc + L"\\new.bin", content);
    WriteBytes(m_phone + L"\\C\\new.bin", "old");
    m_sim.LoseConnectionAfter(1024 * 1024 + 10);
    try {
        Fs()->CopyFileW(0x14, L"new.bin", m_pc, L"C:\\");
        ADD_FAILURE() << "the copy survived a lost connection";
    } catch (CKException& e) {
        EXPECT_EQ(EntryCode(e), 47006);
        EXPECT_EQ(e.GetValue(L"TargetPath"), L"C:\\");
    }
    EXPECT_EQ(ReadBytes(m_phone + L"\\C\\new.bin"), "old");
    EXPECT_FALSE(PathExists(m_phone + L"\\C\\new.bin.vexapart"));
    // A lost connection is an error, not a missing file.
    EXPECT_THROW(Fs()->FileExists(L"new.bin", L"C:\\"), CKException);

    m_root.ClearFileSystem(L"SN1");
    WriteBytes(m_phone + L"\\C\\phone.bin", content);
    m_sim.LoseConnectionAfter(2 * 1024 * 1024);
    try {
        Fs()->CopyFileW(0x12, L"phone.bin", L"C:\\", m_pc);
        ADD_FAILURE() << "the copy survived a lost connection";
    } catch (CKException& e) {
        EXPECT_EQ(EntryCode(e), 47006);
    }
    EXPECT_FALSE(PathExists(m_pc + L"\\phone.bin"));
    EXPECT_FALSE(PathExists(m_pc + L"\\phone.bin.vexapart"));
}

TEST_F(FileSystem, MissingFilesAndFoldersAreAnswersNotErrors)
{
    WriteBytes(m_phone + L"\\C\\here.txt", "x");
    EXPECT_TRUE(Fs()->FileExists(L"HERE.TXT", L"C:\\"));
    EXPECT_FALSE(Fs()->FileExists(L"gone.txt", L"C:\\"));
    EXPECT_FALSE(Fs()->FileExists(L"here.txt", L"C:\\missing\\"));
    m_sim.SetPhoneValue(L"SN1", L"Drive2", L"Present", L"0");
    EXPECT_FALSE(Fs()->FileExists(L"here.txt", L"\\\\Memory card\\"));
}

TEST_F(FileSystem, LibraryCodesBecomeTheSystemsErrors)
{
    struct Case {
        DWORD code;
        int entryCode;
    } cases[] = {
        {0x80300001, 47005}, {0x80200006, 47006}, {0x80100022, static_cast<int>(0x80100022)},
        {0x80500004, static_cast<int>(0x80500004)}, {0x80400004, 47001}, {0x80100101, 47001},
    };
    for (const Case& c : cases) {
        m_sim.InjectResult(L"VEXADeleteFile", c.code);
        try {
            Fs()->DeleteFileW(L"f.txt", L"C:\\data\\");
            ADD_FAILURE() << std::hex << c.code;
        } catch (CKException& e) {
            EXPECT_EQ(EntryCode(e), c.entryCode) << std::hex << c.code;
            EXPECT_EQ(e.GetValue(L"VEXAPI_errordesc"), CKVexaAPI::GetErrorDescription(c.code));
            EXPECT_EQ(e.GetValue(L"TargetPath"), L"C:\\data\\");
            EXPECT_EQ(e.GetLastEntry(false)->GetChildValue(L"sourcefunction")->c_str(),
                      std::wstring(L"CKVEXAFileSystem::DeleteFileW"));
        }
    }
    // Memory full from the phone itself.
    WriteBytes(m_pc + L"\\big.bin", std::string(4096, 'b'));
    m_sim.LimitFreeMemory(L"SN1", L"C:", 100);
    try {
        Fs()->CopyFileW(0x14, L"big.bin", m_pc, L"C:\\");
        ADD_FAILURE() << "a full phone took the file";
    } catch (CKException& e) {
        EXPECT_EQ(EntryCode(e), 47005);
        EXPECT_TRUE(e.HasValue(L"VEXAPI_errorcode", static_cast<int>(0x80300001)));
    }
    EXPECT_FALSE(PathExists(m_phone + L"\\C\\big.bin"));
}

TEST_F(FileSystem, WritesAndReadsWholeFiles)
{
    std::string text = "BEGIN:VCARD\r\nN:Doe\r\nEND:VCARD\r\n";
    CKBufMalloc out(text.data(), static_cast<LONGLONG>(text.size()), true);
    Fs()->BuildDirectory(L"C:\\data");
    Fs()->WriteFile(L"card.vcf", L"C:\\data\\", out);
    EXPECT_EQ(ReadBytes(m_phone + L"\\C\\data\\card.vcf"), text);
    CKBufMalloc in;
    Fs()->ReadFile(L"CARD.VCF", L"C:\\data", in, 0);
    ASSERT_EQ(in.GetSize(), static_cast<LONGLONG>(text.size()));
    EXPECT_EQ(std::string(static_cast<const char*>(in.GetBuf()), text.size()), text);

    m_sim.ClearCallLog();
    CKBufMalloc empty;
    Fs()->WriteFile(L"empty.txt", L"C:\\data", empty);
    EXPECT_NE(m_sim.CallLog().find(L"VEXAAllocFileDataMemory(0)"), std::wstring::npos);
    EXPECT_EQ(ReadBytes(m_phone + L"\\C\\data\\empty.txt"), "");

    m_sim.InjectResult(L"VEXAAllocFileDataMemory", 1);
    try {
        Fs()->WriteFile(L"x.txt", L"C:\\data", out);
        ADD_FAILURE() << "written without library memory";
    } catch (CKException& e) {
        EXPECT_EQ(EntryCode(e), 47004);
        EXPECT_EQ(e.GetValue(L"description"), L"Failed to allocate VEXAPI memory.");
        EXPECT_EQ(e.GetValue(L"VEXAPI_errorcode"), L"");
    }
    m_sim.LimitFreeMemory(L"SN1", L"C:", 5);
    try {
        Fs()->WriteFile(L"x.txt", L"C:\\data", out);
        ADD_FAILURE() << "a full phone took the file";
    } catch (CKException& e) {
        EXPECT_EQ(EntryCode(e), 47005);
        EXPECT_EQ(e.GetValue(L"Filename"), L"x.txt");
        EXPECT_EQ(e.GetValue(L"TargetPath"), L"C:\\data");
    }
    EXPECT_FALSE(PathExists(m_phone + L"\\C\\data\\x.txt"));
}

TEST_F(FileSystem, AFailedReadHandsOutNoBytes)
{
    WriteBytes(m_phone + L"\\C\\long.bin", std::string(3 * 1024 * 1024, 'l'));
    CKBufMalloc buffer("stale", 5, true);
    m_sim.LoseConnectionAfter(10);
    try {
        Fs()->ReadFile(L"long.bin", L"C:\\", buffer, 0);
        ADD_FAILURE() << "read over a lost connection";
    } catch (CKException& e) {
        EXPECT_EQ(EntryCode(e), 47006);
        EXPECT_EQ(e.GetValue(L"Filename"), L"long.bin");
        EXPECT_EQ(e.GetValue(L"SourcePath"), L"C:\\");
    }
    EXPECT_EQ(buffer.GetSize(), 0);
    m_root.ClearFileSystem(L"SN1");
    CKBufMalloc again("stale", 5, true);
    EXPECT_THROW(Fs()->ReadFile(L"none.bin", L"C:\\", again, 0), CKException);
    EXPECT_EQ(again.GetSize(), 0);
}

} // namespace
