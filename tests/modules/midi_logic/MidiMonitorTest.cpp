/*
 * Checks the text the MIDI monitor prints, first on bare bytes through FormatMidi and Line, then
 * through a bench engine. In the engine tests MIDI enters at given samples, the monitor posts prnt
 * messages, and PrintedTexts picks out those carrying the monitor's handle. The expected strings
 * are exact, so spacing, number width and line ends are all part of what is checked.
 */
#include "modules/midi_logic/ug_midi_monitor.h"

#include "core/Datatype.h"
#include "engine/queues/QueueMessageHeader.h"
#include "modules/midi_logic/ug_midi_keyboard.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// The length travels beside the pointer, so an empty vector arrives as length 0 and must still
// give a line. FormatMidi fills the caller's Line, which is new for each call.
std::u16string Describe(const std::vector<uint8_t>& bytes)
{
    ug_midi_monitor::Line line;
    ug_midi_monitor::FormatMidi(static_cast<int32_t>(bytes.size()), bytes.data(), line);
    return line.ToString();
}

// The handle test matters once a bench holds several modules. Texts keep the order in which the
// bench lists its messages, so callers can compare sequence as well as content.
std::vector<std::wstring> PrintedTexts(const ModuleTestBench& bench, const ug_base& module)
{
    std::vector<std::wstring> texts;
    for (const auto& message : bench.Messages())
    {
        if (message.id == QueueMessageId::prnt && message.handle == module.handle)
        {
            texts.push_back(message.Text());
        }
    }
    return texts;
}
} // namespace

TEST(ug_midi_monitor, PinTableAndRegistration)
{
    ug_midi_monitor monitor;
    // Rows are compared by position, so their order here is the pin order.
    ExpectPinTable(monitor, {
                                {L"MIDI In", 0, DT_MIDI, L"", L"", 0, L"MIDI Input Plug"},
                                {L"Channel", 0, DT_ENUM, L"-1", kMidiChannelList, 0x3, L"MIDI Channel"},
                            });
    EXPECT_EQ(ug_midi_monitor::kRegistration.nameStringId, 477);
    EXPECT_EQ(ug_midi_monitor::kRegistration.groupStringId, 150);
    EXPECT_EQ(ug_midi_monitor::kRegistration.flags, 0x1180u);
}

TEST(ug_midi_monitor, DescribesEachKindOfMessage)
{
    // The low nibble of the status prints as channel plus one: 0x8F is C16. Data bytes lose their
    // top bit, so controller 0xC7 with value 0xE4 reads as CC71:100. Bender joins both data bytes
    // and subtracts 8192: 00 60 is 0x60 * 128 - 8192 = 4096, and 4096 / 8192 gives 0.5. System
    // exclusive shows at most ten bytes, with dots only when more follow: the ten-byte case has
    // none, the twelve-byte case does.
    struct Case
    {
        std::vector<uint8_t> bytes;
        std::u16string line; // without its final line end
    } cases[] = {
        {{0x90, 0x3C, 0x64}, u"C1 Note On  (60,100)"},
        {{0x91, 0x3C, 0x00}, u"C2 Note Off  (60,0)"},
        {{0x8F, 0x3C, 0x40}, u"C16 Note Off  (60,64)"},
        {{0xA2, 0x3C, 0x11}, u"C3 Aftertouch  (60,17)"},
        {{0xB0, 0x07, 0x64}, u"C1 CC7:100 - Volume"},
        {{0xB0, 0x40, 0x00}, u"C1 CC64:  0 - Hold Pedal"},
        {{0xB0, 0x03, 0x05}, u"C1 CC3:  5 3"},
        {{0xB0, 0x62, 0x01}, u"C1 CC98:  1 - NRPN LO"},
        {{0xB0, 0x63, 0x01}, u"C1 CC99:  1 - NRPN HI"},
        {{0xB0, 0x50, 0x01}, u"C1 CC80:  1 - General Purpose bu"},
        {{0xB0, 0xC7, 0xE4}, u"C1 CC71:100 - Sound Timbre"},
        {{0xC5, 0x00}, u"C6 Prg change  (1)"},
        {{0xC0, 0x7F}, u"C1 Prg change  (128)"},
        {{0xD3, 0x2A}, u"C4 Channel Pressure  (42)"},
        {{0xE0, 0x00, 0x40}, u"C1 Bender  (0) 0"},
        {{0xE0, 0x00, 0x00}, u"C1 Bender  (-8192) -1"},
        {{0xE0, 0x7F, 0x7F}, u"C1 Bender  (8191) 0.999878"},
        {{0xE0, 0x00, 0x60}, u"C1 Bender  (4096) 0.5"},
        {{0x00, 0x00, 0x00}, u"C1 Zeros bytes!"},
        {{0x35, 0x7F, 0x1A}, u"C6 Byte = 30 7f 1a"},
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0x20, 0xF7},
         u"SYSEX f0 41 10 42 12 40 0 7f 0 41..."},
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0xF7}, u"SYSEX f0 41 10 42 12 40 0 7f 0 f7"},
        {{0xF0, 0x7E, 0xF7}, u"SYSEX f0 7e f7"},
        {{0xF1, 0x35}, u"F1 35 (MTC QF)"},
        {{0xF2, 0x05, 0x0A}, u"F2 5a (SPP)"},
        {{0xF3, 0x12}, u"F3 12 (SS)"},
        {{0xF6}, u"F6 - Tune Request"},
        {{0xF8}, u"F8 - CLOCK"},
        {{0xFA}, u"FA - CLOCK - Start"},
        {{0xFB}, u"FB - CLOCK - Continue"},
        {{0xFC}, u"FC - CLOCK - Stop"},
        {{0xFE}, u"FE - Active Sensing"},
        {{0xFF}, u"FF - System Reset"},
        {{0xF4, 0x22}, u"SYSTEM (22)"},
        {{0xF5}, u"SYSTEM (0)"},
        {{0xF7}, u"SYSTEM (0)"},
        {{0xF9, 0x01}, u"SYSTEM (1)"},
        {{0xFD}, u"SYSTEM (0)"},
        {{}, u"C1 Zeros bytes!"},
    };
    for (const Case& c : cases)
    {
        // An empty message has no first byte to read, so the trace shows -1 for it.
        SCOPED_TRACE(testing::Message() << "status " << (c.bytes.empty() ? -1 : int(c.bytes[0])));
        EXPECT_EQ(Describe(c.bytes), c.line + u"\n");
    }
}

TEST(ug_midi_monitor, BreaksALineLongerThanFortyCharactersOnce)
{
    // The second part is indented by 28 spaces. Forty characters still fit; the 41st starts the
    // new line. With 85 characters the remaining 45 stay together, because the line is broken once
    // and not again.
    const std::u16string indent(28, u' ');
    struct Case
    {
        std::u16string text;
        std::u16string shown;
    } cases[] = {
        {std::u16string(40, u'x'), std::u16string(40, u'x')},
        {std::u16string(40, u'x') + u"y", std::u16string(40, u'x') + u"\n" + indent + u"y"},
        {std::u16string(85, u'x'), std::u16string(40, u'x') + u"\n" + indent + std::u16string(45, u'x')},
        {u"short", u"short"},
    };
    for (const Case& c : cases)
    {
        ug_midi_monitor::Line line;
        // Append is given narrow text, so each UTF-16 unit is narrowed to one char. That loses
        // nothing while the cases hold only ASCII.
        std::string ascii(c.text.begin(), c.text.end());
        line.Append(ascii);
        line.BreakLong();
        EXPECT_EQ(line.ToString(), c.shown);
    }
}

TEST(ug_midi_monitor, ConsoleHearsSoundOnThenOneLinePerMessageOfAnyChannel)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& monitor = bench.Add<ug_midi_monitor>();
    // The monitor is set to one channel, yet the messages below use channels 1 and 6 and a clock
    // that has no channel, and all three are expected in the output.
    bench.SetInput(monitor, L"Channel", 3.0f);
    bench.SendMidi(monitor, L"MIDI In", {0x90, 0x3C, 0x64}, 10);
    // Two messages share sample 200; they must print in the order they were sent.
    bench.SendMidi(monitor, L"MIDI In", {0xB5, 0x07, 0x64}, 200);
    bench.SendMidi(monitor, L"MIDI In", {0xF8}, 200);
    bench.Run(512);
    EXPECT_EQ(PrintedTexts(bench, monitor),
              (std::vector<std::wstring>{L"Sound ON", L"C1 Note On  (60,100)\n", L"C6 CC7:100 - Volume\n",
                                         L"F8 - CLOCK\n"}));
    EXPECT_TRUE(monitor.asleep);
    // The header's length counts the character count and two bytes per character.
    for (const auto& message : bench.Messages())
    {
        if (message.id == QueueMessageId::prnt)
        {
            // "Sound ON" has 8 characters, so its payload is 4 + 16 = 20 bytes. The factor is a
            // literal 2 because wchar_t is wider than that on Linux.
            EXPECT_EQ(message.payload.size(), 4 + 2 * message.Text().size());
        }
    }
}

TEST(ug_midi_monitor, ShowsWhatThePanelKeyboardPlays)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& keyboard = bench.Add<ug_midi_keyboard>();
    auto& monitor = bench.Add<ug_midi_monitor>();
    bench.Connect(keyboard, L"MIDI Out", monitor, L"MIDI In");
    // Channels count from zero here, so 1 appears as C2 in the printed lines.
    bench.SetInput(keyboard, L"Channel", 1.0f);
    // One block runs before the keys are queued, so "Sound ON" comes ahead of the notes. Both key
    // events then wait for the same block and must keep their order.
    bench.Run(64);
    keyboard.QueueNoteOn(69);
    keyboard.QueueNoteOff(69);
    bench.Run(64);
    EXPECT_EQ(PrintedTexts(bench, monitor),
              (std::vector<std::wstring>{L"Sound ON", L"C2 Note On  (69,90)\n", L"C2 Note Off  (69,64)\n"}));
}
