/*
 * Writes both SoundFont modules with one body; the player flag changes only the class name, and
 * the panel rectangle goes out only from version 111000 on.
 */
#include "document/writer/SoundfontRecordWriter.h"

namespace project_writer
{
const CRuntimeClass* SoundfontRecordWriter::GetRuntimeClass() const
{
    static constexpr CRuntimeClass oscillator{"Cosc_sf", 1, nullptr, &CObject::classInfo};
    static constexpr CRuntimeClass samplePlayer{"Ctl_SamplePlay2", 1, nullptr, &CObject::classInfo};
    return player ? &samplePlayer : &oscillator;
}

void SoundfontRecordWriter::Body(CArchive& ar, int32_t version)
{
    WriteCug(ar, *module, version);
    if (version >= 111000)
    {
        WritePanelRect(ar, *module);
    }
}
} // namespace project_writer
