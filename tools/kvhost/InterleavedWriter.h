#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Collects the host's per-channel output blocks into one interleaved buffer and hands it to the sink only
// when the buffer is full and on Flush, so a render makes a write call per buffer instead of per block.
class InterleavedWriter
{
public:
    using Sink = std::function<void(const float* interleaved, int64_t frames)>;

    // channels >= 1; capacityFrames >= 1.
    InterleavedWriter(int channels, int64_t capacityFrames, Sink sink);
    ~InterleavedWriter() = default;
    InterleavedWriter(const InterleavedWriter&) = delete;
    InterleavedWriter& operator=(const InterleavedWriter&) = delete;

    // Appends frames of each channel; a null list (or fewer channels than the writer's, given as
    // available) writes silence for the channels it lacks.
    void Append(const float* const* channels, int available, int frames);
    // Hands over whatever is buffered.
    void Flush();
    int64_t FramesWritten() const { return written_; }

private:
    int channels_;
    int64_t capacity_;
    Sink sink_;
    std::vector<float> buffer_;
    int64_t used_ = 0;
    int64_t written_ = 0;
};
