#include "shell/EnvelopePanelProject.h"
#include "shell/PluginFixture.h"
#include "shell/PluginTestSupport.h"
#include "shell/SliderAppearanceProject.h"
#include "shell/TextEntryProject.h"
#include "shell/VisualSearch.h"

#include "panel/CMyButton.h"
#include "panel/CMyEdit.h"
#include "panel/CMySliderCtrl.h"
#include "panel/Ctl_Env_Edit.h"
#include "panel/Ctl_Slider.h"
#include "panel/hasOwnerDrawn.h"
#include "platform/vst/VstAbi.h"
#include "platform/win32/ModulePath.h"
#include "platform/windows/Window.h"
#include "shell/CKorvaneAppBase.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Keys a host forwards to the editor (effEditKeyDown / effEditKeyUp, as Ardour does with its keyboard
// button on): the focused control of the panel takes those it uses and the call answers 1; every other
// key answers 0 and is left to the host.

using namespace plugin_test;

namespace
{
class HostForwardedKeys : public PluginFixture<>
{
protected:
    void Open(std::vector<uint8_t> project, bool withEntry = true)
    {
        // The last test's click is not the first half of a double click with this one's.
        CVisualOb::SetClock(nullptr);
        LoadPlugin(std::move(project));
        if (HasFatalFailure())
            return;
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        ASSERT_NE(editor, nullptr);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        if (withEntry)
            FindWordsEntry(*plugin->Get(), *editor, entry, edit);
    }
    void Click(CVisualOb* control)
    {
        const CRect r = control->GetRectInHostWindow();
        WindowScript::MouseDown(editor->HostWindow(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        WindowScript::MouseUp(editor->HostWindow(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    }
    // The envelope project's drawing on the panel, after Open.
    std::pair<Ctl_Env_Edit*, CVisualOb*> Drawing()
    {
        Ctl_Env_Edit* env =
            envelope_panel::FindEnvelope(plugin->Get()->App().GetDocument()->GetTopContainer());
        return {env, env != nullptr ? envelope_panel::DrawnArea(&editor->View(), env) : nullptr};
    }
    void ClickBreakpoint(CVisualOb* area, Ctl_Env_Edit* env, size_t index)
    {
        const auto [x, y] = envelope_panel::BreakpointPoint(area, env, index);
        WindowScript::MouseDown(editor->HostWindow(), x, y);
        WindowScript::MouseUp(editor->HostWindow(), x, y);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    }
    VstIntPtr KeyDown(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers)
    {
        return effect->dispatcher(effect, effEditKeyDown, character, virtualKey, nullptr, float(modifiers));
    }
    VstIntPtr KeyUp(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers)
    {
        return effect->dispatcher(effect, effEditKeyUp, character, virtualKey, nullptr, float(modifiers));
    }

    Ctl_Text* entry = nullptr;
    CMyEdit* edit = nullptr;
};

// A panel keyboard on MIDI channel 1 wired to the plug-in's MIDI output, beside a Text Entry.
std::vector<uint8_t> KeyboardPanelProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvKf";
    writer.GetHeader().pluginFlags = 1;
    writer.GetHeader().editorWidth = 400;
    writer.GetHeader().editorHeight = 160;
    auto* top = writer.AddContainer(writer.Root(), L"Keys");
    auto* keyboard = writer.AddModule(top, L"KeyBoard", L"Keyboard");
    writer.SetPanelRect(keyboard, 10, 60, 390, 150);
    auto* entry = writer.AddModule(top, L"Text Entry", L"Words");
    writer.SetPanelRect(entry, 10, 10, 290, 40);
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto [midiOut, insideOut] = writer.PairContainerIo(top, io, 1, DT_MIDI, L"MIDI Out");
    (void)midiOut;
    writer.Connect(writer.PlugNamed(keyboard, L"MIDI Out"), insideOut);
    return writer.Write();
}
} // namespace

TEST_F(HostForwardedKeys, TheFocusedEntryTakesTheKeysItUsesAndTheHostKeepsTheOthers)
{
    Open(EntryProject(L"start"));
    if (HasFatalFailure())
        return;
    // Nothing of the panel has the focus yet: the host keeps every key.
    EXPECT_EQ(KeyDown('a', 0, 0), 0);
    EXPECT_EQ(KeyUp('a', 0, 0), 0);
    EXPECT_EQ(edit->GetWindowText(), L"start");

    Click(edit);
    ASSERT_TRUE(edit->GetWindow() != nullptr && edit->GetWindow()->HasFocus());
    const struct
    {
        const char* what;
        VstInt32 character;
        VstInt32 virtualKey;
        VstInt32 modifiers;
        VstIntPtr used;
        std::wstring text; // the box's text after the key
    } rows[] = {
        {"a letter replaces the selected text", 'x', 0, 0, 1, L"x"},
        {"a capital with Shift", 'Y', 0, MODIFIER_SHIFT, 1, L"xY"},
        {"a character past ASCII", 0xE9, 0, 0, 1, L"xY\u00E9"},
        {"the space key", 0, VKEY_SPACE, 0, 1, L"xY\u00E9 "},
        {"Backspace", 0, VKEY_BACK, 0, 1, L"xY\u00E9"},
        {"a keypad digit", 0, VKEY_NUMPAD0 + 5, 0, 1, L"xY\u00E95"},
        {"Home, then a letter there", 0, VKEY_HOME, 0, 1, L"xY\u00E95"},
        {"", 'q', 0, 0, 1, L"qxY\u00E95"},
        {"Delete", 0, VKEY_DELETE, 0, 1, L"qY\u00E95"},
        {"a function key is the host's", 0, VKEY_F1 + 4, 0, 0, L"qY\u00E95"},
        {"a Ctrl shortcut the box has no use for", 's', 0, MODIFIER_CONTROL, 0, L"qY\u00E95"},
        {"Ctrl+Z is the host's undo", 'z', 0, MODIFIER_CONTROL, 0, L"qY\u00E95"},
        {"Ctrl+A, Ctrl+C and Ctrl+X do nothing here", 'a', 0, MODIFIER_CONTROL, 0, L"qY\u00E95"},
        {"", 'c', 0, MODIFIER_CONTROL, 0, L"qY\u00E95"},
        {"", 'x', 0, MODIFIER_CONTROL, 0, L"qY\u00E95"},
        {"Ctrl+Tab", 0, VKEY_TAB, MODIFIER_CONTROL, 0, L"qY\u00E95"},
        {"Ctrl+Insert", 0, VKEY_INSERT, MODIFIER_CONTROL, 0, L"qY\u00E95"},
        {"the same with the other Ctrl bit", 's', 0, MODIFIER_COMMAND, 0, L"qY\u00E95"},
        {"an Alt shortcut", 'a', 0, MODIFIER_ALTERNATE, 0, L"qY\u00E95"},
        {"Shift alone", 0, VKEY_SHIFT, MODIFIER_SHIFT, 0, L"qY\u00E95"},
        {"a surrogate half is no key", 0xD800, 0, 0, 0, L"qY\u00E95"},
        {"a character past Unicode is no key", 0x110000, 0, 0, 0, L"qY\u00E95"},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(KeyDown(row.character, row.virtualKey, row.modifiers), row.used) << row.what;
        EXPECT_EQ(KeyUp(row.character, row.virtualKey, row.modifiers), row.used)
            << row.what << ": the release answers as its press";
        EXPECT_EQ(edit->GetWindowText(), row.text) << row.what;
    }
    EXPECT_EQ(entry->GetValueText(0), L"start") << "typing alone writes nothing";
    // A release whose press the panel never took is the host's.
    EXPECT_EQ(KeyUp('z', 0, 0), 0);

    // Escape cancels the typing: the value's text again, nothing written.
    EXPECT_EQ(KeyDown(0, VKEY_ESCAPE, 0), 1);
    EXPECT_EQ(KeyUp(0, VKEY_ESCAPE, 0), 1);
    EXPECT_EQ(edit->GetWindowText(), L"start");
    EXPECT_EQ(entry->GetValueText(0), L"start");
    // Typed again over the whole text, selected again.
    for (const VstInt32 c : {VstInt32('q'), VstInt32('Y'), VstInt32(0xE9)})
    {
        EXPECT_EQ(KeyDown(c, 0, 0), 1);
        EXPECT_EQ(KeyUp(c, 0, 0), 1);
    }
    EXPECT_EQ(KeyDown(0, VKEY_NUMPAD0 + 5, 0), 1);
    EXPECT_EQ(KeyUp(0, VKEY_NUMPAD0 + 5, 0), 1);

    // Enter writes the typing and moves the focus on.
    EXPECT_EQ(KeyDown(0, VKEY_RETURN, 0), 1);
    EXPECT_EQ(KeyUp(0, VKEY_RETURN, 0), 1);
    EXPECT_EQ(entry->GetValueText(0), L"qY\u00E95");

    // A closed editor uses no key.
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    editor = nullptr;
    EXPECT_EQ(KeyDown('a', 0, 0), 0);
}

TEST_F(HostForwardedKeys, KeysGoToTheFocusOfTheirOwnInstance)
{
    Open(EntryProject(L"one"));
    if (HasFatalFailure())
        return;
    PluginUnderTest second(*file);
    AEffect* other = second->getAeffect();
    ASSERT_EQ(other->dispatcher(other, effEditOpen, 0, 0, nullptr, 0), 1);
    auto* otherEditor = dynamic_cast<kv_vst_editor*>(second->getEditor());
    ASSERT_NE(otherEditor, nullptr);
    const std::vector<CMyEdit*> otherEdits = FindVisuals<CMyEdit>(&otherEditor->View());
    ASSERT_EQ(otherEdits.size(), 1u);

    // The first instance's box is focused, then the second's: each keeps its own focus.
    Click(edit);
    const CRect r = otherEdits[0]->GetRectInHostWindow();
    WindowScript::MouseDown(otherEditor->HostWindow(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    WindowScript::MouseUp(otherEditor->HostWindow(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    EXPECT_EQ(KeyDown('a', 0, 0), 1);
    EXPECT_EQ(other->dispatcher(other, effEditKeyDown, 'b', 0, nullptr, 0.0f), 1);
    EXPECT_EQ(edit->GetWindowText(), L"a");
    EXPECT_EQ(otherEdits[0]->GetWindowText(), L"b");
    EXPECT_EQ(other->dispatcher(other, effEditKeyDown, 0, VKEY_RETURN, nullptr, 0.0f), 1);
    auto* otherEntry =
        dynamic_cast<Ctl_Text*>(FindTitled(second->App().GetDocument()->GetTopContainer(), L"Words"));
    ASSERT_NE(otherEntry, nullptr);
    EXPECT_EQ(otherEntry->GetValueText(0), L"b");
    EXPECT_EQ(entry->GetValueText(0), L"one") << "the first instance's typing is still its own";
    other->dispatcher(other, effEditClose, 0, 0, nullptr, 0);
}

// With nothing focused the panel hears the keys: its keyboard plays the keys it maps, and answers 0 for
// the others; once the entry is focused, a letter is typing, no note.
TEST_F(HostForwardedKeys, ThePanelKeyboardPlaysTheKeysItMapsAndLeavesTheRest)
{
    Open(KeyboardPanelProject());
    if (HasFatalFailure())
        return;
    (*plugin)->setSampleRate(44100.0f);
    (*plugin)->setBlockSize(256);
    (*plugin)->resume();
    plugin->Block(256);
    plugin->host.midi.clear();

    EXPECT_EQ(KeyDown('z', 0, 0), 1);
    EXPECT_EQ(KeyDown('a', 0, 0), 0) << "no key of the keyboard";
    EXPECT_EQ(KeyDown(0, VKEY_F1, 0), 0);
    // With Shift, Ctrl or Alt a letter is the host's shortcut: it plays nothing.
    for (const VstInt32 modifiers : {MODIFIER_SHIFT, MODIFIER_CONTROL, MODIFIER_COMMAND, MODIFIER_ALTERNATE})
    {
        EXPECT_EQ(KeyDown('q', 0, modifiers), 0) << modifiers;
        EXPECT_EQ(KeyUp('q', 0, modifiers), 0) << modifiers;
    }
    EXPECT_EQ(KeyUp('z', 0, 0), 1);
    plugin->Block(256);
    std::vector<std::vector<uint8_t>> notes;
    for (const auto& m : plugin->host.midi)
        notes.emplace_back(m.bytes.begin(), m.bytes.begin() + 3);
    EXPECT_EQ(notes, (std::vector<std::vector<uint8_t>>{{0x90, 48, 90}, {0x80, 48, 64}}));

    Click(edit);
    plugin->host.midi.clear();
    EXPECT_EQ(KeyDown('z', 0, 0), 1);
    EXPECT_EQ(KeyUp('z', 0, 0), 1);
    plugin->Block(256);
    EXPECT_TRUE(plugin->host.midi.empty()) << "the entry took the key";
    EXPECT_EQ(edit->GetWindowText(), L"z");

    // After a click on the keyboard its letters play again; the space bar and Ctrl+S are the host's.
    auto* keyboard = FindVisual<CMyOwnerDrawn>(&editor->View());
    ASSERT_NE(keyboard, nullptr);
    Click(keyboard);
    plugin->Block(256);
    plugin->host.midi.clear();
    EXPECT_EQ(KeyDown('q', 0, 0), 1);
    EXPECT_EQ(KeyUp('q', 0, 0), 1);
    EXPECT_EQ(KeyDown(0, VKEY_SPACE, 0), 0) << "the space bar is the host's";
    EXPECT_EQ(KeyDown('s', 0, MODIFIER_CONTROL), 0) << "Ctrl+S is the host's";
    plugin->Block(256);
    notes.clear();
    for (const auto& m : plugin->host.midi)
        notes.emplace_back(m.bytes.begin(), m.bytes.begin() + 3);
    EXPECT_EQ(notes, (std::vector<std::vector<uint8_t>>{{0x90, 60, 90}, {0x80, 60, 64}}));
}

// A host repeats a held key as key-downs with no key-up between: the keyboard plays its note once, and
// lets it go once.
TEST_F(HostForwardedKeys, AKeyTheHostRepeatsPlaysOneNote)
{
    Open(KeyboardPanelProject());
    if (HasFatalFailure())
        return;
    (*plugin)->setSampleRate(44100.0f);
    (*plugin)->setBlockSize(256);
    (*plugin)->resume();
    plugin->Block(256);
    plugin->host.midi.clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KeyDown('z', 0, 0), 1) << "press " << i;
    EXPECT_EQ(KeyUp('z', 0, 0), 1);
    EXPECT_EQ(KeyUp('z', 0, 0), 0) << "one release only";
    plugin->Block(256);
    std::vector<std::vector<uint8_t>> notes;
    for (const auto& m : plugin->host.midi)
        notes.emplace_back(m.bytes.begin(), m.bytes.begin() + 3);
    EXPECT_EQ(notes, (std::vector<std::vector<uint8_t>>{{0x90, 48, 90}, {0x80, 48, 64}}));
}

// A breakpoint selected with a click moves by the arrow keys, a pixel each, and Tab selects the next
// one; a repeat of a held arrow is ignored. Keys that do nothing there are the host's.
TEST_F(HostForwardedKeys, ASelectedBreakpointMovesByTheArrowsAndTabSelectsTheNext)
{
    Open(envelope_panel::EnvelopeProject(), false);
    if (HasFatalFailure())
        return;
    const auto [env, area] = Drawing();
    ASSERT_TRUE(area != nullptr && env->Points().size() >= 3) << "the envelope's drawing on the panel";
    EXPECT_EQ(KeyDown(0, VKEY_RIGHT, 0), 0) << "nothing selected: the host's";

    const int32_t w = area->GetRect().Width();
    const int32_t h = area->GetRect().Height();
    const Ctl_Env_Edit::env_seg first = env->Points()[1];
    ClickBreakpoint(area, env, 1);
    ASSERT_EQ(env->GetSelected(), 1) << "the click selects the breakpoint";

    EXPECT_EQ(KeyDown(0, VKEY_RIGHT, 0), 1);
    EXPECT_EQ(KeyDown(0, VKEY_RIGHT, 0), 1) << "the host repeats it";
    EXPECT_EQ(KeyUp(0, VKEY_RIGHT, 0), 1);
    EXPECT_NEAR(env->Points()[1].time, first.time + env->GetSpan() / float(w), 1e-5) << "one pixel later";
    EXPECT_EQ(KeyDown(0, VKEY_UP, 0), 1);
    EXPECT_EQ(KeyUp(0, VKEY_UP, 0), 1);
    EXPECT_NEAR(env->Points()[1].level, first.level + 1.0f / (float(h) / 2.0f), 1e-5) << "one pixel higher";
    EXPECT_EQ(KeyDown(0, VKEY_TAB, 0), 1);
    EXPECT_EQ(KeyUp(0, VKEY_TAB, 0), 1);
    EXPECT_EQ(env->GetSelected(), 2) << "Tab selects the next breakpoint";
    EXPECT_EQ(CVisualOb::GetFocused(), area) << "and leaves the focus where it is";
    EXPECT_EQ(KeyDown(0, VKEY_F1 + 4, 0), 0) << "a key the editor has no use for";
}

// Every key of a clicked breakpoint's drawing, with and without Shift, Ctrl (either bit) and Alt: a key
// with Ctrl or Alt is a shortcut and the host's (Ctrl+S saves its session and leaves the sustain mark),
// except Ctrl+Tab, which selects the previous breakpoint as Shift+Tab does. A key that changes nothing
// tells the host nothing: no display update, the stored drawing as it was.
TEST_F(HostForwardedKeys, ADrawingTakesItsOwnKeysAndLeavesShortcutsToTheHost)
{
    Open(envelope_panel::EnvelopeProject(), false);
    if (HasFatalFailure())
        return;
    const auto [env, area] = Drawing();
    ASSERT_TRUE(area != nullptr && env->Points().size() == 3) << "the envelope's drawing on the panel";
    ClickBreakpoint(area, env, 1);
    ASSERT_EQ(env->GetSelected(), 1) << "the click selects the breakpoint";
    const auto updates = [&]
    {
        const std::lock_guard<std::mutex> lock(plugin->host.mutex);
        return plugin->host.displayUpdates.size();
    };
    const VstInt32 ctrl = MODIFIER_CONTROL;
    const VstInt32 command = MODIFIER_COMMAND;
    const VstInt32 alt = MODIFIER_ALTERNATE;
    const VstInt32 shift = MODIFIER_SHIFT;
    const struct
    {
        const char* what;
        VstInt32 character;
        VstInt32 virtualKey;
        VstInt32 modifiers;
        VstIntPtr used;
        int32_t selected; // after the key
        bool changed;     // the stored drawing, and one display update
    } rows[] = {
        {"Ctrl+S", 's', 0, ctrl, 0, 1, false},
        {"Ctrl+S by the other Ctrl bit", 's', 0, command, 0, 1, false},
        {"Ctrl+Shift+S", 'S', 0, ctrl | shift, 0, 1, false},
        {"Ctrl+Z", 'z', 0, ctrl, 0, 1, false},
        {"Ctrl+Insert", 0, VKEY_INSERT, ctrl, 0, 1, false},
        {"Ctrl+Delete", 0, VKEY_DELETE, ctrl, 0, 1, false},
        {"Ctrl+Right", 0, VKEY_RIGHT, ctrl, 0, 1, false},
        {"Ctrl+Up", 0, VKEY_UP, ctrl, 0, 1, false},
        {"Alt+S", 's', 0, alt, 0, 1, false},
        {"Alt+Left", 0, VKEY_LEFT, alt, 0, 1, false},
        {"Alt+Tab", 0, VKEY_TAB, alt, 0, 1, false},
        {"Alt+Insert", 0, VKEY_INSERT, alt, 0, 1, false},
        {"the space bar", 0, VKEY_SPACE, 0, 0, 1, false},
        {"F5", 0, VKEY_F1 + 4, 0, 0, 1, false},
        {"Return", 0, VKEY_RETURN, 0, 0, 1, false},
        {"Shift+S takes the sustain mark off", 'S', 0, shift, 1, 1, true},
        {"S puts it back", 's', 0, 0, 1, 1, true},
        {"Ctrl+Tab selects the previous breakpoint", 0, VKEY_TAB, ctrl, 1, 0, false},
        {"Shift+Tab at the first", 0, VKEY_TAB, shift, 1, 0, false},
        {"Tab selects the next", 0, VKEY_TAB, 0, 1, 1, false},
        {"Right", 0, VKEY_RIGHT, 0, 1, 1, true},
        {"Shift+Left", 0, VKEY_LEFT, shift, 1, 1, true},
        {"Shift+Tab", 0, VKEY_TAB, shift, 1, 0, false},
        {"Left at time 0.1 moves", 0, VKEY_LEFT, 0, 1, 0, true},
        {"Up at the top level", 0, VKEY_UP, 0, 1, 0, false},
        {"Tab", 0, VKEY_TAB, 0, 1, 1, false},
        {"Tab to the last", 0, VKEY_TAB, 0, 1, 2, false},
        {"Tab at the last", 0, VKEY_TAB, 0, 1, 2, false},
        {"Up on the last, which stays at 0", 0, VKEY_UP, 0, 1, 2, false},
        {"Delete on the last, which stays", 0, VKEY_DELETE, 0, 1, 2, false},
        {"Insert before the last", 0, VKEY_INSERT, 0, 1, 3, true},
        {"Ctrl+Tab", 0, VKEY_TAB, ctrl, 1, 2, false},
        {"Delete the inserted one", 0, VKEY_DELETE, 0, 1, -1, true},
        {"nothing selected: Right is the host's", 0, VKEY_RIGHT, 0, 0, -1, false},
        {"nothing selected: S is the host's", 's', 0, 0, 0, -1, false},
    };
    for (const auto& row : rows)
    {
        const std::wstring before = env->GetValueText(0);
        const size_t updatesBefore = updates();
        EXPECT_EQ(KeyDown(row.character, row.virtualKey, row.modifiers), row.used) << row.what;
        EXPECT_EQ(KeyUp(row.character, row.virtualKey, row.modifiers), row.used) << row.what;
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        EXPECT_EQ(env->GetSelected(), row.selected) << row.what;
        EXPECT_EQ(env->GetValueText(0) != before, row.changed)
            << row.what << ": " << ::testing::PrintToString(before);
        EXPECT_EQ(updates(), updatesBefore + (row.changed ? 1 : 0)) << row.what;
    }
}

// A plain slider (a trackbar) and a plain button, focused by a click: Tab and Shift+Tab move the focus on
// as from every window control, so Tab reaches the readout, where typing sets the value, and the host gets
// none of these keys. A key with Ctrl or Alt is a shortcut, the host's, and changes nothing; so is the
// slider's space bar.
TEST_F(HostForwardedKeys, APlainSliderOrButtonMovesTheFocusWithTabAndLeavesShortcutsToTheHost)
{
    for (const int32_t appearance : {0, 6})
    {
        SCOPED_TRACE(appearance == 0 ? "plain slider" : "plain button");
        Open(slider_appearance::SliderProject(appearance), false);
        if (HasFatalFailure())
            return;
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(slider_appearance::kBlock);
        (*plugin)->resume();
        plugin->Block(slider_appearance::kBlock);
        CWndOb* control = appearance == 0 ? static_cast<CWndOb*>(FindVisual<CMySliderCtrl>(&editor->View()))
                                          : static_cast<CWndOb*>(FindVisual<CMyButton>(&editor->View()));
        auto* readout = FindVisual<CMyEdit>(&editor->View());
        ASSERT_TRUE(control != nullptr && readout != nullptr);
        Click(control);
        ASSERT_TRUE(control->GetWindow()->HasFocus()) << "the click focuses it";
        plugin->Block(slider_appearance::kBlock);
        const float before = (*plugin)->getParameter(0);
        const struct
        {
            const char* what;
            VstInt32 character;
            VstInt32 virtualKey;
            VstInt32 modifiers;
        } shortcuts[] = {
            {"Ctrl+S", 's', 0, MODIFIER_CONTROL},
            {"Ctrl+Z", 'z', 0, MODIFIER_CONTROL},
            {"Ctrl+Tab", 0, VKEY_TAB, MODIFIER_CONTROL},
            {"Ctrl+Shift+Tab", 0, VKEY_TAB, MODIFIER_CONTROL | MODIFIER_SHIFT},
            {"Ctrl+Return", 0, VKEY_RETURN, MODIFIER_CONTROL},
            {"Ctrl+Space", 0, VKEY_SPACE, MODIFIER_CONTROL},
            {"Ctrl+Up", 0, VKEY_UP, MODIFIER_CONTROL},
            {"Ctrl+Down", 0, VKEY_DOWN, MODIFIER_COMMAND},
            {"Alt+Up", 0, VKEY_UP, MODIFIER_ALTERNATE},
            {"Alt+Tab", 0, VKEY_TAB, MODIFIER_ALTERNATE},
            {"F5", 0, VKEY_F1 + 4, 0},
        };
        for (const auto& row : shortcuts)
        {
            EXPECT_EQ(KeyDown(row.character, row.virtualKey, row.modifiers), 0) << row.what;
            EXPECT_EQ(KeyUp(row.character, row.virtualKey, row.modifiers), 0) << row.what;
            plugin->Block(slider_appearance::kBlock);
            EXPECT_EQ((*plugin)->getParameter(0), before) << row.what;
            EXPECT_TRUE(control->GetWindow()->HasFocus()) << row.what;
        }
        if (appearance == 0)
        {
            EXPECT_EQ(KeyDown(0, VKEY_SPACE, 0), 0) << "a trackbar has no space bar";
            EXPECT_EQ(KeyUp(0, VKEY_SPACE, 0), 0);
        }
        // Shift+Tab and Tab: its readout and back (the two wrap round), then Tab to the readout.
        EXPECT_EQ(KeyDown(0, VKEY_TAB, MODIFIER_SHIFT), 1);
        EXPECT_EQ(KeyUp(0, VKEY_TAB, MODIFIER_SHIFT), 1);
        EXPECT_TRUE(readout->GetWindow()->HasFocus()) << "Shift+Tab reaches the readout";
        EXPECT_EQ(KeyDown(0, VKEY_TAB, 0), 1);
        EXPECT_EQ(KeyUp(0, VKEY_TAB, 0), 1);
        EXPECT_TRUE(control->GetWindow()->HasFocus()) << "Tab from the readout comes back";
        EXPECT_EQ(KeyDown(0, VKEY_TAB, 0), 1);
        EXPECT_EQ(KeyUp(0, VKEY_TAB, 0), 1);
        ASSERT_TRUE(readout->GetWindow()->HasFocus()) << "Tab reaches the readout";
        if (appearance == 0)
        {
            for (const VstInt32 c : {VstInt32('3'), VstInt32(0)})
            {
                const VstInt32 key = c == 0 ? VKEY_RETURN : 0;
                EXPECT_EQ(KeyDown(c, key, 0), 1);
                EXPECT_EQ(KeyUp(c, key, 0), 1);
            }
            plugin->Block(slider_appearance::kBlock);
            EXPECT_NEAR((*plugin)->getParameter(0), 0.3f, 1e-5f) << "typed into the readout";
        }
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        editor = nullptr;
        plugin.reset();
        file.reset();
    }
}

namespace
{
VstIntPtr QuietHost(AEffect* /*effect*/, VstInt32 opcode, VstInt32 /*index*/, VstIntPtr /*value*/,
                    void* /*ptr*/, float /*opt*/)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}
} // namespace

// A host that makes, types into and closes instances on two threads at once, each with its editor open:
// each instance's keys reach its own panel, and nothing of the key path is shared unguarded (the thread
// checker watches this suite).
TEST(EditorKeyRoutingThreads, InstancesOnTwoThreadsEachTakeTheirOwnKeys)
{
    BoundFile file(KeyboardPanelProject());
    SetModuleFilePath(std::filesystem::path(file.Path()).wstring());
    constexpr int kRounds = 4;
    auto run = [](int& errors)
    {
        for (int round = 0; round < kRounds; ++round)
        {
            bool failed = false;
            auto* vst = new KvVst(&QuietHost, failed);
            if (failed)
            {
                delete vst;
                ++errors;
                continue;
            }
            AEffect* e = vst->getAeffect();
            e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
            if (e->dispatcher(e, effEditOpen, 0, 0, nullptr, 0.0f) != 1)
                ++errors;
            e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);
            // The panel's keyboard plays Z; F1 is the host's.
            errors += e->dispatcher(e, effEditKeyDown, 'z', 0, nullptr, 0.0f) == 1 ? 0 : 1;
            errors += e->dispatcher(e, effEditKeyUp, 'z', 0, nullptr, 0.0f) == 1 ? 0 : 1;
            errors += e->dispatcher(e, effEditKeyDown, 0, VKEY_F1, nullptr, 0.0f) == 0 ? 0 : 1;
            // Half the instances go with their editor still open, as hosts close them.
            if (round % 2 == 0)
                e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
        }
    };
    int errorsA = 0;
    int errorsB = 0;
    std::thread a(run, std::ref(errorsA));
    std::thread b(run, std::ref(errorsB));
    a.join();
    b.join();
    SetModuleFilePath(L"");
    EXPECT_EQ(errorsA, 0);
    EXPECT_EQ(errorsB, 0);
}
