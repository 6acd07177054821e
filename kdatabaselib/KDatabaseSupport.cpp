#include "KDatabaseSupport.h"

#include <cstring>
#include <memory>
#include <vector>

#include <shlobj.h>

#include "KException.h"

namespace KDbSupport {

std::wstring ShortPath(const std::wstring& path)
{
    std::wstring normal(path);
    for (wchar_t& c : normal)
        if (c == L'/')
            c = L'\\';
    const DWORD size = GetShortPathNameW(normal.c_str(), nullptr, 0);
    if (size == 0)
        return path;
    std::vector<wchar_t> buffer(size + 1);
    const DWORD written = GetShortPathNameW(normal.c_str(), buffer.data(), size + 1);
    if (written == 0 || written > size)
        return path;
    return std::wstring(buffer.data(), written);
}

bool FileExists(const std::wstring& path)
{
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

unsigned long long FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

namespace {

struct FileCloser {
    void operator()(HANDLE h) const
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

std::wstring Decode(UINT codePage, const char* bytes, size_t size)
{
    if (size == 0)
        return std::wstring();
    const int length = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(size), nullptr, 0);
    if (length <= 0)
        throw CKException::FromSystemError(static_cast<LONG>(GetLastError()), L"", K_ERROR_UNDEFINED, K_WFILE,
                                           __LINE__, L"KDbSupport::Decode");
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(size), &text[0], length);
    return text;
}

} // namespace

std::wstring ReadTextFileAnsiDefault(const std::wstring& path)
{
    HANDLE raw = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        CKException e = CKException::FromSystemError(static_cast<LONG>(GetLastError()), KErrorText(K_ERROR_OPEN_FILE),
                                                     K_ERROR_OPEN_FILE, K_WFILE, __LINE__,
                                                     L"KDbSupport::ReadTextFileAnsiDefault");
        e.AddParameter(L"File", path);
        throw e;
    }
    std::unique_ptr<void, FileCloser> file(raw);
    std::vector<char> bytes;
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(raw, chunk, sizeof chunk, &read, nullptr) && read > 0)
        bytes.insert(bytes.end(), chunk, chunk + read);
    const size_t n = bytes.size();
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (n - 2) / 2);
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        std::wstring text((n - 2) / 2, L'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<wchar_t>((b[2 + 2 * i] << 8) | b[3 + 2 * i]);
        return text;
    }
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return Decode(CP_UTF8, bytes.data() + 3, n - 3);
    // No mark: the system's test for UTF-16 text, else ANSI.
    if (n >= 2) {
        INT tests = IS_TEXT_UNICODE_UNICODE_MASK | IS_TEXT_UNICODE_REVERSE_MASK;
        if (IsTextUnicode(bytes.data(), static_cast<int>(n), &tests)) {
            std::wstring text(n / 2, L'\0');
            const bool reverse = (tests & IS_TEXT_UNICODE_REVERSE_MASK) && !(tests & IS_TEXT_UNICODE_UNICODE_MASK);
            for (size_t i = 0; i < text.size(); ++i)
                text[i] = reverse ? static_cast<wchar_t>((b[2 * i] << 8) | b[2 * i + 1])
                                  : static_cast<wchar_t>(b[2 * i] | (b[2 * i + 1] << 8));
            return text;
        }
    }
    return Decode(CP_ACP, bytes.data(), n);
}

std::string WideToUtf8(const wchar_t* text, size_t length)
{
    if (!text || length == 0)
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        throw CKException::FromSystemError(static_cast<LONG>(GetLastError()), L"", K_ERROR_UNDEFINED, K_WFILE,
                                           __LINE__, L"KDbSupport::WideToUtf8");
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

void Stopwatch::Restart()
{
    QueryPerformanceCounter(&m_start);
    m_running = true;
}

double Stopwatch::Stop()
{
    if (!m_running)
        return 0.0;
    m_running = false;
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - m_start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::wstring AppDataFolder()
{
    wchar_t path[MAX_PATH + 1] = {};
    const HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    if (FAILED(hr))
        throw CKException::FromHResult(hr, K_WFILE, __LINE__, L"KDbSupport::AppDataFolder");
    return path;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name)
{
    if (name.empty())
        return folder;
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    return path + (name.front() == L'\\' || name.front() == L'/' ? name.substr(1) : name);
}

void AppendUtf16File(const std::wstring& path, const std::wstring& text)
{
    const size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
        const std::wstring folder = path.substr(0, slash);
        const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS)
            throw CKException::FromSystemError(made, KErrorText(K_ERROR_CREATE_DIRECTORY), K_ERROR_CREATE_DIRECTORY,
                                               K_WFILE, __LINE__, L"KDbSupport::AppendUtf16File");
    }
    HANDLE raw = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        CKException e = CKException::FromSystemError(static_cast<LONG>(GetLastError()), KErrorText(K_ERROR_OPEN_FILE),
                                                     K_ERROR_OPEN_FILE, K_WFILE, __LINE__,
                                                     L"KDbSupport::AppendUtf16File");
        e.AddParameter(L"File", path);
        throw e;
    }
    std::unique_ptr<void, FileCloser> file(raw);
    LARGE_INTEGER size = {};
    GetFileSizeEx(raw, &size);
    std::wstring record;
    if (size.QuadPart == 0)
        record += static_cast<wchar_t>(0xFEFF);
    record += text;
    DWORD written = 0;
    const DWORD bytes = static_cast<DWORD>(record.size() * sizeof(wchar_t));
    if (!WriteFile(raw, record.data(), bytes, &written, nullptr) || written != bytes)
        throw CKException::FromSystemError(static_cast<LONG>(GetLastError()), KErrorText(K_ERROR_OPEN_FILE),
                                           K_ERROR_OPEN_FILE, K_WFILE, __LINE__, L"KDbSupport::AppendUtf16File");
}

} // namespace KDbSupport
