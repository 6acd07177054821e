#include <gtest/gtest.h>

#include <objbase.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "KException.h"
#include "KWaitableTimer.h"
#include "KWorkerThreadHost.h"

namespace {

struct Listener : CKWaitableTimerListenerNotify {
    void OnWaitableTimerTimeout() override
    {
        thread = GetCurrentThreadId();
        APTTYPE type;
        APTTYPEQUALIFIER qualifier;
        mta = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA;
        ++calls;
        if (throws)
            throw CKException(L"listener failed", 1006, K_WFILE, __LINE__, L"Listener::OnWaitableTimerTimeout");
    }
    std::atomic<int> calls{0};
    DWORD thread = 0;
    bool mta = false;
    bool throws = false;
};

DWORD Elapsed(DWORD start) { return GetTickCount() - start; }

TEST(WaitableTimer, StopBeforeThePeriodMeansNoCall)
{
    Listener listener;
    CKWaitableTimer timer;
    const DWORD start = GetTickCount();
    timer.StartTimer(&listener, 10000);
    timer.StopTimer();
    EXPECT_LT(Elapsed(start), 2000u);
    EXPECT_FALSE(timer.IsWorkerThreadRunning());
    timer.StopTimer();
    EXPECT_EQ(listener.calls.load(), 0);
}

TEST(WaitableTimer, ElapsedPeriodCallsOnceOnItsOwnThreadInTheMTA)
{
    Listener listener;
    CKWaitableTimer timer;
    const DWORD start = GetTickCount();
    timer.StartTimer(&listener, 100);
    while (timer.IsWorkerThreadRunning() && Elapsed(start) < 5000)
        Sleep(10);
    EXPECT_FALSE(timer.IsWorkerThreadRunning());
    EXPECT_GE(Elapsed(start), 90u);
    EXPECT_EQ(listener.calls.load(), 1);
    EXPECT_NE(listener.thread, GetCurrentThreadId());
    EXPECT_TRUE(listener.mta);
    const DWORD stop = GetTickCount();
    timer.StopTimer();
    timer.StopTimer();
    EXPECT_LT(Elapsed(stop), 1000u);
    EXPECT_EQ(listener.calls.load(), 1);
}

TEST(WaitableTimer, DestroyingARunningTimerEndsWithoutCall)
{
    Listener listener;
    const DWORD start = GetTickCount();
    {
        CKWaitableTimer timer;
        timer.StartTimer(&listener, 10000);
        Sleep(20);
    }
    EXPECT_LT(Elapsed(start), 2000u);
    EXPECT_EQ(listener.calls.load(), 0);
}

TEST(WaitableTimer, ThrowingListenerEndsTheThreadNormally)
{
    Listener listener;
    listener.throws = true;
    CKWaitableTimer timer;
    timer.StartTimer(&listener, 10);
    const DWORD start = GetTickCount();
    while (timer.IsWorkerThreadRunning() && Elapsed(start) < 5000)
        Sleep(10);
    EXPECT_FALSE(timer.IsWorkerThreadRunning());
    timer.StopTimer();
    EXPECT_EQ(listener.calls.load(), 1);
}

// A call-back already running when StopTimer comes is waited for: it never outlives StopTimer.
struct SlowListener : CKWaitableTimerListenerNotify {
    void OnWaitableTimerTimeout() override
    {
        entered = true;
        Sleep(300);
        finished = true;
    }
    std::atomic<bool> entered{false}, finished{false};
};

TEST(WaitableTimer, StopWaitsForACallBackInProgress)
{
    SlowListener listener;
    CKWaitableTimer timer;
    timer.StartTimer(&listener, 10);
    while (!listener.entered)
        Sleep(1);
    timer.StopTimer();
    EXPECT_TRUE(listener.finished.load());
}

// ---- the host ---------------------------------------------------------------------------------

std::mutex g_namesLock;
std::vector<std::string> g_names;

LONG CALLBACK RecordThreadName(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    if (r->ExceptionCode == 0x406D1388 && r->NumberParameters >= 4 && r->ExceptionInformation[0] == 0x1000) {
        std::lock_guard<std::mutex> guard(g_namesLock);
        g_names.emplace_back(reinterpret_cast<const char*>(r->ExceptionInformation[1]));
        EXPECT_EQ(r->ExceptionInformation[2], 0xFFFFFFFFu);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

class LoopingHost : public CKWorkerThreadHost {
public:
    explicit LoopingHost(const std::wstring& name) : CKWorkerThreadHost(name) {}
    ~LoopingHost() override { StopWorkerThread(); }
    std::atomic<int> runs{0};
    std::atomic<bool> stopSeen{false};

protected:
    void WorkerProc(void* param) override
    {
        ++runs;
        const DWORD limit = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(param));
        const DWORD start = GetTickCount();
        while (!IsStopRequested() && GetTickCount() - start < limit)
            Sleep(5);
        stopSeen = IsStopRequested();
    }
};

TEST(WorkerThreadHost, NamesItsThreadAndStopsCleanly)
{
    PVOID handler = AddVectoredExceptionHandler(1, &RecordThreadName);
    ASSERT_NE(handler, nullptr);
    {
        LoopingHost host(L"0123456789012345678901234567890123456789");
        host.StartWorkerThread(reinterpret_cast<void*>(static_cast<ULONG_PTR>(INFINITE)));
        EXPECT_TRUE(host.IsWorkerThreadRunning());
        Sleep(50);
        host.StopWorkerThread();
        EXPECT_FALSE(host.IsWorkerThreadRunning());
        EXPECT_TRUE(host.stopSeen.load());
        EXPECT_FALSE(host.IsStopRequested());

        Listener listener;
        CKWaitableTimer timer;
        timer.StartTimer(&listener, 0);
        timer.StopTimer();
    }
    RemoveVectoredExceptionHandler(handler);
    std::lock_guard<std::mutex> guard(g_namesLock);
    ASSERT_EQ(g_names.size(), 2u);
    EXPECT_EQ(g_names[0], "0123456789012345678901234567890");
    EXPECT_EQ(g_names[1], "CKWaitableTimer::CKWaitableTime");
}

TEST(WorkerThreadHost, RestartWaitsForTheEarlierThread)
{
    LoopingHost host(L"restart");
    host.StopWorkerThread(); // before any start: nothing to do
    host.StartWorkerThread(reinterpret_cast<void*>(static_cast<ULONG_PTR>(INFINITE)));
    Sleep(20);
    host.StartWorkerThread(reinterpret_cast<void*>(static_cast<ULONG_PTR>(10)));
    EXPECT_TRUE(host.stopSeen.load()); // the first run was stopped and had ended
    const DWORD start = GetTickCount();
    while (host.IsWorkerThreadRunning() && Elapsed(start) < 5000)
        Sleep(5);
    EXPECT_FALSE(host.IsWorkerThreadRunning());
    EXPECT_EQ(host.runs.load(), 2);
    EXPECT_FALSE(host.stopSeen.load());
}

} // namespace
