// Times a scope; logs "==TIMER==" with the elapsed milliseconds when they exceed the threshold.
#pragma once
#include <windows.h>

#include <string>

class CKPerformanceTimer {
public:
    CKPerformanceTimer(const std::wstring& name, double thresholdMs, bool infoLevel);
    ~CKPerformanceTimer();
    CKPerformanceTimer(const CKPerformanceTimer&) = delete;
    CKPerformanceTimer& operator=(const CKPerformanceTimer&) = delete;

    // The elapsed milliseconds; 0 once stopped.
    double Stop();
    const std::wstring& GetLastLine() const { return m_lastLine; }

private:
    std::wstring m_name;
    double m_threshold;
    bool m_infoLevel;
    LONGLONG m_start;
    bool m_stopped;
    std::wstring m_lastLine;
};
