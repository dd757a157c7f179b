#include "tools/kvhost/InterleavedWriter.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace
{
// Channel c, frame i holds c * 1000 + i.
std::vector<std::vector<float>> Ramp(int channels, int frames)
{
    std::vector<std::vector<float>> data(static_cast<size_t>(channels),
                                         std::vector<float>(static_cast<size_t>(frames)));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            data[c][i] = static_cast<float>(c * 1000 + i);
    return data;
}
} // namespace

TEST(InterleavedWriter, HandsOverFullBuffersThenTheRestWithEveryFrameInOrder)
{
    struct Case
    {
        int channels;     // of the writer
        int available;    // channels the host gives; the others are written silent
        int64_t capacity; // frames per write call
        std::vector<int> blocks;
        std::vector<int64_t> expectedCalls;
    };
    const Case cases[] = {
        {2, 2, 8, std::vector<int>(20, 1), {8, 8, 4}}, // tiny host blocks are gathered
        {1, 1, 4, {10}, {4, 4, 2}},                    // a block larger than the buffer is split
        {2, 2, 6, {3, 3, 3, 3}, {6, 6}},               // exact fills leave nothing for the flush
        {3, 1, 5, {2, 5}, {5, 2}},                     // missing channels are silent
        {1, 0, 4, {3}, {3}},                           // a plug-in without outputs writes silence
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, capacity " << c.capacity);
        const int total = std::accumulate(c.blocks.begin(), c.blocks.end(), 0);
        const auto source = Ramp(c.available, total);
        std::vector<int64_t> calls;
        std::vector<float> written;
        InterleavedWriter writer(c.channels, c.capacity,
                                 [&](const float* frames, int64_t count)
                                 {
                                     calls.push_back(count);
                                     written.insert(written.end(), frames, frames + count * c.channels);
                                 });
        int at = 0;
        for (int frames : c.blocks)
        {
            std::vector<const float*> pointers;
            for (const auto& channel : source)
                pointers.push_back(channel.data() + at);
            writer.Append(pointers.empty() ? nullptr : pointers.data(), c.available, frames);
            at += frames;
        }
        writer.Flush();
        writer.Flush(); // nothing left: no empty write
        EXPECT_EQ(calls, c.expectedCalls);
        EXPECT_EQ(writer.FramesWritten(), total);
        ASSERT_EQ(written.size(), static_cast<size_t>(total * c.channels));
        for (int i = 0; i < total; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ(written[static_cast<size_t>(i * c.channels + ch)],
                          ch < c.available ? source[ch][i] : 0.0f)
                    << "frame " << i << " channel " << ch;
    }
}
