// The one real 100000 ms wait for the host's item status: nobody answers, the engine's thread
// goes on after the time-out and the session ends.
#include "TransferTestSupport.h"

#include "SyncMLSimControl.h"

TEST(SessionWait, TheItemStatusWaitTimesOutOnce)
{
    CVexaSimControl vexa;
    CSyncMLSimControl engine;
    ASSERT_TRUE(vexa.IsLoaded() && engine.IsLoaded());
    std::wstring root;
    ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(vexa, L"QSessionWait", root));
    engine.Reset();
    engine.UseTestService(true);
    engine.AddPhoneObject("unanswered");
    {
        CComPtr<TestTransfer> transfer = NewTestTransfer();
        ASSERT_TRUE(transfer);
        transfer->Init(L"SN1");
        ASSERT_NO_THROW(transfer->InitEngine());
        transfer->m_waitForItemStatus = true;
        const DWORD start = GetTickCount();
        ASSERT_TRUE(transfer->RunSession(Q_METHOD_SEND, 150000));
        EXPECT_GE(GetTickCount() - start, 100000u);
        EXPECT_EQ(std::vector<int>{0}, transfer->hostAnswers);
        EXPECT_TRUE(transfer->FlushEvents(-1));
    }
    engine.WaitForIdle(20000);
    engine.Reset();
    DeleteTree(root);
}
