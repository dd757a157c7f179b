/*
 * Interleaves blocks into a fixed buffer and passes it to the sink each time it fills. Lengths are
 * counted in frames and multiplied by the channel count only to index samples. The owner must call
 * Flush after the last Append, since destruction does not deliver a partly filled buffer.
 */
#include "tools/kvhost/InterleavedWriter.h"

#include <algorithm>
#include <utility>

InterleavedWriter::InterleavedWriter(int channels, int64_t capacityFrames, Sink sink)
    : channels_(std::max(1, channels)), capacity_(std::max<int64_t>(1, capacityFrames)),
      sink_(std::move(sink)), buffer_(static_cast<size_t>(channels_ * capacity_))
{
}

void InterleavedWriter::Append(const float* const* channels, int available, int frames)
{
    int done = 0;
    while (done < frames)
    {
        // With a capacity of 4, 3 frames buffered and 6 arriving, the passes take 1, 4 and 1
        // frames.
        const int take = static_cast<int>(std::min<int64_t>(frames - done, capacity_ - used_));
        float* out = buffer_.data() + used_ * channels_;
        for (int i = 0; i < take; ++i)
        {
            for (int c = 0; c < channels_; ++c)
            {
                *out++ = (channels != nullptr && c < available) ? channels[c][done + i] : 0.0f;
            }
        }
        used_ += take;
        done += take;
        if (used_ == capacity_)
            Flush();
    }
}

void InterleavedWriter::Flush()
{
    if (used_ == 0)
        return;
    sink_(buffer_.data(), used_);
    written_ += used_;
    used_ = 0;
}
