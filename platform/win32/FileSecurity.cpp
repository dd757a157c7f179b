/*
 * Checks who owns and may write files and folders and whether a file lies right inside a given
 * folder, replaces a file's content through a temporary file, and finds or creates the user's data
 * folder. The file checks use lstat and so judge a link itself, while the folder checks use stat
 * and follow it. A failing system call makes a check answer false, and the data folder come back
 * empty.
 */
#include "platform/win32/FileSecurity.h"

#include "platform/win32/CodePages.h"
#include "platform/win32/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool OwnedAndNotWritableByOthers(const struct stat& info)
{
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string RealFolder(const std::string& folder)
{
    char buffer[PATH_MAX];
    if (::realpath(folder.c_str(), buffer) == nullptr)
    {
        return {};
    }
    return buffer;
}
} // namespace

bool FolderIsPrivateToUser(const std::wstring& folder)
{
    struct stat info
    {
    };
    return ::stat(ToNativePath(folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           OwnedAndNotWritableByOthers(info);
}

bool FileIsPrivateToUser(const std::wstring& path)
{
    struct stat info
    {
    };
    return ::lstat(ToNativePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           OwnedAndNotWritableByOthers(info);
}

bool IsRegularFileNotLink(const std::wstring& path)
{
    struct stat info
    {
    };
    return ::lstat(ToNativePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ReplaceFileBytes(const std::wstring& target, const uint8_t* data, size_t size)
{
    const std::string native = ToNativePath(target);
    std::string temporary;
    int fd = -1;
    // O_EXCL makes open fail on an existing name, so the loop moves to the next number, for up to
    // 100 tries; another error ends it at once. The temporary name lies beside the target because
    // rename works only within one file system.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = native + ".new" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
        {
            return false;
        }
    }
    if (fd < 0)
    {
        return false;
    }
    size_t written = 0;
    while (written < size)
    {
        const ssize_t n = ::write(fd, data + written, size - written);
        // A signal can interrupt a write before a byte goes out, which is retried; a short write
        // just advances written.
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            break;
        }
        written += size_t(n);
    }
    // close can report a delayed write error, so its result counts too. It stands first in the
    // condition so that the descriptor is released even after a failed write.
    const bool ok = ::close(fd) == 0 && written == size;
    // rename puts the finished file in place in one step; until then the target keeps its old
    // bytes.
    if (!ok || ::rename(temporary.c_str(), native.c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool IsFileDirectlyInFolder(const std::wstring& folder, const std::wstring& path)
{
    const std::string native = ToNativePath(path);
    if (native.empty() || native[0] != '/' || !IsRegularFileNotLink(path))
    {
        return false;
    }
    // Every component is a real name: "." and ".." would make the place depend on how links resolve.
    for (size_t at = 0; at < native.size();)
    {
        const size_t end = std::min(native.find('/', at), native.size());
        const std::string component = native.substr(at, end - at);
        if (component == "." || component == "..")
        {
            return false;
        }
        at = end + 1;
    }
    const size_t cut = native.find_last_of('/');
    const std::string name = native.substr(cut + 1);
    if (name.empty() || name == "." || name == "..")
    {
        return false;
    }
    const std::string wanted = RealFolder(ToNativePath(folder));
    // Resolving both folders lets a linked folder match its real place. For "/a/b/x" the cut is 4
    // and the parent "/a/b"; for "/x" the cut is 0, and the parent must be given as "/" because
    // the substring would be empty.
    return !wanted.empty() && RealFolder(cut == 0 ? "/" : native.substr(0, cut)) == wanted;
}

bool FolderIsWritable(const std::wstring& folder)
{
    const std::string native = ToNativePath(folder);
    struct stat info
    {
    };
    return !native.empty() && ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(native.c_str(), W_OK | X_OK) == 0;
}

std::wstring UserDataFolder(const std::wstring& name)
{
    // The name must be one plain component, so that the result stays directly under the base.
    if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"\\/") != std::wstring::npos)
    {
        return {};
    }
    std::string base;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome != nullptr && dataHome[0] == '/')
    {
        base = dataHome;
    }
    else if (home != nullptr && home[0] == '/')
    {
        base = std::string(home) + "/.local/share";
    }
    else
    {
        return {};
    }
    std::string path = base + "/" + WStringToUtf8(name);
    // Every missing folder on the way is made private to the user; existing ones are left as they are.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1))
    {
        // For "/d/e/N" the parts are "/d", "/d/e" and, once slash is npos, the whole path.
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
        {
            return {};
        }
        if (slash == std::string::npos)
        {
            break;
        }
    }
    struct stat info
    {
    };
    // mkdir reports EEXIST for a plain file of that name too, so the last part still has to prove
    // a folder.
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    {
        return {};
    }
    return Utf8ToWString(path) + L"/";
}
