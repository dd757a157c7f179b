// A meter's level is a readout: no saved state holds it. It still keeps the place among the host's
// parameters that every parameter made from a pin has (the persistent ones first, then by name), since
// hosts keep automation and sessions by parameter index: a project from any writer lists its parameters
// in the same order.

#include "shell/HandTick.h"
#include "shell/PluginTestSupport.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "catalogue/ParameterDescription.h"
#include "core/Datatype.h"
#include "core/FileVersion.h"
#include "document/CUG.h"
#include "document/writer/ProjectWriter.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace plugin_test;

namespace readout_order
{

constexpr int32_t kBlock = 256;

// A 1 kHz tone through a linear VCA whose volume the slider "B Knob" (0 .. 10) sets, and a "Peak Meter"
// "A Meter" reading what the VCA gives; written at that file version, by today's writer or by the writer
// as it was before readouts left the saved state. That one described the meter's parameter, like every
// parameter made from a pin, as persistent, so the project stores it so, with a value per program.
std::vector<uint8_t> MeterAndKnobProject(int32_t version, bool earlierWriter)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvMo";
    auto* top = writer.AddContainer(writer.Root(), L"Meters");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* vca = writer.AddModule(top, L"VCA", L"Amp");
    auto* meter = writer.AddModule(top, L"Peak Meter", L"A Meter");
    auto* knob = writer.AddModule(top, L"Slider", L"B Knob");
    writer.SetPlugDefault(writer.PlugNamed(vca, L"Response Curve"), L"2");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(vca, L"Signal"));
    writer.Connect(writer.PlugNamed(knob, L"Signal Out"), writer.PlugNamed(vca, L"Volume"));
    writer.Connect(writer.PlugNamed(vca, L"Output"), audioOut.second);
    writer.Connect(writer.PlugNamed(vca, L"Output"), writer.PlugNamed(meter, L"Signal in"));
    ParameterDescription* level = ModuleRegistry::Instance().Find(L"Peak Meter")->FindParameter(0);
    const int32_t flags = level->flags;
    if (earlierWriter)
        level->flags |= ParameterDescription::kPersistent;
    std::vector<uint8_t> bytes = writer.Write(version);
    level->flags = flags;
    return bytes;
}

std::string ParameterName(AEffect* effect, int32_t index)
{
    char name[80] = {};
    effect->dispatcher(effect, effGetParamName, index, 0, name, 0.0f);
    return name;
}

// The title of the module whose parameter the host has at that index. Projects older than the stored
// module parameters name both after their pin, so the module tells them apart.
std::wstring OwnerAt(PluginUnderTest& plugin, int32_t index)
{
    for (PatchParameter_base* p : plugin->PatchManager()->Parameters())
    {
        if (p->vstIndex == index && p->GetOwnerModule() != nullptr)
            return p->GetOwnerModule()->GetTitle();
    }
    return L"";
}

std::vector<uint8_t> Chunk(AEffect* effect, bool program)
{
    void* data = nullptr;
    const VstIntPtr size = effect->dispatcher(effect, effGetChunk, program ? 1 : 0, 0, &data, 0.0f);
    const auto* bytes = static_cast<const uint8_t*>(data);
    return size > 0 && bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{};
}

float Peak(PluginUnderTest& plugin, int blocks)
{
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        const std::vector<std::vector<float>> out = plugin.Block(kBlock);
        for (float s : out[0])
            peak = std::max(peak, std::fabs(s));
    }
    return peak;
}

TEST(ReadoutParameterOrder, TheMeterIsParameterZeroWhicheverWriterStoredTheProjectAndNoStateHoldsItsLevel)
{
    const std::vector<uint8_t> today = MeterAndKnobProject(kCurrentFileVersion, false);
    const std::vector<uint8_t> earlier = MeterAndKnobProject(kCurrentFileVersion, true);
    // What the earlier writer stored beside today's: the meter persistent, with 128 four-byte values.
    ASSERT_EQ(earlier.size(), today.size() + 128 * 8);
    const struct
    {
        const char* writer;
        std::vector<uint8_t> project;
        bool namedAfterModules;
    } cases[] = {
        {"today's writer", today, true},
        {"the earlier writer", earlier, true},
        {"a writer of file version 120243 (no module parameters stored)", MeterAndKnobProject(120243, false),
         false},
        {"a writer of file version 111000", MeterAndKnobProject(111000, false), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.writer);
        BoundFile file(c.project);
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        AEffect* effect = plugin->getAeffect();
        ASSERT_EQ(effect->numParams, 2);
        EXPECT_EQ(OwnerAt(plugin, 0), L"A Meter");
        EXPECT_EQ(OwnerAt(plugin, 1), L"B Knob");
        if (c.namedAfterModules)
        {
            EXPECT_EQ(ParameterName(effect, 0), "A Meter");
            EXPECT_EQ(ParameterName(effect, 1), "B Knob");
        }

        // The knob's automation lane drives the knob: index 1 sets the level the tone plays at.
        plugin->setParameter(1, 0.3f);
        EXPECT_FLOAT_EQ(plugin->getParameter(1), 0.3f);
        const std::vector<uint8_t> bankBefore = Chunk(effect, false);
        const std::vector<uint8_t> programBefore = Chunk(effect, true);
        ASSERT_GE(bankBefore.size(), 8u);
        int32_t stored = -1;
        std::memcpy(&stored, bankBefore.data() + 4, 4);
        EXPECT_EQ(stored, 1) << "the knob alone is state";

        plugin->setSampleRate(44100.0f);
        plugin->setBlockSize(kBlock);
        plugin->resume();
        // Six readings a second: 60 blocks hold a few.
        EXPECT_NEAR(Peak(plugin, 60), 0.15f, 0.01f); // 0.5 * 3 V / 10 V
        ASSERT_TRUE(TickByHand());
        EXPECT_GT(plugin->getParameter(0), 0.0f) << "the meter follows the sound";
        EXPECT_EQ(Chunk(effect, false), bankBefore) << "while playing";
        EXPECT_EQ(Chunk(effect, true), programBefore) << "while playing";

        // An engine rebuilt at another rate keeps the list and the state as they were.
        plugin->suspend();
        plugin->setSampleRate(48000.0f);
        plugin->resume();
        Peak(plugin, 4);
        EXPECT_EQ(OwnerAt(plugin, 0), L"A Meter");
        EXPECT_EQ(Chunk(effect, false), bankBefore) << "after a rebuild";

        // The meter in silence reads 0; a state restored while it reads a level gives it none.
        plugin->setParameter(1, 0.0f);
        Peak(plugin, 400);
        EXPECT_EQ(Peak(plugin, 4), 0.0f);
        ASSERT_TRUE(TickByHand());
        EXPECT_EQ(plugin->getParameter(0), 0.0f);
        std::vector<uint8_t> restore = bankBefore;
        EXPECT_EQ(effect->dispatcher(effect, effSetChunk, 0, VstIntPtr(restore.size()), restore.data(), 0.0f),
                  1);
        EXPECT_FLOAT_EQ(plugin->getParameter(1), 0.3f);
        EXPECT_EQ(plugin->getParameter(0), 0.0f);
    }
}
} // namespace readout_order
