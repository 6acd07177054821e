#include "KLogging.h"

#include <windows.h>

#include "KException.h"
#include "KStringFormater.h"

const wchar_t* const KLogLevelNames[6] = {L"NONE", L"ERROR", L"WARNING", L"INFO", L"DEBUG", L"STACKTRACE"};

// Minimal front end: the debugger output until the configured sinks stand.
void CKLogging::Log(CKLogLevel level, const wchar_t* format, ...)
{
    try {
        if (level.level >= KLOG_DEBUG && !IsDebuggingLevel())
            return;
        va_list args;
        va_start(args, format);
        std::wstring text = CKStringFormater::FormatV(format, args);
        va_end(args);
        OutputDebugStringW(text.c_str());
    } catch (...) {
    }
}

bool CKLogging::IsDebuggingLevel()
{
    return false;
}

void KLogSwallowedException(const CKException& error, const wchar_t* function, const wchar_t* file, int line)
{
    CKLogging::Log(CKLogLevel(KLOG_WARNING), L"Exception caught in %s (%s : %d)\n", function, file, line);
    CKLogging::Log(CKLogLevel(KLOG_WARNING), L"%s\n", error.GetDescription(7).c_str());
}
