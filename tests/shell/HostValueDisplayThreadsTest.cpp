// The host's parameter display on any thread names the value getParameter answers there: a number, a list
// item and a text, after values and programs set on the GUI thread or another one and after a restored
// bank. The document, once a tick has brought it along, holds the value named. Run beside the GUI thread's
// own writes, the display reads nothing the GUI thread is changing.

#include "shell/GainPatch.h"
#include "shell/HandTick.h"
#include "shell/HostCallReplay.h"
#include "shell/PluginTestSupport.h"

#include "core/Datatype.h"
#include "core/TypedValue.h"
#include "platform/win32/CodePages.h"
#include "presets/PatchParameter_base.h"
#include "shell/vst_parameter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace plugin_test;

namespace
{
constexpr int32_t kPrograms = 4;

// The gain patch with its level slider, a list choosing the VCA's curve and a text entry; four programs.
std::vector<uint8_t> DisplayProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvDy";
    writer.GetHeader().pluginFlags = 1;
    writer.GetHeader().programCount = kPrograms;
    const GainPatch patch = AddGainPatch(writer);
    // Programs are offered to the host only with a patch automator.
    auto midiIn = writer.PairContainerIo(patch.top, patch.io, 0, DT_MIDI, L"MIDI In");
    auto* automator = writer.AddModule(patch.top, L"KV Patch Automator", L"Programs");
    writer.Connect(midiIn.second, writer.PlugNamed(automator, L"MIDI In"));
    auto* list = writer.AddModule(patch.top, L"List Entry", L"Curve");
    writer.Connect(writer.PlugNamed(list, L"Choice", 1), writer.PlugNamed(patch.vca, L"Response Curve"));
    writer.AddModule(patch.top, L"Text Entry", L"Take");
    return writer.Write();
}

std::wstring TextOfProgram(int32_t program)
{
    return L"take " + std::to_wstring(program + 1);
}

class HostValueDisplayThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FreezeGuiTimer();
        MessageBoxSink::Clear();
        file = std::make_unique<BoundFile>(DisplayProject());
        plugin = std::make_unique<PluginUnderTest>(*file);
        ASSERT_NE(plugin->Get(), nullptr);
        effect = (*plugin)->getAeffect();
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(256);
        (*plugin)->resume();
        for (int32_t i = 0; i < effect->numParams; ++i)
        {
            auto* adapter = dynamic_cast<param_info_new*>((*plugin)->Parameters().at(static_cast<size_t>(i)));
            ASSERT_NE(adapter, nullptr);
            const int32_t type = adapter->Parameter()->FieldDatatype(FT_VALUE);
            if (type == DT_FLOAT && number < 0)
                number = i;
            else if (type == DT_INT && list < 0)
                list = i;
            else if (type == DT_TEXT && text < 0)
                text = i;
        }
        ASSERT_GE(number, 0);
        ASSERT_GE(list, 0);
        ASSERT_GE(text, 0);
        // Each program its own text, written by the document as a panel would.
        PatchParameter_base* entry = Document(text);
        for (int32_t p = 0; p < kPrograms; ++p)
        {
            const RawBytes bytes = WStringRawCopy(TextOfProgram(p));
            AsTheUser([&]
                      { entry->SetField(FT_VALUE, bytes.data(), static_cast<int32_t>(bytes.size()), 0, p); });
        }
    }
    void TearDown() override
    {
        if (plugin != nullptr && plugin->Get() != nullptr)
            (*plugin)->suspend();
        plugin.reset();
        ThawGuiTimer();
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }

    PatchParameter_base* Document(int32_t index)
    {
        return dynamic_cast<param_info_new*>((*plugin)->Parameters().at(static_cast<size_t>(index)))
            ->Parameter();
    }
    std::string Display(int32_t index)
    {
        char buffer[100] = {};
        effect->dispatcher(effect, effGetParamDisplay, index, 0, buffer, 0.0f);
        return buffer;
    }
    std::vector<uint8_t> BankChunk()
    {
        void* data = nullptr;
        const VstIntPtr size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
        return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    }

    // On the other thread: each parameter's display and the value read back, right after a call there.
    struct Seen
    {
        std::vector<std::string> displays;
        std::vector<float> values;
    };
    Seen SeenOn(host_replay::HostThread& thread)
    {
        Seen seen;
        thread.Run(
            [&]
            {
                for (int32_t i = 0; i < effect->numParams; ++i)
                {
                    seen.displays.push_back(Display(i));
                    seen.values.push_back(effect->getParameter(effect, i));
                }
            });
        return seen;
    }
    // What the other thread saw is what the GUI thread names and the document holds once a tick has
    // brought it along, whose value is the one read back; that moves only to a list item's own step.
    void ExpectNamedAlike(const Seen& seen, const std::string& what)
    {
        SCOPED_TRACE(what);
        ASSERT_TRUE(TickByHand());
        for (int32_t i = 0; i < effect->numParams; ++i)
        {
            SCOPED_TRACE("parameter " + std::to_string(i));
            EXPECT_EQ(seen.displays[static_cast<size_t>(i)], Display(i)) << "on the GUI thread";
            EXPECT_EQ(Document(i)->GetNormalized(-1, 0), effect->getParameter(effect, i))
                << "the document holds the value named";
            if (i == text)
            {
                const RawBytes held = Document(i)->GetValueBytes(0, Document(i)->EffectiveProgram());
                EXPECT_EQ(seen.displays[static_cast<size_t>(i)],
                          WStringToUtf8(RawToWString(held.data(), static_cast<int32_t>(held.size()))))
                    << "the document's text";
            }
            if (i != list)
            {
                EXPECT_EQ(seen.values[static_cast<size_t>(i)], effect->getParameter(effect, i));
            }
        }
    }

    std::unique_ptr<BoundFile> file;
    std::unique_ptr<PluginUnderTest> plugin;
    AEffect* effect = nullptr;
    int32_t number = -1;
    int32_t list = -1;
    int32_t text = -1;
};
} // namespace

TEST_F(HostValueDisplayThreads, TheDisplayOnAnotherThreadNamesTheValueReadBackThere)
{
    host_replay::HostThread other;
    const auto onOther = [&](const std::function<void()>& call) { other.Run(call); };
    {
        onOther([&] { effect->setParameter(effect, number, 0.7f); });
        const Seen seen = SeenOn(other);
        EXPECT_EQ(seen.displays[static_cast<size_t>(number)], "7") << "at once, before any block or tick";
        EXPECT_EQ(seen.displays[static_cast<size_t>(text)], "take 1");
        ExpectNamedAlike(seen, "a value set there");
    }
    {
        onOther([&] { effect->setParameter(effect, number, 0.2f); });
        plugin->Block(256);
        EXPECT_EQ(SeenOn(other).displays[static_cast<size_t>(number)], "2") << "after a block";
    }
    {
        onOther([&] { effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f); });
        ASSERT_EQ(SeenOn(other).displays[static_cast<size_t>(number)], "0")
            << "program 1 holds its own value";
        onOther([&] { effect->setParameter(effect, number, 0.9f); });
        onOther([&] { effect->setParameter(effect, list, 1.0f); });
        const Seen seen = SeenOn(other);
        EXPECT_EQ(seen.displays[static_cast<size_t>(number)], "9") << "in the program chosen there";
        EXPECT_EQ(seen.displays[static_cast<size_t>(text)], "take 2");
        ExpectNamedAlike(seen, "a program and values set there");
    }
    {
        const std::vector<uint8_t> bank = BankChunk();
        effect->setParameter(effect, number, 0.1f);
        effect->dispatcher(effect, effSetProgram, 0, 3, nullptr, 0.0f);
        std::vector<uint8_t> restored = bank;
        onOther(
            [&]
            {
                effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
                effect->dispatcher(effect, effSetChunk, 0, static_cast<VstIntPtr>(restored.size()),
                                   restored.data(), 0.0f);
            });
        const Seen seen = SeenOn(other);
        EXPECT_EQ(seen.displays[static_cast<size_t>(number)], "9") << "the restored bank's program 1";
        ExpectNamedAlike(seen, "a bank restored there");
    }
}

// A seeded sequence of values and programs set on the GUI thread or another one: after every call the
// other thread's display is what the GUI thread and the document name after a tick.
TEST_F(HostValueDisplayThreads, ASeededSequenceOfCallsOnTwoThreadsIsNamedAlikeEverywhere)
{
    host_replay::HostThread other;
    const uint32_t seed = 7100u + static_cast<uint32_t>(::testing::UnitTest::GetInstance()->random_seed());
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", again with --gtest_random_seed=" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    for (int step = 0; step < 40; ++step)
    {
        const bool there = random() % 2 == 0;
        const uint32_t pick = random() % 3;
        const int32_t index = pick == 0 ? number : list;
        const float value = static_cast<float>(random() % 21) / 20.0f;
        const auto program = static_cast<VstIntPtr>(random() % kPrograms);
        const auto call = [&]
        {
            if (pick == 2)
                effect->dispatcher(effect, effSetProgram, 0, program, nullptr, 0.0f);
            else
                effect->setParameter(effect, index, value);
        };
        std::string what = (there ? "other thread: " : "GUI thread: ") +
                           (pick == 2 ? "program " + std::to_string(program)
                                      : "parameter " + std::to_string(index) + " = " + std::to_string(value));
        SCOPED_TRACE("step " + std::to_string(step) + ", " + what);
        if (there)
            other.Run(call);
        else
            call();
        if (random() % 4 == 0)
            plugin->Block(256);
        ExpectNamedAlike(SeenOn(other), what);
        if (HasFailure())
            break;
    }
}

// The GUI thread writes values, list items and texts while another thread asks for the displays: each
// display is whole and one the parameter can name.
TEST_F(HostValueDisplayThreads, DisplaysAskedBesideTheGuiThreadsWritesAreWhole)
{
    std::set<std::string> texts;
    for (int32_t p = 0; p < kPrograms; ++p)
        texts.insert(WStringToUtf8(TextOfProgram(p)));
    texts.insert("typed on the panel");
    std::atomic<bool> done{false};
    std::vector<std::string> odd;
    std::thread reader(
        [&]
        {
            for (int round = 0; round < 300 || !done.load(); ++round)
            {
                const std::string shown = Display(text);
                if (texts.count(shown) == 0)
                    odd.push_back(shown);
                const std::string level = Display(number);
                if (level.empty() || level.size() > 5)
                    odd.push_back(level);
                Display(list);
                if (round > 100000)
                    break;
            }
        });
    PatchParameter_base* entry = Document(text);
    for (int i = 0; i < 200; ++i)
    {
        effect->setParameter(effect, number, static_cast<float>(i % 11) / 10.0f);
        effect->setParameter(effect, list, static_cast<float>(i % 5) / 4.0f);
        const RawBytes bytes = WStringRawCopy(i % 2 == 0 ? L"typed on the panel" : TextOfProgram(0));
        AsTheUser([&] { entry->SetField(FT_VALUE, bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0); });
        if (i % 50 == 0)
            effect->dispatcher(effect, effSetProgram, 0, (i / 50) % kPrograms, nullptr, 0.0f);
    }
    done = true;
    reader.join();
    EXPECT_TRUE(odd.empty()) << odd.size() << " displays named nothing the parameter holds, e.g. "
                             << (odd.empty() ? "" : odd.front());
}
