/*
 * Keeps a file's contents in one block of memory. fileSize_ never exceeds bufferSize_, the block's
 * capacity, while position_ may stand beyond fileSize_ after a seek. Write and SetLength call
 * GrowFile when the capacity is too small, and zero the bytes between the old end and the new data
 * or length. ownsBuffer_ decides whether Release frees the block or merely forgets it.
 */
#include "platform/mfc/CMemFile.h"

#include "platform/mfc/CException.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

CMemFile::CMemFile(size_t growBytes) : growBytes_(growBytes) {}

CMemFile::CMemFile(uint8_t* buffer, size_t size, size_t growBytes)
{
    Attach(buffer, size, growBytes);
}

CMemFile::~CMemFile()
{
    Release();
}

// Release runs first, so the buffer passed in must not be one this file still owns; Detach it
// beforehand.
void CMemFile::Attach(uint8_t* buffer, size_t size, size_t growBytes)
{
    Release();
    buffer_ = buffer;
    bufferSize_ = buffer != nullptr ? size : 0;
    fileSize_ = bufferSize_;
    position_ = 0;
    growBytes_ = growBytes;
    ownsBuffer_ = false;
}

uint8_t* CMemFile::Detach()
{
    uint8_t* buffer = buffer_;
    buffer_ = nullptr;
    bufferSize_ = 0;
    fileSize_ = 0;
    position_ = 0;
    ownsBuffer_ = false;
    return buffer;
}

bool CMemFile::Open(const std::wstring& fileName, unsigned, CFileException* pError)
{
    // A memory file has no name to open.
    if (pError != nullptr)
    {
        *pError = CFileException(CFileException::genericException, EINVAL, fileName);
    }
    return false;
}

size_t CMemFile::Read(void* buffer, size_t count)
{
    // A position beyond the end must be caught here, or the subtraction below would wrap to a huge
    // count.
    if (position_ >= fileSize_ || count == 0)
    {
        return 0;
    }
    const size_t n = std::min(count, fileSize_ - position_);
    std::memcpy(buffer, buffer_ + position_, n);
    position_ += n;
    return n;
}

void CMemFile::Write(const void* buffer, size_t count)
{
    if (count == 0)
    {
        return;
    }
    if (count > std::numeric_limits<size_t>::max() - position_)
    {
        AfxThrowMemoryException();
    }
    const size_t end = position_ + count;
    if (end > bufferSize_)
    {
        GrowFile(end);
    }
    // With 10 bytes stored and the position at 15, writing 5 bytes clears bytes 10 to 14, fills 15
    // to 19 and makes the size 20.
    if (position_ > fileSize_)
    {
        std::memset(buffer_ + fileSize_, 0, position_ - fileSize_);
    }
    std::memcpy(buffer_ + position_, buffer, count);
    position_ = end;
    if (position_ > fileSize_)
    {
        fileSize_ = position_;
    }
}

uint64_t CMemFile::Seek(int64_t offset, unsigned from)
{
    int64_t base;
    switch (from)
    {
        case begin:
            base = 0;
            break;
        case current:
            base = static_cast<int64_t>(position_);
            break;
        case end:
            base = static_cast<int64_t>(fileSize_);
            break;
        default:
            AfxThrowFileException(CFileException::badSeek, EINVAL);
    }
    // base is not negative, so adding a negative offset cannot overflow; for a positive one the
    // room left is compared before the sum is formed.
    if ((offset < 0 && base + offset < 0) ||
        (offset > 0 && offset > std::numeric_limits<int64_t>::max() - base))
    {
        AfxThrowFileException(CFileException::badSeek, EINVAL);
    }
    position_ = static_cast<size_t>(base + offset);
    return position_;
}

void CMemFile::SetLength(uint64_t newLength)
{
    if (newLength > std::numeric_limits<size_t>::max())
    {
        AfxThrowMemoryException();
    }
    const auto length = static_cast<size_t>(newLength);
    if (length > bufferSize_)
    {
        GrowFile(length);
    }
    // Shortening keeps the old bytes in the buffer, so they must be cleared when the file is
    // lengthened again.
    if (length > fileSize_)
    {
        std::memset(buffer_ + fileSize_, 0, length - fileSize_);
    }
    fileSize_ = length;
    if (position_ > fileSize_)
    {
        position_ = fileSize_;
    }
}

void CMemFile::Close()
{
    Release();
}

void CMemFile::GrowFile(size_t size)
{
    if (growBytes_ == 0)
    {
        AfxThrowMemoryException();
    }
    size_t newSize = bufferSize_;
    // Growing from 0 for 1500 bytes in steps of 1024 gives 2048; from an attached 100 bytes it
    // gives 2148.
    while (newSize < size)
    {
        if (newSize > std::numeric_limits<size_t>::max() - growBytes_)
        {
            AfxThrowMemoryException();
        }
        newSize += growBytes_;
    }
    uint8_t* grown;
    if (ownsBuffer_)
    {
        grown = static_cast<uint8_t*>(std::realloc(buffer_, newSize));
    }
    else
    {
        // The caller's buffer is never reallocated: the contents move into one of our own.
        grown = static_cast<uint8_t*>(std::malloc(newSize));
        if (grown != nullptr && fileSize_ != 0)
        {
            std::memcpy(grown, buffer_, fileSize_);
        }
    }
    // buffer_ is still unchanged here: a failed realloc leaves the old block valid, so the
    // contents survive the exception.
    if (grown == nullptr)
    {
        AfxThrowMemoryException();
    }
    buffer_ = grown;
    bufferSize_ = newSize;
    ownsBuffer_ = true;
}

void CMemFile::Release()
{
    if (ownsBuffer_)
    {
        std::free(buffer_);
    }
    buffer_ = nullptr;
    bufferSize_ = 0;
    fileSize_ = 0;
    position_ = 0;
    ownsBuffer_ = false;
}
