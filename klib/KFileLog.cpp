#include "KFileLog.h"

#include <windows.h>

#include "KException.h"
#include "KFileUtilities.h"
#include "KLogging.h"
#include "KScopedHandle.h"
#include "KString.h"
#include "KStringFormater.h"
#include "KTime.h"

namespace {

std::wstring NowText()
{
    // Whole seconds: the text of a time with its milliseconds would be rounded, up to half a
    // second ahead of the moment the line was written.
    SYSTEMTIME now;
    GetLocalTime(&now);
    now.wMilliseconds = 0;
    return CKTime::FormatDate(CKTime::SystemTimeToVariantTime(now), 0);
}

// Appends UTF-16LE text; a new or empty file starts with the byte-order mark. A file grown past
// limit is first moved to oldName. The size is read from the handle the line is written through:
// one open per line. Not CKFileUtilities::WriteTextFile: that refuses a file name without a
// folder, which names a file in the current folder here.
void AppendUtf16(const std::wstring& path, const std::wstring& text, ULONGLONG limit, const std::wstring& oldName)
{
    K_FUNCTION(L"CKFileLog::Log");
    auto open = [&path] {
        return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    CKHandle file(open());
    DWORD err = file ? ERROR_SUCCESS : GetLastError();
    // The folder is built when it is missing, not tested before every line.
    const std::wstring folder = CKFileUtilities::GetPathFromFilename(path);
    if (err == ERROR_PATH_NOT_FOUND && !folder.empty()) {
        CKFileUtilities::BuildDirectory(folder);
        file.Reset(open());
        err = file ? ERROR_SUCCESS : GetLastError();
    }
    if (!file)
        K_THROW_WIN32(err, K_ERROR_OPEN_FILE, {L"File", path});
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.Get(), &size))
        K_THROW_LAST_ERROR(K_ERROR_OPEN_FILE, {L"File", path});
    if (static_cast<ULONGLONG>(size.QuadPart) > limit) {
        file.Reset();
        CKFileUtilities::MoveFileW(path, oldName, false);
        file.Reset(open());
        if (!file)
            K_THROW_LAST_ERROR(K_ERROR_OPEN_FILE, {L"File", path});
        if (!GetFileSizeEx(file.Get(), &size))
            K_THROW_LAST_ERROR(K_ERROR_OPEN_FILE, {L"File", path});
    }
    std::wstring data;
    if (size.QuadPart == 0)
        data += static_cast<wchar_t>(0xFEFF);
    data += text;
    const DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD written = 0;
    if (!WriteFile(file.Get(), data.data(), bytes, &written, nullptr) || written != bytes)
        K_THROW_LAST_ERROR(K_ERROR_OPEN_FILE, {L"File", path});
}

} // namespace

std::wstring CKFileLog::OldGenerationName(const std::wstring& path)
{
    // Not the extension helpers of CKFileUtilities: ".profile" is a name, not an extension.
    const std::wstring folder = CKFileUtilities::GetPathFromFilename(path);
    const std::wstring name = CKFileUtilities::GetFilenameFromPath(path);
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0)
        return folder + name + L"_old";
    return folder + name.substr(0, dot) + L"_old" + name.substr(dot);
}

void CKFileLog::SetConfig(const CKLogConfig& config)
{
    K_FUNCTION(L"CKFileLog::SetConfig");
    K_TRY {
        m_config = config;
    }
    K_CATCH_LOG_GUARD
}

void CKFileLog::Init()
{
    K_FUNCTION(L"CKFileLog::Init");
    K_TRY {
        m_mutex.Init(m_config.File.c_str(), true);
    }
    K_CATCH_LOG_GUARD
}

void CKFileLog::Log(int level, const std::wstring& text, bool force)
{
    K_FUNCTION(L"CKFileLog::Log");
    K_TRY {
        K_TRY {
            if (!((level <= m_config.FileLogLevel && !m_config.File.empty()) || force))
                return;
            const wchar_t* levelName = level >= 0 && level < 6 ? KLogLevelNames[level] : L"";
            const std::wstring line = CKStringHelper::ConvertNewlinesTo(
                CKStringFormater::Format(L"%s [%-10s] TID:%d : %s\n", NowText().c_str(), levelName,
                                         static_cast<int>(GetCurrentThreadId()), text.c_str()),
                L"\r\n");
            CKLockHolder holder(&m_mutex);
            // The limit is a byte count: a value of 2 GB or more is large, not negative.
            const ULONGLONG limit = static_cast<DWORD>(m_config.FileMaxSize);
            AppendUtf16(m_config.File, line, limit, OldGenerationName(m_config.File));
        }
        K_CATCH_RETHROW
    }
    K_CATCH_LOG_GUARD
}
