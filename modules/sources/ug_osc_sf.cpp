#include "modules/sources/ug_osc_sf.h"

#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
const wchar_t* const kBankHelp = L"Provides external choice of bank. NOTE: Changing bank via external "
                                 L"control only works while audio engine "
                                 L"is running";
const wchar_t* const kPatchHelp = L"Provides external choice of patch. NOTE: Changing patch via external "
                                  L"control only works while audio engine "
                                  L"is running";

const LibraryPin kPins[] = {
    {L"Unused", kPinInput, DT_TEXT, L"", L"sf2",
     kPinFlagIgnorePatchChange | kPinFlagIsFilename | kPinFlagPrivate,
     L"A Soundfont-2 (*.sf2) file. (Use a 'Audio In' module for wave files, *.wav)"},
    {L"Bank", kPinInput, DT_ENUM, L"0", L"1,2,3", 0, kBankHelp},
    {L"Patch", kPinInput, DT_ENUM, L"0", L"1,2,3", 0, kPatchHelp},
    {L"Gate", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear,
     L"Triggers the sample when greater then 0 V "},
    {L"Pitch", kPinInput, DT_AUDIO, L"5", L"100, 0, 10, 0", kPinFlagNonLinear,
     L"1 Volt per Octave, 5V = Middle A"},
    {L"Velocity", kPinInput, DT_AUDIO, L"8", L"100, 0, 10, 0", kPinFlagNonLinear,
     L"Chooses between velocity-split samples in soundfont file (if any)"},
    {L"Left (mono)", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Right", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Ignore Program Change", kPinInput, DT_BOOL, L"1", L"", kPinFlagIsMinimised | kPinFlagPrivate, L""},
    {L"File Name", kPinOutput, DT_TEXT, L"", L"sf2",
     kPinFlagIgnorePatchChange | kPinFlagIsFilename | kPinFlagPrivate | kPinFlagGuiPin |
         kPinFlagParameterPin | kPinFlagPrivateParameter,
     L""},
};
static_assert(std::size(kPins) == ug_osc_sf::kPinCount);
} // namespace

const LibraryModuleRecord ug_osc_sf::kRegistration = {
    L"Soundfont Oscillator", 514, StringId::kGroupAssorted, &ModuleFrame::Factory<ug_osc_sf>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};

ug_osc_sf::ug_osc_sf()
{
    SetProcess(&ug_osc_sf::ProcessSilence);
    playingRoutine = static_cast<ProcessRoutine>(&ug_osc_sf::ProcessSilence);
}

ug_osc_sf::~ug_osc_sf() = default;

void ug_osc_sf::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {ValueMember(kUnused, &fileName), ValueMember(kBank, &bankPin), ValueMember(kPatch, &patchPin),
              BufferMember(kGate, &gateIn), BufferMember(kPitch, &pitchIn),
              BufferMember(kVelocity, &velocityIn), BufferMember(kLeft, &left), BufferMember(kRight, &right),
              ValueMember(kIgnoreProgramChange, &ignoreProgramChange)});
}

void ug_osc_sf::OpenModule()
{
    ug_base::OpenModule();
    if (ULookup* table = GetSincInterpolationTable())
        interpolationTable = table->GetValues();
    auto* first = static_cast<ug_osc_sf*>(FirstClone());
    if (first != nullptr && first != this)
        channel = first->channel;
    if (!channel && DocumentModule() != nullptr)
        channel = SoundfontBankChannels::Obtain(DocumentModule());
    if (first == nullptr || first == this)
        TakeBankForAllClones();
    else
        bank = first->bank;
    playing = false;
    ChooseRoutine();
    ScheduleCallback(clock, &ug_osc_sf::OneShotIfGateLow);
}

void ug_osc_sf::OneShotIfGateLow()
{
    if (!(pins[kGate]->GetValue() > 0.0f))
    {
        pins[kLeft]->TransmitStreamingState(clock, UPlug::kOneShot);
        pins[kRight]->TransmitStreamingState(clock, UPlug::kOneShot);
    }
}

void ug_osc_sf::TakeBankForAllClones()
{
    SoundfontBank* taken = channel ? channel->Take() : nullptr;
    // The panel loads its file while the graph is built and says so once the engine runs: the bank taken
    // at open is that same bank, and a note already sounding from it plays on.
    if (taken != bank)
    {
        if (taken != nullptr)
            taken->SetChannelBank(9, 128);
        for (it_ug_clones it(this); !it.IsDone(); it.Next())
        {
            auto* clone = static_cast<ug_osc_sf*>(it.Current());
            if (clone->playing)
                clone->StopNote();
            clone->zone = nullptr;
            clone->bank = taken;
        }
    }
    // A bank that an earlier engine played keeps the selections that engine last applied; the panel's
    // choice may have moved on since (a notice still queued in a sleeping voice when the engine went).
    ApplyPanelSelection(true);
}

ug_osc_sf* ug_osc_sf::Head()
{
    ug_base* first = FirstClone();
    return first != nullptr ? static_cast<ug_osc_sf*>(first) : this;
}

void ug_osc_sf::NoteChoiceApplied()
{
    if (channel)
    {
        Head()->seenPublication = channel->selectionsPublished.load(std::memory_order_acquire);
        Head()->pinMoment = SoundfontBankChannel::PinMoment();
    }
}

bool ug_osc_sf::ApplyPanelSelection(bool always)
{
    if (bank == nullptr || !channel)
        return false;
    // Read before the words: a publication under way bumps it again after them, and is taken then.
    const uint32_t published = channel->selectionsPublished.load(std::memory_order_acquire);
    ug_osc_sf* head = Head();
    const bool later = published != head->seenPublication && channel->PublishedAfter(head->pinMoment);
    head->seenPublication = published;
    if (!always && !later)
        return false;
    const ChannelSelection before = bank->Selection(0);
    const ChannelSelection s = SoundfontBankChannel::Unpack(channel->selections[0].load());
    bank->SetChannelBank(0, s.bank);
    bank->SetChannelProgram(0, s.program);
    const ChannelSelection after = bank->Selection(0);
    return after.bank != before.bank || after.program != before.program;
}

void ug_osc_sf::SetRomStatus(int32_t status)
{
    if (channel && channel->romStatus.exchange(status) != status)
        RequestGuiRefresh();
}

void ug_osc_sf::OnGuiNotify(int32_t code, int32_t value)
{
    // Every clone hears each notice, but one whose voice sleeps only when it wakes. The clones share
    // one bank, so the first to hear a notice applies it for all and the others find nothing to do; a
    // clone's notices and pin values reach it in the order they were sent.
    if (code == kNotifyBankChanged)
    {
        TakeBankForAllClones();
        return;
    }
    if (code == kNotifySelection)
    {
        // The panel settles its wired lists at a refresh: the first clone asks for one even when a pin
        // brought the choice first.
        if (ApplyPanelSelection(false) || FirstClone() == this)
            RequestGuiRefresh();
        return;
    }
    ug_base::OnGuiNotify(code, value);
}

void ug_osc_sf::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    if (pin == pins[kGate])
    {
        if (state == UPlug::kStreaming)
        {
            SetProcess(&ug_osc_sf::ProcessGateScan);
            return;
        }
        gate = pins[kGate]->GetValue() > 0.0f;
        if (gate)
            StartNote(pins[kPitch]->GetValue(), pins[kVelocity]->GetValue());
        else
            ChooseRoutine();
        return;
    }
    if (pin == pins[kPitch])
    {
        ChooseRoutine();
        return;
    }
    if (pin == pins[kBank] || pin == pins[kPatch])
    {
        // Each clone gets the value; the first to run applies it to the shared bank (see OnGuiNotify).
        SetRomStatus(0);
        if (bank != nullptr)
        {
            const int current = channel ? channel->currentChannel.load() : 0;
            const ChannelSelection before = bank->Selection(current);
            // The panel's words are readable before their notice comes, which may queue behind this
            // pin: a publication later than the last choice applied here is what this choice changes.
            ApplyPanelSelection(false);
            if (pin == pins[kBank])
            {
                // A Patch value of the same moment is a choice in the list the panel showed, so it goes
                // first; one the panel chose in the new bank plays there and stands over the fall-back.
                if (PinValueWaits(FirstEvent(), kPatch, time))
                    bank->SetChannelProgramPlayable(current, uint16_t(patchPin));
                // An unwired "Patch" keeps the value it started with, which the panel may have left.
                bank->SetChannelBankPlayable(current, bankPin, pins[kPatch]->IsConnected() ? patchPin : -1);
            }
            else
                bank->SetChannelProgramPlayable(current, uint16_t(patchPin));
            NoteChoiceApplied();
            const ChannelSelection after = bank->Selection(current);
            if (after.bank != before.bank || after.program != before.program || FirstClone() == this)
                RequestGuiRefresh();
        }
        Retrigger();
        return;
    }
    ug_base::OnPlugStateChange(time, pin, state);
}

void ug_osc_sf::StartNote(float pitch, float velocity)
{
    if (bank == nullptr)
        return;
    Wake();
    const int key = std::clamp(int(std::floor((pitch - 0.5f) * 120.0f + 69.5f)), 0, 127);
    const int vel = std::clamp(int(velocity * 127.0f), 0, 127);
    if (!StartZone(0, key, vel))
    {
        playing = false;
        ChooseRoutine();
        return;
    }
    if (primaryHeader->IsRom())
    {
        zone = nullptr;
        SetRomStatus(1);
        playing = false;
        ChooseRoutine();
        return;
    }
    SetRomStatus(0);

    const int root = zone->Generator(sfgen::kOverridingRootKey) >= 0
                         ? zone->Generator(sfgen::kOverridingRootKey)
                         : primaryHeader->originalKey;
    const float tuning = float(zone->Generator(sfgen::kCoarseTune)) +
                         float(zone->Generator(sfgen::kFineTune) + primaryHeader->correction) * 0.01f;
    pitchScale = float(zone->Generator(sfgen::kScaleTuning)) * 0.1f;
    referencePitch = float(key - 69) * 0.008333334f + 0.5f - (tuning + float(key - root)) * 0.008333334f;
    playing = true;
    step = PitchToStep(pitch);
    phase = 0u - step; // the first advance lands exactly on the start
    ChooseRoutine();
    pins[kLeft]->TransmitStreamingState(clock, UPlug::kStreaming);
    pins[kRight]->TransmitStreamingState(clock, UPlug::kStreaming);
}

uint32_t ug_osc_sf::PitchToStep(float pitch) const
{
    if (primaryHeader == nullptr)
        return 0;
    const double ratio = std::exp2(double(pitch - referencePitch) * pitchScale) *
                         double(primaryHeader->sampleRate) / SampleRate();
    return RatioToStep(ratio);
}

void ug_osc_sf::StopNote()
{
    pins[kLeft]->TransmitStreamingState(clock, UPlug::kStatic);
    pins[kRight]->TransmitStreamingState(clock, UPlug::kStatic);
    playing = false;
    ChooseRoutine();
    zone = nullptr;
}

void ug_osc_sf::Retrigger()
{
    if (!playing)
        return;
    StopNote();
    StartNote(pins[kPitch]->GetValue(), pins[kVelocity]->GetValue());
}

void ug_osc_sf::ChooseRoutine()
{
    if (playing)
    {
        const bool modulated = pins[kPitch]->GetStreamingState() == UPlug::kStreaming;
        if (!modulated)
            step = PitchToStep(pins[kPitch]->GetValue());
        if (IsStereo())
            playingRoutine = modulated ? static_cast<ProcessRoutine>(&ug_osc_sf::ProcessPlay<true, true>)
                                       : static_cast<ProcessRoutine>(&ug_osc_sf::ProcessPlay<true, false>);
        else
            playingRoutine = modulated ? static_cast<ProcessRoutine>(&ug_osc_sf::ProcessPlay<false, true>)
                                       : static_cast<ProcessRoutine>(&ug_osc_sf::ProcessPlay<false, false>);
    }
    else
    {
        playingRoutine = static_cast<ProcessRoutine>(&ug_osc_sf::ProcessSilence);
    }
    if (pins[kGate]->GetStreamingState() == UPlug::kStreaming)
        SetProcess(&ug_osc_sf::ProcessGateScan);
    else
        SetProcess(playingRoutine);
}

void ug_osc_sf::ProcessSilence(int32_t offset, int32_t count)
{
    std::fill(left + offset, left + offset + count, 0.0f);
    std::fill(right + offset, right + offset + count, 0.0f);
}

template<bool Stereo, bool Modulated>
void ug_osc_sf::ProcessPlay(int32_t offset, int32_t count)
{
    float* l = left + offset;
    float* r = right + offset;
    const float* p = pitchIn + offset;
    // Loop mode 3 plays on to the end once the gate is off.
    const bool releasing = !gate;
    for (int32_t i = 0; i < count; ++i)
    {
        if constexpr (Modulated)
            step = PitchToStep(p[i]);
        if (!Advance(releasing))
        {
            const int64_t start = clock;
            clock = start + i;
            StopNote(); // stamped at this sample
            clock = start;
            std::fill(l + i, l + count, 0.0f);
            std::fill(r + i, r + count, 0.0f);
            return;
        }
        if constexpr (Stereo)
        {
            l[i] = InterpolateSample(secondaryPosition, phase);
            r[i] = InterpolateSample(position, phase);
        }
        else
        {
            l[i] = r[i] = InterpolateSample(position, phase);
        }
    }
}

void ug_osc_sf::ProcessGateScan(int32_t offset, int32_t count)
{
    const int64_t start = clock;
    int32_t runStart = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const bool high = gateIn[offset + i] > 0.0f;
        if (high == gate)
            continue;
        if (i > runStart)
        {
            clock = start + runStart;
            (this->*playingRoutine)(offset + runStart, i - runStart);
        }
        runStart = i;
        gate = high;
        clock = start + i;
        if (high)
            StartNote(pitchIn[offset + i], velocityIn[offset + i]);
        SetProcess(&ug_osc_sf::ProcessGateScan); // StartNote's routine choice keeps the scanner in charge
    }
    clock = start + runStart;
    (this->*playingRoutine)(offset + runStart, count - runStart);
    clock = start;
}
