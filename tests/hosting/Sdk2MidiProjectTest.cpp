// MIDI that a module library of the older callback form sends, played through the bound plug-in: to
// the host, to a "Midi to CV" beside it, and back to the module itself on its own inputs; with the
// module alone, cloned per voice under a top-level note source and inside a voice container, before
// and after the engine is rebuilt for a new sample rate.

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info_Plugin.h"
#include "document/imbedded_file.h"
#include "document/writer/ProjectWriter.h"
#include "platform/win32/FileSystem.h"
#include "platform/win32/MessageBox.h"
#include "shell/PluginTestSupport.h"

#include "ModuleFolderTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <tuple>

using namespace plugin_test;

namespace sdk2_midi_test
{
const std::wstring kMidiLibraryPath = L"" KV_TEST_SDK2_MIDI_MODULE_PATH;
const std::wstring kMidiType = L"KvTestSdk2Midi";
constexpr int32_t kFrames = 64;
constexpr int32_t kNoteDelay = 10; // the library sends its note this long after the gate rises

// The library's log records (see the library's source).
constexpr int32_t kLogSent = 1;
constexpr int32_t kLogConnected = 2;
constexpr int32_t kLogReceived = 3;

struct LogRecord
{
    int32_t instance;
    int32_t kind;
    int32_t a;
    int32_t b;
    int32_t c;
};

// As a new process would: the catalogue has not seen the type.
void ForgetMidiType()
{
    ModuleRegistry& registry = ModuleRegistry::Instance();
    Module_Info* left = registry.Find(kMidiType);
    if (left == nullptr)
    {
        return;
    }
    if (auto* library = dynamic_cast<Module_Info_Plugin*>(left))
    {
        library->FreeDll();
    }
    registry.ReleaseProjectDescriptions({left});
    if (registry.Find(kMidiType) != left)
    {
        delete left;
    }
}

std::vector<LogRecord> TakeMidiLog()
{
    auto* type = dynamic_cast<Module_Info_Plugin*>(ModuleRegistry::Instance().Find(kMidiType));
    auto take =
        type ? reinterpret_cast<int32_t (*)(int32_t*, int32_t)>(type->Symbol("kvTestSdk2MidiLog")) : nullptr;
    EXPECT_NE(take, nullptr) << "the library is loaded";
    if (take == nullptr)
    {
        return {};
    }
    std::vector<int32_t> ints(size_t(take(nullptr, 0)));
    take(ints.data(), int32_t(ints.size()));
    std::vector<LogRecord> records;
    for (size_t i = 0; i + 5 <= ints.size(); i += 5)
    {
        records.push_back({ints[i], ints[i + 1], ints[i + 2], ints[i + 3], ints[i + 4]});
    }
    return records;
}

// Where the project puts the library's module.
enum class Place
{
    Alone,          // top level, its gate held high by its default
    ClonedPerVoice, // top level, its gate from a top-level "Midi to CV"
    InVoice,        // in a voice container, its gate from the voice's "Midi to CV"
};

const char* Name(Place place)
{
    switch (place)
    {
        case Place::Alone:
            return "alone";
        case Place::ClonedPerVoice:
            return "cloned per voice";
        default:
            return "in a voice container";
    }
}

class Sdk2MidiProject : public ModuleFolderTest
{
protected:
    Sdk2MidiProject() : ModuleFolderTest("kv_sdk2_midi_") {}
    void TearDown() override
    {
        ForgetMidiType();
        ModuleFolderTest::TearDown();
    }

    // The library's module, embedded, with its "MIDI Out" wired to the plug-in's MIDI output. Alone, it
    // also feeds a "Midi to CV" whose gate is the plug-in's audio; else the note source's gate is.
    std::vector<uint8_t> MidiProject(Place place)
    {
        EnsureRegistered();
        std::vector<uint8_t> library;
        EXPECT_TRUE(ReadFileBytes(kMidiLibraryPath, 64 << 20, library));
        const std::wstring written =
            imbedded_file(L"TestMidi2.kvp", library).WriteToFolder(folder, int64_t(std::time(nullptr)));
        ModuleRegistry& registry = ModuleRegistry::Instance();
        if (registry.Find(kMidiType) == nullptr)
        {
            EXPECT_EQ(registry.RegisterPluginFile(L"", L"TestMidi2.kvp", written),
                      PluginFileKind::Sdk2Library);
        }
        EXPECT_NE(registry.Find(kMidiType), nullptr);
        std::vector<uint8_t> bytes;
        {
            ProjectWriter writer(registry);
            writer.GetHeader().uniqueIdText = L"KvM2";
            writer.GetHeader().pluginFlags = 1;
            auto* top = writer.AddContainer(writer.Root(), L"Top");
            auto* io = writer.AddModule(top, L"IO Mod", L"IO");
            auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
            auto midiOut = writer.PairContainerIo(top, io, 1, DT_MIDI, L"MIDI Out");
            auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
            switch (place)
            {
                case Place::Alone:
                {
                    auto* sender = writer.AddModule(top, kMidiType, L"Sender");
                    auto* keys = writer.AddModule(top, L"Midi to CV", L"Keys");
                    writer.SetPlugDefault(writer.PlugNamed(sender, L"Gate"), L"5");
                    writer.Connect(writer.PlugNamed(sender, L"MIDI Out"), midiOut.second);
                    writer.Connect(writer.PlugNamed(sender, L"MIDI Out"), writer.PlugNamed(keys, L"MIDI In"));
                    writer.Connect(writer.PlugNamed(keys, L"Gate"), audioOut.second);
                    break;
                }
                case Place::ClonedPerVoice:
                {
                    auto* keys = writer.AddModule(top, L"Midi to CV", L"Keys");
                    auto* sender = writer.AddModule(top, kMidiType, L"Sender");
                    writer.Connect(midiIn.second, writer.PlugNamed(keys, L"MIDI In"));
                    writer.Connect(writer.PlugNamed(keys, L"Gate"), writer.PlugNamed(sender, L"Gate"));
                    writer.Connect(writer.PlugNamed(keys, L"Gate"), audioOut.second);
                    writer.Connect(writer.PlugNamed(sender, L"MIDI Out"), midiOut.second);
                    break;
                }
                case Place::InVoice:
                {
                    auto [voice, voiceMidi, voiceAudio] =
                        AddVoice(writer, top, midiIn.second, audioOut.second);
                    auto* voiceIo = writer.AddModule(voice, L"IO Mod", L"IO Out");
                    auto voiceMidiOut = writer.PairContainerIo(voice, voiceIo, 1, DT_MIDI, L"MIDI Out");
                    writer.Connect(voiceMidiOut.first, midiOut.second);
                    auto* keys = writer.AddModule(voice, L"Midi to CV", L"Keys");
                    auto* sender = writer.AddModule(voice, kMidiType, L"Sender");
                    writer.Connect(voiceMidi, writer.PlugNamed(keys, L"MIDI In"));
                    writer.Connect(writer.PlugNamed(keys, L"Gate"), writer.PlugNamed(sender, L"Gate"));
                    writer.Connect(writer.PlugNamed(keys, L"Gate"), voiceAudio);
                    writer.Connect(writer.PlugNamed(sender, L"MIDI Out"), voiceMidiOut.second);
                    break;
                }
            }
            writer.AddEmbeddedFile(L"C:\\Modules\\TestMidi2.kvp", std::move(library));
            bytes = writer.Write();
        }
        ForgetMidiType();
        SetModuleDataFolder(L"");
        return bytes;
    }
};

struct HostMidi
{
    int32_t block;
    int32_t delta;
    std::vector<uint8_t> bytes;
    bool operator==(const HostMidi&) const = default;
};

std::ostream& operator<<(std::ostream& out, const HostMidi& m)
{
    out << "block " << m.block << " +" << m.delta << ":";
    for (uint8_t b : m.bytes)
    {
        out << ' ' << std::hex << int(b) << std::dec;
    }
    return out;
}

// What reached the host, the plug-in's audio and the library's log over blocks of kFrames.
struct Played
{
    std::vector<HostMidi> midi;
    std::vector<float> audio;
    std::vector<LogRecord> log;
};

constexpr int32_t kBlocks = 8;

// The engine built for `rate` (a new one whenever the rate changes), then kBlocks blocks with the
// host's keys given per block.
Played PlayAt(PluginUnderTest& plugin, float rate,
              const std::map<int32_t, std::vector<VstMidiEvent>>& keys = {})
{
    AEffect* effect = plugin->getAeffect();
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, rate);
    effect->dispatcher(effect, effSetBlockSize, 0, kFrames, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    Played played;
    for (int32_t b = 0; b < kBlocks; ++b)
    {
        std::unique_ptr<HostEvents> events;
        if (auto found = keys.find(b); found != keys.end())
        {
            events = std::make_unique<HostEvents>(found->second);
            plugin->processEvents(events->Get());
        }
        const std::vector<float> out = plugin.Block(kFrames, 0.0f)[0];
        played.audio.insert(played.audio.end(), out.begin(), out.end());
        std::lock_guard<std::mutex> lock(plugin.host.mutex);
        for (const HostRecord::Midi& m : plugin.host.midi)
        {
            played.midi.push_back({b, m.delta, m.bytes});
        }
        plugin.host.midi.clear();
    }
    played.log = TakeMidiLog();
    return played;
}

HostMidi At(int32_t frame, std::vector<uint8_t> bytes)
{
    bytes.push_back(0); // a host's short message has four bytes, the last unused
    return {frame / kFrames, frame % kFrames, std::move(bytes)};
}

std::vector<LogRecord> Only(const std::vector<LogRecord>& log, int32_t kind)
{
    std::vector<LogRecord> found;
    std::copy_if(log.begin(), log.end(), std::back_inserter(found),
                 [kind](const LogRecord& r) { return r.kind == kind; });
    return found;
}

// Two keys start voices, the second so late in its block that the note its module sends falls in the
// next block; then the first is released.
const std::map<int32_t, std::vector<VstMidiEvent>> kTwoKeys = {{1, {MidiEvent(17, 0x90, 60, 100)}},
                                                               {2, {MidiEvent(56, 0x90, 64, 100)}},
                                                               {4, {MidiEvent(30, 0x80, 60, 0)}}};
} // namespace sdk2_midi_test

using namespace sdk2_midi_test;

TEST_F(Sdk2MidiProject, WhatTheModuleSendsReachesTheHostAndAMidiToCvAtItsOffsetsInEveryEngine)
{
    BoundFile file(MidiProject(Place::Alone));
    ForgetMidiType();
    ModuleRegistry::Instance().ClearModuleScanDone();
    MessageBoxSink::Clear();
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    EXPECT_TRUE(MessageBoxSink::Messages().empty()) << WStringToUtf8(MessageBoxSink::Messages()[0].text);
    for (const float rate : {44100.0f, 48000.0f, 44100.0f})
    {
        SCOPED_TRACE(rate);
        const Played played = PlayAt(plugin, rate);
        // The gate is high from the start: the program change at once, the note ten samples on; the
        // two-byte message goes out as three bytes like the other.
        EXPECT_EQ(played.midi,
                  (std::vector<HostMidi>{At(0, {0xC0, 0x05, 0x00}), At(kNoteDelay, {0x90, 0x3C, 0x64})}));
        for (const LogRecord& r : Only(played.log, kLogSent))
        {
            EXPECT_EQ(r.c, 0) << "every send is answered 0";
        }
        const std::vector<LogRecord> connected = Only(played.log, kLogConnected);
        ASSERT_EQ(connected.size(), 1u) << "one module, made anew for the engine";
        EXPECT_EQ(connected[0].a, 1);
        // The "Midi to CV" fed from the same pin opens its gate for the note and holds it.
        const auto opened =
            std::find_if(played.audio.begin(), played.audio.end(), [](float v) { return v != 0.0f; });
        ASSERT_NE(opened, played.audio.end()) << "the Midi to CV sounds";
        EXPECT_GE(opened - played.audio.begin(), kNoteDelay);
        EXPECT_LT(opened - played.audio.begin(), kFrames);
        EXPECT_TRUE(std::all_of(opened, played.audio.end(), [](float v) { return v > 0.0f; }));
    }
}

TEST_F(Sdk2MidiProject, EachVoicesCloneSendsAtItsOwnGateBeforeAndAfterARebuild)
{
    for (const Place place : {Place::ClonedPerVoice, Place::InVoice})
    {
        SCOPED_TRACE(Name(place));
        BoundFile file(MidiProject(place));
        ForgetMidiType();
        ModuleRegistry::Instance().ClearModuleScanDone();
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        for (const float rate : {44100.0f, 48000.0f})
        {
            SCOPED_TRACE(rate);
            const Played played = PlayAt(plugin, rate, kTwoKeys);
            // The output sums the voices' gates; the module of the voice whose gate moves sends there.
            std::vector<HostMidi> expected;
            int32_t rises = 0;
            int32_t falls = 0;
            for (size_t i = 1; i < played.audio.size(); ++i)
            {
                const auto frame = int32_t(i);
                if (played.audio[i] > played.audio[i - 1])
                {
                    expected.push_back(At(frame, {0xC0, 0x05, 0x00}));
                    expected.push_back(At(frame + kNoteDelay, {0x90, 0x3C, 0x64}));
                    ++rises;
                }
                else if (played.audio[i] < played.audio[i - 1])
                {
                    expected.push_back(At(frame, {0x80, 0x3C, 0x00}));
                    ++falls;
                }
            }
            ASSERT_EQ(rises, 2) << "two keys, two voices";
            ASSERT_EQ(falls, 1);
            std::sort(expected.begin(), expected.end(),
                      [](const HostMidi& a, const HostMidi& b)
                      { return std::tie(a.block, a.delta) < std::tie(b.block, b.delta); });
            EXPECT_EQ(played.midi, expected);

            std::vector<int32_t> senders;
            for (const LogRecord& r : Only(played.log, kLogSent))
            {
                EXPECT_EQ(r.c, 0);
                if (r.b == 0x643C90)
                {
                    senders.push_back(r.instance);
                }
            }
            ASSERT_EQ(senders.size(), 2u);
            EXPECT_NE(senders[0], senders[1]) << "each voice has a module of its own";
        }
    }
}

TEST_F(Sdk2MidiProject, AMessageSentOnAnInputComesBackToTheModuleWithTheLengthOfItsStatus)
{
    // Sent on its inputs with junk in the unused bytes: F8 (one byte) and 91 40 50 (three) on the first
    // MIDI input, C1 07 (two) on the second.
    const LogRecord wanted[] = {
        {0, kLogReceived, 1, 0xF8, 0}, {0, kLogReceived, 2, 0x07C1, 1}, {0, kLogReceived, 3, 0x504091, 0}};
    for (const Place place : {Place::Alone, Place::ClonedPerVoice, Place::InVoice})
    {
        SCOPED_TRACE(Name(place));
        BoundFile file(MidiProject(place));
        ForgetMidiType();
        ModuleRegistry::Instance().ClearModuleScanDone();
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        const Played played = PlayAt(plugin, 44100.0f, kTwoKeys);
        std::map<int32_t, std::vector<LogRecord>> sent;
        std::map<int32_t, std::vector<LogRecord>> received;
        for (const LogRecord& r : played.log)
        {
            if (r.kind == kLogSent && (r.b == 0x5A5AF8 || r.b == 0x7F07C1 || r.b == 0x504091))
            {
                sent[r.instance].push_back(r);
            }
            if (r.kind == kLogReceived)
            {
                received[r.instance].push_back(r);
            }
        }
        // Alone, the module runs from the start; a voice's modules from the voice's first note.
        ASSERT_EQ(received.size(), place == Place::Alone ? 1u : 2u);
        for (const auto& [instance, got] : received)
        {
            SCOPED_TRACE(instance);
            ASSERT_EQ(got.size(), 3u) << "only its own messages, each once";
            ASSERT_EQ(sent[instance].size(), 3u);
            for (size_t i = 0; i < 3; ++i)
            {
                EXPECT_EQ(sent[instance][i].c, 0);
                EXPECT_EQ(got[i].b, wanted[i].b);
                EXPECT_EQ(got[i].c, wanted[i].c) << "the MIDI inputs before the pin it was sent on";
                // A voice's module hears what it queued before its voice slept when the voice wakes.
                EXPECT_GE(got[i].a, sent[instance][i].a);
                if (place == Place::Alone)
                {
                    EXPECT_EQ(got[i].a, sent[instance][i].a) << "at the time it was sent for";
                }
            }
        }
    }
}
