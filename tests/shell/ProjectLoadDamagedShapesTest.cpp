#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
// What a damaging step may reach of a small synth: the root, the top container and its IO pair, the
// voice container (which owns a patch parameter: its polyphony) and its IO pair.
struct SynthParts
{
    ProjectWriter::Container* root;
    ProjectWriter::Container* top;
    ProjectWriter::Container* voice;
    std::pair<ProjectWriter::Plug*, ProjectWriter::Plug*> topAudio;
    std::pair<ProjectWriter::Plug*, ProjectWriter::Plug*> voiceMidi;
};

std::vector<uint8_t> DamagedSynth(const std::function<void(ProjectWriter&, const SynthParts&)>& damage)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvDs";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Synth");
    auto* topIo = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, topIo, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, topIo, 1, DT_AUDIO, L"Audio Out");
    VoicePlugs voice = AddVoice(writer, top, midiIn.second, audioOut.second);
    auto* osc = writer.AddModule(voice.voice, L"Oscillator", L"Osc");
    writer.Connect(writer.PlugNamed(osc, L"Audio Out"), voice.audioOut);
    writer.SetPolyphony(voice.voice, 4);
    // The voice's MIDI input pair: the container's plug is the one wired from the top's IO module.
    const SynthParts parts{writer.Root(), top, voice.voice, audioOut,
                           {writer.PlugNamed(ProjectWriter::AsModule(voice.voice), L"MIDI In"), voice.midiIn}};
    damage(writer, parts);
    return writer.Write();
}

struct Shape
{
    std::string name;
    std::function<void(ProjectWriter&, const SynthParts&)> damage;
};

std::vector<Shape> DamagedShapes()
{
    std::vector<Shape> shapes;
    for (int32_t direction : {2, 32, -1})
    {
        const std::string d = std::to_string(direction);
        shapes.push_back({("outer audio plug direction " + d), [direction](ProjectWriter& w, const SynthParts& p) {
                              w.SetStoredDirection(p.topAudio.first, direction);
                          }});
        shapes.push_back({("inner audio plug direction " + d), [direction](ProjectWriter& w, const SynthParts& p) {
                              w.SetStoredDirection(p.topAudio.second, direction);
                          }});
        shapes.push_back({("voice MIDI plug direction " + d), [direction](ProjectWriter& w, const SynthParts& p) {
                              w.SetStoredDirection(p.voiceMidi.second, direction);
                          }});
    }
    // Partners that both lead in, or both out.
    shapes.push_back({"voice MIDI pair both outputs", [](ProjectWriter& w, const SynthParts& p) {
                          w.SetStoredDirection(p.voiceMidi.first, 1);
                      }});
    shapes.push_back({"voice MIDI pair both inputs", [](ProjectWriter& w, const SynthParts& p) {
                          w.SetStoredDirection(p.voiceMidi.second, 0);
                      }});
    shapes.push_back({"top audio pair both inputs", [](ProjectWriter& w, const SynthParts& p) {
                          w.SetStoredDirection(p.topAudio.first, 0);
                      }});
    // The root's disabled flag reaches every container below it: nothing is left to play.
    shapes.push_back({"root disabled", [](ProjectWriter& w, const SynthParts& p) {
                          w.SetDisabled(ProjectWriter::AsModule(p.root), true);
                      }});
    shapes.push_back({"parameter owner in no child list", [](ProjectWriter& w, const SynthParts& p) {
                          w.Unlist(ProjectWriter::AsModule(p.voice));
                      }});
    shapes.push_back({"top lists itself", [](ProjectWriter& w, const SynthParts& p) {
                          w.ListAgain(p.top, ProjectWriter::AsModule(p.top));
                      }});
    shapes.push_back({"voice lists itself", [](ProjectWriter& w, const SynthParts& p) {
                          w.ListAgain(p.voice, ProjectWriter::AsModule(p.voice));
                      }});
    shapes.push_back({"voice lists the top", [](ProjectWriter& w, const SynthParts& p) {
                          w.ListAgain(p.voice, ProjectWriter::AsModule(p.top));
                      }});
    shapes.push_back({"voice lists the root", [](ProjectWriter& w, const SynthParts& p) {
                          w.ListAgain(p.voice, ProjectWriter::AsModule(p.root));
                      }});
    shapes.push_back({"top lists the root", [](ProjectWriter& w, const SynthParts& p) {
                          w.ListAgain(p.top, ProjectWriter::AsModule(p.root));
                      }});
    return shapes;
}

} // namespace

// Each damaged shape either is refused with a message to the user, or builds a plug-in that resumes,
// plays and closes. Under the sanitizers: no stray read, no double delete, no leak.
TEST(ProjectLoadDamagedShapes, RefusedWithAMessageOrPlayedAndResumeReturns)
{
    const std::vector<uint8_t> intact = DamagedSynth([](ProjectWriter&, const SynthParts&) {});
    {
        BoundFile file(intact);
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr) << "the undamaged synth loads";
    }
    for (const Shape& shape : DamagedShapes())
    {
        SCOPED_TRACE(shape.name);
        MessageBoxSink::Clear();
        BoundFile file(DamagedSynth(shape.damage));
        PluginUnderTest plugin(file);
        if (plugin.Get() == nullptr)
        {
            ASSERT_GT(MessageBoxSink::Count(), 0u) << "a refused project tells the user why";
            EXPECT_EQ(MessageBoxSink::Messages().back().text.rfind(L"Can't load the project.", 0), 0u);
            continue;
        }
        plugin->setSampleRate(44100.0f);
        plugin->setBlockSize(64);
        plugin->resume();
        HostEvents noteOn({MidiEvent(0, 0x90, 60, 100)});
        plugin->processEvents(noteOn.Get());
        plugin.Block(64, 0.0f);
        plugin->suspend();
    }
}
