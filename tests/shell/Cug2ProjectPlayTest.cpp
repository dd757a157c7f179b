/*
 * Writes a project holding a tone and an automator, loads it as a host would and compares the
 * audio with a reference tone. The same run checks that loading raised no message box, that the
 * automator kept its class and panel rectangle, and that it has a DSP object once the plug-in has
 * resumed.
 */
#include "shell/PluginTestSupport.h"

#include "document/CContainer.h"
#include "document/CUG2.h"

#include <gtest/gtest.h>

using namespace plugin_test;

namespace
{
// The tone project with a patch automator beside the tone, written as the catalogue names its class.
std::vector<uint8_t> ToneWithAutomatorProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvTa";
    auto* top = writer.AddContainer(writer.Root(), L"Tone");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* automator = writer.AddModule(top, L"KV Patch Automator", L"Automator");
    writer.SetPanelRect(automator, 5, 6, 105, 66);
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto [outer, inner] = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    (void)outer;
    // The automator stays unconnected, so the output must equal the bare tone sample for sample.
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), inner);
    return writer.Write();
}
} // namespace

TEST(Cug2ProjectPlay, AProjectWithAnAutomatorStoredAsCug2LoadsAndPlays)
{
    MessageBoxSink::Clear();
    BoundFile file(ToneWithAutomatorProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    EXPECT_TRUE(MessageBoxSink::Messages().empty());
    CContainer* top = plugin->TopContainer();
    ASSERT_NE(top, nullptr);
    CUG2* automator = nullptr;
    for (CDocOb* child : top->GetChildren())
    {
        if (child->GetTitle() == L"Automator")
        {
            automator = dynamic_cast<CUG2*>(child);
        }
    }
    // The cast gives null for another class, so this catches a missing automator as well as one
    // loaded as something else.
    ASSERT_NE(automator, nullptr);
    EXPECT_EQ(automator->GetRect(kPanelView), (DocRect{5, 6, 105, 66}));

    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(256);
    plugin->resume();
    ASSERT_TRUE(plugin->IsActive());
    EXPECT_NE(automator->GetDspObject(), nullptr) << "the automator joined the graph";
    std::vector<float> rendered;
    // Three blocks of 256 give 768 samples, so the exact comparison below also crosses the block
    // borders at 256 and 512.
    for (int i = 0; i < 3; ++i)
    {
        const auto block = plugin.Block(256);
        rendered.insert(rendered.end(), block[0].begin(), block[0].end());
    }
    const std::vector<float> expected = ReferenceTone(rendered.size(), 44100.0f);
    for (size_t i = 0; i < rendered.size(); ++i)
    {
        ASSERT_EQ(rendered[i], expected[i]) << "sample " << i;
    }
    plugin->suspend();
}
