/*
 * Feeds raw MIDI bytes and host time records to ug_patch_automator and checks the automation ids
 * and values it sends. TestAutomator returns its own recorder as the patch host, which keeps
 * parameter automation in calls, tempo and song position in values, and program changes in
 * programs. In the RPN and NRPN tests the order of messages matters, because the selected
 * parameter number and its value carry over from one message to the next. The last two tests check
 * timing in whole blocks and sample offsets.
 */
#include "modules/automation/ug_patch_automator.h"

#include "platform/vst/VstAbi.h"
#include "presets/PresetsTestSupport.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class TestAutomator : public ug_patch_automator
{
public:
    IDspPatchManager* PatchHost() override { return &manager; }
    void Midi(std::vector<uint8_t> bytes) { OnMidiData(static_cast<int32_t>(bytes.size()), bytes.data()); }
    RecordingDspPatchManager manager;
};

constexpr float k1Over127 = 1.0f / 127.0f;
} // namespace

TEST(ug_patch_automator, NotesBecomeGatePitchAndVelocity)
{
    TestAutomator a;
    a.Midi({0x90, 69, 127});
    ASSERT_EQ(a.manager.calls.size(), 3u);
    EXPECT_EQ(a.manager.calls[0].id, 0x14000000 | 69);
    EXPECT_EQ(a.manager.calls[0].value, 1.0f);
    EXPECT_EQ(a.manager.calls[1].id, 0x13000000 | 69);
    EXPECT_FLOAT_EQ(a.manager.calls[1].value, 0.5f); // key 69 untuned: 5 V
    EXPECT_EQ(a.manager.calls[2].id, 0x15000000 | 69);
    EXPECT_FLOAT_EQ(a.manager.calls[2].value, 1.0f);

    // A note-on with velocity 0 is a note-off.
    a.manager.calls.clear();
    a.Midi({0x90, 60, 0});
    // The release velocity goes out before the gate closes, and no pitch is sent, so there are two
    // calls where a note-on makes three.
    ASSERT_EQ(a.manager.calls.size(), 2u);
    EXPECT_EQ(a.manager.calls[0].id, 0x16000000 | 60);
    EXPECT_EQ(a.manager.calls[0].value, 0.0f);
    EXPECT_EQ(a.manager.calls[1].id, 0x14000000 | 60);
    EXPECT_EQ(a.manager.calls[1].value, 0.0f);
}

TEST(ug_patch_automator, ControllersAndChannelMessages)
{
    // Controller values are scaled through 14 bits: 64 becomes 64 * 128 = 8192 of 16256, and since
    // 16256 is 127 * 128 the result equals 64/127, with 127 reaching exactly 1. Data entry and
    // pitch bend divide by 16383 instead.
    struct Case
    {
        std::vector<uint8_t> message;
        int32_t id;
        float value;
    } cases[] = {
        {{0xB0, 7, 127}, 0x02000007, 1.0f},           {{0xB0, 7, 64}, 0x02000007, 64 * 128.0f / 16256.0f},
        {{0xB0, 38, 5}, 0x02000006, 5.0f / 16383.0f}, // data entry without a selected parameter
        {{0xD0, 100}, 0x07000000, 100 * k1Over127},   {{0xE0, 0x7F, 0x7F}, 0x06000000, 1.0f},
        {{0xA0, 10, 127}, 0x17000000 | 10, 1.0f},
    };
    for (const Case& c : cases)
    {
        // A fresh automator for each case, so no state from one message can affect the next.
        TestAutomator a;
        a.Midi(c.message);
        ASSERT_FALSE(a.manager.calls.empty()) << int(c.message[0]);
        EXPECT_EQ(a.manager.calls[0].id, c.id) << int(c.message[0]);
        EXPECT_FLOAT_EQ(a.manager.calls[0].value, c.value) << int(c.message[0]);
    }
}

TEST(ug_patch_automator, RpnDataEntrySendsFourteenBitValue)
{
    TestAutomator a;
    a.Midi({0xB0, 101, 0});
    a.Midi({0xB0, 100, 0});
    EXPECT_TRUE(a.manager.calls.empty());
    // Selecting the parameter sends nothing; each data entry byte does. The high byte gives 2 *
    // 128 = 256 at once, and the low byte 0 leaves it at 256, so both calls carry the same value.
    a.Midi({0xB0, 6, 2});
    a.Midi({0xB0, 38, 0});
    ASSERT_EQ(a.manager.calls.size(), 2u);
    for (const auto& call : a.manager.calls)
    {
        EXPECT_EQ(call.id, 0x03000000);
        EXPECT_FLOAT_EQ(call.value, 256.0f / 16383.0f);
    }
}

TEST(ug_patch_automator, NrpnAfterRpnTakesDataEntryAndRpnValueIsRemembered)
{
    TestAutomator a;
    a.Midi({0xB0, 101, 0});
    a.Midi({0xB0, 100, 1});
    a.Midi({0xB0, 6, 3});
    a.Midi({0xB0, 99, 2});
    a.Midi({0xB0, 98, 0x23});
    a.Midi({0xB0, 6, 1});
    ASSERT_EQ(a.manager.calls.size(), 2u);
    // The NRPN number joins two 7-bit halves: 2 * 128 + 0x23 = 0x123. Its data entry of 1 gives 1
    // * 128, untouched by the 3 entered for the RPN before it.
    EXPECT_EQ(a.manager.calls[1].id, 0x04000000 | 0x123);
    EXPECT_FLOAT_EQ(a.manager.calls[1].value, 128.0f / 16383.0f);
    // Back to the RPN: its 14-bit value was kept, so a low byte completes it.
    a.Midi({0xB0, 101, 0});
    a.Midi({0xB0, 100, 1});
    a.Midi({0xB0, 38, 1});
    EXPECT_EQ(a.manager.calls.back().id, 0x03000001);
    EXPECT_FLOAT_EQ(a.manager.calls.back().value, (3 * 128 + 1) / 16383.0f);
}

TEST(ug_patch_automator, AllNotesOffSendsItsOwnAutomationThenReleasesEveryKey)
{
    TestAutomator a;
    a.Midi({0xB0, 123, 0});
    // One call for controller 123 itself, then a release velocity and a gate for each of the 128
    // keys, 257 in all. The velocity expected below is 64/127.
    ASSERT_EQ(a.manager.calls.size(), 1u + 2 * 128);
    EXPECT_EQ(a.manager.calls[0].id, 0x02000000 | 123);
    EXPECT_EQ(a.manager.calls[1].id, 0x16000000);
    EXPECT_FLOAT_EQ(a.manager.calls[1].value, 0.503937f);
    EXPECT_EQ(a.manager.calls[2].id, 0x14000000);
    EXPECT_EQ(a.manager.calls.back().id, 0x14000000 | 127);
}

TEST(ug_patch_automator, ProgramChangeBelowTheProgramCountOnly)
{
    TestAutomator a;
    // Programs count from 0, so with 16 of them 15 is the last one accepted and 16 is dropped.
    a.SetProgramCount(16);
    a.Midi({0xC0, 15});
    a.Midi({0xC0, 16});
    EXPECT_EQ(a.manager.programs, std::vector<int32_t>{15});
}

TEST(ug_patch_automator, SysexMakerValueAndReleaseByKey)
{
    TestAutomator a;
    a.Midi({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0xFF, 0x42, 0xF7});
    ASSERT_EQ(a.manager.calls.size(), 1u);
    EXPECT_EQ(a.manager.calls[0].id, 0x05000000);
    EXPECT_FLOAT_EQ(a.manager.calls[0].value, 1.0f);
    // Too short for its fields, or a key above 127: nothing happens and nothing past the end is read.
    a.Midi({0xF0, 0x41});
    // 0xC8 is 200, beyond the last key 127. The count must stay at the one call made by the first
    // message.
    a.Midi({0xF0, 0x7F, 0x00, 0x0A, 0x00, 0x00, 0xC8, 0x78});
    a.Midi({0xF0, 0x7F, 0x00, 0x0A});
    EXPECT_EQ(a.manager.calls.size(), 1u);
}

TEST(ug_patch_automator, PumpPeriodIsWholeBlocksBelowTenMilliseconds)
{
    // Ten milliseconds at 44100 Hz are 441 samples, which hold four whole blocks of 96, or 384. An
    // exact fit counts in full (480 is 15 blocks of 32), and where not even one block fits, as
    // with 80 samples against 96, the period is one block.
    EXPECT_EQ(ug_patch_automator::PumpPeriod(44100.0f, 96), 384);
    EXPECT_EQ(ug_patch_automator::PumpPeriod(8000.0f, 96), 96);
    EXPECT_EQ(ug_patch_automator::PumpPeriod(48000.0f, 32), 480);
    EXPECT_EQ(ug_patch_automator::PumpPeriod(96000.0f, 4096), 4096);
}

TEST(ug_patch_automator, HostTimeFirstCallSendsTempoAndTransportThenPulsesEverySixteenth)
{
    ModuleTestBench bench(48000.0f, 512);
    auto& a = bench.Add<TestAutomator>();
    bench.Start();
    VstTimeInfo info{};
    info.tempo = 120.0;
    info.flags = kVstTransportPlaying;
    info.ppqPos = 0.125; // half way through the first sixteenth: the next one is 3000 samples away
    a.OnHostTimeInfo(info);
    ASSERT_EQ(a.manager.values.size(), 2u);
    EXPECT_EQ(a.manager.values[0].id, 0x08000000);
    EXPECT_EQ(a.manager.values[0].value, 120.0f);
    ASSERT_EQ(a.manager.calls.size(), 1u);
    EXPECT_EQ(a.manager.calls[0].id, 0x09000000);
    EXPECT_EQ(a.manager.calls[0].value, 1.0f);
    // At 120 beats a minute a quarter note lasts 24000 samples at 48000 Hz, so a sixteenth lasts
    // 6000.
    EXPECT_EQ(a.pulsePeriod, 6000.0f);
    EXPECT_EQ(a.manager.values[1].id, 0x0A000000);

    // At 512 samples per block a song-position message falls only into the block the countdown ends in.
    a.manager.values.clear();
    std::vector<int> blocksWithPulse;
    for (int block = 0; block < 24; ++block)
    {
        const size_t before = a.manager.values.size();
        a.PulseProcess(0, 512);
        if (a.manager.values.size() != before)
            blocksWithPulse.push_back(block);
    }
    // Pulses fall 3000 and 9000 samples in: 3000 / 512 lies in block 5 and 9000 / 512 in block 17.
    // The third, at 15000, is past the 24 blocks run here.
    EXPECT_EQ(blocksWithPulse, (std::vector<int>{5, 17}));
    ASSERT_EQ(a.manager.values.size(), 2u);
    // The event carries its exact place in the block, 440 samples in, not the block start. The
    // positions below are in quarter notes, a quarter of one for each sixteenth.
    EXPECT_EQ(a.manager.values[0].time - a.clock, 3000 - 5 * 512);
    EXPECT_FLOAT_EQ(a.manager.values[0].value, 1 * 0.25f);
    EXPECT_FLOAT_EQ(a.manager.values[1].value, 2 * 0.25f);

    // A later call with the same tempo and state sends only the position.
    a.manager.calls.clear();
    a.manager.values.clear();
    a.OnHostTimeInfo(info);
    EXPECT_TRUE(a.manager.calls.empty());
    ASSERT_EQ(a.manager.values.size(), 1u);
    EXPECT_EQ(a.manager.values[0].id, 0x0A000000);
}
