// The built plug-in file as a session host drives it: state saved and restored through chunks, host
// event lists that die when effProcessEvents returns, and the program count the host sees.

#include "HostChunks.h"
#include "tools/kvhost/PluginHost.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "examples/ExampleProjects.h"
#include "platform/win32/Resources.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#ifndef KV_PLUGIN_PATH
#error "KV_PLUGIN_PATH names the built plug-in"
#endif

namespace
{
constexpr int32_t kFrames = 256;
constexpr int32_t kBlocks = 12;

// A copy of the built plug-in with a project bound in.
class BoundPlugin
{
public:
    BoundPlugin(const std::string& name, std::vector<uint8_t> archive)
    {
        folder = std::filesystem::temp_directory_path() / ("kv-state-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        path = (folder / name).string();
        ScrambleResourceBytes(archive.data(), archive.size());
        std::string error;
        EXPECT_TRUE(WriteLibraryWithResources(
            KV_PLUGIN_PATH, path, {{kProjectResourceType, kProjectResourceId, std::move(archive)}}, &error))
            << error;
    }
    ~BoundPlugin()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    std::filesystem::path folder;
    std::string path;
};

// A module type the plug-in's own catalogue lacks: its three host parameters reach the plug-in through
// the project's module-description block.
Module_Info* HostParameterType()
{
    ModuleRegistry& registry = ModuleRegistry::Instance();
    const std::wstring id = L"KvTest Host Parameters";
    if (Module_Info* known = registry.Find(id))
    {
        return known;
    }
    auto* type = new Module_Info(id, -1, 0, nullptr, nullptr, 0);
    const wchar_t* names[] = {L"Cutoff", L"Drive", L"Width"};
    for (int32_t i = 0; i < 3; ++i)
    {
        ParameterDescription* parameter = type->GetOrCreateParameter(i);
        parameter->id = i;
        parameter->datatype = DT_FLOAT;
        parameter->flags = ParameterDescription::kPersistent;
        parameter->name = names[i];
    }
    registry.RegisterModule(type);
    return type;
}

// The tone at the output, a patch automator (so the host sees the stored program count) and the module
// with the host parameters.
std::vector<uint8_t> ProgramsProject(int32_t programCount)
{
    RunLoadTimeRegistrations();
    HostParameterType();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvPp";
    writer.GetHeader().pluginFlags = 0;
    writer.GetHeader().programCount = programCount;
    auto* top = writer.AddContainer(writer.Root(), L"Programs");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    writer.AddModule(top, L"KV Patch Automator", L"Automator");
    writer.AddModule(top, L"KvTest Host Parameters", L"Knobs");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto pair = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), pair.second);
    return writer.Write();
}

// Each example project, and one with 4 programs and 3 host parameters.
std::vector<std::string> ProjectNames()
{
    std::vector<std::string> names;
    for (const ExampleProject& example : kExampleProjects)
    {
        names.push_back(example.fileName);
    }
    names.push_back("programs");
    return names;
}

std::vector<uint8_t> MakeProject(const std::string& name)
{
    RunLoadTimeRegistrations();
    for (const ExampleProject& example : kExampleProjects)
    {
        if (name == example.fileName)
        {
            return example.make(ModuleRegistry::Instance());
        }
    }
    return ProgramsProject(4);
}

// A host event list of note messages, in memory the caller owns.
struct EventList
{
    explicit EventList(const std::vector<VstMidiEvent>& list) : events(list)
    {
        header.assign(VstEventsSize(static_cast<VstInt32>(events.size())), 0);
        auto* h = reinterpret_cast<VstEvents*>(header.data());
        h->numEvents = static_cast<VstInt32>(events.size());
        for (size_t i = 0; i < events.size(); ++i)
        {
            VstEventPointers(h)[i] = reinterpret_cast<VstEvent*>(&events[i]);
        }
    }
    VstEvents* Get() { return reinterpret_cast<VstEvents*>(header.data()); }
    std::vector<VstMidiEvent> events;
    std::vector<uint8_t> header;
};

VstMidiEvent Note(int32_t delta, uint8_t status, uint8_t key, uint8_t velocity)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(key);
    e.midiData[2] = static_cast<char>(velocity);
    return e;
}

// The events of each block of the renders: a chord, a negative delta, a release.
std::vector<VstMidiEvent> BlockEvents(int block)
{
    switch (block)
    {
        case 0:
            return {Note(0, 0x90, 60, 100), Note(17, 0x90, 64, 90), Note(200, 0x90, 67, 80)};
        case 3:
            return {Note(-4, 0x80, 64, 0), Note(100, 0xB0, 1, 64)};
        case 7:
            return {Note(5, 0x80, 60, 0), Note(255, 0x80, 67, 0)};
        default:
            return {};
    }
}

// The way a host hands over its events.
enum class EventLifetime
{
    KeptUntilTheBlockEnds,
    FreedAndOverwrittenAtOnce,
};

struct Rendered
{
    std::vector<float> audio;
    std::vector<PluginHost::OutgoingMidi> midi;
};

// A session host: opened and set up as hosts do before the first resume.
class Session
{
public:
    explicit Session(const std::string& path) : host(path)
    {
        host.Dispatch(effOpen);
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host.Dispatch(effSetBlockSize, 0, kFrames);
    }
    AEffect* Effect() const { return host.Effect(); }
    void Resume() { host.Dispatch(effMainsChanged, 0, 1); }

    std::vector<uint8_t> Chunk(bool program) { return play_test::GetChunk(host, program); }
    void SetChunk(std::vector<uint8_t> chunk, bool program) { play_test::SetChunk(host, chunk, program); }
    std::string ProgramName(int32_t program)
    {
        char name[kVstMaxProgNameLen + 40] = {};
        host.Dispatch(effGetProgramNameIndexed, program, -1, name);
        return name;
    }
    // Every host parameter of every program, the program names and the current program.
    std::vector<std::string> State()
    {
        std::vector<std::string> state;
        const int32_t current = static_cast<int32_t>(host.Dispatch(effGetProgram));
        for (int32_t p = 0; p < Effect()->numPrograms; ++p)
        {
            host.Dispatch(effSetProgram, 0, p);
            const std::vector<std::string> program = CurrentProgram();
            state.insert(state.end(), program.begin(), program.end());
        }
        host.Dispatch(effSetProgram, 0, current);
        state.push_back(std::to_string(host.Dispatch(effGetProgram)));
        return state;
    }
    // The current program's host parameters and name.
    std::vector<std::string> CurrentProgram()
    {
        std::vector<std::string> state;
        for (int32_t i = 0; i < Effect()->numParams; ++i)
        {
            state.push_back(std::to_string(Effect()->getParameter(Effect(), i)));
        }
        state.push_back(host.Text(effGetProgramName, 0, kVstMaxProgNameLen));
        return state;
    }

    Rendered Render(EventLifetime lifetime = EventLifetime::KeptUntilTheBlockEnds)
    {
        Rendered out;
        const int32_t channels = std::max(Effect()->numOutputs, 1);
        std::vector<std::vector<float>> buffers(static_cast<size_t>(channels), std::vector<float>(kFrames));
        std::vector<float*> pointers;
        for (auto& b : buffers)
        {
            pointers.push_back(b.data());
        }
        for (int block = 0; block < kBlocks; ++block)
        {
            host.SetTransport(double(block) * kFrames, 44100.0);
            const std::vector<VstMidiEvent> list = BlockEvents(block);
            std::unique_ptr<EventList> kept;
            if (!list.empty() && lifetime == EventLifetime::KeptUntilTheBlockEnds)
            {
                kept = std::make_unique<EventList>(list);
                host.Dispatch(effProcessEvents, 0, 0, kept->Get());
            }
            else if (!list.empty())
            {
                auto gone = std::make_unique<EventList>(list);
                host.Dispatch(effProcessEvents, 0, 0, gone->Get());
                // The host reuses its memory for something else, then frees it.
                for (VstMidiEvent& e : gone->events)
                {
                    std::memset(&e, 0x5A, sizeof(e));
                }
                std::memset(gone->header.data(), 0x5A, gone->header.size());
                gone.reset();
            }
            Effect()->processReplacing(Effect(), nullptr, pointers.data(), kFrames);
            for (const auto& b : buffers)
            {
                out.audio.insert(out.audio.end(), b.begin(), b.end());
            }
        }
        out.midi = host.ReceivedMidi();
        return out;
    }

    PluginHost host;
};

bool SameMidi(const std::vector<PluginHost::OutgoingMidi>& a, const std::vector<PluginHost::OutgoingMidi>& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (a[i].samplePos != b[i].samplePos || a[i].bytes != b[i].bytes)
        {
            return false;
        }
    }
    return true;
}

bool Audible(const std::vector<float>& audio)
{
    for (float sample : audio)
    {
        if (sample != 0.0f)
        {
            return true;
        }
    }
    return false;
}

// Gives every program a name and every host parameter a value of its own in every program, and leaves
// the session on its last program.
void ChangeEverything(Session& session)
{
    AEffect* effect = session.Effect();
    for (int32_t p = 0; p < effect->numPrograms; ++p)
    {
        session.host.Dispatch(effSetProgram, 0, p);
        std::string name = "Saved " + std::to_string(p);
        session.host.Dispatch(effSetProgramName, 0, 0, name.data());
        for (int32_t i = 0; i < effect->numParams; ++i)
        {
            // A meter's level is the audio side's to set and no part of the state.
            if (session.host.Text(effGetParamName, i, 32) == "Output Level")
            {
                continue;
            }
            effect->setParameter(effect, i, 0.125f * float(1 + ((p + 3 * i) % 7)));
        }
    }
}

struct ChunkCase
{
    std::string project;
    bool programForm;
};

void PrintTo(const ChunkCase& c, std::ostream* os)
{
    *os << c.project << (c.programForm ? " program" : " bank");
}

class StateChunk : public ::testing::TestWithParam<ChunkCase>
{
};
} // namespace

TEST_P(StateChunk, RestoresParametersProgramsNamesAndSoundOnAFreshInstance)
{
    const ChunkCase& c = GetParam();
    BoundPlugin plugin(c.project + ".so", MakeProject(c.project));
    Session saved(plugin.path);
    const std::vector<std::string> untouched = saved.State();
    ChangeEverything(saved);
    EXPECT_NE(saved.State(), untouched);
    saved.Resume();
    // What a session host saves: the chunk and the current program.
    EXPECT_TRUE((saved.Effect()->flags & effFlagsProgramChunks) != 0);
    const std::vector<uint8_t> chunk = saved.Chunk(c.programForm);
    ASSERT_GT(chunk.size(), 0u);
    const VstIntPtr program = saved.host.Dispatch(effGetProgram);

    // Restored before the first resume, as a session host does at load.
    Session restored(plugin.path);
    if (c.programForm)
    {
        // The one-program form lands in the current program, whatever program it came from.
        restored.SetChunk(chunk, true);
        EXPECT_EQ(restored.CurrentProgram(), saved.CurrentProgram());
    }
    else
    {
        restored.host.Dispatch(effSetProgram, 0, program);
        restored.SetChunk(chunk, false);
        EXPECT_EQ(restored.State(), saved.State());
    }
    EXPECT_EQ(restored.Chunk(c.programForm), chunk);
    restored.Resume();

    // Restored while the engine runs: the same state.
    Session late(plugin.path);
    late.Resume();
    late.host.Dispatch(effSetProgram, 0, c.programForm ? 0 : program);
    late.SetChunk(chunk, c.programForm);
    EXPECT_EQ(late.Chunk(c.programForm), chunk);

    const Rendered original = saved.Render();
    const Rendered afterLoad = restored.Render();
    const Rendered afterLateLoad = late.Render();
    EXPECT_EQ(afterLoad.audio, original.audio);
    // The poly synth's panel knobs glide for 1/32 s to a value that arrives while the engine runs, and
    // the envelopes shaped during the glide carry it on: its late load is compared by state above.
    if (c.project != "poly_synth.kv1")
    {
        EXPECT_EQ(afterLateLoad.audio, original.audio);
    }
    EXPECT_TRUE(SameMidi(afterLoad.midi, original.midi));
}

INSTANTIATE_TEST_SUITE_P(PluginFile, StateChunk,
                         ::testing::ValuesIn(
                             []
                             {
                                 std::vector<ChunkCase> cases;
                                 for (const std::string& name : ProjectNames())
                                 {
                                     cases.push_back({name, false});
                                     cases.push_back({name, true});
                                 }
                                 return cases;
                             }()),
                         [](const ::testing::TestParamInfo<ChunkCase>& info)
                         {
                             std::string name = info.param.project.substr(0, info.param.project.find('.'));
                             name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                             return name + (info.param.programForm ? "Program" : "Bank");
                         });

TEST(PluginFile, ProjectWithProgramsAndHostParametersShowsThemToTheHost)
{
    BoundPlugin plugin("programs.so", ProgramsProject(4));
    Session session(plugin.path);
    EXPECT_EQ(session.Effect()->numPrograms, 4);
    EXPECT_EQ(session.Effect()->numParams, 3);
    EXPECT_EQ(session.host.Text(effGetParamName, 0, 32), "Cutoff");
}

TEST(PluginFile, HostThatFreesItsEventListAfterTheCallHearsWhatAKeepingHostHears)
{
    for (const char* project : {"poly_synth.kv1", "midi_thru.kv1"})
    {
        BoundPlugin plugin(std::string(project) + ".so", MakeProject(project));
        Session keeping(plugin.path);
        Session freeing(plugin.path);
        keeping.Resume();
        freeing.Resume();
        const Rendered kept = keeping.Render(EventLifetime::KeptUntilTheBlockEnds);
        const Rendered freed = freeing.Render(EventLifetime::FreedAndOverwrittenAtOnce);
        EXPECT_EQ(freed.audio, kept.audio) << project;
        EXPECT_TRUE(SameMidi(freed.midi, kept.midi)) << project;
        EXPECT_TRUE(Audible(kept.audio) || !kept.midi.empty()) << project;
    }
}

TEST(PluginFile, TwoHundredStoredProgramsReachTheHostAs128)
{
    BoundPlugin plugin("many.so", ProgramsProject(200));
    Session session(plugin.path);
    EXPECT_EQ(session.Effect()->numPrograms, 128);

    session.host.Dispatch(effSetProgram, 0, 127);
    EXPECT_EQ(session.host.Dispatch(effGetProgram), 127);
    std::string name = "Last";
    session.host.Dispatch(effSetProgramName, 0, 0, name.data());
    EXPECT_EQ(session.ProgramName(127), "Last");
    session.host.Dispatch(effSetProgram, 0, 128);
    EXPECT_EQ(session.host.Dispatch(effGetProgram), 127);

    char beyond[kVstMaxProgNameLen + 40] = "untouched";
    EXPECT_EQ(session.host.Dispatch(effGetProgramNameIndexed, 128, -1, beyond), 0);
    EXPECT_STREQ(beyond, "");
}
