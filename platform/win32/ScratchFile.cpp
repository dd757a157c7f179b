/*
 * Keeps one temporary file behind an open descriptor. The descriptor tells the state: at -1 there
 * is no file, Write and ReadAll fail and Remove does nothing. Create and the destructor both go
 * through Remove, so an object holds at most one file at a time.
 */
#include "platform/win32/ScratchFile.h"

#include "platform/win32/CodePages.h"
#include "platform/win32/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ScratchFile::~ScratchFile()
{
    Remove();
}

bool ScratchFile::Create(const std::wstring& folder, const std::wstring& name, std::wstring& error)
{
    Remove();
    std::string base = ToNativePath(folder);
    // A separator in the name could place the file in another folder.
    if (base.empty() || name.empty() || name.find_first_of(L"\\/") != std::wstring::npos)
    {
        error = L"no folder for the temporary file";
        return false;
    }
    if (base.back() != '/')
    {
        base += '/';
    }
    const std::string wanted = base + ToNativePath(name);
    // O_EXCL with O_CREAT never follows a link at the last component.
    m_fd = ::open(wanted.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    std::string made = wanted;
    if (m_fd < 0 && errno == EEXIST)
    {
        // Something already has the name (a file left behind, or planted): leave it alone.
        std::string pattern = wanted + ".XXXXXX";
        // The call replaces the six X characters in pattern itself, so the final name is copied
        // only afterwards.
        m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        made = pattern;
    }
    if (m_fd < 0)
    {
        error = Utf8ToWString(std::strerror(errno)) + L": " + Utf8ToWString(wanted);
        return false;
    }
    m_path = Utf8ToWString(made);
    return true;
}

bool ScratchFile::Write(const uint8_t* data, size_t size)
{
    // Truncating does not move the file position; without the seek a second write would start
    // behind a gap of zeros.
    if (m_fd < 0 || ::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)
    {
        return false;
    }
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool ScratchFile::ReadAll(size_t maxBytes, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (m_fd < 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)
    {
        return false;
    }
    uint8_t buffer[4096];
    for (;;)
    {
        const ssize_t n = ::read(m_fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        // Checked before the block is added, so bytes never grows past the limit. A file of
        // exactly maxBytes passes, since the last read returns 0.
        if (n < 0 || bytes.size() + size_t(n) > maxBytes)
        {
            bytes.clear();
            return false;
        }
        if (n == 0)
        {
            return true;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

void ScratchFile::Remove()
{
    if (m_fd < 0)
    {
        return;
    }
    ::close(m_fd);
    m_fd = -1;
    ::unlink(ToNativePath(m_path).c_str());
    m_path.clear();
}
