// Prints the cost of a log call below the configured level and of a written line, beside a bare
// open-append-close of the same line in the same run: median of five interleaved rounds.
//   klib_log_benchmark [calls per round]
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "KLogging.h"
#include "KRegistry.h"
#include "KScopedHandle.h"
#include "KStringFormater.h"

namespace {

double Microseconds(LONGLONG ticks)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(ticks) * 1e6 / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What a written line needs at the least: open the file for appending, write, close.
void AppendBare(const std::wstring& path, const std::wstring& line)
{
    CKHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
}

const int kRounds = 5;

} // namespace

int main()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const int calls = argc > 1 ? _wtoi(argv[1]) : 10000;
    if (argv)
        LocalFree(argv);
    if (calls <= 0)
        return 2;

    const std::wstring source = L"KLogBenchmark" + std::to_wstring(GetCurrentProcessId());
    const std::wstring key = L"HKEY_CURRENT_USER\\Software\\Zelvar\\Logging\\" + source;
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring file = std::wstring(temp) + source + L".log";
    const std::wstring old = std::wstring(temp) + source + L"_old.log";
    try {
        CKRegistry::SetValue(key, L"EventLogLevel", static_cast<DWORD>(0));
        CKRegistry::SetValue(key, L"FileLogLevel", static_cast<DWORD>(KLOG_INFO));
        CKRegistry::SetValue(key, L"File", file);
        CKRegistry::SetValue(key, L"FileMaxSize", static_cast<DWORD>(0x7FFFFFFF));
    } catch (...) {
        std::fprintf(stderr, "cannot write the logging settings\n");
        return 1;
    }
    KLogSourceName = source.c_str();

    const std::wstring bare = std::wstring(temp) + source + L"_bare.log";
    CKLogging::Log(CKLogLevel(KLOG_INFO), L"%s\n", L"benchmark start");
    std::vector<double> below, written, plain;
    for (int round = 0; round < kRounds; ++round) {
        LONGLONG start = Now();
        for (int i = 0; i < calls; ++i)
            CKLogging::Log(CKLogLevel(KLOG_DEBUG), L"trace %d %s\n", i, L"not written");
        below.push_back(Microseconds(Now() - start) / calls);

        start = Now();
        for (int i = 0; i < calls; ++i)
            CKLogging::Log(CKLogLevel(KLOG_INFO), L"line %d %s\n", i, L"written to the file");
        written.push_back(Microseconds(Now() - start) / calls);

        // The same line as the logger writes it, appended bare.
        start = Now();
        for (int i = 0; i < calls; ++i)
            AppendBare(bare, CKStringFormater::Format(L"29.12.2026 12:00:00 [INFO      ] TID:%d : line %d %s\r\n",
                                                      static_cast<int>(GetCurrentThreadId()), i,
                                                      L"written to the file"));
        plain.push_back(Microseconds(Now() - start) / calls);
    }
    const double writtenMedian = Median(written), plainMedian = Median(plain);
    std::printf("median of %d interleaved rounds of %d calls\n", kRounds, calls);
    std::printf("log call below the configured level: %9.3f us per call\n", Median(below));
    std::printf("log call writing a line:             %9.3f us per call\n", writtenMedian);
    std::printf("bare open-append-close of the line:  %9.3f us per call\n", plainMedian);
    std::printf("written line / bare append:          %9.2f\n", writtenMedian / plainMedian);

    try {
        CKRegistry::Delete(key, nullptr);
    } catch (...) {
    }
    DeleteFileW(file.c_str());
    DeleteFileW(old.c_str());
    DeleteFileW(bare.c_str());
    return 0;
}
