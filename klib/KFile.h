// One file opened through the run-time library's low-level I/O; closed by the destructor.
#pragma once
#include <string>

class CKFile {
public:
    CKFile();
    virtual ~CKFile();
    CKFile(const CKFile&) = delete;
    CKFile& operator=(const CKFile&) = delete;

    // flags are the run-time library's _O_ flags; writing flags build the file's folder first.
    void OpenEx(const std::wstring& path, int flags);
    // Read-only, or read-write creating the file; never truncating, always untranslated.
    void Open(const std::wstring& path, bool write);
    void CheckFileOpen();
    int WriteBytes(const void* data, int count);

private:
    int m_fd;
};
