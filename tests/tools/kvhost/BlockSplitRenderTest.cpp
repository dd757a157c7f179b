// The 64-voice reference project, bound into the built plug-in and played as a host plays it: the
// render must not depend on how the host cuts the audio into blocks, and the keys play at the pitches
// the project's tuning gives them.

#include "PlayTestSupport.h"

#include "tools/kvhost/HostEventList.h"
#include "tools/kvhost/PluginHost.h"

#include "catalogue/ModuleRegistry.h"
#include "examples/voice_bench.h"
#include "platform/win32/MessageBox.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int64_t kRate = 48000;

class BoundVoiceBench : public play_test::BoundProjectCopy
{
public:
    BoundVoiceBench() : BoundProjectCopy("kv-split-", "KorvaneVoiceBench.so", Project()) {}

private:
    static std::vector<uint8_t> Project()
    {
        RunLoadTimeRegistrations();
        MessageBoxSink::SetEchoToStderr(false);
        return VoiceBenchProject(ModuleRegistry::Instance());
    }
};

// The size of each next block, given the frames rendered so far.
using BlockSizes = std::function<int32_t(int64_t done)>;

// Plays the messages over the given frames: each goes with the block that holds its frame, at its
// offset in that block. The host announces maxBlock as its block size.
std::vector<float> Render(const std::string& plugin, const std::vector<voice_bench::TimedMessage>& messages,
                          int64_t frames, int32_t maxBlock, const BlockSizes& next)
{
    PluginHost host(plugin);
    AEffect* e = host.Effect();
    host.Dispatch(effOpen);
    host.Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    host.Dispatch(effSetBlockSize, 0, maxBlock);
    host.Dispatch(effMainsChanged, 0, 1);
    EXPECT_EQ(e->numOutputs, 1);
    std::vector<float> buffer(static_cast<size_t>(maxBlock));
    float* outputs[] = {buffer.data()};
    std::vector<float> audio;
    audio.reserve(static_cast<size_t>(frames));
    HostEventList events;
    size_t message = 0;
    for (int64_t done = 0; done < frames;)
    {
        const auto count =
            static_cast<int32_t>(std::min<int64_t>(std::min(next(done), maxBlock), frames - done));
        events.Clear();
        while (message < messages.size() && messages[message].frame < done + count)
        {
            events.Add(messages[message].bytes, static_cast<VstInt32>(messages[message].frame - done));
            ++message;
        }
        host.SetTransport(static_cast<double>(done), static_cast<double>(kRate));
        if (VstEvents* list = events.Build())
            host.Dispatch(effProcessEvents, 0, 0, list);
        e->processReplacing(e, nullptr, outputs, count);
        audio.insert(audio.end(), buffer.begin(), buffer.begin() + count);
        done += count;
    }
    host.Dispatch(effMainsChanged, 0, 0);
    return audio;
}

BlockSizes Fixed(int32_t size)
{
    return [size](int64_t) { return size; };
}

// Frequency of a steady tone from its upward zero crossings, interpolated between samples.
double MeasuredHz(const std::vector<float>& audio, int64_t from, int64_t to)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (int64_t i = from + 1; i < to; ++i)
    {
        const float a = audio[static_cast<size_t>(i - 1)];
        const float b = audio[static_cast<size_t>(i)];
        if (a < 0.0f && b >= 0.0f)
        {
            const double at = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * static_cast<double>(kRate) / (last - first) : 0.0;
}
} // namespace

// The host announces blocks of at most 512 frames and then cuts the audio as it likes. Notes start voices
// at their own frames and suspended voices stop at internal block ends, so no oscillator's phase at a
// note depends on the cuts. The renders agree to within rounding (a last-bit difference from a
// module's arithmetic is allowed; a voice started off its frame differs by whole volts).
// (The announced size itself sets the engine's internal block, where voices are suspended: a render with
// another announced size may differ once a note lands on a voice that was suspended.)
TEST(VoiceBenchRender, EveryHostBlockSplitRendersTheSameSamples)
{
    constexpr int32_t kAnnounced = 512;
    BoundVoiceBench bound;
    // Every key starts within the first second, the first releases come at 0.8 s and the second round of
    // starts at 1 s: starts, releases and restarts of sounding voices all land mid-block.
    const int64_t frames = kRate * 5 / 4;
    const auto messages = voice_bench::Midi(frames, kRate);
    const std::vector<float> reference = Render(bound.path, messages, frames, kAnnounced, Fixed(64));
    double energy = 0.0;
    for (float s : reference)
        energy += static_cast<double>(s) * s;
    ASSERT_GT(energy, 1.0) << "the reference render is silent";

    std::mt19937 random(20261214);
    struct Case
    {
        const char* name;
        BlockSizes sizes;
    };
    const Case cases[] = {
        {"1", Fixed(1)},
        {"32", Fixed(32)},
        {"512", Fixed(512)},
        {"random 1 ... 512",
         [&random](int64_t) { return std::uniform_int_distribution<int32_t>(1, 512)(random); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<float> audio = Render(bound.path, messages, frames, kAnnounced, c.sizes);
        ASSERT_EQ(audio.size(), reference.size());
        int64_t firstDifference = -1;
        float largest = 0.0f;
        for (size_t i = 0; i < audio.size(); ++i)
        {
            if (std::fabs(audio[i] - reference[i]) > 1e-6f)
            {
                if (firstDifference < 0)
                    firstDifference = static_cast<int64_t>(i);
                largest = std::max(largest, std::fabs(audio[i] - reference[i]));
            }
        }
        EXPECT_EQ(firstDifference, -1)
            << "first different frame " << firstDifference << ", largest difference " << largest;
    }
}

TEST(VoiceBenchRender, TheTuningPutsKeyIAtFiftyFiveHertzTimesTwoToTheISixteenths)
{
    BoundVoiceBench bound;
    for (int32_t i : {1, 8, 16})
    {
        SCOPED_TRACE(i);
        const auto key = static_cast<uint8_t>(voice_bench::kFirstKey + i);
        const std::vector<voice_bench::TimedMessage> messages{{0, voice_bench::TuningMessage()},
                                                              {0, {0x90, key, 100}}};
        const std::vector<float> audio = Render(bound.path, messages, kRate, 64, Fixed(64));
        const double expected = 55.0 * std::exp2(i / 16.0);
        // Half a second after the attack and decay have settled.
        EXPECT_NEAR(MeasuredHz(audio, kRate / 4, kRate * 3 / 4), expected, expected * 1e-3);
    }
}

namespace
{
// Sets KV_VOICE_LANES for the plug-ins started while it lives.
class VoiceLanesSetting
{
public:
    explicit VoiceLanesSetting(const char* value) { ::setenv("KV_VOICE_LANES", value, 1); }
    ~VoiceLanesSetting() { ::unsetenv("KV_VOICE_LANES"); }
    VoiceLanesSetting(const VoiceLanesSetting&) = delete;
    VoiceLanesSetting& operator=(const VoiceLanesSetting&) = delete;
};
} // namespace

// The SV filters and oscillators of the voices stepped side by side in vector lanes play every sample
// exactly as each voice's own routines do, on either instruction set and however the host cuts its
// blocks: starts, releases and restarts mid-block included.
TEST(VoiceBenchRender, VoiceLanesRenderExactlyTheSamplesOfEachVoiceAlone)
{
    BoundVoiceBench bound;
    const int64_t frames = kRate * 5 / 4;
    const auto messages = voice_bench::Midi(frames, kRate);
    std::mt19937 random(20261215);
    const BlockSizes randomSizes = [&random](int64_t)
    { return std::uniform_int_distribution<int32_t>(1, 512)(random); };
    struct Split
    {
        const char* name;
        BlockSizes sizes;
    };
    const Split splits[] = {{"64", Fixed(64)}, {"random 1 ... 512", randomSizes}};
    for (const Split& split : splits)
    {
        SCOPED_TRACE(split.name);
        std::vector<float> alone;
        {
            VoiceLanesSetting off("off");
            random.seed(7);
            alone = Render(bound.path, messages, frames, 512, split.sizes);
        }
        double energy = 0.0;
        for (float s : alone)
            energy += static_cast<double>(s) * s;
        ASSERT_GT(energy, 1.0) << "the render is silent";
        for (const char* lanes : {"sse2", "widest"})
        {
            SCOPED_TRACE(lanes);
            VoiceLanesSetting setting(lanes);
            random.seed(7);
            const std::vector<float> banked = Render(bound.path, messages, frames, 512, split.sizes);
            ASSERT_EQ(banked.size(), alone.size());
            int64_t firstDifference = -1;
            for (size_t i = 0; i < banked.size() && firstDifference < 0; ++i)
            {
                // Bit for bit, signed zeros included.
                if (std::memcmp(&banked[i], &alone[i], sizeof(float)) != 0)
                    firstDifference = static_cast<int64_t>(i);
            }
            EXPECT_EQ(firstDifference, -1) << "first different frame " << firstDifference;
        }
    }
}
