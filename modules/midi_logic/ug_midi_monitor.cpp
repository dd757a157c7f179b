/*
 * Describes incoming MIDI events as text and prints them to the console. HandleEvent passes the
 * payload to DescribeMidi, which has FormatMidi fill the buffer line and then prints its view.
 * FormatMidi splits on the status byte: below 0xF0 the text names the kind of message and starts
 * with the channel, from 0xF0 up it names the system message. OpenModule must run before the first
 * event, because it prepares the controller names that FormatMidi looks up.
 */
#include "modules/midi_logic/ug_midi_monitor.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/DspEvent.h"
#include "engine/MidiHelpers.h"
#include "modules/midi_logic/ConsolePrint.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"", L"", 0, L"MIDI Input Plug"},
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange, L"MIDI Channel"},
};
static_assert(std::size(kPins) == ug_midi_monitor::kPinCount);

constexpr int32_t kControllerNameLength = 20;
} // namespace

const LibraryModuleRecord ug_midi_monitor::kRegistration = {
    L"MIDI Monitor", 477, StringId::kGroupDiagnostic, &ModuleFrame::Factory<ug_midi_monitor>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView | kModuleFlagPanelView};

// ------------------------------------------------------------------------------------------------ Line

void ug_midi_monitor::Line::BreakLong()
{
    // A text of exactly kBreakColumn characters stays whole. A longer one is broken once at that
    // column, and the spaces indent the remainder.
    if (Length() <= kBreakColumn)
    {
        return;
    }
    Insert(kBreakColumn, "\n                            ");
}

// --------------------------------------------------------------------------------------------- module

void ug_midi_monitor::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins, {ValueMember(kChannel, &midiChannel)});
}

void ug_midi_monitor::OpenModule()
{
    ug_base::OpenModule();
    InitMidiControllerNames();
    SendPrintText(u"Sound ON");
    // Printing happens in HandleEvent, so there is no per-sample work to do between events.
    SetProcess(&ug_base::SleepProcess);
}

void ug_midi_monitor::HandleEvent(DspEvent* event)
{
    if (event->type != UET_EVENT_MIDI)
    {
        ug_base::HandleEvent(event);
        return;
    }
    DescribeMidi(event->PayloadLength(), static_cast<const unsigned char*>(event->Payload()));
}

void ug_midi_monitor::FormatMidi(int32_t size, const unsigned char* bytes, Line& text)
{
    text.Clear();
    if (bytes == nullptr)
    {
        // Keeps byteAt from touching a null pointer: with size 0 every byte reads as 0.
        size = 0;
    }
    // Stands in for bytes that a short message lacks, so the code below can read three bytes
    // whatever the size.
    const auto byteAt = [&](int32_t k) -> uint32_t { return k < size ? bytes[k] : 0u; };
    const uint32_t s = byteAt(0);
    const int32_t channel = static_cast<int32_t>(s & 0x0F);
    // The mask keeps d1 within 0 to 127, which the lookup of the controller name relies on.
    const auto d1 = static_cast<int32_t>(byteAt(1) & 0x7F);
    const auto d2 = static_cast<int32_t>(byteAt(2) & 0x7F);
    // Unmasked copies for the system messages, which show these bytes in hex just as received.
    const uint32_t r1 = byteAt(1);
    const uint32_t r2 = byteAt(2);
    uint32_t kind = s & 0xF0;
    // By MIDI convention a note on with velocity 0 releases the note, so 90 3C 00 is shown as a
    // note off for note 60.
    if (kind == 0x90 && d2 == 0)
    {
        kind = 0x80;
    }

    if (s < 0xF0)
    {
        switch (kind)
        {
            // An empty message also ends here, since its missing status byte reads as 0.
            case 0x00:
                text.Append("Zeros bytes!");
                break;
            case 0x80:
                text.AppendBracketed("Note Off  (", {d1, d2});
                break;
            case 0x90:
                text.AppendBracketed("Note On  (", {d1, d2});
                break;
            case 0xA0:
                text.AppendBracketed("Aftertouch  (", {d1, d2});
                break;
            case 0xB0:
            {
                text.Append("CC");
                text.AppendDecimal(d1);
                text.Append(u':');
                text.AppendDecimal(d2, 3);
                text.Append(u' ');
                const std::wstring& name = MidiControllerNames()[static_cast<size_t>(d1)];
                const size_t hyphen = name.find(L'-');
                // With a hyphen in the name, the text starts at the hyphen and runs for at most
                // kControllerNameLength characters; without one the whole name is shown. substr
                // shortens the count when the name ends earlier.
                const size_t from = hyphen == std::wstring::npos ? 0 : hyphen;
                const size_t count = hyphen == std::wstring::npos ? name.size() : kControllerNameLength;
                for (wchar_t c : std::wstring_view(name).substr(from, count))
                {
                    text.Append(static_cast<char16_t>(c));
                }
                break;
            }
            case 0xC0:
                // Programs go out as 0 to 127 and are shown as 1 to 128.
                text.AppendBracketed("Prg change  (", {d1 + 1});
                break;
            case 0xD0:
                text.AppendBracketed("Channel Pressure  (", {d1});
                break;
            case 0xE0:
            {
                // The 14-bit bend less its centre: d2 = 96 and d1 = 0 give 32 x 128 = 4096, shown
                // with 0.5 as its share of the full range.
                const int32_t v = (d2 - 64) * 128 + d1;
                text.Append("Bender  (");
                text.AppendDecimal(v);
                text.Append(") ");
                text.AppendGeneral(static_cast<float>(v) * (1.0f / 8192.0f));
                break;
            }
            default: // 0x10 to 0x70: data bytes where a status byte belongs
                text.Append("Byte = ");
                text.AppendHex(kind);
                text.Append(u' ');
                text.AppendHex(static_cast<uint32_t>(d1));
                text.Append(u' ');
                text.AppendHex(static_cast<uint32_t>(d2));
                break;
        }
        char prefix[8] = {'C'};
        // Status 0x93 yields "C4 ". The bound given to to_chars keeps one place free for the
        // space, and the longest prefix, "C16 ", takes four of the eight characters.
        const auto end = std::to_chars(prefix + 1, prefix + sizeof prefix - 1, channel + 1).ptr;
        *end = ' ';
        // The prefix goes in after the switch, so one insertion serves every kind of channel
        // message.
        text.Insert(0, std::string_view(prefix, static_cast<size_t>(end + 1 - prefix)));
    }
    else
    {
        switch (s)
        {
            case 0xF0:
                text.Append("SYSEX");
                // The count starts at the 0xF0 byte itself, and the smaller of the two limits
                // keeps the loop inside the message. Dots mark a message that was cut.
                for (int32_t k = 0; k < std::min(size, kSysexBytesShown); ++k)
                {
                    text.Append(u' ');
                    text.AppendHex(bytes[k]);
                }
                if (size > kSysexBytesShown)
                {
                    text.Append("...");
                }
                break;
            case 0xF1:
                text.Append("F1 ");
                text.AppendHex(r1);
                text.Append(" (MTC QF)");
                break;
            case 0xF2:
                text.Append("F2 ");
                text.AppendHex(r1);
                text.AppendHex(r2);
                text.Append(" (SPP)");
                break;
            case 0xF3:
                text.Append("F3 ");
                text.AppendHex(r1);
                text.Append(" (SS)");
                break;
            case 0xF6:
                text.Append("F6 - Tune Request");
                break;
            case 0xF8:
                text.Append("F8 - CLOCK");
                break;
            case 0xFA:
                text.Append("FA - CLOCK - Start");
                break;
            case 0xFB:
                text.Append("FB - CLOCK - Continue");
                break;
            case 0xFC:
                text.Append("FC - CLOCK - Stop");
                break;
            case 0xFE:
                text.Append("FE - Active Sensing");
                break;
            case 0xFF:
                text.Append("FF - System Reset");
                break;
            default: // F4, F5, F7, F9, FD
                text.Append("SYSTEM (");
                text.AppendHex(r1);
                text.Append(u')');
                break;
        }
    }
    // Runs after the prefix is in place, so the channel counts towards the column, and before the
    // newline, which does not.
    text.BreakLong();
    text.Append(u'\n');
}

void ug_midi_monitor::DescribeMidi(int32_t size, const unsigned char* bytes)
{
    // The same buffer serves every message; FormatMidi clears it first, so nothing of the previous
    // text remains.
    FormatMidi(size, bytes, line);
    SendPrintText(line.View());
}

void ug_midi_monitor::SendPrintText(std::u16string_view text)
{
    PrintToConsole(*this, text);
}
