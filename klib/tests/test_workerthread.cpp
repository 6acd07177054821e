#include <gtest/gtest.h>

#include <objbase.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "KException.h"
#include "KTestSupport.h"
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

// ---- events that cannot be created ------------------------------------------------------------

// Replaces this program's import of CreateEventW (the library is linked into it) while alive; the
// replacement fails the calls whose numbers are in the mask (bit 0: the first call).
class FailingCreateEvent {
public:
    explicit FailingCreateEvent(unsigned failMask)
    {
        s_mask = failMask;
        s_calls = 0;
        m_slot = FindImport("CreateEventW");
        if (m_slot) {
            m_original = *m_slot;
            Write(reinterpret_cast<ULONG_PTR>(&Replacement));
        }
    }
    ~FailingCreateEvent()
    {
        if (m_slot)
            Write(m_original);
    }
    bool Active() const { return m_slot != nullptr; }
    static int Calls() { return s_calls.load(); }

private:
    static HANDLE WINAPI Replacement(LPSECURITY_ATTRIBUTES sa, BOOL manual, BOOL initial, LPCWSTR name)
    {
        const int call = s_calls++;
        if (call < 32 && (s_mask & (1u << call))) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        return s_real(sa, manual, initial, name);
    }

    static ULONG_PTR* FindImport(const char* function)
    {
        BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
        const auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (!dir.VirtualAddress)
            return nullptr;
        s_real = reinterpret_cast<decltype(s_real)>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), function)));
        for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
            if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "kernel32.dll") != 0 || !d->OriginalFirstThunk)
                continue;
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                const auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                    return reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
            }
        }
        return nullptr;
    }

    void Write(ULONG_PTR value)
    {
        DWORD old = 0;
        VirtualProtect(m_slot, sizeof(*m_slot), PAGE_READWRITE, &old);
        *m_slot = value;
        VirtualProtect(m_slot, sizeof(*m_slot), old, &old);
    }

    static inline unsigned s_mask = 0;
    static inline std::atomic<int> s_calls{0};
    static inline HANDLE(WINAPI* s_real)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) = nullptr;
    ULONG_PTR* m_slot = nullptr;
    ULONG_PTR m_original = 0;
};

// Without its stop or done event no thread may start: the stop could not wait for it.
TEST(WorkerThreadHost, EventsThatCannotBeCreatedStartNoThread)
{
    const HRESULT noMemory = HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    struct Case {
        const char* what;
        unsigned failMask;
    } cases[] = {{"stop event", 1u}, {"done event", 2u}};
    for (const Case& c : cases) {
        LoopingHost host(L"no events");
        CKException e;
        {
            FailingCreateEvent failing(c.failMask);
            ASSERT_TRUE(failing.Active());
            e = CatchK([&] { host.StartWorkerThread(reinterpret_cast<void*>(static_cast<ULONG_PTR>(INFINITE))); });
        }
        ASSERT_GE(KEntryCount(e), 1u) << c.what;
        EXPECT_EQ(KEntryCode(e, 0), noMemory) << c.what;
        EXPECT_EQ(KEntryValue(e, 0, L"sourcefunction"), L"CKWorkerThreadHost::StartWorkerThread") << c.what;
        EXPECT_FALSE(host.IsWorkerThreadRunning()) << c.what;
        Sleep(50);
        EXPECT_EQ(host.runs.load(), 0) << c.what;
        const DWORD start = GetTickCount();
        host.StopWorkerThread();
        EXPECT_LT(Elapsed(start), 1000u) << c.what;

        // The host is still usable once events can be created again.
        host.StartWorkerThread(reinterpret_cast<void*>(static_cast<ULONG_PTR>(INFINITE)));
        EXPECT_TRUE(host.IsWorkerThreadRunning()) << c.what;
        host.StopWorkerThread();
        EXPECT_EQ(host.runs.load(), 1) << c.what;
    }
}

TEST(WaitableTimer, EventsThatCannotBeCreatedAreErrors)
{
    const HRESULT noMemory = HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    {
        // The timer's own event, made by its constructor.
        FailingCreateEvent failing(1u);
        ASSERT_TRUE(failing.Active());
        CKException e = CatchK([] { CKWaitableTimer timer; });
        EXPECT_EQ(KEntryCode(e, 0), noMemory);
        EXPECT_EQ(KEntryValue(e, 0, L"sourcefunction"), L"CKEvent::Init");
    }

    // The host's events, made by StartTimer: an error, no thread, and never a call.
    Listener listener;
    CKWaitableTimer timer;
    CKException e;
    {
        FailingCreateEvent failing(1u);
        e = CatchK([&] { timer.StartTimer(&listener, 0); });
    }
    EXPECT_EQ(KEntryCode(e, 0), noMemory);
    EXPECT_FALSE(timer.IsWorkerThreadRunning());
    Sleep(50);
    timer.StopTimer();
    EXPECT_EQ(listener.calls.load(), 0);
}

} // namespace
