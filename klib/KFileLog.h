// The log file sink: UTF-16LE lines, moved aside to the "_old" generation when the file has grown
// beyond FileMaxSize; all processes writing one file take turns on a global named mutex.
#pragma once
#include "KLock.h"
#include "KLogBase.h"

class CKFileLog : public CKLogBase {
public:
    void Init() override;
    void Log(int level, const std::wstring& text, bool force) override;
    void SetConfig(const CKLogConfig& config) override;
    bool IsDebuggingLevel() override { return m_config.FileLogLevel > 3; }

    // "q.log" -> "q_old.log" in the same folder (also for a path without a folder part).
    static std::wstring OldGenerationName(const std::wstring& path);

private:
    CKMutexLock m_mutex;
};
