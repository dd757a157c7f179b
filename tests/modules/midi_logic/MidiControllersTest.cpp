/*
 * Checks the module that turns MIDI controllers, channel pressure and pitch bend into six output
 * levels. The tests cover its pin table, the scaled value each output settles on, the straight
 * ramp leading there, and the sleep that follows once nothing moves. Controller numbers are
 * written straight into controllerNumber after a first short run, and messages are then sent at
 * absolute sample times later than that run.
 */
#include "modules/midi_logic/ug_midi_controllers.h"

#include "core/Datatype.h"
#include "engine/MidiHelpers.h"
#include "engine/UPlug.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Pin = ug_midi_controllers::Pin;

namespace
{
// The settled level of an output: the last sample of its block once the ramp has held.
float Settled(ug_midi_controllers& module, int pin)
{
    // Reading by pin index keeps the four outputs named "Controller" apart, which a lookup by name
    // could not do. The value counts as settled only if the caller has run past the end of the
    // ramp.
    const float* samples = module.pins[pin]->GetSamplePtr();
    return samples[module.master->BlockSize() - 1];
}
} // namespace

TEST(ug_midi_controllers, PinTableAndRegistration)
{
    ug_midi_controllers module;
    const std::wstring help = L"Choose which MIDI controller you want converted to a Voltage output";
    const std::wstring list = MidiControllerListText();
    ExpectPinTable(module, {
                               {L"MIDI In", 0, DT_MIDI, L"0", L"", 0, L""},
                               {L"Channel", 0, DT_ENUM, L"-1", kMidiChannelList, 0x3, L"MIDI Channel"},
                               {L"Type", 0, DT_ENUM, L"1", list, 0x1, help},
                               {L"Type", 0, DT_ENUM, L"2", list, 0x1, help},
                               {L"Type", 0, DT_ENUM, L"3", list, 0x1, help},
                               {L"Type", 0, DT_ENUM, L"4", list, 0x1, help},
                               {L"Aftertouch", 1, DT_AUDIO, L"", L"", 0, L""},
                               {L"Bender", 1, DT_AUDIO, L"", L"", 0, L""},
                               {L"Controller", 1, DT_AUDIO, L"", L"", 0, L""},
                               {L"Controller", 1, DT_AUDIO, L"", L"", 0, L""},
                               {L"Controller", 1, DT_AUDIO, L"", L"", 0, L""},
                               {L"Controller", 1, DT_AUDIO, L"", L"", 0, L""},
                           });
    // The pin rows above take their list from MidiControllerListText itself, so this pins the
    // start of the text independently. With a start position of 0, rfind can match only at the
    // beginning, which makes it a prefix test.
    EXPECT_EQ(list.rfind(L"<none>=-1,0 - Bank Select,1 - Mod Wheel,", 0), 0u);
    EXPECT_EQ(ug_midi_controllers::kRegistration.nameStringId, 431);
    EXPECT_EQ(ug_midi_controllers::kRegistration.groupStringId, 292);
    EXPECT_EQ(ug_midi_controllers::kRegistration.flags, 0x1100u);
}

TEST(ug_midi_controllers, OutputsSettleOnTheScaledValues)
{
    // Full scale is the upper seven bits alone: 127 * 128 = 16256 gives 1.0. Adding a low part of
    // 127 makes 16383, so the level ends slightly above 1, at about 1.0078.
    constexpr float kFull14 = 16383.0f / 16256.0f;
    struct Message
    {
        int64_t time;
        std::vector<uint8_t> bytes;
    };
    struct Case
    {
        const char* what;
        // Entry k selects the controller for output "Controller" k + 1; -1 stands for none.
        std::array<int16_t, 4> types;
        // -1 accepts every channel. Other values count from 0 like the low nibble of the status
        // byte, so 1 matches 0xB1 and not 0xB0.
        int16_t channel;
        std::vector<Message> messages;
        // Controllers 0 to 31 take their low part from the number 32 higher, so 7 pairs with 39
        // (0x27). Selections from 32 up have no partner: 40 must ignore 72 (0x48), and 32 must
        // ignore 64 (0x40). The none case sends controller 31 because -1 + 32 would hit it if -1
        // were paired like a real number. Bender values are (low + 128 * high - 8192) / 8192,
        // which puts the centre at 0, the bottom at -1 and the top just short of 1.
        std::array<float, 6> expected; // Aftertouch, Bender, Controller 1 to 4
    } cases[] = {
        {"controller 7 sets the upper bits",
         {7, 2, 3, 4},
         -1,
         {{100, {0xB0, 0x07, 0x7F}}},
         {0, 0, 1.0f, 0, 0, 0}},
        {"then its low part 39 adds the lower bits",
         {7, 2, 3, 4},
         -1,
         {{100, {0xB0, 0x07, 0x7F}}, {1000, {0xB0, 0x27, 0x7F}}},
         {0, 0, kFull14, 0, 0, 0}},
        {"low part alone", {7, 2, 3, 4}, -1, {{100, {0xB0, 0x27, 0x40}}}, {0, 0, 64.0f / 16256.0f, 0, 0, 0}},
        {"bank select pairs with 32",
         {0, 2, 3, 4},
         -1,
         {{100, {0xB0, 0x20, 0x7F}}},
         {0, 0, 127.0f / 16256.0f, 0, 0, 0}},
        {"controller 31 pairs with 63",
         {31, 2, 3, 4},
         -1,
         {{100, {0xB0, 0x3F, 0x05}}},
         {0, 0, 5.0f / 16256.0f, 0, 0, 0}},
        {"a low-part controller sets the upper bits",
         {40, 2, 3, 4},
         -1,
         {{100, {0xB0, 0x28, 0x7F}}, {1000, {0xB0, 0x48, 0x7F}}},
         {0, 0, 1.0f, 0, 0, 0}},
        {"controller 32 takes no low part from the hold pedal",
         {32, 2, 3, 4},
         -1,
         {{100, {0xB0, 0x40, 0x7F}}},
         {0, 0, 0, 0, 0, 0}},
        {"none never follows controller 31 as its low part",
         {-1, -1, -1, -1},
         -1,
         {{100, {0xB0, 0x1F, 0x7F}}, {200, {0xB0, 0x00, 0x7F}}, {300, {0xB0, 0x7F, 0x7F}}},
         {0, 0, 0, 0, 0, 0}},
        {"two outputs on one controller both follow",
         {1, 11, 1, 4},
         -1,
         {{100, {0xB0, 0x01, 0x40}}},
         {0, 0, 64.0f / 127.0f, 0, 64.0f / 127.0f, 0}},
        {"each output its own controller",
         {1, 2, 3, 4},
         -1,
         {{100, {0xB0, 0x04, 0x7F}}, {120, {0xB0, 0x02, 0x20}}},
         {0, 0, 0, 32.0f / 127.0f, 0, 1.0f}},
        {"bender centre", {1, 2, 3, 4}, -1, {{100, {0xE0, 0x00, 0x40}}}, {0, 0, 0, 0, 0, 0}},
        {"bender bottom", {1, 2, 3, 4}, -1, {{100, {0xE0, 0x00, 0x00}}}, {0, -1.0f, 0, 0, 0, 0}},
        {"bender top", {1, 2, 3, 4}, -1, {{100, {0xE0, 0x7F, 0x7F}}}, {0, 8191.0f / 8192.0f, 0, 0, 0, 0}},
        {"channel pressure", {1, 2, 3, 4}, -1, {{100, {0xD0, 0x7F}}}, {1.0f, 0, 0, 0, 0, 0}},
        {"other channel changes nothing",
         {7, 2, 3, 4},
         1,
         {{100, {0xB0, 0x07, 0x7F}}, {110, {0xD0, 0x7F}}, {120, {0xE0, 0x00, 0x00}}},
         {0, 0, 0, 0, 0, 0}},
        {"its own channel",
         {7, 2, 3, 4},
         1,
         {{100, {0xB1, 0x07, 0x7F}}, {110, {0xD1, 0x40}}},
         {64.0f / 127.0f, 0, 1.0f, 0, 0, 0}},
        {"other messages are ignored",
         {7, 2, 3, 4},
         -1,
         {{100, {0x90, 0x07, 0x7F}}, {110, {0xA0, 0x07, 0x7F}}, {120, {0xC0, 0x07}}},
         {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModuleTestBench bench;
        auto& module = bench.Add<ug_midi_controllers>();
        bench.SetInput(module, L"Channel", c.channel);
        // The four "Type" pins share a name: set after the defaults have been applied.
        bench.Run(64);
        // Writing the field directly reaches each of the four selections, and doing so before
        // SendMidi makes them apply to every message of the case.
        for (int k = 0; k < 4; ++k)
        {
            module.controllerNumber[k] = c.types[k];
        }
        for (const Message& m : c.messages)
        {
            bench.SendMidi(module, L"MIDI In", m.bytes, m.time);
        }
        // The latest message is at 1000, which leaves more than 3000 samples for its ramp to
        // finish before the levels are read.
        bench.Run(4096);
        const int outputs[6] = {Pin::kAftertouch,  Pin::kBender,      Pin::kController1,
                                Pin::kController2, Pin::kController3, Pin::kController4};
        for (int k = 0; k < 6; ++k)
        {
            // All six outputs are compared, so a message that leaks into an output it does not
            // belong to fails as well.
            EXPECT_FLOAT_EQ(Settled(module, outputs[k]), c.expected[k]) << "output " << k;
        }
    }
}

TEST(ug_midi_controllers, GlidesInAStraightLineOverASixtiethOfASecond)
{
    struct Case
    {
        float rate;
        // Ramp length in samples, a sixtieth of the rate: 44100 / 60 = 735 and 48000 / 60 = 800.
        int32_t duration;
    } cases[] = {{44100.0f, 735}, {48000.0f, 800}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ModuleTestBench bench(c.rate, 512);
        auto& module = bench.Add<ug_midi_controllers>();
        bench.Record(module, L"Controller");
        bench.Run(64);
        // Recording by the shared name "Controller" is matched with selection 0, the first of the
        // four outputs.
        module.controllerNumber[0] = 7;
        constexpr int64_t kAt = 100;
        bench.SendMidi(module, L"MIDI In", {0xB0, 0x07, 0x7F}, kAt);
        bench.Run(4096);
        const auto out = bench.Output(module, L"Controller");
        EXPECT_EQ(out[kAt - 1], 0.0f);
        // The ramp takes its first step on the message's own sample, so sample kAt + n - 1 holds n
        // / duration.
        EXPECT_NEAR(out[kAt], 1.0f / c.duration, 1e-6);
        // With 735 samples, step 367 gives 367 / 735 = 0.4993; the tolerance of 1e-3 allows for
        // the halved odd length.
        EXPECT_NEAR(out[kAt + c.duration / 2 - 1], 0.5f, 1e-3);
        EXPECT_LT(out[kAt + c.duration - 2], 1.0f);
        // The last step must land on exactly 1, with no rounding error left over, and the one
        // before it must still be below.
        EXPECT_EQ(out[kAt + c.duration - 1], 1.0f);
        EXPECT_EQ(out.back(), 1.0f);
    }
}

TEST(ug_midi_controllers, SleepsOnceEveryOutputHasSettledAndWakesForTheNextMessage)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& module = bench.Add<ug_midi_controllers>();
    bench.Record(module, L"Bender");
    bench.Run(2048);
    EXPECT_TRUE(module.asleep);
    // 2100 falls inside the next 512 samples, which end at 2560. The 735-sample ramp lasts until
    // about 2835, so the module must still be awake after that run.
    bench.SendMidi(module, L"MIDI In", {0xE0, 0x00, 0x60}, 2100);
    bench.Run(512);
    EXPECT_FALSE(module.asleep);
    bench.Run(2048);
    EXPECT_TRUE(module.asleep);
    const auto out = bench.Output(module, L"Bender");
    // High byte 0x60 is 96, and 96 * 128 = 12288; less the centre of 8192 that is 4096 / 8192 =
    // 0.5.
    EXPECT_FLOAT_EQ(out.back(), 0.5f);
}
