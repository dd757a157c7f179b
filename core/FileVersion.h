#pragma once

#include <cstdint>

// The document-format version every archive reader gates its fields on. A project load sets it to the
// version stored at the head of the archive and back to the current one when the load ends, so records
// read later (host chunks, presets) are read as current.
constexpr int32_t kCurrentFileVersion = 120290;
constexpr int32_t kOldestFileVersion = 80;

int32_t GetFileVersion();
void SetFileVersion(int32_t version);

// Sets the file version for the lifetime of the scope and puts back the current version afterwards.
class FileVersionScope
{
public:
    explicit FileVersionScope(int32_t version) { SetFileVersion(version); }
    ~FileVersionScope() { SetFileVersion(kCurrentFileVersion); }
    FileVersionScope(const FileVersionScope&) = delete;
    FileVersionScope& operator=(const FileVersionScope&) = delete;
};
