/*
 * Drives the plug-in through its VST interface in one process: a test writes a small project into
 * a file, makes an instance on it, plays host to it and compares what comes back with an expected
 * value. The usual order is rate and block size, then resume, which builds or keeps the engine,
 * then blocks, then suspend. Message boxes land in a sink shared by the whole process, and the
 * MIDI sent lands in the instance's host record; tests clear both when they need to tell new
 * entries from old. Later tests add threads that set values, hold a block open or construct
 * instances, and the last one a separate host process that is killed.
 */
#include "shell/PluginTestSupport.h"

#include "core/StringHelpers.h"
#include "engine/KvAudioMaster.h"
#include "engine/dsp_patch_parameter_base.h"
#include "platform/win32/CodePages.h"
#include "presets/PatchParameter_base.h"
#include "shell/vst_parameter.h"
#include "support/PitchMeasure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. The killed host's test walks it to
// build the child's environment.
extern char** environ;

using namespace plugin_test;

namespace
{
// The nesting is block, then channel, then sample. Only channel 0 is taken, so each block must
// have at least one output channel. Three blocks of 512 give 1536 samples in playing order.
std::vector<float> Concatenate(const std::vector<std::vector<std::vector<float>>>& blocks)
{
    std::vector<float> all;
    for (const auto& block : blocks)
    {
        all.insert(all.end(), block[0].begin(), block[0].end());
    }
    return all;
}

// Several audio pins of one direction on the top container, each fed or read by the tone.
std::vector<uint8_t> AudioPinsProject(int32_t inputs, int32_t outputs, int32_t pluginFlags, bool mono)
{
    // The modules must be registered before this runs; the fixture's SetUp does that, not this
    // function.
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().pluginFlags = pluginFlags;
    writer.GetHeader().monoFlag = mono;
    writer.GetHeader().title = L"Pins";
    // The title has 46 characters and differs from the header's. The effect name read back is 31
    // characters long, so it cannot be the header's "Pins".
    auto* top = writer.AddContainer(writer.Root(), L"A title much longer than thirty-two characters");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    // A container pin counts once something inside is wired to it.
    for (int32_t i = 0; i < inputs; ++i)
    {
        auto* sink = writer.AddModule(top, L"Voice Combiner", L"Sink");
        // Direction 0 makes an input pin of the container and 1 an output pin. The second plug of
        // the pair is the one modules inside connect to.
        auto pair = writer.PairContainerIo(top, io, 0, DT_AUDIO, L"In " + std::to_wstring(i + 1));
        writer.Connect(pair.second, writer.PlugNamed(sink, L"In"));
    }
    for (int32_t i = 0; i < outputs; ++i)
    {
        auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
        // Pins are named from 1 while the host asks for them from 0, so pin 3 is "Output channel
        // 4".
        auto pair = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Output channel " + std::to_wstring(i + 1));
        writer.Connect(writer.PlugNamed(tone, L"Signal Out"), pair.second);
    }
    return writer.Write();
}

} // namespace

// Project builders that do not register the modules themselves rely on this SetUp; the
// KvVstThreads tests run without it and register on their own. The sink outlives a test, so
// without the clear a box from an earlier test would spoil a check that none was shown.
class KvVstTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureRegistered();
        MessageBoxSink::Clear();
    }
};

// The identity is read both from the AEffect record, which a host sees directly, and through the
// calls, so the two cannot drift apart unnoticed.
TEST_F(KvVstTest, ToneProjectShowsItsIdentityToTheHost)
{
    BoundFile file(ToneProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    AEffect* effect = plugin->getAeffect();
    EXPECT_EQ(effect->numInputs, 0);
    EXPECT_EQ(effect->numOutputs, 1);
    EXPECT_EQ(effect->uniqueID, WStringToFourCC(L"KvTn"));
    EXPECT_EQ(effect->numPrograms, 1); // no patch automator in the chain
    EXPECT_EQ(effect->numParams, 0);
    EXPECT_EQ(plugin->getPlugCategory(), kPlugCategEffect);
    EXPECT_TRUE(effect->flags & effFlagsCanReplacing);
    EXPECT_TRUE(effect->flags & effFlagsProgramChunks);
    EXPECT_FALSE(effect->flags & effFlagsIsSynth);

    char text[80];
    plugin->getEffectName(text);
    EXPECT_STREQ(text, "Tone");
    plugin->getProductString(text);
    EXPECT_STREQ(text, "Korvane Tone");
    plugin->getVendorString(text);
    EXPECT_STREQ(text, "Korvane Tests");
    EXPECT_EQ(plugin->getVendorVersion(), 1);

    VstPinProperties pin;
    ASSERT_TRUE(plugin->getOutputProperties(0, &pin));
    EXPECT_STREQ(pin.label, "Audio Out");
    EXPECT_EQ(pin.flags, kVstPinIsActive);
    EXPECT_FALSE(plugin->getOutputProperties(1, &pin)); // the spare is no host pin
    EXPECT_FALSE(plugin->getInputProperties(0, &pin));

    char canDo[] = "receiveVstMidiEvent";
    // The answer has three values: 1 for yes, -1 for no and 0 for a question the plug-in does not
    // know. The MIDI thru project below gets 1 for this same question.
    EXPECT_EQ(plugin->canDo(canDo), -1);
    char unknown[] = "somethingElse";
    EXPECT_EQ(plugin->canDo(unknown), 0);
}

// Flag value 1 must show in two places, the category and the effect's synth bit, since a host may
// look at either.
TEST_F(KvVstTest, SynthFlagMakesTheCategorySynth)
{
    BoundFile file(ToneProject(1));
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    EXPECT_EQ(plugin->getPlugCategory(), kPlugCategSynth);
    EXPECT_TRUE(plugin->getAeffect()->flags & effFlagsIsSynth);
}

// Samples are compared for exact equality. A phase that restarted or slipped at a block's edge, at
// sample 512 for instance, would show at once, where a tolerance might hide a small step.
TEST_F(KvVstTest, ToneIsContinuousAcrossSubBlocksAndBlocks)
{
    BoundFile file(ToneProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(512);
    plugin->resume();
    ASSERT_TRUE(plugin->IsActive());

    std::vector<std::vector<std::vector<float>>> blocks;
    for (int i = 0; i < 3; ++i)
    {
        blocks.push_back(plugin.Block(512));
    }
    const std::vector<float> rendered = Concatenate(blocks);
    const std::vector<float> expected = ReferenceTone(rendered.size(), 44100.0f);
    ASSERT_EQ(rendered.size(), expected.size());
    // The phase has already moved one step when the first sample is made: 6283.1855 / 44100 is
    // about 0.1425 radians, so the tone begins near 0.071 and not at 0.
    EXPECT_EQ(rendered[0], 0.5f * std::sin(6283.1855f / 44100.0f));
    for (size_t i = 0; i < rendered.size(); ++i)
    {
        ASSERT_EQ(rendered[i], expected[i]) << "sample " << i;
    }

    // A block asked for after suspend must still be answered, with zeros and not with more of the
    // tone.
    plugin->suspend();
    EXPECT_FALSE(plugin->IsActive());
    const auto silent = plugin.Block(512);
    for (float sample : silent[0])
    {
        ASSERT_EQ(sample, 0.0f);
    }
}

TEST_F(KvVstTest, AccumulatingCallAddsForTheEngineLifeUntilTheNextResume)
{
    BoundFile file(ToneProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setBlockSize(256);
    plugin->resume();

    std::vector<float> buffer(256, 1.0f);
    float* outputs[] = {buffer.data()};
    plugin->process(nullptr, outputs, 256);
    // No rate was set here, so the comparison at 44100 also holds the rate an instance starts
    // with. The reference covers both blocks: the second is compared from index 256 on, which
    // shows that the tone ran on between the two calls.
    const std::vector<float> expected = ReferenceTone(512, 44100.0f);
    for (size_t i = 0; i < 256; ++i)
    {
        ASSERT_EQ(buffer[i], 1.0f + expected[i]);
    }
    // A replacing call without a resume keeps adding: the choice was made for the engine's life.
    std::fill(buffer.begin(), buffer.end(), 1.0f);
    // Both calls are made within one resume; a resume between them would let the replacing call
    // choose its own way again.
    plugin->processReplacing(nullptr, outputs, 256);
    for (size_t i = 0; i < 256; ++i)
    {
        ASSERT_EQ(buffer[i], 1.0f + expected[256 + i]);
    }
}

// The project hands its MIDI input to its MIDI output, so each event can be followed through the
// engine and back to the host with its time and bytes.
TEST_F(KvVstTest, MidiThruReturnsHostEventsWithTheirDeltas)
{
    BoundFile file(MidiThruProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    char canDo[] = "receiveVstMidiEvent";
    EXPECT_EQ(plugin->canDo(canDo), 1);
    char canSend[] = "sendVstMidiEvent";
    EXPECT_EQ(plugin->canDo(canSend), 1);

    plugin->setBlockSize(512);
    plugin->resume(); // a new block size: the engine is built afresh and nothing is sent
    EXPECT_GE(plugin.host.wantMidiCalls, 1);
    plugin.Block(512);
    EXPECT_TRUE(plugin.host.midi.empty());

    // A note on at 10, a note off with a negative time and a two-byte program change at 300, all
    // for one block of 512. The negative time counts as the block's start, so -5 becomes 0.
    HostEvents events(
        {MidiEvent(10, 0x90, 60, 100), MidiEvent(-5, 0x80, 61, 0), MidiEvent(300, 0xC0, 5, 0x7F)});
    plugin->processEvents(events.Get());
    plugin.Block(512);
    EXPECT_EQ(events.events[1].deltaFrames, 0); // the clamped delta is written back into the host's event

    ASSERT_EQ(plugin.host.midi.size(), 3u);
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> got;
    for (const auto& m : plugin.host.midi)
    {
        got.emplace_back(m.delta, m.bytes);
        EXPECT_EQ(m.byteSize, 32); // the whole x86_64 record
    }
    // The check does not depend on the order of sending. Pairs sort by their time first, which
    // gives 0, 10 and 300 here, and the expectations below follow that order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got[0], (std::pair<int32_t, std::vector<uint8_t>>{0, {0x80, 61, 0, 0}}));
    EXPECT_EQ(got[1], (std::pair<int32_t, std::vector<uint8_t>>{10, {0x90, 60, 100, 0}}));
    // A two-byte message comes back with the third byte the host gave it, not one of our own.
    EXPECT_EQ(got[2], (std::pair<int32_t, std::vector<uint8_t>>{300, {0xC0, 5, 0x7F, 0}}));
}

// Three resumes are compared: the first builds an engine and sends nothing, the second finds the
// rate unchanged and keeps the engine, the third finds a new rate and builds again.
TEST_F(KvVstTest, ResumeAtTheSameRateSendsAllSoundOffAndANewRateRebuildsSilently)
{
    BoundFile file(MidiThruProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setBlockSize(512);
    plugin->resume();
    KvAudioMaster* first = plugin->App().Engine();
    ASSERT_NE(first, nullptr);
    plugin.Block(512);
    EXPECT_TRUE(plugin.host.midi.empty());

    plugin->suspend();
    plugin->setSampleRate(44100.0f); // unchanged
    plugin->resume();
    // The same address shows the engine was kept. Notes may still be sounding in a kept engine,
    // which is why this resume, and not the two that build one, sends a message.
    EXPECT_EQ(plugin->App().Engine(), first);
    plugin.Block(512);
    ASSERT_EQ(plugin.host.midi.size(), 1u);
    // Control change 0x78 is MIDI's All Sound Off, here on the first channel. It leaves at the
    // first sample of the next block, ahead of anything played in it.
    EXPECT_EQ(plugin.host.midi[0].bytes, (std::vector<uint8_t>{0xB0, 0x78, 0x00, 0x00}));
    EXPECT_EQ(plugin.host.midi[0].delta, 0);

    plugin.host.midi.clear();
    plugin->suspend();
    plugin->setSampleRate(48000.0f);
    plugin->resume();
    // The new engine is known by its rate and not by its address, since an allocator may hand out
    // the address of a freed object again.
    ASSERT_NE(plugin->App().Engine(), nullptr);
    EXPECT_EQ(plugin->App().Engine()->SampleRate(), 48000.0f);
    plugin.Block(512);
    EXPECT_TRUE(plugin.host.midi.empty());
}

// A patch whose signal runs in a circle has no order to compute its modules in. The instance still
// loads, but resume leaves it without an engine, and a block asked for then must give zeros.
TEST_F(KvVstTest, FeedbackLoopIsReportedAndThePlugInStaysSilent)
{
    BoundFile file(FeedbackProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->resume();
    EXPECT_EQ(plugin->App().Engine(), nullptr);
    EXPECT_FALSE(plugin->IsActive());

    const auto boxes = MessageBoxSink::Messages();
    // The assertion has to stop the test here, because back() on an empty list is undefined.
    ASSERT_FALSE(boxes.empty());
    const std::wstring& text = boxes.back().text;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the sentence. The path that follows it is checked only for an arrow.
    EXPECT_EQ(text.rfind(L"This patch contains a FEEDBACK path, Please remove.\n", 0), 0u);
    EXPECT_NE(text.find(L"->"), std::wstring::npos);
    EXPECT_EQ(boxes.back().icon, MessageBoxIcon::None);

    const auto silent = plugin.Block(256);
    for (float sample : silent[0])
    {
        ASSERT_EQ(sample, 0.0f);
    }
}

// The constructor reports failure and no instance remains. The second half makes an instance in
// the same process, which would fail or hang if the refused construction had kept hold of
// something the next one needs.
TEST_F(KvVstTest, FileWithoutProjectRefusesAndReleasesConstruction)
{
    BoundFile empty({}, false);
    {
        PluginUnderTest plugin(empty);
        EXPECT_EQ(plugin.Get(), nullptr);
    }
    const auto boxes = MessageBoxSink::Messages();
    ASSERT_FALSE(boxes.empty());
    // The message carries other text before the colon and after the bracket, so only the fixed
    // middle is looked for.
    EXPECT_NE(boxes.back().text.find(L": Can't find plugin resource data. ("), std::wstring::npos);
    EXPECT_EQ(boxes.back().icon, MessageBoxIcon::Exclamation);

    BoundFile file(ToneProject());
    PluginUnderTest second(file);
    EXPECT_NE(second.Get(), nullptr);
}

TEST_F(KvVstTest, CategoryAndPinPropertiesFollowTheAudioPins)
{
    struct Case
    {
        int32_t inputs;
        int32_t outputs;
        int32_t flags;
        VstPlugCategory category;
        VstInt32 outputPinFlags;
    };
    // Flag 1 makes a synth, even with three outputs. Without it, more than two pins in either
    // direction make a surround effect: 3 in and 2 out by its inputs, 1 in and 4 out by its
    // outputs. Flag 2 leaves the category alone and marks the output pins as stereo.
    const Case cases[] = {
        {3, 2, 0, kPlugSurroundFx, kVstPinIsActive},
        {2, 2, 0, kPlugCategEffect, kVstPinIsActive},
        {2, 2, 2, kPlugCategEffect, kVstPinIsActive | kVstPinIsStereo},
        {0, 3, 1, kPlugCategSynth, kVstPinIsActive},
        {1, 4, 2, kPlugSurroundFx, kVstPinIsActive | kVstPinIsStereo},
    };
    for (const Case& c : cases)
    {
        BoundFile file(AudioPinsProject(c.inputs, c.outputs, c.flags, false));
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        EXPECT_EQ(plugin->getAeffect()->numInputs, c.inputs);
        EXPECT_EQ(plugin->getAeffect()->numOutputs, c.outputs);
        EXPECT_EQ(plugin->getPlugCategory(), c.category) << c.inputs << " in, " << c.outputs << " out";
        VstPinProperties pin;
        // The last pin is asked for, so its label also proves that the index and the number in the
        // name agree: with 4 outputs, index 3 is "Output channel 4".
        ASSERT_TRUE(plugin->getOutputProperties(c.outputs - 1, &pin));
        EXPECT_EQ(pin.flags, c.outputPinFlags);
        // Labels are cut to the record's sizes and stay terminated.
        EXPECT_STREQ(pin.shortLabel, "Output ");
        EXPECT_EQ(std::string(pin.label), "Output channel " + std::to_string(c.outputs));
    }
}

TEST_F(KvVstTest, HostTextsKeepToTheSizesHostsGive)
{
    BoundFile file(AudioPinsProject(0, 1, 0, false));
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    char buffer[100];
    // The filling marks which bytes the plug-in wrote, and without it a missing terminator could
    // go unnoticed. It is renewed before each call, or the text of the call before would be read
    // as this one's.
    std::memset(buffer, 'x', sizeof buffer);
    plugin->getEffectName(buffer);
    EXPECT_EQ(std::strlen(buffer), 31u);
    std::memset(buffer, 'x', sizeof buffer);
    plugin->getParameterName(5, buffer); // out of range: an empty text
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
    std::memset(buffer, 'x', sizeof buffer);
    plugin->getProgramNameIndexed(0, 0, buffer);
    EXPECT_LT(std::strlen(buffer), 24u);
    // The project has no parameters, so index 3 is out of range; the answer is a plain 0 and
    // nothing is looked up.
    EXPECT_EQ(plugin->getParameter(3), 0.0f);
    EXPECT_FALSE(plugin->canParameterBeAutomated(-1));
}

TEST_F(KvVstTest, VendorAndProductTextsAreCutToThirtyTwoBytes)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().productText = L"A product name far longer than thirty-two bytes";
    writer.GetHeader().vendorText = L"A vendor name that is also longer than thirty-two bytes";
    auto* top = writer.AddContainer(writer.Root(), L"Tone");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"),
                   writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Out").second);
    BoundFile file(writer.Write());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    AEffect* effect = plugin->getAeffect();
    char buffer[64];
    // The vendor is asked first and the product last. The check after the loop depends on this
    // order, since it reads the product's text still standing in the buffer.
    for (const VstInt32 opcode : {effGetVendorString, effGetProductString})
    {
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(effect->dispatcher(effect, opcode, 0, 0, buffer, 0.0f), 1);
        EXPECT_EQ(std::strlen(buffer), 31u) << opcode;
        EXPECT_EQ(buffer[32], 'x') << opcode; // nothing written past the text's 32 bytes
    }
    // The cut falls right after "than ", so the trailing space belongs to the expected 31
    // characters; the terminator takes the 32nd byte.
    EXPECT_EQ(std::string(buffer, 31), "A product name far longer than ");
    // The host announces an offline pass's length; the answer echoes it.
    EXPECT_EQ(effect->dispatcher(effect, effSetTotalSampleToProcess, 0, 48000, nullptr, 0.0f), 48000);
}

TEST_F(KvVstTest, ParameterTextsReachTheHostWholeUpToThirtyTwoBytes)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvPt";
    auto* top = writer.AddContainer(writer.Root(), L"Texts");
    auto* slider = writer.AddModule(top, L"Slider", L"Filter cutoff of the second oscillator bank");
    writer.SetPlugDefault(writer.PlugNamed(slider, L"Appearance"), L"-1");
    BoundFile file(writer.Write());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    ASSERT_EQ(plugin->NumParams(), 1);
    plugin->setParameter(0, 0.123456f);
    // The adapter gives each text at its full length. The expectations are cut from these, so the
    // test holds whatever the name, display and label happen to be.
    vst_parameter* adapter = plugin->Parameters()[0];
    struct Case
    {
        const char* what;
        std::wstring expected;
        void (KvVst::*call)(VstInt32, char*);
    };
    const Case cases[] = {
        {"name", adapter->GetName(), &KvVst::getParameterName},
        {"display", adapter->GetDisplay(0), &KvVst::getParameterDisplay},
        {"label", adapter->GetLabel(), &KvVst::getParameterLabel},
    };
    // Hosts on Linux pass 64 bytes or more: the text is whole up to 31 bytes and nothing lands past 32.
    for (const Case& c : cases)
    {
        char buffer[100];
        std::memset(buffer, 'x', sizeof buffer);
        (plugin.Get()->*c.call)(0, buffer);
        // A text of up to 31 bytes passes substr unchanged, and a longer one keeps its first 31,
        // which leaves room for the terminator within 32 bytes.
        const std::string expected = WStringToAnsiString(c.expected).substr(0, 31);
        EXPECT_EQ(std::string(buffer), expected) << c.what;
        EXPECT_EQ(buffer[32], 'x') << c.what;
    }
    // With a short name the loop above would pass without testing any cut, so the name's length is
    // checked as well.
    EXPECT_GT(WStringToAnsiString(adapter->GetName()).size(), 7u) << "a name longer than the old cut";
}

namespace
{
// One "Slider" and nothing else: one host parameter.
std::vector<uint8_t> OneSliderProject()
{
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvSl";
    auto* top = writer.AddContainer(writer.Root(), L"One slider");
    writer.AddModule(top, L"Slider", L"Level");
    return writer.Write();
}
} // namespace

// A host that returns to a value it set before a newer one is heard, from its GUI thread or another:
// the engine plays the value set last, whatever reports of older values the GUI side reads late.
TEST_F(KvVstTest, AHostValueEqualToALateReportOfAnOlderOneReachesTheEngine)
{
    BoundFile file(OneSliderProject());
    for (const bool mainThread : {true, false})
    {
        SCOPED_TRACE(mainThread ? "main thread" : "audio thread");
        PluginUnderTest plugin(file);
        ASSERT_EQ(plugin->NumParams(), 1);
        plugin->setSampleRate(48000.0f);
        plugin->setBlockSize(64);
        plugin->resume();
        KvAudioMaster* engine = plugin->App().Engine();
        ASSERT_NE(engine, nullptr);
        auto* adapter = dynamic_cast<param_info_new*>(plugin->Parameters()[0]);
        ASSERT_NE(adapter, nullptr);
        // The parameter exists twice, in the document and in the engine, under one handle. Looking
        // the handle up in the engine gives the object whose value is played, so the checks below
        // see what is heard and not only what the document holds.
        auto* twin =
            dynamic_cast<dsp_patch_parameter_base*>(engine->HandleToObject(adapter->Parameter()->Handle()));
        ASSERT_NE(twin, nullptr);
        const auto set = [&](float value)
        {
            if (mainThread)
            {
                plugin->setParameter(0, value);
            }
            else
            {
                // Joining at once makes the set complete before the next block runs. The thread
                // matters only for its identity, which is not the main thread's; nothing runs at
                // the same time.
                std::thread([&] { plugin->setParameter(0, value); }).join();
            }
        };
        set(0.6f);
        plugin.Block(64);
        set(0.4f);
        plugin.Block(64);
        // The tick may read the engine's report of the first 0.6 although 0.4 has been set since.
        // If the document took that report as current, the next 0.6 would look unchanged and be
        // dropped, and the engine would stay at 0.4.
        plugin->App().OnTimer();
        set(0.6f);
        plugin.Block(64);
        EXPECT_FLOAT_EQ(twin->GetNormalized(0), 0.6f);
        EXPECT_FLOAT_EQ(plugin->getParameter(0), 0.6f);
        plugin->suspend();
    }
}

// A host value set on the main thread is in the document at once. The engine that applies it must not
// send it back: the GUI side reads that report on a later tick, and a knob dragged meanwhile would jump
// back to the host's older value.
TEST_F(KvVstTest, AControlMovedAfterAHostValueKeepsItsValueWhenTheGuiSideNextReadsTheEngine)
{
    BoundFile file(OneSliderProject());
    PluginUnderTest plugin(file);
    ASSERT_EQ(plugin->NumParams(), 1);
    plugin->setSampleRate(48000.0f);
    plugin->setBlockSize(64);
    plugin->resume();
    auto* adapter = dynamic_cast<param_info_new*>(plugin->Parameters()[0]);
    ASSERT_NE(adapter, nullptr);
    PatchParameter_base* parameter = adapter->Parameter();

    plugin->setParameter(0, 0.25f);
    // 32 blocks of 64 are 2048 samples, about 43 ms at 48 kHz.
    for (int i = 0; i < 32; ++i)
    {
        plugin.Block(64); // the engine applies it, and would have sent its report by now
    }
    // This writes to the document directly, as a panel does, and not through the host's call. A
    // report of 0.25 waiting in the engine's queue would overwrite it in the tick that follows.
    parameter->SetNormalized(0.45f); // the user drags the knob
    plugin->App().OnTimer();
    EXPECT_FLOAT_EQ(parameter->GetNormalized(-1, 0), 0.45f) << "the control keeps the user's value";
    EXPECT_FLOAT_EQ(plugin->getParameter(0), 0.45f) << "the host sees it";
    plugin->suspend();
}

TEST_F(KvVstTest, SpeakerArrangementAcceptsMonoOnlyWhenTheProjectAllowsIt)
{
    for (bool mono : {true, false})
    {
        BoundFile file(AudioPinsProject(2, 2, 0, mono));
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        VstSpeakerArrangement* input = nullptr;
        VstSpeakerArrangement* output = nullptr;
        AudioEffectX::allocateArrangement(&input, 1);
        AudioEffectX::allocateArrangement(&output, 2);
        input->type = kSpeakerArrMono;
        output->type = kSpeakerArrStereo;
        // The project has two inputs and the host offers one. Only a project with the mono flag
        // agrees, and the arrangement read back shows the outcome: one input channel after a yes,
        // still two after a refusal.
        EXPECT_EQ(plugin->setSpeakerArrangement(input, output), mono);
        VstSpeakerArrangement* ownIn = nullptr;
        VstSpeakerArrangement* ownOut = nullptr;
        plugin->getSpeakerArrangement(&ownIn, &ownOut);
        EXPECT_EQ(ownIn->numChannels, mono ? 1 : 2);
        EXPECT_EQ(ownIn->type, mono ? kSpeakerArrMono : kSpeakerArrStereo);
        EXPECT_EQ(ownOut->numChannels, 2);
        // A missing arrangement is refused also when the project allows mono, so the null check
        // must come before the channels are compared.
        EXPECT_FALSE(plugin->setSpeakerArrangement(nullptr, output));
        // The host frees the two records it allocated. The two that the plug-in returned are its
        // own and are not freed here.
        AudioEffectX::deallocateArrangement(&input);
        AudioEffectX::deallocateArrangement(&output);
    }
}

TEST_F(KvVstTest, ArrangementTypesByChannelCount)
{
    // Neighbouring counts have different types, so a lookup shifted by one place fails. The ends
    // are covered too: no channels give -1, and 11, one more than the last count with a type of
    // its own, gives -2.
    const std::pair<int32_t, VstInt32> table[] = {
        {0, -1}, {1, 0},  {2, 1},  {3, 7},  {4, 9},   {5, 13},
        {6, 15}, {7, 19}, {8, 22}, {9, 27}, {10, 28}, {11, -2},
    };
    for (const auto& [channels, type] : table)
    {
        EXPECT_EQ(KvVst::ArrangementTypeFor(channels), type) << channels;
    }
}

namespace
{
// Only the three keys of the sort can be chosen; everything else answers a constant or does
// nothing, so a list of these can be sorted without a plug-in or a document.
class FakeParameter : public vst_parameter
{
public:
    // Arguments and members share their names: in the initializer list the outer name is the
    // member and the one in brackets the argument.
    FakeParameter(bool persistent, bool hidden, std::wstring name)
        : persistent(persistent), hidden(hidden), name(std::move(name))
    {
    }
    std::wstring GetName() override { return name; }
    std::wstring GetDisplay(int32_t) override { return {}; }
    std::wstring GetLabel() override { return {}; }
    float GetValue(int32_t) override { return 0.0f; }
    bool IsAutomatable() override { return true; }
    bool IsHidden() override { return hidden; }
    bool IsPersistent() override { return persistent; }
    void Attach(KvVst*, int32_t) override {}
    void SetFromHost(float, int32_t) override {}

    bool persistent;
    bool hidden;
    std::wstring name;
};
} // namespace

TEST_F(KvVstTest, ParametersSortByPersistenceThenVisibilityThenNameKeepingTies)
{
    FakeParameter a(false, false, L"Alpha");
    FakeParameter b(true, true, L"Beta");
    FakeParameter c(true, false, L"Gamma");
    FakeParameter d(true, false, L"Cut");
    FakeParameter e(true, false, L"Cut"); // equal in every key to d: keeps its place behind d
    FakeParameter f(true, false, L"Cutoff");
    FakeParameter g(false, true, L"A");
    std::vector<vst_parameter*> list = {&a, &b, &c, &d, &e, &f, &g};
    KvVst::SortParameters(list);
    // Persistent ones come first, the visible before the hidden: Cut, Cut, Cutoff, Gamma, then
    // Beta. The others follow in the same way, so Alpha stands before the hidden A although A
    // sorts first by name. Addresses are compared, which tells the two equal Cuts apart.
    const std::vector<vst_parameter*> expected = {&d, &e, &f, &c, &b, &a, &g};
    EXPECT_EQ(list, expected);
}

// A feedback project never gets an engine, so a program change from another thread has nowhere to
// be handed on to. The call must return without one, and program 0 is still the one read back.
TEST(KvVstThreads, ProgramChangeFromAnotherThreadWithoutAnEngineIsDropped)
{
    EnsureRegistered();
    BoundFile file(FeedbackProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->resume();
    ASSERT_EQ(plugin->App().Engine(), nullptr);
    std::thread([&] { plugin->setProgram(0); }).join();
    EXPECT_EQ(plugin->getProgram(), 0);
}

TEST(KvVstThreads, TwoInstancesConstructedAtOnceBothLoad)
{
    EnsureRegistered();
    BoundFile file(ToneProject());
    HostRecord host;
    // The current host and the module path hold for the whole process. They are set before either
    // thread starts, so both constructors only read them.
    CurrentHost() = &host;
    SetModuleFilePath(std::filesystem::path(file.Path()).wstring());
    // Each thread writes its own slot of both arrays, so these need no lock; the joins make the
    // results visible here.
    std::unique_ptr<KvVst> made[2];
    bool failed[2] = {false, false};
    std::thread first([&] { made[0].reset(new KvVst(&HostCallback, failed[0])); });
    std::thread second([&] { made[1].reset(new KvVst(&HostCallback, failed[1])); });
    first.join();
    second.join();
    EXPECT_FALSE(failed[0]);
    EXPECT_FALSE(failed[1]);
    EXPECT_EQ(made[0]->getAeffect()->numOutputs, 1);
    EXPECT_EQ(made[1]->getAeffect()->numOutputs, 1);
    // The instances go before the host record is taken away, since they may still call their host
    // while they are being destroyed.
    made[0].reset();
    made[1].reset();
    CurrentHost() = nullptr;
    SetModuleFilePath(L"");
}

TEST(KvVstThreads, EngineStaysWhileAnAudioCallOutlivesTheResumeWait)
{
    EnsureRegistered();
    MessageBoxSink::Clear();
    BoundFile file(ToneProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setBlockSize(256);
    plugin->resume();
    KvAudioMaster* engine = plugin->App().Engine();
    ASSERT_NE(engine, nullptr);

    plugin->EnableTimeInfo();
    // With time info on, a block asks the host for the time. The host's answer is held back, which
    // parks the audio thread in the middle of a block for as long as the test wants.
    plugin.host.holdTimeCall = true;
    std::vector<float> buffer(256);
    std::thread audio(
        [&]
        {
            float* outputs[] = {buffer.data()};
            plugin->processReplacing(nullptr, outputs, 256);
        });
    // Resuming before the audio thread is inside the call would meet an idle engine, which may be
    // rebuilt at once, and the test would show nothing.
    while (!plugin.host.inTimeCall)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // A new rate asks for a rebuild, but the block still runs in the engine: it must survive.
    plugin->setSampleRate(48000.0f);
    plugin->resume();
    EXPECT_EQ(plugin->App().Engine(), engine);
    bool timeoutShown = false;
    // The box need not be the last one shown, so the whole list is searched.
    for (const auto& box : MessageBoxSink::Messages())
    {
        timeoutShown = timeoutShown || box.text == L"Timeout during resume()";
    }
    EXPECT_TRUE(timeoutShown);

    plugin.host.holdTimeCall = false;
    // The block ends in the engine it began in. The join also has to come before the next resume,
    // or that one could find the block still running.
    audio.join();

    // Once the call has ended, the next resume builds the engine for the new rate.
    plugin->suspend();
    // The rate is not set a second time: the request that could not be met earlier is still
    // standing and is met now.
    plugin->resume();
    ASSERT_NE(plugin->App().Engine(), nullptr);
    EXPECT_EQ(plugin->App().Engine()->SampleRate(), 48000.0f);
}

TEST_F(KvVstTest, SysExReachesTheHostWholeAlsoWhenItWrapsAroundTheRing)
{
    BoundFile file(MidiThruProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setBlockSize(128);
    plugin->resume();

    // Each message takes about 160 bytes of the 1024-byte ring, so the records wrap every few blocks.
    for (int block = 0; block < 16; ++block)
    {
        std::vector<uint8_t> message(150);
        message.front() = 0xF0;
        for (size_t i = 1; i + 1 < message.size(); ++i)
        {
            // The mask keeps each data byte below 0x80, as SysEx requires. The block's number
            // shifts the pattern, so bytes left in the ring by an earlier message would not match:
            // byte 127 is 127 in block 0 and 0 in block 1.
            message[i] = static_cast<uint8_t>((i + static_cast<size_t>(block)) & 0x7F);
        }
        message.back() = 0xF7;
        VstMidiSysexEvent event{};
        event.type = kVstSysExType;
        // By the interface, this size leaves out the record's first two fields of four bytes each:
        // 48 - 8 = 40 on x86_64. The record sent back is expected to state 48.
        event.byteSize = sizeof(VstMidiSysexEvent) - 8;
        event.deltaFrames = block % 7;
        event.dumpBytes = static_cast<VstInt32>(message.size());
        event.sysexDump = reinterpret_cast<char*>(message.data());
        // VstEvents ends in an array of pointers whose length varies, so the room for it is
        // reserved as bytes. The message, the event and this storage all live until the block has
        // run, because the event only points at the message's bytes.
        std::vector<uint8_t> storage(VstEventsSize(1), 0);
        auto* events = reinterpret_cast<VstEvents*>(storage.data());
        events->numEvents = 1;
        VstEventPointers(events)[0] = reinterpret_cast<VstEvent*>(&event);

        plugin.host.midi.clear();
        plugin->processEvents(events);
        plugin.Block(128);
        ASSERT_EQ(plugin.host.midi.size(), 1u) << "block " << block;
        EXPECT_EQ(plugin.host.midi[0].delta, block % 7);
        EXPECT_EQ(plugin.host.midi[0].bytes, message) << "block " << block;
        // The whole x86_64 record: hosts copy byteSize bytes of it.
        EXPECT_EQ(plugin.host.midi[0].byteSize, 48);
    }
}

// A host that changes the rate while playing, without a suspend, hears the new rate from the next block:
// the 1 kHz tone keeps its pitch (48 samples a period at 48 kHz, not 44.1).
TEST_F(KvVstTest, ARateChangeWithoutSuspendPlaysAtTheNewRate)
{
    BoundFile file(ToneProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(512);
    plugin->resume();
    auto render = [&]
    {
        std::vector<std::vector<std::vector<float>>> blocks;
        for (int i = 0; i < 4; ++i)
            blocks.push_back(plugin.Block(512));
        return Concatenate(blocks);
    };
    // A 1 kHz tone at 44100 samples a second has a period of 44.1 samples. The tolerance of 0.05
    // is far below the 3.9 that separate it from the period at 48 kHz, so an engine left at the
    // old rate cannot pass.
    EXPECT_NEAR(pitch_measure::Period(render(), 100, 1024, 30, 60), 44.1, 0.05);

    plugin->setSampleRate(48000.0f);
    EXPECT_TRUE(plugin->IsActive());
    EXPECT_NEAR(pitch_measure::Period(render(), 100, 1024, 30, 60), 48.0, 0.05);
    // The change must also go through without a message box, such as the timeout shown when a
    // block is still running.
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}

// The host's names reach a module that asks for them (through its library's host calls) cut to the
// interface's 64 bytes, however long the host wrote them.
TEST_F(KvVstTest, AHostNameOfAnyLengthReachesAModuleCutToTheInterfacesSize)
{
    BoundFile file(ToneProject());
    // The name is 300 characters long. It is cleared again right after the construction, so
    // instances made later do not get it.
    HostProductForNextPlugins() = "Ardour" + std::string(294, '7');
    PluginUnderTest plugin(file);
    HostProductForNextPlugins().clear();
    ASSERT_NE(plugin.Get(), nullptr);
    char name[kVstMaxProductStrLen + 8];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(plugin->CallHost(audioMasterGetProductString, 0, 0, name, 0.0f), 1);
    // 64 bytes hold 63 characters and the terminator: the six letters and 57 sevens, which is 64 -
    // 7.
    EXPECT_EQ(std::string(name), "Ardour" + std::string(kVstMaxProductStrLen - 7, '7'));
    EXPECT_EQ(name[kVstMaxProductStrLen], 'x') << "nothing written past the module's 64 bytes";
}

#if defined(KV_KVHOST_PATH) && defined(KV_PLUGIN_PATH)
// A host without a display (a render, a scanner) that is killed holding an instance leaves that
// instance's number file: the next instance made, in any process, removes it, since nobody holds its lock.
TEST_F(KvVstTest, AKilledHeadlessHostsInstanceNumberIsClearedByTheNextInstance)
{
    // mkdtemp writes the folder's real name over the X's, so this has to be a writable array, and
    // the path may be read from it only afterwards.
    char pattern[] = "/tmp/kv-runtime-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path runtime = pattern;
    const std::filesystem::path numbers = runtime / "korvane-names";
    // The runtime folder of the test's own, put back and removed however the test ends.
    struct Runtime
    {
        explicit Runtime(const std::filesystem::path& folder) : folder(folder)
        {
            const char* before = std::getenv("XDG_RUNTIME_DIR");
            had = before != nullptr;
            // The value is copied, because the pointer from getenv may no longer be valid once
            // setenv has changed the variable.
            old = had ? before : "";
            ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        }
        ~Runtime()
        {
            if (had)
                ::setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
            // The overload with an error code does not throw, which matters in a destructor: it
            // also runs when a failed assertion leaves the test early.
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        std::filesystem::path folder;
        std::string old;
        bool had = false;
    } scope(runtime);

    std::vector<uint8_t> archive = ToneProject();
    ScrambleResourceBytes(archive.data(), archive.size());
    const std::string copy = (runtime / "Tone.so").string();
    ASSERT_TRUE(WriteLibraryWithResources(KV_PLUGIN_PATH, copy,
                                          {{kProjectResourceType, kProjectResourceId, std::move(archive)}}));
    // Everything made before the fork: the child only execs.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
    {
        // Leaving out DISPLAY is what makes the child a host without a display.
        if (std::strncmp(*e, "DISPLAY=", 8) != 0)
            environment.emplace_back(*e);
    }
    std::vector<char*> envp;
    // These pointers lead into the strings, so the list must be complete before the first is
    // taken: a later insertion could move the strings and leave the pointers dangling. execve also
    // needs the null at the end.
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string output = (runtime / "out.wav").string();
    // 600 seconds in real time are ten times the deadline below, so the host is still holding its
    // instance when the kill comes.
    const char* argv[] = {KV_KVHOST_PATH, copy.c_str(), "-o",         output.c_str(),
                          "--seconds",    "600",        "--realtime", nullptr};
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    // After a fork in a process with threads, the child may find locks held by threads it does not
    // have, so it makes only system calls until execve. If that fails, _exit leaves without
    // running the test process's own exit handlers.
    if (host == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
        ::_exit(127);
    }
    const auto numberFiles = [&]
    {
        std::vector<std::string> names;
        // Until the host has made its first number file the folder may not exist; the error code
        // turns that into an empty list instead of an exception.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(numbers, ignored))
        {
            // Only names whose first dash stands after exactly sixteen characters count as number
            // files; other files in the folder are passed over.
            if (entry.path().filename().string().find('-') == 16)
                names.push_back(entry.path().string());
        }
        return names;
    };
    // Only against hanging: a busy machine may take seconds to start the host.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // The wait ends when a file appears, when the deadline passes or when the host exits by
    // itself; waitpid with WNOHANG returns 0 only while the child is still running.
    while (numberFiles().empty() && std::chrono::steady_clock::now() < deadline &&
           ::waitpid(host, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> killed = numberFiles();
    ::kill(host, SIGKILL);
    ::waitpid(host, &status, 0);
    ASSERT_EQ(killed.size(), 1u) << "the headless host's instance took a number";
    // SIGKILL cannot be caught, so the host had no chance to remove its file. The system does
    // release a dead process's file locks, and that is how the next instance can tell the file is
    // abandoned.
    EXPECT_TRUE(std::filesystem::exists(killed[0])) << "left behind by the killed host";

    {
        BoundFile file(ToneProject());
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        EXPECT_FALSE(std::filesystem::exists(killed[0]));
        EXPECT_EQ(numberFiles().size(), 1u) << "this instance's own";
    }
    // An instance destroyed in the normal way removes its own file, so the folder holds no number
    // once the scope has ended.
    EXPECT_TRUE(numberFiles().empty());
}
#endif
