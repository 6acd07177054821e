// The process-wide logger front end. Logging never throws and never stops the caller; the
// settings are read once per process (see CKLogConfig).
#pragma once
#include <atomic>
#include <string>

#include "KEventLog.h"
#include "KFileLog.h"
#include "KLock.h"
#include "KLogConfig.h"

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

// One instance per module, built while the module loads; everyone else uses the two static
// front-end calls.
class CKLogging {
public:
    // printf-style with msvcrt's rules ("%s" takes a wide string). Trace levels (4 and up) are not
    // even formatted unless a sink takes DEBUG.
    static void Log(CKLogLevel level, const wchar_t* format, ...);
    static bool IsDebuggingLevel();

    // The module's instance; null once it has been destroyed at unload.
    static CKLogging* Instance();

    // Reads the settings and prepares both sinks, once per process.
    void Init();
    void LogInternal(int level, const std::wstring& text, bool force);
    bool IsDebuggingLevelInternal();

    CKLogging(const CKLogging&) = delete;
    CKLogging& operator=(const CKLogging&) = delete;

private:
    CKLogging();
    ~CKLogging();
    void CopySource();

    CKLogConfig m_config;
    // Guards m_config: every thread's log call copies the module's source name into it.
    CKCOMLock m_configLock;
    CKEventLog m_eventLog;
    CKFileLog m_fileLog;
    std::atomic<bool> m_initialised;
    CKMutexLock m_mutex;
};
