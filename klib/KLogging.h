// The process-wide logger front end. Logging never throws and never stops the caller.
#pragma once
#include <string>

enum KLOG_LEVEL {
    KLOG_NONE = 0,
    KLOG_ERROR = 1,
    KLOG_WARNING = 2,
    KLOG_INFO = 3,
    KLOG_DEBUG = 4,
    KLOG_STACKTRACE = 5,
};

extern const wchar_t* const KLogLevelNames[6];

struct CKLogLevel {
    CKLogLevel(int l, bool f = false) : level(l), force(f) {}
    int level;
    bool force;
};

class CKLogging {
public:
    static void Log(CKLogLevel level, const wchar_t* format, ...);
    static bool IsDebuggingLevel();
};
