/*
 * Builds small plug-in projects in memory and returns each as archive bytes paired with a map of
 * where its fields lie. Each builder sets up a ProjectWriter, fills in its header, adds the shared
 * Top container, adds and wires the modules it needs, and calls Write last. Write returns the
 * bytes and is handed the field list to fill. ProjectSeeds runs the builders through MapWrite and
 * returns the results in a fixed order, which the chunk target relies on when it picks a project
 * by index.
 */
#pragma once

// The projects that damage starts from, each with its field map: every example, and projects that reach
// the readers the examples leave out (a patch automator with its programs, skins with an image, a
// SoundFont player with an embedded font, a hosted guest with its programs, a module-library type,
// host controls owned by a voice container).

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info3.h"
#include "core/Datatype.h"
#include "core/FileVersion.h"
#include "core/StringHelpers.h"
#include "examples/ExampleProjects.h"
#include "fuzz/ProjectFieldMutator.h"
#include "platform/gfx/PngCoding.h"
#include "support/SoundfontWriter.h"

#include <tinyxml.h>

#include <string>
#include <vector>

namespace project_fuzz
{
struct Seed
{
    // Passed to BindProject as the project's name, and reused by the chunk target after a "bank_"
    // or "program_" prefix.
    std::string name;
    // The field offsets count from the start of the archive, so bytes put in front of it must
    // shift each field's offset and end too, as WriteSeeds does for its selector byte.
    MappedProject project;
};

// write makes the archive and fills the field map it is given.
inline Seed MapWrite(const std::string& name,
                     const std::function<std::vector<uint8_t>(std::vector<ProjectField>* fields)>& write)
{
    // The callback gets a pointer into this local seed, so it must finish with the list before it
    // returns and not keep the pointer.
    Seed seed{name, {}};
    seed.project.archive = write(&seed.project.fields);
    return seed;
}

// The top container "Top" with a MIDI input and an audio output through its IO module.
struct SeedTop
{
    // The pointers come from the writer and are used only while it is alive; the builders delete
    // none of them.
    ProjectWriter::Container* top;
    ProjectWriter::Plug* midiIn;
    ProjectWriter::Plug* audioOut;
};
// PairContainerIo returns two plugs: first is on the container's outside, second on the IO module
// inside. Modules in Top connect to the inside, so only the second ones are kept. MIDI takes slot
// 0 and audio slot 1.
inline SeedTop AddSeedTop(ProjectWriter& writer)
{
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midi = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto audio = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    return {top, midi.second, audio.second};
}

// The automator is left unwired; the tone alone feeds the output. Leaving fields null asks for the
// bytes without a map.
inline std::vector<uint8_t> AutomatorSeed(ModuleRegistry& registry,
                                          std::vector<ProjectField>* fields = nullptr)
{
    ProjectWriter writer(registry);
    writer.GetHeader().uniqueIdText = L"KvSa";
    writer.GetHeader().programCount = 4;
    SeedTop t = AddSeedTop(writer);
    auto* tone = writer.AddModule(t.top, L"1 KHz Tone", L"Tone");
    auto* automator = writer.AddModule(t.top, L"KV Patch Automator", L"Automator");
    writer.SetPanelRect(automator, 5, 6, 105, 66);
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), t.audioOut);
    return writer.Write(kCurrentFileVersion, fields);
}

inline std::vector<uint8_t> SkinSeed(ModuleRegistry& registry, std::vector<ProjectField>* fields = nullptr)
{
    ProjectWriter writer(registry);
    writer.GetHeader().uniqueIdText = L"KvSk";
    ProjectWriter::Skin skin;
    skin.name = L"Metal";
    // Four pixels wide and two high: both rows hold two pixels of one colour, then two of the
    // other.
    const uint32_t pixels[8] = {0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF,
                                0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF};
    ProjectWriter::SkinImage image;
    image.name = L"halves";
    // The PNG has to be encoded before push_back below, which stores a copy of the image.
    EncodePngMemory(4, 2, pixels, image.png);
    image.frameWidth = 4;
    // Frames are stacked one row high, and lastFrame counts from zero: frames 0 and 1 at height 1
    // account for the two rows of the picture.
    image.frameHeight = 1;
    image.lastFrame = 1;
    skin.images.push_back(image);
    skin.fonts.push_back({L"control_label", L"Courier New", 9, 0x00FF00, -1, 1});
    writer.GetHeader().skins = {skin};
    SeedTop t = AddSeedTop(writer);
    // Has to be the same text as skin.name above for the container to refer to the embedded skin.
    writer.SetSkinName(t.top, L"Metal");
    auto* tone = writer.AddModule(t.top, L"1 KHz Tone", L"Tone");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), t.audioOut);
    return writer.Write(kCurrentFileVersion, fields);
}

inline std::vector<uint8_t> SoundfontSeed(ModuleRegistry& registry,
                                          std::vector<ProjectField>* fields = nullptr)
{
    using namespace sf2_writer;
    Sample sample;
    sample.data = std::vector<int16_t>(32, 100);
    Font font;
    // The smallest complete chain: one sample, used by one instrument, used by one preset. Each
    // zone passes 0, the position of the only entry in the list before it.
    font.samples = {sample};
    font.instruments = {{"ram", {SampleZone(0)}}};
    font.presets = {{"Piano", 0, 0, {InstrumentZone(0)}}};
    ProjectWriter writer(registry);
    writer.GetHeader().uniqueIdText = L"KvSf";
    writer.GetHeader().pluginFlags = 1;
    SeedTop t = AddSeedTop(writer);
    auto* player = writer.AddModule(t.top, L"Soundfont Player", L"Player");
    writer.SetSoundfontFileName(player, L"font.sf2");
    writer.SetPanelRect(player, 5, 6, 105, 62);
    writer.Connect(t.midiIn, writer.PlugNamed(player, L"MIDI In"));
    // Stored under the same name the player was given, which ties the module to the embedded font.
    writer.AddEmbeddedFile(L"font.sf2", Build(font));
    return writer.Write(kCurrentFileVersion, fields);
}

// Two guests cover both ways of keeping state: the first has parameter values for each program,
// the second one opaque block of bytes.
inline std::vector<uint8_t> HostedGuestSeed(ModuleRegistry& registry,
                                            std::vector<ProjectField>* fields = nullptr)
{
    ProjectWriter writer(registry);
    writer.GetHeader().uniqueIdText = L"KvSh";
    SeedTop t = AddSeedTop(writer);
    auto* guest = writer.AddModule(t.top, L"VST Plugin", L"Guest");
    ProjectWriter::HostedPluginData& data = writer.HostedPlugin(guest);
    data.fileName = L"NotThere-vst.so";
    data.uniqueId = 0x4B764748;
    // Matches the number of values in each program below; change them together.
    data.parameterCount = 2;
    data.programs = {{L"First", {0.25f, 0.5f}}, {L"Second", {1.0f, 0.0f}}};
    writer.SetPanelRect(guest, 0, 0, 80, 40);
    auto* chunked = writer.AddModule(t.top, L"VST Plugin", L"Chunked");
    ProjectWriter::HostedPluginData& chunk = writer.HostedPlugin(chunked);
    chunk.fileName = L"AlsoMissing-vst.so";
    chunk.chunks = true;
    chunk.chunk = {1, 2, 3, 4, 5, 6, 7, 8};
    // A name with no values, since this guest's state is in the chunk.
    chunk.programs = {{L"Only", {}}};
    return writer.Write(kCurrentFileVersion, fields);
}

// A module type whose code lives in a library the project names: its description, with the
// library's record, travels in the project.
inline std::vector<uint8_t> ModuleLibrarySeed(ModuleRegistry& registry,
                                              std::vector<ProjectField>* fields = nullptr)
{
    const std::wstring id = L"KV Fuzz Seed Gain";
    Module_Info* type = registry.Find(id);
    // Records whether this call created the type. A type the registry already had is used as it is
    // and left in place afterwards.
    bool made = false;
    if (type == nullptr)
    {
        // The pin names are the ones PlugNamed asks for below, so a renamed pin must be renamed
        // there as well.
        const std::string xml = R"(<Plugin id="KV Fuzz Seed Gain" name="Seed Gain" category="Tests"><Audio>
            <Pin id="0" name="Signal In" datatype="float" rate="audio" default="0"/>
            <Pin id="1" name="Gain" datatype="float" default="1"/>
            <Pin id="2" name="Signal Out" datatype="float" rate="audio" direction="out"/></Audio></Plugin>)";
        TiXmlDocument document;
        document.Parse(xml.c_str());
        auto* library = new Module_Info3;
        library->ReadPluginXml(document.RootElement());
        library->SetLibraryRecord(L"SeedGain.so", 0, 0, false, true);
        // Comes before the writer adds the module, which names its type only by id.
        registry.RegisterModule(library);
        type = library;
        made = true;
    }
    // Declared outside the block so the archive outlives the writer. The block ends the writer,
    // and the modules made from the type, before the type is deleted.
    std::vector<uint8_t> bytes;
    {
        ProjectWriter writer(registry);
        writer.GetHeader().uniqueIdText = L"KvSl";
        SeedTop t = AddSeedTop(writer);
        auto* tone = writer.AddModule(t.top, L"1 KHz Tone", L"Tone");
        auto* gain = writer.AddModule(t.top, id, L"Gain");
        // Differs from the default of 1 in the description, so the plug holds a value of its own.
        writer.SetPlugDefault(writer.PlugNamed(gain, L"Gain"), L"2");
        writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(gain, L"Signal In"));
        writer.Connect(writer.PlugNamed(gain, L"Signal Out"), t.audioOut);
        // The last part of this path is the file name given in the library record.
        writer.AddEmbeddedFile(L"C:\\Modules\\SeedGain.so", {0x7F, 'E', 'L', 'F', 2, 1, 1, 0});
        bytes = writer.Write(kCurrentFileVersion, fields);
    }
    if (made)
    {
        // The project brings its own description; the catalogue goes back to not knowing the type.
        registry.ReleaseProjectDescriptions({type});
        // Deletes the type only once a lookup no longer returns it; otherwise the registry would
        // be left handing out a dangling pointer.
        if (registry.Find(id) != type)
        {
            delete type;
        }
    }
    return bytes;
}

// Host controls (polyphony, reserve voices) owned by the voice container, stored by the root's
// preset manager: the voice is first read inside a parameter record.
inline std::vector<uint8_t> HostControlSeed(ModuleRegistry& registry,
                                            std::vector<ProjectField>* fields = nullptr)
{
    ProjectWriter writer(registry);
    writer.GetHeader().uniqueIdText = L"KvSc";
    writer.GetHeader().pluginFlags = 1;
    SeedTop t = AddSeedTop(writer);
    auto* voice = writer.AddContainer(t.top, L"Voice");
    auto* voiceIo = writer.AddModule(voice, L"IO Mod", L"IO");
    auto midi = writer.PairContainerIo(voice, voiceIo, 0, DT_MIDI, L"MIDI In");
    auto audio = writer.PairContainerIo(voice, voiceIo, 1, DT_AUDIO, L"Audio Out");
    // The outside plugs join Voice to Top's IO, while the oscillator feeds the inside audio plug.
    // The inside MIDI plug stays unconnected.
    writer.Connect(t.midiIn, midi.first);
    writer.Connect(audio.first, t.audioOut);
    auto* osc = writer.AddModule(voice, L"Oscillator", L"Osc");
    writer.Connect(writer.PlugNamed(osc, L"Audio Out"), audio.second);
    writer.SetPolyphony(voice, 4);
    writer.SetReserveVoices(voice, 2);
    return writer.Write(kCurrentFileVersion, fields);
}

// Order matters to the chunk target, whose first input byte holds the index in bits 1-7: index 2
// in program form is 2 << 1 | 1 = 5. Inserting a seed in the middle makes stored inputs pick other
// projects, so append new ones. Seven bits reach indexes 0 to 127.
inline std::vector<Seed> ProjectSeeds(ModuleRegistry& registry)
{
    std::vector<Seed> seeds;
    for (const ExampleProject& example : kExampleProjects)
    {
        // Capturing the loop variable by reference is fine because MapWrite calls the lambda
        // before it returns.
        seeds.push_back(MapWrite(example.fileName, [&](std::vector<ProjectField>* fields)
                                 { return example.make(registry, fields); }));
    }
    seeds.push_back(MapWrite("automator.kv1", [&](std::vector<ProjectField>* fields)
                             { return AutomatorSeed(registry, fields); }));
    seeds.push_back(
        MapWrite("skins.kv1", [&](std::vector<ProjectField>* fields) { return SkinSeed(registry, fields); }));
    seeds.push_back(MapWrite("soundfont.kv1", [&](std::vector<ProjectField>* fields)
                             { return SoundfontSeed(registry, fields); }));
    seeds.push_back(MapWrite("hosted_guest.kv1", [&](std::vector<ProjectField>* fields)
                             { return HostedGuestSeed(registry, fields); }));
    seeds.push_back(MapWrite("module_library.kv1", [&](std::vector<ProjectField>* fields)
                             { return ModuleLibrarySeed(registry, fields); }));
    seeds.push_back(MapWrite("host_controls.kv1", [&](std::vector<ProjectField>* fields)
                             { return HostControlSeed(registry, fields); }));
    return seeds;
}
} // namespace project_fuzz
