/*
 * Builds small projects in memory, opens them as a plugin and checks that a signal loop works when
 * a feedback delay closes it. The builders return archive bytes, which a test wraps in a
 * BoundFile, hands to PluginUnderTest and plays block by block. Sample rate and block size are set
 * before `resume`, after which the tests look at the engine and the active state. The delay lasts
 * one block, so the expected audio, MIDI and delay time all follow from `kBlock` and `kRate`.
 * Message boxes collect in one shared sink, which `ReportsFeedback` searches for a refused loop.
 */
#include "document/CFeedbackDelay.h"

#include "shell/PluginTestSupport.h"

#include "document/CContainer.h"
#include "engine/VoiceList.h"
#include "engine/ug_container.h"
#include "modules/midi_logic/ug_feedback_delay.h"
#include "shell/CKorvaneAppVST.h"
#include "shell/CKorvaneDocBase.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace plugin_test;

namespace
{
constexpr float kRate = 48000.0f;
// The loop delay equals this length, so the 0.2 expected from "Delay Time Out" holds only for 96
// samples at 48 kHz. Change either constant and that number must follow.
constexpr int32_t kBlock = 96; // its own internal block

// Tone minus the loop's own output: "Mix" = Tone - (Mix one block ago). The loop closes through a
// "Feedback Delay", or, without one, through an Inverter. Left plays Mix, Right the delay's
// "Delay Time Out" (without a delay, the tone).
std::vector<uint8_t> SubtractLoopProject(bool throughDelay)
{
    // The writer takes its module types from the registry, so they must be registered before it is
    // used.
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvFd";
    auto* top = writer.AddContainer(writer.Root(), L"Loop");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* mix = writer.AddModule(top, L"Subtract", L"Mix");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    // The direction argument is 1 for a container output and 0 for an input. The second plug of
    // the returned pair is the one modules inside the container connect to. Left is paired before
    // Right, and the tests read them as channels 0 and 1 in that order.
    auto left = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Left");
    auto right = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Right");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(mix, L"Input 1"));
    writer.Connect(writer.PlugNamed(mix, L"Output"), left.second);
    if (throughDelay)
    {
        auto* delay = writer.AddModule(top, L"Feedback Delay", L"Delay");
        writer.Connect(writer.PlugNamed(mix, L"Output"), writer.PlugNamed(delay, L"Audio In"));
        // This wire closes the loop: "Input 2" is subtracted, so Mix gets the tone minus its own
        // output of the block before.
        writer.Connect(writer.PlugNamed(delay, L"Audio Out"), writer.PlugNamed(mix, L"Input 2"));
        writer.Connect(writer.PlugNamed(delay, L"Delay Time Out"), right.second);
    }
    else
    {
        // Nothing in this loop holds a block back: Mix needs the inverter's output for the same
        // samples the inverter needs from Mix, so no processing order can satisfy both.
        auto* inverter = writer.AddModule(top, L"Inverter", L"Turn");
        writer.Connect(writer.PlugNamed(mix, L"Output"), writer.PlugNamed(inverter, L"Signal in"));
        writer.Connect(writer.PlugNamed(inverter, L"Signal Out"), writer.PlugNamed(mix, L"Input 2"));
        writer.Connect(writer.PlugNamed(tone, L"Signal Out"), right.second);
    }
    return writer.Write();
}

// The top container's MIDI input feeds a "Feedback Delay - MIDI" whose output feeds both the container's
// MIDI output and its own input: every message comes back once per block.
std::vector<uint8_t> MidiEchoProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvFm";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Echo");
    auto* delay = writer.AddModule(top, L"Feedback Delay - MIDI", L"Delay");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto midiOut = writer.PairContainerIo(top, io, 1, DT_MIDI, L"MIDI Out");
    // "MIDI In" of the delay ends up with two sources, the container's input and the delay's own
    // output, so a new message and a returning one enter by the same plug.
    writer.Connect(midiIn.second, writer.PlugNamed(delay, L"MIDI In"));
    // The shortest loop: the delay fed by itself, which only a stored project (not the editor) holds.
    writer.ConnectAsStored(writer.PlugNamed(delay, L"MIDI Out"), writer.PlugNamed(delay, L"MIDI In"));
    writer.Connect(writer.PlugNamed(delay, L"MIDI Out"), midiOut.second);
    return writer.Write();
}

// A voice container whose "Midi to CV" pitch runs round a loop through a feedback delay.
std::vector<uint8_t> PolyphonicLoopProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvFp";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Synth");
    auto* topIo = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, topIo, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, topIo, 1, DT_AUDIO, L"Audio Out");
    // The helper gives back the voice container and its two inner plugs: `voiceMidi` is a source
    // for the modules inside, `voiceAudio` a destination for them.
    auto [voice, voiceMidi, voiceAudio] = AddVoice(writer, top, midiIn.second, audioOut.second);
    auto* keys = writer.AddModule(voice, L"Midi to CV", L"Keys");
    auto* mix = writer.AddModule(voice, L"Subtract", L"Mix");
    auto* delay = writer.AddModule(voice, L"Feedback Delay", L"Delay");
    writer.Connect(voiceMidi, writer.PlugNamed(keys, L"MIDI In"));
    writer.Connect(writer.PlugNamed(keys, L"Pitch"), writer.PlugNamed(mix, L"Input 1"));
    // The loop lies wholly inside the voice container, so it has to be repeated for each voice
    // together with both halves of the delay.
    writer.Connect(writer.PlugNamed(delay, L"Audio Out"), writer.PlugNamed(mix, L"Input 2"));
    writer.Connect(writer.PlugNamed(mix, L"Output"), writer.PlugNamed(delay, L"Audio In"));
    writer.Connect(writer.PlugNamed(mix, L"Output"), voiceAudio);
    return writer.Write();
}

// Matches one upper-case word anywhere in a box, so the rest of the wording may change. The sink
// keeps boxes until it is cleared, so one left by an earlier run would count here too.
bool ReportsFeedback()
{
    for (const auto& box : MessageBoxSink::Messages())
    {
        if (box.text.find(L"FEEDBACK") != std::wstring::npos)
        {
            return true;
        }
    }
    return false;
}
} // namespace

TEST(FeedbackDelayProject, ALoopPlaysThroughAFeedbackDelayAndWithoutOneStillReportsTheFeedbackPath)
{
    for (bool throughDelay : {true, false})
    {
        // Each pass starts with an empty sink, so a box found at its end comes from this project.
        MessageBoxSink::Clear();
        BoundFile file(SubtractLoopProject(throughDelay));
        PluginUnderTest plugin(file);
        // The plugin object exists in both passes. The refusal shows only after `resume`, as a
        // missing engine, an inactive plugin and a reported message.
        ASSERT_NE(plugin.Get(), nullptr);
        plugin->setSampleRate(kRate);
        plugin->setBlockSize(kBlock);
        plugin->resume();
        EXPECT_EQ(plugin->App().Engine() != nullptr, throughDelay) << throughDelay;
        EXPECT_EQ(plugin->IsActive(), throughDelay) << throughDelay;
        EXPECT_EQ(ReportsFeedback(), !throughDelay) << throughDelay;
    }
}

TEST(FeedbackDelayProject, TheLoopStartReadsTheInputOfTheBlockBefore)
{
    MessageBoxSink::Clear();
    BoundFile file(SubtractLoopProject(true));
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setSampleRate(kRate);
    plugin->setBlockSize(kBlock);
    plugin->resume();
    ASSERT_TRUE(plugin->IsActive());
    EXPECT_TRUE(MessageBoxSink::Messages().empty());

    constexpr int32_t kBlocks = 8;
    std::vector<float> mix;
    std::vector<float> delayTime;
    for (int32_t b = 0; b < kBlocks; ++b)
    {
        // Blocks are joined end to end, so index i in `mix` and `delayTime` is the sample position
        // since the start and can be compared with a tone generated in one piece.
        const auto block = plugin.Block(kBlock);
        mix.insert(mix.end(), block[0].begin(), block[0].end());
        delayTime.insert(delayTime.end(), block[1].begin(), block[1].end());
    }
    plugin->suspend();

    // Mix of block n is the tone minus Mix of block n - 1 at the same place in the block; before the
    // first block the delay holds silence.
    const std::vector<float> tone = ReferenceTone(mix.size(), kRate);
    for (size_t i = 0; i < mix.size(); ++i)
    {
        // Sample 10 lies in the first block and expects the plain tone, while sample 106 expects
        // tone[106] - mix[10]. A 1 kHz tone at 48 kHz repeats every 48 samples, so tone[106] is
        // nearly tone[10] and the second block almost cancels. The comparison is exact because the
        // expected value is the same single float subtraction.
        const float fedBack = i < static_cast<size_t>(kBlock) ? 0.0f : mix[i - kBlock];
        ASSERT_EQ(mix[i], tone[i] - fedBack) << "sample " << i;
    }
    // The fixture is only strong if the loop really changed the signal.
    EXPECT_NE(mix[kBlock + 10], tone[kBlock + 10]);
    // Each sample must carry the time, including those of the first block, when the delay has no
    // earlier input to play.
    for (size_t i = 0; i < delayTime.size(); ++i)
    {
        ASSERT_EQ(delayTime[i], 0.2f) << "96 samples at 48 kHz are 2 ms: sample " << i;
    }
}

TEST(FeedbackDelayProject, AMidiMessageComesRoundTheLoopOnceEveryBlockAtItsOwnTime)
{
    BoundFile file(MidiEchoProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setSampleRate(kRate);
    plugin->setBlockSize(kBlock);
    plugin->resume();
    ASSERT_TRUE(plugin->IsActive());
    EXPECT_FALSE(ReportsFeedback());

    // The event is queued before the first block, at sample 17 of it. That block only takes it
    // into the delay; it leaves in the next block and enters the delay again at the same moment.
    HostEvents note({MidiEvent(17, 0x90, 64, 99)});
    plugin->processEvents(note.Get());
    plugin.Block(kBlock);
    EXPECT_TRUE(plugin.host.midi.empty()) << "nothing leaves before one block has passed";
    for (int32_t round = 1; round <= 4; ++round)
    {
        // The host's list grows from block to block. Emptied here, a size of one shows that the
        // message was neither lost nor doubled in this round.
        plugin.host.midi.clear();
        plugin.Block(kBlock);
        ASSERT_EQ(plugin.host.midi.size(), 1u) << "block " << round;
        EXPECT_EQ(plugin.host.midi[0].delta, 17) << "block " << round;
        // The recorded message has four bytes, the three of the note followed by a zero.
        EXPECT_EQ(plugin.host.midi[0].bytes, (std::vector<uint8_t>{0x90, 64, 99, 0})) << "block " << round;
    }
}

TEST(FeedbackDelayProject, EachVoiceOfAPolyphonicLoopHasItsOwnLinkedPair)
{
    MessageBoxSink::Clear();
    BoundFile file(PolyphonicLoopProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setSampleRate(kRate);
    plugin->setBlockSize(kBlock);
    plugin->resume();
    ASSERT_TRUE(plugin->IsActive());
    EXPECT_FALSE(ReportsFeedback());

    auto* document = dynamic_cast<CFeedbackDelay*>(FindTitled(plugin->App().Document()->GetRoot(), L"Delay"));
    ASSERT_NE(document, nullptr) << "the project stores the module as its own class";
    // The document module leads to one DSP object, from which the clone iterator below reaches
    // those of the other voices.
    auto* prototype = dynamic_cast<ug_feedback_delay*>(document->GetDspObject());
    ASSERT_NE(prototype, nullptr);
    EXPECT_NE(prototype->flags & ug_base::kFlagPolyphonic, 0u) << "the loop carries the voice";
    auto* voices = dynamic_cast<ug_container*>(prototype->parentContainer);
    ASSERT_NE(voices, nullptr);
    // With a single voice the checks for separate pairs would pass without testing anything.
    ASSERT_GT(voices->voices.size(), 1u);

    std::vector<ug_feedback_delay_out*> outputs;
    size_t inputCount = 0;
    // The walk includes the prototype itself, which is why the final count must equal the number
    // of voices and not one less.
    for (it_ug_clones it(prototype); !it.IsDone(); it.Next())
    {
        ++inputCount;
        auto* input = dynamic_cast<ug_feedback_delay*>(it.Current());
        ASSERT_NE(input, nullptr);
        ASSERT_NE(input->partner, nullptr);
        // The link has to run both ways: a clone whose partner still pointed back at the prototype
        // would fail here.
        EXPECT_EQ(input->partner->partner, input);
        outputs.push_back(input->partner);
        // Both halves of one pair play in one voice.
        const auto holds = [](const Voice* voice, const ug_base* module)
        { return std::find(voice->modules.begin(), voice->modules.end(), module) != voice->modules.end(); };
        // Looks up the voice by its input half, then asks whether that same voice also lists the
        // output half. The assertion after it stops the test before an end iterator is
        // dereferenced.
        const auto voice = std::find_if(voices->voices.begin(), voices->voices.end(),
                                        [&](const Voice* v) { return holds(v, input); });
        ASSERT_NE(voice, voices->voices.end());
        EXPECT_TRUE(holds(*voice, input->partner));
    }
    EXPECT_EQ(inputCount, voices->voices.size());
    // `adjacent_find` sees only neighbours, so equal pointers must first be brought together: A,
    // B, A becomes A, A, B and is caught.
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(std::adjacent_find(outputs.begin(), outputs.end()), outputs.end())
        << "no output half is shared";
}
