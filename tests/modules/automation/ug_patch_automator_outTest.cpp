/*
 * Checks the MIDI bytes that ug_patch_automator_out makes from normalized parameter values.
 * OutputFixture puts the module on a bench, Send passes it one parameter change, and Sent runs a
 * block and collects the MIDI events heard on its output pin. The top byte of an id selects the
 * kind of message and the low bits carry the controller, key or parameter number. A caller's cell
 * remembers the last encoded value between sends, which is how repeats are suppressed; BuildSysex
 * is tested directly, without the bench.
 */
#include "modules/automation/ug_patch_automator_out.h"

#include "engine/DspEvent.h"
#include "modules/automation/ug_patch_automator.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

struct OutputFixture
{
    OutputFixture()
    {
        out = &bench.Add<ug_patch_automator_out>();
        bench.Record(*out, L"MIDI Out");
        bench.Start();
    }
    std::vector<Bytes> Sent()
    {
        // Events only reach the recorder when the bench runs, so one block is rendered before
        // reading them.
        bench.Run(64);
        std::vector<Bytes> list;
        for (const auto& heard : bench.Events(*out, L"MIDI Out"))
        {
            if (heard.type == UET_EVENT_MIDI)
                list.push_back(heard.bytes);
        }
        return list;
    }
    void Send(float value, int32_t id, const std::wstring& sysex = L"", int32_t key = -1,
              int32_t* cell = nullptr)
    {
        // Without a cell from the caller the last value starts as kNoValue, so the send cannot be
        // taken for a repeat. A negative key means the low seven bits of the id.
        int32_t fresh = ug_patch_automator_out::kNoValue;
        out->SendParameterAsMidi(value, key < 0 ? (id & 0x7F) : key, id, sysex, false,
                                 cell != nullptr ? cell : &fresh);
    }
    ModuleTestBench bench{44100.0f, 64};
    ug_patch_automator_out* out = nullptr;
};
} // namespace

TEST(ug_patch_automator_out, SysexTemplateWithValueAndChecksum)
{
    int32_t last = 0;
    const Bytes bytes =
        ug_patch_automator_out::BuildSysex(L"F0 41 10 42 12 40 00 7F vv SS F7", 1.0f, 0, last);
    // The value 1.0 fills vv with 0x7F. The checksum covers 40 00 7F 7F: their sum is 0x13E, its
    // low seven bits are 0x3E, and 0x80 - 0x3E = 0x42.
    EXPECT_EQ(bytes, (Bytes{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7}));
    EXPECT_EQ(last, 127);
}

TEST(ug_patch_automator_out, SysexTemplateLettersAndLimits)
{
    int32_t last = 0;
    // MM and LL: the two 7-bit halves of the 14-bit value; Bm: the channel in the low nibble.
    EXPECT_EQ(ug_patch_automator_out::BuildSysex(L"MM LL Bm", 0.5f, 4, last), (Bytes{0x40, 0x00, 0xB4}));
    // 0.5 * 16383 = 8191.5 rounds up to 8192, which splits into 0x40 and 0x00.
    EXPECT_EQ(last, 8192);
    // A template that yields no byte also resets the last value to kNoValue. The long one below,
    // of 70 bytes, is cut to 64.
    EXPECT_EQ(ug_patch_automator_out::BuildSysex(L"f xyz", 0.5f, 0, last), Bytes{});
    EXPECT_EQ(last, ug_patch_automator_out::kNoValue);
    std::wstring longTemplate;
    for (int i = 0; i < 70; ++i)
        longTemplate += L"11 ";
    EXPECT_EQ(ug_patch_automator_out::BuildSysex(longTemplate, 0.0f, 0, last).size(), 64u);
}

TEST(ug_patch_automator_out, NrpnSelectsOnceThenSendsDataEntryPairs)
{
    OutputFixture f;
    int32_t cell = ug_patch_automator_out::kNoValue;
    f.Send(0.5f, 0x04000000 | 0x0123, L"", 0x23, &cell);
    f.Send(1.0f, 0x04000000 | 0x0123, L"", 0x23, &cell);
    const std::vector<Bytes> sent = f.Sent();
    // The number 0x123 splits into 2 and 0x23 and is selected only for the first send. The values
    // 8192 and 16383 then go out as high and low halves.
    const std::vector<Bytes> expected = {
        {0xB0, 99, 0x02}, {0xB0, 98, 0x23}, {0xB0, 6, 0x40},
        {0xB0, 38, 0x00}, {0xB0, 6, 0x7F},  {0xB0, 38, 0x7F},
    };
    EXPECT_EQ(sent, expected);
}

TEST(ug_patch_automator_out, ControllerRepeatedAtTheSameEncodedValueSendsOnce)
{
    OutputFixture f;
    int32_t cell = ug_patch_automator_out::kNoValue;
    f.Send(0.5f, 0x02000007, L"", -1, &cell);
    // 0.5 * 127 = 63.5 and 0.501 * 127 = 63.6 both encode as 64, and the comparison is on the
    // encoded value, so the second send is dropped.
    f.Send(0.501f, 0x02000007, L"", -1, &cell);
    EXPECT_EQ(f.Sent(), (std::vector<Bytes>{{0xB0, 7, 64}}));
}

TEST(ug_patch_automator_out, RefreshWithoutSendAllSendsNothing)
{
    OutputFixture f;
    ug_patch_automator automator;
    f.out->SetAutomator(&automator);
    int32_t cell = ug_patch_automator_out::kNoValue;
    f.out->SendParameterAsMidi(1.0f, 7, 0x02000007, L"", true, &cell);
    EXPECT_TRUE(f.Sent().empty());
    automator.sendAll = true;
    f.out->SendParameterAsMidi(1.0f, 7, 0x02000007, L"", true, &cell);
    EXPECT_EQ(f.Sent().size(), 1u);
}

TEST(ug_patch_automator_out, ChannelsOfControllersAndProgramChanges)
{
    OutputFixture f;
    f.Send(1.0f, 0x02000001);
    f.out->SetMidiChannel(4);
    f.Send(1.0f, 0x02000002);
    f.out->SendProgramChange(9);
    // The controllers follow the channel set before each send, while the program change is
    // expected on channel 0 even after SetMidiChannel(4).
    EXPECT_EQ(f.Sent(), (std::vector<Bytes>{{0xB0, 1, 127}, {0xB4, 2, 127}, {0xC0, 9, 0}}));
}

TEST(ug_patch_automator_out, EncodingsOfTheOtherTypes)
{
    OutputFixture f;
    f.Send(1.0f, 0x14000000 | 60, L"", 60); // gate with the default tables: note 60, velocity 64
    f.Send(0.0f, 0x14000000 | 60, L"", 60);
    f.Send(1.0f, 0x06000000);
    int32_t pressure = ug_patch_automator_out::kNoValue;
    f.Send(0.5f, 0x07000000, L"", -1, &pressure);
    f.Send(0.5f, 0x07000000, L"", -1, &pressure);
    f.Send(1.0f, 0x17000000 | 5, L"", 5);
    f.Send(1.0f, 0x05000000, L"F0 vv F7");
    f.Send(1.0f, 0x08000000); // tempo: no MIDI form
    // Eight sends give six messages: the second pressure repeats the value in its cell, and tempo
    // produces nothing. Pitch bend sends its low half first.
    const std::vector<Bytes> expected = {
        {0x90, 60, 64}, {0x80, 60, 64}, {0xE0, 0x7F, 0x7F}, {0xD0, 64, 0}, {0xA0, 5, 127}, {0xF0, 0x7F, 0xF7},
    };
    EXPECT_EQ(f.Sent(), expected);
}

TEST(ug_patch_automator_out, HalvesOfFourteenBitControllersAndRegisteredParameterNumbers)
{
    OutputFixture f;
    // The high half of a pair sent as a plain controller is followed by its low half at zero.
    f.Send(1.0f, 0x02000006);
    f.Send(1.0f, 0x02000063);
    f.Send(1.0f, 0x02000065);
    // A registered parameter number selects through 101/100, then data entry 6/38.
    f.Send(0.5f, 0x03000000 | 0x0085, L"", 0x05);
    // The parameter number 0x85 is 1 * 128 + 5, so 101 carries 1 and 100 carries 5.
    const std::vector<Bytes> expected = {
        {0xB0, 6, 127}, {0xB0, 38, 0},  {0xB0, 99, 127}, {0xB0, 98, 0}, {0xB0, 101, 127},
        {0xB0, 100, 0}, {0xB0, 101, 1}, {0xB0, 100, 5},  {0xB0, 6, 64}, {0xB0, 38, 0},
    };
    EXPECT_EQ(f.Sent(), expected);
}

TEST(ug_patch_automator_out, VoiceNotesTakeTheirPitchAndVelocityAndEveryKindTheChannel)
{
    OutputFixture f;
    f.out->SetMidiChannel(2);
    f.Send(62.0f / 127.0f, 0x13000000 | 10, L"", 10); // key 10 plays note 62
    f.Send(1.0f, 0x15000000 | 62, L"", 62);           // note 62 starts at velocity 127
    f.Send(0.0f, 0x16000000 | 62, L"", 62);           // and ends at velocity 0
    f.Send(1.0f, 0x14000000 | 10, L"", 10);
    f.Send(0.0f, 0x14000000 | 10, L"", 10);
    f.Send(0.0f, 0x06000000);
    f.Send(1.0f, 0x07000000);
    f.Send(0.5f, 0x17000000 | 10, L"", 10);
    f.Send(1.0f, 0x05000000, L"F0 Bm F7");
    // The pitch and the two velocities send nothing by themselves; the gates use them. Velocities
    // are looked up by the sounding note 62, not by key 10, while key pressure still goes out with
    // key 10.
    const std::vector<Bytes> expected = {
        {0x92, 62, 127}, {0x82, 62, 0}, {0xE2, 0, 0}, {0xD2, 127, 0}, {0xA2, 10, 64}, {0xF0, 0xB2, 0xF7},
    };
    EXPECT_EQ(f.Sent(), expected);
}
