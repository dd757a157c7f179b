/*
 * Turns blobs into raw bytes and back for the typed-value conversions, with the value functions
 * forwarding to the blob ones. An empty or null source gives an empty result in either direction.
 * As text a blob shows only a fixed placeholder, so its content cannot pass through that form.
 */
#include "core/TypedValue.h"

#include "core/MpBlob.h"

int32_t BlobRawSize(const MpBlob& blob)
{
    return blob.GetSize();
}

const void* BlobRawData(const MpBlob& blob)
{
    return blob.GetData();
}

RawBytes BlobRawCopy(const MpBlob& blob)
{
    if (blob.GetSize() <= 0 || blob.GetData() == nullptr)
    {
        return {};
    }
    return RawBytes(blob.GetData(), blob.GetData() + blob.GetSize());
}

void BlobToRaw(const MpBlob& blob, RawBytes& bytes, int32_t& size)
{
    bytes = BlobRawCopy(blob);
    size = static_cast<int32_t>(bytes.size());
}

MpBlob RawToBlob(const void* bytes, int32_t count)
{
    if (bytes == nullptr || count <= 0)
    {
        return MpBlob();
    }
    return MpBlob(count, bytes);
}

std::wstring BlobToText(const MpBlob&)
{
    return L"<Blob>";
}

void WideTextToBlob(std::wstring_view, MpBlob&) {}

void NarrowTextToBlob(std::string_view, MpBlob& value)
{
    value = MpBlob();
}

std::wstring ValueToWString(const MpBlob& value)
{
    return BlobToText(value);
}

int32_t ValueRawSize(const MpBlob& value)
{
    return BlobRawSize(value);
}

RawBytes ValueToRaw(const MpBlob& value)
{
    return BlobRawCopy(value);
}

bool RawToValue(const void* bytes, int32_t size, MpBlob& value)
{
    // Unusable input, such as null or a size of 0, becomes an empty blob rather than a failure.
    value = RawToBlob(bytes, size);
    return true;
}
