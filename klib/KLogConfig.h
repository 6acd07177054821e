// The logger's settings, read per log source from
// "HKEY_CURRENT_USER\Software\Zelvar\Logging\<source>".
#pragma once
#include <string>

class CKLogConfig {
public:
    CKLogConfig(const wchar_t* sourceName = L"Zelvar software", const wchar_t* sourceVersion = L"");
    CKLogConfig(const CKLogConfig& other);
    ~CKLogConfig();
    CKLogConfig& operator=(const CKLogConfig& other);

    // Never throws; a failure leaves the settings as they were and goes to the debugger output.
    void ReadConfig();

    std::wstring sourceName;
    std::wstring sourceVersion;
    int EventLogLevel;
    int FileLogLevel;
    std::wstring File;
    int FileMaxSize;
};

// Writes "Error in logging function <function> : \n<description>" or the access-violation text
// to the debugger output; the logger's own failures go nowhere else.
void KLogInternalFailure(const wchar_t* function, const class CKException* error);

// Called in a catch handler: the current exception goes to KLogInternalFailure.
void KLogInternalFailureOfCurrent(const wchar_t* function);

// Every operation of the logger ends in this guard: nothing leaves it.
//     K_FUNCTION(L"CKFileLog::Init");
//     K_TRY { ... } K_CATCH_LOG_GUARD
#define K_CATCH_LOG_GUARD                                                                                              \
    catch (...) {                                                                                                      \
        KLogInternalFailureOfCurrent(kFunctionName_);                                                                  \
    }
