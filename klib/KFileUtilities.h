// Static file-system operations: path text, folders, temporary locations, text files in four
// encodings, and the operations that change files and folders. Paths are handed to the system
// in their long-path form ("\\?\").
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

class CKBuf;

enum KFILE_ENCODING {
    KFILE_ENCODING_ANSI = 1,
    KFILE_ENCODING_UTF16LE = 2,
    KFILE_ENCODING_UTF16BE = 3,
    KFILE_ENCODING_UTF8 = 4,
};

class CKFileUtilities {
public:
    // ---- path text ----
    static std::wstring GetFilenameFromPath(const std::wstring& path);
    static std::wstring GetPathFromFilename(const std::wstring& path);
    static std::wstring GetFilenameWithoutExtension(const std::wstring& path);
    static std::wstring GetFileExtension(const std::wstring& path);
    static void EnsurePathSeparatorAtEnd(std::wstring& path, const wchar_t* separator);
    static std::wstring ConcatPathname(const std::wstring& first, const std::wstring& second);
    static std::wstring SetPathSeparator(const std::wstring& path, wchar_t separator);
    static bool IsRelativePath(const std::wstring& path);
    static std::wstring GetUnicodePath(const std::wstring& path);
    static std::wstring& RemoveUnicodePath(std::wstring& path);
    static std::wstring GetShortFilePath(const std::wstring& path, bool& converted);
    static std::wstring GetShortFilePath(const std::wstring& path);
    static std::wstring GetLongFilePath(const std::wstring& path);

    // ---- existence, folders, special locations ----
    static bool FileExists(const std::wstring& path);
    static void CheckFileExists(const std::wstring& path);
    static bool IsDirectory(const std::wstring& path);
    static void BuildDirectory(const std::wstring& path);
    static std::wstring GetTempDirectory();
    static std::wstring SHGetFolder(int folderId);

    // ---- changing files and folders ----
    static void SetFileReadonly(const std::wstring& path, bool readOnly);
    static void DeleteFileW(const std::wstring& path, bool clearReadOnly);
    static void CopyFileW(const std::wstring& source, const std::wstring& target, bool failIfExists);
    static void MoveFileW(const std::wstring& source, const std::wstring& target, bool failIfExists);
    static bool DeleteDirectory(const std::wstring& path);
    static ULONGLONG GetFileSize(const std::wstring& path);
    static void SetFileTime(const std::wstring& path, int which, DATE date);

    // ---- text files and contents ----
    // A byte-order mark decides, else IsTextUnicode, else defaultEncoding. UTF-16BE is turned
    // into UTF-16LE in the buffer itself.
    static std::wstring FileContentToString(CKBuf& buffer, int defaultEncoding);
    // Appends the text (and the encoding's mark when asked) to the buffer.
    static void StringToFileContent(const std::wstring& text, CKBuf& buffer, int encoding, bool mark);
    static std::wstring ReadTextFile(const std::wstring& path, int defaultEncoding);
    static void WriteTextFile(const std::wstring& path, const std::wstring& text, bool append, int encoding);
    // Replaces the file by the bytes; an empty buffer writes nothing. Failures are not reported.
    static void WriteBufferToFile(CKBuf& buffer, const std::wstring& path);
};
