// The event log sink: reports under the log source's name and provides the message module
// "KEventMessages.dll" that the event viewer needs.
#pragma once
#include "KLogBase.h"
#include "KScopedHandle.h"

class CKEventLog : public CKLogBase {
public:
    CKEventLog() = default;
    ~CKEventLog();
    CKEventLog(const CKEventLog&) = delete;
    CKEventLog& operator=(const CKEventLog&) = delete;

    void Init() override;
    void Log(int level, const std::wstring& text, bool force) override;
    bool IsDebuggingLevel() override { return m_config.EventLogLevel > 3; }

    // Registers the source's registry values and writes the message module when it is missing or
    // its bytes differ from the library's own.
    void InitEventResources();
    static std::wstring MessageModulePath();

private:
    CKEventSourceHandle m_source;
};
