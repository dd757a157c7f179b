/*
 * Looks up, reads, changes and lists files and folders through POSIX and stdio calls, for callers
 * that hold wide paths which may use '\'. Questions about type, existence and time share one stat
 * helper that follows links, so a link counts as what it points to. The calls that make, remove or
 * list folders first strip trailing separators. Listing joins a folder walk with the wildcard
 * matcher and a stat of each matching entry. No state is kept between calls, and failure comes
 * back as false, zero, an enum value or an empty list.
 */
#include "platform/win32/FileSystem.h"

#include "platform/win32/CodePages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{
bool StatPath(const std::wstring& path, struct stat& info)
{
    if (path.empty())
    {
        return false;
    }
    return ::stat(ToNativePath(path).c_str(), &info) == 0;
}

// The folder form without trailing separators, keeping a lone "/" (the root).
std::string NativeFolder(const std::wstring& path)
{
    // The conversion runs first, so a trailing '\' has already become '/' and is stripped too. The
    // size test keeps "/" from shrinking to an empty path: "///" ends as "/".
    std::string native = ToNativePath(path);
    while (native.size() > 1 && native.back() == '/')
    {
        native.pop_back();
    }
    return native;
}
} // namespace

std::string ToNativePath(const std::wstring& path)
{
    std::string native = WStringToUtf8(path);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

bool FileIsReadable(const std::wstring& path)
{
    struct stat info
    {
    };
    // The type is checked before opening because opening a FIFO for reading would block until
    // something writes to it.
    if (!StatPath(path, info) || !S_ISREG(info.st_mode))
    {
        return false;
    }
    FILE* file = std::fopen(ToNativePath(path).c_str(), "rb");
    if (file == nullptr)
    {
        return false;
    }
    std::fclose(file);
    return true;
}

bool FolderExists(const std::wstring& path)
{
    struct stat info
    {
    };
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool ReadFileBytes(const std::wstring& path, size_t maxBytes, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    // On Linux this also succeeds for a folder; the first fread then fails, and the ferror test
    // below turns that into false.
    FILE* f = std::fopen(ToNativePath(path).c_str(), "rb");
    if (f == nullptr)
    {
        return false;
    }
    uint8_t chunk[65536];
    size_t n;
    // The size is tested after each read, so at most one chunk beyond maxBytes is ever stored. A
    // file of exactly maxBytes passes, while one byte more ends the loop or fails the test below.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() <= maxBytes)
    {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    const bool ok = std::ferror(f) == 0 && bytes.size() <= maxBytes;
    std::fclose(f);
    if (!ok)
    {
        bytes.clear();
    }
    return ok;
}

int64_t GetFileLastWriteTime(const std::wstring& path)
{
    struct stat info
    {
    };
    if (!StatPath(path, info))
    {
        return 0;
    }
    return static_cast<int64_t>(info.st_mtim.tv_sec);
}

bool SetFileLastWriteTime(const std::wstring& path, int64_t seconds)
{
    if (path.empty())
    {
        return false;
    }
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    // Access and write time get the same value; utimensat takes them in that order.
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, ToNativePath(path).c_str(), times, 0) == 0;
}

CreateFolderResult CreateFolder(const std::wstring& path)
{
    if (path.empty())
    {
        return CreateFolderResult::Failed;
    }
    const std::string native = NativeFolder(path);
    if (::mkdir(native.c_str(), 0777) == 0)
    {
        return CreateFolderResult::Created;
    }
    // errno must be read before any other call can overwrite it.
    if (errno == EEXIST)
    {
        // A file of that name is in the way: that is a failure, not an existing folder.
        return FolderExists(path) ? CreateFolderResult::AlreadyExists : CreateFolderResult::Failed;
    }
    return CreateFolderResult::Failed;
}

bool CreateFolderTree(const std::wstring& path)
{
    if (path.empty())
    {
        return false;
    }
    const std::string native = NativeFolder(path);
    // Starting at 1 skips a leading '/', so the root is never created. For "/a/b/c" the loop makes
    // "/a" and "/a/b", and the call after it makes the full path.
    for (size_t at = native.find('/', 1); at != std::string::npos; at = native.find('/', at + 1))
    {
        const std::string parent = native.substr(0, at);
        if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST)
        {
            return false;
        }
    }
    if (::mkdir(native.c_str(), 0777) != 0 && errno != EEXIST)
    {
        return false;
    }
    // EEXIST is also reported when a file has the name, so only this last check proves that the
    // path is a folder.
    return FolderExists(path);
}

bool DeleteFile(const std::wstring& path)
{
    struct stat info
    {
    };
    // stat follows links, so a link to a folder is refused here. For a link to a file, unlink
    // removes the link and leaves its target.
    if (!StatPath(path, info) || S_ISDIR(info.st_mode))
    {
        return false;
    }
    return ::unlink(ToNativePath(path).c_str()) == 0;
}

bool DeleteFolder(const std::wstring& path)
{
    if (path.empty())
    {
        return false;
    }
    return ::rmdir(NativeFolder(path).c_str()) == 0;
}

bool MatchesFilePattern(const std::wstring& name, const std::wstring& pattern)
{
    const std::wstring n = ToLower(name);
    const std::wstring p = ToLower(pattern);
    // Iterative wildcard match with one backtrack point for the last '*'.
    size_t ni = 0;
    // starP is the position of the last '*' and starN the place in the name where the text after
    // it is being tried. For "abcb" and "a*b", the 'b' at 1 matches but 'c' is left over, so the
    // search returns to the '*' and retries from 2, then 3, where the final 'b' fits.
    size_t pi = 0;
    size_t starP = std::wstring::npos;
    size_t starN = 0;
    while (ni < n.size())
    {
        if (pi < p.size() && (p[pi] == L'?' || p[pi] == n[ni]))
        {
            ++ni;
            ++pi;
        }
        else if (pi < p.size() && p[pi] == L'*')
        {
            starP = pi++;
            starN = ni;
        }
        else if (starP != std::wstring::npos)
        {
            pi = starP + 1;
            ni = ++starN;
        }
        else
        {
            return false;
        }
    }
    // The name is used up, so what remains of the pattern may only be '*', each standing for
    // nothing. An empty pattern therefore matches only an empty name.
    while (pi < p.size() && p[pi] == L'*')
    {
        ++pi;
    }
    return pi == p.size();
}

std::vector<FolderEntry> ListFolder(const std::wstring& folder, const std::wstring& pattern)
{
    std::vector<FolderEntry> entries;
    if (folder.empty())
    {
        return entries;
    }
    const std::string native = NativeFolder(folder);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native.c_str()), ::closedir);
    if (!dir)
    {
        return entries;
    }
    while (const dirent* item = ::readdir(dir.get()))
    {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
        {
            continue;
        }
        FolderEntry entry;
        entry.name = Utf8ToWString(name);
        if (!MatchesFilePattern(entry.name, pattern))
        {
            continue;
        }
        struct stat info
        {
        };
        const std::string full = native == "/" ? "/" + name : native + "/" + name;
        // Uses the name's original bytes, not the converted text. An entry whose stat fails, such
        // as a dangling link, is still listed, with size and time 0 and not as a folder.
        if (::stat(full.c_str(), &info) == 0)
        {
            entry.isFolder = S_ISDIR(info.st_mode);
            entry.size = entry.isFolder ? 0 : static_cast<uint64_t>(info.st_size);
            entry.lastWriteTime = static_cast<int64_t>(info.st_mtim.tv_sec);
        }
        entries.push_back(std::move(entry));
    }
    // readdir gives no fixed order. The comparison is by character value, so "B" comes before "a"
    // although matching ignores case.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}
