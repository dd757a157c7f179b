// What the host hears as automation: a user's or the patch's change, never a value the host itself
// restores (hosts record every audioMasterAutomate as a move and mark the session changed).

#include "shell/PluginTestSupport.h"

#include "presets/PatchParameter_base.h"
#include "presets/UserEdit.h"

#include <gtest/gtest.h>

using namespace plugin_test;

namespace
{
std::vector<uint8_t> SavedChunk(KvVst& plugin, bool isProgram)
{
    void* data = nullptr;
    const VstIntPtr size = plugin.dispatcher(effGetChunk, isProgram ? 1 : 0, 0, &data, 0.0f);
    const auto* bytes = static_cast<const uint8_t*>(data);
    return size > 0 && bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{};
}
} // namespace

TEST(HostAutomation, RestoredChunksAndProgramsAreNotReportedButAPanelChangeIs)
{
    BoundFile file(KnobsProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    KvVst& vst = *plugin.Get();
    ASSERT_EQ(vst.NumPrograms(), 4);
    ASSERT_EQ(vst.NumParams(), 2);

    // Program 1 holds other values than program 0.
    vst.setParameter(0, 0.25f);
    vst.setParameter(1, 0.5f);
    vst.dispatcher(effSetProgram, 0, 1, nullptr, 0.0f);
    vst.setParameter(0, 0.75f);
    vst.setParameter(1, 0.125f);
    vst.dispatcher(effSetProgram, 0, 0, nullptr, 0.0f);
    ASSERT_FLOAT_EQ(vst.getParameter(0), 0.25f);
    const std::vector<uint8_t> bank = SavedChunk(vst, false);
    const std::vector<uint8_t> program = SavedChunk(vst, true);
    ASSERT_FALSE(bank.empty());
    ASSERT_FALSE(program.empty());

    struct Restore
    {
        const char* what;
        VstInt32 opcode;
        VstInt32 index;
        const std::vector<uint8_t>* chunk;
        VstIntPtr programNumber;
        float expected0;
        float expected1;
    };
    const Restore restores[] = {
        {"bank chunk", effSetChunk, 0, &bank, 0, 0.25f, 0.5f},
        {"program chunk", effSetChunk, 1, &program, 0, 0.25f, 0.5f},
        {"program change", effSetProgram, 0, nullptr, 1, 0.75f, 0.125f},
    };
    for (const Restore& r : restores)
    {
        SCOPED_TRACE(r.what);
        vst.dispatcher(effSetProgram, 0, 0, nullptr, 0.0f);
        vst.setParameter(0, 0.9f);
        vst.setParameter(1, 0.9f);
        plugin.host.automations.clear();
        if (r.chunk)
        {
            std::vector<uint8_t> bytes = *r.chunk;
            EXPECT_EQ(
                vst.dispatcher(r.opcode, r.index, static_cast<VstIntPtr>(bytes.size()), bytes.data(), 0.0f),
                1);
        }
        else
        {
            vst.dispatcher(r.opcode, r.index, r.programNumber, nullptr, 0.0f);
        }
        EXPECT_TRUE(plugin.host.automations.empty()) << plugin.host.automations.size() << " automation calls";
        // What the host reads back is the restored state.
        EXPECT_FLOAT_EQ(vst.getParameter(0), r.expected0);
        EXPECT_FLOAT_EQ(vst.getParameter(1), r.expected1);
    }

    // A knob moved on the panel is the user's move: the host hears it once.
    plugin.host.automations.clear();
    auto* adapter = dynamic_cast<param_info_new*>(vst.Parameters()[0]);
    ASSERT_NE(adapter, nullptr);
    const UserEdit::Scope gesture; // as a control's drag marks its writes
    adapter->Parameter()->SetNormalized(0.375f);
    ASSERT_EQ(plugin.host.automations.size(), 1u);
    EXPECT_EQ(plugin.host.automations[0].first, 0);
    EXPECT_FLOAT_EQ(plugin.host.automations[0].second, 0.375f);
}
