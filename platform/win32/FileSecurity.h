#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Checks that decide whether a file on disk may be trusted as code. Paths are in stored form ('\' is
// taken as '/').

// The folder exists, belongs to the current user and neither its group nor others may write to it.
bool FolderIsPrivateToUser(const std::wstring& folder);

// The path itself (not followed) is a regular file that belongs to the current user and that neither its
// group nor others may write to.
bool FileIsPrivateToUser(const std::wstring& path);

// The path itself (not followed) is a regular file.
bool IsRegularFileNotLink(const std::wstring& path);

// Writes the bytes to a new file beside target and renames it over target, so that a link or a file
// planted at target is replaced rather than written through. The file gets mode 0644 (before umask).
bool ReplaceFileBytes(const std::wstring& target, const uint8_t* data, size_t size);

// path is absolute, names a regular file (not a link) and lies directly in folder (compared after
// resolving links in both folders). Nothing is loaded from anywhere else.
bool IsFileDirectlyInFolder(const std::wstring& folder, const std::wstring& path);

// The folder exists and the current user may create files in it.
bool FolderIsWritable(const std::wstring& folder);

// The current user's data folder for a program: $XDG_DATA_HOME/name/ (an absolute $XDG_DATA_HOME only,
// else $HOME/.local/share/name/), with the folders that are missing made with mode 0700. Empty when it
// cannot be made or neither variable gives an absolute path. The answer ends in '/'.
std::wstring UserDataFolder(const std::wstring& name);
