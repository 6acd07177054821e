// Logs a number of lines through the front end under a given log source; the log tests start it
// as separate processes.
//   klib_log_writer <source> <lines> [reread]
// With "reread" the source's FileLogLevel is set to 0 after the first line: a logger that read its
// settings once keeps writing.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "KLogging.h"
#include "KRegistry.h"

int main()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3)
        return 2;
    const std::wstring source = argv[1];
    const int lines = _wtoi(argv[2]);
    const bool reread = argc > 3 && std::wstring(argv[3]) == L"reread";
    KLogSourceName = source.c_str();
    for (int i = 0; i < lines; ++i) {
        CKLogging::Log(CKLogLevel(KLOG_WARNING), L"process %lu line %d %s\n", GetCurrentProcessId(), i,
                       L"0123456789abcdefghijklmnopqrstuvwxyz");
        if (i == 0 && reread) {
            try {
                CKRegistry::SetValue(L"HKEY_CURRENT_USER\\Software\\Zelvar\\Logging\\" + source, L"FileLogLevel",
                                     static_cast<DWORD>(0));
            } catch (...) {
                return 3;
            }
        }
    }
    LocalFree(argv);
    return 0;
}
