#include "KFileUtilities.h"

#include <shlobj.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <io.h>
#include <vector>

#include "KBuf.h"
#include "KBufHGlobal.h"
#include "KBufMalloc.h"
#include "KException.h"
#include "KFindHandleHolder.h"
#include "KHandleHolder.h"
#include "KLock.h"
#include "KString.h"
#include "KStringFormater.h"
#include "KTime.h"

namespace {

const wchar_t kLongPrefix[] = L"\\\\?\\";
const wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, wcslen(prefix), prefix) == 0;
}

// Two names for one file: compared by volume and file index, so that case, short names and
// separators do not matter.
bool IsSameFile(const std::wstring& a, const std::wstring& b)
{
    auto info = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& out) {
        CKHandleHolder h(CreateFileW(CKFileUtilities::GetUnicodePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return h.IsValid() && GetFileInformationByHandle(h.Get(), &out);
    };
    BY_HANDLE_FILE_INFORMATION ia = {}, ib = {};
    return info(a, ia) && info(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// Replaces target by a copy of source so that the old target stays whole until the new one is
// complete: the copy goes to a neighbour of the target, which then takes the target's place.
// False with the last error set when it fails; the target is then unchanged.
bool ReplaceWithCopy(const std::wstring& source, const std::wstring& target)
{
    static LONG counter = 0;
    const std::wstring longTarget = CKFileUtilities::GetUnicodePath(target);
    const std::wstring temp =
        longTarget + CKStringFormater::Format(L".~%x%x", GetCurrentProcessId(), InterlockedIncrement(&counter));
    if (!::CopyFileW(CKFileUtilities::GetUnicodePath(source).c_str(), temp.c_str(), TRUE)) {
        const DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
            ::DeleteFileW(temp.c_str()); // whatever part of the copy was made, never a file of another
        SetLastError(err);
        return false;
    }
    const DWORD attributes = GetFileAttributesW(longTarget.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (readOnly)
        SetFileAttributesW(longTarget.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (MoveFileExW(temp.c_str(), longTarget.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    const DWORD err = GetLastError();
    if (readOnly)
        SetFileAttributesW(longTarget.c_str(), attributes);
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(temp.c_str());
    SetLastError(err);
    return false;
}

// Removes a junction or symbolic link itself, never what it points at. Windows removes a folder
// link as a folder; Wine presents a Unix link as a folder but removes it as a file.
bool RemoveLink(const std::wstring& longPath)
{
    if (RemoveDirectoryW(longPath.c_str()))
        return true;
    const DWORD err = GetLastError();
    if (::DeleteFileW(longPath.c_str()))
        return true;
    SetLastError(err);
    return false;
}

// ---- content encodings ----

std::wstring DecodeContentBody(unsigned char* data, size_t n, int defaultEncoding)
{
    int encoding = defaultEncoding;
    size_t skip = 0;
    if (n >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        encoding = KFILE_ENCODING_UTF16LE;
        skip = 2;
    } else if (n >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
        encoding = KFILE_ENCODING_UTF16BE;
        skip = 2;
    } else if (n >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        encoding = KFILE_ENCODING_UTF8;
        skip = 3;
    } else if (n > 0) {
        INT test = IS_TEXT_UNICODE_UNICODE_MASK;
        if (IsTextUnicode(data, static_cast<int>(n), &test)) {
            encoding = KFILE_ENCODING_UTF16LE;
        } else {
            test = IS_TEXT_UNICODE_REVERSE_MASK;
            if (IsTextUnicode(data, static_cast<int>(n), &test))
                encoding = KFILE_ENCODING_UTF16BE;
        }
    }
    unsigned char* payload = data + skip;
    const size_t length = n - skip;
    if (length == 0)
        return std::wstring();
    switch (encoding) {
    case KFILE_ENCODING_ANSI: {
        const void* zero = memchr(payload, 0, length);
        const size_t count = zero ? static_cast<size_t>(static_cast<unsigned char*>(const_cast<void*>(zero)) - payload)
                                  : length;
        if (count == 0)
            return std::wstring();
        return CKStringHelper::MultiByteToString(reinterpret_cast<const char*>(payload), static_cast<int>(count),
                                                 CP_THREAD_ACP);
    }
    case KFILE_ENCODING_UTF16BE:
        for (size_t i = 0; i + 1 < length; i += 2) {
            const unsigned char t = payload[i];
            payload[i] = payload[i + 1];
            payload[i + 1] = t;
        }
        // fall through: the units are little-endian now
    case KFILE_ENCODING_UTF16LE: {
        std::wstring text(length / 2, L'\0');
        if (!text.empty())
            memcpy(&text[0], payload, text.size() * 2);
        return text;
    }
    case KFILE_ENCODING_UTF8:
        return CKStringHelper::MultiByteToString(reinterpret_cast<const char*>(payload), static_cast<int>(length),
                                                 CP_UTF8);
    default:
        return std::wstring();
    }
}

void AppendMultiByte(const std::wstring& text, UINT codePage, std::vector<unsigned char>& out)
{
    if (text.empty())
        return;
    const int m = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (m <= 0)
        return;
    K_FUNCTION(L"CKFileUtilities::StringToFileContent");
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(m));
    if (WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                            reinterpret_cast<char*>(&out[start]), m, nullptr, nullptr) == 0)
        K_THROW_LAST_ERROR();
}

void EncodeContentBody(const std::wstring& text, int encoding, bool mark, std::vector<unsigned char>& out)
{
    K_FUNCTION(L"CKFileUtilities::StringToFileContent");
    if (mark) {
        switch (encoding) {
        case KFILE_ENCODING_UTF16LE: out.insert(out.end(), {0xFF, 0xFE}); break;
        case KFILE_ENCODING_UTF16BE: out.insert(out.end(), {0xFE, 0xFF}); break;
        case KFILE_ENCODING_UTF8: out.insert(out.end(), {0xEF, 0xBB, 0xBF}); break;
        default: break;
        }
    }
    switch (encoding) {
    case KFILE_ENCODING_ANSI: AppendMultiByte(text, CP_THREAD_ACP, out); break;
    case KFILE_ENCODING_UTF16LE:
    case KFILE_ENCODING_UTF16BE: {
        const bool big = encoding == KFILE_ENCODING_UTF16BE;
        out.reserve(out.size() + text.size() * 2);
        for (wchar_t c : text) {
            const unsigned char lo = static_cast<unsigned char>(c & 0xFF);
            const unsigned char hi = static_cast<unsigned char>((c >> 8) & 0xFF);
            out.push_back(big ? hi : lo);
            out.push_back(big ? lo : hi);
        }
        break;
    }
    case KFILE_ENCODING_UTF8: AppendMultiByte(text, CP_UTF8, out); break;
    default: K_THROW(K_ERROR_INVALID_PARAMETER);
    }
}

} // namespace

// ---- path text ------------------------------------------------------------------------------

std::wstring CKFileUtilities::GetFilenameFromPath(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::GetFilenameFromPath");
    K_TRY {
        const size_t pos = path.find_last_of(L"\\/");
        return pos == std::wstring::npos ? path : path.substr(pos + 1);
    }
    K_CATCH_RETHROW
}

std::wstring CKFileUtilities::GetPathFromFilename(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::GetPathFromFilename");
    K_TRY {
        const size_t pos = path.find_last_of(L"\\/");
        return pos == std::wstring::npos ? std::wstring() : path.substr(0, pos + 1);
    }
    K_CATCH_RETHROW
}

std::wstring CKFileUtilities::GetFilenameWithoutExtension(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::GetFilenameWithoutExtension");
    K_TRY {
        const std::wstring name = GetFilenameFromPath(path);
        const size_t dot = name.rfind(L'.');
        return dot == std::wstring::npos ? name : name.substr(0, dot);
    }
    K_CATCH_RETHROW
}

std::wstring CKFileUtilities::GetFileExtension(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::GetFileExtension");
    K_TRY {
        const size_t dot = path.rfind(L'.');
        const size_t separator = path.find_last_of(L"\\/");
        const size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
        if (dot == std::wstring::npos || dot == 0 || dot <= nameStart)
            return std::wstring();
        return path.substr(dot);
    }
    K_CATCH_RETHROW
}

void CKFileUtilities::EnsurePathSeparatorAtEnd(std::wstring& path, const wchar_t* separator)
{
    K_FUNCTION(L"CKFileUtilities::EnsurePathSeparatorAtEnd");
    K_TRY {
        if (!path.empty() && !IsSeparator(path.back()) && separator)
            path += separator;
    }
    K_CATCH_RETHROW
}

std::wstring CKFileUtilities::ConcatPathname(const std::wstring& first, const std::wstring& second)
{
    K_FUNCTION(L"CKFileUtilities::ConcatPathname");
    K_TRY {
        if (second.empty())
            return first;
        if (first.empty()) {
            K_THROW(K_ERROR_INVALID_PARAMETER, {L"CKFileUtilities::ConcatPathname() str1", first},
                    {L"CKFileUtilities::ConcatPathname() str2", second});
        }
        std::wstring result = first;
        EnsurePathSeparatorAtEnd(result, L"\\");
        result += IsSeparator(second[0]) ? second.substr(1) : second;
        return result;
    }
    K_CATCH_RETHROW
}

std::wstring CKFileUtilities::SetPathSeparator(const std::wstring& path, wchar_t separator)
{
    K_FUNCTION(L"CKFileUtilities::SetPathSeparator");
    K_TRY {
        std::wstring result = path;
        for (wchar_t& c : result)
            if (IsSeparator(c))
                c = separator;
        return result;
    }
    K_CATCH_RETHROW
}

bool CKFileUtilities::IsRelativePath(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::IsRelativePath");
    K_TRY {
        if (path.empty())
            return true;
        if (path.size() > 1 && path[1] == L':')
            return false;
        if (path[0] != L'\\')
            return true;
        if (path.size() > 1 && path[1] == L'\\')
            return false;
        return true;
    }
    K_CATCH_RETHROW
}

std::wstring CKFileUtilities::GetUnicodePath(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::GetUnicodePath");
    K_TRY {
        const std::wstring p = SetPathSeparator(path, L'\\');
        if (IsRelativePath(p))
            return p;
        if (StartsWith(p, kLongPrefix))
            return p;
        if (StartsWith(p, L"\\\\"))
            return kLongUncPrefix + p.substr(2);
        return kLongPrefix + p;
    }
    K_CATCH_RETHROW
}

std::wstring& CKFileUtilities::RemoveUnicodePath(std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::RemoveUnicodePath");
    K_TRY {
        auto replaceAll = [&path](const std::wstring& what, const std::wstring& with) {
            size_t pos = 0;
            while ((pos = path.find(what, pos)) != std::wstring::npos) {
                path.replace(pos, what.size(), with);
                pos += with.size();
            }
        };
        if (StartsWith(path, kLongUncPrefix))
            replaceAll(kLongUncPrefix, L"\\\\");
        else if (StartsWith(path, kLongPrefix))
            replaceAll(kLongPrefix, L"");
        return path;
    }
    K_CATCH_RETHROW
}

std::wstring CKFileUtilities::GetShortFilePath(const std::wstring& path, bool& converted)
{
    K_FUNCTION(L"CKFileUtilities::GetShortFilePath");
    K_TRY {
        converted = false;
        std::wstring copy = path;
        for (wchar_t& c : copy)
            if (c == L'/')
                c = L'\\';
        const std::wstring system = GetUnicodePath(copy);
        std::vector<wchar_t> buffer(MAX_PATH, L'\0');
        DWORD n = GetShortPathNameW(system.c_str(), buffer.data(), MAX_PATH);
        if (n >= MAX_PATH) {
            // Too long for MAX_PATH: the system told the size it needs instead of filling the buffer.
            buffer.assign(static_cast<size_t>(n) + 1, L'\0');
            const DWORD again = GetShortPathNameW(system.c_str(), buffer.data(), n + 1);
            n = again > 0 && again <= n ? again : 0;
        }
        std::wstring result = path;
        if (n > 0) {
            result.assign(buffer.data(), n);
            converted = true;
        }
        return RemoveUnicodePath(result);
    }
    K_CATCH_RETHROW
}

std::wstring CKFileUtilities::GetShortFilePath(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::GetShortFilePath");
    K_TRY {
        bool converted = false;
        return GetShortFilePath(path, converted);
    }
    K_CATCH_RETHROW
}

std::wstring CKFileUtilities::GetLongFilePath(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::GetLongFilePath");
    K_TRY {
        const std::wstring system = path.size() > 1 && StartsWith(path, L"\\\\") ? path : GetUnicodePath(path);
        const DWORD needed = GetLongPathNameW(system.c_str(), nullptr, 0);
        K_THROW_LAST_ERROR_IF(needed == 0, {L"File", path}, {L"FileSentToWin32", system});
        std::vector<wchar_t> buffer(static_cast<size_t>(needed) + 1, L'\0');
        const DWORD n = GetLongPathNameW(system.c_str(), buffer.data(), needed + 1);
        K_THROW_LAST_ERROR_IF(n == 0 || n > needed, {L"File", path}, {L"FileSentToWin32", system});
        std::wstring result(buffer.data(), n);
        return RemoveUnicodePath(result);
    }
    K_CATCH_RETHROW
}

// ---- existence, folders, special locations ----------------------------------------------------

bool CKFileUtilities::FileExists(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::FileExists");
    K_TRY {
        WIN32_FIND_DATAW data;
        {
            CKFindHandleHolder find(FindFirstFileW(GetUnicodePath(path).c_str(), &data));
            if (find.IsValid())
                return true;
        }
        CKFindHandleHolder find(FindFirstFileW(GetShortFilePath(path).c_str(), &data));
        return find.IsValid();
    }
    K_CATCH_RETHROW
}

void CKFileUtilities::CheckFileExists(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::CheckFileExists");
    K_TRY {
        if (!FileExists(path))
            K_THROW_WIN32(ERROR_FILE_NOT_FOUND, {L"File", path});
    }
    K_CATCH_RETHROW
}

bool CKFileUtilities::IsDirectory(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::IsDirectory");
    K_TRY {
        if (path.size() == 3 && path[1] == L':' && IsSeparator(path[2]))
            return true;
        std::wstring copy = path;
        if (!copy.empty() && IsSeparator(copy.back()))
            copy.pop_back();
        WIN32_FIND_DATAW data;
        memset(&data, 0, sizeof(data));
        CKFindHandleHolder find(FindFirstFileW(GetUnicodePath(copy).c_str(), &data));
        if (!find.IsValid())
            return false;
        return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    K_CATCH_RETHROW
}

void CKFileUtilities::BuildDirectory(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::BuildDirectory");
    std::wstring plain;
    K_TRY {
        if (FileExists(path)) {
            if (IsDirectory(path))
                return;
            K_THROW(K_ERROR_CREATE_DIRECTORY, {L"Directory", path});
        }
        K_THROW_IF(path.empty(), K_ERROR_INVALID_PARAMETER);
        // '/' separates as '\' does, as in every other path operation.
        plain = SetPathSeparator(path, L'\\');
        RemoveUnicodePath(plain);
    }
    K_CATCH_RETHROW
    K_TRY {
        const std::vector<std::wstring> parts = CKStringHelper::TokenizeString(plain, L"\\");
        size_t next = 0;
        std::wstring folder;
        if (!parts.empty() && parts[0].find(L':') != std::wstring::npos) {
            folder = parts[0];
            next = 1;
        } else if (!parts.empty() && StartsWith(plain, L"\\\\")) {
            folder = L"\\\\" + parts[0];
            next = 1;
        }
        for (size_t i = next; i < parts.size(); ++i) {
            // A relative path starts in the current folder, not at the root of its drive.
            folder = (folder.empty() && plain[0] != L'\\') ? parts[i] : folder + L"\\" + parts[i];
            if (!CreateDirectoryW(folder.c_str(), nullptr)) {
                const DWORD err = GetLastError();
                if (err != ERROR_ALREADY_EXISTS)
                    K_THROW_WIN32(err);
            }
        }
    }
    K_CATCH_DETAILS(K_ERROR_CREATE_DIRECTORY, {L"Directory", plain})
}

std::wstring CKFileUtilities::GetTempDirectory()
{
    K_FUNCTION(L"CKFileUtilities::GetTempDirectory");
    std::wstring temp;
    K_TRY {
        const DWORD needed = GetTempPathW(0, nullptr);
        if (needed == 0)
            K_THROW_LAST_ERROR();
        std::vector<wchar_t> buffer(static_cast<size_t>(needed) + 1, L'\0');
        const DWORD n = GetTempPathW(needed + 1, buffer.data());
        if (n == 0)
            K_THROW_LAST_ERROR();
        temp.assign(buffer.data());
    }
    K_CATCH_RETHROW
    // Environment references are expanded outside the ladder; a failed expansion keeps the text.
    if (temp.find(L'%') != std::wstring::npos) {
        std::vector<wchar_t> expanded(32768, L'\0');
        if (ExpandEnvironmentStringsW(temp.c_str(), expanded.data(), 32768) > 0)
            temp.assign(expanded.data());
    }
    K_TRY {
        EnsurePathSeparatorAtEnd(temp, L"\\");
        return GetLongFilePath(temp);
    }
    K_CATCH_RETHROW
}

std::wstring CKFileUtilities::SHGetFolder(int folderId)
{
    K_FUNCTION(L"CKFileUtilities::SHGetFolder");
    K_TRY {
        wchar_t buffer[MAX_PATH] = {};
        if (SHGetSpecialFolderPathW(nullptr, buffer, folderId, FALSE))
            return buffer;
        // No such folder on this machine: callers need a usable folder, so they get the temporary one.
        return GetTempDirectory();
    }
    K_CATCH_RETHROW
}

// ---- changing files and folders -------------------------------------------------------------

void CKFileUtilities::SetFileReadonly(const std::wstring& path, bool readOnly)
{
    K_FUNCTION(L"CKFileUtilities::SetFileReadonly");
    if (_wchmod(GetUnicodePath(path).c_str(), readOnly ? _S_IREAD : (_S_IREAD | _S_IWRITE)) != 0)
        K_THROW_ERRNO(errno);
}

void CKFileUtilities::DeleteFileW(const std::wstring& path, bool clearReadOnly)
{
    K_FUNCTION(L"CKFileUtilities::DeleteFileW");
    K_TRY {
        if (clearReadOnly)
            SetFileReadonly(path, false);
        if (!::DeleteFileW(GetUnicodePath(path).c_str()))
            K_THROW_LAST_ERROR(K_ERROR_DELETE_FILE, {L"File", path});
    }
    K_CATCH_RETHROW
}

void CKFileUtilities::CopyFileW(const std::wstring& source, const std::wstring& target, bool failIfExists)
{
    K_FUNCTION(L"CKFileUtilities::CopyFileW");
    K_TRY {
        if (!failIfExists && FileExists(target)) {
            // Copying a file onto itself leaves it as it is.
            if (IsSameFile(source, target))
                return;
            if (!ReplaceWithCopy(source, target))
                K_THROW_LAST_ERROR(K_ERROR_COPY_FILE, {L"SrcFile", source}, {L"DstFile", target});
            return;
        }
        if (!::CopyFileW(GetUnicodePath(source).c_str(), GetUnicodePath(target).c_str(), failIfExists))
            K_THROW_LAST_ERROR(K_ERROR_COPY_FILE, {L"SrcFile", source}, {L"DstFile", target});
    }
    K_CATCH_RETHROW
}

void CKFileUtilities::MoveFileW(const std::wstring& source, const std::wstring& target, bool failIfExists)
{
    K_FUNCTION(L"CKFileUtilities::MoveFileW");
    K_TRY {
        const std::wstring longSource = GetUnicodePath(source);
        const std::wstring longTarget = GetUnicodePath(target);
        if (!failIfExists && FileExists(target) && !IsSameFile(source, target)) {
            // The old target goes only when the new one has taken its place.
            const DWORD attributes = GetFileAttributesW(longTarget.c_str());
            const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
            if (readOnly)
                SetFileReadonly(target, false);
            if (MoveFileExW(longSource.c_str(), longTarget.c_str(), MOVEFILE_REPLACE_EXISTING))
                return;
            DWORD err = GetLastError();
            if (err == ERROR_NOT_SAME_DEVICE) {
                if (ReplaceWithCopy(source, target)) {
                    SetFileAttributesW(longSource.c_str(), FILE_ATTRIBUTE_NORMAL);
                    if (::DeleteFileW(longSource.c_str()))
                        return;
                }
                err = GetLastError();
            }
            if (readOnly && GetFileAttributesW(longTarget.c_str()) == (attributes & ~FILE_ATTRIBUTE_READONLY))
                SetFileAttributesW(longTarget.c_str(), attributes);
            SetLastError(err);
            K_THROW_LAST_ERROR(K_ERROR_MOVE_FILE, {L"SrcFile", source}, {L"DstFile", target});
        }
        if (!::MoveFileW(longSource.c_str(), longTarget.c_str()))
            K_THROW_LAST_ERROR(K_ERROR_MOVE_FILE, {L"SrcFile", source}, {L"DstFile", target});
    }
    K_CATCH_RETHROW
}

bool CKFileUtilities::DeleteDirectory(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::DeleteDirectory");
    K_TRY {
        // A junction or symbolic link is removed as a link; what it points at is outside the tree.
        const DWORD own = GetFileAttributesW(GetUnicodePath(path).c_str());
        const bool link = own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT);
        if (link) {
            if (!RemoveLink(GetUnicodePath(path)))
                K_THROW_LAST_ERROR();
            return true;
        }
        {
            WIN32_FIND_DATAW data;
            CKFindHandleHolder find(
                FindFirstFileW(GetUnicodePath(ConcatPathname(path, L"*")).c_str(), &data));
            if (!find.IsValid())
                K_THROW_LAST_ERROR();
            do {
                if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0)
                    continue;
                const std::wstring entry = ConcatPathname(path, data.cFileName);
                const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                if (folder && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    if (!RemoveLink(GetUnicodePath(entry)))
                        K_THROW_LAST_ERROR();
                } else if (folder) {
                    if (!DeleteDirectory(entry))
                        K_THROW(K_ERROR_UNDEFINED);
                } else {
                    DeleteFileW(entry, true);
                }
            } while (FindNextFileW(find.Get(), &data));
        }
        if (!RemoveDirectoryW(path.c_str())) {
            const DWORD err = GetLastError();
            if (err != ERROR_DIR_NOT_EMPTY && err != ERROR_ACCESS_DENIED)
                K_THROW_WIN32(err);
            Sleep(10);
            if (!RemoveDirectoryW(path.c_str()))
                K_THROW_LAST_ERROR();
        }
        return true;
    }
    K_CATCH_RETURN(false)
}

ULONGLONG CKFileUtilities::GetFileSize(const std::wstring& path)
{
    K_FUNCTION(L"CKFileUtilities::GetFileSize");
    K_TRY {
        CKHandleHolder file(CreateFileW(GetUnicodePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid())
            return 0;
        DWORD high = 0;
        SetLastError(NO_ERROR);
        const DWORD low = ::GetFileSize(file.Get(), &high);
        if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
            return 0;
        return (static_cast<ULONGLONG>(high) << 32) | low;
    }
    K_CATCH_RETHROW
}

void CKFileUtilities::SetFileTime(const std::wstring& path, int which, DATE date)
{
    K_FUNCTION(L"CKFileUtilities::SetFileTime");
    K_TRY {
        CKHandleHolder file(CreateFileW(GetUnicodePath(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid())
            K_THROW_LAST_ERROR(K_ERROR_OPEN_FILE, {L"File", path});
        SYSTEMTIME st = {};
        CKTime::VariantTimeToSystemTime(date, st);
        FILETIME ft;
        if (!SystemTimeToFileTime(&st, &ft))
            K_THROW_LAST_ERROR();
        const FILETIME* times[3] = {nullptr, nullptr, nullptr};
        if (which < 0 || which > 2)
            K_THROW(K_ERROR_INVALID_PARAMETER);
        times[which] = &ft;
        if (!::SetFileTime(file.Get(), times[0], times[1], times[2]))
            K_THROW_LAST_ERROR(K_ERROR_GET_FILE_TIME, {L"File", path});
    }
    K_CATCH_RETHROW
}

// ---- contents and text files -----------------------------------------------------------------

std::wstring CKFileUtilities::FileContentToString(CKBuf& buffer, int defaultEncoding)
{
    K_FUNCTION(L"CKFileUtilities::FileContentToString");
    K_TRY {
        // An empty buffer is empty text; global memory without a handle could not even be locked.
        if (buffer.GetSize() == 0)
            return std::wstring();
        CKLockHolder lock(&buffer);
        const size_t n = static_cast<DWORD>(buffer.GetSize());
        return DecodeContentBody(static_cast<unsigned char*>(buffer.GetBuf()), n, defaultEncoding);
    }
    K_CATCH_RETHROW
}

void CKFileUtilities::StringToFileContent(const std::wstring& text, CKBuf& buffer, int encoding, bool mark)
{
    K_FUNCTION(L"CKFileUtilities::StringToFileContent");
    K_TRY {
        std::vector<unsigned char> bytes;
        EncodeContentBody(text, encoding, mark, bytes);
        if (bytes.empty())
            return;
        const LONGLONG old = buffer.GetSize();
        buffer.Realloc(old + static_cast<LONGLONG>(bytes.size()));
        CKLockHolder lock(&buffer);
        memcpy(static_cast<unsigned char*>(buffer.GetBuf()) + old, bytes.data(), bytes.size());
    }
    K_CATCH_RETHROW
}

void CKFileUtilities::WriteBufferToFile(CKBuf& buffer, const std::wstring& path)
{
    CKBufHGlobal global(buffer);
    IStreamPtr stream = global.DetachStream();
    const DWORD size = static_cast<DWORD>(buffer.GetSize());
    if (buffer.GetSize() <= 0 || size == 0)
        return;
    CKHandleHolder file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return;
    std::vector<unsigned char> block(size, 0);
    const LARGE_INTEGER start = {};
    ULONG read = 0;
    if (SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr)))
        stream->Read(block.data(), size, &read);
    DWORD written = 0;
    WriteFile(file.Get(), block.data(), size, &written, nullptr);
}

// ---- text files -----------------------------------------------------------------------------

std::wstring CKFileUtilities::ReadTextFile(const std::wstring& path, int defaultEncoding)
{
    K_FUNCTION(L"CKFileUtilities::ReadTextFile");
    K_TRY {
        const std::wstring system = IsRelativePath(path) ? path : GetUnicodePath(path);
        CKHandleHolder file(CreateFileW(system.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid())
            K_THROW_LAST_ERROR();
        const DWORD size = ::GetFileSize(file.Get(), nullptr);
        if (size == 0 || size == INVALID_FILE_SIZE) {
            if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
                K_THROW_LAST_ERROR();
            if (size == 0)
                return std::wstring();
        }
        CKBufMalloc content(size);
        unsigned char* bytes = static_cast<unsigned char*>(content.GetBuf());
        if (!bytes)
            K_THROW_WIN32(ERROR_OUTOFMEMORY);
        DWORD got = 0;
        while (got < size) {
            DWORD read = 0;
            if (!ReadFile(file.Get(), bytes + got, size - got, &read, nullptr))
                K_THROW_LAST_ERROR();
            // The file ended before its size: it shrank while being read. Only whole files are given out.
            if (read == 0)
                K_THROW_WIN32(ERROR_HANDLE_EOF);
            got += read;
        }
        return FileContentToString(content, defaultEncoding);
    }
    K_CATCH_DETAILS({L"Filename", path})
}

void CKFileUtilities::WriteTextFile(const std::wstring& path, const std::wstring& text, bool append, int encoding)
{
    K_FUNCTION(L"CKFileUtilities::WriteTextFile");
    K_TRY {
        BuildDirectory(GetPathFromFilename(path));
        CKHandleHolder file(CreateFileW(GetUnicodePath(path).c_str(),
                                        append ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_WRITE,
                                        FILE_SHARE_READ, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid())
            K_THROW_LAST_ERROR();
        bool mark = !append;
        if (append) {
            const DWORD size = ::GetFileSize(file.Get(), nullptr);
            if (size == INVALID_FILE_SIZE)
                K_THROW_LAST_ERROR();
            if (size == 0)
                mark = true;
            if (encoding == 0 && size >= 3) {
                unsigned char first[3] = {};
                DWORD read = 0;
                if (SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
                    !ReadFile(file.Get(), first, 3, &read, nullptr) || read != 3)
                    K_THROW_LAST_ERROR();
                if (first[0] == 0xFF && first[1] == 0xFE)
                    encoding = KFILE_ENCODING_UTF16LE;
                else if (first[0] == 0xFE && first[1] == 0xFF)
                    encoding = KFILE_ENCODING_UTF16BE;
                else if (first[0] == 0xEF && first[1] == 0xBB && first[2] == 0xBF)
                    encoding = KFILE_ENCODING_UTF8;
                else
                    encoding = KFILE_ENCODING_ANSI;
            }
        }
        LARGE_INTEGER zero = {};
        if (!SetFilePointerEx(file.Get(), zero, nullptr, FILE_END))
            K_THROW_LAST_ERROR();
        CKBufMalloc content;
        StringToFileContent(text, content, encoding, mark);
        const DWORD length = static_cast<DWORD>(content.GetSize());
        DWORD written = 0;
        SetLastError(NO_ERROR);
        if (!WriteFile(file.Get(), content.GetBuf(), length, &written, nullptr) || written != length) {
            const DWORD err = GetLastError();
            K_THROW_WIN32(err != NO_ERROR ? err : ERROR_WRITE_FAULT);
        }
    }
    K_CATCH_DETAILS({L"Filename", path}, {L"Content", text})
}
