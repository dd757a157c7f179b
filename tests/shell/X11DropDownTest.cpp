// The poly-synth example's panel in a host's X11 window, played through XTEST: the wave selector's
// list opens in a window of its own, whole on the screen wherever the field sits, and is moved by the
// wheel and the keys; Ctrl held during a knob drag makes the fine drag. A SoundFont player's patch list
// of a General MIDI font, far taller than the screen, opens on the screen and scrolls.

#include "shell/PolySynthPanel.h"
#include "shell/VisualSearch.h"

#include "document/CContainer.h"
#include "document/Ctl_Soundfont_base.h"
#include "document/writer/ProjectWriter.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyComboBox3.h"
#include "panel/SoundfontPanelFace.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"

#if KV_TEST_X11
#include <X11/Xatom.h>
#endif

#if KV_TEST_X11 && KV_TEST_XTEST

using namespace plugin_test;

namespace
{
// The Xvfb screen the fixture starts.
constexpr int kScreenHeight = 480;

class X11DropDown : public poly_synth_panel::PolySynthFixture<x11_editor::X11EditorFixture<>>
{
protected:
    // The host window with its top at `y` on the screen.
    void OpenAt(int y)
    {
        OpenInHostWindow(y);
        if (IsSkipped() || HasFatalFailure())
            return;
        wave = parameters.at("Oscillator Waveform");
        box = ControlOf<CMyComboBox3>(L"Oscillator Waveform");
        ASSERT_NE(box, nullptr);
    }
    // The host window moved down until its bottom is where the screen's room for windows ends: a window
    // manager's panel along the screen's bottom (fluxbox's toolbar) lies over what is below, for the
    // user's pointer too.
    void ToTheWorkAreasBottom()
    {
        const std::vector<long> area =
            x11_top_level::ReadLongs(dpy, DefaultRootWindow(dpy), "_NET_WORKAREA", XA_CARDINAL, 4);
        const int bottom = area.size() == 4 ? int(area[1] + area[3]) : kScreenHeight;
        // A window manager may put the window elsewhere than asked (its frame where the window was
        // asked to be): asked again, by what it was off.
        int ask = bottom - kPolySynthPanelHeight;
        for (int tries = 0; tries < 3 && parentY + kPolySynthPanelHeight != bottom; ++tries)
        {
            XMoveWindow(dpy, parent, parentX, ask);
            const int before = parentY;
            IdleUntil(
                [&]
                {
                    XvfbDisplay::ScreenPlace(dpy, parent, parentX, parentY);
                    return parentY != before;
                });
            ask += bottom - (parentY + kPolySynthPanelHeight);
        }
        ASSERT_EQ(parentY + kPolySynthPanelHeight, bottom) << "the host window's bottom at the work area's";
    }
    // The field moved so that its bottom is two pixels above the editor's bottom edge: the nearest of
    // it and its containers that the panel lets move is moved.
    void FieldToTheBottomEdge()
    {
        const int32_t want = kPolySynthPanelHeight - 2;
        for (CVisualOb* v = box; v != nullptr && box->GetRectInHostWindow().bottom != want;
             v = v->GetParent())
        {
            const CRect r = v->GetRect();
            const int32_t dy = want - box->GetRectInHostWindow().bottom;
            v->SetRect({r.left, r.top + dy, r.right, r.bottom + dy});
        }
        // Its window follows its place.
        box->SetRect(box->GetRect());
        Idle(2);
        ASSERT_EQ(box->GetRectInHostWindow().bottom, want);
        ASSERT_EQ(box->GetWindow()->Rect().bottom, want);
    }
    // The open list's window in the editor's layer; empty when none is open.
    static KvRect ListRect()
    {
        for (Window* w : Window::TopLevels())
        {
            if (w->Owner() != nullptr)
                return w->Rect();
        }
        return {};
    }
    int32_t RowOf(const std::wstring& text) const
    {
        for (int32_t i = 0; i < box->GetCount(); ++i)
        {
            if (box->GetText(i) == text)
                return i;
        }
        ADD_FAILURE() << "no entry " << std::string(text.begin(), text.end());
        return 0;
    }
    void OpenList()
    {
        const CRect r = box->GetRectInHostWindow();
        Click({r.left + 8, (r.top + r.bottom) / 2});
        Idle(2);
    }
    void Press(KeySym key)
    {
        Key(key);
        Idle(1);
    }
    void Wheel(bool down)
    {
        Button(down ? 5 : 4, true);
        Button(down ? 5 : 4, false);
        Idle(1);
    }
    float Normalised(int32_t row) const { return float(row) / float(box->GetCount() - 1); }

    int32_t wave = -1;
    CMyComboBox3* box = nullptr;
};
} // namespace

TEST_F(X11DropDown, AtTheEditorsBottomEdgeTheListOpensWholeBelowAndWheelAndKeysPickPinkNoise)
{
    OpenAt(40);
    if (IsSkipped() || HasFatalFailure())
        return;
    FieldToTheBottomEdge();
    OpenList();
    ASSERT_TRUE(box->GetDroppedState());
    const CRect field = box->GetRectInHostWindow();
    const KvRect list = ListRect();
    ASSERT_FALSE(list.IsEmpty()) << "the list has a window of its own";
    EXPECT_EQ(list.top, field.bottom) << "below the field";
    EXPECT_GT(list.bottom, kPolySynthPanelHeight) << "past the editor's edge";
    EXPECT_EQ(list.Height(), box->GetCount() * box->GetItemHeight() + 2) << "every entry";
    EXPECT_LE(40 + list.bottom, kScreenHeight);
    EXPECT_EQ(DifferingOnScreenArea(list), 0u) << "the whole list shows on the screen";
    EXPECT_EQ(DifferingOnScreenArea(editor->HostWindow()->Rect()), 0u);

    // The wheel over the list and the keys move the choice; the host hears each step.
    const int32_t pink = RowOf(L"Pink Noise");
    ASSERT_GE(pink, 2);
    MoveToLayer(Centre(list));
    Press(XK_Home);
    EXPECT_EQ(box->GetCurSel(), 0);
    for (int32_t i = 0; i < pink - 1; ++i)
        Wheel(true);
    EXPECT_EQ(box->GetCurSel(), pink - 1) << "a row per notch";
    EXPECT_NEAR((*plugin)->getParameter(wave), Normalised(pink - 1), 1e-4);
    Wheel(false);
    Press(XK_Down);
    Press(XK_Down);
    EXPECT_TRUE(box->GetDroppedState()) << "the list stays open while it moves";
    Press(XK_Return);
    EXPECT_FALSE(box->GetDroppedState());
    EXPECT_EQ(Display(wave), "Pink Noise");
    EXPECT_NEAR((*plugin)->getParameter(wave), Normalised(pink), 1e-4);
    EXPECT_TRUE(ListRect().IsEmpty());
    Idle(2);
    EXPECT_EQ(DifferingOnScreen(editor->HostWindow()), 0u) << "the list's window went";

    // End picks the last; Escape closes without a change.
    OpenList();
    Press(XK_Home);
    Press(XK_End);
    Press(XK_Escape);
    EXPECT_FALSE(box->GetDroppedState());
    EXPECT_EQ(box->GetCurSel(), box->GetCount() - 1);
}

TEST_F(X11DropDown, WhereTheScreenEndsTheListOpensWholeAboveAndAClickThereIsTaken)
{
    OpenAt(kScreenHeight - kPolySynthPanelHeight);
    if (IsSkipped() || HasFatalFailure())
        return;
    ToTheWorkAreasBottom();
    FieldToTheBottomEdge();
    OpenList();
    ASSERT_TRUE(box->GetDroppedState());
    const CRect field = box->GetRectInHostWindow();
    const KvRect list = ListRect();
    ASSERT_FALSE(list.IsEmpty());
    EXPECT_EQ(list.bottom, field.top) << "above the field";
    EXPECT_EQ(list.Height(), box->GetCount() * box->GetItemHeight() + 2) << "every entry";
    EXPECT_EQ(DifferingOnScreenArea(list), 0u) << "the whole list shows on the screen";

    const int32_t row = RowOf(L"Triangle");
    Click({list.left + 12, list.top + 1 + row * box->GetItemHeight() + box->GetItemHeight() / 2});
    EXPECT_FALSE(box->GetDroppedState());
    EXPECT_EQ(Display(wave), "Triangle");
    EXPECT_NEAR((*plugin)->getParameter(wave), Normalised(row), 1e-4);

    // A right-click while the list is open opens no menu; a click outside the editor closes the list
    // and changes nothing.
    OpenList();
    ASSERT_TRUE(box->GetDroppedState());
    const int menus = WindowScript::MenusShown();
    MoveToLayer({10, 10});
    Button(3, true);
    Button(3, false);
    Idle(2);
    EXPECT_EQ(WindowScript::MenusShown(), menus);
    EXPECT_TRUE(box->GetDroppedState());
    Click({kPolySynthPanelWidth + 2, 5});
    EXPECT_FALSE(box->GetDroppedState());
    EXPECT_EQ(Display(wave), "Triangle");

    // The pointer lights the first row; Enter takes it.
    OpenList();
    const KvRect again = ListRect();
    MoveToLayer({again.left + 12, again.top + 1 + box->GetItemHeight() / 2});
    Idle(1);
    EXPECT_EQ(box->GetHotIndex(), 0);
    EXPECT_EQ(Display(wave), "Triangle") << "lighting chooses nothing";
    Press(XK_Return);
    EXPECT_FALSE(box->GetDroppedState());
    EXPECT_EQ(box->GetCurSel(), 0);
    EXPECT_NEAR((*plugin)->getParameter(wave), 0.0f, 1e-4);
}

TEST_F(X11DropDown, TheListKeepsOutOfTheWindowManagersPanels)
{
    OpenAt(40);
    if (IsSkipped() || HasFatalFailure())
        return;
    FieldToTheBottomEdge();
    // A panel along the screen's bottom leaves too little room below the field.
    const Atom workArea = XInternAtom(dpy, "_NET_WORKAREA", False);
    const long area[4] = {0, 0, 640, 40 + kPolySynthPanelHeight + 20};
    XChangeProperty(dpy, DefaultRootWindow(dpy), workArea, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(area), 4);
    XSync(dpy, False);
    OpenList();
    const KvRect list = ListRect();
    XDeleteProperty(dpy, DefaultRootWindow(dpy), workArea);
    XSync(dpy, False);
    ASSERT_TRUE(box->GetDroppedState());
    EXPECT_EQ(list.bottom, box->GetRectInHostWindow().top) << "above the field";
    Press(XK_Escape);
    EXPECT_FALSE(box->GetDroppedState());
}

TEST_F(X11DropDown, ACtrlDragMovesAKnobAFifthAsFarAsAPlainDrag)
{
    OpenAt(40);
    if (IsSkipped() || HasFatalFailure())
        return;
    const int32_t resonance = parameters.at("Filter Resonance");
    CMyBmpCtrl3* knob = ControlOf<CMyBmpCtrl3>(L"Filter Resonance");
    ASSERT_NE(knob, nullptr);
    const KvPoint from = Centre(knob->GetRectInHostWindow());
    const auto dragDown = [&](bool control)
    {
        effect->setParameter(effect, resonance, 0.5f);
        Idle(2);
        const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
        if (control)
            XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
        Drag(from, {from.x, from.y + 40});
        if (control)
            XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
        Idle(1);
        return 0.5f - (*plugin)->getParameter(resonance);
    };
    EXPECT_NEAR(dragDown(false), 0.2f, 1e-4) << "0.005 per pixel";
    EXPECT_NEAR(dragDown(true), 0.04f, 1e-4) << "0.001 per pixel with Ctrl";
}

namespace
{
const std::wstring kGeneralMidiFontFile = L"/usr/share/sounds/sf2/TimGM6mb.sf2";

// A "Soundfont Player" holding the General MIDI font, its face at the editor's top left, in a host
// window near the top of the 480-pixel screen.
class X11SoundfontPatchList : public x11_editor::X11EditorFixture<>
{
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kGeneralMidiFontFile))
            GTEST_SKIP() << WStringToUtf8(kGeneralMidiFontFile) << " is not installed (tools/setup-deps.sh)";
        OpenHostWindow(true, 20, 60, 300, 120);
        if (IsSkipped() || HasFatalFailure())
            return;
        EnsureRegistered();
        ProjectWriter writer(ModuleRegistry::Instance());
        writer.GetHeader().uniqueIdText = L"KvSp";
        writer.GetHeader().editorWidth = 300;
        writer.GetHeader().editorHeight = 120;
        auto* top = writer.AddContainer(writer.Root(), L"Top");
        auto* player = writer.AddModule(top, L"Soundfont Player", L"Player");
        writer.SetSoundfontFileName(player, kGeneralMidiFontFile);
        writer.SetPanelRect(player, 10, 10, 110, 66);
        LoadPlugin(writer.Write());
        if (HasFatalFailure())
            return;
        module = dynamic_cast<Ctl_Soundfont_base*>(
            FindTitled((*plugin)->App().GetDocument()->GetTopContainer(), L"Player"));
        ASSERT_NE(module, nullptr);
        ASSERT_NE(module->GetBank(), nullptr);
        OpenEditor();
        if (HasFatalFailure())
            return;
        const std::vector<SoundfontPanelFace*> faces = FindVisuals<SoundfontPanelFace>(&editor->View());
        ASSERT_EQ(faces.size(), 1u);
        face = faces[0];
    }
    // A click on the face's patch arrow; answers the open list's level, null when none opened.
    PopupMenuWindow* OpenPatchList()
    {
        const CRect r = face->GetRectInHostWindow();
        Click({r.left + 96, r.top + SoundfontPanelFace::kRows[2] + 2});
        // The bound only keeps a lost click from hanging the test.
        IdleUntil([] { return OpenPopupMenu() != nullptr; });
        return OpenPopupMenu() != nullptr ? &OpenPopupMenu()->Level(0) : nullptr;
    }
    void Wheel(bool down)
    {
        Button(down ? 5 : 4, true);
        Button(down ? 5 : 4, false);
        Idle(1);
    }
    int32_t Program() const { return module->GetSelection(module->GetCurrentChannel()).program; }

    Ctl_Soundfont_base* module = nullptr;
    SoundfontPanelFace* face = nullptr;
};
} // namespace

TEST_F(X11SoundfontPatchList, TheListOfAllProgramsFitsTheScreenScrollsAndAnEntryPastTheEdgeIsChosen)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    PopupMenuWindow* level = OpenPatchList();
    ASSERT_NE(level, nullptr) << "the patch list opened";
    ASSERT_EQ(level->Menu().entries.size(), 128u);
    const KvRect list = level->GetWindow()->Rect();
    EXPECT_GE(parentY + list.top, 0);
    EXPECT_LE(parentY + list.bottom, XvfbDisplay::kHeight) << "no taller than the screen";
    EXPECT_TRUE(level->Scrolls());
    EXPECT_FALSE(level->IsEntryVisible(127));

    // The wheel over the list scrolls it, three rows a notch; End and Home reach either end.
    MoveToLayer(Centre(list));
    Idle(1);
    Wheel(true);
    EXPECT_EQ(level->ScrollOffset(), 3 * PopupMenuWindow::kItemHeight);
    Key(XK_End);
    Idle(1);
    EXPECT_EQ(level->Hot(), 127);
    EXPECT_TRUE(level->IsEntryVisible(127));
    Key(XK_Home);
    Idle(1);
    EXPECT_EQ(level->ScrollOffset(), 0);

    // An entry far below the first screenful: the wheel brings it into view, as the screen shows it, and
    // a click chooses it.
    const size_t wanted = 100;
    for (int i = 0; i < 60 && !level->IsEntryVisible(wanted); ++i)
        Wheel(true);
    ASSERT_TRUE(level->IsEntryVisible(wanted));
    const KvPoint at = Centre(level->EntryScreenRect(wanted));
    MoveToLayer(at);
    Idle(2);
    EXPECT_EQ(level->Hot(), int32_t(wanted));
    EXPECT_EQ(DifferingOnScreenArea(list), 0u) << "the scrolled list shows on the screen";
    const int32_t program = level->Menu().entries[wanted].id - Ctl_Soundfont_base::kCommandFirstValue;
    Button(1, true);
    Button(1, false);
    IdleUntil([] { return OpenPopupMenu() == nullptr; });
    EXPECT_EQ(OpenPopupMenu(), nullptr);
    EXPECT_EQ(Program(), program);
    EXPECT_EQ(program, 100);
}
#endif
