#include "KEventLog.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "KEventMessagesModule.h"
#include "KException.h"
#include "KFileUtilities.h"
#include "KRegistry.h"
#include "KStringFormater.h"

namespace {

const wchar_t kLibraryVersion[] = L"0.8.714";

bool SameBytes(const std::wstring& path)
{
    CKHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart != KEventMessagesModuleSize)
        return false;
    std::vector<unsigned char> bytes(KEventMessagesModuleSize);
    DWORD read = 0;
    if (!ReadFile(file.Get(), bytes.data(), KEventMessagesModuleSize, &read, nullptr) || read != KEventMessagesModuleSize)
        return false;
    return std::equal(bytes.begin(), bytes.end(), KEventMessagesModule);
}

// Written beside the target and moved over it, so that a process reading the module meanwhile
// never sees a part of it.
void WriteModule(const std::wstring& path)
{
    K_FUNCTION(L"CKEventLog::InitEventResources");
    const std::wstring temporary = path + CKStringFormater::Format(L".%lu.tmp", GetCurrentProcessId());
    {
        CKHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
        K_THROW_LAST_ERROR_IF(!file, K_ERROR_OPEN_FILE, {L"File", temporary});
        DWORD written = 0;
        if (!WriteFile(file.Get(), KEventMessagesModule, KEventMessagesModuleSize, &written, nullptr)
            || written != KEventMessagesModuleSize) {
            const DWORD err = GetLastError();
            file.Reset();
            DeleteFileW(temporary.c_str());
            K_THROW_WIN32(err, K_ERROR_OPEN_FILE, {L"File", temporary});
        }
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD err = GetLastError();
        DeleteFileW(temporary.c_str());
        K_THROW_WIN32(err, K_ERROR_OPEN_FILE, {L"File", path});
    }
}

} // namespace

CKEventLog::~CKEventLog()
{
    K_FUNCTION(L"CKEventLog::~CKEventLog");
    K_TRY {
        m_source.Reset();
    }
    K_CATCH_LOG_GUARD
}

std::wstring CKEventLog::MessageModulePath()
{
    K_FUNCTION(L"CKEventLog::InitEventResources");
    K_TRY {
        return CKFileUtilities::ConcatPathname(CKFileUtilities::GetTempDirectory(), L"KEventMessages.dll");
    }
    K_CATCH_RETHROW
}

void CKEventLog::InitEventResources()
{
    K_FUNCTION(L"CKEventLog::InitEventResources");
    K_TRY {
        std::wstring key = L"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\EventLog\\Application";
        if (!m_config.sourceName.empty())
            key += L"\\" + m_config.sourceName;
        const std::wstring module = MessageModulePath();
        CKRegistry::SetValue(key, L"EventMessageFile", module);
        CKRegistry::SetValue(key, L"TypesSupported", static_cast<DWORD>(7));
        if (!SameBytes(module))
            WriteModule(module);
    }
    catch (...) {
        // Logging goes on without the event log's resources.
        OutputDebugStringW(L"CKEventLog: Failed to create event source file and registry resources");
    }
}

void CKEventLog::Init()
{
    K_FUNCTION(L"CKEventLog::Init");
    K_TRY {
        m_source.Reset();
        InitEventResources();
        m_source.Reset(RegisterEventSourceW(nullptr, m_config.sourceName.c_str()));
    }
    K_CATCH_LOG_GUARD
}

void CKEventLog::Log(int level, const std::wstring& text, bool force)
{
    K_FUNCTION(L"CKEventLog::Log");
    K_TRY {
        if (!((level <= m_config.EventLogLevel && m_source) || force))
            return;
        const WORD type = level == 1   ? EVENTLOG_ERROR_TYPE
                          : level == 2 ? EVENTLOG_WARNING_TYPE
                                       : EVENTLOG_INFORMATION_TYPE;
        const std::wstring message =
            CKStringFormater::Format(L"%s %s (KLib %s)\n\n%s", m_config.sourceName.c_str(),
                                     m_config.sourceVersion.c_str(), kLibraryVersion, text.c_str());
        LPCWSTR strings[1] = {message.c_str()};
        if (!ReportEventW(m_source.Get(), type, 0, 1, nullptr, 1, 0, strings, nullptr)) {
            const std::wstring failure =
                CKStringFormater::Format(L"ReportEvent failed, error: %lu", GetLastError());
            OutputDebugStringW(failure.c_str());
        }
    }
    K_CATCH_LOG_GUARD
}
