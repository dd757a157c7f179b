#include "modules/samples_io/ug_sample_player2.h"

#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "core/StringIds.h"
#include "engine/DspEvent.h"
#include "engine/UPlug.h"
#include "engine/ug_container.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", 0, L""},
    {L"Left Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Right Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Bank", kPinInput, DT_ENUM, L"0", L"1,2,3", 0,
     L"Provides external choice of bank. NOTE: Changing bank via external control only works while audio "
     L"engine "
     L"is running"},
    {L"Patch", kPinInput, DT_ENUM, L"0", L"1,2,3", 0,
     L"Provides external choice of patch. NOTE: Changing patch via external control only works while audio "
     L"engine "
     L"is running"},
    {L"Polyphony", kPinInput, DT_INT, L"6", L"", kPinFlagNoAutomation | kPinFlagPrivate, L""},
    {L"Polyphony Reserve", kPinInput, DT_INT, L"3", L"", kPinFlagNoAutomation | kPinFlagPrivate, L""},
    {L"File Name", kPinOutput, DT_TEXT, L"", L"sf2",
     kPinFlagIgnorePatchChange | kPinFlagIsFilename | kPinFlagPrivate | kPinFlagGuiPin |
         kPinFlagParameterPin | kPinFlagPrivateParameter,
     L""},
};
static_assert(std::size(kPins) == ug_sample_player2::kPinCount);

// Sustain attenuation beyond 1000 cB would give a negative (inverted) sustain level.
constexpr int kMaxSustainCentibels = 1000;
} // namespace

const LibraryModuleRecord ug_sample_player2::kRegistration = {
    L"Soundfont Player", 486, StringId::kGroupAssorted, &ModuleFrame::Factory<ug_sample_player2>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView | kModuleFlagVoiceSource |
        kModuleFlagNeverExpand};

ug_sample_player2::ug_sample_player2()
{
    channel = -1;
    flags |= kFlagClonedVoices;
    SetProcess(&ug_sample_player2::ProcessSilenceThenSleep);
}

ug_sample_player2::~ug_sample_player2() = default;

void ug_sample_player2::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kLeftOut, &left), BufferMember(kRightOut, &right),
              ValueMember(kBank, &bankSelection), ValueMember(kPatch, &patchSelection),
              ValueMember(kPolyphony, &polyphony), ValueMember(kPolyphonyReserve, &polyphonyReserve)});
}

void ug_sample_player2::OpenModule()
{
    ug_notesource::OpenModule();
    // Only the root decodes MIDI; a wire to every voice copy would put a record of each host event in
    // every copy's queue, more than the engine keeps ready for a full block of host events.
    if (!IsCloneRoot())
        pins[kMidiIn]->DeleteConnections();
    bend = channelRecords != nullptr ? channelRecords[0].bend : 0.0f;
    stage = kIdle;
    level = 0.0f;
    if (ULookup* table = GetSincInterpolationTable())
        interpolationTable = table->GetValues();
    ug_sample_player2* root = Root();
    if (root != this)
        bankChannel = root->bankChannel;
    if (!bankChannel && DocumentModule() != nullptr)
        bankChannel = SoundfontBankChannels::Obtain(DocumentModule());
    if (root == this)
        TakeBankForAllClones();
    else
        bank = root->bank;
    SetProcess(&ug_sample_player2::ProcessSilenceThenSleep);
    ResetSleepCountdown();
    pins[kLeftOut]->TransmitStreamingState(clock, UPlug::kOneShot);
    pins[kRightOut]->TransmitStreamingState(clock, UPlug::kOneShot);
}

void ug_sample_player2::TakeBankForAllClones()
{
    SoundfontBank* taken = bankChannel ? bankChannel->Take() : nullptr;
    // The panel loads its file while the graph is built and says so once the engine runs: the bank taken
    // at open is that same bank, and the notes already sounding from it play on.
    if (taken == bank)
        return;
    if (taken != nullptr)
        taken->SetChannelBank(9, 128); // MIDI channel 10 plays the percussion bank
    for (it_ug_clones it(this); !it.IsDone(); it.Next())
    {
        auto* clone = static_cast<ug_sample_player2*>(it.Current());
        clone->bank = taken;
        if (clone->zone != nullptr)
            clone->EndVoice();
    }
    if (cloneHead == nullptr)
    {
        bank = taken;
        if (zone != nullptr)
            EndVoice();
    }
}

void ug_sample_player2::NoteChoiceApplied()
{
    if (bankChannel)
    {
        seenPublication = bankChannel->selectionsPublished.load(std::memory_order_acquire);
        pinMoment = SoundfontBankChannel::PinMoment();
    }
}

void ug_sample_player2::SetRomStatus(int32_t status)
{
    if (bankChannel && bankChannel->romStatus.exchange(status) != status)
        RequestGuiRefresh();
}

void ug_sample_player2::OnGuiNotify(int32_t code, int32_t value)
{
    if (code == kNotifyBankChanged || code == kNotifySelection)
    {
        if (Root() != this)
            return; // the root applies it for every clone
        if (code == kNotifyBankChanged)
        {
            TakeBankForAllClones();
            return;
        }
        TakePanelSelections();
        RequestGuiRefresh();
        return;
    }
    ug_notesource::OnGuiNotify(code, value);
}

bool ug_sample_player2::TakePanelSelections()
{
    if (bank == nullptr || !bankChannel)
        return false;
    // Read before the words: a publication under way bumps it again after them, and is taken then.
    const uint32_t published = bankChannel->selectionsPublished.load(std::memory_order_acquire);
    // The pins chose for the current channel after the panel published this, or after what it follows
    // from: theirs is the later choice, and the panel hears of it at its refresh.
    const bool pinsLater = published == seenPublication || !bankChannel->PublishedAfter(pinMoment);
    seenPublication = published;
    const int current = bankChannel->currentChannel.load();
    for (int ch = 0; ch < 16; ++ch)
    {
        const ChannelSelection s = SoundfontBankChannel::Unpack(bankChannel->selections[ch].load());
        if (!(pinsLater && ch == current))
        {
            bank->SetChannelBank(ch, s.bank);
            bank->SetChannelProgram(ch, s.program);
        }
        bank->SetEnabled(ch, s.enabled != 0);
    }
    return !pinsLater;
}

void ug_sample_player2::HandleEvent(DspEvent* event)
{
    if (event->type == UET_START_PENDING_NOTE)
    {
        if (voiceList != nullptr)
            voiceList->StartPendingNote(event->time);
        return;
    }
    ug_notesource::HandleEvent(event);
}

void ug_sample_player2::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    if (pin == pins[kBank] || pin == pins[kPatch])
    {
        if (Root() != this)
            return;
        // The panel's words are readable before their notice comes, which may queue behind this pin: a
        // publication later than the last choice applied here is what this choice changes.
        // An unwired pin carries only its default: when the panel published later, its stored selection
        // (a channel on no program among them) is the choice.
        if (TakePanelSelections() && !pin->IsConnected())
        {
            NoteChoiceApplied();
            RequestGuiRefresh();
            return;
        }
        const int current = bankChannel ? bankChannel->currentChannel.load() : 0;
        if (pin == pins[kBank])
        {
            // Not a MIDI bank select, which waits for its program change: a bank chosen on the pin
            // plays at once, on its first playable program when the channel's one is missing there.
            SetRomStatus(0);
            // A Patch value of the same moment is a choice in the list the panel showed, so it goes
            // first; one the panel chose in the new bank plays there and stands over the fall-back.
            if (bank != nullptr && PinValueWaits(FirstEvent(), kPatch, time))
                bank->SetChannelProgramPlayable(current, patchSelection);
            if (bank != nullptr)
                bank->SetChannelBankPlayable(current, bankSelection,
                                             pins[kPatch]->IsConnected() ? patchSelection : -1);
            NoteChoiceApplied();
            RequestGuiRefresh();
            return;
        }
        SetRomStatus(0);
        if (bank != nullptr)
            bank->SetChannelProgramPlayable(current, patchSelection);
        NoteChoiceApplied();
        RequestGuiRefresh();
        return;
    }
    ug_notesource::OnPlugStateChange(time, pin, state);
}

void ug_sample_player2::OnBankSelect(int32_t midiChannel, int32_t bankNumber)
{
    SetRomStatus(0);
    if (bank != nullptr)
        bank->SetChannelBank(midiChannel, bankNumber);
    RequestGuiRefresh();
}

bool ug_sample_player2::ChannelEnabled(int ch) const
{
    // Only the panel switches a channel, so its latest words hold the flag once it has published any.
    if (bankChannel && bankChannel->selectionsPublished.load(std::memory_order_acquire) != seenPublication)
        return SoundfontBankChannel::Unpack(bankChannel->selections[ch & 15].load()).enabled != 0;
    return bank->Selection(ch).enabled != 0;
}

void ug_sample_player2::OnMidiData(int32_t length, const unsigned char* bytes)
{
    if (bank == nullptr || length <= 0 || !ChannelEnabled(bytes[0] & 0x0F))
        return;
    ug_notesource::OnMidiData(length, bytes);
}

void ug_sample_player2::NoteOn(int16_t key, int16_t velocity, int32_t /*pitch*/)
{
    currentKey = key;
    Wake();
    bend = channelRecords != nullptr ? channelRecords[0].bend : 0.0f;
    // Notes play the first channel's selection whatever channel they came on (a program of -1 there is
    // silence); the other channels' selections only name what the face shows for them.
    if (!StartZone(0, key, velocity) || primaryHeader->IsRom())
    {
        if (zone != nullptr)
            SetRomStatus(1);
        zone = nullptr;
        SetProcess(&ug_sample_player2::ProcessSilenceThenSleep);
        ResetSleepCountdown();
        stage = kIdle;
        return;
    }
    SetRomStatus(0);
    if (IsStereo())
        SetProcess(&ug_sample_player2::ProcessPlay<true>);
    else
        SetProcess(&ug_sample_player2::ProcessPlay<false>);

    attack = float(zone->Generator(sfgen::kAttackVolEnv) + 8000) * 10.0f * 8.333333e-5f;
    decay = float(zone->Generator(sfgen::kDecayVolEnv) + 8000) * 10.0f * 8.333333e-5f;
    release = float(zone->Generator(sfgen::kReleaseVolEnv) + 8000) * 10.0f * 8.333333e-5f;
    const int centibels = std::clamp<int>(zone->Generator(sfgen::kSustainVolEnv), 0, kMaxSustainCentibels);
    sustain = 10.0f - float(centibels) * 0.01f;

    pins[kLeftOut]->TransmitStreamingState(clock, UPlug::kStreaming);
    pins[kRightOut]->TransmitStreamingState(clock, UPlug::kStreaming);
    ComputePitch();
    phase = 0u - step; // the first advance lands exactly on the start
    stage = kIdle;
    NextStage();
}

void ug_sample_player2::ComputePitch()
{
    if (zone == nullptr || primaryHeader == nullptr)
        return;
    const int root = zone->Generator(sfgen::kOverridingRootKey) >= 0
                         ? zone->Generator(sfgen::kOverridingRootKey)
                         : primaryHeader->originalKey;
    const float bendRange = channelRecords != nullptr ? channelRecords[0].bendRange : 2.0f;
    const double semitones = zone->Generator(sfgen::kScaleTuning) * 0.01 * (currentKey - root) +
                             (zone->Generator(sfgen::kFineTune) + primaryHeader->correction) * 0.01 +
                             zone->Generator(sfgen::kCoarseTune) + double(bendRange) * bend;
    const double rate = double(primaryHeader->sampleRate) * std::exp2(semitones / 12.0);
    step = RatioToStep(rate / SampleRate());
}

void ug_sample_player2::PitchBend(float value)
{
    if (zone == nullptr)
        return;
    bend = value;
    ComputePitch();
}

void ug_sample_player2::StartRamp(float target, float time)
{
    const double duration =
        std::max(1.0, double(SampleRate()) * std::exp2((double(time) * 1200.0 - 8000.0) / 1200.0));
    increment = float((target - level) / duration);
    stageEnd = clock + int64_t(duration);
}

void ug_sample_player2::NextStage()
{
    stageEnd = kNever;
    switch (stage)
    {
        case kIdle:
            level = 0.0f;
            stage = kAttack;
            StartRamp(1.0f, attack);
            break;
        case kAttack:
            stage = kDecay;
            StartRamp(sustain * 0.1f, decay);
            break;
        case kDecay:
            stage = kSustain;
            increment = 0.0f;
            level = sustain * 0.1f;
            if (sustain <= 0.0f)
                EndVoice();
            break;
        case kSustain:
            stage = kRelease;
            StartRamp(0.0f, release);
            break;
        default: // release done
            stage = kIdle;
            increment = 0.0f;
            level = 0.0f;
            EndVoice();
            break;
    }
}

void ug_sample_player2::NoteOff(int16_t /*key*/, int16_t /*value*/)
{
    Wake();
    if (stage == kRelease || stage == kIdle)
        return;
    stage = kSustain;
    NextStage();
}

void ug_sample_player2::EndVoice()
{
    SetProcess(&ug_sample_player2::ProcessSilence);
    if (voiceList != nullptr)
        voiceList->ClearVoiceKey(this);
    zone = nullptr;
    stage = kIdle;
}

void ug_sample_player2::ProcessSilence(int32_t offset, int32_t count)
{
    std::fill(left + offset, left + offset + count, 0.0f);
    std::fill(right + offset, right + offset + count, 0.0f);
    pins[kLeftOut]->TransmitStreamingState(clock + count, UPlug::kStatic);
    pins[kRightOut]->TransmitStreamingState(clock + count, UPlug::kStatic);
    SetProcess(&ug_sample_player2::ProcessSilenceThenSleep);
    ResetSleepCountdown();
}

void ug_sample_player2::ProcessSilenceThenSleep(int32_t offset, int32_t count)
{
    std::fill(left + offset, left + offset + count, 0.0f);
    std::fill(right + offset, right + offset + count, 0.0f);
    sleepCountdown -= count;
    if (sleepCountdown < 0)
        SetProcess(&ug_base::SleepProcess);
}

void ug_sample_player2::EndInRoutine(int32_t offset, int32_t i, int32_t count)
{
    const int64_t start = clock;
    clock = start + i;
    EndVoice();
    clock = start;
    std::fill(left + offset + i, left + offset + count, 0.0f);
    std::fill(right + offset + i, right + offset + count, 0.0f);
}

template<bool Stereo>
void ug_sample_player2::ProcessPlay(int32_t offset, int32_t count)
{
    const int64_t start = clock;
    int32_t done = 0;
    while (done < count)
    {
        // The run is cut where the envelope's stage ends.
        int32_t run = count - done;
        if (stageEnd != kNever)
            run = int32_t(std::clamp<int64_t>(stageEnd - (start + done), 0, run));
        float* l = left + offset + done;
        float* r = right + offset + done;
        const bool releasing = stage >= kRelease;
        for (int32_t i = 0; i < run; ++i)
        {
            if (!Advance(releasing))
            {
                EndInRoutine(offset, done + i, count);
                return;
            }
            level += increment;
            if constexpr (Stereo)
            {
                r[i] = level * InterpolateSample(position, phase);
                l[i] = level * InterpolateSample(secondaryPosition, phase);
            }
            else
            {
                l[i] = r[i] = level * InterpolateSample(position, phase);
            }
        }
        done += run;
        if (stageEnd != kNever && start + done >= stageEnd)
        {
            clock = start + done;
            NextStage();
            clock = start;
            if (zone == nullptr) // the envelope ended the voice
            {
                std::fill(left + offset + done, left + offset + count, 0.0f);
                std::fill(right + offset + done, right + offset + count, 0.0f);
                return;
            }
        }
    }
}
