// The process-wide logger front end. Logging never throws and never stops the caller; the
// settings are read once per process (see CKLogConfig).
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

// The log source: names the configuration key and the event source. Set while the module loads.
extern const wchar_t* KLogSourceName;
extern const wchar_t* KLogSourceVersion;

struct CKLogLevel {
    CKLogLevel(int l, bool f = false) : level(l), force(f) {}
    int level;
    bool force;
};

class CKLogging {
public:
    // printf-style with msvcrt's rules ("%s" takes a wide string). Trace levels (4 and up) are not
    // even formatted unless a sink takes DEBUG.
    static void Log(CKLogLevel level, const wchar_t* format, ...);
    static bool IsDebuggingLevel();
};
