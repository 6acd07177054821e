// Prints the cost of a log call below the configured level and of a written line.
//   klib_log_benchmark [calls]
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "KLogging.h"
#include "KRegistry.h"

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

    CKLogging::Log(CKLogLevel(KLOG_INFO), L"%s\n", L"benchmark start");
    LONGLONG start = Now();
    for (int i = 0; i < calls; ++i)
        CKLogging::Log(CKLogLevel(KLOG_DEBUG), L"trace %d %s\n", i, L"not written");
    const double below = Microseconds(Now() - start) / calls;

    start = Now();
    for (int i = 0; i < calls; ++i)
        CKLogging::Log(CKLogLevel(KLOG_INFO), L"line %d %s\n", i, L"written to the file");
    const double written = Microseconds(Now() - start) / calls;

    std::printf("log call below the configured level: %.3f us per call (%d calls)\n", below, calls);
    std::printf("log call writing a line:             %.3f us per call (%d calls)\n", written, calls);

    try {
        CKRegistry::Delete(key, nullptr);
    } catch (...) {
    }
    DeleteFileW(file.c_str());
    DeleteFileW(old.c_str());
    return 0;
}
