// Copies files of 1 MB to 256 MB from the PC to a simulated phone through CKVEXAFileSystem and
// prints the throughput beside CopyFileW of the same file in the same run.
// Run under Wine after the library is registered (vexareg register).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "KVEXAFileSystem.h"
#include "KVexaAPI.h"
#include "VexaSimControl.h"

namespace {

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end, LARGE_INTEGER frequency)
{
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool WriteTestFile(const std::wstring& path, DWORD megabytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 31);
    bool ok = true;
    for (DWORD i = 0; i < megabytes && ok; ++i) {
        DWORD written = 0;
        ok = WriteFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) && written == chunk.size();
    }
    CloseHandle(file);
    return ok;
}

} // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CVexaSimControl sim;
    if (!sim.IsLoaded()) {
        std::fprintf(stderr, "the connectivity library is not registered\n");
        return 1;
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring root = std::wstring(temp) + L"vexa_benchmark";
    sim.SetRoot(root);
    sim.AddPhone(L"BENCH", L"Benchmark phone");
    sim.SetPhoneValue(L"BENCH", L"Drive1", L"Total", L"4294967296");
    std::wstring phone = sim.PhoneFolder(L"BENCH");
    std::wstring pc = root + L"\\pc";
    CreateDirectoryW(pc.c_str(), nullptr);
    CreateDirectoryW((pc + L"\\copy").c_str(), nullptr);

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::printf("%10s %14s %14s %8s\n", "size MB", "phone MB/s", "CopyFileW MB/s", "ratio");
    int status = 0;
    {
        CKVexaAPI api;
        for (DWORD megabytes : {1u, 4u, 16u, 64u, 256u}) {
            std::wstring name = L"bench" + std::to_wstring(megabytes) + L".bin";
            if (!WriteTestFile(pc + L"\\" + name, megabytes)) {
                std::fprintf(stderr, "cannot write the %lu MB test file\n", megabytes);
                status = 1;
                break;
            }
            // Each copy twice, in turns, and the better run of each counts: the page cache and
            // the disk's write-back favour neither side that way.
            double phoneSeconds = 1e30, copySeconds = 1e30;
            bool failed = false;
            for (int round = 0; round < 2 && !failed; ++round) {
                LARGE_INTEGER t0, t1, t2;
                QueryPerformanceCounter(&t0);
                if (!CopyFileW((pc + L"\\" + name).c_str(), (pc + L"\\copy\\" + name).c_str(), FALSE)) {
                    std::fprintf(stderr, "CopyFileW failed: %lu\n", GetLastError());
                    failed = true;
                    break;
                }
                QueryPerformanceCounter(&t1);
                try {
                    CKVEXAFileSystem* fs = api.GetFileSystem(L"BENCH", 1);
                    fs->CopyFileW(0x14, name, pc, L"C:\\");
                } catch (CKException& e) {
                    std::fwprintf(stderr, L"%ls\n", e.GetDescription().c_str());
                    failed = true;
                    break;
                }
                QueryPerformanceCounter(&t2);
                copySeconds = std::min(copySeconds, Seconds(t0, t1, frequency));
                phoneSeconds = std::min(phoneSeconds, Seconds(t1, t2, frequency));
            }
            if (failed) {
                status = 1;
                break;
            }
            double phoneRate = megabytes / phoneSeconds;
            double copyRate = megabytes / copySeconds;
            std::printf("%10lu %14.1f %14.1f %8.2f\n", megabytes, phoneRate, copyRate, phoneRate / copyRate);
            DeleteFileW((pc + L"\\" + name).c_str());
            DeleteFileW((pc + L"\\copy\\" + name).c_str());
            DeleteFileW((phone + L"\\C\\" + name).c_str());
        }
        api.Uninitialize();
    }
    sim.RemovePhone(L"BENCH");
    CoUninitialize();
    return status;
}
