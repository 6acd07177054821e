// Copies files of 1 MB to 128 MB from the PC to a simulated phone and prints, per size, the
// median of five interleaved rounds of: CopyFileW of the same file, the copy through
// CKVEXAFileSystem, and the same copy through the connectivity library's VEXACopyFile called
// directly, so that the layer's own overhead shows apart from the simulated library's.
// Run under Wine after the library is registered (vexareg register).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "KScopedHandle.h"
#include "KVEXAFileSystem.h"
#include "KVexaAPI.h"
#include "VexaSimControl.h"

namespace {

const int kRounds = 5;
using KCopyFunction = DWORD(__stdcall*)(DWORD, DWORD, const wchar_t*, const wchar_t*, const wchar_t*);

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end, LARGE_INTEGER frequency)
{
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool WriteTestFile(const std::wstring& path, DWORD megabytes)
{
    CKHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file)
        return false;
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 31);
    bool ok = true;
    for (DWORD i = 0; i < megabytes && ok; ++i) {
        DWORD written = 0;
        ok = WriteFile(file.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) &&
             written == chunk.size();
    }
    return ok;
}

// The connectivity library's own copy function, from the module its registry value names.
KCopyFunction DirectCopy(CKModule& module)
{
    HKEY raw = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vexa Diruz\\API\\", 0, KEY_READ, &raw) != ERROR_SUCCESS)
        return nullptr;
    CKRegKey key(raw);
    char path[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH;
    if (RegQueryValueExA(key.Get(), "VolAPI", nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size) != ERROR_SUCCESS)
        return nullptr;
    module.Reset(LoadLibraryA(path));
    return module ? reinterpret_cast<KCopyFunction>(GetProcAddress(module.Get(), "VEXACopyFile")) : nullptr;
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
    const DWORD toPhone = 0x14; // PC to phone, replacing
    std::printf("median of %d interleaved rounds per size\n", kRounds);
    std::printf("%8s %11s %11s %11s %8s %8s %14s\n", "size MB", "CopyFileW", "layer", "direct", "layer/", "direct/",
                "layer - CopyF");
    std::printf("%8s %11s %11s %11s %8s %8s %14s\n", "", "MB/s", "MB/s", "MB/s", "CopyF", "CopyF", "ms per file");
    int status = 0;
    {
        CKVexaAPI api;
        CKModule library;
        KCopyFunction direct = nullptr;
        for (DWORD megabytes : {1u, 4u, 16u, 64u, 128u}) {
            std::wstring name = L"bench" + std::to_wstring(megabytes) + L".bin";
            if (!WriteTestFile(pc + L"\\" + name, megabytes)) {
                std::fprintf(stderr, "cannot write the %lu MB test file\n", megabytes);
                status = 1;
                break;
            }
            std::vector<double> copySeconds, layerSeconds, directSeconds;
            bool failed = false;
            // The three copies take turns in a rotating order, so that none always runs after the
            // same one (the page cache and the disk's write-back then favour no side).
            auto runCopyFileW = [&]() -> bool {
                if (CopyFileW((pc + L"\\" + name).c_str(), (pc + L"\\copy\\" + name).c_str(), FALSE))
                    return true;
                std::fprintf(stderr, "CopyFileW failed: %lu\n", GetLastError());
                return false;
            };
            auto runLayer = [&]() -> bool {
                try {
                    api.GetFileSystem(L"BENCH", 1)->CopyFileW(toPhone, name, pc, L"C:\\");
                    return true;
                } catch (CKException& e) {
                    std::fwprintf(stderr, L"%ls\n", e.GetDescription().c_str());
                    return false;
                }
            };
            auto runDirect = [&]() -> bool {
                if (!direct)
                    direct = DirectCopy(library);
                if (!direct) {
                    std::fprintf(stderr, "the library's VEXACopyFile cannot be reached\n");
                    return false;
                }
                const DWORD result = direct(api.GetFileSystem(L"BENCH", 1)->GetHandle(), toPhone, name.c_str(),
                                            pc.c_str(), CKVEXAFileSystem::GetR62Path(L"C:\\").c_str());
                if (result == 0)
                    return true;
                std::fprintf(stderr, "VEXACopyFile failed: 0x%08lX\n", result);
                return false;
            };
            const struct {
                std::function<bool()> run;
                std::vector<double>* seconds;
            } copies[3] = {{runCopyFileW, &copySeconds}, {runLayer, &layerSeconds}, {runDirect, &directSeconds}};
            api.GetFileSystem(L"BENCH", 1); // connected before the first timing
            for (int round = 0; round < kRounds && !failed; ++round) {
                for (int k = 0; k < 3 && !failed; ++k) {
                    const auto& copy = copies[(round + k) % 3];
                    LARGE_INTEGER t0, t1;
                    QueryPerformanceCounter(&t0);
                    failed = !copy.run();
                    QueryPerformanceCounter(&t1);
                    copy.seconds->push_back(Seconds(t0, t1, frequency));
                }
            }
            if (failed) {
                status = 1;
                break;
            }
            const double copy = Median(copySeconds), layer = Median(layerSeconds), through = Median(directSeconds);
            std::printf("%8lu %11.1f %11.1f %11.1f %8.2f %8.2f %14.3f\n", megabytes, megabytes / copy,
                        megabytes / layer, megabytes / through, copy / layer, copy / through,
                        (layer - copy) * 1000.0);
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
