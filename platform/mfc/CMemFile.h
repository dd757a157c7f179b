#pragma once

#include "platform/mfc/CFile.h"

#include <cstddef>
#include <cstdint>

// A file held in memory. A new memory file owns a buffer that grows in steps of growBytes; a buffer
// attached with Attach is read and written in place and stays the caller's.
class CMemFile : public CFile
{
public:
    explicit CMemFile(size_t growBytes = 1024);
    // Same as constructing empty, then Attach(buffer, size, growBytes).
    CMemFile(uint8_t* buffer, size_t size, size_t growBytes = 0);
    ~CMemFile() override;

    // Makes the buffer's size bytes the file's contents, positioned at the start. With growBytes 0 the
    // file cannot grow past size (a write beyond raises CMemoryException); otherwise a write beyond
    // moves the contents into a buffer of the file's own, leaving the caller's buffer untouched there.
    // Whatever the file held before is released.
    void Attach(uint8_t* buffer, size_t size, size_t growBytes = 0);
    // Hands the current buffer to the caller and leaves the file empty. A buffer the file allocated
    // itself came from malloc and is released by the caller with free().
    uint8_t* Detach();

    bool Open(const std::wstring& fileName, unsigned openFlags, CFileException* pError = nullptr) override;
    // Reads up to count bytes; fewer only at the end of the file.
    size_t Read(void* buffer, size_t count) override;
    // A write past the end extends the file; a gap left by seeking beyond the end reads as zeros.
    void Write(const void* buffer, size_t count) override;
    uint64_t Seek(int64_t offset, unsigned from) override;
    uint64_t GetPosition() const override { return position_; }
    uint64_t GetLength() const override { return fileSize_; }
    void SetLength(uint64_t newLength) override;
    void Flush() override {}
    // Releases an owned buffer (an attached one is only let go) and empties the file.
    void Close() override;
    void Abort() override { Close(); }

    // The bytes of the file, valid until the next write, Attach, Detach or Close.
    const uint8_t* GetData() const { return buffer_; }

private:
    // Makes room for at least size bytes, in whole steps of growBytes.
    void GrowFile(size_t size);
    void Release();

    uint8_t* buffer_ = nullptr;
    size_t bufferSize_ = 0;
    size_t fileSize_ = 0;
    size_t position_ = 0;
    size_t growBytes_ = 1024;
    bool ownsBuffer_ = false;
};
