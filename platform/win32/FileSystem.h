#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Files and folders. Stored paths keep their Windows form; every call here turns '\' into '/' and the
// text into UTF-8 before it reaches the OS. None of these throws.

// The OS form of a path: '\' becomes '/', the text UTF-8.
std::string ToNativePath(const std::wstring& path);

// True when path names a regular file (or a link to one) that opens for reading. A folder is not a file.
bool FileIsReadable(const std::wstring& path);

bool FolderExists(const std::wstring& path);

// The whole file. False when it cannot be read or holds more than maxBytes (bytes are then empty).
bool ReadFileBytes(const std::wstring& path, size_t maxBytes, std::vector<uint8_t>& bytes);

// Last-write time in whole seconds since 1970; 0 when the file cannot be found.
int64_t GetFileLastWriteTime(const std::wstring& path);

// Sets the last-write (and access) time, in whole seconds since 1970. False on failure.
bool SetFileLastWriteTime(const std::wstring& path, int64_t seconds);

enum class CreateFolderResult
{
    Created,
    AlreadyExists,
    Failed,
};

// Creates one folder; its parent must exist (as Windows does). A trailing separator is allowed.
CreateFolderResult CreateFolder(const std::wstring& path);

// Creates the folder and every missing parent. True when the folder exists afterwards.
bool CreateFolderTree(const std::wstring& path);

// Deletes a file (not a folder). False when there was nothing to delete or deleting failed.
bool DeleteFile(const std::wstring& path);

// Deletes an empty folder.
bool DeleteFolder(const std::wstring& path);

struct FolderEntry
{
    std::wstring name; // without folder
    bool isFolder = false;
    uint64_t size = 0;
    int64_t lastWriteTime = 0; // whole seconds since 1970
};

// The entries of a folder whose names match pattern ('*' any run, '?' one character, case ignored as a
// file search does), sorted by name; "." and ".." are never listed. Empty when the folder is missing.
std::vector<FolderEntry> ListFolder(const std::wstring& folder, const std::wstring& pattern = L"*");

// True when name matches a '*' / '?' pattern, ignoring case.
bool MatchesFilePattern(const std::wstring& name, const std::wstring& pattern);
