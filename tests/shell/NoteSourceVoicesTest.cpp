// Several note sources where a voice takes one: the one kept plays every note in every voice,
// whichever of the modules' outputs are wired, and each refused one is reported once and neither
// steals, silences nor doubles what the kept one plays.

#include "shell/MessageReports.h"
#include "shell/PluginTestSupport.h"

#include "HandTick.h"

#include "engine/KvAudioMaster.h"
#include "engine/VoiceList.h"
#include "engine/ug_container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace note_source_voices
{
using namespace plugin_test;

const std::wstring kSeveralSources =
    L"You have several 'MIDI to CV', 'Soundfont Player', or 'Drum Trigger' modules "
    L"together. Put each in it's own container.";

constexpr int32_t kBlock = 64;
constexpr int32_t kPolyphony = 3;
constexpr int32_t kReserve = 2;

enum class Kind
{
    MidiToCv,
    DrumTrigger,
};

enum class Place
{
    VoiceContainer, // a container of their own, fed by its MIDI input
    TopLevel,       // beside the plug-in's IO module, cloned per voice of the top container
};

// One output of one source, wired to a plug-in output of its own.
struct Wired
{
    int32_t source;
    const wchar_t* output;
};

struct Layout
{
    Kind kind; // the kept source's
    Place place;
    int32_t sources;
    std::vector<Wired> wired;
    bool refusedOfOtherKind = false; // a Drum Trigger refused beside a Midi to CV, or the reverse
};

std::wstring TypeName(Kind kind)
{
    return kind == Kind::MidiToCv ? L"Midi to CV" : L"Drum Trigger";
}

// The reader puts each module in front of those read before it, so the source written last is the
// container's first module: the one its voices keep.
int32_t Kept(const Layout& layout)
{
    return layout.sources - 1;
}

Kind KindOf(const Layout& layout, int32_t source)
{
    if (source == Kept(layout) || !layout.refusedOfOtherKind)
        return layout.kind;
    return layout.kind == Kind::MidiToCv ? Kind::DrumTrigger : Kind::MidiToCv;
}

std::string Describe(const Layout& layout)
{
    std::ostringstream text;
    text << (layout.kind == Kind::MidiToCv ? "Midi to CV" : "Drum Trigger") << " x" << layout.sources
         << (layout.refusedOfOtherKind ? " (refused of the other kind)" : "")
         << (layout.place == Place::VoiceContainer ? " in a voice container" : " at the top") << ", wired:";
    for (const Wired& w : layout.wired)
    {
        std::string name;
        for (const wchar_t* c = w.output; *c != 0; ++c)
            name += static_cast<char>(*c);
        text << " " << w.source << "." << name;
    }
    return text.str();
}

std::vector<uint8_t> LayoutProject(const Layout& layout)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvNv";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    ProjectWriter::Plug* midi = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In").second;
    std::vector<ProjectWriter::Plug*> outs;
    for (size_t i = 0; i < std::max<size_t>(layout.wired.size(), 1); ++i)
        outs.push_back(writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Out " + std::to_wstring(i + 1)).second);

    ProjectWriter::Container* home = top;
    if (layout.place == Place::VoiceContainer)
    {
        home = writer.AddContainer(top, L"Voice");
        auto* voiceIo = writer.AddModule(home, L"IO Mod", L"IO");
        auto voiceMidi = writer.PairContainerIo(home, voiceIo, 0, DT_MIDI, L"MIDI In");
        writer.Connect(midi, voiceMidi.first);
        midi = voiceMidi.second;
        for (auto*& out : outs)
        {
            auto pair = writer.PairContainerIo(home, voiceIo, 1, DT_AUDIO, L"Out");
            writer.Connect(pair.first, out);
            out = pair.second;
        }
    }
    writer.SetPolyphony(home, kPolyphony);
    writer.SetReserveVoices(home, kReserve);
    std::vector<ProjectWriter::Module*> sources;
    for (int32_t i = 0; i < layout.sources; ++i)
    {
        auto* source =
            writer.AddModule(home, TypeName(KindOf(layout, i)), L"Source " + std::to_wstring(i + 1));
        writer.Connect(midi, writer.PlugNamed(source, L"MIDI In"));
        sources.push_back(source);
    }
    for (size_t i = 0; i < layout.wired.size(); ++i)
        writer.Connect(writer.PlugNamed(sources[layout.wired[i].source], layout.wired[i].output, 1), outs[i]);
    return writer.Write();
}

size_t SeveralSourcesMessages()
{
    return message_reports::Holding(kSeveralSources);
}

// The container whose voices the sources play (the top one or the voice container inside it).
const ug_container* NoteContainer(KvAudioMaster* engine)
{
    auto* top = dynamic_cast<ug_container*>(engine->TopContainer());
    if (top == nullptr)
        return nullptr;
    std::vector<ug_base*> modules{top};
    top->CollectModules(modules);
    for (ug_base* module : modules)
    {
        auto* container = dynamic_cast<ug_container*>(module);
        if (container != nullptr && container->voices[0]->noteSource != nullptr)
            return container;
    }
    return nullptr;
}

// What the plug-in's outputs carried, one stream per output, and where each check fell.
struct Recording
{
    std::vector<std::vector<float>> channels;

    void Add(const std::vector<std::vector<float>>& block)
    {
        channels.resize(block.size());
        for (size_t c = 0; c < block.size(); ++c)
            channels[c].insert(channels[c].end(), block[c].begin(), block[c].end());
    }
    float Last(size_t channel) const { return channels[channel].back(); }
};

void Blocks(PluginUnderTest& plugin, Recording& recording, int32_t blocks)
{
    for (int32_t b = 0; b < blocks; ++b)
        recording.Add(plugin.Block(kBlock, 0.0f));
}

void Send(PluginUnderTest& plugin, Recording& recording, std::vector<VstMidiEvent> events)
{
    HostEvents list(std::move(events));
    plugin->processEvents(list.Get());
    Blocks(plugin, recording, 1); // the plug-in reads the list during the next block
}

bool IsGate(const wchar_t* output)
{
    return std::wstring(output) != L"Pitch" && std::wstring(output) != L"Velocity";
}

// Chords of kPolyphony keys, each held together and then released, over more notes than there are
// voices: every held key opens a gate of the kept source and every released one closes it.
Recording PlayChords(PluginUnderTest& plugin, const Layout& layout)
{
    Recording recording;
    for (int32_t round = 0; round < 4; ++round)
    {
        SCOPED_TRACE("chord " + std::to_string(round));
        std::vector<VstMidiEvent> on;
        std::vector<VstMidiEvent> off;
        for (int32_t i = 0; i < kPolyphony; ++i)
        {
            const auto key = static_cast<uint8_t>(48 + 7 * round + 4 * i);
            on.push_back(MidiEvent(3 * i, 0x90, key, static_cast<uint8_t>(30 + 25 * i + round)));
            off.push_back(MidiEvent(5 * i, 0x80, key, 0));
        }
        Send(plugin, recording, on);
        Blocks(plugin, recording, 8);
        for (size_t i = 0; i < layout.wired.size(); ++i)
        {
            if (layout.wired[i].source == Kept(layout) && IsGate(layout.wired[i].output))
            {
                EXPECT_EQ(recording.Last(i), static_cast<float>(kPolyphony)) << "held: output " << i;
            }
        }
        Send(plugin, recording, off);
        Blocks(plugin, recording, 8);
        for (size_t i = 0; i < layout.wired.size(); ++i)
        {
            if (IsGate(layout.wired[i].output))
            {
                EXPECT_EQ(recording.Last(i), 0.0f) << "released: output " << i;
            }
        }
    }
    const ug_container* container = NoteContainer(plugin->App().Engine());
    EXPECT_NE(container, nullptr);
    if (container != nullptr)
    {
        EXPECT_EQ(container->VoiceCount(), kPolyphony + kReserve);
        for (const Voice* voice : container->voices)
            EXPECT_TRUE(voice->played) << "voice " << voice->voiceId << " never played";
    }
    return recording;
}

// The kick (note 36) and the snare (note 38) struck together, twice: each wired trigger of the kept
// source opens with its drum and closes after it.
Recording PlayDrums(PluginUnderTest& plugin, const Layout& layout)
{
    Recording recording;
    for (int32_t round = 0; round < 2; ++round)
    {
        SCOPED_TRACE("strike " + std::to_string(round));
        Send(plugin, recording, {MidiEvent(0, 0x99, 36, 100), MidiEvent(7, 0x99, 38, 90)});
        Blocks(plugin, recording, 4);
        for (size_t i = 0; i < layout.wired.size(); ++i)
        {
            if (layout.wired[i].source == Kept(layout))
            {
                EXPECT_EQ(recording.Last(i), 1.0f) << "struck: output " << i;
            }
        }
        Send(plugin, recording, {MidiEvent(0, 0x89, 36, 0), MidiEvent(0, 0x89, 38, 0)});
        Blocks(plugin, recording, 40); // past the trigger's shortest pulse
        for (size_t i = 0; i < layout.wired.size(); ++i)
            EXPECT_EQ(recording.Last(i), 0.0f) << "released: output " << i;
    }
    return recording;
}

Recording Play(PluginUnderTest& plugin, const Layout& layout)
{
    return layout.kind == Kind::MidiToCv ? PlayChords(plugin, layout) : PlayDrums(plugin, layout);
}

// Every subset of the sources with `output` wired, for one to three sources, and the rows given.
std::vector<Layout> Layouts(Kind kind, Place place, const wchar_t* output, const std::vector<Layout>& more)
{
    std::vector<Layout> layouts;
    for (int32_t sources = 1; sources <= 3; ++sources)
    {
        for (int32_t mask = 0; mask < (1 << sources); ++mask)
        {
            Layout layout{kind, place, sources, {}};
            for (int32_t s = 0; s < sources; ++s)
            {
                if ((mask & (1 << s)) != 0)
                    layout.wired.push_back({s, output});
            }
            layouts.push_back(layout);
        }
    }
    for (Layout layout : more)
    {
        layout.place = place;
        layouts.push_back(layout);
    }
    return layouts;
}

// The kept source alone, with only its own outputs wired.
Layout Alone(const Layout& layout)
{
    Layout alone{layout.kind, layout.place, 1, {}};
    for (const Wired& w : layout.wired)
    {
        if (w.source == Kept(layout))
            alone.wired.push_back({0, w.output});
    }
    return alone;
}

// Both builds of the layout: the first at 44.1 kHz, then one at a new rate before anything plays.
std::vector<Recording> PlayBothBuilds(const Layout& layout)
{
    const size_t refused = static_cast<size_t>(layout.sources - 1);
    std::vector<Recording> builds;
    MessageBoxSink::Clear();
    BoundFile file(LayoutProject(layout));
    PluginUnderTest plugin(file);
    EXPECT_NE(plugin.Get(), nullptr);
    if (plugin.Get() == nullptr)
        return builds;
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(kBlock);
    plugin->resume();
    {
        SCOPED_TRACE("first build");
        builds.push_back(Play(plugin, layout));
    }
    EXPECT_TRUE(TickByHand());
    EXPECT_EQ(SeveralSourcesMessages(), refused) << "one message for each refused source";

    plugin->suspend();
    plugin->setSampleRate(48000.0f);
    plugin->resume();
    {
        SCOPED_TRACE("rebuilt at 48 kHz");
        builds.push_back(Play(plugin, layout));
    }
    EXPECT_TRUE(TickByHand());
    EXPECT_EQ(SeveralSourcesMessages(), 2 * refused) << "each build reports once";
    plugin->suspend();
    return builds;
}

// The kept source's outputs carry exactly what they carry without the refused sources; the refused
// sources' gates and triggers never open.
void CheckLayout(const Layout& layout)
{
    SCOPED_TRACE(Describe(layout));
    const std::vector<Recording> played = PlayBothBuilds(layout);
    std::vector<Recording> alone;
    {
        SCOPED_TRACE("the kept source alone");
        alone = PlayBothBuilds(Alone(layout));
    }
    ASSERT_EQ(played.size(), 2u);
    ASSERT_EQ(alone.size(), 2u);
    for (size_t build = 0; build < 2; ++build)
    {
        size_t aloneChannel = 0;
        for (size_t i = 0; i < layout.wired.size(); ++i)
        {
            const std::vector<float>& channel = played[build].channels[i];
            if (layout.wired[i].source == Kept(layout))
            {
                EXPECT_EQ(channel, alone[build].channels[aloneChannel++])
                    << "build " << build << ": the kept source's output " << i << " differs from it alone";
            }
            else if (IsGate(layout.wired[i].output))
            {
                EXPECT_EQ(*std::max_element(channel.begin(), channel.end()), 0.0f)
                    << "build " << build << ": refused output " << i << " opened";
            }
        }
    }
}

const std::vector<Layout> kMixedMidiToCv = {
    // The kept source's other outputs, beside a refused one's gate.
    {Kind::MidiToCv, Place::VoiceContainer, 2, {{0, L"Gate"}, {1, L"Pitch"}, {1, L"Velocity"}}},
    {Kind::MidiToCv, Place::VoiceContainer, 3, {{2, L"Velocity"}, {0, L"Pitch"}, {1, L"Gate"}}},
    {Kind::MidiToCv, Place::VoiceContainer, 3, {{2, L"Pitch"}, {2, L"Gate"}, {1, L"Velocity"}}},
    // A Drum Trigger refused beside the kept Midi to CV.
    {Kind::MidiToCv, Place::VoiceContainer, 2, {{1, L"Gate"}, {0, L"Kick Trig"}}, true},
    {Kind::MidiToCv, Place::VoiceContainer, 3, {{2, L"Gate"}, {2, L"Pitch"}, {0, L"Kick Trig"}}, true},
};

const std::vector<Layout> kMixedDrums = {
    {Kind::DrumTrigger, Place::VoiceContainer, 2, {{0, L"Kick Trig"}, {1, L"Snare Trig"}}},
    {Kind::DrumTrigger,
     Place::VoiceContainer,
     2,
     {{1, L"Kick Trig"}, {0, L"Snare Trig"}, {1, L"Snare Trig"}}},
    {Kind::DrumTrigger, Place::VoiceContainer, 3, {{2, L"Snare Trig"}, {0, L"Kick Trig"}, {1, L"Kick Trig"}}},
    // A Midi to CV refused beside the kept Drum Trigger: the drums' notes start no voice of its own.
    {Kind::DrumTrigger, Place::VoiceContainer, 2, {{1, L"Kick Trig"}, {0, L"Gate"}}, true},
    {Kind::DrumTrigger,
     Place::VoiceContainer,
     3,
     {{2, L"Kick Trig"}, {2, L"Snare Trig"}, {1, L"Gate"}},
     true},
};

TEST(NoteSourceVoices, TheKeptMidiToCvPlaysEveryVoiceWhicheverOutputsAreWired)
{
    for (Place place : {Place::VoiceContainer, Place::TopLevel})
    {
        for (const Layout& layout : Layouts(Kind::MidiToCv, place, L"Gate", kMixedMidiToCv))
            CheckLayout(layout);
    }
}

TEST(NoteSourceVoices, TheKeptDrumTriggerPlaysEveryDrumWhicheverOutputsAreWired)
{
    for (Place place : {Place::VoiceContainer, Place::TopLevel})
    {
        for (const Layout& layout : Layouts(Kind::DrumTrigger, place, L"Kick Trig", kMixedDrums))
            CheckLayout(layout);
    }
}
} // namespace note_source_voices
