#pragma once

#include "document/CUG_with_panel_rect.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

struct MidiBar;
struct StepSequencerFeed;
struct StepSequencerSnapshot;

// The pattern sequencers' common document: patterns, the song (a chain of pattern numbers), the tempo
// and the selection. Patterns reach the audio module as rendered bars in published snapshots. GUI
// thread only; the project only reads these records.
class CPattSeq : public CUG_with_panel_rect
{
    DECLARE_SERIAL(CPattSeq, CUG, 1)

public:
    static constexpr int32_t kSongLength = 100;
    static constexpr int32_t kPatternCount = 32;
    static constexpr int32_t kMaxSteps = 32;
    static constexpr int32_t kTicksPerStep = 6;

    CPattSeq();
    explicit CPattSeq(Module_Info* moduleType);
    ~CPattSeq() override;

    void Serialize(CArchive& ar) override;
    ug_base* CreateDspObject(IKvAudioMaster* engine) override;
    void Refresh() override;

    virtual void OnPatternSelected(bool /*flag*/) {}
    virtual void CopyPattern(int32_t source, int32_t first, int32_t last);
    virtual void SendPatternToDsp(int32_t /*pattern*/) {}
    // The pattern as timed events; a negative or empty pattern gives an empty bar of 6 ticks.
    virtual void BuildMidiSequence(int32_t pattern, MidiBar& bar) const;
    virtual void SetPatternLength(int32_t length);
    virtual void ResetPattern(bool refresh);

    void SelectPattern(int32_t pattern);
    void SetSongPosition(int32_t position);
    void SetTempo(float tempo);
    void SetSongMode(bool on) { m_songMode = on; }

    int32_t GetSongPosition() const { return m_songPosition; }
    bool GetSongMode() const { return m_songMode; }
    float GetTempo() const { return m_tempo; }
    int32_t GetSongSlot(int32_t position) const { return m_song[size_t(position)]; }
    void SetSongSlot(int32_t position, int32_t pattern) { m_song[size_t(position)] = pattern; }
    int32_t GetPatternLength(int32_t pattern) const { return m_lengths[size_t(pattern)]; }
    int32_t GetCurrentPattern() const { return m_currentPattern; }
    int32_t GetPanelRowArgument() const { return m_panelRowArgument; }
    // On the panel: the sequencer's row group.
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
    bool GetRestartFlag() const { return m_restart; }
    float GetPlayProgress() const { return m_playProgress; }
    const std::shared_ptr<StepSequencerFeed>& Feed() const { return m_feed; }

    // Renders every pattern and hands the snapshot to the audio side.
    void PublishToDsp();

protected:
    // Bounds of a stored count: a larger one is a damaged file.
    static int32_t ReadCount(CArchive& ar, int32_t limit);
    // Flags the audio module to render its next bar again and gives it the tempo.
    void SignalDsp();
    virtual void RefreshPanel() {}

    int32_t m_songPosition = 0;
    bool m_songMode = false;
    float m_tempo = 120.0f;
    std::array<int32_t, kSongLength> m_song{};
    std::array<int32_t, kPatternCount> m_lengths{};
    int32_t m_currentPattern = -1;
    int32_t m_panelRowArgument = 0;
    bool m_restart = false;
    float m_playProgress = 0.0f;
    std::shared_ptr<StepSequencerFeed> m_feed;
};

// "Drum Sequencer": each step is a bit mask (bit 0 the accent, bit r drum row r).
class CDrumSeq : public CPattSeq
{
    DECLARE_SERIAL(CDrumSeq, CPattSeq, 1)

public:
    static constexpr int32_t kDrumCount = 17;
    struct Drum
    {
        int16_t note;
        const wchar_t* name;
        const wchar_t* shortName;
    };
    static const Drum kDrumMap[kDrumCount];

    CDrumSeq();
    explicit CDrumSeq(Module_Info* moduleType);

    void Serialize(CArchive& ar) override;
    void OnPatternSelected(bool flag) override;
    void CopyPattern(int32_t source, int32_t first, int32_t last) override;
    void SendPatternToDsp(int32_t pattern) override;
    void BuildMidiSequence(int32_t pattern, MidiBar& bar) const override;
    void ResetPattern(bool refresh) override;

    void SelectDrumRow(int32_t row);
    void SetStep(int32_t step, bool on);
    bool IsStepOn(int32_t step) const;
    int32_t GetDrumCount() const { return kDrumCount; }
    std::wstring GetDrumName(int32_t row) const;
    int32_t GetSelectedRow() const { return m_selectedRow; }
    int32_t GetStepMask(int32_t pattern, int32_t step) const
    {
        return m_steps[size_t(pattern)][size_t(step)];
    }
    void SetStepMask(int32_t pattern, int32_t step, int32_t mask)
    {
        m_steps[size_t(pattern)][size_t(step)] = mask;
    }

private:
    void MakeDefaultPatterns();

    int32_t m_selectedRow = 1;
    std::array<std::array<int32_t, kMaxSteps>, kPatternCount> m_steps{};
    std::array<int16_t, kDrumCount> m_drumNotes{};
};

// One melodic step.
struct SeqStep
{
    int32_t note = 48; // below 0: a rest
    int32_t velocity = 100;
    int32_t flag = 1;
    int32_t modulation = 0;
    bool tie = false;
    bool operator==(const SeqStep&) const = default;
};

// "Step Sequencer": melodic steps.
class CStepSeq2 : public CPattSeq
{
    DECLARE_SERIAL(CStepSeq2, CPattSeq, 1)

public:
    CStepSeq2();
    explicit CStepSeq2(Module_Info* moduleType);

    void Serialize(CArchive& ar) override;
    void OnPatternSelected(bool flag) override;
    void CopyPattern(int32_t source, int32_t first, int32_t last) override;
    void BuildMidiSequence(int32_t pattern, MidiBar& bar) const override;
    void SetPatternLength(int32_t length) override;
    void ResetPattern(bool refresh) override;

    void SetSelectedStep(int32_t step) { m_selectedStep = step; }
    int32_t GetSelectedStep() const { return m_selectedStep; }
    const SeqStep& GetStep(int32_t pattern, int32_t step) const
    {
        return m_steps[size_t(pattern)][size_t(step)];
    }
    void SetStep(int32_t pattern, int32_t step, const SeqStep& value)
    {
        m_steps[size_t(pattern)][size_t(step)] = value;
    }

private:
    void MakeDefaultPatterns();

    int32_t m_selectedStep = 0;
    std::array<std::array<SeqStep, kMaxSteps>, kPatternCount> m_steps{};
};

// The older step-sequencer record, kept so that projects holding it still load.
class CStepSeq : public CUG
{
    DECLARE_SERIAL(CStepSeq, CUG, 1)

public:
    CStepSeq();
    explicit CStepSeq(Module_Info* moduleType);

    void Serialize(CArchive& ar) override;
    DocRect GetRect(int32_t view) const override;

    float GetTempo() const { return m_tempo; }
    bool GetSongMode() const { return m_songMode; }
    int32_t GetSongSlot(int32_t position) const { return m_song[size_t(position)]; }
    int32_t GetPatternLength(int32_t pattern) const { return m_lengths[size_t(pattern)]; }
    int32_t GetCurrentPattern() const { return m_currentPattern; }
    const SeqStep& GetStep(int32_t pattern, int32_t step) const
    {
        return m_steps[size_t(pattern)][size_t(step)];
    }

private:
    float m_tempo = 120.0f;
    bool m_songMode = false;
    std::array<int32_t, CPattSeq::kSongLength> m_song{};
    std::array<int32_t, CPattSeq::kPatternCount> m_lengths{};
    std::array<std::array<SeqStep, CPattSeq::kMaxSteps>, CPattSeq::kPatternCount> m_steps{};
    int32_t m_currentPattern = 0;
    DocRect m_panelRect{10, 10, 100, 100};
};

// Document factories of "Step Sequencer" and "Drum Sequencer".
CUG* CreateStepSeqDocObject(Module_Info* moduleType);
CUG* CreateDrumSeqDocObject(Module_Info* moduleType);
