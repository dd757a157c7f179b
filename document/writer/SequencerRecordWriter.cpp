/*
 * Writes a sequencer module in one of three forms: drum, step or legacy step. The class name and
 * the body are chosen from the same flags, so a change to one choice must be made in the other.
 * The current layout puts the song before the patterns, the legacy one puts it last.
 * module->sequencer must be set before either method runs.
 */
#include "document/writer/SequencerRecordWriter.h"

#include <algorithm>

namespace project_writer
{
const CRuntimeClass* SequencerRecordWriter::GetRuntimeClass() const
{
    static constexpr CRuntimeClass drum{"CDrumSeq", 1, nullptr, &CObject::classInfo};
    static constexpr CRuntimeClass step{"CStepSeq2", 1, nullptr, &CObject::classInfo};
    static constexpr CRuntimeClass legacy{"CStepSeq", 1, nullptr, &CObject::classInfo};
    // Tested first, so a legacy record gets its class name even when drumSequencer is set.
    if (module->sequencer->legacyStepRecord)
    {
        return &legacy;
    }
    return module->drumSequencer ? &drum : &step;
}

void SequencerRecordWriter::Body(CArchive& ar, int32_t version)
{
    const ProjectWriter::SequencerData& d = *module->sequencer;
    WriteCug(ar, *module, version);
    if (d.legacyStepRecord)
    {
        WriteLegacyStepRecord(ar, d);
        return;
    }
    Out(ar) << int32_t(0) << d.tempo << int32_t(d.songMode ? 1 : 0);
    WriteSong(ar, d);
    Out(ar) << d.currentPattern;
    // Below 111000 the patterns follow the current pattern directly, with no rectangle between
    // them.
    if (version >= 111000)
    {
        WriteRect(ar, d.panelRect[0], d.panelRect[1], d.panelRect[2], d.panelRect[3]);
    }
    WritePatterns(ar, d);
}

void SequencerRecordWriter::WriteLegacyStepRecord(CArchive& ar, const ProjectWriter::SequencerData& d)
{
    WriteRect(ar, d.panelRect[0], d.panelRect[1], d.panelRect[2], d.panelRect[3]);
    // Unlike WritePatterns, this writes a count and does not fill up: 5 patterns give 5, 40 give
    // 32.
    const int32_t patterns = int32_t(std::min<size_t>(d.stepPatterns.size(), 32));
    Out(ar) << patterns << d.tempo;
    for (int32_t p = 0; p < patterns; ++p)
    {
        const auto& steps = d.stepPatterns[size_t(p)];
        Out(ar) << int32_t(steps.size());
        for (const auto& step : steps)
        {
            // Four values per step; tie has no place in this layout.
            Out(ar) << step.note << step.velocity << step.modulation << step.flag;
        }
    }
    Out(ar) << int32_t(d.songMode ? 1 : 0);
    WriteSong(ar, d);
}

// Patterns not given keep a new module's: the drum groove, or 16 default steps.
void SequencerRecordWriter::WritePatterns(CArchive& ar, const ProjectWriter::SequencerData& d)
{
    // No pattern count is written, so exactly 32 must go out. With 3 patterns given, 0 to 2 are
    // theirs and 3 to 31 the default; those past the 32nd are dropped. A pattern that is given but
    // empty goes out with length 0 and is not replaced.
    for (size_t p = 0; p < 32; ++p)
    {
        if (module->drumSequencer)
        {
            static const std::vector<int32_t> groove = {0x2, 0, 0x1000, 0, 0x6, 0, 0x1000, 0,
                                                        0x2, 0, 0x1000, 0, 0x6, 0, 0x1000, 0};
            const auto& masks = p < d.drumPatterns.size() ? d.drumPatterns[p] : groove;
            Out(ar) << int32_t(masks.size());
            for (int32_t mask : masks)
            {
                Out(ar) << mask;
            }
        }
        else
        {
            static const std::vector<ProjectWriter::SequencerStep> plain(16);
            const auto& steps = p < d.stepPatterns.size() ? d.stepPatterns[p] : plain;
            Out(ar) << int32_t(steps.size());
            for (const auto& step : steps)
            {
                Out(ar) << step.note << step.velocity << step.modulation << step.flag
                        << int32_t(step.tie ? 1 : 0);
            }
        }
    }
}

void SequencerRecordWriter::WriteSong(CArchive& ar, const ProjectWriter::SequencerData& d)
{
    // An empty song is just the count 0.
    Out(ar) << int32_t(d.song.size());
    for (int32_t slot : d.song)
    {
        Out(ar) << slot;
    }
}
} // namespace project_writer
