#include "KFileLog.h"

#include <windows.h>
#include <oleauto.h>

#include "KException.h"
#include "KLogging.h"
#include "KScopedHandle.h"
#include "KStringFormater.h"

namespace {

size_t LastSeparator(const std::wstring& path)
{
    return path.find_last_of(L"\\/");
}

std::wstring FolderOf(const std::wstring& path)
{
    const size_t at = LastSeparator(path);
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at + 1);
}

std::wstring NowText()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    now.wMilliseconds = 0;
    DATE date = 0;
    if (!SystemTimeToVariantTime(&now, &date))
        throw CKException(KErrorText(K_ERROR_TIME_CONVERSION), K_ERROR_TIME_CONVERSION, K_WFILE, __LINE__,
                          L"CKFileLog::Log");
    BSTR text = nullptr;
    const HRESULT hr = VarBstrFromDate(date, LANG_USER_DEFAULT, 0, &text);
    if (FAILED(hr))
        throw CKException::FromHResult(hr, K_WFILE, __LINE__, L"CKFileLog::Log");
    std::wstring result(text, SysStringLen(text));
    SysFreeString(text);
    return result;
}

std::wstring CrLfLines(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\r') {
            if (i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
            out += L"\r\n";
        } else if (c == L'\n') {
            out += L"\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

ULONGLONG FileSizeOrZero(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

[[noreturn]] void RaiseFileError(DWORD err, int code, const wchar_t* name, const std::wstring& path)
{
    CKException ex = CKException::FromSystemError(static_cast<LONG>(err), KErrorText(code), code, K_WFILE, __LINE__,
                                                  L"CKFileLog::Log");
    ex.AddParameter(name, path);
    throw ex;
}

void BuildFolder(const std::wstring& folder)
{
    if (folder.empty())
        return; // the current folder
    std::wstring trimmed = folder;
    while (!trimmed.empty() && (trimmed.back() == L'\\' || trimmed.back() == L'/'))
        trimmed.pop_back();
    if (trimmed.empty() || (trimmed.size() == 2 && trimmed[1] == L':'))
        return;
    const DWORD attributes = GetFileAttributesW(trimmed.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    BuildFolder(FolderOf(trimmed));
    if (!CreateDirectoryW(trimmed.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        RaiseFileError(GetLastError(), K_ERROR_CREATE_DIRECTORY, L"Directory", trimmed);
}

// Appends UTF-16LE text; a new or empty file starts with the byte-order mark.
void AppendUtf16(const std::wstring& path, const std::wstring& text)
{
    BuildFolder(FolderOf(path));
    CKHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        RaiseFileError(GetLastError(), K_ERROR_OPEN_FILE, L"File", path);
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.Get(), &size))
        RaiseFileError(GetLastError(), K_ERROR_OPEN_FILE, L"File", path);
    std::wstring data;
    if (size.QuadPart == 0)
        data += static_cast<wchar_t>(0xFEFF);
    data += text;
    const DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD written = 0;
    if (!WriteFile(file.Get(), data.data(), bytes, &written, nullptr) || written != bytes)
        RaiseFileError(GetLastError(), K_ERROR_OPEN_FILE, L"File", path);
}

} // namespace

std::wstring CKFileLog::OldGenerationName(const std::wstring& path)
{
    const size_t separator = LastSeparator(path);
    const size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
    const std::wstring folder = path.substr(0, nameStart);
    const std::wstring name = path.substr(nameStart);
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0)
        return folder + name + L"_old";
    return folder + name.substr(0, dot) + L"_old" + name.substr(dot);
}

void CKFileLog::SetConfig(const CKLogConfig& config)
{
    K_LOG_GUARD_TRY {
        m_config = config;
    }
    K_LOG_GUARD_CATCH(L"CKFileLog::SetConfig")
}

void CKFileLog::Init()
{
    K_LOG_GUARD_TRY {
        m_mutex.Init(m_config.File.c_str(), true);
    }
    K_LOG_GUARD_CATCH(L"CKFileLog::Init")
}

void CKFileLog::Log(int level, const std::wstring& text, bool force)
{
    K_LOG_GUARD_TRY {
        K_TRY {
            if (!((level <= m_config.FileLogLevel && !m_config.File.empty()) || force))
                return;
            const wchar_t* levelName = level >= 0 && level < 6 ? KLogLevelNames[level] : L"";
            const std::wstring line =
                CrLfLines(CKStringFormater::Format(L"%s [%-10s] TID:%d : %s\n", NowText().c_str(), levelName,
                                                   static_cast<int>(GetCurrentThreadId()), text.c_str()));
            CKLockHolder holder(&m_mutex);
            // The limit is a byte count: a value of 2 GB or more is large, not negative.
            const ULONGLONG limit = static_cast<DWORD>(m_config.FileMaxSize);
            if (FileSizeOrZero(m_config.File) > limit) {
                const std::wstring old = OldGenerationName(m_config.File);
                if (!MoveFileExW(m_config.File.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
                    CKException ex = CKException::FromSystemError(static_cast<LONG>(GetLastError()),
                                                                  KErrorText(K_ERROR_MOVE_FILE), K_ERROR_MOVE_FILE,
                                                                  K_WFILE, __LINE__, L"CKFileLog::Log");
                    ex.AddParameter(L"SrcFile", m_config.File);
                    ex.AddParameter(L"DstFile", old);
                    throw ex;
                }
            }
            AppendUtf16(m_config.File, line);
        }
        K_CATCH(L"CKFileLog::Log")
    }
    K_LOG_GUARD_CATCH(L"CKFileLog::Log")
}
