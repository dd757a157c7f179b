/*
 * Drives the host-side input and output modules on a test bench, with plain float arrays playing
 * the host's channel buffers. Pins are added and wired before the bench starts; after that,
 * SetBuffers hands a module the host pointers and Run moves the audio through them. Since the
 * bench may split one host block into several internal blocks, the tests check whole host blocks
 * sample by sample. Fading out and MIDI meant for the host are checked through the output module's
 * own state and the messages the bench collects.
 */
#include "modules/host_io/ug_vst_in.h"
#include "modules/host_io/ug_vst_out.h"

#include "core/Datatype.h"
#include "engine/UPlug.h"
#include "engine/queues/QueueMessageHeader.h"
#include "modules/samples_io/ug_test_tone.h"

#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
// Gives the output module n audio pins, the way the graph build does for n wired document plugs.
std::vector<UPlug*> AddAudioInputs(ug_vst_out& module, int n)
{
    std::vector<UPlug*> added;
    for (int i = 0; i < n; ++i)
    {
        auto* pin = new UPlug(&module, UPlug::kInput, DT_AUDIO);
        module.AddPlug(pin);
        added.push_back(pin);
    }
    return added;
}

// Unlike the input pins above, each output pin also gets a buffer, since the module writes its
// samples there. The returned pointers serve for wiring; nothing here deletes them.
std::vector<UPlug*> AddAudioOutputs(ug_vst_in& module, int n)
{
    std::vector<UPlug*> added;
    for (int i = 0; i < n; ++i)
    {
        auto* pin = new UPlug(&module, UPlug::kOutput, DT_AUDIO);
        module.AddPlug(pin);
        pin->CreateBuffer();
        added.push_back(pin);
    }
    return added;
}
} // namespace

TEST(VstIoModules, SetBuffersMapsPinsBeyondTheHostChannelsToChannelZero)
{
    struct Case
    {
        int pins;
        int hostChannels;
        std::vector<int> expected; // host channel per pin
    };
    // With 3 pins and 2 channels, pins 0 and 1 take their own channels, while pin 2 has no channel
    // 2 and falls back to channel 0. Spare host channels, as in the second row, stay unused.
    const Case cases[] = {
        {3, 1, {0, 0, 0}},
        {2, 4, {0, 1}},
        {3, 2, {0, 1, 0}},
        {1, 1, {0}},
    };
    for (const Case& c : cases)
    {
        ModuleTestBench bench(44100.0f, 128);
        auto& out = bench.Add<ug_vst_out>();
        AddAudioInputs(out, c.pins);
        bench.Start();
        // One sample per channel is enough, because no block is run and only addresses are
        // compared.
        float channels[4][1] = {};
        float* host[4] = {channels[0], channels[1], channels[2], channels[3]};
        out.SetBuffers(host, c.hostChannels);
        ASSERT_EQ(out.AudioPinCount(), c.pins);
        for (int i = 0; i < c.pins; ++i)
        {
            EXPECT_EQ(out.hostPointers[i], host[c.expected[i]])
                << c.pins << " pins, " << c.hostChannels << " channels";
        }
    }
}

TEST(VstIoModules, OutputCopiesAWholeHostBlockAcrossSubBlocksAndTheLastPinWinsChannelZero)
{
    // Host blocks of 192 run in internal blocks of 96.
    ModuleTestBench bench(44100.0f, 192);
    auto& tone = bench.Add<ug_test_tone>();
    auto& out = bench.Add<ug_vst_out>();
    const auto inputs = AddAudioInputs(out, 2);
    // Only the second pin is wired, so the result shows which pin had the last word on the shared
    // channel.
    bench.Connect(bench.Pin(tone, L"Signal Out"), inputs[1]);
    bench.Record(tone, L"Signal Out");
    bench.Start();

    // The 9.0 fill is a marker: a sample the module fails to write would keep it and differ from
    // the tone.
    std::vector<float> host(2 * 192, 9.0f);
    for (int block = 0; block < 2; ++block)
    {
        // The second block goes to offset 192, so a write past the end of the first or a restart
        // at its beginning shows up in the comparison.
        float* channel = host.data() + block * 192;
        float* pointers[] = {channel};
        out.SetBuffers(pointers, 1);
        bench.Run(192);
    }
    // Pin 0 is unwired (silence); pin 1 writes channel 0 after it, so channel 0 holds the tone.
    const std::vector<float> tone0 = bench.Output(tone, L"Signal Out");
    ASSERT_EQ(tone0.size(), host.size());
    for (size_t i = 0; i < host.size(); ++i)
    {
        ASSERT_EQ(host[i], tone0[i]) << i;
    }
}

TEST(VstIoModules, InputCopiesHostChannelsSubBlockBySubBlock)
{
    ModuleTestBench bench(44100.0f, 192);
    auto& in = bench.Add<ug_vst_in>();
    const auto outputs = AddAudioOutputs(in, 2);
    auto& out = bench.Add<ug_vst_out>();
    const auto inputs = AddAudioInputs(out, 2);
    bench.Connect(outputs[0], inputs[0]);
    bench.Connect(outputs[1], inputs[1]);
    bench.Start();

    std::vector<float> left(192), right(192);
    // Left runs from 1 to 192 and right from -500 to -309, so no value occurs twice. Swapped
    // channels, a repeated sub-block or a shift by one sample would all break the equality, which
    // is exact because floats hold these whole numbers exactly.
    std::iota(left.begin(), left.end(), 1.0f);
    std::iota(right.begin(), right.end(), -500.0f);
    std::vector<float> outLeft(192, 0.0f), outRight(192, 0.0f);
    float* hostIn[] = {left.data(), right.data()};
    float* hostOut[] = {outLeft.data(), outRight.data()};
    in.SetBuffers(hostIn, 2);
    out.SetBuffers(hostOut, 2);
    bench.Run(192);
    EXPECT_EQ(outLeft, left);
    EXPECT_EQ(outRight, right);
}

TEST(VstIoModules, FadeStartsOnceAndEndsInSilenceWithAFadeMessage)
{
    ModuleTestBench bench(44100.0f, 441);
    auto& in = bench.Add<ug_vst_in>();
    const auto outputs = AddAudioOutputs(in, 1);
    auto& out = bench.Add<ug_vst_out>();
    const auto inputs = AddAudioInputs(out, 1);
    bench.Connect(outputs[0], inputs[0]);
    bench.Start();

    std::vector<float> ones(441, 1.0f);
    std::vector<float> result(441, 0.0f);
    float* hostIn[] = {ones.data()};
    float* hostOut[] = {result.data()};

    out.StartFadeOut();
    // Taken before the second call, so a restarted or advanced fade would show as a different
    // level.
    const float firstLevel = out.FadeLevel();
    out.StartFadeOut(); // a fade already running is left alone
    EXPECT_EQ(out.FadeLevel(), firstLevel);

    std::vector<float> all;
    // Six blocks of 441 give 2646 samples, which leaves 441 samples of silence to check after the
    // fade.
    for (int block = 0; block < 6; ++block) // 50 ms at 44.1 kHz is 2205 samples
    {
        in.SetBuffers(hostIn, 1);
        out.SetBuffers(hostOut, 1);
        bench.Run(441);
        // The host buffer is reused by the next block, so its contents are saved here first.
        all.insert(all.end(), result.begin(), result.end());
    }
    // The first sample is already one step down, at about 0.99955, not at full level.
    EXPECT_NEAR(all[0], 1.0f - 1.0f / 2205.0f, 1e-6f);
    // The strict fall is checked only to sample 1999, well short of the end of the ramp near 2205.
    for (size_t i = 1; i < 2000; ++i)
    {
        ASSERT_LT(all[i], all[i - 1]) << i;
    }
    // Starting at 2206 leaves a sample of slack where the ramp meets zero; from there on the
    // output must be exactly zero.
    for (size_t i = 2206; i < all.size(); ++i)
    {
        ASSERT_EQ(all[i], 0.0f) << i;
    }
    EXPECT_TRUE(bench.MarkedInactive());
    bool fadeSent = false;
    for (const auto& m : bench.Messages())
    {
        fadeSent = fadeSent || (m.handle == -4 && m.id == QueueMessageId::fade);
    }
    EXPECT_TRUE(fadeSent);
}

TEST(VstIoModules, MidiForTheHostWaitsInTheRingWithItsTime)
{
    ModuleTestBench bench(44100.0f, 128);
    auto& out = bench.Add<ug_vst_out>();
    bench.SendMidi(out, L"MIDI In", {0x90, 60, 100}, 1000);
    // The clock stops at 128 here, well before the message's time of 1000, so nothing may be in
    // the ring yet.
    bench.Run(128);
    EXPECT_TRUE(out.MidiRing().IsEmpty());
    // This takes the clock to 1152, past the message. The ring must then report 1000 itself, not
    // the start of the block that held it.
    bench.Run(1024);
    ASSERT_FALSE(out.MidiRing().IsEmpty());
    EXPECT_EQ(out.MidiRing().PeekTime(), 1000);
}
