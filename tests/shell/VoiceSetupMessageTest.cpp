// A voice container holding two note sources: the plug-in reports the fault once, as the refused
// module's message, not once for every voice the container clones.

#include "shell/MessageReports.h"
#include "shell/PluginTestSupport.h"

#include "HandTick.h"

#include <gtest/gtest.h>

using namespace plugin_test;

namespace
{
// The wording as the module gives it, without the "Midi to CV : " in front, which the test checks
// separately.
const std::wstring kSeveralSources =
    L"You have several 'MIDI to CV', 'Soundfont Player', or 'Drum Trigger' modules "
    L"together. Put each in it's own container.";

// `sources` "Midi to CV" modules in one voice container (default polyphony and reserve), their gates
// at the output.
std::vector<uint8_t> NoteSourcesProject(int32_t sources, int32_t polyphony)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvNs";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    auto [voice, voiceMidi, voiceAudio] = AddVoice(writer, top, midiIn.second, audioOut.second);
    if (polyphony > 0)
        writer.SetPolyphony(voice, polyphony);
    // The sources are wired in parallel: each one hears the voice's MIDI, and their gates meet at
    // the voice's audio output.
    for (int32_t i = 0; i < sources; ++i)
    {
        auto* keys = writer.AddModule(voice, L"Midi to CV", L"Keys " + std::to_wstring(i + 1));
        writer.Connect(voiceMidi, writer.PlugNamed(keys, L"MIDI In"));
        writer.Connect(writer.PlugNamed(keys, L"Gate"), voiceAudio);
    }
    return writer.Write();
}

size_t SeveralSourcesMessages()
{
    return message_reports::Holding(kSeveralSources);
}
} // namespace

TEST(VoiceSetupMessage, SeveralNoteSourcesInOneVoiceContainerAreReportedOncePerRefusedModule)
{
    // The expected count is one less than the sources, since one is accepted and each further one
    // refused: 1 gives 0, 2 gives 1, 3 gives 2. The 16-voice row still expects 1, so a report for
    // each clone would fail it.
    struct Case
    {
        const char* what;
        int32_t sources;
        int32_t polyphony; // 0: the container's default
        size_t messages;
    };
    const Case cases[] = {
        {"one note source", 1, 0, 0},
        {"two note sources, default voices", 2, 0, 1},
        {"two note sources, 16 voices", 2, 16, 1},
        {"three note sources", 3, 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MessageBoxSink::Clear();
        // Declared before the plug-in, so it is destroyed after it.
        BoundFile file(NoteSourcesProject(c.sources, c.polyphony));
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        plugin->setSampleRate(44100.0f);
        plugin->setBlockSize(64);
        plugin->resume();
        ASSERT_NE(plugin->App().Engine(), nullptr);
        // A note-on for key 60 at frame 0, handed over before the first block so that the voices
        // have something to play.
        HostEvents note({MidiEvent(0, 0x90, 60, 100)});
        plugin->processEvents(note.Get());
        for (int32_t block = 0; block < 4; ++block)
            plugin.Block(64, 0.0f);
        // Ticked before counting, so that the GUI side has had its turn after the blocks.
        ASSERT_TRUE(TickByHand());
        plugin->suspend();
        EXPECT_EQ(SeveralSourcesMessages(), c.messages);
        // A new rate builds the graph again: that build reports it once more.
        plugin->setSampleRate(48000.0f);
        plugin->resume();
        plugin.Block(64, 0.0f);
        ASSERT_TRUE(TickByHand());
        plugin->suspend();
        // The sink is not cleared between the two builds, so this is a running total: three
        // sources give 2, then 4.
        EXPECT_EQ(SeveralSourcesMessages(), 2 * c.messages);
        const auto boxes = MessageBoxSink::Messages();
        // The counts above are non-fatal expectations, so the list can still be empty here and
        // front() needs the check.
        if (c.messages > 0 && !boxes.empty())
        {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            EXPECT_EQ(boxes.front().text.rfind(L"Midi to CV : ", 0), 0u)
                << "the module's message, under its type";
        }
    }
}
