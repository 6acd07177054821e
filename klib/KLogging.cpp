#include "KLogging.h"

#include <windows.h>

#include <atomic>

#include "KException.h"
#include "KStringFormater.h"

const wchar_t* const KLogLevelNames[6] = {L"NONE", L"ERROR", L"WARNING", L"INFO", L"DEBUG", L"STACKTRACE"};

const wchar_t* KLogSourceName = L"Zelvar software";
const wchar_t* KLogSourceVersion = L"";

namespace {

struct KLogSourceInit {
    KLogSourceInit()
    {
        KLogSourceName = L"Zelvar Q Platform";
        KLogSourceVersion = L"2.7.66";
    }
} g_logSourceInit;

// Set once the singleton is gone: a static destructor that logs late finds no logger.
std::atomic<bool> g_loggerGone(false);

// Built while the module loads, before any code can log.
struct KLoggerAtLoad {
    KLoggerAtLoad() { CKLogging::Instance(); }
} g_loggerAtLoad;

} // namespace

CKLogging::CKLogging() : m_initialised(false) {}

CKLogging::~CKLogging() { g_loggerGone = true; }

CKLogging* CKLogging::Instance()
{
    if (g_loggerGone.load())
        return nullptr;
    static CKLogging logger;
    return &logger;
}

void CKLogging::CopySource()
{
    // Threads log at once from their first call on: the copy is compared and made under the lock.
    CKLockHolder hold(&m_configLock);
    if (m_config.sourceName != KLogSourceName)
        m_config.sourceName = KLogSourceName;
    if (m_config.sourceVersion != KLogSourceVersion)
        m_config.sourceVersion = KLogSourceVersion;
}

void CKLogging::Init()
{
    K_FUNCTION(L"CKLogging::Init");
    K_TRY {
        CKLockHolder holder(&m_mutex);
        if (m_initialised.load())
            return;
        CKLogConfig config(L"", L"");
        {
            CKLockHolder hold(&m_configLock);
            config = m_config;
        }
        config.ReadConfig();
        {
            CKLockHolder hold(&m_configLock);
            m_config = config;
        }
        m_eventLog.SetConfig(config);
        m_fileLog.SetConfig(config);
        m_eventLog.Init();
        m_fileLog.Init();
        m_initialised = true;
    }
    K_CATCH_LOG_GUARD
}

void CKLogging::LogInternal(int level, const std::wstring& text, bool force)
{
    K_FUNCTION(L"CKLogging::LogInternal");
    K_TRY {
        if (!m_initialised.load())
            Init();
        if (m_config.EventLogLevel >= level || force)
            m_eventLog.Log(level, text, force);
        if (m_config.FileLogLevel >= level && !m_config.File.empty())
            m_fileLog.Log(level, text, false);
    }
    K_CATCH_LOG_GUARD
}

bool CKLogging::IsDebuggingLevelInternal()
{
    K_FUNCTION(L"CKLogging::IsDebuggingLevelInternal");
    K_TRY {
        if (!m_initialised.load())
            Init();
        return m_eventLog.IsDebuggingLevel() || m_fileLog.IsDebuggingLevel();
    }
    K_CATCH_LOG_GUARD
    return false;
}

void CKLogging::Log(CKLogLevel level, const wchar_t* format, ...)
{
    try {
        CKLogging* logger = Instance();
        if (!logger)
            return;
        if (level.level >= KLOG_DEBUG) {
            logger->CopySource();
            if (!logger->IsDebuggingLevelInternal())
                return;
        }
        va_list args;
        va_start(args, format);
        const std::wstring text = CKStringFormater::FormatV(format, args);
        va_end(args);
        logger->CopySource();
        logger->LogInternal(level.level, text, level.force);
    } catch (...) {
        OutputDebugStringW(L"Access violation in logging function CKLogging::LogInternal");
    }
}

bool CKLogging::IsDebuggingLevel()
{
    try {
        CKLogging* logger = Instance();
        if (!logger)
            return false;
        logger->CopySource();
        return logger->IsDebuggingLevelInternal();
    } catch (...) {
        return false;
    }
}

void KLogSwallowedException(const CKException& error, const wchar_t* function, const wchar_t* file, int line)
{
    CKLogging::Log(CKLogLevel(KLOG_WARNING), L"Exception caught in %s (%s : %d)\n", function, file, line);
    KLogSwallowedDescription(error);
}

void KLogSwallowedLine(const wchar_t* line)
{
    CKLogging::Log(CKLogLevel(KLOG_WARNING), L"%s", line);
}

void KLogSwallowedDescription(const CKException& error)
{
    CKLogging::Log(CKLogLevel(KLOG_WARNING), L"%s\n", error.GetDescription(K_DESCRIPTION_FULL).c_str());
}
