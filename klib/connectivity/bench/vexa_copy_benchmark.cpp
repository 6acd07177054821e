// Copies files of 1 MB to 128 MB from the PC to a simulated phone and prints, per size, the
// median of seven interleaved rounds of: CopyFileW of the same file, the copy through
// CKVEXAFileSystem, and the same copy through the connectivity library's VEXACopyFile called
// directly, so that the layer's own overhead shows apart from the simulated library's.
// Each copy makes a new file, as the transfers' copies do (they go to names not used yet): the
// side's previous copy is deleted, untimed, before it. The source and every copy are written
// through to the disk, untimed, so that no copy meets the write-back of another's file. A second table replaces an existing file
// instead: CopyFileW truncates it and writes in place, the library writes a part file and
// renames it over the old one, so CopyFileW to a part file and MoveFileExW over the target is
// printed beside them as the same replacement done with plain Win32.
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

const int kRounds = 7;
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

// Writes the file through to the disk, untimed, so that the next timed copy does not meet its
// write-back (CopyFileW's truncating open starts it at the close under Wine on ext4).
void WriteThrough(const std::wstring& path)
{
    CKHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file)
        FlushFileBuffers(file.Get());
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
    const std::wstring phone = sim.PhoneFolder(L"BENCH");
    std::wstring pc = root + L"\\pc";
    CreateDirectoryW(pc.c_str(), nullptr);
    CreateDirectoryW((pc + L"\\copy").c_str(), nullptr);

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const DWORD toPhone = 0x14; // PC to phone, replacing
    // Each side has its own target, so that none replaces a file another side has just written.
    const std::wstring layerFolder = L"C:\\Layer", directFolder = L"C:\\Direct";
    int status = 0;
    {
        CKVexaAPI api;
        CKModule library;
        KCopyFunction direct = nullptr;
        CKVEXAFileSystem* fileSystem = api.GetFileSystem(L"BENCH", 1); // connected before the first timing
        fileSystem->BuildDirectory(layerFolder);
        fileSystem->BuildDirectory(directFolder);
        auto removePhoneCopy = [&](const std::wstring& name, const std::wstring& folder) {
            if (fileSystem->FileExists(name, folder))
                fileSystem->DeleteFileW(name, folder);
        };
        // One table: per size, the median seconds of each copy over interleaved rounds.
        auto measure = [&](const char* title, std::initializer_list<DWORD> sizes, bool replacing) -> bool {
            std::printf("%s: median of %d interleaved rounds per size\n", title, kRounds);
            std::printf("%8s %11s %11s %11s %11s %8s %8s %14s\n", "size MB", "CopyFileW", replacing ? "+rename" : "",
                        "layer", "direct", "layer/", "direct/", "layer - CopyF");
            std::printf("%8s %11s %11s %11s %11s %8s %8s %14s\n", "", "MB/s", replacing ? "MB/s" : "", "MB/s", "MB/s",
                        "CopyF", "CopyF", "ms per file");
            for (DWORD megabytes : sizes) {
                const std::wstring name = L"bench" + std::to_wstring(megabytes) + L".bin";
                const std::wstring source = pc + L"\\" + name, copy = pc + L"\\copy\\" + name;
                const std::wstring part = copy + L".part";
                if (!WriteTestFile(source, megabytes)) {
                    std::fprintf(stderr, "cannot write the %lu MB test file\n", megabytes);
                    return false;
                }
                WriteThrough(source);
                std::vector<double> copySeconds, renameSeconds, layerSeconds, directSeconds;
                auto runCopyFileW = [&]() -> bool {
                    if (CopyFileW(source.c_str(), copy.c_str(), FALSE))
                        return true;
                    std::fprintf(stderr, "CopyFileW failed: %lu\n", GetLastError());
                    return false;
                };
                auto runRenamed = [&]() -> bool {
                    if (CopyFileW(source.c_str(), part.c_str(), FALSE) &&
                        MoveFileExW(part.c_str(), copy.c_str(), MOVEFILE_REPLACE_EXISTING))
                        return true;
                    std::fprintf(stderr, "CopyFileW and MoveFileExW failed: %lu\n", GetLastError());
                    return false;
                };
                auto runLayer = [&]() -> bool {
                    try {
                        api.GetFileSystem(L"BENCH", 1)->CopyFileW(toPhone, name, pc, layerFolder);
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
                                                pc.c_str(), CKVEXAFileSystem::GetR62Path(directFolder).c_str());
                    if (result == 0)
                        return true;
                    std::fprintf(stderr, "VEXACopyFile failed: 0x%08lX\n", result);
                    return false;
                };
                struct Side {
                    std::function<bool()> run;
                    std::function<void()> prepare; // untimed, before each timed copy
                    std::wstring written;          // the copy's file on the PC
                    std::vector<double>* seconds;
                };
                const std::wstring layerCopy = phone + L"\\C\\Layer\\" + name;
                const std::wstring directCopy = phone + L"\\C\\Direct\\" + name;
                std::vector<Side> sides;
                if (replacing) {
                    // Every side replaces a file of the same size that it wrote itself.
                    sides = {{runCopyFileW, [] {}, copy, &copySeconds},
                             {runRenamed, [] {}, copy, &renameSeconds},
                             {runLayer, [] {}, layerCopy, &layerSeconds},
                             {runDirect, [] {}, directCopy, &directSeconds}};
                } else {
                    sides = {{runCopyFileW, [&] { DeleteFileW(copy.c_str()); }, copy, &copySeconds},
                             {runLayer, [&] { removePhoneCopy(name, layerFolder); }, layerCopy, &layerSeconds},
                             {runDirect, [&] { removePhoneCopy(name, directFolder); }, directCopy, &directSeconds}};
                }
                try {
                    if (replacing && !(runCopyFileW() && runLayer() && runDirect()))
                        return false;
                    // The copies take turns in a rotating order, so that none always runs after
                    // the same one (the page cache and the disk's write-back then favour no side).
                    for (int round = 0; round < kRounds; ++round) {
                        for (size_t k = 0; k < sides.size(); ++k) {
                            const Side& side = sides[(round + k) % sides.size()];
                            side.prepare();
                            LARGE_INTEGER t0, t1;
                            QueryPerformanceCounter(&t0);
                            const bool copied = side.run();
                            QueryPerformanceCounter(&t1);
                            if (!copied)
                                return false;
                            side.seconds->push_back(Seconds(t0, t1, frequency));
                            WriteThrough(side.written);
                        }
                    }
                    removePhoneCopy(name, layerFolder);
                    removePhoneCopy(name, directFolder);
                } catch (CKException& e) {
                    std::fwprintf(stderr, L"%ls\n", e.GetDescription().c_str());
                    return false;
                }
                const double plain = Median(copySeconds), layer = Median(layerSeconds), through = Median(directSeconds);
                if (replacing)
                    std::printf("%8lu %11.1f %11.1f %11.1f %11.1f %8.2f %8.2f %14.3f\n", megabytes, megabytes / plain,
                                megabytes / Median(renameSeconds), megabytes / layer, megabytes / through,
                                plain / layer, plain / through, (layer - plain) * 1000.0);
                else
                    std::printf("%8lu %11.1f %11s %11.1f %11.1f %8.2f %8.2f %14.3f\n", megabytes, megabytes / plain, "",
                                megabytes / layer, megabytes / through, plain / layer, plain / through,
                                (layer - plain) * 1000.0);
                DeleteFileW(source.c_str());
                DeleteFileW(copy.c_str());
            }
            return true;
        };
        if (!measure("New files", {1u, 4u, 16u, 64u, 128u}, false) ||
            !measure("Replacing an existing file", {16u, 64u}, true))
            status = 1;
        api.Uninitialize();
    }
    sim.RemovePhone(L"BENCH");
    CoUninitialize();
    return status;
}
