/*
 * Holds an owned block of bytes whose array is replaced only when its size changes. Copying and
 * construction from bytes go through SetValueRaw, while moves hand over the array and leave the
 * source with size 0.
 */
#include "core/MpBlob.h"

#include <cstring>
#include <utility>

MpBlob::MpBlob(int32_t size, const void* bytes)
{
    SetValueRaw(size, bytes);
}

MpBlob::MpBlob(const MpBlob& other)
{
    SetValueRaw(other.size_, other.data_.get());
}

MpBlob& MpBlob::operator=(const MpBlob& other)
{
    if (this != &other)
    {
        SetValueRaw(other.size_, other.data_.get());
    }
    return *this;
}

MpBlob::MpBlob(MpBlob&& other) noexcept : size_(std::exchange(other.size_, 0)), data_(std::move(other.data_))
{
}

MpBlob& MpBlob::operator=(MpBlob&& other) noexcept
{
    if (this != &other)
    {
        size_ = std::exchange(other.size_, 0);
        data_ = std::move(other.data_);
    }
    return *this;
}

// A negative size counts as 0, and null bytes with a positive size give a zero-filled block.
// Pointers to the data survive a call with the same size but not one that changes it.
void MpBlob::SetValueRaw(int32_t size, const void* bytes)
{
    if (size < 0)
    {
        size = 0;
    }
    if (size != size_)
    {
        // The new array is filled before the old one goes: the bytes may be this blob's own.
        std::unique_ptr<uint8_t[]> fresh(size > 0 ? new uint8_t[static_cast<size_t>(size)] : nullptr);
        if (size > 0)
        {
            if (bytes != nullptr)
            {
                std::memcpy(fresh.get(), bytes, static_cast<size_t>(size));
            }
            else
            {
                std::memset(fresh.get(), 0, static_cast<size_t>(size));
            }
        }
        data_ = std::move(fresh);
        size_ = size;
        return;
    }
    if (size_ > 0)
    {
        if (bytes != nullptr)
        {
            // The source may overlap this blob's own array, which memmove permits and memcpy does
            // not.
            std::memmove(data_.get(), bytes, static_cast<size_t>(size_));
        }
        else
        {
            std::memset(data_.get(), 0, static_cast<size_t>(size_));
        }
    }
}

bool MpBlob::Equals(int32_t size, const void* bytes) const
{
    if (size < 0)
    {
        size = 0;
    }
    if (size != size_)
    {
        return false;
    }
    // Tested before the null check, so an empty blob equals size 0 with null bytes.
    if (size_ == 0)
    {
        return true;
    }
    if (bytes == nullptr)
    {
        // Null never matches a non-empty blob, even one holding only zeros, although SetValueRaw
        // reads null as zeros.
        return false;
    }
    return std::memcmp(data_.get(), bytes, static_cast<size_t>(size_)) == 0;
}
