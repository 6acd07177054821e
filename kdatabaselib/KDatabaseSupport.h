// Small platform helpers of the database layer: files, UTF-8 bytes, blob bytes, a stopwatch.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace KDbSupport {

// The bytes of a blob value, owned.
class Bytes {
public:
    // Empties the buffer, then for a size of 1 or more copies size bytes in.
    void Copy(const void* data, int size)
    {
        m_bytes.clear();
        if (size > 0 && data)
            m_bytes.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
    }
    void Clear() { m_bytes.clear(); }
    const unsigned char* GetBuf() const { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    long long GetSize() const { return static_cast<long long>(m_bytes.size()); }

private:
    std::vector<unsigned char> m_bytes;
};

// The short (8.3) form of a path, or the path unchanged when the system has none.
std::wstring ShortPath(const std::wstring& path);
bool FileExists(const std::wstring& path);
unsigned long long FileSize(const std::wstring& path);
// The whole file as text, decoded by its byte-order mark, else by the system's UTF-16 test,
// else as ANSI.
std::wstring ReadTextFileAnsiDefault(const std::wstring& path);

// Milliseconds on the performance counter; only the first Stop after a Restart measures.
class Stopwatch {
public:
    void Restart();
    double Stop();

private:
    LARGE_INTEGER m_start = {};
    bool m_running = false;
};

// The user's application-data folder (not created).
std::wstring AppDataFolder();
// folder + "\" + name, without doubling a separator.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// Appends the text as UTF-16LE; a new file (and its folder) is created and starts with FF FE.
void AppendUtf16File(const std::wstring& path, const std::wstring& text);

// UTF-8 bytes of the text, without terminator.
std::string WideToUtf8(const wchar_t* text, size_t length);

} // namespace KDbSupport
