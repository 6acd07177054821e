// Small helpers of the database layer: UTF-8 bytes and the bytes of a blob value.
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

// UTF-8 bytes of the text, without terminator.
std::string WideToUtf8(const wchar_t* text, size_t length);

} // namespace KDbSupport
