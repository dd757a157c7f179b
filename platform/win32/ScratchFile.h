#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A short-lived file of our own in a given folder: created new (an existing file or link of that name is
// refused, never opened or followed), readable by this user only, and deleted when the object goes. It
// is read back through the descriptor it was made with, never reopened by name.
class ScratchFile
{
public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // folder/name when that name is free; else a name of its own beginning with name. False when no file
    // could be made (the error text says why).
    bool Create(const std::wstring& folder, const std::wstring& name, std::wstring& error);
    bool IsOpen() const { return m_fd >= 0; }
    const std::wstring& Path() const { return m_path; }

    // Replaces the contents. False when not everything was written.
    bool Write(const uint8_t* data, size_t size);
    // The whole contents, at most maxBytes. False when they could not be read.
    bool ReadAll(size_t maxBytes, std::vector<uint8_t>& bytes);
    // Closes and deletes the file now.
    void Remove();

private:
    int m_fd = -1;
    std::wstring m_path;
};
