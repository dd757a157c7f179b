// The panel keyboard's key events reach the host as MIDI from the running plug-in.

#include "shell/PluginTestSupport.h"

#include "document/CContainer.h"
#include "document/CUG.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace plugin_test;

namespace
{
// "KeyBoard" on MIDI channel 10 wired to the container's MIDI output.
std::vector<uint8_t> KeyboardProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvKb";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Keys");
    auto* keyboard = writer.AddModule(top, L"KeyBoard", L"Keyboard");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto [midiOut, insideOut] = writer.PairContainerIo(top, io, 1, DT_MIDI, L"MIDI Out");
    (void)midiOut;
    writer.SetPlugDefault(writer.PlugNamed(keyboard, L"Channel"), L"9");
    writer.Connect(writer.PlugNamed(keyboard, L"MIDI Out"), insideOut);
    return writer.Write();
}
} // namespace

TEST(KeyboardPlugin, KeyPressesAndReleasesLeaveAsNotesInTheOrderPlayed)
{
    BoundFile file(KeyboardProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(256);
    plugin->resume();
    plugin.Block(256);
    ASSERT_NE(plugin->App().GetDocument(), nullptr);
    CContainer* top = plugin->App().GetDocument()->GetTopContainer();
    ASSERT_NE(top, nullptr);
    CUG* keyboard = FindTitled(top, L"Keyboard");
    ASSERT_NE(keyboard, nullptr);
    plugin.host.midi.clear();

    // The panel reports key down (3) and key up (4) with the note number.
    keyboard->SendNotify(3, 60);
    keyboard->SendNotify(3, 64);
    keyboard->SendNotify(4, 60);
    keyboard->SendNotify(4, -1); // no key: nothing
    // The next block reads the queue before it runs: the key events leave at its first sample.
    plugin.Block(256);

    std::vector<std::pair<int32_t, std::vector<uint8_t>>> got;
    for (const auto& m : plugin.host.midi)
    {
        got.emplace_back(m.delta, std::vector<uint8_t>(m.bytes.begin(), m.bytes.begin() + 3));
    }
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, std::vector<uint8_t>>>{
                       {0, {0x99, 60, 90}}, {0, {0x99, 64, 90}}, {0, {0x89, 60, 64}}}));

    plugin.host.midi.clear();
    plugin.Block(256);
    EXPECT_TRUE(plugin.host.midi.empty());
}
