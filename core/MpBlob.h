#pragma once

#include <cstdint>
#include <memory>

// A byte-blob value. A blob of size 0 has no data; a negative size is taken as 0.
class MpBlob
{
public:
    MpBlob() = default;
    MpBlob(int32_t size, const void* bytes);
    MpBlob(const MpBlob& other);
    MpBlob& operator=(const MpBlob& other);
    MpBlob(MpBlob&& other) noexcept;
    MpBlob& operator=(MpBlob&& other) noexcept;
    ~MpBlob() = default;

    // Reallocates only when the size differs, then copies the bytes. Null bytes with a positive
    // size give that many zero bytes.
    void SetValueRaw(int32_t size, const void* bytes);

    int32_t GetSize() const { return size_; }
    const uint8_t* GetData() const { return data_.get(); }
    uint8_t* GetData() { return data_.get(); }

    bool Equals(int32_t size, const void* bytes) const;
    bool operator==(const MpBlob& other) const { return Equals(other.size_, other.data_.get()); }
    bool operator!=(const MpBlob& other) const { return !(*this == other); }

private:
    int32_t size_ = 0;
    std::unique_ptr<uint8_t[]> data_;
};
