// The patch automator sends the host's parameter writes as MIDI to the plug-in's output: "Level" as
// controller 7, "Colour" as a system-exclusive message. A restored state brings the assignments and the
// values back and sends none of them; a host write after it sends what any write sends, also when it
// comes before the block that takes the restore.

#include "shell/GainPatch.h"
#include "shell/PluginFixture.h"
#include "shell/PluginTestSupport.h"

#include "core/AutomationId.h"
#include "core/TypedValue.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
constexpr int32_t kAutomatorBlock = 256;
constexpr int32_t kLevelController = 7;
// F0 7D (non-commercial) 01, the value as seven bits, F7.
const wchar_t* const kColourSysex = L"F07D01vvF7";

// The gain patch and an unwired "Colour" slider, both host parameters, a patch automator whose MIDI output
// is the plug-in's, two programs.
std::vector<uint8_t> AutomatorProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvAm";
    writer.GetHeader().programCount = 2;
    const GainPatch patch = AddGainPatch(writer);
    writer.AddModule(patch.top, L"Slider", L"Colour");
    auto* automator = writer.AddModule(patch.top, L"KV Patch Automator", L"Automator");
    auto midiOut = writer.PairContainerIo(patch.top, patch.io, 1, DT_MIDI, L"MIDI Out");
    writer.Connect(writer.PlugNamed(automator, L"MIDI Out"), midiOut.second);
    return writer.Write();
}

class AutomatorMidiAfterRestore : public PluginFixture<>
{
protected:
    void SetUp() override
    {
        LoadPlugin(AutomatorProject());
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(effect->numParams, 2);
        for (int32_t i = 0; i < effect->numParams; ++i)
        {
            char name[80] = {};
            effect->dispatcher(effect, effGetParamName, i, 0, name, 0);
            (std::string(name) == "Level" ? level : colour) = i;
        }
        ASSERT_NE(level, colour);
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(kAutomatorBlock);
        (*plugin)->resume();
        plugin->Block(kAutomatorBlock);
        AsTheUser(
            [&]
            {
                const int32_t cc = MakeAutomationId(AT_CC, kLevelController);
                Patch(level)->SetField(FT_AUTOMATION, &cc, 4, 0, -1);
                const int32_t sysex = MakeAutomationId(AT_SYSEX, 0);
                Patch(colour)->SetField(FT_AUTOMATION, &sysex, 4, 0, -1);
                const RawBytes text = WStringRawCopy(kColourSysex);
                Patch(colour)->SetField(FT_AUTOMATION_SYSEX, text.data(), int32_t(text.size()), 0, -1);
            });
        plugin->Block(kAutomatorBlock);
    }

    PatchParameter_base* Patch(int32_t index)
    {
        auto* adapter = dynamic_cast<param_info_new*>((*plugin)->Parameters()[size_t(index)]);
        return adapter != nullptr ? adapter->Parameter() : nullptr;
    }
    // The MIDI the host got in one block.
    std::vector<std::vector<uint8_t>> BlockMidi()
    {
        {
            const std::lock_guard<std::mutex> lock(plugin->host.mutex);
            plugin->host.midi.clear();
        }
        plugin->Block(kAutomatorBlock);
        const std::lock_guard<std::mutex> lock(plugin->host.mutex);
        std::vector<std::vector<uint8_t>> sent;
        for (const HostRecord::Midi& m : plugin->host.midi)
            sent.push_back(m.bytes);
        return sent;
    }
    // What a write of `value` to each parameter sends: controller 7 and the system-exclusive message.
    static std::vector<std::vector<uint8_t>> Sent(float levelValue, float colourValue)
    {
        const auto seven = [](float v) { return uint8_t(int32_t(v * 127.0f + 0.5f)); };
        return {{0xB0, kLevelController, seven(levelValue), 0}, {0xF0, 0x7D, 0x01, seven(colourValue), 0xF7}};
    }
    static std::string Describe(const std::vector<std::vector<uint8_t>>& sent)
    {
        std::string text;
        for (const std::vector<uint8_t>& m : sent)
        {
            text += " [";
            for (const uint8_t b : m)
                text += " " + std::to_string(int(b));
            text += " ]";
        }
        return sent.empty() ? std::string(" none") : text;
    }
    static bool Holds(const std::vector<std::vector<uint8_t>>& sent, const std::vector<uint8_t>& message)
    {
        for (const std::vector<uint8_t>& m : sent)
            if (m == message)
                return true;
        return false;
    }

    int32_t level = -1;
    int32_t colour = -1;
};
} // namespace

TEST_F(AutomatorMidiAfterRestore, AHostWriteAfterARestoreSendsWhatAnyWriteSends)
{
    // Any write: sent with the next block.
    effect->setParameter(effect, level, 0.7f);
    effect->setParameter(effect, colour, 0.6f);
    std::vector<std::vector<uint8_t>> sent = BlockMidi();
    for (const std::vector<uint8_t>& message : Sent(0.7f, 0.6f))
        EXPECT_TRUE(Holds(sent, message)) << "a plain write; sent:" << Describe(sent);

    struct Road
    {
        const char* what;
        bool program;
        // The write comes before the block that takes the restore, or one block later.
        bool beforeTheBlock;
    };
    const Road roads[] = {
        {"bank restored, written before the next block", false, true},
        {"program restored, written before the next block", true, true},
        {"bank restored, written a block later", false, false},
    };
    float value = 0.2f;
    for (const Road& road : roads)
    {
        SCOPED_TRACE(road.what);
        void* data = nullptr;
        const VstIntPtr size = effect->dispatcher(effect, effGetChunk, road.program ? 1 : 0, 0, &data, 0);
        ASSERT_GT(size, 0);
        const std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        ASSERT_EQ(effect->dispatcher(effect, effSetChunk, road.program ? 1 : 0, VstIntPtr(saved.size()),
                                     const_cast<uint8_t*>(saved.data()), 0),
                  1);
        if (!road.beforeTheBlock)
        {
            EXPECT_TRUE(BlockMidi().empty()) << "a restore sends nothing";
        }
        value += 0.1f;
        effect->setParameter(effect, level, value);
        effect->setParameter(effect, colour, value + 0.05f);
        sent = BlockMidi();
        for (const std::vector<uint8_t>& message : Sent(value, value + 0.05f))
            EXPECT_TRUE(Holds(sent, message)) << "the write after the restore; sent:" << Describe(sent);
    }
}
