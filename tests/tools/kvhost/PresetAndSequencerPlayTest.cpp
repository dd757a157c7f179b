// Preset and bank files moved in and out of the plug-in by the command-line host, and a step sequencer
// rendered by it.

#include "PlayTestSupport.h"
#include "tools/kvhost/FxFile.h"
#include "tools/kvhost/PluginHost.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace play_test;

namespace
{
// Three persistent float parameters the host sees.
void EnsureParameterType()
{
    ModuleRegistry& registry = ModuleRegistry::Instance();
    // The registry is shared by the whole process, so a second call must leave the type already
    // registered there alone.
    if (registry.Find(L"KvTest Fx Parameters"))
    {
        return;
    }
    auto* type = new Module_Info(L"KvTest Fx Parameters", -1, 0, nullptr, nullptr, 0);
    // Ids follow the index, 0 to 2, and the persistent flag is set on each; the bank test later
    // expects numParams to be exactly 3.
    for (int32_t i = 0; i < 3; ++i)
    {
        ParameterDescription* parameter = type->GetOrCreateParameter(i);
        parameter->id = i;
        parameter->datatype = DT_FLOAT;
        parameter->flags = ParameterDescription::kPersistent;
        parameter->name = L"Knob " + std::to_wstring(i);
    }
    registry.RegisterModule(type);
}

// Builds the project in memory and returns its serialized bytes. Both registration calls come
// first because the writer looks up module types by name in the registry it is given.
std::vector<uint8_t> ParametersProject()
{
    RunLoadTimeRegistrations();
    EnsureParameterType();
    ProjectWriter writer(ModuleRegistry::Instance());
    // These four characters come back as the plug-in id in saved files: K v F x is 4B 76 46 78,
    // the word the test reads at offset 16.
    writer.GetHeader().uniqueIdText = L"KvFx";
    writer.GetHeader().pluginFlags = 0;
    // Becomes numPrograms, which bounds the test's loop over programs.
    writer.GetHeader().programCount = 4;
    auto* top = writer.AddContainer(writer.Root(), L"Presets");
    writer.AddModule(top, L"KV Patch Automator", L"Automator");
    writer.AddModule(top, L"KvTest Fx Parameters", L"Knobs");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    // The second plug of the pair is the end inside the container, so the tone connects to that
    // one.
    auto pair = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), pair.second);
    return writer.Write();
}

// An in-process host brought up only as far as programs, parameters and chunks need: it opens the
// effect and sets rate and block size, but sends no resume and renders no audio itself.
struct Session
{
    explicit Session(const std::string& path) : host(path)
    {
        host.Dispatch(effOpen);
        // The rate travels in the float argument, while the block size below travels in the
        // integer value argument.
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host.Dispatch(effSetBlockSize, 0, 512);
    }
    PluginHost host;
};

// Reads a big-endian 32-bit field. Bytes are widened to unsigned before shifting, so a top byte of
// 0x80 or more does not shift into a sign bit. There is no bounds check: the caller must know that
// at + 4 bytes exist.
int32_t Word(const std::vector<uint8_t>& bytes, size_t at)
{
    return int32_t(uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
                   uint32_t(bytes[at + 3]));
}

// A file that cannot be opened gives an empty vector rather than an exception, so a missing output
// shows up as a failed comparison or size check.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The notes and controllers the plug-in sent (clock and transport messages left out).
std::vector<Printed> PrintedNotes(const std::string& output)
{
    std::vector<Printed> notes;
    for (const Printed& p : PrintedMidi(output))
    {
        // Channel messages have status bytes 0x80 to 0xEF; system messages, clock (0xF8) and start
        // (0xFA) among them, begin at 0xF0.
        if (p.bytes[0] < 0xF0)
        {
            notes.push_back(p);
        }
    }
    return notes;
}
} // namespace

TEST(PresetFilesPlay, KvhostLoadsABankBeforeRenderingAndSavesItAfter)
{
    PlayFolder folder("kv-fx-play-");
    const std::string plugin = (folder.path / "Presets.so").string();
    ASSERT_TRUE(WritePluginWithProject(ParametersProject(), plugin));

    // A bank made by a session host: every program renamed, every parameter moved.
    std::vector<uint8_t> bank;
    {
        Session session(plugin);
        AEffect* e = session.host.Effect();
        ASSERT_EQ(e->numPrograms, 4);
        ASSERT_EQ(e->numParams, 3);
        for (int32_t p = 0; p < e->numPrograms; ++p)
        {
            // Selecting comes first because the name and the parameter calls act on the current
            // program.
            session.host.Dispatch(effSetProgram, 0, p);
            std::string name = "Sound " + std::to_string(p + 1);
            session.host.Dispatch(effSetProgramName, 0, 0, name.data());
            for (int32_t i = 0; i < e->numParams; ++i)
            {
                // Values run from 0.125 (p = 0, i = 0) to 0.75 (p = 3, i = 2), inside the 0 to 1
                // parameter range and exact in binary, and they differ between the knobs of one
                // program.
                e->setParameter(e, i, 0.125f * float(1 + p + i));
            }
        }
        session.host.Dispatch(effSetProgram, 0, 2);
        bank = FxFile::Save(session.host, true);
        void* data = nullptr;
        // Index 0 asks for the whole bank's chunk; the call returns its size and points data at
        // the bytes.
        const VstIntPtr size = session.host.Dispatch(effGetChunk, 0, 0, &data);
        // A chunk bank is a 160-byte header followed by the chunk, the header's last word at 156
        // being the chunk size. Asserting the size first keeps the Word reads below in range.
        ASSERT_EQ(bank.size(), 160u + size_t(size));
        EXPECT_EQ(Word(bank, 0), 0x43636E4B);  // CcnK
        EXPECT_EQ(Word(bank, 8), 0x46424368);  // FBCh
        EXPECT_EQ(Word(bank, 16), 0x4B764678); // KvFx
        EXPECT_EQ(Word(bank, 156), int32_t(size));
    }
    WriteBytes(folder.path / "saved.fxb", bank);

    int status = -1;
    // The bank holds every program but not which one is current: the session had program 3 selected.
    std::string output = RunHost({plugin, "-q", "--load-fx", (folder.path / "saved.fxb").string(),
                                  "--program", "2", "--save-fx", (folder.path / "again.fxb").string()},
                                 folder.path / "stdout.txt", status);
    ASSERT_TRUE(ExitedCleanly(status)) << output;
    // Program numbers on the command line count from zero, as --program 3 giving "Sound 4" below
    // shows, so --program 2 matches the session's effSetProgram with 2.
    EXPECT_EQ(ReadBytes(folder.path / "again.fxb"), bank) << "a fresh instance holds exactly what was loaded";

    // The program form, rendered in between, carries the current program's name.
    output = RunHost({plugin, "-q", "--load-fx", (folder.path / "saved.fxb").string(), "--program", "3",
                      "--save-fx", (folder.path / "one.fxp").string(), "--seconds", "0.05", "-o",
                      (folder.path / "out.wav").string()},
                     folder.path / "stdout.txt", status);
    ASSERT_TRUE(ExitedCleanly(status)) << output;
    const std::vector<uint8_t> program = ReadBytes(folder.path / "one.fxp");
    // The program header is 60 bytes: a 28-byte name field at 28, the chunk size at 56, the chunk
    // from 60. This guards those reads.
    ASSERT_GT(program.size(), 60u);
    EXPECT_EQ(Word(program, 8), 0x46504368); // FPCh
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(program.data() + 28)), "Sound 4");
    EXPECT_EQ(size_t(Word(program, 56)), program.size() - 60);

    {
        Session fresh(plugin);
        // The file was saved from program 3 but is loaded while program 1 is current, so the name
        // and chunk read back show that it lands in the selected slot.
        fresh.host.Dispatch(effSetProgram, 0, 1);
        FxFile::Load(fresh.host, program);
        EXPECT_EQ(fresh.host.Text(effGetProgramName, 0, kVstMaxProgNameLen + 40), "Sound 4");
        void* data = nullptr;
        // Index 1 asks for the current program's chunk alone, the counterpart of the file's bytes
        // after its header.
        const VstIntPtr size = fresh.host.Dispatch(effGetChunk, 1, 0, &data);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size),
                  std::vector<uint8_t>(program.begin() + 60, program.end()));
    }

    // Another plug-in's bank is refused before anything is applied.
    std::vector<uint8_t> foreign = bank;
    // Byte 19 is the last of the id at 16 to 19, so KvFx becomes KvFy while all else stays valid.
    foreign[19] = 'y';
    WriteBytes(folder.path / "foreign.fxb", foreign);
    output = RunHost({plugin, "-q", "--load-fx", (folder.path / "foreign.fxb").string()},
                     folder.path / "stdout.txt", status);
    EXPECT_FALSE(ExitedCleanly(status));
    {
        Session fresh(plugin);
        EXPECT_THROW(FxFile::Load(fresh.host, foreign), std::runtime_error);
        // One byte short, the data no longer fills the size announced at offset 156, so this load
        // must throw as well.
        EXPECT_THROW(FxFile::Load(fresh.host, std::vector<uint8_t>(bank.begin(), bank.end() - 1)),
                     std::runtime_error);
        // The first program still has its default name, so neither failed load renamed it.
        EXPECT_EQ(fresh.host.Text(effGetProgramName, 0, kVstMaxProgNameLen + 40), "Patch   1");
    }
}

// The step sequencer's "MIDI Out" goes to the plug-in's MIDI output; host MIDI reaches its "MIDI In".
TEST(StepSequencerPlay, NotesFallOnTheTicksOf120BeatsPerMinute)
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvSq";
    auto* top = writer.AddContainer(writer.Root(), L"Sequencer");
    auto* sequencer = writer.AddModule(top, L"Step Sequencer", L"Steps");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    // Direction 0 makes a container input and 1 an output; the inner plug of the input is a
    // source, that of the output a destination.
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto midiOut = writer.PairContainerIo(top, io, 1, DT_MIDI, L"MIDI Out");
    writer.Connect(midiIn.second, writer.PlugNamed(sequencer, L"MIDI In"));
    writer.Connect(writer.PlugNamed(sequencer, L"MIDI Out"), midiOut.second);
    ProjectWriter::SequencerData& data = writer.Sequencer(sequencer);
    data.currentPattern = 0;
    auto step = [](int32_t note, bool tie)
    {
        ProjectWriter::SequencerStep s;
        s.note = note;
        s.tie = tie;
        return s;
    };
    // A short note, a note tied over two steps, a rest: a 24-tick (one-beat) bar.
    data.stepPatterns = {{step(60, false), step(62, true), step(62, false), step(-1, false)}};

    PlayFolder folder("kv-seq-play-");
    const std::string plugin = (folder.path / "Sequencer.so").string();
    ASSERT_TRUE(WritePluginWithProject(writer.Write(), plugin));
    int status = -1;
    // Key 65 at 0.6 s transposes the notes that start after it by +5.
    const std::string output =
        RunHost({plugin, "-q", "--print-midi", "--notes", "65:0.6:0.1", "--rate", "44100", "--block", "256",
                 "--seconds", "1.2", "-o", (folder.path / "out.wav").string()},
                folder.path / "stdout.txt", status);
    ASSERT_TRUE(ExitedCleanly(status)) << output;

    // Tick k falls at floor(k * 918.75) samples.
    auto at = [](int k) { return (long long)std::floor(k * 918.75); };
    // Key 65 arrives at sample 26460, between ticks 28 and 29, so the 60 already sounding is
    // released as 60 and tick 30 plays 62 + 5 = 67. The shift outlasts the key's release at 0.7 s:
    // tick 48 plays 65. The render stops at sample 52920, before tick 65 would release the last
    // note, so the list ends with a note-on.
    EXPECT_EQ(PrintedNotes(output), (std::vector<Printed>{
                                        {at(0), {0xB0, 1, 0}},
                                        {at(0), {0x90, 60, 100}},
                                        {at(5), {0x80, 60, 100}},
                                        {at(6), {0x90, 62, 100}},
                                        {at(17), {0x80, 62, 100}},
                                        {at(24), {0xB0, 1, 0}},
                                        {at(24), {0x90, 60, 100}},
                                        {at(29), {0x80, 60, 100}},
                                        {at(30), {0x90, 67, 100}},
                                        {at(41), {0x80, 67, 100}},
                                        {at(48), {0xB0, 1, 0}},
                                        {at(48), {0x90, 65, 100}},
                                        {at(53), {0x80, 65, 100}},
                                        {at(54), {0x90, 67, 100}},
                                    }));
}
