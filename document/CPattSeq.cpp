/*
 * Loads, edits and renders pattern sequencers, turning stored steps into timed MIDI events for the
 * audio module. An edit changes the step or length arrays, then PublishToDsp renders the 32
 * patterns through the virtual BuildMidiSequence and publishes them as one snapshot in the shared
 * feed. Song position travels the other way: Refresh polls the feed and selects the pattern in the
 * slot being played. Until CreateDspObject has made a feed, publishing and signalling do nothing,
 * so edits made earlier reach the audio side with the first snapshot. CStepSeq stands apart: it
 * loads an older record and has no rendering.
 */
#include "document/CPattSeq.h"

#include "core/FileVersion.h"
#include "gui/Notifier.h"
#include "gui/PanelView.h"
#include "modules/samples_io/ug_step_sequencer.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CException.h"

#include <algorithm>

namespace
{
constexpr int32_t kControllerModulation = 1;
// Velocity of the drum hits in a step whose bit 0 is set; hits in other steps use kPlainVelocity.
constexpr int32_t kAccentVelocity = 110;
constexpr int32_t kPlainVelocity = 90;

DocRect ReadRect(CArchive& ar)
{
    DocRect rect;
    ar >> rect.left >> rect.top >> rect.right >> rect.bottom;
    return rect;
}
} // namespace

CUG* CreateStepSeqDocObject(Module_Info* moduleType)
{
    return new CStepSeq2(moduleType);
}

CUG* CreateDrumSeqDocObject(Module_Info* moduleType)
{
    return new CDrumSeq(moduleType);
}

// ------------------------------------------------------------------------------------------ CPattSeq

CPattSeq::CPattSeq()
{
    m_song.fill(-1);
    // -1 marks an empty song slot. Slot 0 holds pattern 1, the same pattern the derived
    // constructors select through m_currentPattern.
    m_song[0] = 1;
}

CPattSeq::CPattSeq(Module_Info* moduleType) : CUG_with_panel_rect(moduleType)
{
    m_song.fill(-1);
    m_song[0] = 1;
}

CPattSeq::~CPattSeq() = default;

// Reads a count and throws before the caller can use it as a loop bound over a fixed array. The
// limit itself is allowed: with limit 32, a stored 32 passes and 33 or -1 throws.
int32_t CPattSeq::ReadCount(CArchive& ar, int32_t limit)
{
    int32_t count = 0;
    ar >> count;
    if (count < 0 || count > limit)
    {
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    return count;
}

// Reads the part shared by both sequencer kinds; the derived Serialize calls this first and then
// reads its patterns. The order of reads is the file format.
void CPattSeq::Serialize(CArchive& ar)
{
    CUG::Serialize(ar);
    int32_t ignored = 0;
    int32_t songMode = 0;
    // The first number is not used, but it has to be read to keep the stream aligned with the
    // tempo behind it.
    ar >> ignored >> m_tempo >> songMode;
    m_songMode = songMode != 0;
    const int32_t slots = ReadCount(ar, kSongLength);
    // Slots past the stored count keep their constructor values, -1 for slots after the first.
    for (int32_t i = 0; i < slots; ++i)
    {
        ar >> m_song[size_t(i)];
    }
    ar >> m_currentPattern;
    // -1 is accepted and means that no pattern is selected.
    if (m_currentPattern < -1 || m_currentPattern >= kPatternCount)
    {
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    // Projects below file version 111000 hold no rectangle here, so reading one would consume the
    // pattern data that follows.
    if (GetFileVersion() >= 111000)
    {
        m_panelRect = ReadPanelRect(ar);
    }
}

// The row view comes from a factory that the GUI side registers; without one, or in another kind
// of view, nothing is added.
void CPattSeq::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    const auto make = PanelFrames().sequencerRow;
    if (view == nullptr || view->GetViewType() != CVisualOb::kPanelView || make == nullptr)
    {
        return;
    }
    CVisualOb* row = make(this, m_panelRowArgument);
    row->SetFlags(kVisOwnedByParent, true);
    view->AddChild(row);
}

// Switches the edited pattern and informs the audio side and the derived class. Too large a number
// is capped at 31, while a negative one passes through and leaves nothing selected.
void CPattSeq::SelectPattern(int32_t pattern)
{
    if (pattern == m_currentPattern)
    {
        return;
    }
    const int32_t old = m_currentPattern;
    pattern = std::min(pattern, kPatternCount - 1);
    m_currentPattern = pattern;
    if (m_songMode)
    {
        // In song mode, selecting a pattern also writes it into the current song slot, so the
        // chain has to be published again.
        m_song[size_t(m_songPosition)] = pattern;
        PublishToDsp();
    }
    else
    {
        PublishToDsp();
        SendPatternToDsp(pattern);
    }
    // The flag is true when the selection goes to or comes from "no pattern".
    OnPatternSelected(pattern < 0 || old < 0);
}

void CPattSeq::SetSongPosition(int32_t position)
{
    if (position == m_songPosition)
    {
        return;
    }
    // The position has to move before SelectPattern runs, because in song mode that writes into
    // slot m_songPosition. The slot then gets back the number just read from it, capped at 31;
    // with the old position, a neighbouring slot would be overwritten.
    m_songPosition = std::clamp(position, 0, kSongLength - 1);
    SelectPattern(m_song[size_t(m_songPosition)]);
    RefreshPanel();
}

void CPattSeq::SetTempo(float tempo)
{
    m_tempo = tempo;
    RefreshPanel();
    PublishToDsp();
    SendPatternToDsp(m_currentPattern);
}

// Takes over what the audio module has written to the feed. The progress is the tick count scaled
// by 0.01, so tick 48 gives 0.48.
void CPattSeq::Refresh()
{
    if (!m_feed)
    {
        return;
    }
    m_playProgress = float(m_feed->tick.load(std::memory_order_relaxed)) * 0.01f;
    const int32_t position = m_feed->chainPosition.load(std::memory_order_relaxed);
    // Outside song mode the audio position is ignored and the user's selection stays.
    if (m_songMode && position != m_songPosition)
    {
        m_songPosition = std::clamp(position, 0, kSongLength - 1);
        SelectPattern(m_song[size_t(m_songPosition)]);
        RefreshPanel();
    }
}

// Adds a feed to the module that the base class creates. A result that is not a step sequencer,
// null included, is returned untouched.
ug_base* CPattSeq::CreateDspObject(IKvAudioMaster* engine)
{
    ug_base* module = CUG::CreateDspObject(engine);
    auto* sequencer = dynamic_cast<ug_step_sequencer*>(module);
    if (sequencer == nullptr)
    {
        return module;
    }
    if (m_songMode)
    {
        // Song playback starts from slot 0. SelectPattern may still publish to the previous feed
        // here; the new feed gets its own snapshot below.
        if (m_songPosition != 0)
        {
            m_songPosition = 0;
            SelectPattern(m_song[0]);
            RefreshPanel();
        }
    }
    // Has to be set before PublishToDsp, which copies it into the snapshot as playMode.
    m_restart = m_songMode;
    // A new feed per audio module: an old module that is still being torn down keeps its own.
    m_feed = std::make_shared<StepSequencerFeed>();
    m_feed->tempo.store(m_tempo, std::memory_order_relaxed);
    PublishToDsp();
    // The feed is handed over after the first publish, so the module finds tempo and patterns in
    // it from the start.
    sequencer->SetFeed(m_feed);
    SendPatternToDsp(m_currentPattern);
    return module;
}

// Builds a fresh snapshot instead of changing the published one, which the audio side may be
// reading.
void CPattSeq::PublishToDsp()
{
    if (!m_feed)
    {
        return;
    }
    auto snapshot = std::make_unique<StepSequencerSnapshot>();
    snapshot->playMode = m_restart ? 1 : 0;
    snapshot->chain = m_song;
    snapshot->currentPattern = m_currentPattern;
    for (int32_t p = 0; p < kPatternCount; ++p)
    {
        BuildMidiSequence(p, snapshot->patterns[size_t(p)]);
        // Stamped after rendering, since BuildMidiSequence begins by clearing the bar.
        snapshot->patterns[size_t(p)].pattern = p;
    }
    m_feed->snapshot.Publish(std::move(snapshot));
}

void CPattSeq::SignalDsp()
{
    if (!m_feed)
    {
        return;
    }
    m_feed->tempo.store(m_tempo, std::memory_order_relaxed);
    // The release store comes last: a reader that sees the flag with an acquire load also sees the
    // tempo stored before it.
    m_feed->reload.store(true, std::memory_order_release);
}

// Copies lengths alone. The overrides copy their steps first and then call this, so one snapshot
// carries both. The range is inclusive and clipped: -3 to 40 becomes 0 to 31.
void CPattSeq::CopyPattern(int32_t source, int32_t first, int32_t last)
{
    if (source < 0 || source >= kPatternCount)
    {
        return;
    }
    for (int32_t p = std::max(first, 0); p <= std::min(last, kPatternCount - 1); ++p)
    {
        m_lengths[size_t(p)] = m_lengths[size_t(source)];
    }
    PublishToDsp();
}

void CPattSeq::BuildMidiSequence(int32_t /*pattern*/, MidiBar& bar) const
{
    bar.Clear();
}

void CPattSeq::SetPatternLength(int32_t length)
{
    if (m_currentPattern < 0 || m_currentPattern >= kPatternCount)
    {
        return;
    }
    // Steps past a shortened length stay in memory and return when the pattern is lengthened
    // again. Length 0 renders as an empty bar.
    m_lengths[size_t(m_currentPattern)] = std::clamp(length, 0, kMaxSteps);
    PublishToDsp();
    SendPatternToDsp(m_currentPattern);
}

// Resets the length without publishing; the overrides clear the steps and then publish both
// changes together.
void CPattSeq::ResetPattern(bool /*refresh*/)
{
    if (m_currentPattern >= 0 && m_currentPattern < kPatternCount)
    {
        m_lengths[size_t(m_currentPattern)] = 16;
    }
}

// ------------------------------------------------------------------------------------------ CDrumSeq

const CDrumSeq::Drum CDrumSeq::kDrumMap[kDrumCount] = {
    {0, L"Accent", L"AC"},    {35, L"Kick", L"BD"},       {38, L"Elec Snare", L"SD"},
    {45, L"Low tom", L"LT"},  {47, L"Mid tom", L"MT"},    {50, L"Hi tom", L"HT"},
    {37, L"Rim shot", L"RS"}, {39, L"Clap", L"CP"},       {56, L"Cow Bell", L"CB"},
    {49, L"Crash", L"CR"},    {51, L"Ride", L"RD"},       {42, L"Closed HH", L"CH"},
    {46, L"Open HH", L"OH"},  {62, L"High Conga", L"HC"}, {64, L"Low Conga", L"LC"},
    {54, L"Tamb", L"TB"},     {75, L"Claves", L"CL"},
};

CDrumSeq::CDrumSeq()
{
    MakeDefaultPatterns();
}

CDrumSeq::CDrumSeq(Module_Info* moduleType) : CPattSeq(moduleType)
{
    MakeDefaultPatterns();
}

void CDrumSeq::MakeDefaultPatterns()
{
    m_panelRowArgument = 1;
    for (int32_t r = 0; r < kDrumCount; ++r)
    {
        m_drumNotes[size_t(r)] = kDrumMap[r].note;
    }
    // Kick on 0 and 8, kick and snare on 4 and 12, open hi-hat on the odd eighths.
    static constexpr int32_t kGroove[16] = {0x2, 0, 0x1000, 0, 0x6, 0, 0x1000, 0,
                                            0x2, 0, 0x1000, 0, 0x6, 0, 0x1000, 0};
    // In the groove, 0x6 has bits 1 and 2 set, the Kick and Elec Snare rows, and 0x1000 has bit
    // 12, the Open HH row.
    for (int32_t p = 0; p < kPatternCount; ++p)
    {
        m_lengths[size_t(p)] = 16;
        // The groove covers 16 of the 32 steps, so the rest are cleared first.
        m_steps[size_t(p)].fill(0);
        std::copy(std::begin(kGroove), std::end(kGroove), m_steps[size_t(p)].begin());
    }
    m_currentPattern = 1;
}

// No pattern count is stored: 32 blocks follow, each a length and that many masks. With a stored
// length of 8, steps 8 to 15 keep the default groove.
void CDrumSeq::Serialize(CArchive& ar)
{
    CPattSeq::Serialize(ar);
    for (int32_t p = 0; p < kPatternCount; ++p)
    {
        const int32_t length = ReadCount(ar, kMaxSteps);
        m_lengths[size_t(p)] = length;
        for (int32_t s = 0; s < length; ++s)
        {
            ar >> m_steps[size_t(p)][size_t(s)];
        }
    }
}

void CDrumSeq::OnPatternSelected(bool /*flag*/)
{
    // Reselecting the same row redraws the panel and signals the audio module. In song mode
    // SelectPattern just publishes, so the reload flag comes from here.
    SelectDrumRow(m_selectedRow);
}

void CDrumSeq::CopyPattern(int32_t source, int32_t first, int32_t last)
{
    if (source < 0 || source >= kPatternCount)
    {
        return;
    }
    for (int32_t p = std::max(first, 0); p <= std::min(last, kPatternCount - 1); ++p)
    {
        m_steps[size_t(p)] = m_steps[size_t(source)];
    }
    CPattSeq::CopyPattern(source, first, last);
}

void CDrumSeq::SendPatternToDsp(int32_t /*pattern*/)
{
    // The pattern number is not needed, as the snapshot holds the 32 patterns and the flag covers
    // them together.
    SignalDsp();
}

// Renders a hit as note-on at the step's tick and note-off one tick later. Step 4 of the default
// groove, mask 0x6, gives notes 35 and 38 on at tick 24 with velocity 90 and off at tick 25.
void CDrumSeq::BuildMidiSequence(int32_t pattern, MidiBar& bar) const
{
    bar.Clear();
    if (pattern < 0 || pattern >= kPatternCount || m_lengths[size_t(pattern)] <= 0)
    {
        return;
    }
    const int32_t length = std::min(m_lengths[size_t(pattern)], kMaxSteps);
    int64_t last = 0;
    for (int32_t s = 0; s < length; ++s)
    {
        const int64_t start = int64_t(s) * kTicksPerStep;
        const int32_t mask = m_steps[size_t(pattern)][size_t(s)];
        const int32_t velocity = (mask & 1) != 0 ? kAccentVelocity : kPlainVelocity;
        // Starts at row 1 because bit 0 is the accent, which changes velocity and has no note of
        // its own.
        for (int32_t r = 1; r < kDrumCount; ++r)
        {
            if ((mask & (1 << r)) != 0)
            {
                bar.AddAt(start, last, 0x90, m_drumNotes[size_t(r)], velocity);
            }
        }
        // A second pass keeps the events in time order: the step's note-ons at one tick, then its
        // note-offs at the next.
        for (int32_t r = 1; r < kDrumCount; ++r)
        {
            if ((mask & (1 << r)) != 0)
            {
                bar.AddAt(start + 1, last, 0x80, m_drumNotes[size_t(r)], velocity);
            }
        }
    }
    bar.length = int64_t(length) * kTicksPerStep;
}

void CDrumSeq::ResetPattern(bool refresh)
{
    CPattSeq::ResetPattern(refresh);
    if (m_currentPattern >= 0 && m_currentPattern < kPatternCount)
    {
        m_steps[size_t(m_currentPattern)].fill(0);
    }
    if (refresh)
    {
        RefreshPanel();
    }
    PublishToDsp();
    SendPatternToDsp(m_currentPattern);
}

void CDrumSeq::SelectDrumRow(int32_t row)
{
    // The row is stored unchecked; SetStep and IsStepOn test its range before shifting by it.
    m_selectedRow = row;
    SetDocumentModified();
    RefreshPanel();
    SendPatternToDsp(m_currentPattern);
}

void CDrumSeq::SetStep(int32_t step, bool on)
{
    if (m_currentPattern < 0 || m_currentPattern >= kPatternCount || step < 0 || step >= kMaxSteps ||
        m_selectedRow < 0 || m_selectedRow >= kDrumCount)
    {
        return;
    }
    int32_t& mask = m_steps[size_t(m_currentPattern)][size_t(step)];
    // With row 2 selected, a mask of 0x2 becomes 0x6 when switched on and goes back to 0x2 when
    // switched off.
    mask = on ? (mask | 1 << m_selectedRow) : (mask & ~(1 << m_selectedRow));
    PublishToDsp();
    SendPatternToDsp(m_currentPattern);
    SetDocumentModified();
}

bool CDrumSeq::IsStepOn(int32_t step) const
{
    if (m_currentPattern < 0 || m_currentPattern >= kPatternCount || step < 0 || step >= kMaxSteps ||
        m_selectedRow < 0 || m_selectedRow >= kDrumCount)
    {
        return false;
    }
    return (m_steps[size_t(m_currentPattern)][size_t(step)] & (1 << m_selectedRow)) != 0;
}

std::wstring CDrumSeq::GetDrumName(int32_t row) const
{
    return row >= 0 && row < kDrumCount ? kDrumMap[row].name : L"";
}

// ----------------------------------------------------------------------------------------- CStepSeq2

CStepSeq2::CStepSeq2()
{
    MakeDefaultPatterns();
}

CStepSeq2::CStepSeq2(Module_Info* moduleType) : CPattSeq(moduleType)
{
    MakeDefaultPatterns();
}

void CStepSeq2::MakeDefaultPatterns()
{
    for (int32_t p = 0; p < kPatternCount; ++p)
    {
        m_lengths[size_t(p)] = 16;
        // A default step is note 48 at velocity 100, not a rest, so a new pattern plays a repeated
        // note.
        m_steps[size_t(p)].fill(SeqStep{});
    }
    m_currentPattern = 1;
}

void CStepSeq2::Serialize(CArchive& ar)
{
    CPattSeq::Serialize(ar);
    for (int32_t p = 0; p < kPatternCount; ++p)
    {
        const int32_t length = ReadCount(ar, kMaxSteps);
        m_lengths[size_t(p)] = length;
        for (int32_t s = 0; s < length; ++s)
        {
            SeqStep& step = m_steps[size_t(p)][size_t(s)];
            int32_t tie = 0;
            // The stored order puts modulation before flag, unlike the SeqStep members, and the
            // tie is a 32-bit number.
            ar >> step.note >> step.velocity >> step.modulation >> step.flag >> tie;
            step.tie = tie != 0;
        }
    }
}

void CStepSeq2::OnPatternSelected(bool /*flag*/)
{
    // The old index could lie past the end of a shorter pattern.
    m_selectedStep = 0;
}

void CStepSeq2::CopyPattern(int32_t source, int32_t first, int32_t last)
{
    if (source < 0 || source >= kPatternCount)
    {
        return;
    }
    for (int32_t p = std::max(first, 0); p <= std::min(last, kPatternCount - 1); ++p)
    {
        m_steps[size_t(p)] = m_steps[size_t(source)];
    }
    CPattSeq::CopyPattern(source, first, last);
}

// Renders steps while tracking the sounding note in held, -1 for none. Note 48 tied into an untied
// 50 gives 48 on at tick 0, 50 on and then 48 off at tick 6, and 50 off at tick 11.
void CStepSeq2::BuildMidiSequence(int32_t pattern, MidiBar& bar) const
{
    bar.Clear();
    if (pattern < 0 || pattern >= kPatternCount || m_lengths[size_t(pattern)] <= 0)
    {
        return;
    }
    const int32_t length = std::min(m_lengths[size_t(pattern)], kMaxSteps);
    int64_t last = 0;
    int32_t held = -1;
    int32_t heldVelocity = 0;
    int32_t modulation = 0;
    for (int32_t s = 0; s < length; ++s)
    {
        const int64_t start = int64_t(s) * kTicksPerStep;
        const SeqStep& step = m_steps[size_t(pattern)][size_t(s)];
        // The controller goes out on step 0 and after that just on a change, rests included. The
        // raw value is remembered for comparison; the clamped one is sent.
        if (s == 0 || step.modulation != modulation)
        {
            modulation = step.modulation;
            bar.AddAt(start, last, 0xB0, kControllerModulation, std::clamp(modulation, 0, 127));
        }
        if (step.note < 0)
        {
            // A rest cuts off a note tied into it, at the start of the rest.
            if (held >= 0)
            {
                bar.AddAt(start, last, 0x80, held, heldVelocity);
                held = -1;
            }
            continue;
        }
        const int32_t note = std::min(step.note, 127);
        // A tied note followed by the same note sounds on without a new note-on and keeps its
        // first velocity.
        if (held != note)
        {
            bar.AddAt(start, last, 0x90, note, std::clamp(step.velocity, 0, 127));
            if (held >= 0)
            {
                // The old note ends after the new one has started, so tied notes overlap and play
                // legato.
                bar.AddAt(start, last, 0x80, held, heldVelocity);
            }
            held = note;
            heldVelocity = std::clamp(step.velocity, 0, 127);
        }
        if (!step.tie)
        {
            // An untied note stops one tick before the next step, which begins at start + 6.
            bar.AddAt(start + 5, last, 0x80, held, heldVelocity);
            held = -1;
        }
    }
    bar.length = int64_t(length) * kTicksPerStep;
    if (held >= 0)
    {
        // A tie on the last step ends one tick into the next bar.
        const int64_t end = int64_t(length - 1) * kTicksPerStep + 7;
        bar.AddAt(end, last, 0x80, held, heldVelocity);
        bar.length = end;
    }
}

void CStepSeq2::SetPatternLength(int32_t length)
{
    // Keeps the selection inside the new length: step 12 becomes 7 when the length drops to 8, and
    // length 0 gives step 0.
    m_selectedStep = std::max(0, std::min(m_selectedStep, length - 1));
    CPattSeq::SetPatternLength(length);
}

void CStepSeq2::ResetPattern(bool refresh)
{
    CPattSeq::ResetPattern(refresh);
    if (m_currentPattern >= 0 && m_currentPattern < kPatternCount)
    {
        m_steps[size_t(m_currentPattern)].fill(SeqStep{});
    }
    if (refresh)
    {
        RefreshPanel();
    }
    PublishToDsp();
    SendPatternToDsp(m_currentPattern);
}

// ------------------------------------------------------------------------------------------ CStepSeq

CStepSeq::CStepSeq()
{
    m_song.fill(-1);
    // Pattern 0 starts with 8 steps; the other lengths start at 0.
    m_lengths[0] = 8;
}

CStepSeq::CStepSeq(Module_Info* moduleType) : CUG(moduleType)
{
    m_song.fill(-1);
    m_lengths[0] = 8;
}

// This layout differs from CPattSeq: the rectangle comes first, the pattern count is stored, the
// song follows the patterns, and steps carry no tie. No selection is stored, so m_currentPattern
// stays 0.
void CStepSeq::Serialize(CArchive& ar)
{
    CUG::Serialize(ar);
    m_panelRect = ReadRect(ar);
    int32_t patterns = 0;
    ar >> patterns;
    // Checked before the loop because the count bounds the index into m_lengths and m_steps.
    if (patterns < 0 || patterns > CPattSeq::kPatternCount)
    {
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    ar >> m_tempo;
    for (int32_t p = 0; p < patterns; ++p)
    {
        int32_t length = 0;
        ar >> length;
        if (length < 0 || length > CPattSeq::kMaxSteps)
        {
            AfxThrowArchiveException(CArchiveException::genericException);
        }
        m_lengths[size_t(p)] = length;
        // Steps past the stored length keep the default step.
        for (int32_t s = 0; s < length; ++s)
        {
            SeqStep& step = m_steps[size_t(p)][size_t(s)];
            ar >> step.note >> step.velocity >> step.modulation >> step.flag;
        }
    }
    int32_t songMode = 0;
    ar >> songMode;
    m_songMode = songMode != 0;
    int32_t slots = 0;
    ar >> slots;
    if (slots < 0 || slots > CPattSeq::kSongLength)
    {
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    for (int32_t i = 0; i < slots; ++i)
    {
        ar >> m_song[size_t(i)];
    }
}

DocRect CStepSeq::GetRect(int32_t view) const
{
    return view == kPanelView ? m_panelRect : CUG::GetRect(view);
}
