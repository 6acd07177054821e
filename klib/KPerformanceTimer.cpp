#include "KPerformanceTimer.h"

#include "KException.h"
#include "KLogging.h"
#include "KStringFormater.h"

CKPerformanceTimer::CKPerformanceTimer(const std::wstring& name, double thresholdMs, bool infoLevel)
    : m_name(name), m_threshold(thresholdMs), m_infoLevel(infoLevel), m_start(0), m_stopped(false)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    m_start = now.QuadPart;
}

CKPerformanceTimer::~CKPerformanceTimer()
{
    K_TRY {
        Stop();
    }
    K_CATCH_RETURN()
}

double CKPerformanceTimer::Stop()
{
    if (m_stopped)
        return 0;
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    const double ms = static_cast<double>(now.QuadPart - m_start) * 1000.0 / static_cast<double>(frequency.QuadPart);
    if (ms > m_threshold) {
        m_lastLine = CKStringFormater::Format(L"==TIMER==\t%s\t%.8f\tms\n", m_name.c_str(), ms);
        CKLogging::Log(CKLogLevel(m_infoLevel ? KLOG_INFO : KLOG_DEBUG), L"%s\n", m_lastLine.c_str());
    }
    m_stopped = true;
    return ms;
}
