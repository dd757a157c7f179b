// A MIDI program change reaches what the host reads back at once: a host that renders faster than real
// time asks for the program in the next block, long before the GUI side has had a tick. A program change
// from the host works as it always did.

#include "shell/GainPatch.h"
#include "shell/HandTick.h"
#include "shell/HostCallReplay.h"
#include "shell/KnobPanelProject.h"
#include "shell/PluginTestSupport.h"

#include "presets/CPatchManager.h"
#include "shell/TimerService.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

using namespace plugin_test;

namespace
{
using knob_panel::Rms;

using host_replay::kPrograms;
constexpr int32_t kFrames = 256;
// One block's RMS of the tone varies a little with its phase; the programs' levels lie far apart.
constexpr double kLevelTolerance = 0.15;
// The slider's normalized value in program p.
float Level(int32_t p)
{
    return 0.02f * static_cast<float>(p + 1);
}

class MidiProgramReadBack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(TimerService::Instance().ClientCount(), 0u);
        FreezeGuiTimer();
        MessageBoxSink::Clear();
        file = std::make_unique<BoundFile>(host_replay::ProgramsProject(L"KvMp"));
        plugin = std::make_unique<PluginUnderTest>(*file);
        ASSERT_NE(plugin->Get(), nullptr);
        effect = (*plugin)->getAeffect();
        ASSERT_EQ(effect->numPrograms, kPrograms);
        ASSERT_EQ(effect->numParams, 1);
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, kFrames, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        for (int32_t p = 0; p < kPrograms; ++p)
        {
            effect->dispatcher(effect, effSetProgram, 0, p, nullptr, 0.0f);
            std::string name = "Program " + std::to_string(p);
            effect->dispatcher(effect, effSetProgramName, 0, 0, name.data(), 0.0f);
            effect->setParameter(effect, 0, Level(p));
            AudioBlocks(1);
        }
        effect->dispatcher(effect, effSetProgram, 0, 0, nullptr, 0.0f);
        ASSERT_TRUE(TickByHand());
        reference = SettledLevel();
        ASSERT_GT(reference, 0.001);
    }

    void TearDown() override
    {
        if (effect != nullptr)
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        plugin.reset();
        file.reset();
        ThawGuiTimer();
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }

    // Blocks run back to back on a thread of the host's audio side; `before` runs there first (events,
    // host calls made from that thread). The last block's first output.
    std::vector<float> AudioBlocks(int32_t count, const std::function<void()>& before = {})
    {
        std::vector<float> last;
        std::thread audio(
            [&]
            {
                if (before)
                    before();
                for (int32_t i = 0; i < count; ++i)
                    last = plugin->Block(kFrames)[0];
            });
        audio.join();
        return last;
    }
    // One block after the host hands over the MIDI bytes.
    void MidiBlock(uint8_t status, uint8_t data)
    {
        HostEvents events({MidiEvent(0, status, data, 0)});
        AudioBlocks(1, [&] { effect->dispatcher(effect, effProcessEvents, 0, 0, events.Get(), 0.0f); });
    }

    int32_t Program()
    {
        return static_cast<int32_t>(effect->dispatcher(effect, effGetProgram, 0, 0, nullptr, 0));
    }
    std::string ProgramName()
    {
        char text[kVstMaxProgNameLen + 1] = {};
        effect->dispatcher(effect, effGetProgramName, 0, 0, text, 0.0f);
        return text;
    }
    int32_t GuiSideProgram() { return (*plugin)->PatchManager()->GetCurrentProgram(); }
    // The slider glides to a new value within a few blocks.
    double SettledLevel() { return Rms(AudioBlocks(12)); }
    // The output level relative to program 0's.
    double RelativeLevel() { return SettledLevel() / reference; }

    std::unique_ptr<BoundFile> file;
    std::unique_ptr<PluginUnderTest> plugin;
    AEffect* effect = nullptr;
    double reference = 0.0;
};
} // namespace

TEST_F(MidiProgramReadBack, AnUnpacedHostReadsTheNewProgramAndItsNameInTheNextBlock)
{
    MidiBlock(0xC0, 3);
    EXPECT_EQ(Program(), 3);
    EXPECT_EQ(ProgramName(), "Program 3");
    EXPECT_EQ(GuiSideProgram(), 0) << "the GUI side has had no tick yet";
    EXPECT_NEAR(RelativeLevel(), 4.0, kLevelTolerance) << "the sound is program 3's";
    EXPECT_EQ(Program(), 3);

    ASSERT_TRUE(TickByHand());
    EXPECT_EQ(GuiSideProgram(), 3) << "the GUI side follows at its tick";
    EXPECT_EQ(Program(), 3);
    EXPECT_EQ(ProgramName(), "Program 3");

    MidiBlock(0xC0, 0);
    EXPECT_EQ(Program(), 0);
    EXPECT_EQ(ProgramName(), "Program 0");
    EXPECT_NEAR(RelativeLevel(), 1.0, kLevelTolerance);
}

TEST_F(MidiProgramReadBack, AProgramChangeOutsideTheProgramsChangesNothing)
{
    MidiBlock(0xC0, 2);
    ASSERT_EQ(Program(), 2);
    for (uint8_t program : {uint8_t{kPrograms}, uint8_t{127}})
    {
        SCOPED_TRACE(static_cast<int>(program));
        MidiBlock(0xC0, program);
        EXPECT_EQ(Program(), 2);
        EXPECT_EQ(ProgramName(), "Program 2");
        EXPECT_NEAR(RelativeLevel(), 3.0, kLevelTolerance);
        ASSERT_TRUE(TickByHand());
        EXPECT_EQ(GuiSideProgram(), 2);
    }
}

TEST_F(MidiProgramReadBack, AProgramTheHostChoosesOnEitherThreadIsReadBackAsBefore)
{
    // From the GUI thread: the GUI side takes it at once, the audio side at the next block.
    effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
    EXPECT_EQ(Program(), 1);
    EXPECT_EQ(ProgramName(), "Program 1");
    EXPECT_EQ(GuiSideProgram(), 1);
    EXPECT_NEAR(RelativeLevel(), 2.0, kLevelTolerance);

    // From the audio thread, just before a block: the audio side takes it in that block, the GUI side
    // at its next tick.
    AudioBlocks(1, [&] { effect->dispatcher(effect, effSetProgram, 0, 2, nullptr, 0.0f); });
    EXPECT_EQ(Program(), 2);
    EXPECT_EQ(ProgramName(), "Program 2");
    EXPECT_NEAR(RelativeLevel(), 3.0, kLevelTolerance);
    ASSERT_TRUE(TickByHand());
    EXPECT_EQ(GuiSideProgram(), 2);
    EXPECT_EQ(Program(), 2);

    // A MIDI change after the host's own wins, on both sides.
    MidiBlock(0xC0, 3);
    EXPECT_EQ(Program(), 3);
    ASSERT_TRUE(TickByHand());
    EXPECT_EQ(GuiSideProgram(), 3);
    EXPECT_NEAR(RelativeLevel(), 4.0, kLevelTolerance);
}
