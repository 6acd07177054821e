/*
 * Runs the kernel object naming helper, the event, the mutex lock, the COM lock and the scoped
 * holder against real Windows objects. Events and mutexes are tried both ways: created on first
 * use, or bound to a name by Init, where two objects given one name must act as one. Exclusion is
 * shown with a second thread, because a mutex lets its owning thread in again. Names that contain
 * the process id keep parallel runs of the program apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KEvent.h"
#include "KException.h"
#include "KLock.h"
#include "KSystem.h"

namespace {

struct NameCase {
    std::wstring input;
    bool global;
    std::wstring expected;
};

TEST(KernelObjectName, ConvertsAndBoundsNames)
{
    const std::wstring longName(300, L'a');
    // A result holds at most 260 characters, and the prefix "Global\" takes 7 of them, which
    // leaves 253 for the path. A path that is too long loses its front: "x" followed by 253 times
    // "b" comes back without the "x".
    const NameCase cases[] = {
        {L"c:\\a.b", false, L"C__A_B"},
        {L"c:\\a.b", true, L"Global\\C__A_B"},
        {L"C:\\Temp\\app.log", true, L"Global\\C__TEMP_APP_LOG"},
        {L"", false, L""},
        {longName, false, std::wstring(260, L'A')},
        {longName, true, L"Global\\" + std::wstring(253, L'A')},
        {std::wstring(253, L'b'), true, L"Global\\" + std::wstring(253, L'B')},
        {L"x" + std::wstring(253, L'b'), true, L"Global\\" + std::wstring(253, L'B')},
    };
    for (const NameCase& c : cases) {
        std::wstring name = c.input;
        CKSystem::MakeKernelObjectName(name, c.global);
        EXPECT_EQ(name, c.expected) << c.input.size();
    }
}

TEST(Event, LazyEventStartsSignalledAndResetsAutomatically)
{
    CKEvent event;
    EXPECT_EQ(event.GetHandle(), nullptr);
    // Setting an event that has no handle yet fails and creates nothing; the first wait is what
    // creates it.
    EXPECT_FALSE(event.SetEvent());
    EXPECT_EQ(event.GetHandle(), nullptr);
    EXPECT_TRUE(event.WaitForEvent(0));
    EXPECT_FALSE(event.WaitForEvent(0));
    EXPECT_TRUE(event.SetEvent());
    EXPECT_TRUE(event.WaitForEvent(0));
}

TEST(Event, InitCreatesNamedAndUnnamedEvents)
{
    CKEvent unnamed;
    unnamed.Init(FALSE, FALSE, nullptr);
    EXPECT_FALSE(unnamed.WaitForEvent(0));

    const std::wstring name = L"c:\\klib\\test event " + std::to_wstring(GetCurrentProcessId());
    CKEvent a, b;
    a.Init(TRUE, FALSE, name.c_str());
    b.Init(TRUE, FALSE, name.c_str());
    EXPECT_TRUE(a.SetEvent());
    EXPECT_TRUE(b.WaitForEvent(0)); // same kernel object
    EXPECT_TRUE(b.WaitForEvent(0)); // manual reset
}

TEST(Event, SetFromAnotherThreadEndsWait)
{
    CKEvent event;
    event.Init(FALSE, FALSE, nullptr);
    std::thread setter([&] {
        // The delay lets the wait begin first, but either order passes: an auto-reset event stays
        // signalled until one wait consumes it.
        Sleep(50);
        event.SetEvent();
    });
    EXPECT_TRUE(event.WaitForEvent(5000));
    setter.join();
    EXPECT_FALSE(event.WaitForEvent(10));
}

TEST(MutexLock, FreshLockCreatesAndUnlockWithoutHandleDoesNothing)
{
    CKMutexLock fresh;
    fresh.Unlock();
    CKMutexLock lock;
    {
        CKLockHolder holder(&lock);
        EXPECT_TRUE(holder.IsLocked());
    }
    EXPECT_TRUE(lock.Lock());
    lock.Unlock();
}

TEST(MutexLock, UnlockByNonOwnerIsLoggedNotThrown)
{
    CKMutexLock lock;
    ASSERT_TRUE(lock.Lock());
    // Windows lets only the owning thread release a mutex, so ownership stays with the main
    // thread, which gives it up below.
    std::thread other([&] { EXPECT_NO_THROW(lock.Unlock()); });
    other.join();
    lock.Unlock();
}

TEST(MutexLock, NamedMutexesOfOnePathExcludeEachOther)
{
    const std::wstring path = L"C:\\klib\\mutex-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    CKMutexLock a, b;
    a.Init(path.c_str(), true);
    b.Init(path.c_str(), true);
    ASSERT_TRUE(a.Lock());
    std::atomic<bool> got(false);
    std::thread other([&] {
        CKLockHolder holder(&b);
        got = true;
    });
    Sleep(100);
    EXPECT_FALSE(got.load());
    // The release must come before the join: the other thread is blocked in its holder until then,
    // and joining first would hang the test.
    a.Unlock();
    other.join();
    EXPECT_TRUE(got.load());
}

TEST(MutexLock, AbandonedMutexIsTaken)
{
    const std::wstring path = L"C:\\klib\\abandoned-" + std::to_wstring(GetCurrentProcessId());
    CKMutexLock mine;
    mine.Init(path.c_str(), true);
    // The raw handle below must reach the same mutex as the lock object, so the path goes through
    // the same conversion.
    std::wstring kernelName = path;
    CKSystem::MakeKernelObjectName(kernelName, true);
    // A thread that ends while owning the mutex abandons it.
    std::thread abandoner([&] {
        HANDLE h = CreateMutexW(nullptr, FALSE, kernelName.c_str());
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
        // Closing a handle does not release the mutex. The thread still owns it when it ends, and
        // Lock must count the wait result for an abandoned mutex as success.
        CloseHandle(h);
    });
    abandoner.join();
    EXPECT_TRUE(mine.Lock());
    mine.Unlock();
}

// With the lazy creation unguarded, two threads could each create a mutex of their own and
// hold "the" lock at once.
TEST(MutexLock, ConcurrentFirstUseSharesOneMutex)
{
    for (int round = 0; round < 20; ++round) {
        CKMutexLock lock;
        // A manual-reset event stays signalled, so one SetEvent releases all eight threads
        // together and makes a collision on first use likely.
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> inside(0), most(0);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                WaitForSingleObject(go, INFINITE);
                CKLockHolder holder(&lock);
                const int now = ++inside;
                int seen = most.load();
                // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop
                // ends once this thread has stored its count or another has stored one at least as
                // high.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                Sleep(2);
                // The count drops before the holder's destructor releases the lock, so the next
                // owner cannot see this thread as still inside.
                --inside;
            });
        }
        SetEvent(go);
        for (std::thread& t : threads)
            t.join();
        CloseHandle(go);
        ASSERT_EQ(most.load(), 1) << "round " << round;
    }
}

// The lazily created event starts signalled and resets on the first wait: however many threads
// make the first wait at once, exactly one of them gets it.
TEST(Event, ConcurrentFirstWaitSharesOneEvent)
{
    for (int round = 0; round < 20; ++round) {
        CKEvent event;
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> signalled(0);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                WaitForSingleObject(go, INFINITE);
                // With a zero timeout the losing threads return at once instead of waiting for a
                // signal that nobody will send.
                if (event.WaitForEvent(0))
                    ++signalled;
            });
        }
        SetEvent(go);
        for (std::thread& t : threads)
            t.join();
        CloseHandle(go);
        ASSERT_EQ(signalled.load(), 1) << "round " << round;
    }
}

// Refuses each request and counts releases, so the test can see whether a holder unlocks a lock it
// never obtained.
class RefusingLock : public CKLock {
public:
    bool Lock() override { return false; }
    void Unlock() override { ++unlocks; }
    int unlocks = 0;
};

TEST(LockHolder, NeverReleasesWhatItDidNotGet)
{
    RefusingLock lock;
    {
        CKLockHolder holder(&lock);
        EXPECT_FALSE(holder.IsLocked());
    }
    EXPECT_EQ(lock.unlocks, 0);
}

TEST(COMLock, IsRecursiveForItsOwnerAndExcludesOthers)
{
    CKCOMLock lock;
    std::atomic<bool> got(false);
    // Declared outside the scope so that the join comes after both holders are gone. Joining
    // inside would deadlock, as the thread waits for this one to let go twice.
    std::thread other;
    {
        CKLockHolder outer(&lock);
        CKLockHolder inner(&lock);
        EXPECT_TRUE(inner.IsLocked());
        other = std::thread([&] {
            CKLockHolder holder(&lock);
            got = true;
        });
        Sleep(50);
        EXPECT_FALSE(got.load());
    }
    other.join();
    EXPECT_TRUE(got.load());
}

} // namespace
