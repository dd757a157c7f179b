/*
 * Turns notes, bends and pressure into four signals: gate, pitch, velocity and aftertouch. The
 * note methods only set targets, increments and callbacks; SubProcess then renders them sample by
 * sample. Pitch is kept as a note part and a bend part, each moving towards its own target and
 * summed on output. Once everything is at rest SubProcess puts the module to sleep, so a method
 * that starts a change must install CallSubProcess again. Clones are cut off from MIDI input, and
 * the root passes key events on through the voice list.
 */
#include "modules/midi_logic/ug_midi_to_cv.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/DspEvent.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/VoiceList.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
// The first two rows are the note source's, which lists them itself.
const LibraryPin kPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", 0, L""},
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange, L"MIDI Channel"},
    {L"Bend Range", kPinInput, DT_ENUM, L"2", L"range 0,12", 0, L"Maximum MIDI bender range in semitones"},
    {L"Gate", kPinOutput, DT_AUDIO, L"0", L"", 0, L"Use this to control an envelope (ADSR)"},
    {L"Pitch", kPinOutput, DT_AUDIO, L"0", L"", 0, L"Use this to control an Oscillator or Filter Pitch"},
    {L"Velocity", kPinOutput, DT_AUDIO, L"0", L"", 0,
     L"Provides MIDI velocity level (How fast you hit the key)"},
    {L"Aftertouch", kPinOutput, DT_AUDIO, L"0", L"", 0, L"Provides MIDI Aftertouch level"},
    {L"Mono Mode", kPinInput, DT_ENUM, L"0", L"On=1,Off=0", kPinFlagIgnorePatchChange,
     L"Limit sound to one voice. Enables the Retrigger option"},
    {L"Retrigger", kPinInput, DT_ENUM, L"1", L"On=1,Off=0", kPinFlagIgnorePatchChange,
     L"Retrigger Envelopes when playing legato (you hit a note before releasing previous). Used with Mono "
     L"Mode."},
    {L"Portamento Time", kPinInput, DT_AUDIO, L"0", L"", kPinFlagIgnorePatchChange | kPinFlagLinearInput,
     L"Time for pitch to slide to a new note (When you play legato)"},
    {L"Mono Note Priority", kPinInput, DT_ENUM, L"3", L"Off,Low,High,Last", kPinFlagIgnorePatchChange, L""},
    {L"Polyphony", kPinInput, DT_INT, L"6", L"", kPinFlagPrivate | kPinFlagNoAutomation, L""},
    {L"Polyphony Reserve", kPinInput, DT_INT, L"3", L"", kPinFlagPrivate | kPinFlagNoAutomation, L""},
    {L"Polyphony Mode", kPinInput, DT_ENUM, L"1", L"Soft Steal, Hard Steal, Overlap", 0, L""},
    {L"Voice/Active", kPinInput, DT_FLOAT, L"", L"",
     kPinFlagIsPolyphonic | kPinFlagHostControlPin | kPinFlagPrivate, L""},
    {L"Portamento Rate", kPinInput, DT_ENUM, L"0", L"Constant Time,Constant Rate", 0, L""},
    {L"Auto Glide", kPinInput, DT_ENUM, L"0", L"Off,On", 0, L""},
};
// Checks the row count only; the rows must also stay in Pin order.
static_assert(std::size(kPins) == ug_midi_to_cv::kPinCount);
} // namespace

const LibraryModuleRecord ug_midi_to_cv::kRegistration = {
    L"Midi to CV", 409, StringId::kGroupMidi, &ModuleFrame::Factory<ug_midi_to_cv>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView | kModuleFlagNeverExpand | kModuleFlagVoiceSource};

ug_midi_to_cv::ug_midi_to_cv()
{
    flags |= kFlagVoiceMuteOption | kFlagClonedVoices;
    // The gate jumps between its levels, while velocity and aftertouch move along curves to avoid
    // audible steps.
    gateRamp.Init(ValueRamp::kStep, 4);
    velocityRamp.Init(ValueRamp::kCubic, 8);
    aftertouchRamp.Init(ValueRamp::kLinear, 4);
}

void ug_midi_to_cv::ListInterface(std::vector<InterfaceObject*>& list)
{
    // The base class lists its pins first; the table is then pushed from kBendRange on, so no row
    // is listed twice.
    ug_notesource::ListInterface(list);
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {ValueMember(kBendRange, &bendRangeSemitones), ValueMember(kMonoMode, &monoMode),
              ValueMember(kRetrigger, &retrigger), ValueMember(kMonoNotePriority, &monoNotePriority),
              ValueMember(kPolyphonyMode, &polyphonyMode), ValueMember(kVoiceActive, &voiceActive),
              ValueMember(kPortamentoRate, &portamentoRate), ValueMember(kAutoGlide, &autoGlide)},
             kBendRange);
}

void ug_midi_to_cv::OpenModule()
{
    ug_notesource::OpenModule();
    if (!IsCloneRoot())
    {
        pins[kMidiIn]->DeleteConnections(); // only the root hears MIDI
    }
    // SubProcess writes through this pointer, so it must be set before the process is installed
    // below.
    pitchBuffer = pins[kPitch]->GetSamplePtr();
    pins[kPitch]->TransmitStreamingState(clock, UPlug::kOneShot);
    velocityRamp.Attach(pins[kVelocity]);
    aftertouchRamp.Attach(pins[kAftertouch]);
    gateRamp.Attach(pins[kGate]);
    SetProcess(&ug_notesource::CallSubProcess);
}

void ug_midi_to_cv::Resume()
{
    ug_notesource::Resume();
    gateRamp.ExtendHold();
    velocityRamp.ExtendHold();
    aftertouchRamp.ExtendHold();
    // The level left from before the pause means nothing to the next note, so its velocity is set
    // at once instead of sliding.
    stepNextVelocity = true;
}

double ug_midi_to_cv::GlideSeconds(float portamentoTime)
{
    if (portamentoTime == 0.0f)
    {
        return 0.0; // 0 V, the default, is no glide (the curve alone would still give 2.5 ms)
    }
    const long double cents =
        (static_cast<long double>(portamentoTime) * 10.0f - 2.0f) * 12000.0f * 0.1f - 8000.0f;
    const double seconds = static_cast<double>(std::exp2(cents * static_cast<long double>(0.00083333335f)));
    // Glides under 10 microseconds count as none, which also keeps the caller from dividing by a
    // tiny time.
    return seconds < 0.00001 ? 0.0 : seconds;
}

// Starts a note on this voice: takes over the channel's bend, sets velocity, schedules the gate
// and works out the glide from the pitch the voice last had.
void ug_midi_to_cv::NoteOn(int16_t key, int16_t velocity, int32_t voicePitch)
{
    const int64_t t = clock;
    SetProcess(&ug_notesource::CallSubProcess);
    currentKey = key;
    // The bend of the channel the note came on, not always channel 1's.
    const float bend = channelRecords ? channelRecords[ChannelOfKey(key)].bend : 0.0f;
    // The factor is 1/120, so 12 semitones make 0.1, one octave of the pitch signal. Current and
    // target are set alike, so the note starts already bent instead of sliding into the bend.
    currentBend = targetBend = static_cast<float>(bendRangeSemitones) * bend * 0.008333334f;
    bendIncrement = 0.0f;

    const int32_t mode = GetVoiceAllocationMode() & 0xFF;
    const bool mono = mode >= VoiceList::kMono;
    const bool retriggerMono = mode == VoiceList::kMonoRetrigger;
    // Only mono modes glide. With auto glide on, the previous gate must still be up, meaning
    // legato playing; it is read here, before the gate is pulled down below.
    const bool glide = mono && (autoGlide == 0 || gateRamp.current > 0.0f);
    if (retriggerMono || !mono)
    {
        // Drops the gate now so that the delayed rise forms a new edge for envelopes. In mono
        // without retrigger the gate stays up and envelopes carry on.
        gateRamp.SetTargetWithDuration(t, 0.0f, 0);
    }
    // Divides by 127, so full velocity gives 1.
    const float v = static_cast<float>(velocity) * 0.007874016f;
    if (stepNextVelocity)
    {
        velocityRamp.SetTargetWithDuration(t, v, 0);
    }
    else
    {
        // A larger jump takes longer: no change gives a duration of 60, a change of 0.5 gives 90
        // and a full change 120.
        const int32_t n = static_cast<int32_t>((std::fabs(v - velocityRamp.current) + 1.0f) * 60.0f);
        velocityRamp.SetTargetWithDuration(t, v, n);
    }
    stepNextVelocity = false;
    // The gate rises kGateDelay later, leaving a stretch at zero between two notes.
    ScheduleCallback(t + kGateDelay, static_cast<CallbackRoutine>(&ug_midi_to_cv::GateOnCallback));

    targetPitch = PitchSignal(voicePitch);
    glideIncrement = 0.0f;
    const double seconds = glide ? GlideSeconds(pins[kPortamentoTime]->GetValue()) : 0.0;
    if (seconds > 0.0)
    {
        float distance = targetPitch - currentPitch;
        if (portamentoRate != 0)
        {
            // With a fixed distance, two octaves take twice the glide time; with constant time,
            // any interval takes the same time. At 48000 Hz and 0.5 seconds the step is 0.1/24000
            // per sample.
            distance = targetPitch > currentPitch ? 0.1f : -0.1f; // an octave per glide time
        }
        glideIncrement = static_cast<float>(distance / (SampleRate() * seconds));
        // The fixed distance above gives a nonzero step even when there is nothing to cover, so it
        // is cleared.
        if (targetPitch == currentPitch)
        {
            glideIncrement = 0.0f;
        }
    }
    if (glideIncrement == 0.0f)
    {
        // Without a glide the pitch jumps; otherwise currentPitch keeps the old note as the
        // starting point.
        currentPitch = targetPitch;
    }
    const bool moving = glideIncrement != 0.0f || bendIncrement != 0.0f;
    pins[kPitch]->TransmitStreamingState(t, moving ? UPlug::kStreaming : UPlug::kOneShot);
    ResetSleepCountdown();
}

void ug_midi_to_cv::GateOnCallback()
{
    SetProcess(&ug_notesource::CallSubProcess);
    gateRamp.SetTargetWithDuration(clock, 1.0f, 0);
    // Remembered so that GateOffCallback can tell a release that falls on the very sample the gate
    // opened.
    gateOnTime = clock;
}

void ug_midi_to_cv::NoteOff(int16_t /*key*/, int16_t /*value*/)
{
    Wake();
    SetProcess(&ug_notesource::CallSubProcess);
    // Uses the same delay as the gate's rise, so the gate stays open as long as the key was held:
    // on at 1000 and off at 1500 still gives 500 samples.
    ScheduleCallback(clock + kGateDelay, static_cast<CallbackRoutine>(&ug_midi_to_cv::GateOffCallback));
}

void ug_midi_to_cv::GateOffCallback()
{
    if (clock == gateOnTime)
    {
        // A note released as it starts still gets a gate of one sample.
        ScheduleCallback(clock + 1, static_cast<CallbackRoutine>(&ug_midi_to_cv::GateOffCallback));
        return;
    }
    SetProcess(&ug_notesource::CallSubProcess);
    gateRamp.SetTargetWithDuration(clock, 0.0f, 0);
}

// Slides the bend to its new target over a sixtieth of a second, 800 samples at 48000 Hz. The
// pitch pin's streaming state is sent only when movement starts or stops, not for each bend
// message during a slide.
void ug_midi_to_cv::PitchBend(float x)
{
    Wake();
    const bool wasSettled = bendIncrement == 0.0f;
    targetBend = static_cast<float>(bendRangeSemitones) * x * 0.008333334f;
    bendIncrement = (targetBend - currentBend) / (SampleRate() * 0.016666668f);
    if (wasSettled && bendIncrement != 0.0f)
    {
        SetProcess(&ug_notesource::CallSubProcess);
        ResetSleepCountdown();
        pins[kPitch]->TransmitStreamingState(clock, UPlug::kStreaming);
    }
    else if (!wasSettled && bendIncrement == 0.0f && glideIncrement == 0.0f)
    {
        SetProcess(&ug_notesource::CallSubProcess);
        ResetSleepCountdown();
        pins[kPitch]->TransmitStreamingState(clock, UPlug::kOneShot);
    }
}

void ug_midi_to_cv::Pitch(float x)
{
    Wake();
    // Setting both values alike cancels a glide in progress and moves the note at once.
    targetPitch = currentPitch = x;
    glideIncrement = 0.0f;
    SetProcess(&ug_notesource::CallSubProcess);
    ResetSleepCountdown();
    pins[kPitch]->TransmitStreamingState(clock, UPlug::kOneShot);
}

void ug_midi_to_cv::Aftertouch(float x)
{
    SetProcess(&ug_notesource::CallSubProcess);
    aftertouchRamp.SetTargetWithDuration(clock, x, 4);
}

// Needs at least the status byte, since it is read before any length test.
void ug_midi_to_cv::OnMidiData(int32_t length, const unsigned char* bytes)
{
    const int32_t status = bytes[0] & 0xF0;
    // Polyphonic key pressure goes to the voice list with its key and value, and is not passed to
    // the base class.
    if (status == 0xA0 && length >= 3)
    {
        if (voiceList)
        {
            voiceList->PostVoiceEvent(clock, bytes[1] & 0x7F, bytes[2] & 0x7F);
        }
        return;
    }
    // Controllers 120 (all sound off) and 123 (all notes off) also clear the held keys; the
    // message still goes on to the base class.
    if (status == 0xB0 && length >= 2 && ((bytes[1] & 0x7F) == 120 || (bytes[1] & 0x7F) == 123) && voiceList)
    {
        voiceList->ClearKeyStates();
    }
    ug_notesource::OnMidiData(length, bytes);
}

void ug_midi_to_cv::HandleEvent(DspEvent* event)
{
    if (event->type == UET_START_PENDING_NOTE)
    {
        if (voiceList)
        {
            voiceList->StartPendingNote(event->time);
        }
        return;
    }
    ug_notesource::HandleEvent(event);
}

void ug_midi_to_cv::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    if (pin == pins[kVoiceActive])
    {
        // A voice changing its active state starts its next velocity with a jump, not a slide from
        // the level of an earlier note.
        stepNextVelocity = true;
    }
    // Switching to mono sends a note-off through the voice list so that chords do not hang on.
    // Only the root does it, otherwise each clone would repeat it.
    if (IsCloneRoot() && pin == pins[kMonoMode] && monoMode != 0 && voiceList)
    {
        voiceList->NoteOff(time, -1);
    }
    ug_notesource::OnPlugStateChange(time, pin, state);
}

bool ug_midi_to_cv::OutputIsWriteOnly(const UPlug& pin) const
{
    return pin.index == kGate || pin.index == kPitch || pin.index == kVelocity || pin.index == kAftertouch;
}

// Renders one sub-block of all four outputs. Pitch is written only while sleepCountdown is
// positive, so whatever changes the pitch must reset the countdown.
void ug_midi_to_cv::SubProcess(int32_t offset, int32_t count)
{
    bool done = true;
    if (sleepCountdown > 0)
    {
        if (bendIncrement == 0.0f && glideIncrement == 0.0f)
        {
            // At rest the steady value is still written until the countdown runs out, so the
            // buffer is filled with it before the module sleeps.
            std::fill(pitchBuffer + offset, pitchBuffer + offset + count, currentBend + currentPitch);
            sleepCountdown -= count;
            done = sleepCountdown <= 0;
        }
        else
        {
            // The countdown is not used up while the pitch moves, so the steady value gets its
            // full hold after arrival.
            done = false;
            int32_t pos = offset;
            int32_t left = count;
            while (left > 0)
            {
                // Pieces end at the exact sample where a glide or bend arrives.
                int32_t n = left;
                bool glideEnds = false;
                bool bendEnds = false;
                if (glideIncrement != 0.0f)
                {
                    // Rounds to the nearest whole number of samples: 0.75 to go at 0.25 per sample
                    // gives 3. A negative result means the target is already passed and ends the
                    // movement at once; the cap keeps the conversion to int32_t in range.
                    const float steps = std::floor((targetPitch - currentPitch) / glideIncrement + 0.5f);
                    const int32_t g = steps > 0.0f ? static_cast<int32_t>(std::min(steps, 1.0e9f)) : 0;
                    if (g <= n)
                    {
                        n = g;
                        glideEnds = true;
                    }
                }
                if (bendIncrement != 0.0f)
                {
                    const float steps = std::floor((targetBend - currentBend) / bendIncrement + 0.5f);
                    const int32_t b = steps > 0.0f ? static_cast<int32_t>(std::min(steps, 1.0e9f)) : 0;
                    if (b <= n)
                    {
                        // The bend arrives before the glide, so the glide does not end in this
                        // piece. With 64 samples left, a glide needing 40 and a bend needing 25,
                        // the piece is 25 long and the glide has 15 to go. When both need the same
                        // number, both end together.
                        if (b < n)
                        {
                            glideEnds = false;
                        }
                        n = b;
                        bendEnds = true;
                    }
                }
                float p = currentPitch;
                float b = currentBend;
                const float gi = glideIncrement;
                const float bi = bendIncrement;
                for (int32_t i = 0; i < n; ++i)
                {
                    p += gi;
                    b += bi;
                    pitchBuffer[pos + i] = p + b;
                }
                currentPitch = p;
                currentBend = b;
                pos += n;
                left -= n;
                // Landing on the exact target removes the rounding error of repeated adding.
                // Clearing the increment also guarantees progress when the piece had no samples.
                if (glideEnds)
                {
                    currentPitch = targetPitch;
                    glideIncrement = 0.0f;
                }
                if (bendEnds)
                {
                    currentBend = targetBend;
                    bendIncrement = 0.0f;
                }
                // Reported only when both parts rest; a bend that arrives during a glide leaves
                // the output streaming. Samples left in the block are then filled with the steady
                // pitch by the next pass.
                if ((glideEnds || bendEnds) && glideIncrement == 0.0f && bendIncrement == 0.0f)
                {
                    pins[kPitch]->TransmitStreamingState(master->BlockStartClock() + pos + 1,
                                                         UPlug::kOneShot);
                }
            }
        }
    }
    gateRamp.Process(offset, count);
    velocityRamp.Process(offset, count);
    aftertouchRamp.Process(offset, count);
    // A ramp still moving keeps the module awake even when the pitch has settled.
    if (RampBusy(gateRamp) || RampBusy(velocityRamp) || RampBusy(aftertouchRamp))
    {
        done = false;
    }
    if (done)
    {
        // From here nothing is rendered until one of the methods above installs CallSubProcess
        // again.
        SetProcess(&ug_base::SleepProcess);
    }
}
