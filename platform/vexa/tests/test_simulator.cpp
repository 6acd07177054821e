// The simulated connectivity library on its own: reached as the system reaches it, by the
// registered path and exported names.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QEvent.h"
#include "QEventTestSink.h"
#include "QItems.h"
#include "VexaRecords.h"
#include "VexaSimTest.h"

namespace {

// The casts check nothing, so F must match the export's parameters and its __stdcall convention
// exactly. The step through void* lets a FARPROC be turned into an unrelated function type without
// a compiler warning.
template <typename F> F Get(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The local variable and the exported name are the same token, so the name must be spelt as the
// library exports it. It needs m_sim in scope, which limits it to the fixture and its tests;
// Capability calls Get directly.
#define VEXA_FN(name, signature) auto name = Get<signature>(m_sim.Module(), #name)

// The vectors and total have no lock: they are filled on the library's thread and read by a test
// once VEXACopyFile has returned. A test that looks at them during a copy would need one.
struct Progress : IVolAPINotify {
    std::vector<DWORD> done, states;
    DWORD total = 0;
    std::atomic<int> lost{0};
    std::atomic<DWORD> thread{0};
    LONG __stdcall OnFSOperationState(DWORD, DWORD state, DWORD d, DWORD t) override
    {
        thread = GetCurrentThreadId();
        states.push_back(state);
        done.push_back(d);
        total = t;
        return 0;
    }
    LONG __stdcall OnFSConnectionLost(DWORD) override
    {
        ++lost;
        return 0;
    }
    LONG __stdcall OnFSNotify(DWORD, DWORD, DWORD, DWORD) override { return 0; }
};

// Opens a file system on a single phone, SN1, before each test. A call that names phone paths acts
// on plain folders below m_phone, so tests can check results or prepare files with ordinary file
// functions.
class Simulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.IsLoaded()) << "the library is not registered";
        // A fatal failure inside a helper returns only from the helper; the wrapper makes SetUp
        // stop as well, so the test body is not run on a half-built phone.
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(m_sim, L"vexa_sim_", m_root));
        VEXA_FN(VolAPI_Initialize, DWORD(__stdcall*)(DWORD, DWORD));
        VEXA_FN(VEXAOpenFS, DWORD(__stdcall*)(const wchar_t*, DWORD*, DWORD*, DWORD*));
        ASSERT_EQ(VolAPI_Initialize(32, 0), 0u);
        // media goes in as 1 and must come back as 16, so VEXAOpenFS reports the medium through
        // the same variable that carries the request.
        DWORD media = 1, device = 0;
        ASSERT_EQ(VEXAOpenFS(L"SN1", &media, &m_fs, &device), 0u);
        EXPECT_EQ(media, 16u);
        // Drives are subfolders here: \\C:\Data is m_phone\C\Data, while the card, addressed as E:
        // or Memory card, is m_phone\Memory card.
        m_phone = m_sim.PhoneFolder(L"SN1");
        m_pc = m_root + L"\\pc";
        CreateDirectoryW(m_pc.c_str(), nullptr);
    }
    // Runs even when SetUp stopped early, hence the test of m_fs. The handle is closed before the
    // library is terminated, and the folder tree goes last, when nothing should be using its
    // files.
    void TearDown() override
    {
        VEXA_FN(VEXACloseFS, DWORD(__stdcall*)(DWORD));
        VEXA_FN(VolAPI_Terminate, DWORD(__stdcall*)(DWORD));
        if (m_fs)
            VEXACloseFS(m_fs);
        VolAPI_Terminate(0);
        m_sim.ResetFaults();
        DeleteTree(m_root);
    }

    CVexaSimControl m_sim;
    std::wstring m_root, m_phone, m_pc;
    DWORD m_fs = 0;
};

TEST_F(Simulator, CopiesBothWaysWithProgressOnItsOwnThread)
{
    VEXA_FN(VEXACopyFile, DWORD(__stdcall*)(DWORD, DWORD, const wchar_t*, const wchar_t*, const wchar_t*));
    VEXA_FN(VEXARegisterFSNotifyIF, DWORD(__stdcall*)(DWORD, DWORD, IVolAPINotify*));
    // 3145745 bytes: 17 more than three full MiB, so the copy must also handle a short last piece.
    std::string content(3 * 1024 * 1024 + 17, 'x');
    // Because 7 is odd, the low byte runs through all 256 values before it repeats: bytes 0, 1 and
    // 37 hold 0, 7 and 3. A copy shifted by a few bytes therefore does not compare equal, as it
    // would with a constant fill.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    WriteBytes(m_pc + L"\\big.bin", content);
    Progress progress;
    // 16 adds the listener and 32, after the copy, takes it off again; later tests use
    // VEXA_REGISTER and VEXA_UNREGISTER for the same two steps.
    ASSERT_EQ(VEXARegisterFSNotifyIF(m_fs, 16, &progress), 0u);
    // The flags combine a direction with an option: 0x04 copies from the PC to the phone, 0x02
    // from the phone to the PC, and 0x10 allows an existing target to be replaced. So 0x14 is 0x10
    // | 0x04, and 0x12 below is 0x10 | 0x02.
    ASSERT_EQ(VEXACopyFile(m_fs, 0x14, L"big.bin", m_pc.c_str(), L"\\\\C:"), 0u);
    EXPECT_EQ(ReadBytes(m_phone + L"\\C\\big.bin"), content);
    ASSERT_FALSE(progress.done.empty());
    // Equal neighbours are accepted, since a report may repeat a figure; going backwards is not.
    for (size_t i = 1; i < progress.done.size(); ++i)
        EXPECT_GE(progress.done[i], progress.done[i - 1]);
    EXPECT_EQ(progress.states.back(), 100u);
    // The final report must carry the whole size, 3145745, both as bytes done and as total,
    // together with state 100.
    EXPECT_EQ(progress.done.back(), content.size());
    EXPECT_EQ(progress.total, content.size());
    // Listeners are called on a different thread from the one waiting in VEXACopyFile, so they
    // must not rely on the caller's thread-local state or apartment.
    EXPECT_NE(progress.thread.load(), GetCurrentThreadId());
    // progress lives on this stack frame, so the library must let go of it before the function
    // returns.
    ASSERT_EQ(VEXARegisterFSNotifyIF(m_fs, 32, &progress), 0u);

    // Back to the PC under another folder; names compare without regard to case.
    std::wstring back = m_pc + L"\\back";
    CreateDirectoryW(back.c_str(), nullptr);
    ASSERT_EQ(VEXACopyFile(m_fs, 0x12, L"BIG.BIN", L"\\\\c:", back.c_str()), 0u);
    EXPECT_EQ(ReadBytes(back + L"\\BIG.BIN"), content);
    // No replacement without 0x10.
    EXPECT_EQ(VEXACopyFile(m_fs, 0x02, L"big.bin", L"\\\\C:", back.c_str()), 0x80400003u);
}

TEST_F(Simulator, LostConnectionLeavesNoPartialFile)
{
    VEXA_FN(VEXACopyFile, DWORD(__stdcall*)(DWORD, DWORD, const wchar_t*, const wchar_t*, const wchar_t*));
    VEXA_FN(VEXASetCurrentFolder, DWORD(__stdcall*)(DWORD, const wchar_t*));
    VEXA_FN(VEXARegisterFSNotifyIF, DWORD(__stdcall*)(DWORD, DWORD, IVolAPINotify*));
    WriteBytes(m_pc + L"\\f.bin", std::string(2 * 1024 * 1024, 'a'));
    WriteBytes(m_phone + L"\\C\\f.bin", "old");
    Progress progress;
    ASSERT_EQ(VEXARegisterFSNotifyIF(m_fs, 16, &progress), 0u);
    // The loss falls inside the 2 MiB file, after 1048581 bytes and with 1048571 still to go, so
    // part of the data has already been written when the copy fails.
    m_sim.LoseConnectionAfter(1024 * 1024 + 5);
    EXPECT_EQ(VEXACopyFile(m_fs, 0x14, L"f.bin", m_pc.c_str(), L"\\\\C:"), 0x80200006u);
    // Replacement was allowed, yet the old content must survive: the data collects under the
    // .vexapart name and may take the real name only when complete. After a failure that partial
    // file must be gone too.
    EXPECT_EQ(ReadBytes(m_phone + L"\\C\\f.bin"), "old");
    EXPECT_FALSE(PathExists(m_phone + L"\\C\\f.bin.vexapart"));
    EXPECT_EQ(progress.lost.load(), 1);
    // The loss sticks to the handle: a later call that moves no data fails with the same code as
    // the copy.
    EXPECT_EQ(VEXASetCurrentFolder(m_fs, L"\\\\C:"), 0x80200006u);
}

TEST_F(Simulator, ResultCodesOfTheFileSystem)
{
    VEXA_FN(VEXASetCurrentFolder, DWORD(__stdcall*)(DWORD, const wchar_t*));
    VEXA_FN(VEXACreateFolder, DWORD(__stdcall*)(DWORD, const wchar_t*, const wchar_t*));
    VEXA_FN(VEXADeleteFile, DWORD(__stdcall*)(DWORD, const wchar_t*, const wchar_t*));
    VEXA_FN(VEXACancel, DWORD(__stdcall*)(DWORD));
    VEXA_FN(VEXACopyFile, DWORD(__stdcall*)(DWORD, DWORD, const wchar_t*, const wchar_t*, const wchar_t*));
    WriteBytes(m_pc + L"\\f.bin", std::string(100, 'a'));
    EXPECT_EQ(VEXACreateFolder(m_fs, L"notes", L"\\\\C:"), 0u);
    // Differs from the folder just made only in case, and counts as a duplicate.
    EXPECT_EQ(VEXACreateFolder(m_fs, L"NOTES", L"\\\\C:"), 0x80500004u);
    EXPECT_EQ(VEXASetCurrentFolder(m_fs, L"\\\\C:\\missing"), 0x80500005u);
    EXPECT_EQ(VEXADeleteFile(m_fs, L"none.txt", L"\\\\C:\\notes"), 0x80400004u);
    // Two different refusals: a valid handle with no operation running gives 0x80100021, an
    // unknown handle gives 0x80100014.
    EXPECT_EQ(VEXACancel(m_fs), 0x80100021u);
    EXPECT_EQ(VEXACancel(9999), 0x80100014u);
    // Nothing leaves the phone's folder.
    EXPECT_EQ(VEXASetCurrentFolder(m_fs, L"\\\\C:\\.."), 0x80500003u);
    // Seen from the C folder this name would reach phone.ini directly in m_phone. It is refused as
    // a bad file name, with a code of its own, and not as a missing file like none.txt above.
    EXPECT_EQ(VEXADeleteFile(m_fs, L"..\\phone.ini", L"\\\\C:"), 0x80400001u);
    // 10 bytes free against a file of 100: the copy must fail and leave nothing under the target
    // name.
    m_sim.LimitFreeMemory(L"SN1", L"C:", 10);
    EXPECT_EQ(VEXACopyFile(m_fs, 0x14, L"f.bin", m_pc.c_str(), L"\\\\C:"), 0x80300001u);
    EXPECT_FALSE(PathExists(m_phone + L"\\C\\f.bin"));
    // With the second drive marked absent, its root gives 0x80500001, unlike a missing folder on a
    // present drive, which gave 0x80500005.
    m_sim.SetPhoneValue(L"SN1", L"Drive2", L"Present", L"0");
    EXPECT_EQ(VEXASetCurrentFolder(m_fs, L"\\\\Memory card"), 0x80500001u);
    // An injected result serves one call: the first cancel returns it, the second is back to the
    // ordinary 0x80100021.
    m_sim.InjectResult(L"VEXACancel", 0x80100022);
    EXPECT_EQ(VEXACancel(m_fs), 0x80100022u);
    EXPECT_EQ(VEXACancel(m_fs), 0x80100021u);
    // A log entry is the function name with its arguments in brackets, separated by commas without
    // spaces; were the handle 5, the text sought would be VEXACreateFolder(5,notes,\\C:).
    EXPECT_NE(m_sim.CallLog().find(L"VEXACreateFolder(" + std::to_wstring(m_fs) + L",notes,\\\\C:)"),
              std::wstring::npos);
}

TEST_F(Simulator, CancelFromAnotherThread)
{
    VEXA_FN(VEXACopyFile, DWORD(__stdcall*)(DWORD, DWORD, const wchar_t*, const wchar_t*, const wchar_t*));
    VEXA_FN(VEXACancel, DWORD(__stdcall*)(DWORD));
    WriteBytes(m_pc + L"\\slow.bin", std::string(8 * 1024 * 1024, 'b'));
    // The delay applies after each chunk of 1 MiB, so 8 MiB take about 8 x 300 ms, or 2.4 seconds.
    m_sim.SetCopyDelay(300); // a window of seconds for the canceller, however busy the machine
    // Starts at a value other than 0, because 0 means the cancel was accepted and would end the
    // loop before its first try.
    std::atomic<DWORD> cancelResult{1};
    std::atomic<bool> copied{false};
    // Until the copy has begun there is nothing to cancel: the canceller tries again until it
    // reaches the copy or the copy ends without it.
    std::thread canceller([&] {
        // The copied flag is the way out when the copy ends without being cancelled; without it
        // the loop would go on and join would never return.
        while (!copied && cancelResult != 0) {
            Sleep(20);
            cancelResult = VEXACancel(m_fs);
        }
    });
    DWORD r = VEXACopyFile(m_fs, 0x14, L"slow.bin", m_pc.c_str(), L"\\\\C:");
    // Must be set before join, since the canceller may still be waiting for it.
    copied = true;
    canceller.join();
    EXPECT_EQ(cancelResult.load(), 0u);
    // The cancelled copy reports through its own return value, 0x80100020, while VEXACancel itself
    // returns 0 to the other thread.
    EXPECT_EQ(r, 0x80100020u);
    EXPECT_FALSE(PathExists(m_phone + L"\\C\\slow.bin"));
}

// Turns callbacks into waitable events. Both events reset themselves, so each successful wait uses
// up one signal.
struct DeviceListener : IHubAPIDeviceNotify {
    HANDLE added = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE removed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::wstring last;
    DWORD (*getDevice)(DWORD, const wchar_t*, VEXA_DEVICE*) = nullptr;
    ~DeviceListener()
    {
        CloseHandle(added);
        CloseHandle(removed);
    }
    void __stdcall OnDeviceListUpdated() override {}
    void __stdcall OnDeviceAdded(const wchar_t* serial, DWORD) override
    {
        // The serial is stored before the event is set, so a test whose wait has succeeded reads
        // the finished string without a lock.
        last = serial;
        SetEvent(added);
    }
    void __stdcall OnDeviceRemoved(const wchar_t* serial, DWORD) override
    {
        last = serial;
        SetEvent(removed);
    }
    void __stdcall OnDeviceUpdated(const wchar_t*, DWORD) override {}
};

TEST_F(Simulator, DevicesListedAndFollowed)
{
    VEXA_FN(HubAPI_Initialize, DWORD(__stdcall*)(DWORD, DWORD));
    VEXA_FN(HubAPI_Terminate, DWORD(__stdcall*)(DWORD));
    VEXA_FN(VEXAOpenDM, DWORD(__stdcall*)(DWORD*));
    VEXA_FN(VEXACloseDM, DWORD(__stdcall*)(DWORD));
    VEXA_FN(VEXARegisterDMNotifyIF, DWORD(__stdcall*)(DWORD, DWORD, IHubAPIDeviceNotify*));
    VEXA_FN(VEXAGetDevices, DWORD(__stdcall*)(DWORD, DWORD*, VEXA_DEVICE*));
    VEXA_FN(VEXAFreeDeviceStructure, DWORD(__stdcall*)(DWORD, VEXA_DEVICE*));
    ASSERT_EQ(HubAPI_Initialize(32, 0), 0u);
    DWORD dm = 0;
    ASSERT_EQ(VEXAOpenDM(&dm), 0u);
    VEXA_DEVICE devices[4] = {};
    // Goes in as the room in the array, 4, and comes back as the number of records filled, 1.
    DWORD count = 4;
    ASSERT_EQ(VEXAGetDevices(dm, &count, devices), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(devices[0].serialNumber, L"SN1");
    EXPECT_STREQ(devices[0].friendlyName, L"Phone one");
    // A fatal check, because the next line reads the second connection.
    ASSERT_EQ(devices[0].connectionCount, 2u);
    EXPECT_EQ(devices[0].connections[1].media, 8);
    // The array is on the stack, so what is released is the memory its records point to; the
    // strings and connections must not be read after this.
    VEXAFreeDeviceStructure(count, devices);

    DeviceListener listener;
    ASSERT_EQ(VEXARegisterDMNotifyIF(dm, 16, &listener), 0u);
    m_sim.AddPhone(L"SN2", L"Phone two");
    // Notifications arrive on another thread some time after the phone is added, so the test waits
    // up to five seconds instead of looking at once.
    ASSERT_EQ(WaitForSingleObject(listener.added, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(listener.last, L"SN2");
    m_sim.RemovePhone(L"SN2");
    ASSERT_EQ(WaitForSingleObject(listener.removed, 5000), WAIT_OBJECT_0);
    // The listener must be off before the function ends, because its destructor closes the handles
    // that the callbacks signal.
    ASSERT_EQ(VEXARegisterDMNotifyIF(dm, 32, &listener), 0u);
    EXPECT_EQ(VEXACloseDM(dm), 0u);
    EXPECT_EQ(HubAPI_Terminate(0), 0u);
}

// The capability document as the library hands it out.
std::string Capability(HMODULE module, DWORD fs)
{
    auto VEXAReadFile =
        Get<DWORD(__stdcall*)(DWORD, VEXA_FILE_INFO*, BYTE**, DWORD, const wchar_t*)>(module, "VEXAReadFile");
    auto VEXAFreeFileDataMemory = Get<DWORD(__stdcall*)(BYTE*)>(module, "VEXAFreeFileDataMemory");
    VEXA_FILE_INFO record = {};
    // The object is asked for by type; name stays null and no folder is passed. The cast is needed
    // because the field is a non-const pointer, here to a literal.
    record.type = const_cast<wchar_t*>(L"x-obex/capability");
    BYTE* data = nullptr;
    // The substitute text contains no Location element, so FreeAt answers -1 for it and the
    // caller's comparison fails with a readable value.
    if (VEXAReadFile(fs, &record, &data, 0, nullptr) != 0)
        return "<unreadable>";
    // The length comes from record.size, which the library fills in, so the data need not end in a
    // zero. The copy is made before the library takes its buffer back.
    std::string text(reinterpret_cast<const char*>(data), record.size);
    VEXAFreeFileDataMemory(data);
    return text;
}

// The free bytes the capability document gives for the memory at location, -1 when none.
LONGLONG FreeAt(const std::string& capability, const std::string& location)
{
    // The two elements must stand side by side, spelt exactly like this. From
    // <Location>C:\</Location><Free>1000</Free> the result is 1000, as _atoi64 stops at the next
    // tag.
    const std::string key = "<Location>" + location + "</Location><Free>";
    const size_t at = capability.find(key);
    return at == std::string::npos ? -1 : _atoi64(capability.c_str() + at + key.size());
}

TEST_F(Simulator, CopyToThePcNamesAFolderOrTheWholeFilePath)
{
    VEXA_FN(VEXACopyFile, DWORD(__stdcall*)(DWORD, DWORD, const wchar_t*, const wchar_t*, const wchar_t*));
    WriteBytes(m_phone + L"\\C\\Data\\Temp\\db.bin", "database");
    const std::wstring file = m_pc + L"\\copy.dat";
    // copy.dat is not an existing folder, so the last argument is taken as the full target path,
    // and db.bin must not appear beside it.
    ASSERT_EQ(VEXACopyFile(m_fs, 0x02, L"db.bin", L"\\\\C:\\Data\\Temp", file.c_str()), 0u);
    EXPECT_EQ(ReadBytes(file), "database");
    EXPECT_FALSE(PathExists(m_pc + L"\\db.bin"));
    EXPECT_EQ(VEXACopyFile(m_fs, 0x02, L"db.bin", L"\\\\C:\\Data\\Temp", file.c_str()), VEXA_E_FILE_EXISTS);
    WriteBytes(m_phone + L"\\C\\Data\\Temp\\db.bin", "newer");
    ASSERT_EQ(VEXACopyFile(m_fs, 0x12, L"db.bin", L"\\\\C:\\Data\\Temp", file.c_str()), 0u);
    EXPECT_EQ(ReadBytes(file), "newer");
    // The file's folder must exist; a folder name alone is no file name.
    EXPECT_EQ(VEXACopyFile(m_fs, 0x02, L"db.bin", L"\\\\C:\\Data\\Temp", (m_pc + L"\\none\\x.dat").c_str()),
              VEXA_E_FOLDER_MISSING);
    // A trailing backslash marks a folder, and a copy does not create one that is missing.
    EXPECT_EQ(VEXACopyFile(m_fs, 0x02, L"db.bin", L"\\\\C:\\Data\\Temp", (m_pc + L"\\none\\").c_str()),
              VEXA_E_FOLDER_MISSING);
    EXPECT_FALSE(PathExists(m_pc + L"\\none"));
}

TEST_F(Simulator, DefaultPhoneMatchesItsCapabilityDocument)
{
    VEXA_FN(VEXASetCurrentFolder, DWORD(__stdcall*)(DWORD, const wchar_t*));
    VEXA_FN(VEXAWriteFile, DWORD(__stdcall*)(DWORD, VEXA_FILE_INFO*, BYTE*, const wchar_t*));
    const std::string capability = Capability(m_sim.Module(), m_fs);
    // Each memory is a drive root, and each temporary folder lies on one of them and exists.
    EXPECT_GT(FreeAt(capability, "C:\\"), 0);
    EXPECT_GT(FreeAt(capability, "E:\\"), 0);
    for (const char* temp : {"<XVal>C:\\Data\\Temp\\</XVal>", "<XVal>E:\\Temp\\</XVal>"})
        EXPECT_NE(capability.find(temp), std::string::npos) << temp;
    // Phone paths are accepted without the two leading backslashes and with a trailing one; the
    // next line uses the other form.
    EXPECT_EQ(VEXASetCurrentFolder(m_fs, L"C:\\Data\\Temp\\"), 0u);
    EXPECT_EQ(VEXASetCurrentFolder(m_fs, L"\\\\E:\\Temp"), 0u);
    // The card is also "Memory card" in the phone's paths.
    VEXA_FILE_INFO record = {};
    // The record supplies the name and byte count, the last argument of VEXAWriteFile the folder.
    // The size must match the array, which has no terminating zero.
    record.name = const_cast<wchar_t*>(L"note.txt");
    record.size = 4;
    BYTE bytes[] = {'n', 'o', 't', 'e'};
    ASSERT_EQ(VEXAWriteFile(m_fs, &record, bytes, L"\\\\Memory card\\Temp"), 0u);
    EXPECT_EQ(ReadBytes(m_phone + L"\\Memory card\\Temp\\note.txt"), "note");
    for (const char* type : {"image/jpeg", "audio/amr", "video/3gpp", "video/mp4", "text/plain",
                             "application/vnd.zelvar.tre.sms", "application/vnd.zelvar.tre.mms"})
        EXPECT_NE(capability.find(std::string("<XVal>") + type + "</XVal>"), std::string::npos) << type;
}

TEST_F(Simulator, FreeBytesFollowTheLibrarysWritesAndChangesBesideIt)
{
    VEXA_FN(VEXACopyFile, DWORD(__stdcall*)(DWORD, DWORD, const wchar_t*, const wchar_t*, const wchar_t*));
    VEXA_FN(VEXADeleteFile, DWORD(__stdcall*)(DWORD, const wchar_t*, const wchar_t*));
    VEXA_FN(VEXAWriteFile, DWORD(__stdcall*)(DWORD, VEXA_FILE_INFO*, BYTE*, const wchar_t*));
    // Each call reads a new capability document, so every comparison below uses a current figure.
    auto freeC = [&] { return FreeAt(Capability(m_sim.Module(), m_fs), "C:\\"); };
    auto freeE = [&] { return FreeAt(Capability(m_sim.Module(), m_fs), "E:\\"); };
    const LONGLONG c0 = freeC(), e0 = freeE();
    ASSERT_GT(c0, 0);
    WriteBytes(m_pc + L"\\a.bin", std::string(1000, 'a'));
    WriteBytes(m_pc + L"\\b.bin", std::string(400, 'b'));
    ASSERT_EQ(VEXACopyFile(m_fs, 0x14, L"a.bin", m_pc.c_str(), L"\\\\C:\\Data"), 0u);
    EXPECT_EQ(freeC(), c0 - 1000);
    // A replaced file gives its bytes back.
    CopyFileW((m_pc + L"\\b.bin").c_str(), (m_pc + L"\\a.bin").c_str(), FALSE);
    // The PC's a.bin now has 400 bytes. Replacing the phone's copy gives back 1000 and takes 400,
    // so the total used is 400, not 1400. The extra 0x10 changes nothing, as 0x14 already contains
    // it.
    ASSERT_EQ(VEXACopyFile(m_fs, 0x14 | 0x10, L"a.bin", m_pc.c_str(), L"\\\\C:\\Data"), 0u);
    EXPECT_EQ(freeC(), c0 - 400);
    VEXA_FILE_INFO record = {};
    record.name = const_cast<wchar_t*>(L"w.bin");
    record.size = 50;
    std::string bytes(50, 'w');
    ASSERT_EQ(VEXAWriteFile(m_fs, &record, reinterpret_cast<BYTE*>(&bytes[0]), L"\\\\C:\\Data\\Temp"), 0u);
    EXPECT_EQ(freeC(), c0 - 450);
    ASSERT_EQ(VEXADeleteFile(m_fs, L"a.bin", L"\\\\C:\\Data"), 0u);
    // Deleting a.bin returns its 400 bytes; the 50 of w.bin remain in use.
    EXPECT_EQ(freeC(), c0 - 50);
    // Files put in or taken out beside the library, in a folder the library also wrote to.
    WriteBytes(m_phone + L"\\C\\Data\\Temp\\outside.bin", std::string(3000, 'o'));
    // 50 + 3000 bytes are now used. The library did not write the new file, so a count kept from
    // its own writes alone would still say c0 - 50.
    EXPECT_EQ(freeC(), c0 - 3050);
    DeleteFileW((m_phone + L"\\C\\Data\\Temp\\outside.bin").c_str());
    EXPECT_EQ(freeC(), c0 - 50);
    // The card, by its alias; the other drive keeps its figure.
    ASSERT_EQ(VEXACopyFile(m_fs, 0x14, L"b.bin", m_pc.c_str(), L"\\\\Memory card\\Temp"), 0u);
    EXPECT_EQ(freeE(), e0 - 400);
    EXPECT_EQ(freeC(), c0 - 50);
    m_sim.LimitFreeMemory(L"SN1", L"Memory card", 7);
    // The limit is a cap on the reported figure: 7 is returned whatever the files on the card add
    // up to.
    EXPECT_EQ(freeE(), 7);

    // Figures taken while a copy is under way count the file once, when it has arrived.
    const LONGLONG before = freeC();
    const std::string big(3 * 1024 * 1024, 'g');
    WriteBytes(m_pc + L"\\big.bin", big);
    // Three chunks with a second after each: the figure below is taken well inside the copy even
    // when a loaded machine wakes this thread late.
    m_sim.SetCopyDelay(1000);
    std::thread copy([&] { EXPECT_EQ(VEXACopyFile(m_fs, 0x14, L"big.bin", m_pc.c_str(), L"\\\\C:"), 0u); });
    // Lands in the pause after the first chunk, when some of the file is on disk but the copy is
    // unfinished.
    Sleep(200);
    m_sim.SetPhoneValue(L"SN1", L"Device", L"Info", L"busy"); // the next figures walk the drive again
    // A walk at this moment must leave out the partial file; counting it now and again on arrival
    // would take its bytes off twice.
    EXPECT_EQ(freeC(), before);
    copy.join();
    m_sim.SetCopyDelay(0);
    EXPECT_EQ(freeC(), before - static_cast<LONGLONG>(big.size()));
}

// What a phone service writing beside the library asks: the free bytes of the drive a phone path
// is on, the same figure the capability document gives, by drive name or alias, capped by a limit.
TEST_F(Simulator, FreeMemoryOfAPhonePathIsItsDrivesFigure)
{
    auto freeC = [&] { return FreeAt(Capability(m_sim.Module(), m_fs), "C:\\"); };
    auto freeE = [&] { return FreeAt(Capability(m_sim.Module(), m_fs), "E:\\"); };
    EXPECT_EQ(freeC(), m_sim.FreeMemory(L"SN1", L"C:\\Data\\QSync\\QDataStore.db"));
    // The answer belongs to the drive, so a folder on the card and the bare E: must give one
    // figure.
    EXPECT_EQ(freeE(), m_sim.FreeMemory(L"SN1", L"Memory card\\Temp"));
    EXPECT_EQ(freeE(), m_sim.FreeMemory(L"SN1", L"E:"));
    m_sim.LimitFreeMemory(L"SN1", L"C:", 10);
    EXPECT_EQ(10, m_sim.FreeMemory(L"SN1", L"C:\\Data"));
    EXPECT_EQ(-1, m_sim.FreeMemory(L"SN1", L"X:\\Data")); // no such drive
    // A path that climbs out of its drive is refused, not resolved to E:. Like an unknown drive or
    // phone it gives -1, which cannot be confused with 0 for a full drive.
    EXPECT_EQ(-1, m_sim.FreeMemory(L"SN1", L"C:\\..\\E:"));
    EXPECT_EQ(-1, m_sim.FreeMemory(L"SN9", L"C:"));
}

TEST_F(Simulator, CapabilityReadTakesItsDelay)
{
    m_sim.SetCapabilityDelay(400);
    DWORD start = GetTickCount();
    EXPECT_NE(Capability(m_sim.Module(), m_fs).find("<Capability"), std::string::npos);
    // The 20 ms of slack allow for the coarse steps of GetTickCount. The unsigned subtraction
    // stays right even if the counter wraps between the two readings.
    EXPECT_GE(GetTickCount() - start, 380u);
    m_sim.ResetFaults();
    start = GetTickCount();
    Capability(m_sim.Module(), m_fs);
    EXPECT_LT(GetTickCount() - start, 300u);
}

// On the library's threads, which have no apartment of their own, COM works as on Windows: the
// process's multithreaded apartment serves them, and entering it explicitly succeeds.
struct ComOnLibraryThread {
    // Guards results and onOtherThread, since Work may be called from more than one library
    // thread.
    std::mutex lock;
    std::vector<HRESULT> results;
    _IQEventDispatcher* dispatcher = nullptr;
    // Initialised on the thread that constructs the object, here the test's own, which is what
    // Work later compares with.
    DWORD mainThread = GetCurrentThreadId();
    bool onOtherThread = true;

    void Work()
    {
        HRESULT created, entered, again;
        IUnknown* item = nullptr;
        // Made on purpose before CoInitializeEx: it succeeds only while some other thread keeps
        // the process's multithreaded apartment alive.
        created = CoCreateInstance(CLSID_QItem, nullptr, CLSCTX_ALL, IID_IQItem, reinterpret_cast<void**>(&item));
        if (SUCCEEDED(created)) {
            VARIANT event;
            event.vt = VT_UNKNOWN;
            // The variant borrows Work's reference, which the Release below gives up. Calling
            // VariantClear as well would release it a second time.
            event.punkVal = item;
            dispatcher->PostEvent(event);
            item->Release();
        }
        entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IUnknown* second = nullptr;
        again = CoCreateInstance(CLSID_QItem, nullptr, CLSCTX_ALL, IID_IQItem, reinterpret_cast<void**>(&second));
        if (second)
            second->Release();
        // Only a successful entry is balanced. This leaves the thread as it was found, so another
        // Work on it would again get S_OK and not S_FALSE.
        if (SUCCEEDED(entered))
            CoUninitialize();
        std::lock_guard<std::mutex> hold(lock);
        results.insert(results.end(), {created, entered, again});
        if (GetCurrentThreadId() == mainThread)
            onOtherThread = false;
    }
};

struct ComProgress : IVolAPINotify {
    ComOnLibraryThread* com;
    std::atomic<bool> once{false};
    LONG __stdcall OnFSOperationState(DWORD, DWORD, DWORD, DWORD) override
    {
        // One copy may report progress many times. The exchange lets only the first report run
        // Work, which keeps the number of results and events fixed.
        if (!once.exchange(true))
            com->Work();
        return 0;
    }
    LONG __stdcall OnFSConnectionLost(DWORD) override { return 0; }
    LONG __stdcall OnFSNotify(DWORD, DWORD, DWORD, DWORD) override { return 0; }
};

struct ComDeviceListener : IHubAPIDeviceNotify {
    ComOnLibraryThread* com;
    HANDLE removed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~ComDeviceListener() { CloseHandle(removed); }
    void __stdcall OnDeviceListUpdated() override {}
    void __stdcall OnDeviceAdded(const wchar_t*, DWORD) override {}
    void __stdcall OnDeviceRemoved(const wchar_t*, DWORD) override
    {
        // Work finishes before the event is set, so its three results are in place when the
        // waiting test continues.
        com->Work();
        SetEvent(removed);
    }
    void __stdcall OnDeviceUpdated(const wchar_t*, DWORD) override {}
};

TEST_F(Simulator, ListenersOnTheLibraryThreadsCreateItemsAndPostEvents)
{
    VEXA_FN(VEXACopyFile, DWORD(__stdcall*)(DWORD, DWORD, const wchar_t*, const wchar_t*, const wchar_t*));
    VEXA_FN(VEXARegisterFSNotifyIF, DWORD(__stdcall*)(DWORD, DWORD, IVolAPINotify*));
    VEXA_FN(HubAPI_Initialize, DWORD(__stdcall*)(DWORD, DWORD));
    VEXA_FN(HubAPI_Terminate, DWORD(__stdcall*)(DWORD));
    VEXA_FN(VEXAOpenDM, DWORD(__stdcall*)(DWORD*));
    VEXA_FN(VEXACloseDM, DWORD(__stdcall*)(DWORD));
    VEXA_FN(VEXARegisterDMNotifyIF, DWORD(__stdcall*)(DWORD, DWORD, IHubAPIDeviceNotify*));
    ComOnLibraryThread com;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID__QEventDispatcher, nullptr, CLSCTX_ALL, IID__IQEventDispatcher,
                                     reinterpret_cast<void**>(&com.dispatcher)));
    SinkHolder sink;
    ASSERT_EQ(S_OK, com.dispatcher->RegisterListener(sink.get(), 1));

    ComProgress progress;
    // Set before registering, as callbacks use the pointer without a check.
    progress.com = &com;
    WriteBytes(m_pc + L"\\p.bin", std::string(100, 'p'));
    ASSERT_EQ(VEXARegisterFSNotifyIF(m_fs, VEXA_REGISTER, &progress), 0u);
    ASSERT_EQ(VEXACopyFile(m_fs, 0x14, L"p.bin", m_pc.c_str(), L"\\\\C:"), 0u);
    ASSERT_EQ(VEXARegisterFSNotifyIF(m_fs, VEXA_UNREGISTER, &progress), 0u);

    ASSERT_EQ(HubAPI_Initialize(32, 0), 0u);
    DWORD dm = 0;
    ASSERT_EQ(VEXAOpenDM(&dm), 0u);
    ComDeviceListener devices;
    devices.com = &com;
    ASSERT_EQ(VEXARegisterDMNotifyIF(dm, VEXA_REGISTER, &devices), 0u);
    m_sim.AddPhone(L"SN2", L"Phone two");
    m_sim.RemovePhone(L"SN2");
    EXPECT_EQ(WaitForSingleObject(devices.removed, 5000), WAIT_OBJECT_0);
    ASSERT_EQ(VEXARegisterDMNotifyIF(dm, VEXA_UNREGISTER, &devices), 0u);
    VEXACloseDM(dm);
    HubAPI_Terminate(0);

    VARIANT wait;
    wait.vt = VT_I4;
    wait.lVal = 5000;
    VARIANT_BOOL delivered = VARIANT_FALSE;
    // Both events were posted before this call, so the wait also shows that events sent from
    // library threads are kept until the test's thread collects them.
    EXPECT_EQ(S_OK, com.dispatcher->WaitForEvents(wait, &delivered));
    EXPECT_EQ(VARIANT_TRUE, delivered);
    EXPECT_EQ(2u, sink->Received().size());
    // Two runs of Work, one from the copy and one from the removal, each add created, entered and
    // again: six results, and one posted event per run.
    EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK, S_OK, S_OK, S_OK, S_OK}), com.results);
    EXPECT_TRUE(com.onOtherThread);
    // Uses the same number, 1, as the registration. The sink is taken off before the dispatcher is
    // released and before sink leaves scope.
    com.dispatcher->UnregisterListener(1);
    com.dispatcher->Release();
}

} // namespace
