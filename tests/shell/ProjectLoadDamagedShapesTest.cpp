#include "fuzz/ProjectFieldMutator.h"
#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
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

using Spoil = std::function<void(project_fuzz::MappedProject&)>;

std::vector<uint8_t> DamagedSynth(const std::function<void(ProjectWriter&, const SynthParts&)>& damage,
                                  const Spoil& spoil = nullptr)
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
    const SynthParts parts{
        writer.Root(),
        top,
        voice.voice,
        audioOut,
        {writer.PlugNamed(ProjectWriter::AsModule(voice.voice), L"MIDI In"), voice.midiIn}};
    damage(writer, parts);
    if (!spoil)
    {
        return writer.Write();
    }
    project_fuzz::MappedProject project;
    project.archive = writer.Write(kCurrentFileVersion, &project.fields);
    spoil(project);
    return project.archive;
}

// The bytes of the first record of the class (its reference, class header and record), or empty.
std::vector<uint8_t> FirstRecordOfClass(const project_fuzz::MappedProject& p, const std::string& className)
{
    for (const ProjectField& f : p.fields)
    {
        const uint8_t* at = &p.archive[f.offset];
        if (f.kind == ProjectFieldKind::Reference && f.size == 6 + className.size() && at[0] == 0xFF &&
            at[1] == 0xFF &&
            std::string(reinterpret_cast<const char*>(at + 6), className.size()) == className)
        {
            return {p.archive.begin() + f.offset, p.archive.begin() + f.end};
        }
    }
    return {};
}

// The voice container's patch parameter names as its owner, instead of the voice, a pin description
// made right there that nothing else holds.
void ParameterOwnerIsANewPinDescription(project_fuzz::MappedProject& p)
{
    const std::vector<uint8_t> description = FirstRecordOfClass(p, "InterfaceObject");
    ASSERT_FALSE(description.empty());
    // The voice's record: the smallest new record that holds its title.
    const std::vector<uint8_t> title = project_fuzz::TextBytes(u"Voice");
    const size_t titleAt = size_t(
        std::search(p.archive.begin(), p.archive.end(), title.begin(), title.end()) - p.archive.begin());
    ASSERT_LT(titleAt, p.archive.size());
    const std::vector<uint32_t> indices = project_fuzz::ObjectIndices(p);
    size_t voice = p.fields.size();
    for (size_t i = 0; i < p.fields.size(); ++i)
    {
        const ProjectField& f = p.fields[i];
        if (indices[i] != 0 && f.offset < titleAt && f.end > titleAt &&
            (voice == p.fields.size() || f.end - f.offset < p.fields[voice].end - p.fields[voice].offset))
        {
            voice = i;
        }
    }
    ASSERT_LT(voice, p.fields.size());
    // A parameter's owner: a reference to the voice (its record, or back to it) after the parameter's
    // lookup name (a text) and old id.
    const std::vector<uint8_t> backToVoice = project_fuzz::BackReference(indices[voice]);
    for (size_t i = 2; i < p.fields.size(); ++i)
    {
        const ProjectField& f = p.fields[i];
        const bool namesVoice =
            i == voice || (f.kind == ProjectFieldKind::Reference && f.size == backToVoice.size() &&
                           std::equal(backToVoice.begin(), backToVoice.end(), p.archive.begin() + f.offset));
        if (namesVoice && p.fields[i - 1].kind == ProjectFieldKind::Number && p.fields[i - 1].size == 4 &&
            p.fields[i - 2].kind == ProjectFieldKind::Text)
        {
            const ProjectField owner = f;
            project_fuzz::Splice(p, owner.offset, owner.end, description, ProjectFieldKind::Reference);
            return;
        }
    }
    FAIL() << "no parameter names the voice as its owner";
}

struct Shape
{
    Shape(std::string name, std::function<void(ProjectWriter&, const SynthParts&)> damage,
          Spoil spoil = nullptr, std::wstring refusal = L"")
        : name(std::move(name)), damage(std::move(damage)), spoil(std::move(spoil)),
          refusal(std::move(refusal))
    {
    }
    std::string name;
    std::function<void(ProjectWriter&, const SynthParts&)> damage;
    // Byte-level damage after writing, where the writer has no such shape.
    Spoil spoil;
    // When set, the project must be refused with this text.
    std::wstring refusal;
};

std::vector<Shape> DamagedShapes()
{
    std::vector<Shape> shapes;
    for (int32_t direction : {2, 32, -1})
    {
        const std::string d = std::to_string(direction);
        shapes.push_back({("outer audio plug direction " + d),
                          [direction](ProjectWriter& w, const SynthParts& p)
                          { w.SetStoredDirection(p.topAudio.first, direction); }});
        shapes.push_back({("inner audio plug direction " + d),
                          [direction](ProjectWriter& w, const SynthParts& p)
                          { w.SetStoredDirection(p.topAudio.second, direction); }});
        shapes.push_back({("voice MIDI plug direction " + d),
                          [direction](ProjectWriter& w, const SynthParts& p)
                          { w.SetStoredDirection(p.voiceMidi.second, direction); }});
    }
    // Partners that both lead in, or both out.
    shapes.push_back({"voice MIDI pair both outputs", [](ProjectWriter& w, const SynthParts& p)
                      { w.SetStoredDirection(p.voiceMidi.first, 1); }});
    shapes.push_back({"voice MIDI pair both inputs", [](ProjectWriter& w, const SynthParts& p)
                      { w.SetStoredDirection(p.voiceMidi.second, 0); }});
    shapes.push_back({"top audio pair both inputs", [](ProjectWriter& w, const SynthParts& p)
                      { w.SetStoredDirection(p.topAudio.first, 0); }});
    // The root's disabled flag reaches every container below it: nothing is left to play.
    shapes.push_back({"root disabled", [](ProjectWriter& w, const SynthParts& p)
                      { w.SetDisabled(ProjectWriter::AsModule(p.root), true); }});
    shapes.push_back({"parameter owner in no child list", [](ProjectWriter& w, const SynthParts& p)
                      { w.Unlist(ProjectWriter::AsModule(p.voice)); }});
    shapes.push_back(
        {"parameter owner is a pin description made there", [](ProjectWriter&, const SynthParts&) {},
         ParameterOwnerIsANewPinDescription,
         L"Can't load the project. The project is damaged: a parameter's owner is something that is "
         L"not a module."});
    shapes.push_back({"top lists itself", [](ProjectWriter& w, const SynthParts& p)
                      { w.ListAgain(p.top, ProjectWriter::AsModule(p.top)); }});
    shapes.push_back({"voice lists itself", [](ProjectWriter& w, const SynthParts& p)
                      { w.ListAgain(p.voice, ProjectWriter::AsModule(p.voice)); }});
    shapes.push_back({"voice lists the top", [](ProjectWriter& w, const SynthParts& p)
                      { w.ListAgain(p.voice, ProjectWriter::AsModule(p.top)); }});
    shapes.push_back({"voice lists the root", [](ProjectWriter& w, const SynthParts& p)
                      { w.ListAgain(p.voice, ProjectWriter::AsModule(p.root)); }});
    shapes.push_back({"top lists the root", [](ProjectWriter& w, const SynthParts& p)
                      { w.ListAgain(p.top, ProjectWriter::AsModule(p.root)); }});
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
        BoundFile file(DamagedSynth(shape.damage, shape.spoil));
        PluginUnderTest plugin(file);
        if (!shape.refusal.empty())
        {
            EXPECT_EQ(plugin.Get(), nullptr);
            ASSERT_GT(MessageBoxSink::Count(), 0u);
            EXPECT_EQ(MessageBoxSink::Messages().back().text, shape.refusal);
            continue;
        }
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
