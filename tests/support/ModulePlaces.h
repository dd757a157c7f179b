#pragma once
// A module played in each place a project can put it: alone at the top level (no voices), cloned per
// voice under a top-level "Midi to CV", and inside a voice container; each with the engine built once or
// rebuilt (the host switches the plug-in off, changes the rate and switches it on again) before the test
// acts. A test gives a callback that adds its module at the site and wires it; the fixture loads the
// bound plug-in, plays notes by the place's own road and reads the host's parameters by name.

#include "shell/PluginFixture.h"

#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace module_places
{
enum class Place
{
    Alone,            // at the top level, its gate a host parameter: one copy, never cloned
    PerVoiceClone,    // at the top level, fed by a top-level "Midi to CV": a copy per voice
    InVoiceContainer, // in a voice container with its "Midi to CV": a copy per voice
};

// Where the module goes and what it wires to. The note plugs carry the note's gate, pitch (5 V for key
// 69) and velocity; alone, only the gate is given (the "Note Gate" host parameter, 0 or 10 V), and the
// module's own pitch and velocity defaults stand.
struct Site
{
    ProjectWriter& writer;
    Place place;
    ProjectWriter::Container* top;  // the top container: panel controls and their lists go here
    ProjectWriter::Container* home; // where the module goes: `top`, or the voice container
    ProjectWriter::Plug* gate = nullptr;
    ProjectWriter::Plug* pitch = nullptr;
    ProjectWriter::Plug* velocity = nullptr;
    ProjectWriter::Plug* audioOut = nullptr;     // inside `home`, reaching the plug-in's first output
    ProjectWriter::Module* topIo = nullptr;      // the top container's IO module, for more of its plugs
    ProjectWriter::Module* automator = nullptr;  // the top container's patch automator, its MIDI unwired
    ProjectWriter::Plug* topMidi = nullptr;      // the host's MIDI inside the top container
    ProjectWriter::Module* gateModule = nullptr; // alone: the "Note Gate" slider
    // At the top level: MIDI wired here plays notes as the host's do (none alone).
    ProjectWriter::Plug* notesIn = nullptr;
};
using PutModule = std::function<void(Site& site)>;

constexpr const char* kNoteGateParameter = "Note Gate";
constexpr int32_t kNoteKey = 69;

// The project: header (`uniqueId`, a synth with a 400 x 200 editor and `programs` programs), a top
// container "Top" with a patch automator, MIDI in and one audio output, the note source of the place,
// and what `put` adds.
inline std::vector<uint8_t> PlacedProject(Place place, const PutModule& put,
                                          const std::wstring& uniqueId = L"KvMp", int32_t programs = 2)
{
    plugin_test::EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = uniqueId;
    writer.GetHeader().pluginFlags = 1;
    writer.GetHeader().editorWidth = 400;
    writer.GetHeader().editorHeight = 200;
    writer.GetHeader().programCount = programs;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* automator = writer.AddModule(top, L"KV Patch Automator", L"Automator");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Left");
    Site site{writer, place, top, top};
    site.audioOut = audioOut.second;
    site.topIo = io;
    site.automator = automator;
    site.topMidi = midiIn.second;
    ProjectWriter::Plug* midi = midiIn.second;
    if (place == Place::InVoiceContainer)
    {
        const plugin_test::VoicePlugs voice =
            plugin_test::AddVoice(writer, top, midiIn.second, audioOut.second);
        // Its panel controls show on the top panel, as a user shows a voice's knobs.
        writer.SetPlugDefault(
            writer.PlugNamed(ProjectWriter::AsModule(voice.voice), L"Controls on Parent", 0), L"1");
        site.home = voice.voice;
        site.audioOut = voice.audioOut;
        site.notesIn = writer.PlugNamed(ProjectWriter::AsModule(voice.voice), L"MIDI In");
        midi = voice.midiIn;
    }
    if (place == Place::Alone)
    {
        auto* gate = writer.AddModule(top, L"Slider", L"Note Gate");
        site.gateModule = gate;
        site.gate = writer.PlugNamed(gate, L"Signal Out");
    }
    else
    {
        auto* keys = writer.AddModule(site.home, L"Midi to CV", L"Keys");
        writer.Connect(midi, writer.PlugNamed(keys, L"MIDI In"));
        site.gate = writer.PlugNamed(keys, L"Gate");
        site.pitch = writer.PlugNamed(keys, L"Pitch");
        site.velocity = writer.PlugNamed(keys, L"Velocity");
        if (place == Place::PerVoiceClone)
            site.notesIn = writer.PlugNamed(keys, L"MIDI In");
    }
    put(site);
    return writer.Write();
}

struct PlaceCase
{
    Place place;
    bool rebuilt; // the engine rebuilt once after the load, before the test acts
};

inline void PrintTo(const PlaceCase& c, std::ostream* out)
{
    const char* names[] = {"alone", "cloned per voice", "in a voice container"};
    *out << names[int(c.place)] << (c.rebuilt ? ", engine rebuilt" : ", engine built once");
}

inline std::vector<PlaceCase> EveryPlace()
{
    std::vector<PlaceCase> cases;
    for (Place place : {Place::Alone, Place::PerVoiceClone, Place::InVoiceContainer})
        for (bool rebuilt : {false, true})
            cases.push_back({place, rebuilt});
    return cases;
}

inline std::string PlaceCaseName(const ::testing::TestParamInfo<PlaceCase>& info)
{
    const char* names[] = {"Alone", "PerVoiceClone", "InVoiceContainer"};
    return std::string(names[int(info.param.place)]) + (info.param.rebuilt ? "Rebuilt" : "BuiltOnce");
}

// The plug-in of one place: started at 44.1 kHz (and rebuilt at 48 kHz when the case says so), its host
// parameters by name, and notes played by the place's road.
template<class Base = ::testing::TestWithParam<PlaceCase>>
class ModulePlacesFixture : public plugin_test::PluginFixture<Base>
{
protected:
    static constexpr int32_t kBlock = 256;

    Place ThePlace() const { return this->GetParam().place; }

    void StartPlugin(std::vector<uint8_t> project)
    {
        this->LoadPlugin(std::move(project));
        if (::testing::Test::HasFatalFailure())
            return;
        KvVst* vst = this->plugin->Get();
        vst->setSampleRate(44100.0f);
        vst->setBlockSize(kBlock);
        vst->resume();
        this->plugin->Block(kBlock);
        parameters.clear();
        for (int32_t i = 0; i < this->effect->numParams; ++i)
        {
            char name[80] = {};
            this->effect->dispatcher(this->effect, effGetParamName, i, 0, name, 0);
            parameters[name] = i;
        }
        if (this->GetParam().rebuilt)
            Rebuild();
    }

    // The host switches the plug-in off, moves it to the other rate and switches it on: a new engine.
    void Rebuild()
    {
        sampleRate = sampleRate == 44100.0f ? 48000.0f : 44100.0f;
        this->effect->dispatcher(this->effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        this->effect->dispatcher(this->effect, effSetSampleRate, 0, 0, nullptr, sampleRate);
        this->effect->dispatcher(this->effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        this->plugin->Block(kBlock, 0.0f);
    }

    int32_t Parameter(const std::string& name) const
    {
        const auto found = parameters.find(name);
        if (found == parameters.end())
        {
            ADD_FAILURE() << "no host parameter " << name;
            return 0;
        }
        return found->second;
    }
    std::string Display(const std::string& name)
    {
        char text[80] = {};
        this->effect->dispatcher(this->effect, effGetParamDisplay, Parameter(name), 0, text, 0);
        return text;
    }
    void SetParameter(const std::string& name, float value)
    {
        (*this->plugin)->setParameter(Parameter(name), value);
    }

    // Alone, every key is the one gate.
    void NoteOn(int32_t key = kNoteKey)
    {
        if (ThePlace() == Place::Alone)
        {
            SetParameter(kNoteGateParameter, 1.0f);
            return;
        }
        plugin_test::HostEvents on({plugin_test::MidiEvent(0, 0x90, key, 100)});
        (*this->plugin)->processEvents(on.Get());
    }
    void NoteOff(int32_t key = kNoteKey)
    {
        if (ThePlace() == Place::Alone)
        {
            SetParameter(kNoteGateParameter, 0.0f);
            return;
        }
        plugin_test::HostEvents off({plugin_test::MidiEvent(0, 0x80, key, 0)});
        (*this->plugin)->processEvents(off.Get());
    }

    // The loudest sample of the first output over `blocks` blocks.
    float Peak(int blocks)
    {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            const std::vector<std::vector<float>> out = this->plugin->Block(kBlock, 0.0f);
            for (float s : out[0])
                peak = std::max(peak, std::abs(s));
        }
        return peak;
    }
    // A note held for `held` blocks: its loudest sample. The note is then let go and given `after`
    // blocks to end.
    float NotePeak(int held = 8, int after = 40)
    {
        NoteOn();
        const float peak = Peak(held);
        NoteOff();
        Peak(after);
        return peak;
    }
    // `count` keys from kNoteKey up held together, so that voices which slept until then play too: the
    // loudest sample over `held` blocks shared among the voices sounding (one alone), which is one
    // voice's level when every voice plays the same. The keys are then let go for `after` blocks.
    float ChordPeak(int count, int held = 8, int after = 40)
    {
        for (int k = 0; k < count; ++k)
            NoteOn(kNoteKey + k);
        const float peak = Peak(held);
        for (int k = 0; k < count; ++k)
            NoteOff(kNoteKey + k);
        Peak(after);
        return ThePlace() == Place::Alone ? peak : peak / float(count);
    }

    std::map<std::string, int32_t> parameters;
    float sampleRate = 44100.0f;
};
} // namespace module_places
