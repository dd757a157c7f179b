/*
 * Tests the engine's small helper modules: the adder and voice combiner, the default setter, the
 * sound card output base and the MIDI file headers, plus how the test bench feeds undriven inputs.
 * Most tests build a graph on a bench, drive or default its inputs, run some blocks and then
 * compare the recorded output with the modules' state. The last adder test skips the engine and
 * sets the adder's fields by hand to reach its summing routines directly.
 */
#include "engine/MidiFileHeaders.h"
#include "engine/ug_adder2.h"
#include "engine/ug_default_setter.h"
#include "engine/ug_soundcard_base.h"

#include "catalogue/InterfaceObject.h"
#include "core/StringHelpers.h"
#include "engine/USampBlock.h"

#include "support/ModuleTestBench.h"
#include "support/TestGainModule.h"
#include "support/TestSpanModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Three sources into one adder; each source is a gain module with a driven input.
struct AdderGraph
{
    explicit AdderGraph(const float (&levels)[3]) : bench(44100.0f, 64)
    {
        adder = &bench.Add<ug_adder2>();
        for (int i = 0; i < 3; ++i)
        {
            sources[i] = &bench.Add<TestGainModule>();
            bench.SetInput(*sources[i], L"In", levels[i], 0);
            bench.SetInput(*sources[i], L"Gain", 1.0f, 0); // its listed default is 10
            adder->AddInput(sources[i]->pins[TestGainModule::kOut]);
        }
        bench.Record(*adder, L"Out");
    }
    ModuleTestBench bench;
    ug_adder2* adder;
    TestGainModule* sources[3];
};

TEST(Adder, StaticInputsAreSummedHeldForOneBlockAndTheAdderSleepsUntilAnInputChanges)
{
    AdderGraph graph({0.1f, 0.2f, 0.3f});
    // One output and one input for each of the three sources.
    ASSERT_EQ(graph.adder->pins.size(), 4u); // further sources land on copies of "In"
    EXPECT_TRUE(graph.adder->pins[3]->flags & UPlug::kSumsSources);

    graph.bench.Run(64); // the held block is written: the next routine is sleep
    EXPECT_TRUE(graph.adder->IsProcess(&ug_base::SleepProcess));
    EXPECT_TRUE(graph.adder->IsInRunList());
    // The sleep routine runs in this block and takes the adder off the run list.
    graph.bench.Run(64);
    EXPECT_FALSE(graph.adder->IsInRunList());

    // The clock stands at 128, so the change falls 22 samples into the next block and must wake
    // the adder there. The sum goes from 0.1 + 0.2 + 0.3 to 0.1 + 0.5 + 0.3.
    graph.bench.SetInput(*graph.sources[1], L"In", 0.5f, 150);
    graph.bench.Run(128);
    const std::vector<float> out = graph.bench.Output(*graph.adder, L"Out");
    ASSERT_EQ(out.size(), 256u);
    // This range includes samples 64 to 127, when the adder no longer summed: its output block
    // still holds the 0.6 written in the first block.
    for (int i = 0; i < 150; ++i)
    {
        ASSERT_FLOAT_EQ(out[i], 0.6f) << i;
    }
    for (int i = 150; i < 256; ++i)
    {
        ASSERT_FLOAT_EQ(out[i], 0.9f) << i;
    }
}

// One static level beside a streaming input, with the routine the adder must choose for it. The
// offset is what the static input adds to the stream in the expected output.
struct RoutineCase
{
    const char* name;
    float staticLevel;
    ug_base::ProcessRoutine expected;
    float offset;
};

TEST(Adder, RoutineFollowsWhichInputsStream)
{
    const RoutineCase cases[] = {
        {"stream plus zero", 0.0f, static_cast<ug_base::ProcessRoutine>(&ug_adder2::SumInputs), 0.0f},
        {"stream plus constant", 0.5f,
         static_cast<ug_base::ProcessRoutine>(&ug_adder2::SumInputsPlusConstant), 0.5f},
    };
    for (const RoutineCase& c : cases)
    {
        ModuleTestBench bench(44100.0f, 64);
        auto& adder = bench.Add<ug_adder2>();
        auto& streaming = bench.Add<TestGainModule>();
        auto& fixed = bench.Add<TestGainModule>();
        // A ramp, so that each sample has its own value and a shifted or repeated span would show.
        // With the constant 0.5, sample 100 must read 0.1 + 0.5 = 0.6.
        bench.StreamInput(streaming, L"In", [](int64_t t) { return 0.001f * static_cast<float>(t); });
        bench.SetInput(fixed, L"In", c.staticLevel, 0);
        bench.SetInput(streaming, L"Gain", 1.0f, 0); // the listed default is 10
        bench.SetInput(fixed, L"Gain", 1.0f, 0);
        adder.AddInput(streaming.pins[TestGainModule::kOut]);
        adder.AddInput(fixed.pins[TestGainModule::kOut]);
        bench.Record(adder, L"Out");
        bench.Run(128);

        EXPECT_TRUE(adder.IsProcess(c.expected)) << c.name;
        EXPECT_EQ(adder.pins[0]->streamingState, UPlug::kStreaming) << c.name;
        const std::vector<float> out = bench.Output(adder, L"Out");
        for (int i = 0; i < 128; ++i)
        {
            ASSERT_FLOAT_EQ(out[i], 0.001f * static_cast<float>(i) + c.offset) << c.name << " sample " << i;
        }
    }
}

TEST(VoiceCombiner, IsASummingVoiceBoundary)
{
    std::unique_ptr<ug_base> combiner(static_cast<ug_base*>(ug_voice_combiner::Create(nullptr)));
    EXPECT_TRUE(combiner->flags & ug_base::kFlagSumming);
    EXPECT_TRUE(combiner->flags & ug_base::kFlagVoiceBoundary);
    std::unique_ptr<ug_base> adder(static_cast<ug_base*>(ug_adder2::Create(nullptr)));
    EXPECT_TRUE(adder->flags & ug_base::kFlagSumming);
    EXPECT_FALSE(adder->flags & ug_base::kFlagVoiceBoundary);
    // The cast gives null if CreateInstance, called through the base pointer, returned an object
    // of another class.
    std::unique_ptr<ug_base> fresh(combiner->CreateInstance());
    EXPECT_NE(dynamic_cast<ug_voice_combiner*>(fresh.get()), nullptr);
}

TEST(DefaultSetter, SendsEachDefaultOnceAtStartAndThenSleeps)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& audioReceiver = bench.Add<TestGainModule>();
    auto& floatReceiver = bench.Add<TestSpanModule>();
    // For an audio input the text is ten times the sample value, so "2" becomes 0.2. A float input
    // takes the number as it stands, so "3.5" stays 3.5.
    audioReceiver.pins[TestGainModule::kIn]->SetDefaultFromText(L"2");
    floatReceiver.pins[0]->SetDefaultFromText(L"3.5");

    bench.Run(64);
    // The audio receiver heard a one-shot with 0.2 in its block, the float receiver a value of 3.5;
    // "Gain" and "B" were fed their listed defaults in the same way.
    EXPECT_EQ(audioReceiver.stateChanges, 2);
    ASSERT_NE(audioReceiver.in, nullptr);
    EXPECT_FLOAT_EQ(audioReceiver.in[0], 0.2f);
    // The last sample is checked as well as the first, because a default must fill the whole
    // block.
    EXPECT_FLOAT_EQ(audioReceiver.in[63], 0.2f);
    ASSERT_EQ(floatReceiver.changes.size(), 2u);
    EXPECT_EQ(floatReceiver.changes[0].time, 0);
    EXPECT_EQ(floatReceiver.changes[0].a, 3.5f);

    ug_base* setter = bench.Container().GetDefaultSetter();
    EXPECT_TRUE(setter->asleep);
    EXPECT_FALSE(setter->IsInRunList());
    // Comparing with the mask requires all of its bits; a plain AND would pass with just one of
    // them set.
    EXPECT_EQ(setter->flags & 0x400041u, 0x400041u);
    // The flag marks a default that is still to be sent, so after the first block no pin may carry
    // it.
    for (UPlug* pin : setter->pins)
    {
        EXPECT_FALSE(pin->flags & UPlug::kDefaultPending);
    }
    // Fed only by the default setter, the inputs count as unconnected.
    EXPECT_FALSE(audioReceiver.pins[TestGainModule::kIn]->IsConnected());

    // Four more blocks must bring no further notification, since a default is sent once.
    bench.Run(256);
    EXPECT_EQ(audioReceiver.stateChanges, 2);
    EXPECT_EQ(floatReceiver.changes.size(), 2u);
}

TEST(DefaultSetter, VoiceCloneGetsTheSameDefaultValues)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& audioReceiver = bench.Add<TestGainModule>();
    auto& floatReceiver = bench.Add<TestSpanModule>();
    audioReceiver.pins[TestGainModule::kIn]->SetDefaultFromText(L"2");
    floatReceiver.pins[1]->SetDefaultFromText(L"3.5");
    ug_base* setter = bench.Container().GetDefaultSetter();

    CloneMap map;
    // Cloned before any block has run. A run would also send the listed defaults of the inputs
    // left alone here, while the loop below accepts only the values 0.2 and 3.5.
    std::unique_ptr<ug_base> clone(setter->CloneModule(map));
    ASSERT_NE(dynamic_cast<ug_default_setter*>(clone.get()), nullptr);
    ASSERT_EQ(clone->pins.size(), setter->pins.size());
    for (size_t i = 0; i < clone->pins.size(); ++i)
    {
        const UPlug* mine = clone->pins[i];
        // The clone has sent nothing yet, so each of its pins must still be waiting to send.
        EXPECT_TRUE(mine->flags & UPlug::kDefaultPending);
        if (mine->type == DT_AUDIO)
        {
            // The clone needs a sample block of its own, already filled with the default; sharing
            // the original's block would tie the two setters together.
            ASSERT_NE(mine->GetSamplePtr(), setter->pins[i]->GetSamplePtr());
            EXPECT_FLOAT_EQ(mine->GetSamplePtr()[0], 0.2f);
            EXPECT_FLOAT_EQ(mine->GetSamplePtr()[63], 0.2f);
        }
        else
        {
            ASSERT_NE(mine->GetValuePtr(), nullptr);
            EXPECT_EQ(*static_cast<const float*>(mine->GetValuePtr()), 3.5f);
        }
    }
}

TEST(DefaultSetter, ApplyPinDefaultsGivesUnwiredInputsTheirListedDefaults)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& gain = bench.Add<TestGainModule>();
    bench.SetInput(gain, L"In", 0.25f, 0); // wired: keeps its source
    // Called after "In" is wired, so that only "Gain" is left to take its default. The output is
    // then 0.25 * 10 = 2.5.
    gain.ApplyPinDefaults();
    bench.Record(gain, L"Out");
    bench.Run(64);
    EXPECT_EQ(gain.gain, 10.0f); // "Gain" lists the default "10"
    EXPECT_FLOAT_EQ(bench.Output(gain, L"Out")[10], 2.5f);
}

namespace
{
// Out = In, read the way library modules read audio inputs: straight from the source block, with no
// check for a missing one. "In" defaults to 5 V.
class CopyModule : public ug_base
{
public:
    ug_base* CreateInstance() override { return new CopyModule; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        // The order of the list fixes the pin numbers: "In" is pin 0 and "Out" is pin 1, which the
        // state change handler below relies on. The addresses of in and out are passed along so
        // that they can be pointed at the sample blocks.
        list.push_back(new InterfaceObject(nullptr, 0, L"In", 0, DT_AUDIO, L"5", L"", 0, L"", &in));
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
    }
    // Any change on the input, even to a constant level, starts the copying and announces a
    // streaming output, because Copy writes the output in every call.
    void OnPlugStateChange(int64_t time, UPlug* /*pin*/, int32_t /*state*/) override
    {
        SetProcess(&CopyModule::Copy);
        pins[1]->TransmitStreamingState(time, UPlug::kStreaming);
    }
    // The offset applies to both blocks. The input pointer must be set before the first call,
    // since it is not tested here.
    void Copy(int32_t offset, int32_t count) { std::copy(in + offset, in + offset + count, out + offset); }
    float* in = nullptr;
    float* out = nullptr;
};
} // namespace

TEST(ModuleTestBench, UndrivenInputsReadTheirDefaultsAndADriverAddedLaterReplacesTheDefault)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& copy = bench.Add<CopyModule>();
    bench.Record(copy, L"Out");
    bench.Run(64);
    ASSERT_NE(copy.in, nullptr) << "an undriven audio input still reads a block";
    std::vector<float> out = bench.Output(copy, L"Out");
    ASSERT_EQ(out.size(), 64u);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[63], 0.5f);

    // The clock is at 64, so the new value arrives halfway through the second block. From 64 to 95
    // the input reads the driver's initial zero and no longer the default 0.5.
    bench.SetInput(copy, L"In", 0.25f, 96);
    bench.Run(64);
    UPlug* in = bench.Pin(copy, L"In");
    ASSERT_EQ(in->connections.size(), 1u) << "the driver takes the default's place";
    out = bench.Output(copy, L"Out");
    ASSERT_EQ(out.size(), 128u);
    EXPECT_FLOAT_EQ(out[95], 0.0f); // the driver's block before its first value
    EXPECT_FLOAT_EQ(out[96], 0.25f);
}

TEST(SoundcardBases, FreshOutputModuleHasNoGainAndPositionZero)
{
    struct Out : ug_soundcard_out_base
    {
        ug_base* CreateInstance() override { return new Out; }
    };
    Out module;
    EXPECT_EQ(module.gain, 0.0f);
    EXPECT_EQ(module.GetPosition(), 0.0f);
    // The module has never been opened and its gain is zero, so there is nothing to fade: the fade
    // state must stay at 0.
    module.BeginFadeOut();
    EXPECT_EQ(module.gain, 0.0f);
    EXPECT_EQ(module.fadeState, 0);
    EXPECT_EQ(module.channelCount, 0);
}

TEST(MidiFileHeaders, SwapPutsTheChunkIdAndLengthInFileOrder)
{
    MidiFileHeader header;
    header.chunkId = static_cast<uint32_t>(MakeFourCC('M', 'T', 'h', 'd'));
    header.length = 6;
    header.format = 1;
    header.SwapToBigEndian();
    uint8_t bytes[8];
    // The first two words of the struct must lie next to each other at its start, as they do in
    // the file, for this copy to be meaningful.
    std::memcpy(bytes, &header, 8);
    // memcmp with a fixed length is needed because the expected bytes contain zeros, at which a
    // string comparison would stop. The length 6 must appear as 0, 0, 0, 6.
    EXPECT_EQ(std::memcmp(bytes, "MThd\0\0\0\x06", 8), 0);
    EXPECT_EQ(header.format, 1); // only the first two words turn

    MidiChunkHeader chunk;
    chunk.chunkId = static_cast<uint32_t>(MakeFourCC('M', 'T', 'r', 'k'));
    chunk.length = 0x01020304;
    chunk.SwapToBigEndian();
    std::memcpy(bytes, &chunk, 8);
    EXPECT_EQ(std::memcmp(bytes, "MTrk\x01\x02\x03\x04", 8), 0);
    // Swapping twice restores the original value, so the same call serves for reading and for
    // writing.
    chunk.SwapToBigEndian();
    EXPECT_EQ(chunk.length, 0x01020304u);
}
} // namespace

// The summing routines add the inputs in pin order, one sample at a time in effect, for any span a
// sub-block gives them (whole vectors, a vector tail, a scalar tail) and keep a -0 sum of -0 inputs.
TEST(Adder, SumsMatchTheInputsAddedInPinOrderBitForBitAtEveryOffsetAndLength)
{
    constexpr int32_t kInputs = 5;
    constexpr int32_t kLength = 64;
    struct Span
    {
        int32_t offset;
        int32_t count;
    };
    // The spans start both on and off round offsets and have lengths that are not multiples of
    // four: 19 leaves a remainder of three, and {1, 3} is too short for even one vector of four
    // floats. {33, 31} ends exactly at the end of the block.
    const Span kSpans[] = {{0, 64}, {0, 16}, {3, 19}, {5, 7}, {1, 3}, {33, 31}};
    std::vector<std::vector<float>> inputs(kInputs, std::vector<float>(kLength));
    // Input k is scaled by 2^(3k - 6), from 1/64 for the first input to 64 for the fifth.
    for (int32_t k = 0; k < kInputs; ++k)
    {
        for (int32_t i = 0; i < kLength; ++i)
        {
            // Magnitudes far apart, so the order of the additions shows in the rounding.
            inputs[k][i] =
                (i % 7 == 3) ? -0.0f : std::ldexp(1.0f + 0.37f * static_cast<float>(i + k), 3 * k - 6);
            // Odd inputs are negative, which also turns their -0 into +0. At sample 3 the first
            // input alone must therefore give -0, while the first two together give +0.
            if (k % 2 == 1)
            {
                inputs[k][i] = -inputs[k][i];
            }
        }
    }
    for (const float constant : {0.0f, 0.3f})
    {
        for (int32_t used = 1; used <= kInputs; ++used)
        {
            for (const auto& [offset, count] : kSpans)
            {
                // A fresh adder for each span, because the list of streaming inputs has to start
                // empty.
                ug_adder2 adder;
                // The value 99 marks samples the routine has not written, so a write outside the
                // span is caught.
                std::vector<float> out(kLength, 99.0f);
                adder.output = out.data();
                adder.constant = constant;
                // This is the index of the last streaming input, not their number, hence one less
                // than the count.
                adder.lastStreaming = used - 1;
                for (int32_t k = 0; k < used; ++k)
                {
                    adder.streamingInputs.push_back(inputs[k].data());
                }
                if (constant == 0.0f)
                {
                    adder.SumInputs(offset, count);
                }
                else
                {
                    adder.SumInputsPlusConstant(offset, count);
                }
                for (int32_t i = 0; i < kLength; ++i)
                {
                    float expected = 99.0f; // outside the span: untouched
                    if (i >= offset && i < offset + count)
                    {
                        expected = inputs[0][i];
                        // The constant joins right after the first input, since another place in
                        // the sum could round differently. A zero constant is skipped and not
                        // added, because -0 + 0 gives +0 and would lose the sign.
                        if (constant != 0.0f)
                        {
                            expected += constant;
                        }
                        for (int32_t k = 1; k < used; ++k)
                        {
                            expected += inputs[k][i];
                        }
                    }
                    uint32_t want;
                    uint32_t got;
                    // The bit patterns are compared because == treats -0 and +0 as equal.
                    std::memcpy(&want, &expected, sizeof want);
                    std::memcpy(&got, &out[i], sizeof got);
                    ASSERT_EQ(got, want) << "inputs " << used << " constant " << constant << " span "
                                         << offset << "+" << count << " sample " << i;
                }
            }
        }
    }
}
