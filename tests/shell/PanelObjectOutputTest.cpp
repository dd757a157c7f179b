// An output of a module drawn by a panel object of its own (a knob's "Mouse Down"), in a loaded project:
// pressing the knob on the panel reaches what the output is wired to, in the same container or across a
// container's boundary.

#include "shell/GainPatch.h"
#include "shell/KnobPanelProject.h"
#include "shell/PluginTestSupport.h"

#include "catalogue/IPlug.h"
#include "document/CContainer.h"
#include "document/CUG2.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/ui_entry3.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

using namespace plugin_test;

namespace
{
using knob_panel::kKnobSide;
using knob_panel::SoleVisualOf;

// A knob in a shown sub-container; its "Mouse Down" output greys a text entry beside it ("Near") and
// one outside the container ("Far", through the container's boundary).
std::vector<uint8_t> PressProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvPo";
    writer.GetHeader().skins.push_back(knob_panel::KnobSkin(L"knob"));
    const GainPatch patch = AddGainPatch(writer);
    writer.SetPlugDefault(writer.PlugNamed(patch.slider, L"Appearance"), L"-1"); // no widget of its own
    auto* sub = writer.AddContainer(patch.top, L"Sub");
    writer.SetPlugDefault(writer.PlugNamed(ProjectWriter::AsModule(sub), L"Controls on Parent", 0), L"1");
    auto* subIo = writer.AddModule(sub, L"IO Mod", L"IO");
    auto* knob = writer.AddModule(sub, L"Image2", L"Knob");
    writer.SetPlugDefault(writer.PlugNamed(knob, L"Filename"), L"knob");
    writer.SetPanelRect(knob, 40, 150, 40 + kKnobSide, 150 + kKnobSide);
    auto* near = writer.AddModule(sub, L"TextEntry3", L"Near");
    writer.SetPanelRect(near, 80, 150, 160, 170);
    auto* far = writer.AddModule(patch.top, L"TextEntry3", L"Far");
    writer.SetPanelRect(far, 80, 200, 160, 220);
    ProjectWriter::Plug* pressed = writer.PlugNamed(knob, L"Mouse Down", 1);
    writer.Connect(pressed, writer.PlugNamed(near, L"Greyed", 0));
    auto across = writer.PairContainerIo(sub, subIo, 1, DT_BOOL, L"Pressed");
    writer.Connect(pressed, across.second);
    writer.Connect(across.first, writer.PlugNamed(far, L"Greyed", 0));
    return writer.Write();
}
} // namespace

TEST(PanelObjectOutput, PressingAKnobReachesWhatItsMouseDownIsWiredToWithinAndAcrossContainers)
{
    SkinManager::Instance().DeleteAll();
    MessageBoxSink::Clear();
    BoundFile file(PressProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    AEffect* effect = plugin->getAeffect();
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    CContainer* top = plugin->App().GetDocument()->GetTopContainer();
    ASSERT_NE(top, nullptr);
    auto* knob = SoleVisualOf<CMyBmpCtrl3>(top, L"Knob");
    auto* near = SoleVisualOf<ui_text_entry3>(top, L"Near");
    auto* far = SoleVisualOf<ui_text_entry3>(top, L"Far");
    ASSERT_NE(knob, nullptr);
    ASSERT_NE(near, nullptr);
    ASSERT_NE(far, nullptr);
    EXPECT_FALSE(near->m_greyed.GetValue());
    EXPECT_FALSE(far->m_greyed.GetValue());

    auto* editor = dynamic_cast<kv_vst_editor*>(plugin->getEditor());
    ASSERT_NE(editor, nullptr);
    const CRect at = knob->GetRectInHostWindow();
    const int32_t x = at.left + kKnobSide / 2;
    const int32_t y = at.top + kKnobSide / 2;
    WindowScript::MouseDown(editor->HostWindow(), x, y);
    EXPECT_TRUE(near->m_greyed.GetValue()) << "the press reaches the entry in the knob's container";
    EXPECT_TRUE(far->m_greyed.GetValue()) << "and the one across the container's boundary";
    WindowScript::MouseUp(editor->HostWindow(), x, y);
    EXPECT_FALSE(near->m_greyed.GetValue());
    EXPECT_FALSE(far->m_greyed.GetValue());

    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
    SkinManager::Instance().DeleteAll();
}
