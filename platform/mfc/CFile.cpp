/*
 * Reads and writes a binary file straight through a POSIX descriptor, with no buffer of its own,
 * and turns system errors into CFileException. Open and OpenCopyOf set the descriptor and the name
 * only once their checks have passed, so a failed attempt leaves the object closed. Reading,
 * writing, seeking and sizing first pass CheckOpen, and they share the descriptor's own offset as
 * the file position. Close reports a failure, while Abort, which the destructor and both openers
 * use, does not.
 */
#include "platform/mfc/CFile.h"

#include "platform/mfc/CException.h"
#include "platform/win32/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

CFile::CFile(const std::wstring& fileName, unsigned openFlags)
{
    // During construction the virtual call resolves to CFile's own Open, even when a derived
    // object is being built.
    CFileException error;
    if (!Open(fileName, openFlags, &error))
    {
        throw error;
    }
}

CFile::~CFile()
{
    // Abort rather than Close: an exception leaving a destructor would end the process.
    Abort();
}

// The order matters: the bytes go in before the write seal is set, and the offset is then rewound
// so that the first Read begins at byte 0.
bool CFile::OpenCopyOf(const std::wstring& name, const void* data, size_t size)
{
    Abort();
    // An anonymous memory file: readers that take a file get one, and no copy reaches the disk.
    const int fd = ::memfd_create("kv-embedded", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
    {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t written = 0;
    // One write may take only part of the bytes, so the loop goes on from what was accepted. A
    // result of zero counts as failure, since it could otherwise repeat forever.
    while (written < size)
    {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            ::close(fd);
            return false;
        }
        written += size_t(n);
    }
    // Sealed: the copy can be read but never changed, as the bytes it stands for.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        ::lseek(fd, 0, SEEK_SET) != 0)
    {
        ::close(fd);
        return false;
    }
    m_hFile = fd;
    m_strFileName = name;
    return true;
}

bool CFile::GetIdentity(Identity& identity) const
{
    struct stat status
    {
    };
    if (m_hFile == hFileNull || ::fstat(m_hFile, &status) != 0)
    {
        return false;
    }
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = uint64_t(status.st_size);
    // Seconds and remainder are joined into one count: 2 s and 5 ns give 2000000005.
    identity.modified = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    const int seals = ::fcntl(m_hFile, F_GET_SEALS);
    // fcntl answers -1 for a file that does not support seals. With all its bits set, that value
    // would pass the mask test, hence the check for a positive result.
    identity.sealed = seals > 0 && (seals & F_SEAL_WRITE) != 0;
    return true;
}

bool CFile::Open(const std::wstring& fileName, unsigned openFlags, CFileException* pError)
{
    Abort();

    int flags = O_CLOEXEC;
    // The low two bits select the access: modeCreate | modeWrite is 0x1001, which masks to 1 and
    // gives O_WRONLY. The value 3 names no mode and is refused.
    switch (openFlags & 3)
    {
        case modeRead:
            flags |= O_RDONLY;
            break;
        case modeWrite:
            flags |= O_WRONLY;
            break;
        case modeReadWrite:
            flags |= O_RDWR;
            break;
        default:
            if (pError != nullptr)
            {
                *pError = CFileException(CFileException::genericException, EINVAL, fileName);
            }
            return false;
    }
    if ((openFlags & modeCreate) != 0)
    {
        flags |= O_CREAT;
        if ((openFlags & modeNoTruncate) == 0)
        {
            flags |= O_TRUNC;
        }
    }

    const std::string path = ToNativePath(fileName);
    // The system would end the name at a NUL and open another file.
    if (path.find('\0') != std::string::npos)
    {
        if (pError != nullptr)
        {
            *pError = CFileException(CFileException::badPath, EINVAL, fileName);
        }
        return false;
    }
    int fd;
    do
    {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        // Saved at once, because building the exception may make calls that change errno.
        const int error = errno;
        if (pError != nullptr)
        {
            *pError = CFileException(CFileException::OsErrorToCause(error), error, fileName);
        }
        return false;
    }
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
    {
        // A folder opens read-only on Linux; as a file it is useless.
        ::close(fd);
        if (pError != nullptr)
        {
            *pError = CFileException(CFileException::accessDenied, EISDIR, fileName);
        }
        return false;
    }
    m_hFile = fd;
    m_strFileName = fileName;
    return true;
}

size_t CFile::Read(void* buffer, size_t count)
{
    CheckOpen();
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    // read may deliver less than asked before the end, so only a result of zero is taken as the
    // end. An error after a partial read still raises, although the offset has already moved.
    while (done < count)
    {
        const ssize_t n = ::read(m_hFile, out + done, count - done);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            ThrowOsError(errno);
        }
        if (n == 0)
        {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

void CFile::Write(const void* buffer, size_t count)
{
    CheckOpen();
    const auto* in = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < count)
    {
        const ssize_t n = ::write(m_hFile, in + done, count - done);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            ThrowOsError(errno);
        }
        // No progress and no error code: reported as a full disk instead of looping.
        if (n == 0)
        {
            AfxThrowFileException(CFileException::diskFull, ENOSPC, m_strFileName);
        }
        done += static_cast<size_t>(n);
    }
}

uint64_t CFile::Seek(int64_t offset, unsigned from)
{
    CheckOpen();
    int whence;
    switch (from)
    {
        case begin:
            whence = SEEK_SET;
            break;
        case current:
            whence = SEEK_CUR;
            break;
        case end:
            whence = SEEK_END;
            break;
        default:
            AfxThrowFileException(CFileException::badSeek, EINVAL, m_strFileName);
    }
    // The offset may land past the end; the file grows only when something is written there.
    const off_t position = ::lseek(m_hFile, static_cast<off_t>(offset), whence);
    if (position < 0)
    {
        AfxThrowFileException(CFileException::badSeek, errno, m_strFileName);
    }
    return static_cast<uint64_t>(position);
}

uint64_t CFile::GetPosition() const
{
    CheckOpen();
    const off_t position = ::lseek(m_hFile, 0, SEEK_CUR);
    if (position < 0)
    {
        ThrowOsError(errno);
    }
    return static_cast<uint64_t>(position);
}

uint64_t CFile::GetLength() const
{
    CheckOpen();
    struct stat info = {};
    if (::fstat(m_hFile, &info) != 0)
    {
        ThrowOsError(errno);
    }
    return static_cast<uint64_t>(info.st_size);
}

void CFile::SetLength(uint64_t newLength)
{
    CheckOpen();
    // The offset is not moved by this, so after shortening it can lie beyond the new end.
    if (::ftruncate(m_hFile, static_cast<off_t>(newLength)) != 0)
    {
        ThrowOsError(errno);
    }
}

void CFile::Flush()
{
    // Writes go straight to the OS; there is nothing of ours to flush.
    CheckOpen();
}

void CFile::Close()
{
    if (m_hFile == hFileNull)
    {
        return;
    }
    // The member is cleared before closing, so even when an exception is raised the object counts
    // as closed and the destructor does not close the descriptor again.
    const int fd = m_hFile;
    m_hFile = hFileNull;
    // Linux closes the descriptor even when close reports EINTR; retrying could close another file.
    if (::close(fd) != 0 && errno != EINTR)
    {
        ThrowOsError(errno);
    }
}

void CFile::Abort()
{
    if (m_hFile != hFileNull)
    {
        ::close(m_hFile);
        m_hFile = hFileNull;
    }
}

void CFile::ThrowOsError(int error) const
{
    AfxThrowFileException(CFileException::OsErrorToCause(error), error, m_strFileName);
}

void CFile::CheckOpen() const
{
    if (m_hFile == hFileNull)
    {
        AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
    }
}
