// An engine session of 1000 small outgoing objects through the registered callback object into
// the test transfer class: the PC-side time per object in the framework's callbacks, beside the
// same session with callbacks that do no framework work, interleaved, medians of the runs.
// Run by hand in a prepared prefix (registered item, event, engine and transfer DLLs and the
// connectivity library): wine-run qsyncml_session_benchmark.exe [objects] [runs]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../tests/TransferTestSupport.h"
#include "SyncMLSimControl.h"

namespace {

struct Run {
    double frameworkMs; // in the outgoing callbacks, per object
    double sessionMs;   // the whole session, per object
};

bool RunOnce(int objects, bool bare, Run& run)
{
    CComPtr<TestTransfer> transfer = NewTestTransfer();
    if (!transfer)
        return false;
    try {
        transfer->Init(L"SN1");
        transfer->InitEngine();
        transfer->bare = bare;
        for (int i = 0; i < objects; ++i)
            transfer->AddOutgoing("object " + std::to_string(i));
        CComPtr<EventCollector> collector(new EventCollector);
        Subscribe(transfer->GetUnknown(), collector);
        LARGE_INTEGER frequency, start, end;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        const bool ended = transfer->RunSession(Q_METHOD_SEND, 600000);
        QueryPerformanceCounter(&end);
        transfer->FlushEvents(-1);
        const double perTick = 1000.0 / static_cast<double>(frequency.QuadPart) / objects;
        run.frameworkMs = static_cast<double>(transfer->callbackTicks.load()) * perTick;
        run.sessionMs = static_cast<double>(end.QuadPart - start.QuadPart) * perTick;
        return ended;
    } catch (const CKException& error) {
        fwprintf(stderr, L"%ls\n", error.GetDescription().c_str());
        return false;
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int objects = argc > 1 ? atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? atoi(argv[2]) : 7;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = 0;
    {
        CVexaSimControl vexa;
        CSyncMLSimControl engine;
        std::wstring root;
        StartWithOnePhone(vexa, L"QSessionBench", root);
        engine.Reset();
        engine.UseTestService(true);
        std::vector<double> framework, bareFramework, session, bareSession;
        Run warm;
        RunOnce(objects, false, warm);
        for (int i = 0; i < runs && result == 0; ++i) {
            Run full, bare;
            if (!RunOnce(objects, false, full) || !RunOnce(objects, true, bare)) {
                result = 1;
                break;
            }
            framework.push_back(full.frameworkMs);
            session.push_back(full.sessionMs);
            bareFramework.push_back(bare.frameworkMs);
            bareSession.push_back(bare.sessionMs);
            engine.WaitForIdle(60000);
        }
        if (result == 0) {
            const double share = Median(framework) - Median(bareFramework);
            printf("objects %d, runs %d (medians, ms per object)\n", objects, runs);
            printf("  framework callbacks      %.4f  (bare callbacks %.4f, framework share %.4f)\n", Median(framework),
                   Median(bareFramework), share);
            printf("  whole session            %.4f  (bare session %.4f)\n", Median(session), Median(bareSession));
            printf("  framework share / goal 0.5 ms = %.3f\n", share / 0.5);
            printf("  session / bare session       = %.3f\n", Median(session) / Median(bareSession));
        }
        engine.Reset();
        DeleteTree(root);
    }
    CoUninitialize();
    return result;
}
