#include "platform/win32/NameNumbers.h"

#include "platform/win32/CodePages.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
// Far more instances of one name than any session has; past it numbers are counted here only.
constexpr int kMostNumbers = 9999;
// A file given back by its holder between our open and our lock is opened again this often.
constexpr int kReopens = 8;

// Made by this user, a folder (not a link) nobody else may enter, and one the user can make files in:
// otherwise every number would cost a failed open.
bool PrivateFolder(const std::string& path)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0 &&
        (errno != ENOENT || ::mkdir(path.c_str(), 0700) != 0 || ::lstat(path.c_str(), &info) != 0))
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0 &&
           ::access(path.c_str(), W_OK | X_OK) == 0;
}

// Titles tell windows apart on one screen: the numbers are counted per display (":1" and ":1.0" are
// one), and without one per process.
std::string DisplayKey()
{
    const char* name = std::getenv("DISPLAY");
    std::string key = name != nullptr ? name : "";
    const size_t colon = key.rfind(':');
    if (colon == std::string::npos)
        return "process " + std::to_string(::getpid());
    const size_t dot = key.find('.', colon);
    if (dot != std::string::npos)
        key.resize(dot);
    if (key.compare(0, colon, "unix") == 0)
        key.erase(0, colon);
    return key;
}

// FNV-1a: the name and the display may hold any characters, a file name only a few.
uint64_t Hash(const std::string& text)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text)
    {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Its holder unlinks a file it gives back before it unlocks it: a lock only counts on the file that is
// there now.
bool StillThere(int fd, const std::string& path)
{
    struct stat locked
    {
    };
    struct stat there
    {
    };
    return ::fstat(fd, &locked) == 0 && ::lstat(path.c_str(), &there) == 0 && locked.st_dev == there.st_dev &&
           locked.st_ino == there.st_ino;
}

// Where no file of the folder can be opened, no later number can be either.
constexpr int kFolderUnusable = -2;

// Failures of the folder or the process, not of the one file at the path: every later number would
// fail the same way.
bool FolderFails(int error)
{
    return error == ENOENT || error == ENOTDIR || error == EMFILE || error == ENFILE || error == ENOSPC ||
           error == EDQUOT || error == EROFS || error == ENOMEM;
}

// The file holding `number` of the name, locked by this call; -1 when another holds it or the file at
// its path cannot be used (a folder, a link, one the user may not open): that number is skipped, by
// every process alike. kFolderUnusable when no file of the folder can be opened.
int Lock(const std::string& path)
{
    for (int attempt = 0; attempt < kReopens; ++attempt)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return FolderFails(errno) ? kFolderUnusable : -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            ::close(fd);
            return -1;
        }
        if (StillThere(fd, path))
            return fd;
        ::close(fd);
    }
    return -1;
}

// A number's file: the key's 16 hexadecimal digits, '-', the number.
bool IsNumberFile(const char* name)
{
    size_t n = 0;
    while (n < 16 && std::isxdigit(static_cast<unsigned char>(name[n])))
        ++n;
    if (n != 16 || name[n] != '-' || name[n + 1] == 0)
        return false;
    for (const char* c = name + n + 1; *c != 0; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

// Removes the number files nobody holds: those of a process that was killed. The lock goes with its
// process, so a file whose lock can be taken belongs to no one; those of a process without a display
// are named by its process id and would otherwise stay for good. A file is removed as its holder gives it
// back (unlinked, then unlocked), so that one opening it meanwhile sees that its lock holds nothing.
void RemoveUnheldNumbers(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir))
    {
        if (!IsNumberFile(entry->d_name))
            continue;
        const std::string path = folder + "/" + entry->d_name;
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillThere(fd, path))
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}
} // namespace

std::string NameNumber::Folder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
    {
        const std::string folder = std::string(runtime) + "/korvane-names";
        if (PrivateFolder(folder))
            return folder;
    }
    const std::string folder = "/tmp/kv-" + std::to_string(::getuid());
    return PrivateFolder(folder) ? folder : std::string();
}

NameNumber NameNumber::Claim(const std::wstring& name, const std::function<bool(int)>& takenHere)
{
    NameNumber claim;
    const std::string folder = Folder();
    if (!folder.empty())
        RemoveUnheldNumbers(folder);
    char key[17];
    std::snprintf(key, sizeof key, "%016llx",
                  static_cast<unsigned long long>(Hash(DisplayKey() + '\n' + WStringToUtf8(name))));
    for (int number = 1; !folder.empty() && number <= kMostNumbers; ++number)
    {
        if (takenHere(number))
            continue;
        std::string path = folder + "/" + key + "-" + std::to_string(number);
        const int fd = Lock(path);
        if (fd == kFolderUnusable)
            break;
        if (fd < 0)
            continue;
        claim.m_number = number;
        claim.m_fd = fd;
        claim.m_path = std::move(path);
        return claim;
    }
    claim.m_number = 1;
    while (takenHere(claim.m_number))
        ++claim.m_number;
    return claim;
}

void NameNumber::Release()
{
    if (m_fd >= 0)
    {
        // Gone before it is unlocked: one that opened it meanwhile sees that its lock holds nothing.
        ::unlink(m_path.c_str());
        ::close(m_fd);
    }
    m_fd = -1;
    m_number = 0;
    m_path.clear();
}

NameNumber::NameNumber(NameNumber&& other) noexcept
    : m_number(std::exchange(other.m_number, 0)), m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::move(other.m_path))
{
}

NameNumber& NameNumber::operator=(NameNumber&& other) noexcept
{
    if (this != &other)
    {
        Release();
        m_number = std::exchange(other.m_number, 0);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}
