// The abstract log sink: the event log and the log file.
#pragma once
#include "KLogConfig.h"

class CKLogBase {
public:
    CKLogBase() : m_config(L"Zelvar software", L"") {}
    virtual void Init() {}
    virtual void Log(int level, const std::wstring& text, bool force) = 0;
    virtual void SetConfig(const CKLogConfig& config) { m_config = config; }
    virtual bool IsDebuggingLevel() = 0;
    const CKLogConfig& GetConfig() const { return m_config; }

protected:
    ~CKLogBase() = default;
    CKLogConfig m_config;
};
