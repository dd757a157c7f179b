// The patch automator's panel object in a loaded project: knobs wired to its next and previous inputs step
// the plug-in's program when released, and a text entry wired to its program name shows the name of the
// program that is current.

#include "shell/GainPatch.h"
#include "shell/KnobPanelProject.h"
#include "shell/PluginTestSupport.h"

#include "document/CContainer.h"
#include "document/CUG2.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/ui_entry3.h"
#include "platform/windows/Window.h"
#include "presets/CPatchSelDecorator.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

using namespace plugin_test;

namespace
{
using knob_panel::kKnobSide;
using knob_panel::SoleVisualOf;

// Builds the project under test: a gain patch whose container also holds the automator, two knob
// images and a text entry. Three programs give the middle one a neighbour on each side, so a test
// can step both ways from it. The titles given here are the ones the test later looks the visuals
// up by.
std::vector<uint8_t> StepperProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvPs";
    writer.GetHeader().programCount = 3;
    writer.GetHeader().skins.push_back(knob_panel::KnobSkin(L"knob"));
    const GainPatch patch = AddGainPatch(writer);
    writer.SetPlugDefault(writer.PlugNamed(patch.slider, L"Appearance"), L"-1"); // no widget of its own
    auto* automator = writer.AddModule(patch.top, L"KV Patch Automator", L"Programs");
    const struct
    {
        const wchar_t* title;
        const wchar_t* input;
        int32_t left;
    } buttons[] = {{L"Next", L"I", 40}, {L"Previous", L"D", 80}};
    for (const auto& b : buttons)
    {
        auto* knob = writer.AddModule(patch.top, L"Image2", b.title);
        writer.SetPlugDefault(writer.PlugNamed(knob, L"Filename"), L"knob");
        writer.SetPanelRect(knob, b.left, 150, b.left + kKnobSide, 150 + kKnobSide);
        // The knob's "Mouse Down" drives the automator input named in its row: "I" for Next and
        // "D" for Previous.
        writer.Connect(writer.PlugNamed(knob, L"Mouse Down", 1), writer.PlugNamed(automator, b.input));
    }
    auto* name = writer.AddModule(patch.top, L"TextEntry3", L"Name");
    writer.SetPanelRect(name, 40, 200, 160, 220);
    writer.Connect(writer.PlugNamed(automator, L"Program Name", 1), writer.PlugNamed(name, L"Text", 0));
    return writer.Write();
}
} // namespace

TEST(PatchSelectorPanel, KnobsStepTheProgramOnReleaseAndATextEntryShowsItsName)
{
    // The skin manager and the message sink are shared by the whole process, so both are emptied
    // first; the message count checked at the end then covers this test alone.
    SkinManager::Instance().DeleteAll();
    MessageBoxSink::Clear();
    // Declared before the plug-in so that it is destroyed after it.
    BoundFile file(StepperProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    AEffect* effect = plugin->getAeffect();
    ASSERT_EQ(effect->numPrograms, 3);
    // effSetProgramName names the current program, so each one is selected before it is named.
    // Index 0 becomes "Sound 1" and index 2 "Sound 3", which leaves the last program current.
    for (int32_t p = 0; p < 3; ++p)
    {
        effect->dispatcher(effect, effSetProgram, 0, p, nullptr, 0);
        std::string programName = "Sound " + std::to_string(p + 1);
        effect->dispatcher(effect, effSetProgramName, 0, 0, programName.data(), 0);
    }
    // Opened on the second program: opening the panel neither selects another program nor renames one.
    effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0);
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    CContainer* top = plugin->App().GetDocument()->GetTopContainer();
    ASSERT_NE(top, nullptr);
    auto* next = SoleVisualOf<CMyBmpCtrl3>(top, L"Next");
    auto* previous = SoleVisualOf<CMyBmpCtrl3>(top, L"Previous");
    auto* name = SoleVisualOf<ui_text_entry3>(top, L"Name");
    ASSERT_NE(next, nullptr);
    ASSERT_NE(previous, nullptr);
    ASSERT_NE(name, nullptr);
    const auto program = [&] { return effect->dispatcher(effect, effGetProgram, 0, 0, nullptr, 0); };
    // Reads a name by index, so looking at one program does not select it. The zeroed buffer has
    // one char more than the name limit, which keeps a name of full length terminated.
    const auto programName = [&](int32_t p)
    {
        char text[kVstMaxProgNameLen + 1] = {};
        effect->dispatcher(effect, effGetProgramNameIndexed, p, 0, text, 0);
        return std::string(text);
    };
    EXPECT_EQ(program(), 1);
    EXPECT_EQ(programName(1), "Sound 2");
    EXPECT_EQ(name->m_text.GetValue(), L"Sound 2");

    auto* editor = dynamic_cast<kv_vst_editor*>(plugin->getEditor());
    ASSERT_NE(editor, nullptr);
    // Presses at the knob's centre, half of kKnobSide in from its top left corner in host window
    // coordinates.
    const auto press = [&](CMyBmpCtrl3* knob)
    {
        const CRect at = knob->GetRectInHostWindow();
        WindowScript::MouseDown(editor->HostWindow(), at.left + kKnobSide / 2, at.top + kKnobSide / 2);
    };
    const auto release = [&](CMyBmpCtrl3* knob)
    {
        const CRect at = knob->GetRectInHostWindow();
        WindowScript::MouseUp(editor->HostWindow(), at.left + kKnobSide / 2, at.top + kKnobSide / 2);
        // The editor gets an idle call before the expectations read the program and the text
        // entry.
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    };

    press(next);
    EXPECT_EQ(program(), 1) << "a held button does nothing until it is released";
    release(next);
    EXPECT_EQ(program(), 2);
    EXPECT_EQ(name->m_text.GetValue(), L"Sound 3");
    press(previous);
    release(previous);
    EXPECT_EQ(program(), 1);
    EXPECT_EQ(name->m_text.GetValue(), L"Sound 2");
    press(previous);
    release(previous);
    EXPECT_EQ(program(), 0);
    EXPECT_EQ(name->m_text.GetValue(), L"Sound 1");
    // Program 0 is already current here, so a step that wrapped round would show up as program 2.
    press(previous);
    release(previous);
    EXPECT_EQ(program(), 0) << "previous stops at the first program";
    // The text entry has shown three different names by now; each program must still have its own,
    // so no name was written back to another program while stepping.
    for (int32_t p = 0; p < 3; ++p)
    {
        EXPECT_EQ(programName(p), "Sound " + std::to_string(p + 1));
    }

    // The editor is closed while the plug-in still exists, since the plug-in itself goes only at
    // the end of the scope.
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
    SkinManager::Instance().DeleteAll();
}
