#include "KFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>

#include "KException.h"
#include "KFileUtilities.h"

CKFile::CKFile() : m_fd(-1)
{
}

CKFile::~CKFile()
{
    K_FUNCTION(L"CKFile::~CKFile");
    K_TRY {
        if (m_fd != -1) {
            _close(m_fd);
            m_fd = -1;
        }
    }
    K_CATCH_LOG
}

void CKFile::OpenEx(const std::wstring& path, int flags)
{
    K_FUNCTION(L"CKFile::OpenEx");
    K_TRY {
        // A second open replaces the first; the old descriptor must not leak.
        if (m_fd != -1) {
            _close(m_fd);
            m_fd = -1;
        }
        if (flags & (_O_WRONLY | _O_RDWR | _O_CREAT)) {
            CKFileUtilities::BuildDirectory(CKFileUtilities::GetPathFromFilename(path));
        } else if (!CKFileUtilities::FileExists(path)) {
            K_THROW_WIN32(ERROR_FILE_NOT_FOUND, {L"File", path});
        }
        const int fd = _wopen(CKFileUtilities::GetUnicodePath(path).c_str(), flags, _S_IREAD | _S_IWRITE);
        if (fd == -1)
            K_THROW_ERRNO(errno);
        m_fd = fd;
    }
    K_CATCH_RETHROW
}

void CKFile::Open(const std::wstring& path, bool write)
{
    K_FUNCTION(L"CKFile::Open");
    K_TRY {
        OpenEx(path, write ? (_O_BINARY | _O_CREAT | _O_RDWR) : _O_BINARY);
    }
    K_CATCH_RETHROW
}

void CKFile::CheckFileOpen()
{
    K_FUNCTION(L"CKFile::CheckFileOpen");
    K_TRY {
        if (m_fd == -1)
            K_THROW(K_ERROR_FILE_NOT_OPEN);
    }
    K_CATCH_RETHROW
}

int CKFile::WriteBytes(const void* data, int count)
{
    K_FUNCTION(L"CKFile::WriteBytes");
    K_TRY {
        CheckFileOpen();
        const int written = _write(m_fd, data, static_cast<unsigned int>(count));
        if (written == -1)
            K_THROW_ERRNO(errno);
        return written;
    }
    K_CATCH_RETHROW
}
