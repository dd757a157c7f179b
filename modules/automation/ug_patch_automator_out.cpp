/*
 * Turns parameter values back into MIDI messages and sends them from the MIDI Out plug.
 * SendParameterAsMidi picks a sender by automation type; except for notes and program changes, a
 * sender compares the rounded value with the caller's last-sent cell and stays silent when it is
 * unchanged. Pitches and velocities are merely stored, so they must arrive before the gate that
 * sends their note. OpenModule has to find the plug first, since Send drops messages without one.
 */
#include "modules/automation/ug_patch_automator_out.h"

#include "core/AutomationId.h"
#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"
#include "modules/automation/ug_patch_automator.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
const wchar_t* const kChannelList = L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";

// Adding a half before truncating rounds to the nearest step: 0.5 gives 64. Values outside 0 to 1
// are not limited here, so callers mask or clamp the result.
int32_t Round7(float value)
{
    return static_cast<int32_t>(value * 127.0f + 0.5f);
}

// The 14-bit counterpart: 0.5 gives 8192.
int32_t Round14(float value)
{
    return static_cast<int32_t>(value * 16383.0f + 0.5f);
}
} // namespace

ug_patch_automator_out::ug_patch_automator_out()
{
    for (int i = 0; i < 128; ++i)
    {
        // By default a key plays its own number, since SendNote multiplies by 127 again; the
        // velocities start at 0.5, which is sent as 64.
        pitchTable[i] = static_cast<float>(i) / 127.0f;
        velocityOnTable[i] = 0.5f;
        velocityOffTable[i] = 0.5f;
    }
    SetProcess(&ug_base::SleepProcess);
}

const LibraryModuleRecord ug_patch_automator_out::kRegistration = {
    L"MIDI Automator Output", 491, StringId::kShared, &ug_patch_automator_out::Create,
    kModuleFlagListsOwnPins | kModuleFlagSystem};

IDspObject* ug_patch_automator_out::Create(Module_Info* /*info*/)
{
    return new ug_patch_automator_out;
}

ug_base* ug_patch_automator_out::CreateInstance()
{
    return new ug_patch_automator_out;
}

namespace
{
// The order matters twice: ListInterface binds rows by Pin value, and OpenModule takes MIDI Out by
// its position, 2.
const LibraryPin kPins[] = {
    {L"Channel", kPinInput, DT_ENUM, L"0", kChannelList, kPinFlagNonLinear | kPinFlagIgnorePatchChange, L""},
    {L"Hidden Input", kPinInput, DT_MIDI, L"0", L"", 0, L""},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", 0, L""},
    {L"Hidden Output", kPinOutput, DT_MIDI, L"", L"", kPinFlagPrivate, L""},
    {L"Send All On Patch Change", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised, L""},
};
static_assert(std::size(kPins) == ug_patch_automator_out::kPinCount);
} // namespace

void ug_patch_automator_out::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace PinTable;
    PushPins(list, kPins,
             {ValueMember(kChannel, &channelPin), ValueMember(kMidiOut, &midiOut),
              ValueMember(kHiddenOutput, &hiddenOut), ValueMember(kSendAllOnPatchChange, &sendAllPin)});
}

void ug_patch_automator_out::OpenModule()
{
    // With too few pins this stays null, which Send and StartControllerSend treat as having
    // nowhere to send.
    midiOutPlug = pins.size() > 2 ? pins[2] : nullptr;
    ug_base::OpenModule();
}

bool ug_patch_automator_out::SendAllOnPatchChange() const
{
    auto* owner = dynamic_cast<ug_patch_automator*>(automator);
    // An automator that is missing or of another type counts as not asking for a resend.
    return owner != nullptr && owner->sendAll;
}

void ug_patch_automator_out::Send(const uint8_t* bytes, int32_t size)
{
    if (midiOutPlug == nullptr || size <= 0)
    {
        return;
    }
    // Every wire of the plug gets the message (the variable holds the plug once it is wired).
    UPlug* const plug = midiOutPlug;
    SendMidiFromPlug(&plug, clock, bytes, size);
}

// Builds bytes from the template, two characters to a byte, high half first. Digits and A to F are
// literal, while M, L, v, m and S stand for computed halves; other characters, lower-case a to f
// included, are skipped. An odd count leaves the low half of the last byte at zero. last receives
// the rounded value of the final M, L or v.
std::vector<uint8_t> ug_patch_automator_out::BuildSysex(const std::wstring& sysexTemplate, float value,
                                                        int32_t channel, int32_t& last)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(kSysexMaxBytes);
    last = kNoValue;
    bool high = true;
    for (wchar_t c : sysexTemplate)
    {
        // Tested only between bytes, so the low half of the last allowed byte still gets in.
        if (static_cast<int32_t>(bytes.size()) == kSysexMaxBytes && high)
        {
            break;
        }
        int32_t nibble = -1;
        if (c >= L'0' && c <= L'9')
        {
            nibble = c - L'0';
        }
        else if (c >= L'A' && c <= L'F')
        {
            nibble = c - L'A' + 10;
        }
        else if (c == L'M')
        {
            const int32_t m14 = Round14(value);
            // MM gives the upper seven bits and LL the lower seven: 8197 becomes 40 and 05 in hex.
            // Masking the high half with 7 keeps the top bit clear, as MIDI data bytes require.
            nibble = high ? (m14 >> 11) & 7 : (m14 >> 7) & 0xF;
            last = m14;
        }
        else if (c == L'L')
        {
            const int32_t m14 = Round14(value);
            nibble = high ? (m14 >> 4) & 7 : m14 & 0xF;
            last = m14;
        }
        else if (c == L'v')
        {
            const int32_t w7 = Round7(value);
            nibble = high ? (w7 >> 4) & 7 : w7 & 0xF;
            last = w7;
        }
        else if (c == L'm')
        {
            nibble = channel & 0xF;
        }
        else if (c == L'S')
        {
            // Checksum of a data-set message over its address and data bytes.
            int32_t sum = 0;
            // On the low half, the checksum byte itself is already in the list and must be left
            // out, so that both halves work from the same sum.
            const int32_t complete = static_cast<int32_t>(bytes.size()) - (high ? 0 : 1);
            if (complete >= 6)
            {
                for (int32_t i = 5; i < complete; ++i)
                {
                    sum += bytes[i];
                }
                sum &= 0xFF;
            }
            // Together the halves bring the sum to a multiple of 128: a sum of 0x55 gives 0x2B,
            // and a multiple of 128 gives 0.
            nibble = high ? ((128 - (sum & 0x7F)) >> 4) & 7 : (-sum) & 0xF;
        }
        if (nibble < 0)
        {
            // Skipping does not flip high, so separators may stand anywhere, even between the two
            // halves of a byte.
            continue;
        }
        if (high)
        {
            bytes.push_back(static_cast<uint8_t>(nibble << 4));
        }
        else
        {
            bytes.back() = static_cast<uint8_t>(bytes.back() | nibble);
        }
        high = !high;
    }
    return bytes;
}

void ug_patch_automator_out::SendParameterAsMidi(float value, int32_t key, int32_t automationId,
                                                 const std::wstring& sysexTemplate, bool refresh,
                                                 int32_t* lastSent)
{
    // A refresh repeats values after a patch change and is dropped unless the automator's pin asks
    // for it.
    if (refresh && !SendAllOnPatchChange())
    {
        return;
    }
    int32_t scratch = kNoValue;
    // Without a cell from the caller, nothing is remembered from one call to the next.
    int32_t& cell = lastSent != nullptr ? *lastSent : scratch;
    // Keeps the index within the 128 entries of the pitch and velocity tables.
    key &= 0x7F;
    switch (AutomationIdType(automationId))
    {
        case AT_CC:
            SendController(value, automationId, cell);
            return;
        case AT_RPN:
        case AT_NRPN:
            SendParameterNumber(value, automationId, cell);
            return;
        case AT_SYSEX:
            SendSysex(value, sysexTemplate, cell);
            return;
        case AT_BENDER:
            SendBender(value, cell);
            return;
        case AT_CHANNEL_PRESSURE:
            SendChannelPressure(value, cell);
            return;
        // A voice's pitch and velocities are only noted; its gate sends the note they make.
        case AT_VOICE_PITCH:
            pitchTable[key] = value;
            return;
        case AT_VOICE_GATE:
            SendNote(value, key);
            return;
        case AT_VOICE_VELOCITY_KEY_ON:
            velocityOnTable[key] = value;
            return;
        case AT_VOICE_VELOCITY_KEY_OFF:
            velocityOffTable[key] = value;
            return;
        case AT_VOICE_AFTERTOUCH:
            SendPolyAftertouch(value, key, cell);
            return;
        default: // host values and the other voice values have no MIDI message
            return;
    }
}

uint8_t ug_patch_automator_out::StatusByte(int32_t status) const
{
    // A status byte has no room for the "All" setting of -1, so that goes out with channel bits 0.
    const int32_t ch = outputChannel < 0 ? 0 : (outputChannel & 0x0F);
    return static_cast<uint8_t>(status | ch);
}

void ug_patch_automator_out::MarkSent()
{
    Wake();
    lastSendTime = clock;
}

// Controller and parameter-number senders ask this before touching their cell, so a value refused
// here is not recorded as sent. It refuses without a wired plug, while the module is not open, and
// when the clock is behind the last send.
bool ug_patch_automator_out::StartControllerSend()
{
    if (midiOutPlug == nullptr || midiOutPlug->connections.empty() || (flags & kFlagOpen) == 0)
    {
        return false;
    }
    Wake();
    if (clock < lastSendTime)
    {
        return false;
    }
    lastSendTime = clock;
    return true;
}

void ug_patch_automator_out::SendControlChange(int32_t controller, int32_t value)
{
    const uint8_t message[3] = {StatusByte(0xB0), static_cast<uint8_t>(controller),
                                static_cast<uint8_t>(value)};
    Send(message, 3);
}

void ug_patch_automator_out::SendController(float value, int32_t automationId, int32_t& cell)
{
    if (!StartControllerSend())
    {
        return;
    }
    const int32_t c = automationId & 0x7F;
    // The cell holds the value on the 14-bit scale: 1.0 becomes 127 * 128 = 16256, and the shift
    // below brings it back to 127.
    const int32_t v = Round7(value) * 128;
    if (v == cell)
    {
        return;
    }
    cell = v;
    SendControlChange(c, (v >> 7) & 0x7F);
    // The low half of a 14-bit pair follows its high half, as zero.
    int32_t follower = -1;
    // These controllers are the high halves of pairs; a zero low half keeps a receiver from
    // joining the new high half to an old low one.
    if (c == 6)
        follower = 38;
    else if (c == 99)
        follower = 98;
    else if (c == 101)
        follower = 100;
    if (follower >= 0)
    {
        SendControlChange(follower, 0);
    }
}

void ug_patch_automator_out::SendParameterNumber(float value, int32_t automationId, int32_t& cell)
{
    if (!StartControllerSend())
    {
        return;
    }
    // The parameter number is selected again only when another one was sent last.
    const int32_t number = automationId & 0x3FFF;
    // The whole id is compared, type included, so RPN 5 after NRPN 5 is selected again. This comes
    // before the value test, so a selection can go out without a value after it.
    if (automationId != lastNrpnId)
    {
        lastNrpnId = automationId;
        const bool registered = AutomationIdType(automationId) == AT_RPN;
        // High half first: number 136 is sent as 1 and then 8.
        SendControlChange(registered ? 101 : 99, (number >> 7) & 0x7F);
        SendControlChange(registered ? 100 : 98, number & 0x7F);
    }
    const int32_t w14 = Round14(value);
    if (w14 == cell)
    {
        return;
    }
    cell = w14;
    SendControlChange(6, (w14 >> 7) & 0x7F);
    SendControlChange(38, w14 & 0x7F);
}

void ug_patch_automator_out::SendSysex(float value, const std::wstring& sysexTemplate, int32_t& cell)
{
    int32_t last = kNoValue;
    const std::vector<uint8_t> bytes =
        BuildSysex(sysexTemplate, value, outputChannel < 0 ? 0 : outputChannel, last);
    // A template without M, L or v has no value to compare, so it is sent on each call.
    if (last == cell && last != kNoValue)
    {
        return;
    }
    cell = last;
    MarkSent();
    // A template without a byte sends nothing.
    Send(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void ug_patch_automator_out::SendBender(float value, int32_t& cell)
{
    const int32_t w14 = Round14(value);
    if (w14 == cell)
    {
        return;
    }
    cell = w14;
    MarkSent();
    // The low half goes first here, unlike the controller pairs: a centred 8192 is sent as 0 and
    // 64.
    const uint8_t message[3] = {StatusByte(0xE0), static_cast<uint8_t>(w14 & 0x7F),
                                static_cast<uint8_t>((w14 >> 7) & 0x7F)};
    Send(message, 3);
}

void ug_patch_automator_out::SendChannelPressure(float value, int32_t& cell)
{
    const int32_t v = Round7(value);
    // Comparing after rounding means that a movement smaller than one of the 127 steps sends
    // nothing.
    if (v == cell)
    {
        return;
    }
    cell = v;
    MarkSent();
    const uint8_t message[3] = {StatusByte(0xD0), static_cast<uint8_t>(v & 0x7F), 0};
    Send(message, 3);
}

// A gate above 0 sends a note-on and any other value a note-off. There is no last-sent cell, so a
// repeated gate sends the note again.
void ug_patch_automator_out::SendNote(float gate, int32_t key)
{
    // The pitch stored for the key decides the note: 0.47 gives 60. The clamp keeps it valid as a
    // table index and as a data byte.
    const int32_t note = std::clamp(static_cast<int32_t>(pitchTable[key] * 127.0f + 0.5f), 0, 127);
    const float t = gate > 0.0f ? velocityOnTable[note] : velocityOffTable[note];
    const int32_t velocity = std::clamp(Round7(t), 0, 127);
    MarkSent();
    const uint8_t message[3] = {StatusByte(gate > 0.0f ? 0x90 : 0x80), static_cast<uint8_t>(note),
                                static_cast<uint8_t>(velocity)};
    Send(message, 3);
}

void ug_patch_automator_out::SendPolyAftertouch(float value, int32_t key, int32_t& cell)
{
    const int32_t v = Round7(value);
    if (v == cell)
    {
        return;
    }
    cell = v;
    MarkSent();
    const uint8_t message[3] = {StatusByte(0xA0), static_cast<uint8_t>(key), static_cast<uint8_t>(v & 0x7F)};
    Send(message, 3);
}

void ug_patch_automator_out::SendProgramChange(int32_t program)
{
    Wake();
    // Only the low seven bits are sent, so program 130 goes out as 2.
    const uint8_t message[3] = {0xC0, static_cast<uint8_t>(program & 0x7F), 0};
    Send(message, 3);
}
