#include "shell/PluginTestSupport.h"
#include "shell/TextEntryProject.h"
#include "shell/VisualSearch.h"

#include "panel/CMyEdit.h"
#include "panel/Ctl_Slider.h"
#include "platform/windows/Window.h"
#include "platform/windows/X11Presenter.h"
#include "shell/KvEditor.h"
#include "shell/LocaleModifiersLockHolder.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"

// A "Text Entry" of a bound plug-in's editor typed into as a user types: the display's own keyboard,
// switched to other layouts, a dead key, a typing tool's keys, the clipboard of another program, all
// through the server under a window manager. What counts is the value the plug-in stores and what the
// screen shows.

#if KV_TEST_X11 && KV_TEST_XTEST

using namespace plugin_test;

namespace
{
constexpr uint32_t kHighlight = 0x3399FF; // a selection's background on the screen
const std::wstring kShalom = L"\u05E9\u05DC\u05D5\u05DD";
const std::wstring kPrivet = L"\u043F\u0440\u0438\u0432\u0435\u0442";
const std::wstring kNihon = L"\u65E5\u672C\U0001F600"; // with a character past the BMP

// Runs a program of the system on the test's display and waits for it; false when it failed or is
// missing.
bool RunProgram(std::vector<const char*> argv, const std::string& input = {}, bool wait = true,
                pid_t* started = nullptr)
{
    int pipeFds[2] = {-1, -1};
    if (::pipe(pipeFds) != 0)
        return false;
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(pipeFds[0], STDIN_FILENO);
        ::close(pipeFds[1]);
        if (const int devNull = ::open("/dev/null", O_WRONLY); devNull >= 0)
        {
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::execvp(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    if (!input.empty() && ::write(pipeFds[1], input.data(), input.size()) != ssize_t(input.size()))
        ADD_FAILURE() << "the program took no input";
    ::close(pipeFds[1]);
    if (started != nullptr)
        *started = pid;
    if (!wait)
        return pid > 0;
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HasProgram(const char* name)
{
    return RunProgram({"sh", "-c", (std::string("command -v ") + name).c_str()});
}

// The host's locale for the life of the object, as a desktop host sets its own.
class HostLocale
{
public:
    explicit HostLocale(const char* name) : m_before(std::setlocale(LC_CTYPE, nullptr))
    {
        m_ok = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~HostLocale() { std::setlocale(LC_CTYPE, m_before.c_str()); }
    bool Ok() const { return m_ok; }

private:
    std::string m_before;
    bool m_ok = false;
};

class X11TextInput : public x11_editor::X11EditorFixture<>
{
protected:
    void SetUp() override
    {
        windowManager = true;
        OpenHostWindow(true, 10, 40, 300, 100);
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!HasProgram("setxkbmap"))
            GTEST_SKIP() << "setxkbmap is missing (tools/setup-deps.sh installs x11-xkb-utils)";
        MovePointer(0, 0);
        // The keys are named by what they type on a US keyboard; other layouts type other things on them.
        for (KeySym sym = XK_a; sym <= XK_z; ++sym)
            letterCodes.push_back(XKeysymToKeycode(dpy, sym));
        shiftCode = XKeysymToKeycode(dpy, XK_Shift_L);
        controlCode = XKeysymToKeycode(dpy, XK_Control_L);
    }
    void TearDown() override
    {
        second.reset();
        X11EditorFixture::TearDown();
    }

    void Load(const std::wstring& stored)
    {
        LoadPlugin(EntryProject(stored));
        if (HasFatalFailure())
            return;
        OpenEditor();
        if (HasFatalFailure())
            return;
        Find();
    }
    void Find() { FindWordsEntry(*plugin->Get(), *editor, entry, edit); }
    void Reopen()
    {
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        editor = nullptr;
        OpenEditor();
        if (!HasFatalFailure())
            Find();
    }

    void Layout(std::vector<const char*> args)
    {
        args.insert(args.begin(), "setxkbmap");
        ASSERT_TRUE(RunProgram(args)) << "setxkbmap " << args[1] << " " << (args.size() > 2 ? args[2] : "");
    }
    // Presses a key by its code, with Shift or Control held, and lets the host idle.
    void Press(KeyCode code, KeyCode modifier = 0)
    {
        if (modifier != 0)
            XTestFakeKeyEvent(dpy, modifier, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        if (modifier != 0)
            XTestFakeKeyEvent(dpy, modifier, False, CurrentTime);
        XSync(dpy, False);
        Idle(2);
    }
    void PressKey(KeySym sym, KeyCode modifier = 0) { Press(XKeysymToKeycode(dpy, sym), modifier); }
    // As a typing tool types a character no layout has: a spare key given its keysym for the press.
    void TypeWithSpareKey(const std::vector<KeySym>& syms)
    {
        const KeyCode spare = SpareKey();
        ASSERT_NE(spare, 0) << "no spare key";
        for (KeySym sym : syms)
        {
            MapKey(spare, sym);
            Idle(1);
            const std::wstring before = edit->GetWindowText();
            Press(spare);
            EXPECT_TRUE(IdleUntil([&] { return edit->GetWindowText() != before; }));
        }
        MapKey(spare, NoSymbol);
    }
    // A key no layout uses, which a typing tool maps for the characters it types.
    KeyCode SpareKey()
    {
        int low = 0;
        int high = 0;
        XDisplayKeycodes(dpy, &low, &high);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(dpy, KeyCode(low), high - low + 1, &perCode);
        KeyCode spare = 0;
        for (int code = high; code >= low && spare == 0 && map != nullptr; --code)
        {
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                empty = empty && map[(code - low) * perCode + i] == NoSymbol;
            spare = empty ? KeyCode(code) : 0;
        }
        if (map != nullptr)
            XFree(map);
        return spare;
    }
    // Maps the key to the keysym (NoSymbol: to none), as the server has it once this returns.
    void MapKey(KeyCode code, KeySym sym)
    {
        XChangeKeyboardMapping(dpy, code, 1, &sym, 1);
        XSync(dpy, False);
    }
    // Runs the host's idle until it holds; false when it did not within a minute (only against hanging: a
    // busy machine may keep a starting program or the window manager from running for many seconds).
    bool IdleUntil(const std::function<bool()>& done)
    {
        return RoundsUntil(
            [this]
            {
                Idle(1);
                if (second != nullptr)
                    (*second)->getAeffect()->dispatcher((*second)->getAeffect(), effEditIdle, 0, 0, nullptr,
                                                        0);
            },
            done);
    }
    KvPoint EditCentre() const { return Centre(edit->GetRectInHostWindow()); }
    // Clicks the edit until it holds the focus: a busy window manager may keep a press to itself.
    void FocusEdit()
    {
        for (int attempt = 0; attempt < 3 && ::GetFocus() != edit->GetWindow(); ++attempt)
        {
            Click(EditCentre());
            IdleUntil([&] { return ::GetFocus() == edit->GetWindow(); });
        }
        ASSERT_EQ(::GetFocus(), edit->GetWindow()) << "the click gave the edit the focus";
    }

    // A fresh instance restored from the state the host saves now holds this value.
    std::wstring RestoredValue()
    {
        void* data = nullptr;
        const auto size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
        if (size <= 0)
            return L"<no chunk>";
        std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        PluginUnderTest restored(*file);
        AEffect* other = restored->getAeffect();
        other->dispatcher(other, effSetChunk, 0, VstIntPtr(chunk.size()), chunk.data(), 0.0f);
        CUG* found = FindTitled(restored->App().GetDocument()->GetTopContainer(), L"Words");
        auto* restoredEntry = dynamic_cast<Ctl_Text*>(found);
        return restoredEntry != nullptr ? restoredEntry->GetValueText(0) : L"<no entry>";
    }

    std::vector<KeyCode> letterCodes;
    KeyCode shiftCode = 0;
    KeyCode controlCode = 0;
    Ctl_Text* entry = nullptr;
    CMyEdit* edit = nullptr;
    std::unique_ptr<PluginUnderTest> second;
};

std::string Utf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
    {
        const auto u = uint32_t(c);
        if (u < 0x80)
            out += char(u);
        else if (u < 0x800)
            out += {char(0xC0 | (u >> 6)), char(0x80 | (u & 0x3F))};
        else if (u < 0x10000)
            out += {char(0xE0 | (u >> 12)), char(0x80 | ((u >> 6) & 0x3F)), char(0x80 | (u & 0x3F))};
        else
            out += {char(0xF0 | (u >> 18)), char(0x80 | ((u >> 12) & 0x3F)), char(0x80 | ((u >> 6) & 0x3F)),
                    char(0x80 | (u & 0x3F))};
    }
    return out;
}
} // namespace

TEST_F(X11TextInput, KeysOfAnyLayoutAndScriptTypeTheirCharactersIntoTheStoredValue)
{
    Load(L"start");
    if (HasFatalFailure())
        return;
    // Keys are named by the US keyboard's letters they sit on; a dead acute comes first where `'`
    // leads them. Rows that share a layout follow each other: each switch costs the server a compile.
    const struct
    {
        const char* what;
        const char* layout;       // setxkbmap's layout and variant
        bool utf8Host;            // the host sets a UTF-8 locale, else leaves C
        const char* session;      // XMODIFIERS of the host's session; null: none
        const char* keys;         // US letters, or "'" then letters for a dead acute
        std::vector<KeySym> tool; // keysyms a typing tool types on a spare key
        std::wstring typed;
        // Another process of the user holds the lock on Xlib's locale modifiers while the editor opens.
        bool lockHeldElsewhere = false;
    } cases[] = {
        {"a Hebrew layout", "il", false, nullptr, "akuo", {}, kShalom},
        {"an input method named, not running", "il", true, "@im=ibus", "akuo", {}, kShalom},
        {"a Russian layout in a UTF-8 host", "ru", true, nullptr, "ghbdtn", {}, kPrivet},
        {"the modifiers' lock held by another process", "ru", true, nullptr, "ghbdtn", {}, kPrivet, true},
        {"a dead key composing", "us intl", false, nullptr, "'e", {}, L"\u00E9"},
        {"a dead key composing in a UTF-8 host", "us intl", true, nullptr, "'e", {}, L"\u00E9"},
        {"a typing tool, past the BMP too",
         "us",
         true,
         nullptr,
         "",
         {0x10065E5, 0x100672C, 0x101F600},
         kNihon},
    };
    std::string layout;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (layout != c.layout)
        {
            layout = c.layout;
            const size_t space = layout.find(' ');
            const std::string variant = space != std::string::npos ? layout.substr(space + 1) : "";
            const std::string name = layout.substr(0, space);
            Layout(variant.empty()
                       ? std::vector<const char*>{"-layout", name.c_str()}
                       : std::vector<const char*>{"-layout", name.c_str(), "-variant", variant.c_str()});
        }
        // The editor opens again under the host's locale and session: its input method comes with the
        // window.
        std::unique_ptr<HostLocale> locale;
        if (c.utf8Host)
        {
            locale = std::make_unique<HostLocale>("C.UTF-8");
            if (!locale->Ok())
                continue;
        }
        const char* session = std::getenv("XMODIFIERS");
        const std::string before = session != nullptr ? session : "";
        if (c.session != nullptr)
            ::setenv("XMODIFIERS", c.session, 1);
        const pid_t holder = c.lockHeldElsewhere ? HoldLocaleModifiersLockElsewhere() : 0;
        Reopen();
        if (holder > 0)
        {
            EXPECT_EQ(::waitpid(holder, nullptr, WNOHANG), 0) << "the editor opened while the lock was held";
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        if (session != nullptr)
            ::setenv("XMODIFIERS", before.c_str(), 1);
        else
            ::unsetenv("XMODIFIERS");
        if (HasFatalFailure())
            return;
        FocusEdit(); // the focus selects the whole text: typing replaces it
        if (HasFatalFailure())
            return;
        for (const char* k = c.keys; *k != 0; ++k)
        {
            if (*k == '\'')
                Press(XKeysymToKeycode(dpy, XK_apostrophe));
            else
                Press(letterCodes[size_t(*k - 'a')]);
        }
        TypeWithSpareKey(c.tool);
        EXPECT_TRUE(IdleUntil([&] { return edit->GetWindowText() == c.typed; }))
            << "the edit holds what was typed: " << Utf8(edit->GetWindowText());
        EXPECT_EQ(DifferingOnScreen(editor->HostWindow()), 0u) << "the screen shows the editor's picture";
        PressKey(XK_Return);
        EXPECT_TRUE(IdleUntil([&] { return entry->GetValueText(0) == c.typed; }))
            << "Enter stores the value: " << Utf8(entry->GetValueText(0));
    }
    // A character past the BMP travels the host's saved state as a surrogate pair and comes back whole.
    EXPECT_EQ(Utf8(RestoredValue()), Utf8(cases[std::size(cases) - 1].typed));
}

// The editor's keymap watch runs on a thread of its own.
class X11TextInputThreads : public X11TextInput
{
};

// A typing tool maps a spare key for each character it types, presses it and maps it again (for the next
// character, or back to none) long before the host's next idle call: each key is read with the keymap it
// was pressed under, whatever the editor's rounds saw of the changes.
TEST_F(X11TextInputThreads, AKeyIsReadWithTheKeymapItWasPressedUnder)
{
    Load(L"start");
    if (HasFatalFailure())
        return;
    Layout({"-layout", "us"});
    FocusEdit();
    if (HasFatalFailure())
        return;
    // Typed after the value, not over it.
    PressKey(XK_End);
    const KeyCode spare = SpareKey();
    ASSERT_NE(spare, 0) << "no spare key";
    // A step: the spare key mapped to a keysym (NoSymbol: to none), an idle call, or the key pressed and
    // released (with Shift held, or a US letter's key).
    enum Kind
    {
        kMap,
        kRound,
        kTap,
        kShiftTap,
        kLetter,
    };
    struct Step
    {
        Kind kind;
        KeySym sym = NoSymbol;
        char letter = 0;
    };
    const struct
    {
        const char* what;
        std::vector<Step> steps;
        std::wstring typed;
    } cases[] = {
        {"mapped, pressed, read", {{kMap, XK_eacute}, {kTap}, {kRound}}, L"\u00E9"},
        {"mapped, seen, pressed, mapped back, read",
         {{kMap, XK_eacute}, {kRound}, {kTap}, {kMap, NoSymbol}, {kRound}},
         L"\u00E9"},
        {"mapped, seen, pressed, mapped for the next, pressed, read",
         {{kMap, XK_odiaeresis}, {kRound}, {kTap}, {kMap, XK_adiaeresis}, {kTap}, {kRound}},
         L"\u00F6\u00E4"},
        {"two characters typed before a round",
         {{kMap, XK_ccedilla}, {kTap}, {kMap, XK_ntilde}, {kTap}, {kRound}},
         L"\u00E7\u00F1"},
        {"a capital: Shift's level of the keymap of the press",
         {{kMap, XK_eacute}, {kShiftTap}, {kMap, NoSymbol}, {kRound}},
         L"\u00C9"},
        {"past Latin-1", {{kMap, 0x01000000 + 0x20AC}, {kTap}, {kMap, NoSymbol}, {kRound}}, L"\u20AC"},
        {"nothing remapped: the layout's keys",
         {{kLetter, NoSymbol, 'x'}, {kRound}, {kLetter, NoSymbol, 'q'}},
         L"xq"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::wstring before = edit->GetWindowText();
        for (const Step& step : c.steps)
        {
            if (step.kind == kMap)
            {
                MapKey(spare, step.sym);
                // The watch has the change before anything else happens.
                ASSERT_TRUE(SettleX11Keymaps());
            }
            else if (step.kind == kRound)
            {
                Idle(1);
            }
            else
            {
                const KeyCode code = step.kind == kLetter ? letterCodes[size_t(step.letter - 'a')] : spare;
                if (step.kind == kShiftTap)
                    XTestFakeKeyEvent(dpy, shiftCode, True, CurrentTime);
                XTestFakeKeyEvent(dpy, code, True, CurrentTime);
                XTestFakeKeyEvent(dpy, code, False, CurrentTime);
                if (step.kind == kShiftTap)
                    XTestFakeKeyEvent(dpy, shiftCode, False, CurrentTime);
                XSync(dpy, False);
            }
        }
        MapKey(spare, NoSymbol);
        ASSERT_TRUE(SettleX11Keymaps());
        // A last key of the layout (no row types it): once it is typed, every key before it was read.
        XTestFakeKeyEvent(dpy, letterCodes['z' - 'a'], True, CurrentTime);
        XTestFakeKeyEvent(dpy, letterCodes['z' - 'a'], False, CurrentTime);
        XSync(dpy, False);
        EXPECT_TRUE(IdleUntil(
            [&]
            {
                const std::wstring now = edit->GetWindowText();
                return now.size() > before.size() && now.back() == L'z';
            }));
        EXPECT_EQ(Utf8(edit->GetWindowText()), Utf8(before + c.typed + L"z"));
    }
    // Keys pressed after a layout switched are read with the new layout.
    Layout({"-layout", "ru"});
    const std::wstring before = edit->GetWindowText();
    Press(letterCodes['g' - 'a']);
    EXPECT_TRUE(IdleUntil([&] { return edit->GetWindowText().size() > before.size(); }));
    EXPECT_EQ(Utf8(edit->GetWindowText()), Utf8(before + L"\u043F"));
    Layout({"-layout", "us"});
}

TEST_F(X11TextInput, TheCaretWalksMixedRightToLeftTextAsDrawnAndTheSelectionShows)
{
    const std::wstring text = L"abc \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 def";
    Load(text);
    if (HasFatalFailure())
        return;
    FocusEdit();
    if (HasFatalFailure())
        return;
    PressKey(XK_End);
    ASSERT_TRUE(IdleUntil(
        [&]
        { return edit->GetCaret() == int32_t(text.size()) && edit->GetSelStart() == edit->GetSelEnd(); }));
    const CRect r = edit->GetRectInHostWindow();
    const auto shot = [&] { return WindowScript::Capture(editor->HostWindow()); };
    WindowScript::Image before = shot();
    std::vector<int32_t> caretColumns;
    for (size_t step = 0; step < text.size(); ++step)
    {
        const int32_t caret = edit->GetCaret();
        PressKey(XK_Left);
        ASSERT_TRUE(IdleUntil([&] { return edit->GetCaret() != caret; })) << "step " << step;
        ASSERT_EQ(DifferingOnScreen(editor->HostWindow()), 0u) << "the screen shows the editor's picture";
        const WindowScript::Image after = shot();
        // Only the caret moved: the old column and the new one differ, the text is drawn as it was.
        std::vector<int32_t> changed;
        for (int32_t x = r.left; x < r.right; ++x)
        {
            for (int32_t y = r.top; y < r.bottom; ++y)
            {
                if (before.At(x, y) != after.At(x, y))
                {
                    changed.push_back(x);
                    break;
                }
            }
        }
        EXPECT_LE(changed.size(), 2u) << "step " << step << ": the text was not redrawn";
        ASSERT_FALSE(changed.empty()) << "step " << step << ": the caret moved";
        caretColumns.push_back(changed.front());
        before = after;
    }
    EXPECT_TRUE(std::is_sorted(caretColumns.rbegin(), caretColumns.rend()))
        << "Left moves the caret leftwards through the right-to-left words";
    EXPECT_EQ(edit->GetCaret(), 0) << "at the drawn left end, the text's start";
    EXPECT_EQ(edit->GetWindowText(), text) << "moving the caret changed no character";

    // Shift+End selects everything: it shows on the screen, in the editor's picture.
    PressKey(XK_End, shiftCode);
    EXPECT_TRUE(IdleUntil([&] { return edit->GetSelEnd() == int32_t(text.size()); }));
    EXPECT_EQ(edit->GetSelStart(), 0);
    EXPECT_EQ(edit->GetSelEnd(), int32_t(text.size()));
    EXPECT_EQ(DifferingOnScreen(editor->HostWindow()), 0u);
    const WindowScript::Image selected = shot();
    size_t highlighted = 0;
    for (int32_t x = r.left; x < r.right; ++x)
        for (int32_t y = r.top; y < r.bottom; ++y)
            highlighted += selected.At(x, y) == kHighlight ? 1 : 0;
    EXPECT_GT(highlighted, 100u) << "the selection shows";
    PressKey(XK_Tab);
    EXPECT_EQ(entry->GetValueText(0), text) << "the stored value is as it was";
}

TEST_F(X11TextInput, PasteFromAnotherProgramReachesTheInstanceThatAskedInAnyScript)
{
    if (!HasProgram("xclip"))
        GTEST_SKIP() << "xclip is missing (tools/setup-deps.sh installs it)";
    Load(L"one");
    if (HasFatalFailure())
        return;
    // Another program holds the clipboard: Hebrew, Japanese and a second line the entry leaves out.
    const std::wstring pasted = L"\u05E9\u05DC\u05D5\u05DD \u65E5\u672C";
    pid_t xclip = 0;
    ASSERT_TRUE(RunProgram({"xclip", "-selection", "clipboard", "-loops", "2"},
                           Utf8(pasted) + "\nsecond line", false, &xclip));
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    EXPECT_TRUE(IdleUntil([&] { return XGetSelectionOwner(dpy, clipboard) != 0; }))
        << "xclip holds the clipboard";

    FocusEdit();
    if (HasFatalFailure())
        return;
    PressKey(XK_End);
    PressKey(XK_v, controlCode);
    EXPECT_TRUE(IdleUntil([&] { return edit->GetWindowText() == L"one" + pasted; }))
        << Utf8(edit->GetWindowText());
    PressKey(XK_Return);
    EXPECT_TRUE(IdleUntil([&] { return entry->GetValueText(0) == L"one" + pasted; }));
    EXPECT_EQ(DifferingOnScreen(editor->HostWindow()), 0u);

    // A second instance of the same plug-in file, in a window of its own: Shift+Insert there, its whole
    // text selected by the focus, replaces it, and the first instance takes nothing.
    second = std::make_unique<PluginUnderTest>(*file);
    AEffect* secondEffect = (*second)->getAeffect();
    const XWindowId secondParent = NewHostWindow(330, 40, 300, 100);
    ASSERT_NE(secondParent, 0u);
    ASSERT_EQ(
        secondEffect->dispatcher(secondEffect, effEditOpen, 0, 0, reinterpret_cast<void*>(secondParent), 0),
        1);
    auto* secondEditor = dynamic_cast<kv_vst_editor*>((*second)->getEditor());
    ASSERT_NE(secondEditor, nullptr);
    const std::vector<CMyEdit*> secondEdits = FindVisuals<CMyEdit>(&secondEditor->View());
    ASSERT_EQ(secondEdits.size(), 1u);
    CMyEdit* secondEdit = secondEdits[0];
    const CRect at = secondEdit->GetRectInHostWindow();
    int secondX = 0;
    int secondY = 0;
    XvfbDisplay::ScreenPlace(dpy, secondParent, secondX, secondY);
    for (int attempt = 0; attempt < 3 && ::GetFocus() != secondEdit->GetWindow(); ++attempt)
    {
        MovePointer(secondX + (at.left + at.right) / 2, secondY + (at.top + at.bottom) / 2);
        Button(1, true);
        Button(1, false);
        IdleUntil([&] { return ::GetFocus() == secondEdit->GetWindow(); });
    }
    ASSERT_EQ(::GetFocus(), secondEdit->GetWindow()) << "the click gave the second entry the focus";
    XTestFakeKeyEvent(dpy, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Insert), True, CurrentTime);
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Insert), False, CurrentTime);
    XTestFakeKeyEvent(dpy, shiftCode, False, CurrentTime);
    XSync(dpy, False);
    EXPECT_TRUE(IdleUntil([&] { return secondEdit->GetWindowText() == pasted; }))
        << Utf8(secondEdit->GetWindowText());
    EXPECT_EQ(edit->GetWindowText(), L"one" + pasted) << "the first instance took nothing more";
    int status = 0;
    EXPECT_TRUE(IdleUntil([&] { return ::waitpid(xclip, &status, WNOHANG) == xclip; }))
        << "xclip answered both requests and ended";

    // Nothing holds the clipboard now: a paste changes nothing and holds nothing up.
    XTestFakeKeyEvent(dpy, controlCode, True, CurrentTime);
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_v), True, CurrentTime);
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_v), False, CurrentTime);
    XTestFakeKeyEvent(dpy, controlCode, False, CurrentTime);
    XSync(dpy, False);
    Idle(3);
    EXPECT_EQ(secondEdit->GetWindowText(), pasted);

    // A program that only selected text (PRIMARY, no CLIPBOARD) gives it to a paste too.
    ASSERT_TRUE(RunProgram({"xclip", "-selection", "primary", "-loops", "1"}, Utf8(kPrivet), false, &xclip));
    EXPECT_TRUE(IdleUntil([&] { return XGetSelectionOwner(dpy, XA_PRIMARY) != 0; }));
    XTestFakeKeyEvent(dpy, controlCode, True, CurrentTime);
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_v), True, CurrentTime);
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_v), False, CurrentTime);
    XTestFakeKeyEvent(dpy, controlCode, False, CurrentTime);
    XSync(dpy, False);
    EXPECT_TRUE(IdleUntil([&] { return secondEdit->GetWindowText() == pasted + kPrivet; }))
        << Utf8(secondEdit->GetWindowText());
    EXPECT_TRUE(IdleUntil([&] { return ::waitpid(xclip, &status, WNOHANG) == xclip; }));
    secondEffect->dispatcher(secondEffect, effEditClose, 0, 0, nullptr, 0);
    XDestroyWindow(dpy, secondParent);
}
#endif
