// A seeded campaign of host call sequences: random valid calls from the host's GUI thread, its audio
// thread and an automation thread, each run on its thread and waited for before the next, so the order of
// calls is the sequence's own; MIDI blocks carry program changes and the slider's learned controller, in
// either order. After every call the program, its name and the value read back agree with
// the host's model, after a settle the level heard too; at the end every program and a new instance given
// the bank chunk. A failing sequence is shrunk to the shortest one that still fails.
//
// CI runs a fixed set of seeds, a quarter of them also on the poly synth example. A longer run:
// KV_HOST_VALUE_SEQUENCES=<count> (and KV_HOST_VALUE_SEED=<first seed>)
// build/tests/test_shell --gtest_filter='HostValueCampaignThreads.*'

#include "shell/HostCallReplay.h"

#include "engine/KvAudioMaster.h"
#include "engine/dsp_patch_parameter_base.h"
#include "examples/poly_synth.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace host_replay
{
namespace
{
using Words = std::vector<std::string>;

std::string Joined(const Words& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// A valid sequence: blocks and MIDI only while resumed, a chunk restored only after one of its form was
// saved. With `controllers`, a MIDI block may carry the learned controller too, before or after a
// program change.
Words RandomSequence(uint32_t seed, int32_t programs = kPrograms, bool controllers = false)
{
    std::mt19937 random(seed);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const char threads[] = {'g', 'a', 't'};
    Words words;
    bool active = true;
    bool savedBank = false;
    bool savedProgram = false;
    const int length = 6 + below(9);
    while (static_cast<int>(words.size()) < length)
    {
        const int pick = below(100);
        if (pick < 34)
            words.push_back(std::string(1, threads[below(3)]) + "V0=" + std::to_string(below(11)));
        else if (pick < 48)
            words.push_back(std::string(1, threads[below(3)]) + "P" + std::to_string(below(programs)));
        else if (pick < 51)
            words.push_back("gE" + std::to_string(below(programs)));
        else if (pick < 60 && active)
            words.push_back("B");
        else if (pick < 68 && active)
            words.push_back("R");
        else if (pick < 72)
            words.push_back("W");
        else if (pick < 76)
        {
            words.push_back("S");
            active = false;
        }
        else if (pick < 81)
        {
            words.push_back("U");
            active = true;
        }
        else if (pick < 88)
        {
            const bool bank = below(2) == 0;
            words.push_back(bank ? "Cb" : "Cp");
            (bank ? savedBank : savedProgram) = true;
        }
        else if (pick < 95 && (savedBank || savedProgram))
            words.push_back(savedBank && (!savedProgram || below(2) == 0) ? "Lb" : "Lp");
        else if (pick < 100 && active)
        {
            std::string midi = "M" + std::to_string(below(programs));
            const std::string controller = "K" + std::to_string(below(128));
            const int form = controllers ? below(4) : 0;
            words.push_back(form == 1   ? midi + controller
                            : form == 2 ? controller + midi
                            : form == 3 ? controller
                                        : midi);
        }
    }
    if (active)
        words.push_back("R");
    return words;
}

// Still valid after steps were taken out: a restore with no save before it, and blocks while suspended,
// are dropped.
Words Valid(const Words& words)
{
    Words kept;
    bool active = true;
    bool savedBank = false;
    bool savedProgram = false;
    for (const std::string& word : words)
    {
        if ((word == "B" || word == "R" || word[0] == 'M' || word[0] == 'K') && !active)
            continue;
        if ((word == "Lb" && !savedBank) || (word == "Lp" && !savedProgram))
            continue;
        active = word == "S" ? false : word == "U" ? true : active;
        savedBank = savedBank || word == "Cb";
        savedProgram = savedProgram || word == "Cp";
        kept.push_back(word);
    }
    return kept;
}

void Replayed(const Words& words)
{
    Replay replay;
    replay.strict = true;
    replay.Play(Trace(Joined(words)));
    if (!::testing::Test::HasFatalFailure())
        replay.CheckEveryProgramAndANewInstance();
}

bool Fails(const Words& words)
{
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter quiet(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        Replayed(words);
    }
    return results.size() > 0;
}

// The shortest failing sequence found by taking out runs of steps, longest runs first.
Words Shrink(Words words, bool (*fails)(const Words&))
{
    for (size_t run = words.size() / 2; run >= 1; run /= 2)
    {
        for (size_t at = 0; at + run <= words.size();)
        {
            Words shorter(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at));
            shorter.insert(shorter.end(), words.begin() + static_cast<std::ptrdiff_t>(at + run), words.end());
            shorter = Valid(shorter);
            if (shorter.size() < words.size() && fails(shorter))
                words = shorter;
            else
                ++at;
        }
    }
    return words;
}

// The poly synth example (one program) driven by the same words through its host parameter 5. After every
// call the value read back agrees with the model, after a settle the value the audio side plays; at the
// end a new instance given the bank chunk reads back and plays it too.
class PolySynthReplay
{
public:
    static constexpr int32_t kParameter = 5;

    PolySynthReplay() : file(Project()) { Start({}); }
    ~PolySynthReplay()
    {
        if (effect != nullptr)
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    }

    void Play(const Words& words)
    {
        ASSERT_NE(effect, nullptr);
        ASSERT_GT(effect->numParams, kParameter);
        for (const Step& step : Trace(Joined(words)))
        {
            SCOPED_TRACE(Describe(step));
            Do(step);
            EXPECT_FLOAT_EQ(effect->getParameter(effect, kParameter), value) << "the value read back";
            if (step.call == Call::Blocks && step.number > 1 && active)
            {
                EXPECT_FLOAT_EQ(Played(), value) << "the value played";
            }
        }
        void* data = nullptr;
        const auto size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
        ASSERT_GT(size, 0);
        const std::vector<uint8_t> bank(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        Start(bank);
        SCOPED_TRACE("a new instance given the bank chunk");
        EXPECT_FLOAT_EQ(effect->getParameter(effect, kParameter), value) << "the value read back";
        EXPECT_FLOAT_EQ(Played(), value) << "the value played";
    }

private:
    static std::vector<uint8_t> Project()
    {
        EnsureRegistered();
        return PolySynthProject(ModuleRegistry::Instance());
    }

    void Start(const std::vector<uint8_t>& bank)
    {
        if (effect != nullptr)
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        effect = nullptr;
        plugin.reset();
        plugin = std::make_unique<PluginUnderTest>(file);
        if (plugin->Get() == nullptr)
            return;
        effect = (*plugin)->getAeffect();
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, kFrames, nullptr, 0.0f);
        if (!bank.empty())
            effect->dispatcher(effect, effSetChunk, 0, static_cast<VstIntPtr>(bank.size()),
                               const_cast<uint8_t*>(bank.data()), 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        active = true;
        if (bank.empty())
            value = effect->getParameter(effect, kParameter);
        RunBlocks(1);
    }

    void RunBlocks(int32_t count, VstEvents* events = nullptr)
    {
        audio.Run(
            [&]
            {
                if (events != nullptr)
                    effect->dispatcher(effect, effProcessEvents, 0, 0, events, 0.0f);
                for (int32_t i = 0; i < count; ++i)
                    plugin->Block(kFrames);
            });
    }

    // The value the audio side holds for the parameter.
    float Played()
    {
        auto* adapter = dynamic_cast<param_info_new*>((*plugin)->Parameters().at(kParameter));
        KvAudioMaster* engine = (*plugin)->App().Engine();
        auto* twin = adapter != nullptr && engine != nullptr
                         ? dynamic_cast<dsp_patch_parameter_base*>(
                               engine->HandleToObject(adapter->Parameter()->Handle()))
                         : nullptr;
        return twin != nullptr ? twin->GetNormalized(0) : -1.0f;
    }

    void On(From from, const std::function<void()>& call)
    {
        if (from == From::Gui)
            call();
        else
            (from == From::Audio ? audio : automation).Run(call);
    }

    void Do(const Step& step)
    {
        switch (step.call)
        {
            case Call::SetParameter:
                On(step.from, [&] { effect->setParameter(effect, kParameter, step.value); });
                value = step.value;
                break;
            case Call::SetProgram:
                On(step.from,
                   [&] { effect->dispatcher(effect, effSetProgram, 0, step.number, nullptr, 0.0f); });
                break;
            case Call::Midi:
            {
                HostEvents events(MidiEvents(step));
                RunBlocks(1, events.Get());
                break;
            }
            case Call::Blocks:
                RunBlocks(step.number);
                break;
            case Call::Tick:
                ASSERT_TRUE(TickByHand());
                break;
            case Call::Suspend:
            case Call::Resume:
                active = step.call == Call::Resume;
                effect->dispatcher(effect, effMainsChanged, 0, active ? 1 : 0, nullptr, 0.0f);
                break;
            case Call::SaveChunk:
            {
                void* data = nullptr;
                const auto size =
                    effect->dispatcher(effect, effGetChunk, step.preset ? 1 : 0, 0, &data, 0.0f);
                ASSERT_GT(size, 0);
                saved[step.number] = {
                    std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size),
                    value};
                break;
            }
            case Call::RestoreChunk:
            {
                auto& [bytes, held] = saved.at(step.number);
                ASSERT_EQ(effect->dispatcher(effect, effSetChunk, step.number == 1 ? 1 : 0,
                                             static_cast<VstIntPtr>(bytes.size()), bytes.data(), 0.0f),
                          1);
                value = held;
                break;
            }
        }
    }

    BoundFile file;
    std::unique_ptr<PluginUnderTest> plugin;
    AEffect* effect = nullptr;
    HostThread audio;
    HostThread automation;
    std::map<int32_t, std::pair<std::vector<uint8_t>, float>> saved;
    float value = 0.0f;
    bool active = false;
};

bool PolySynthFails(const Words& words)
{
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter quiet(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        PolySynthReplay replay;
        replay.Play(words);
    }
    return results.size() > 0;
}

uint32_t FromEnvironment(const char* name, uint32_t fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10))
                                            : fallback;
}

class HostValueCampaignThreads : public ReplayFixture<>
{
};
} // namespace

TEST_F(HostValueCampaignThreads, ShrinkingFindsTheShortestSequenceThatStillFails)
{
    // A predicate that fails whenever a value of 7 is set on the audio thread and a program chunk is saved.
    const auto failsAlone = [](const Words& words)
    {
        bool value = false;
        for (const std::string& word : words)
        {
            value = value || word == "aV0=7";
            if (value && word == "Cp")
                return true;
        }
        return false;
    };
    Words words = Valid({"gP1", "B", "aV0=7", "S", "B", "tP2", "Cb", "U", "Lb", "Cp", "R"});
    EXPECT_EQ(Joined(words), "gP1 B aV0=7 S tP2 Cb U Lb Cp R") << "a block while suspended is dropped";
    // The same search as Shrink, with the predicate above.
    for (size_t run = words.size() / 2; run >= 1; run /= 2)
    {
        for (size_t at = 0; at + run <= words.size();)
        {
            Words shorter(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at));
            shorter.insert(shorter.end(), words.begin() + static_cast<std::ptrdiff_t>(at + run), words.end());
            shorter = Valid(shorter);
            if (shorter.size() < words.size() && failsAlone(shorter))
                words = shorter;
            else
                ++at;
        }
    }
    EXPECT_EQ(Joined(words), "aV0=7 Cp");
    EXPECT_EQ(Valid({"Lp", "Cp", "Lp", "S", "M1", "U", "M2"}), (Words{"Cp", "Lp", "S", "U", "M2"}));
}

TEST_F(HostValueCampaignThreads, RandomHostCallSequencesKeepEveryValueTheHostSetLast)
{
    const uint32_t first = FromEnvironment("KV_HOST_VALUE_SEED", 1);
    const uint32_t count = FromEnvironment("KV_HOST_VALUE_SEQUENCES", 48);
    int32_t failed = 0;
    for (uint32_t seed = first; seed < first + count && failed < 3; ++seed)
    {
        const Words words = RandomSequence(seed, kPrograms, true);
        if (!Fails(words))
            continue;
        ++failed;
        const Words shortest = Shrink(words, Fails);
        ADD_FAILURE() << "seed " << seed << ": " << Joined(words)
                      << "\n  shortest that fails: " << Joined(shortest);
        SCOPED_TRACE("the shortest sequence of seed " + std::to_string(seed) + ": " + Joined(shortest));
        Replayed(shortest);
    }
}
TEST_F(HostValueCampaignThreads, RandomHostCallSequencesKeepThePolySynthsValueTheHostSetLast)
{
    const uint32_t first = FromEnvironment("KV_HOST_VALUE_SEED", 1);
    const uint32_t count = std::max<uint32_t>(FromEnvironment("KV_HOST_VALUE_SEQUENCES", 48) / 4, 1);
    int32_t failed = 0;
    for (uint32_t seed = first; seed < first + count && failed < 3; ++seed)
    {
        const Words words = RandomSequence(seed, 1);
        if (!PolySynthFails(words))
            continue;
        ++failed;
        const Words shortest = Shrink(words, PolySynthFails);
        ADD_FAILURE() << "seed " << seed << ": " << Joined(words)
                      << "\n  shortest that fails: " << Joined(shortest);
        SCOPED_TRACE("the shortest sequence of seed " + std::to_string(seed) + ": " + Joined(shortest));
        PolySynthReplay replay;
        replay.Play(shortest);
    }
}
} // namespace host_replay

#include "presets/CPatchManager.h"
#include "presets/IGuiHostParameter.h"
#include "shell/HandTick.h"

#include <thread>

// The host chooses a program on its GUI thread, and while the document follows that choice another thread
// of the host's chooses another: the later choice stands, as effGetProgram and getParameter read it,
// also after the document has followed.
TEST(HostProgramChoiceThreads, AChoiceOnAnotherThreadWhileTheDocumentFollowsAnEarlierOneStands)
{
    BoundFile file(KnobsProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    AEffect* effect = plugin->getAeffect();
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(64);
    plugin->resume();
    const float values[] = {0.25f, 0.75f, 0.5f};
    for (int32_t p = 0; p < 3; ++p)
    {
        effect->dispatcher(effect, effSetProgram, 0, p, nullptr, 0.0f);
        plugin->setParameter(0, values[p]);
    }
    effect->dispatcher(effect, effSetProgram, 0, 0, nullptr, 0.0f);

    // Each time the document shows a value of the program it follows, the other thread has chosen
    // program 2 once, and returned.
    struct OtherThreadChooses : IGuiHostClient
    {
        AEffect* effect = nullptr;
        bool armed = false;
        void OnParameterChanged(int32_t, int32_t, int32_t, const void*, int32_t) override
        {
            if (!armed)
                return;
            armed = false;
            std::thread([this] { effect->dispatcher(effect, effSetProgram, 0, 2, nullptr, 0.0f); }).join();
        }
    } other;
    other.effect = effect;
    CPatchManager* manager = plugin->PatchManager();
    manager->AddClient(&other);
    other.armed = true;
    effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
    const bool otherChose = !other.armed;
    manager->RemoveClient(&other);
    ASSERT_TRUE(otherChose) << "the other thread chose while the document followed";
    EXPECT_EQ(effect->dispatcher(effect, effGetProgram, 0, 0, nullptr, 0.0f), 2);
    EXPECT_FLOAT_EQ(plugin->getParameter(0), values[2]);
    plugin.Block(64, 0.0f);
    ASSERT_TRUE(TickByHand());
    EXPECT_EQ(effect->dispatcher(effect, effGetProgram, 0, 0, nullptr, 0.0f), 2)
        << "after a block and a tick";
    EXPECT_EQ(manager->GetCurrentProgram(), 2);
    EXPECT_FLOAT_EQ(plugin->getParameter(0), values[2]);
}
