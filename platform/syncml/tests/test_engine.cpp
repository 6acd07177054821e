// The SyncML engine through COM with a callback object of the test's own: the order of a
// session's callbacks, Abort in each phase, scripted faults and failing starts, and no callback
// after SetCallbacks(NULL) or the engine's release.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KScopedHandle.h"
#include "QSyncMLLib.h"
#include "SyncMLSimControl.h"
#include "VexaSimTest.h"

namespace {

// The HRESULTs the tests expect back from the engine, cast because a hex literal with the top bit
// set is unsigned. kErrorXml doubles as the code a scripted callback failure returns.
constexpr HRESULT kErrorXml = static_cast<HRESULT>(0x80045D53);
constexpr HRESULT kConnectionReserved = static_cast<HRESULT>(0x80200005);
constexpr HRESULT kConnectionLost = static_cast<HRESULT>(0x80200006);
// Upper limit in milliseconds for each wait in these tests, so a session that hangs becomes a
// failed expectation and not a stuck run.
constexpr DWORD kWait = 20000;
// Marks the table rows of the fault test that script no fault; their step, index and value are
// then ignored.
constexpr SyncMLFaultKind kNoFault = static_cast<SyncMLFaultKind>(0);

// The length comes from the array bound, so zero bytes inside an object survive. A VARIANT of
// another type becomes a text that shows up in the recorded call and fails the comparison there,
// with no array access attempted.
std::string BytesOf(const VARIANT& v)
{
    if (v.vt != (VT_ARRAY | VT_UI1))
        return "<not bytes>";
    void* data = nullptr;
    SafeArrayAccessData(v.parray, &data);
    std::string bytes(static_cast<const char*>(data), v.parray->rgsabound[0].cElements);
    SafeArrayUnaccessData(v.parray);
    return bytes;
}

// The returned VARIANT owns the new array, and nothing here clears it. Handed out through
// GetOutgoingObject's out parameter, it is the caller's to free, as COM requires.
VARIANT VariantOf(const std::string& bytes)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    SafeArrayAccessData(v.parray, &data);
    memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(v.parray);
    return v;
}

// Records every call as text ("GetOutgoingObject(1)"), with the incoming objects' bytes, and
// whether the calls ran on another thread in the multithreaded apartment. Outgoing objects are
// given from a list ("" leaves the VARIANT empty); a hook runs inside each call, and a call named
// in failCall fails with 0x80045D53.
class TestCallbacks : public IQSyncMLData, public IQSyncMLEvents {
public:
    // An empty entry still counts in GetOutgoingObjectCount, so the indices of later entries don't
    // move: with {"pc-0", "", "pc-2"} the last object keeps index 2.
    std::vector<std::string> outgoing;
    // The result given back for each incoming object; the first test sets 7 and looks for it in
    // the simulator's log.
    long answer = 1;
    // Compared with the whole recorded text, arguments included, so "GetOutgoingObject(1)" fails
    // the second object and leaves the first alone.
    std::string failCall;
    // Runs on the thread that made the call, with m_lock free, and must be set before the session
    // starts because access to it is not synchronised.
    std::function<void(const std::string&)> hook;
    std::function<void()> releaseHook; // runs inside each Release

    // Both interfaces bring their own IUnknown base, so IUnknown is answered through IQSyncMLData
    // each time: COM identity needs one pointer for it. The casts matter, since the two bases lie
    // at different addresses within the object.
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQSyncMLData))
            *object = static_cast<IQSyncMLData*>(this);
        else if (IsEqualIID(iid, IID_IQSyncMLEvents))
            *object = static_cast<IQSyncMLEvents*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // Never deletes, because the objects live on the test's stack or in the fixture. The hook runs
    // before the count drops, so while a slow hook sleeps References still includes the reference
    // being given up.
    STDMETHODIMP_(ULONG) Release() override
    {
        if (releaseHook)
            releaseHook();
        return --m_refs;
    }

    STDMETHODIMP GetOutgoingObjectCount(long* count) override
    {
        *count = static_cast<long>(outgoing.size());
        return Record("GetOutgoingObjectCount");
    }
    STDMETHODIMP GetOutgoingObject(long index, VARIANT* object) override
    {
        // An index outside the list is treated like an empty entry: the VARIANT stays as the
        // caller passed it, and the call is still recorded.
        if (index >= 0 && index < static_cast<long>(outgoing.size()) && !outgoing[index].empty())
            *object = VariantOf(outgoing[index]);
        return Record("GetOutgoingObject(" + std::to_string(index) + ")");
    }
    STDMETHODIMP SetIncomingObjectCount(long count) override
    {
        return Record("SetIncomingObjectCount(" + std::to_string(count) + ")");
    }
    STDMETHODIMP SetIncomingObject(VARIANT object, long* result) override
    {
        *result = answer;
        return Record("SetIncomingObject(" + BytesOf(object) + ")");
    }
    STDMETHODIMP SendingToPhone(long value) override { return Record("SendingToPhone(" + std::to_string(value) + ")"); }
    // The code is written as eight hex digits so that expectations can be read against the HRESULT
    // constants, for example OnError(5,0x80200006,1).
    STDMETHODIMP OnError(long context, long error, long detail) override
    {
        char code[16];
        snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(error));
        return Record("OnError(" + std::to_string(context) + "," + code + "," + std::to_string(detail) + ")");
    }
    STDMETHODIMP OnOutgoingObject(long index, long status) override
    {
        return Record("OnOutgoingObject(" + std::to_string(index) + "," + std::to_string(status) + ")");
    }
    STDMETHODIMP OnStatus(long status) override { return Record("OnStatus(" + std::to_string(status) + ")"); }

    // Returns a copy taken under the lock, since the engine's thread may still be appending.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    // Waits for an end status (OnStatus 1 or 2).
    bool WaitForEnd(DWORD milliseconds = kWait)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // m_ended is never cleared. On an object that has already seen one session end this
        // returns at once, and the caller needs WaitForIdle to know that a later session is over.
        return m_changed.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return m_ended; });
    }
    // Stays true until Record sees a call made on the thread that constructed this object, or on a
    // thread not already initialised for the multithreaded apartment.
    bool AllOnEngineThreadInMta()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_foreignThreads;
    }
    ULONG References() const { return m_refs; }

private:
    HRESULT Record(const std::string& call)
    {
        // Used as a probe: S_FALSE means this thread had already joined the MTA, S_OK that it had
        // not been initialised, and a failure that it sits in a single-threaded apartment. A
        // successful call, S_FALSE included, must be balanced by CoUninitialize; a failed one must
        // not.
        HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(apartment))
            CoUninitialize();
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Recorded before the hook runs, so a call whose hook blocks, aborts or releases the
            // engine is already in the list.
            m_calls.push_back(call);
            if (GetCurrentThreadId() == m_testThread || apartment != S_FALSE)
                m_foreignThreads = false;
        }
        // The lock is not held here: hooks sleep, wait for events and call back into the engine,
        // while the test thread may want Calls at the same time.
        if (hook)
            hook(call);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Set after the hook has returned, so WaitForEnd cannot wake while the hook of the end
            // status is still running.
            if (call == "OnStatus(1)" || call == "OnStatus(2)")
                m_ended = true;
            m_changed.notify_all();
        }
        if (!failCall.empty() && call == failCall) {
            ICreateErrorInfo* create = nullptr;
            // Leaves an error object for the calling thread along with the failure code, as an
            // automation server would. SetErrorInfo takes its own reference, so both local ones
            // are released.
            if (SUCCEEDED(CreateErrorInfo(&create))) {
                create->SetDescription(const_cast<LPOLESTR>(L"<error/>"));
                IErrorInfo* info = nullptr;
                create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
                SetErrorInfo(0, info);
                info->Release();
                create->Release();
            }
            return kErrorXml;
        }
        return S_OK;
    }

    // Starts at 1 for the test's own hold on the object, so a count of 1 later means the engine
    // has given back its references. Atomic because the engine's thread and the test thread both
    // change it.
    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    bool m_ended = false;
    bool m_foreignThreads = true;
    // Taken at construction, so the object must be created on the thread that runs the test for
    // the comparison in Record to mean anything.
    const DWORD m_testThread = GetCurrentThreadId();
};

// Gives each test one phone, SN1, and an initialised engine whose data and event callbacks are the
// same TestCallbacks object.
class SyncMLEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.IsLoaded()) << "QSyncML.dll is not registered";
        ASSERT_TRUE(m_phones.IsLoaded()) << "the connectivity library is not registered";
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(m_phones, L"syncml_engine_", m_root));
        m_sim.Reset();
        // The QSync phone's own service is tested beside the engine (test_qsyncservice.cpp).
        m_sim.UseTestService(true);
        ASSERT_EQ(S_OK, m_control.CreateInstance(__uuidof(QSyncMLLib::QSyncMLControl)));
        m_control->Initialize(L"SN1", L"QfabSync", L"./QDataStore", L"application/vnd.zelvar.qfab+xml", 0, 10000);
        m_control->SetCallbacks(&m_callbacks, &m_callbacks);
    }
    void TearDown() override
    {
        // The engine goes first, which ends a session still running; the wait then makes sure its
        // work is over before the simulator is reset and the phone's files are deleted.
        m_control = nullptr;
        EXPECT_TRUE(m_sim.WaitForIdle(kWait));
        m_sim.Reset();
        DeleteTree(m_root);
    }

    // Runs one session to its end and returns its calls.
    std::vector<std::string> RunSession()
    {
        // Start raises _com_error on failure, so a session that cannot start leaves here as an
        // exception. The returned list holds all calls since m_callbacks was created, not just
        // this session's.
        m_control->Start();
        EXPECT_TRUE(m_callbacks.WaitForEnd());
        EXPECT_TRUE(m_sim.WaitForIdle(kWait));
        return m_callbacks.Calls();
    }

    CSyncMLSimControl m_sim;
    CVexaSimControl m_phones;
    std::wstring m_root;
    // Declared before m_control so that it is destroyed after it; the engine may hold pointers to
    // this object as long as it lives.
    TestCallbacks m_callbacks;
    QSyncMLLib::IQSyncMLControlPtr m_control;
};

using Calls = std::vector<std::string>;

TEST_F(SyncMLEngine, SessionCallsInSessionOrderOnItsOwnThread)
{
    m_sim.AddPhoneObject("phone-0");
    m_sim.AddPhoneObject("phone-1");
    // The index is the position in the outgoing list, the empty entry counted: status 3 for index
    // 2 comes back as OnOutgoingObject(2,3), while index 0, left unscripted, reports 1.
    m_sim.SetPhoneStatus(2, 3);
    m_callbacks.outgoing = {"pc-0", "", "pc-2"};
    m_callbacks.answer = 7;
    // Start returns before the session's first callback is let through.
    CKHandle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // OnStatus(3) comes twice in a session, at the start and after the incoming half; the exchange
    // lets just the first one wait for the event.
    std::atomic<bool> waitedInFirst{false};
    m_callbacks.hook = [&](const std::string& call) {
        if (call == "OnStatus(3)" && !waitedInFirst.exchange(true))
            WaitForSingleObject(started.Get(), kWait);
    };
    m_control->Start();
    SetEvent(started.Get());
    EXPECT_EQ(3, m_control->GetStatus());
    ASSERT_TRUE(m_callbacks.WaitForEnd());
    ASSERT_TRUE(m_sim.WaitForIdle(kWait));

    // The empty entry 1 is announced and asked for like the others, but nothing is sent for it, so
    // it has no OnOutgoingObject and is absent from Received.
    EXPECT_EQ((Calls{"OnStatus(3)", "SetIncomingObjectCount(2)", "SetIncomingObject(phone-0)",
                     "SetIncomingObject(phone-1)", "OnStatus(3)", "GetOutgoingObjectCount", "SendingToPhone(0)",
                     "GetOutgoingObject(0)", "SendingToPhone(1)", "GetOutgoingObject(1)", "SendingToPhone(2)",
                     "GetOutgoingObject(2)", "OnOutgoingObject(0,1)", "OnOutgoingObject(2,3)", "OnStatus(1)"}),
              m_callbacks.Calls());
    EXPECT_TRUE(m_callbacks.AllOnEngineThreadInMta());
    EXPECT_EQ((std::vector<std::string>{"pc-0", "pc-2"}), m_sim.Received());
    EXPECT_EQ(1, m_control->GetStatus());
    const std::wstring log = m_sim.Log();
    EXPECT_NE(std::wstring::npos,
              log.find(L"Initialize(SN1,QfabSync,./QDataStore,application/vnd.zelvar.qfab+xml,0,10000)\n"));
    EXPECT_NE(std::wstring::npos, log.find(L"SetIncomingObject(1)=7\n"));

    // The phone's objects went with the first session; the next one starts afresh.
    m_callbacks.outgoing.clear();
    const Calls second = RunSession();
    // The first session made 15 calls, so the second one's begin at offset 15. With nothing to
    // send there is no SendingToPhone either.
    EXPECT_EQ(
        (Calls{"OnStatus(3)", "SetIncomingObjectCount(0)", "OnStatus(3)", "GetOutgoingObjectCount", "OnStatus(1)"}),
        Calls(second.begin() + 15, second.end()));
}

// Calls Abort from inside a chosen callback and expects that callback to be the last before
// OnStatus(2). Aborting in OnOutgoingObject(0,1), for instance, drops the status of object 1
// although both objects were already fetched.
TEST_F(SyncMLEngine, AbortInEachPhaseEndsWithStoppedStatus)
{
    struct Case {
        const char* abortIn;
        Calls calls;
    };
    const std::vector<Case> cases = {
        {"OnStatus(3)", {"OnStatus(3)", "OnStatus(2)"}},
        {"SetIncomingObjectCount(1)", {"OnStatus(3)", "SetIncomingObjectCount(1)", "OnStatus(2)"}},
        {"SetIncomingObject(in)", {"OnStatus(3)", "SetIncomingObjectCount(1)", "SetIncomingObject(in)", "OnStatus(2)"}},
        {"GetOutgoingObjectCount",
         {"OnStatus(3)", "SetIncomingObjectCount(1)", "SetIncomingObject(in)", "OnStatus(3)", "GetOutgoingObjectCount",
          "OnStatus(2)"}},
        {"GetOutgoingObject(0)",
         {"OnStatus(3)", "SetIncomingObjectCount(1)", "SetIncomingObject(in)", "OnStatus(3)", "GetOutgoingObjectCount",
          "SendingToPhone(0)", "GetOutgoingObject(0)", "OnStatus(2)"}},
        {"OnOutgoingObject(0,1)",
         {"OnStatus(3)", "SetIncomingObjectCount(1)", "SetIncomingObject(in)", "OnStatus(3)", "GetOutgoingObjectCount",
          "SendingToPhone(0)", "GetOutgoingObject(0)", "SendingToPhone(1)", "GetOutgoingObject(1)",
          "OnOutgoingObject(0,1)", "OnStatus(2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.abortIn);
        TestCallbacks callbacks;
        callbacks.outgoing = {"a", "b"};
        // A plain pointer for the hook, which runs on the engine's thread; m_control keeps the
        // engine alive throughout the session.
        QSyncMLLib::IQSyncMLControl* control = m_control;
        std::atomic<bool> once{false};
        callbacks.hook = [&](const std::string& call) {
            if (call == c.abortIn && !once.exchange(true))
                control->Abort();
        };
        m_control->SetCallbacks(&callbacks, &callbacks);
        // Added anew for each case, and the count expected is still 1 every time, so an aborted
        // session must use up the phone's object even when it stops before the incoming half.
        m_sim.AddPhoneObject("in");
        m_control->Start();
        ASSERT_TRUE(callbacks.WaitForEnd());
        ASSERT_TRUE(m_sim.WaitForIdle(kWait));
        EXPECT_EQ(c.calls, callbacks.Calls());
        EXPECT_EQ(2, m_control->GetStatus());
        // The callbacks object dies at the end of this pass and its Release frees nothing, so the
        // engine has to let go of it here.
        m_control->SetCallbacks(nullptr, nullptr);
    }
    // Abort with no session running does nothing.
    m_control->Abort();
    EXPECT_EQ(2, m_control->GetStatus());
}

// Each row either scripts a fault in the simulator or makes one callback fail, then compares the
// full list of calls. In OnError the first number follows the phase, such as 5 for an outgoing
// object, and the last is the object's index, or -1 where no object is concerned.
TEST_F(SyncMLEngine, ScriptedFaultsAndFailingCallbacks)
{
    struct Case {
        const char* name;
        SyncMLStep step;
        LONG index;
        SyncMLFaultKind kind;
        DWORD value;
        const char* failCall;
        Calls calls;
    };
    // The calls shared by sessions that get as far as the outgoing count with no phone objects;
    // rows that stop earlier spell out their whole list.
    const Calls head = {"OnStatus(3)", "SetIncomingObjectCount(0)", "OnStatus(3)", "GetOutgoingObjectCount"};
    auto with = [&](Calls tail) {
        Calls all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // A plain error is reported and the session still ends with 1; an ending error or a lost
    // connection gives OnError and then 2. A lost connection needs no value, as the engine reports
    // 0x80200006 itself. A failing data callback ends the session with the callback's own HRESULT
    // as the error.
    const std::vector<Case> cases = {
        {"error, session goes on", SYNCML_STEP_OUTGOING_OBJECT, 1, SYNCML_FAULT_ERROR, 0x80300001, "",
         with({"SendingToPhone(0)", "GetOutgoingObject(0)", "OnError(5,0x80300001,1)", "SendingToPhone(1)",
               "GetOutgoingObject(1)", "OnOutgoingObject(0,1)", "OnOutgoingObject(1,1)", "OnStatus(1)"})},
        {"error ending the session", SYNCML_STEP_INCOMING_COUNT, SYNCML_ANY_INDEX, SYNCML_FAULT_ERROR_END, 0x80100015,
         "", {"OnStatus(3)", "OnError(2,0x80100015,-1)", "OnStatus(2)"}},
        {"error at the end", SYNCML_STEP_END, SYNCML_ANY_INDEX, SYNCML_FAULT_ERROR_END, 0x80300001, "",
         with({"SendingToPhone(0)", "GetOutgoingObject(0)", "SendingToPhone(1)", "GetOutgoingObject(1)",
               "OnOutgoingObject(0,1)", "OnOutgoingObject(1,1)", "OnError(7,0x80300001,-1)", "OnStatus(2)"})},
        {"lost connection at a status", SYNCML_STEP_OUTGOING_STATUS, 1, SYNCML_FAULT_LOST_CONNECTION, 0, "",
         with({"SendingToPhone(0)", "GetOutgoingObject(0)", "SendingToPhone(1)", "GetOutgoingObject(1)",
               "OnOutgoingObject(0,1)", "OnError(6,0x80200006,1)", "OnStatus(2)"})},
        {"lost connection before the first callback", SYNCML_STEP_BEGIN, SYNCML_ANY_INDEX,
         SYNCML_FAULT_LOST_CONNECTION, 0, "", {"OnError(1,0x80200006,-1)", "OnStatus(2)"}},
        {"failing outgoing object", SYNCML_STEP_BEGIN, 0, kNoFault, 0, "GetOutgoingObject(1)",
         with({"SendingToPhone(0)", "GetOutgoingObject(0)", "SendingToPhone(1)", "GetOutgoingObject(1)",
               "OnError(5,0x80045D53,1)", "OnStatus(2)"})},
        {"failing count", SYNCML_STEP_BEGIN, 0, kNoFault, 0, "GetOutgoingObjectCount",
         with({"OnError(4,0x80045D53,-1)", "OnStatus(2)"})},
        // A failing event callback changes nothing.
        {"failing status", SYNCML_STEP_BEGIN, 0, kNoFault, 0, "OnOutgoingObject(0,1)",
         with({"SendingToPhone(0)", "GetOutgoingObject(0)", "SendingToPhone(1)", "GetOutgoingObject(1)",
               "OnOutgoingObject(0,1)", "OnOutgoingObject(1,1)", "OnStatus(1)"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.Reset();
        m_sim.UseTestService(true);
        TestCallbacks callbacks;
        callbacks.outgoing = {"a", "b"};
        callbacks.failCall = c.failCall;
        m_control->SetCallbacks(&callbacks, &callbacks);
        if (c.kind != kNoFault) {
            ASSERT_EQ(0u, m_sim.SetFault(c.step, c.index, c.kind, c.value));
        }
        m_control->Start();
        ASSERT_TRUE(callbacks.WaitForEnd());
        ASSERT_TRUE(m_sim.WaitForIdle(kWait));
        EXPECT_EQ(c.calls, callbacks.Calls());
        m_control->SetCallbacks(nullptr, nullptr);
    }
}

TEST_F(SyncMLEngine, PhoneRemovedIsALostConnection)
{
    m_callbacks.outgoing = {"a", "b"};
    m_callbacks.hook = [&](const std::string& call) {
        // The phone vanishes while object 0 is being fetched. That call still completes, and the
        // loss is reported against index 1, before SendingToPhone(1).
        if (call == "GetOutgoingObject(0)")
            m_phones.RemovePhone(L"SN1");
    };
    const Calls calls = RunSession();
    EXPECT_EQ((Calls{"OnStatus(3)", "SetIncomingObjectCount(0)", "OnStatus(3)", "GetOutgoingObjectCount",
                     "SendingToPhone(0)", "GetOutgoingObject(0)", "OnError(5,0x80200006,1)", "OnStatus(2)"}),
              calls);
    try {
        // With the phone still gone the failure comes from Start itself, as an exception and not
        // through OnError.
        m_control->Start();
        ADD_FAILURE() << "Start did not fail";
    } catch (const _com_error& error) {
        EXPECT_EQ(kConnectionLost, error.Error());
    }
    // Otherwise the next session would remove the phone again at its first outgoing object.
    m_callbacks.hook = nullptr;
    m_phones.AddPhone(L"SN1", L"Phone one");
    EXPECT_EQ("OnStatus(1)", RunSession().back());
}

TEST_F(SyncMLEngine, StallKeepsSilentForItsSecondsAndAbortActsAfterIt)
{
    ASSERT_EQ(0u, m_sim.SetFault(SYNCML_STEP_OUTGOING_COUNT, SYNCML_ANY_INDEX, SYNCML_FAULT_STALL, 2));
    // The heartbeat after the incoming half is the last call before the stall.
    std::atomic<bool> incomingCounted{false};
    // Zero means the stall has not been reached; otherwise it holds the tick count of the last
    // call before it.
    std::atomic<DWORD> stalledAt{0};
    auto markStall = [&](const std::string& call) {
        if (call == "SetIncomingObjectCount(0)")
            incomingCounted = true;
        else if (call == "OnStatus(3)" && incomingCounted)
            stalledAt = GetTickCount();
    };
    // Clears both marks first, since the hook is shared by several sessions and an old tick count
    // would end the wait at once. Returns false if the stall is not reached in about kWait.
    auto startAndWaitForStall = [&](QSyncMLLib::IQSyncMLControl* control) {
        incomingCounted = false;
        stalledAt = 0;
        control->Start();
        for (DWORD waited = 0; waited < kWait && !stalledAt; waited += 10)
            Sleep(10);
        return stalledAt != 0;
    };
    m_callbacks.hook = markStall;
    ASSERT_TRUE(startAndWaitForStall(m_control));
    m_control->Abort();
    ASSERT_TRUE(m_callbacks.WaitForEnd());
    // Unsigned subtraction stays right even if the tick count wraps between the two readings.
    const DWORD silence = GetTickCount() - stalledAt;
    // Abort came at the beginning of the 2 second stall, so at least 1800 ms of silence shows that
    // it did not cut the stall short. The 200 ms allow for coarse ticks, the upper limit for a
    // slow machine.
    EXPECT_GE(silence, 1800u);
    EXPECT_LT(silence, 10000u);
    EXPECT_EQ((Calls{"OnStatus(3)", "SetIncomingObjectCount(0)", "OnStatus(3)", "OnStatus(2)"}), m_callbacks.Calls());

    // Letting go of the engine, by SetCallbacks(NULL) or by its release, cuts a stall short and
    // calls nothing more.
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "release" : "SetCallbacks(NULL)");
        TestCallbacks stalled;
        stalled.hook = markStall;
        m_control->SetCallbacks(&stalled, &stalled);
        // 60 seconds is longer than both kWait and the 10 second limit below, so a stall that ran
        // its full length could not pass.
        ASSERT_EQ(0u, m_sim.SetFault(SYNCML_STEP_OUTGOING_COUNT, SYNCML_ANY_INDEX, SYNCML_FAULT_STALL, 60));
        ASSERT_TRUE(startAndWaitForStall(m_control));
        const DWORD letGo = GetTickCount();
        // Callbacks set at once after SetCallbacks(NULL) hear nothing of the session let go of.
        TestCallbacks later;
        if (release) {
            m_control = nullptr;
        } else {
            m_control->SetCallbacks(nullptr, nullptr);
            m_control->SetCallbacks(&later, &later);
        }
        // Also keeps stalled and later alive until the session's work is over, as both are
        // destroyed at the end of this pass.
        EXPECT_TRUE(m_sim.WaitForIdle(kWait));
        EXPECT_LT(GetTickCount() - letGo, 10000u);
        // No OnStatus(2) follows: letting go is silent, unlike Abort.
        EXPECT_EQ((Calls{"OnStatus(3)", "SetIncomingObjectCount(0)", "OnStatus(3)"}), stalled.Calls());
        EXPECT_TRUE(later.Calls().empty());
        if (m_control)
            m_control->SetCallbacks(nullptr, nullptr);
    }
}

TEST_F(SyncMLEngine, StartFailuresCarryTheirCodeAndErrorInformation)
{
    struct Case {
        HRESULT code;
        std::wstring description;
        std::wstring expected;
    };
    // -2145386490 is 0x80200006, the value of kConnectionLost, as a signed decimal. The text is
    // expected back unchanged as the error description, not parsed.
    const std::wstring xml = L"<error><errorentry><description>Lost.</description><errorcode>-2145386490</errorcode>"
                             L"</errorentry></error>";
    // An empty description is replaced by the engine's own sentence; any other text is passed on
    // as it is.
    const std::vector<Case> cases = {
        {kConnectionReserved, L"", L"The session could not be started."},
        {kConnectionLost, L"Connection lost.", L"Connection lost."},
        {kErrorXml, xml, xml},
    };
    for (const Case& c : cases) {
        m_sim.FailStart(static_cast<DWORD>(c.code), c.description);
        try {
            m_control->Start();
            ADD_FAILURE() << "Start did not fail";
        } catch (const _com_error& error) {
            EXPECT_EQ(c.code, error.Error());
            EXPECT_EQ(_bstr_t(c.expected.c_str()), error.Description());
            EXPECT_TRUE(IsEqualGUID(IID_IQSyncMLControl, error.GUID_()));
        }
    }
    // A failed start leaves no trace: no callback was made, not even OnStatus, and the status is
    // still 0.
    EXPECT_TRUE(m_callbacks.Calls().empty());
    EXPECT_EQ(0, m_control->GetStatus());
    // One failure per scripted count: the next Start runs a session.
    RunSession();
    EXPECT_EQ("OnStatus(1)", m_callbacks.Calls().back());

    // Start before Initialize, and while a session runs.
    QSyncMLLib::IQSyncMLControlPtr fresh;
    // Left without Initialize on purpose, so Start must refuse with E_UNEXPECTED.
    ASSERT_EQ(S_OK, fresh.CreateInstance(__uuidof(QSyncMLLib::QSyncMLControl)));
    try {
        fresh->Start();
        ADD_FAILURE() << "Start did not fail";
    } catch (const _com_error& error) {
        EXPECT_EQ(E_UNEXPECTED, error.Error());
        EXPECT_EQ(_bstr_t(L"The engine is not initialized."), error.Description());
    }
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(S_OK, m_control->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQSyncMLControl));
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
    support->Release();
}

TEST_F(SyncMLEngine, NoCallbackAfterSetCallbacksNull)
{
    // From another thread: SetCallbacks waits for the call in progress, then nothing follows.
    std::atomic<bool> inCall{false}, callReturned{false};
    m_callbacks.outgoing = {"a", "b"};
    m_callbacks.hook = [&](const std::string& call) {
        if (call == "GetOutgoingObject(0)") {
            inCall = true;
            Sleep(300);
            callReturned = true;
        }
    };
    m_control->Start();
    for (DWORD waited = 0; waited < kWait && !inCall; waited += 5)
        Sleep(5);
    EXPECT_TRUE(inCall);
    m_control->SetCallbacks(nullptr, nullptr);
    EXPECT_TRUE(callReturned);
    const size_t calls = m_callbacks.Calls().size();
    EXPECT_TRUE(m_sim.WaitForIdle(kWait));
    EXPECT_EQ(calls, m_callbacks.Calls().size());
    EXPECT_EQ("GetOutgoingObject(0)", m_callbacks.Calls().back());
    // The session counts as stopped even though no one was left to receive OnStatus(2).
    EXPECT_EQ(2, m_control->GetStatus());

    // From inside a callback: the session stops at once.
    TestCallbacks inner;
    QSyncMLLib::IQSyncMLControl* control = m_control;
    inner.hook = [&](const std::string& call) {
        // Here SetCallbacks runs on the engine's own thread, inside the very call it would
        // otherwise wait for; waiting would deadlock.
        if (call == "SetIncomingObjectCount(0)")
            control->SetCallbacks(nullptr, nullptr);
    };
    m_control->SetCallbacks(&inner, &inner);
    m_control->Start();
    EXPECT_TRUE(m_sim.WaitForIdle(kWait));
    EXPECT_EQ((Calls{"OnStatus(3)", "SetIncomingObjectCount(0)"}), inner.Calls());
    EXPECT_EQ(1u, inner.References());
}

// Released while its end status is being delivered, the engine waits for that call and lets go of
// the callbacks before the release returns, however slow the client's Release.
TEST_F(SyncMLEngine, ReleaseDuringTheEndStatusLetsGoOfTheCallbacksFirst)
{
    std::atomic<bool> inEnd{false}, slowRelease{false};
    m_callbacks.hook = [&](const std::string& call) {
        if (call == "OnStatus(1)") {
            // Armed before inEnd, so once the test sees inEnd and drops the engine, the next
            // Release of the callbacks is the slow one.
            slowRelease = true;
            inEnd = true;
            Sleep(100);
        }
    };
    m_callbacks.releaseHook = [&] {
        // The exchange makes one Release slow and lets the rest through at once.
        if (slowRelease.exchange(false))
            Sleep(300);
    };
    m_control->Start();
    for (DWORD waited = 0; waited < kWait && !inEnd; waited += 5)
        Sleep(5);
    ASSERT_TRUE(inEnd);
    m_control = nullptr;
    // Read straight after the release: since the slow Release lowers the count after its 300 ms,
    // an engine that returned early would still show more than 1.
    EXPECT_EQ(1u, m_callbacks.References());
    EXPECT_TRUE(m_sim.WaitForIdle(kWait));
    EXPECT_EQ("OnStatus(1)", m_callbacks.Calls().back());
}

TEST_F(SyncMLEngine, ReleaseWaitsForTheRunningCallAndStopsTheSession)
{
    std::atomic<bool> inCall{false}, callReturned{false};
    m_callbacks.hook = [&](const std::string& call) {
        if (call == "SetIncomingObjectCount(0)") {
            inCall = true;
            Sleep(300);
            callReturned = true;
        }
    };
    m_control->Start();
    for (DWORD waited = 0; waited < kWait && !inCall; waited += 5)
        Sleep(5);
    EXPECT_TRUE(inCall);
    // Drops the last reference while the hook sleeps; it has to block until that call is back, and
    // no OnStatus(2) may follow.
    m_control = nullptr;
    EXPECT_TRUE(callReturned);
    EXPECT_EQ((Calls{"OnStatus(3)", "SetIncomingObjectCount(0)"}), m_callbacks.Calls());
    EXPECT_EQ(1u, m_callbacks.References());

    // The last reference dropped inside a callback, on the engine's thread.
    TestCallbacks inner;
    QSyncMLLib::IQSyncMLControlPtr control;
    ASSERT_EQ(S_OK, control.CreateInstance(__uuidof(QSyncMLLib::QSyncMLControl)));
    control->Initialize(L"SN1", L"Daylume 1.0 Desktop Synchronisation Server", L"Daylume",
                        L"application/vnd.zelvar.daylume+xml", 0, 3000);
    control->SetCallbacks(&inner, &inner);
    // Detach hands over the sole reference without releasing it, so the hook's Release is the one
    // that destroys the engine. After Start the pointer must not be used again by the test.
    QSyncMLLib::IQSyncMLControl* last = control.Detach();
    inner.hook = [&](const std::string& call) {
        if (call == "SetIncomingObjectCount(0)")
            last->Release();
    };
    last->Start();
    EXPECT_TRUE(m_sim.WaitForIdle(kWait));
    EXPECT_EQ((Calls{"OnStatus(3)", "SetIncomingObjectCount(0)"}), inner.Calls());
    EXPECT_EQ(1u, inner.References());
}

// Needs neither the fixture nor a phone, as it reads just the registration: the type library,
// version 1.0, must load and describe IQSyncMLData.
TEST(SyncMLRegistration, TypeLibraryAndInterfacesAreRegistered)
{
    ITypeLib* library = nullptr;
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_QSyncMLLib, 1, 0, 0, &library));
    ITypeInfo* info = nullptr;
    EXPECT_EQ(S_OK, library->GetTypeInfoOfGuid(IID_IQSyncMLData, &info));
    if (info)
        info->Release();
    library->Release();
    wchar_t value[64] = {};
    // In bytes, not characters: 128 for the 64 wide characters. The value itself is not compared;
    // the test asks only that the key can be read.
    LONG size = sizeof(value);
    // Oleautomation interfaces are marshalled by the type library, so a client in another
    // apartment reaches the engine's MTA thread.
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueW(HKEY_CLASSES_ROOT, L"Interface\\{CA4E0704-CCB4-4CBB-B301-A5266A44C561}\\ProxyStubClsid32",
                             value, &size));
}

} // namespace
