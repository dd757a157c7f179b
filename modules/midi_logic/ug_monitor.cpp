/*
 * Copies the input signal to the output sample by sample and turns what it observes on the way
 * into lines of text. Three paths lead to the console: the process routine checks samples against
 * the state last announced for the input, the event handler describes MIDI messages, and two
 * self-renewing timers refresh the panel and print the voltage or denormal count. The paths share
 * inputStatus, which the state handler sets and the process routine steps down, and displayState,
 * which the refresh timer steps down. OpenModule has to run first, because it installs the process
 * routine and starts both timers.
 */
#include "modules/midi_logic/ug_monitor.h"

#include "core/Datatype.h"
#include "core/StringHelpers.h"
#include "core/StringIds.h"
#include "engine/DspEvent.h"
#include "engine/MidiHelpers.h"
#include "engine/UPlug.h"
#include "modules/midi_logic/ConsolePrint.h"
#include "platform/win32/Threads.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

namespace
{
// The rows stand in the order of the Pin enum, because the code picks plugs with pins[kSignalIn]
// and the like.
const LibraryPin kPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"", L"", 0, L"MIDI Input Plug"},
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange, L"MIDI Channel"},
    {L"Signal in", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput,
     L"Signal to Monitor, passed direct through to Output"},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Print Time", kPinInput, DT_DOUBLE, L"0", L"", kPinFlagIsMinimised,
     L"Time in seconds between debug window printouts. (0 for none"},
    {L"Print Input Stat Changes", kPinInput, DT_BOOL, L"1", L"", kPinFlagIsMinimised,
     L"Print changes in input status to debug window"},
    {L"Print 'tick' processing", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
     L"Prints debug info for every processed sample (passthru routine)"},
    {L"Disp Mode", kPinInput, DT_ENUM, L"2", L"Func List, Func Changes, In Voltage, Denormal Count", 0, L""},
    {L"Use Trace Window", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
     L"Prints debug information to a trace window"},
    {L"Engine Overload test", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
     L"Overloads audio engine briefly when pressed"},
};
// Catches a row added without its enum entry, or the reverse; it compares counts, so two swapped
// rows would still pass.
static_assert(std::size(kPins) == ug_monitor::kPinCount);

using TextLine = ConsoleLine<256>;

// minutes:ss+sssss and a space, from the sample time.
void AppendTimeStamp(TextLine& line, int64_t time, float sampleRate)
{
    // At least 1, so that a sample rate below one cannot cause a division by zero.
    const int64_t rate = std::max<int64_t>(static_cast<int64_t>(sampleRate), 1);
    // At 44100 Hz the time 2890000 gives 65 whole seconds and 23500 samples left over, which
    // prints as 1:05+23500.
    const int64_t total = time / rate;
    const int64_t samples = time % rate;
    const int64_t minutes = total / 60;
    line.AppendDecimal(minutes);
    line.Append(u':');
    line.AppendDecimal(total - 60 * minutes, 2);
    line.Append(u'+');
    line.AppendDecimal(samples, 5);
    line.Append(u' ');
}
} // namespace

const LibraryModuleRecord ug_monitor::kRegistration = {
    L"Monitor", 420, StringId::kGroupDiagnostic, &ModuleFrame::Factory<ug_monitor>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};

ug_monitor::ug_monitor() : lastPrintedVoltage(std::numeric_limits<float>::quiet_NaN()), sleepFor(&::Sleep)
{
    flags |= kFlagAcceptsPolyphony;
}

void ug_monitor::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    // "MIDI In" binds nothing: its plug keeps its own cell, and messages arrive as events.
    PushPins(list, kPins,
             {ValueMember(kChannel, &midiChannel), BufferMember(kSignalIn, &signalIn),
              BufferMember(kSignalOut, &signalOut), ValueMember(kPrintTime, &printTime),
              ValueMember(kPrintStateChanges, &printStateChanges), ValueMember(kPrintTicks, &printTicks),
              ValueMember(kDispMode, &dispMode), ValueMember(kUseTraceWindow, &useTraceWindow),
              ValueMember(kOverloadTest, &overloadTest)});
}

// Starts the two timers, each of which renews itself from its own callback. At 44100 Hz the panel
// timer runs every 4410 samples, and a Print Time of 0.5 s gives a print period of 22050.
void ug_monitor::OpenModule()
{
    ug_base::OpenModule();
    InitMidiControllerNames();
    SetProcess(&ug_monitor::PassThroughProcess);
    const double rate = SampleRate();
    // At least one sample, or the tick would reschedule itself at its own time for ever.
    refreshPeriod = std::max(static_cast<int32_t>(rate) / 10, 1);
    // "Print Time" is read here only. It comes from the project: a period past the int range is held at
    // its end, and a negative or NaN time gives none.
    const auto period = static_cast<float>(rate * printTime);
    // Converting the largest int32_t to float would round up to 2^31, which no longer fits when
    // cast back.
    constexpr float kLongestPeriod = 2147483520.0f; // the largest float below 2^31
    printPeriod = period >= 1.0f ? static_cast<int32_t>(std::min(period, kLongestPeriod)) : 0;
    // With no period PrintTick is never started, so the voltage and denormal modes print nothing,
    // whatever Disp Mode says.
    if (printPeriod > 0)
    {
        ScheduleCallback(clock + printPeriod, &ug_monitor::PrintTick);
    }
    ScheduleCallback(clock + refreshPeriod, &ug_monitor::RefreshTick);
    SendPrintText(u"Open");
}

const char* ug_monitor::GetStatString(int32_t state)
{
    switch (state)
    {
        case 0:
            return "ST_STOP";
        case 1:
            return "ST_STATIC";
        case 2:
            return "ST_RUN";
        default:
            return "GetStatString ERROR";
    }
}

void ug_monitor::SendPrintText(std::u16string_view text)
{
    PrintToConsole(*this, text);
}

// Goes out as a text of its own, just before the report it belongs to; DescribeMidi instead puts
// the stamp at the head of its own line.
void ug_monitor::PrintTimeStamp(int64_t time)
{
    TextLine line;
    AppendTimeStamp(line, time, SampleRate());
    SendPrintText(line.View());
}

// Checks each sample against the announced input state before copying it. Denormals are counted in
// every state, while the comparison with the previous sample is made only when the input is not
// streaming, since a streaming input may change at will.
void ug_monitor::PassThroughProcess(int32_t offset, int32_t count)
{
    const float* in = signalIn + offset;
    float* out = signalOut + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        const float x = in[i];
        // The same rule as the "Denormal Detector", so that both count the same samples.
        if (IsDenormal(x))
        {
            ++denormalCount;
        }
        if (inputStatus < UPlug::kStreaming)
        {
            // Written as a negated equality so that a sample that is not a number counts as
            // changed.
            const bool changed = !(x == lastSample);
            // Covers both special values, since kNoStatusReported lies just below kNoStatusYet.
            // Moving from one to the other prints the complaint once, and changes are not reported
            // until a real state arrives.
            if (inputStatus <= kNoStatusYet)
            {
                if (inputStatus == kNoStatusYet)
                {
                    inputStatus = kNoStatusReported;
                    SendPrintText(u"Inp Status ERR. No Status received at startup.");
                }
            }
            else
            {
                // At status 0 the value was promised to stay put, so every differing sample gets a
                // report, stamped with its own time: clock is the start of this span and i the
                // distance into it.
                if (changed && inputStatus <= 0)
                {
                    PrintTimeStamp(clock + i);
                    TextLine line;
                    line.Append("Static-ERR. In ");
                    line.AppendGeneral(lastSample * 10.0f);
                    line.Append(" V -> ");
                    line.AppendGeneral(x * 10.0f);
                    line.Append(" V");
                    SendPrintText(line.View());
                }
                // Status 1 lets exactly one sample differ from its predecessor, the step that came
                // with the announcement. From the next sample on, the value has to hold.
                if (inputStatus == 1)
                {
                    inputStatus = 0;
                }
            }
        }
        // Kept up while streaming too, so that the first comparison after a change of state has
        // the true predecessor.
        lastSample = x;
        out[i] = x;
    }
}

void ug_monitor::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    if (pin == pins[kOverloadTest])
    {
        // Stalling the audio thread is the switch's purpose: it provokes an engine overload.
        if (overloadTest)
        {
            sleepFor(kOverloadMilliseconds);
        }
        return;
    }
    if (pin != pins[kSignalIn])
    {
        return;
    }
    const int32_t previous = inputStatus;
    // A static announcement is recorded as a one-shot, because the value may step at the very
    // moment it is announced. The text and the output below use the state as it was received.
    inputStatus = state == UPlug::kStatic ? UPlug::kOneShot : state;
    if (printStateChanges)
    {
        PrintTimeStamp(clock);
        TextLine line;
        line.Append("Inp ");
        line.Append(GetStatString(state));
        line.Append(".   ");
        line.AppendGeneral(pin->GetValue() * 10.0f);
        line.Append(" V");
        SendPrintText(line.View());
        displayState = state;
        RequestGuiRefresh();
    }
    if (inputStatus == UPlug::kOneShot)
    {
        const float v = pin->GetValue();
        // Reports a repeated announcement that brought no new value. A repeat at 0 V is let
        // through silently, and the starting value of -1.0e8 keeps the first announcement from
        // matching an ordinary signal.
        if (previous == UPlug::kOneShot && lastStaticValue != 0.0f && v == lastStaticValue)
        {
            PrintTimeStamp(clock);
            TextLine line;
            line.Append("Unnesc ST_STATIC. Input ");
            line.AppendGeneral(v * 10.0f);
            line.Append(" V ->  ");
            line.AppendGeneral(v * 10.0f);
            line.Append(" V");
            SendPrintText(line.View());
        }
        lastStaticValue = v;
    }
    // The output carries the same samples, so it takes over the input's state unchanged, not the
    // adjusted inputStatus.
    pins[kSignalOut]->TransmitStreamingState(clock, state);
}

// Redraws the panel about ten times a second at most from here, and only if the shown state
// differs from the one at the last tick.
void ug_monitor::RefreshTick()
{
    if (displayState != lastRefreshedState)
    {
        RequestGuiRefresh();
        lastRefreshedState = displayState;
    }
    // State 1 is shown for one tick and then falls to 0. The next tick finds 0 against the
    // remembered 1 and refreshes once more, so the panel does not stay on a passing state.
    if (displayState == 1)
    {
        displayState = 0;
    }
    ScheduleCallback(clock + refreshPeriod, &ug_monitor::RefreshTick);
}

// Prints a value only when it differs from the last one printed. Disp Mode is looked at on each
// tick, so a change of mode takes effect at the next one.
void ug_monitor::PrintTick()
{
    if (dispMode == kInVoltage)
    {
        const float v = pins[kSignalIn]->GetValue();
        // A value that is not a number differs even from itself, so it is printed again on every
        // tick.
        if (v != lastPrintedVoltage)
        {
            lastPrintedVoltage = v;
            TextLine line;
            line.AppendFixed(v * 10.0f);
            line.Append(" Volts\n");
            SendPrintText(line.View());
        }
    }
    else if (dispMode == kDenormalCount)
    {
        // The count runs on from the start and is not reset by printing; the first print therefore
        // shows even a count of 0.
        if (denormalCount != lastDenormalCount)
        {
            lastDenormalCount = denormalCount;
            TextLine line;
            line.AppendDecimal(denormalCount);
            line.Append(" Denormals\n");
            SendPrintText(line.View());
        }
    }
    // Renewed in every mode, including those that print nothing, or switching to a printing mode
    // later would have no effect.
    ScheduleCallback(clock + printPeriod, &ug_monitor::PrintTick);
}

void ug_monitor::HandleEvent(DspEvent* event)
{
    if (event->type != UET_EVENT_MIDI)
    {
        ug_base::HandleEvent(event);
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(event->Payload());
    const int32_t size = event->PayloadLength();
    // DescribeMidi reads the first byte without a check, so an empty message must stop here.
    if (bytes && size > 0)
    {
        DescribeMidi(size, bytes);
    }
}

// Builds one line for one message. Missing data bytes read as 0 and the top bit of the others is
// masked off, so d1 and d2 lie between 0 and 127 even for a truncated message.
void ug_monitor::DescribeMidi(int32_t n, const unsigned char* bytes)
{
    const unsigned s = bytes[0];
    const unsigned d1 = n > 1 ? bytes[1] & 0x7F : 0;
    const unsigned d2 = n > 2 ? bytes[2] & 0x7F : 0;
    unsigned k = s & 0xF0;
    // MIDI treats a Note On with velocity 0 as a Note Off. A Note On too short to have a velocity
    // byte ends up here as well.
    if (k == 0x90 && d2 == 0)
    {
        k = 0x80;
    }
    TextLine line;
    AppendTimeStamp(line, clock, SampleRate());
    switch (k)
    {
        case 0x00:
            line.Append("Zeros bytes!");
            break;
        case 0x80:
            line.AppendBracketed("Note Off  (", {d1, d2});
            break;
        case 0x90:
            line.AppendBracketed("Note On  (", {d1, d2});
            break;
        case 0xA0:
            line.AppendBracketed("Pattern  (", {d1});
            break;
        case 0xB0:
            line.Append("Control (");
            // The mask on d1 keeps the index within 128 controllers, and the cut at 20 characters
            // keeps a long name from crowding the fixed line.
            line.Append(std::wstring_view(MidiControllerNames()[d1]).substr(0, 20));
            line.Append(" 0x");
            line.AppendHex(d2);
            line.Append(" )");
            break;
        case 0xC0:
            line.AppendBracketed("Prg change  (", {d1});
            break;
        case 0xD0:
            line.AppendBracketed("Channel Pressure  (", {d1});
            break;
        case 0xE0:
            line.AppendBracketed("Bender  (", {d1});
            break;
        case 0xF0:
            // System messages have no channel, so their low four bits select the message and the
            // whole status byte is compared.
            switch (s)
            {
                case 0xF0:
                    line.Append("SYSEX");
                    // Shows at most ten bytes, the F0 included; a message of 12 bytes prints ten
                    // of them and then the dots.
                    for (int32_t i = 0; i < std::min(n, 10); ++i)
                    {
                        line.Append(u' ');
                        line.AppendHex(bytes[i]);
                    }
                    if (n > 10)
                    {
                        line.Append("...");
                    }
                    break;
                case 0xF1:
                    line.Append("F1 ");
                    line.AppendHex(n > 1 ? bytes[1] : 0);
                    line.Append(" (MTC QF)");
                    break;
                case 0xF8:
                    line.Append("CLOCK");
                    break;
                case 0xFA:
                    line.Append("CLOCK - Start");
                    break;
                case 0xFB:
                    line.Append("CLOCK - Continue");
                    break;
                case 0xFC:
                    line.Append("CLOCK - Stop");
                    break;
                default:
                    line.Append("SYSTEM  (");
                    line.AppendHex(s);
                    line.Append(u')');
                    break;
            }
            break;
        default: // 0x10 to 0x70: data bytes where a status byte belongs
            line.Append("Byte = ");
            line.AppendHex(k);
            line.Append(u' ');
            line.AppendHex(d1);
            line.Append(u' ');
            line.AppendHex(d2);
            break;
    }
    line.Append(u'\n');
    SendPrintText(line.View());
}
