// The front end through the process's one logger, configured under a log source of this process
// before its first log call.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KException.h"
#include "KLock.h"
#include "KWaitableTimer.h"
#include "KLogConfig.h"
#include "KLogTestFiles.h"
#include "KLogging.h"
#include "KPerformanceTimer.h"
#include "KRegistry.h"
#include "KScopedHandle.h"

namespace {

// These three strings build on each other and rely on being initialised from top to bottom within
// this file.
const std::wstring g_source = L"KLogFrontTest" + std::to_wstring(GetCurrentProcessId());
const std::wstring g_key = L"HKEY_CURRENT_USER\\Software\\Zelvar\\Logging\\" + g_source;
const std::wstring g_file = KTestTempFolder() + g_source + L"\\front.log";

// Prepares the registry key before the first test runs, because the logger reads its settings a
// single time and later changes have no effect. Afterwards the key goes, then the log file, then
// its folder, which RemoveDirectoryW removes only when it is empty.
class LoggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        CKRegistry::SetValue(g_key, L"EventLogLevel", static_cast<DWORD>(0));
        CKRegistry::SetValue(g_key, L"FileLogLevel", static_cast<DWORD>(KLOG_INFO));
        // Environment variables in the path are expanded.
        CKRegistry::SetValue(g_key, L"File", L"%TEMP%\\" + g_source + L"\\front.log");
        // Only a pointer is stored here, so the string behind it must live as long as logging goes
        // on; `g_source` is a constant of static duration.
        KLogSourceName = g_source.c_str();
    }
    void TearDown() override
    {
        CKRegistry::Delete(g_key, nullptr);
        DeleteFileW(g_file.c_str());
        RemoveDirectoryW((KTestTempFolder() + g_source).c_str());
    }
};

// Registration happens during static initialisation, ahead of the test run. GoogleTest takes
// ownership of the object and deletes it, so nothing here may do so.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new LoggerEnvironment);

// Reads the whole file, including what earlier tests wrote. Checks therefore search for texts that
// are unique to their test, or look at the end.
std::wstring Log() { return KTestReadLog(g_file); }

TEST(LogConfig, MissingKeyGivesTheDefaults)
{
    CKLogConfig config(L"KLogNoSuchSource", L"1");
    config.ReadConfig();
    EXPECT_EQ(config.EventLogLevel, 2);
    EXPECT_EQ(config.FileLogLevel, 0);
    EXPECT_EQ(config.File, L"");
    EXPECT_EQ(config.FileMaxSize, 0x100000);
}

TEST(Logging, WritesTheLineFormatAndKeepsPercentSigns)
{
    // The percent signs arrive through an argument and must come out as they are. Formatting the
    // finished text a second time would take "%d" for a conversion with no argument behind it.
    CKLogging::Log(CKLogLevel(KLOG_WARNING), L"%s\n", L"100% done %d");
    const std::vector<std::wstring> lines = KTestLines(Log());
    ASSERT_FALSE(lines.empty());
    const std::wstring& line = lines.back();
    // The level name is padded to ten characters: "WARNING" is followed by three spaces, "INFO" by
    // six.
    const std::wstring tail = L" [WARNING   ] TID:" + std::to_wstring(GetCurrentThreadId()) + L" : 100% done %d";
    ASSERT_GT(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    // The rest is the local time as the user's date text.
    const std::wstring dateText = line.substr(0, line.size() - tail.size());
    DATE date = 0;
    BSTR text = SysAllocString(dateText.c_str());
    EXPECT_EQ(VarDateFromStr(text, LANG_USER_DEFAULT, 0, &date), S_OK) << testing::PrintToString(dateText);
    SysFreeString(text);
    // "\n" at the end of the text leaves an empty line after it.
    const std::wstring all = Log();
    EXPECT_EQ(all.substr(all.size() - 4), L"\r\n\r\n");
}

TEST(Logging, TraceBelowTheConfiguredLevelIsNotFormatted)
{
    EXPECT_FALSE(CKLogging::IsDebuggingLevel());
    // Formatting this would read through an invalid pointer.
    CKLogging::Log(CKLogLevel(KLOG_DEBUG), L"%s\n", reinterpret_cast<const wchar_t*>(1));
    // This line is the control: it shows that the file was being written, so the missing debug
    // entry is down to its level.
    CKLogging::Log(CKLogLevel(KLOG_INFO), L"%s\n", L"info line");
    EXPECT_NE(Log().find(L"[INFO      ]"), std::wstring::npos);
    EXPECT_EQ(Log().find(L"[DEBUG"), std::wstring::npos);
}

TEST(Logging, SettingsAreReadOncePerProcess)
{
    // Logging once first makes sure that the settings have been read even when this test runs
    // alone. The change below then comes too late to silence the second warning.
    CKLogging::Log(CKLogLevel(KLOG_WARNING), L"%s\n", L"before");
    CKRegistry::SetValue(g_key, L"FileLogLevel", static_cast<DWORD>(0));
    CKLogging::Log(CKLogLevel(KLOG_WARNING), L"%s\n", L"after the change");
    EXPECT_NE(Log().find(L"after the change"), std::wstring::npos);
    // Puts the registry back to what SetUp wrote.
    CKRegistry::SetValue(g_key, L"FileLogLevel", static_cast<DWORD>(KLOG_INFO));
}

TEST(Logging, QuietBoundaryLogsTheSwallowedError)
{
    K_QUIET_TRY {
        throw CKException(L"swallowed failure", 1006, K_WFILE, __LINE__, L"CQuietTest::Run");
    }
    K_QUIET_CATCH(L"CQuietTest::Run")
    const std::wstring text = Log();
    EXPECT_NE(text.find(L"Exception caught in CQuietTest::Run ("), std::wstring::npos);
    EXPECT_NE(text.find(L"swallowed failure"), std::wstring::npos);
}

// Counts occurrences by moving on one character after each hit, so overlapping ones count too:
// "aa" is found twice in "aaa", at 0 and at 1.
size_t Count(const std::wstring& text, const std::wstring& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(Logging, FailedMutexReleaseIsLoggedWithTheThread)
{
    CKMutexLock lock;
    ASSERT_TRUE(lock.Lock());
    DWORD other = 0;
    std::thread stranger([&] {
        other = GetCurrentThreadId();
        // The main thread owns the mutex, so the release fails here and its log entry must carry
        // this thread's id. `other` is read only after the join, which makes the write visible.
        lock.Unlock();
    });
    stranger.join();
    lock.Unlock();
    // The line end belongs to the search text: without it, id 12 would also match an entry for id
    // 123.
    EXPECT_NE(Log().find(L"\tThreadID:\t" + std::to_wstring(other) + L"\r\n"), std::wstring::npos);
}

struct ThrowingListener : CKWaitableTimerListenerNotify {
    void OnWaitableTimerTimeout() override
    {
        throw CKException(L"listener failure 7f3a", 1006, K_WFILE, __LINE__, L"ThrowingListener::OnWaitableTimerTimeout");
    }
};

TEST(Logging, ListenerFailureIsLoggedOnceByTheTimerThread)
{
    // Declared before the timer and so destroyed after it: the timer's thread calls the listener
    // through this pointer.
    ThrowingListener listener;
    CKWaitableTimer timer;
    timer.StartTimer(&listener, 10);
    const DWORD start = GetTickCount();
    // The exception ends the worker thread, which is the signal to go on; five seconds is the
    // limit. The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to
    // 0x10 gives 32.
    while (timer.IsWorkerThreadRunning() && GetTickCount() - start < 5000)
        Sleep(5);
    timer.StopTimer();
    const std::wstring text = Log();
    EXPECT_EQ(Count(text, L"listener failure 7f3a"), 1u);
    EXPECT_NE(text.find(L"[WARNING   ]"), std::wstring::npos);
}

TEST(PerformanceTimer, LogsOnlyAboveTheThresholdAndOnce)
{
    {
        // The threshold of 1e9 is out of reach, so nothing is logged. The inner scope also runs
        // the destructor before the log is searched.
        CKPerformanceTimer quiet(L"quiet timer", 1e9, true);
        EXPECT_GE(quiet.Stop(), 0.0);
        EXPECT_EQ(quiet.GetLastLine(), L"");
    }
    EXPECT_EQ(Log().find(L"quiet timer"), std::wstring::npos);

    // A negative threshold lies below any elapsed time, so this timer must log. Its second Stop
    // returns 0 instead of measuring again.
    CKPerformanceTimer timer(L"loud timer", -1, true);
    Sleep(5);
    const double ms = timer.Stop();
    EXPECT_GT(ms, 1.0);
    EXPECT_EQ(timer.Stop(), 0.0);
    EXPECT_EQ(timer.GetLastLine().find(L"==TIMER==\tloud timer\t"), 0u);
    EXPECT_NE(Log().find(L"[INFO      ] TID:" + std::to_wstring(GetCurrentThreadId()) + L" : ==TIMER==\tloud timer\t"),
              std::wstring::npos);

    CKPerformanceTimer debugTimer(L"debug timer", -1, false); // level 4: below the file's INFO
    debugTimer.Stop();
    EXPECT_EQ(Log().find(L"debug timer"), std::wstring::npos);
}

} // namespace

// Each log call copies the module's source name into the logger: threads that log their first
// line at the same moment must not write one string at once. The name changes while they log, so
// that every call copies again. (A data race: this shows the lock's use rather than failing
// reliably without it.)
TEST(Logging, ThreadsLoggingAtOnceCopyTheSourceSafely)
{
    const wchar_t* const saved = KLogSourceName;
    // Taken before the source name changes, as the value to compare with at the end: swapping the
    // name must not alter the level in force.
    const bool debugging = CKLogging::IsDebuggingLevel();
    const wchar_t* const names[2] = {L"A source name long enough to live on the heap, first form",
                                     L"Another source name, of another length, on the heap as well"};
    CKHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> stop(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&stop, &go] {
            WaitForSingleObject(go.Get(), INFINITE);
            while (!stop.load())
                CKLogging::IsDebuggingLevel();
        });
    SetEvent(go.Get());
    for (int i = 0; i < 200000; ++i)
        KLogSourceName = names[i % 2];
    // The flag must be set before the joins, since the threads loop until they see it. The saved
    // name goes back only when no thread reads the pointer any more.
    stop = true;
    for (std::thread& t : threads)
        t.join();
    KLogSourceName = saved;
    EXPECT_EQ(CKLogging::IsDebuggingLevel(), debugging);
}
