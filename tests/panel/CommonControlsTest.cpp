/*
 * Tests the controls at two levels. The CommonControls tests mostly call a control's own press,
 * key and tracking methods with a client size, then check the return value and the state left
 * behind; one test paints the controls through small windows and compares the capture with a
 * stored picture, and two check how X11 keys are translated. The ModalDialogs tests go through
 * CDialog::Open: an answer queued beforehand runs inside that call, so what must outlive the
 * dialog is written to an object outside it. The event pump and the raiser are set globally, so
 * the test that installs them also clears them.
 */
#include "platform/windows/CommonControls.h"
#include "platform/windows/Dialog.h"
#include "platform/windows/X11Presenter.h"

#include "ReferenceImage.h"
#include "support/TypedKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// The common controls the project draws itself (their default behaviour and their look), and modal
// dialogs made of them, answered by scripts.

namespace
{
constexpr uint32_t kUp = 0x26;
constexpr uint32_t kDown = 0x28;
constexpr uint32_t kEscape = 0x1B;

// Adds the texts in the order given, so a text's place in the braces is its index in the list.
ListEntries Filled(std::initializer_list<const wchar_t*> texts)
{
    ListEntries list;
    for (const wchar_t* t : texts)
        list.AddString(t);
    return list;
}
} // namespace

// The height of 32 is three rows of 10 and two pixels over. A press at y 15 falls in row 1; y 65
// would be row 6, one past the last of the six rows, so it must leave the selection at -1.
TEST(CommonControls, ListBoxPressesAndKeysMoveTheSelection)
{
    CListBox list;
    list.SetItemHeight(10);
    for (int i = 0; i < 6; ++i)
        list.AddString(L"row " + std::to_wstring(i));
    const CSize client{80, 32}; // three rows
    EXPECT_EQ(list.GetCurSel(), -1);
    EXPECT_FALSE(list.DefaultPress(5, 65, client)) << "below the last row nothing is chosen";

    // y, or key; the selection after; whether it changed; the top row after.
    const struct
    {
        int32_t y;
        // Zero marks the step as a press at y. Any other value is sent as a key, and y is then
        // just a filler of -1.
        uint32_t key;
        int32_t selection;
        bool changed;
        int32_t top;
    } steps[] = {
        {15, 0, 1, true, 0},                              // a press on the second row
        {15, 0, 1, false, 0},                             // the same row again
        {-1, kDown, 2, true, 0},                          // down
        {-1, kDown, 3, true, 1},                          // down past the last shown row scrolls
        {-1, 0x23, 5, true, 3},                           // End
        {-1, kDown, 5, false, 3}, {-1, 0x24, 0, true, 0}, // Home
        {-1, kUp, 0, false, 0},
    };
    // The steps share one list, so each starts from the selection and scroll position the step
    // before left; reordering them changes the expected values. The list scrolls just far enough
    // to show the selection: with three rows visible, row 3 needs top row 1, and row 5 needs top
    // row 3.
    for (const auto& s : steps)
    {
        const bool changed = s.key ? list.DefaultKey(s.key, client) : list.DefaultPress(5, s.y, client);
        EXPECT_EQ(changed, s.changed) << s.y << " " << s.key;
        EXPECT_EQ(list.GetCurSel(), s.selection) << s.y << " " << s.key;
        EXPECT_EQ(list.GetTopIndex(), s.top) << s.y << " " << s.key;
    }
}

// Covers the storage behind the list controls without any geometry. An index equal to the count is
// already outside: with two entries, index 2 is refused just as -1 is. Reading a text outside the
// list gives an empty string instead of an error code.
TEST(CommonControls, ListEntriesKeepDataAndRefuseIndexesOutsideTheList)
{
    ListEntries list = Filled({L"a", L"b"});
    EXPECT_EQ(list.SetItemData(1, 42), 0);
    EXPECT_EQ(list.FindItemData(42), 1);
    EXPECT_EQ(list.SetItemData(2, 1), ListEntries::kError);
    EXPECT_EQ(list.GetItemData(-1), ListEntries::kError);
    EXPECT_EQ(list.GetText(5), L"");
    EXPECT_EQ(list.SetCurSel(1), 1);
    // Unlike a refused SetItemData, this failure changes state: the selection made on the line
    // before is lost.
    EXPECT_EQ(list.SetCurSel(2), ListEntries::kError);
    EXPECT_EQ(list.GetCurSel(), -1) << "an index outside clears the selection";
    // Something must be selected again first, or the -1 after ResetContent would prove nothing.
    list.SetCurSel(0);
    list.ResetContent();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCurSel(), -1);
}

// The combo is driven as one area holding the field and, below it, the dropped list, so the client
// is 20 for the field plus 32 for three rows and their border. Presses use the coordinates of that
// whole area: y 10 is the field, and y 46 is 25 pixels into the rows, which is row 2.
TEST(CommonControls, ComboBoxDropsChoosesAndClosesWithoutAChoice)
{
    CComboBox combo;
    combo.SetFieldHeight(20);
    combo.SetItemHeight(10);
    for (const wchar_t* t : {L"one", L"two", L"three"})
        combo.AddString(t);
    combo.SetCurSel(0);
    const CSize client{60, 20 + 3 * 10 + 2};
    using O = CComboBox::Outcome;

    EXPECT_EQ(combo.DefaultPress(10, 10, client), O::toggled);
    EXPECT_TRUE(combo.GetDroppedState());
    EXPECT_EQ(combo.DroppedHeight(), 52);
    // The rows start one pixel below the field: row 2 is at 21 + 20 ... 30.
    EXPECT_EQ(combo.DefaultPress(10, 21 + 25, client), O::selectionChanged);
    EXPECT_EQ(combo.GetCurSel(), 2);
    EXPECT_FALSE(combo.GetDroppedState());

    // Three ways to close the list that keep row 2 chosen. Each reports toggled, so a caller can
    // tell a mere close from a new choice, even when the press landed on a row.
    const struct
    {
        int32_t x, y;
        O outcome;
    } closing[] = {
        {10, 21 + 25, O::toggled}, // the chosen row again: no change
        {10, 10, O::toggled},      // the field
        {200, 10, O::toggled},     // outside
    };
    for (const auto& c : closing)
    {
        // Each round needs the list open first, since the press under test would otherwise open it
        // or do nothing. That is why the next check is an ASSERT.
        combo.DefaultPress(10, 10, client);
        ASSERT_TRUE(combo.GetDroppedState());
        EXPECT_EQ(combo.DefaultPress(c.x, c.y, client), c.outcome) << c.x << "," << c.y;
        EXPECT_FALSE(combo.GetDroppedState());
        EXPECT_EQ(combo.GetCurSel(), 2);
    }
    EXPECT_EQ(combo.DefaultPress(200, 10, client), O::nothing) << "closed, a press outside does nothing";

    // A closed combo still takes the arrow keys and changes its selection without dropping, here
    // from row 2 to row 1. Escape, by contrast, has an effect just while the list is down.
    EXPECT_EQ(combo.DefaultKey(kUp), O::selectionChanged);
    EXPECT_EQ(combo.GetCurSel(), 1);
    EXPECT_EQ(combo.DefaultKey(kEscape), O::nothing);
    combo.ShowDropDown(true);
    EXPECT_EQ(combo.DefaultKey(kEscape), O::toggled);
    EXPECT_FALSE(combo.GetDroppedState());
}

// A click takes a press and a release that both fall inside. While the button is tracked, its
// pushed look follows the pointer, so IsPushed can be false before the release comes. The return
// values differ in meaning: from TrackRelease and DefaultKeyUp, true means a click.
TEST(CommonControls, ButtonClicksOnlyWhenReleasedInside)
{
    const CSize client{40, 20};
    CButton button;
    EXPECT_TRUE(button.TrackPress(5, 5, client));
    EXPECT_TRUE(button.IsPushed());
    EXPECT_TRUE(button.TrackMove(50, 5, client)) << "dragged off, it pops up";
    EXPECT_FALSE(button.IsPushed());
    EXPECT_FALSE(button.TrackRelease(50, 5, client)) << "released outside: no click";

    button.TrackPress(5, 5, client);
    // In a client of 40 by 20, the point 39, 19 is the last pixel that still counts as inside.
    EXPECT_TRUE(button.TrackRelease(39, 19, client));
    EXPECT_FALSE(button.IsPushed());
    EXPECT_FALSE(button.TrackRelease(5, 5, client)) << "a release without a press is no click";

    // Space clicks when it comes up, not when it goes down. Held keys repeat their key-down, so
    // the second one must report no change, and a second key-up finds nothing pushed. Return is
    // left unhandled here; in a dialog it presses the default button.
    EXPECT_TRUE(button.DefaultKeyDown(VK_SPACE));
    EXPECT_FALSE(button.DefaultKeyDown(VK_SPACE)) << "a repeat pushes nothing more";
    EXPECT_TRUE(button.DefaultKeyUp(VK_SPACE));
    EXPECT_FALSE(button.DefaultKeyUp(VK_SPACE));
    EXPECT_FALSE(button.DefaultKeyDown(VK_RETURN));
}

// The buddy's text is the up-down's real position: stepping writes the number there, and GetPos
// reads it back, so typed text counts at once.
TEST(CommonControls, UpDownStepsInsideItsRangeAndReadsItsBuddy)
{
    CEdit buddy;
    CSpinButtonCtrl spin;
    spin.SetBuddy(&buddy);
    // The limits are sorted to 1 and 10, so the upper half still steps towards the larger number.
    spin.SetRange(10, 1); // either order
    spin.SetPos(5);
    EXPECT_EQ(buddy.GetWindowText(), L"5");
    const CSize client{12, 20};
    EXPECT_TRUE(spin.DefaultPress(5, 2, client)) << "upper half steps up";
    EXPECT_EQ(spin.GetPos(), 6);
    EXPECT_TRUE(spin.DefaultPress(5, 15, client));
    EXPECT_EQ(buddy.GetWindowText(), L"5");

    // What the buddy holds when it was typed into.
    const struct
    {
        const wchar_t* typed;
        int32_t pos;
    } typed[] = {{L"8", 8}, {L"99", 10}, {L"-4", 1}, {L"x", 5}, {L"", 5}};
    for (const auto& t : typed)
    {
        buddy.SetWindowText(t.typed);
        EXPECT_EQ(spin.GetPos(), t.pos) << t.typed;
    }
    // The step must start from the typed 10 and not from the remembered 5, which would leave room
    // to go up.
    buddy.SetWindowText(L"10");
    EXPECT_FALSE(spin.DefaultKey(kUp)) << "at the top";
    EXPECT_TRUE(spin.DefaultKey(kDown));
    EXPECT_EQ(buddy.GetWindowText(), L"9");
    EXPECT_FALSE(spin.DefaultPress(5, 25, client)) << "outside";
}

namespace
{
// A child window that draws whatever the test gives it.
class Drawn : public WindowClient
{
public:
    // The function often captures controls by reference, so those must live as long as this window
    // can be painted.
    explicit Drawn(std::function<void(CDC&, const CRect&)> draw) : m_draw(std::move(draw)) {}
    // PaintThroughDc takes a plain function and a pointer, so the lambda it gets cannot capture
    // anything; the object and the client rect travel through that pointer instead. The context is
    // a local, valid until OnPaint returns. The rect starts at 0, 0 because each control draws in
    // its own window's coordinates.
    void OnPaint(Window& window, WindowPaint& paint) override
    {
        const KvRect r = window.ClientRect();
        struct Context
        {
            const Drawn* self;
            CRect client;
        } context{this, CRect{0, 0, r.Width(), r.Height()}};
        PaintThroughDc(
            paint, r.Width(), r.Height(),
            [](CDC& dc, const void* p)
            {
                const auto* c = static_cast<const Context*>(p);
                c->self->m_draw(dc, c->client);
            },
            &context);
    }

private:
    std::function<void(CDC&, const CRect&)> m_draw;
};
} // namespace

// Puts each control into a fixed state, gives it a child window of one top-level window, then
// captures them all in a single picture. Moving a rect or changing a state here changes the
// picture that is compared with the reference.
TEST(CommonControls, PicturesOfEachKind)
{
    CFont font;
    font.CreateFont(-11, FW_NORMAL, false, false, L"MS Shell Dlg");
    CComboBox closed;
    CComboBox dropped;
    for (CComboBox* c : {&closed, &dropped})
    {
        c->SetFont(&font);
        c->SetFieldHeight(21);
        for (const wchar_t* t : {L"Sine", L"Saw", L"Square"})
            c->AddString(t);
        c->SetCurSel(1);
    }
    dropped.ShowDropDown(true);
    CButton button;
    button.SetFont(&font);
    button.SetWindowText(L"OK");
    CButton pushed;
    pushed.SetFont(&font);
    pushed.SetWindowText(L"Cancel");
    const CSize buttonSize{60, 22};
    // A press with no release leaves the button down, which is how the pushed look gets into the
    // picture. The second bitmap button is treated the same way.
    pushed.TrackPress(3, 3, buttonSize);
    // A 21 x 21 picture: a dark ring on light, and its pushed form inverted.
    std::vector<uint32_t> up(21 * 21, 0xE0E0E0);
    std::vector<uint32_t> down(21 * 21, 0x202020);
    // A pixel belongs to the ring when its squared distance from the centre 10, 10 lies between 38
    // and 60, a radius of about 6.2 to 7.7. Pixel 17, 10 gives 49 and is coloured; the centre
    // gives 0 and keeps the background.
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x)
            if (std::abs((x - 10) * (x - 10) + (y - 10) * (y - 10) - 49) < 12)
            {
                up[size_t(y * 21 + x)] = 0x203080;
                down[size_t(y * 21 + x)] = 0xE0D070;
            }
    CBitmapButton bitmapUp;
    // Both bitmap buttons get the same pair of pictures, so the difference between them in the
    // capture comes from the tracked press alone.
    bitmapUp.LoadBitmaps(up.data(), down.data(), 21, 21);
    CBitmapButton bitmapDown;
    bitmapDown.LoadBitmaps(up.data(), down.data(), 21, 21);
    bitmapDown.TrackPress(1, 1, {21, 21});
    CListBox list;
    list.SetFont(&font);
    list.SetItemHeight(14);
    for (const wchar_t* t : {L"<none>", L"CC", L"RPN", L"NRPN", L"SYSEX"})
        list.AddString(t);
    // Row 3 is the fourth row and the last that fits whole: four rows of 14 and the border take 58
    // of the window's 66 pixels, and a fifth would need 72.
    list.SetCurSel(3);
    CEdit edit;
    edit.SetFont(&font);
    edit.SetWindowText(L"1000");
    CSpinButtonCtrl spin;
    CStatic label;
    label.SetFont(&font);
    label.SetWindowText(L"To range");

    Window* top = Window::CreateTopLevel({220, 150}, nullptr);
    // The windows are handed raw pointers to these clients. Holding each through a unique_ptr
    // keeps its address fixed while the vector grows.
    std::vector<std::unique_ptr<Drawn>> clients;
    const auto place = [&](KvRect rect, std::function<void(CDC&, const CRect&)> draw)
    {
        clients.push_back(std::make_unique<Drawn>(std::move(draw)));
        Window::Create(top, rect, clients.back().get(), 0);
    };
    // The background covers the whole top-level window and has to be created first, so that the
    // controls placed later lie over it.
    place({0, 0, 220, 150}, [](CDC& dc, const CRect& r) { dc.FillSolidRect(r, RGB(0xF0, 0xF0, 0xF0)); });
    place({8, 8, 98, 29}, [&](CDC& dc, const CRect& r) { closed.Draw(dc, r, false); });
    place({8, 36, 98, 36 + dropped.DroppedHeight()},
          [&](CDC& dc, const CRect& r) { dropped.Draw(dc, r, true); });
    place({110, 8, 170, 30}, [&](CDC& dc, const CRect& r) { button.Draw(dc, r, true); });
    place({110, 36, 170, 58}, [&](CDC& dc, const CRect& r) { pushed.Draw(dc, r, false); });
    place({178, 8, 199, 29}, [&](CDC& dc, const CRect& r) { bitmapUp.Draw(dc, r, false); });
    place({178, 36, 199, 57}, [&](CDC& dc, const CRect& r) { bitmapDown.Draw(dc, r, false); });
    place({110, 66, 210, 132}, [&](CDC& dc, const CRect& r) { list.Draw(dc, r, true); });
    place({8, 124, 48, 144}, [&](CDC& dc, const CRect& r) { edit.Draw(dc, r); });
    place({48, 124, 60, 144}, [&](CDC& dc, const CRect& r) { spin.Draw(dc, r); });
    place({8, 106, 98, 120}, [&](CDC& dc, const CRect& r) { label.Draw(dc, r); });
    const WindowScript::Image picture = WindowScript::Capture(top);
    EXPECT_TRUE(reference_image::Matches(picture, "common_controls", 0.03));
    // Geometry: the closed field's border and the list's frame sit where their rects say.
    EXPECT_EQ(picture.At(8, 8), 0x00A0A0A0u);
    // The right and bottom of a rect are exclusive, so a list placed up to 210, 132 has its corner
    // pixel at 209, 131.
    EXPECT_EQ(picture.At(209, 131), 0x00A0A0A0u);
    // The windows go while their clients are still in scope; the clients vector is freed after
    // this, at the end of the test.
    Window::Destroy(top);
}

// A translated key has two independent parts: the virtual key for the key-down, and the characters
// to type. Caret keys have just the first, accented letters just the second, plain letters both.
// The point shows why they are kept apart: its character code 0x2E is also VK_DELETE, so passing
// it on as a virtual key would delete text.
TEST(CommonControls, X11KeysBecomeTheVirtualKeysAndCharactersTheControlsRead)
{
    const struct
    {
        unsigned long keysym;
        const char* text; // UTF-8, as the lookup gives it
        uint32_t virtualKey;
        // UTF-32 holds a character outside the BMP as one element, whatever the width of wchar_t.
        std::u32string characters;
    } cases[] = {
        {0xFF51, "", VK_LEFT, U""},
        {0xFF53, "", VK_RIGHT, U""},
        {0xFF52, "", VK_UP, U""},
        {0xFF54, "", VK_DOWN, U""},
        {0xFF50, "", VK_HOME, U""},
        {0xFF57, "", VK_END, U""},
        {0xFF55, "", VK_PRIOR, U""},
        {0xFF56, "", VK_NEXT, U""},
        {0xFFFF, "\x7f", VK_DELETE, U""},
        {0xFF63, "", VK_INSERT, U""},
        {0xFF96, "", VK_LEFT, U""},
        {0xFF9F, "", VK_DELETE, U""},
        {0xFF9B, "", VK_NEXT, U""}, // keypad
        {0xFF09, "\t", VK_TAB, U"\t"},
        {0xFE20, "", VK_TAB, U"\t"},
        {0xFF0D, "\r", VK_RETURN, U"\r"},
        {0xFF08, "\b", VK_BACK, U"\b"},
        {0xFF1B, "\x1b", VK_ESCAPE, U"\x1b"},
        {'a', "a", 'A', U"a"},
        {'Q', "Q", 'Q', U"Q"},
        {'7', "7", '7', U"7"},
        {' ', " ", VK_SPACE, U" "},
        // Characters whose codes equal caret keys or Delete carry no virtual key.
        {'%', "%", 0, U"%"},
        {'.', ".", 0, U"."},
        {'$', "$", 0, U"$"},
        {0xFFE1, "", 0, U""}, // Shift alone
        // Ctrl+V is the V key, whatever control character it types.
        {'v', "\x16", 'V', U"\x16"},
        // Text of more than one byte: Latin-1 in a UTF-8 locale, other scripts, past the BMP.
        {0xE9, "\xC3\xA9", 0, U"\u00E9"},
        {0xCF9, "\xD7\xA9", 0, U"\u05E9"},                 // hebrew_shin
        {0x6D1, "\xD1\x8F", 0, U"\u044F"},                 // Cyrillic_ya
        {0x10065E5, "\xE6\x97\xA5", 0, U"\u65E5"},         // a Unicode keysym
        {0x101F600, "\xF0\x9F\x98\x80", 0, U"\U0001F600"}, // outside the BMP
        // An input method's commit: several characters and no key.
        {0, "\xE6\x97\xA5\xE6\x9C\xAC", 0, U"\u65E5\u672C"},
        {0, "\xC3\xA9", 0, U"\u00E9"}, // a composed character
        // Bytes that are no UTF-8 are dropped: cut short, overlong, a surrogate, a stray continuation.
        {0, "\xC3", 0, U""},
        {0, "\xC0\xAF", 0, U""},
        {0, "\xED\xA0\x80x", 'X', U"x"},
        {0, "\x80y", 'Y', U"y"},
    };
    for (const auto& c : cases)
    {
        // The length is counted up to the terminating zero, so keys without text pass 0. In the
        // last two rows the keysym is 0, yet a virtual key is expected: it comes from the letter
        // that survives once the bad bytes are dropped.
        const X11KeyTranslation t = TranslateX11Key(c.keysym, c.text, int(std::strlen(c.text)));
        EXPECT_EQ(t.virtualKey, c.virtualKey) << std::hex << c.keysym << " " << c.text;
        EXPECT_TRUE(t.characters == c.characters) << std::hex << c.keysym << " " << c.text;
    }
}

#if __has_include(<X11/Xlib.h>)
// Built where the Xlib header is found. Latin-1 keysyms equal their character, and Unicode keysyms
// carry the code point above 0x1000000, so 0x10065E5 gives 0x65E5. The older script keysyms have
// numbers of their own, such as 0x6C1 for 0x430. Keys that type nothing, such as Shift, give 0.
TEST(CommonControls, KeysymsOfEveryScriptTypeTheirCharacters)
{
    // Where no input method reads a key, its keysym alone names the character.
    const struct
    {
        unsigned long keysym;
        uint32_t character;
    } cases[] = {
        {'a', 'a'},           {0xE9, 0xE9},   {0xCE0, 0x5D0},      {0xCF9, 0x5E9}, // hebrew_aleph, shin
        {0x6C1, 0x430},       {0x6FE, 0x427}, {0x7E1, 0x3B1},      {0x5C7, 0x627}, // Cyrillic, Greek, Arabic
        {0x4B1, 0x30A2},      {0xFFB1, '1'},  {0x10065E5, 0x65E5},         // katakana, keypad, Unicode
        {0x101F600, 0x1F600}, {0xFFE1, 0},    {0xFF51, 0},         {0, 0}, // Shift, Left, none
    };
    for (const auto& c : cases)
        EXPECT_EQ(X11KeysymToUnicode(c.keysym), c.character) << std::hex << c.keysym;
}
#endif

// Sends the same keys to both controls. The trackbar's default page is 20 for this range of 100,
// and the third Page Down stops at 100 instead of 110. The list keeps one row in view when paging,
// so four visible rows move the selection 0, 3, 6, 9. At either end a further page changes
// nothing.
TEST(CommonControls, PageAndEndKeysMoveTrackbarAndListBox)
{
    CSliderCtrl trackbar;
    trackbar.SetRange(0, 100);
    trackbar.SetPos(50);
    CListBox list;
    list.SetItemHeight(10);
    for (int i = 0; i < 20; ++i)
        list.AddString(L"row");
    const CSize client{80, 42}; // four rows: a page moves three
    list.SetCurSel(0);
    const struct
    {
        uint32_t key;
        int32_t trackbarPos;
        int32_t listSelection;
    } steps[] = {
        {VK_NEXT, 70, 3},  {VK_NEXT, 90, 6},   {VK_NEXT, 100, 9}, {VK_PRIOR, 80, 6},
        {VK_END, 100, 19}, {VK_NEXT, 100, 19}, {VK_HOME, 0, 0},   {VK_PRIOR, 0, 0},
    };
    for (const auto& s : steps)
    {
        trackbar.DefaultKey(s.key);
        list.DefaultKey(s.key, client);
        EXPECT_EQ(trackbar.GetPos(), s.trackbarPos) << s.key;
        EXPECT_EQ(list.GetCurSel(), s.listSelection) << s.key;
    }
    EXPECT_LE(list.GetTopIndex(), 0);
}

// The steps run on one edit box, each from the text and caret the previous one left. An outcome of
// nothing means the key had no effect, as with Right at the end of the text or Left at its start.
TEST(CommonControls, EditCaretKeysAndDelete)
{
    CEdit edit;
    edit.SetWindowText(L"abcd");
    // An end of -1 means the end of the text, so everything is selected before the first key.
    edit.SetSel(0, -1);
    using O = CEdit::KeyOutcome;
    const struct
    {
        uint32_t key;
        O outcome;
        const wchar_t* text;
        int32_t caret;
    } steps[] = {
        {VK_RIGHT, O::caretMoved, L"abcd", 4}, // a selection collapses to its end
        {VK_RIGHT, O::nothing, L"abcd", 4},     {VK_DELETE, O::nothing, L"abcd", 4}, // nothing after
        {VK_HOME, O::caretMoved, L"abcd", 0},   {VK_LEFT, O::nothing, L"abcd", 0},
        {VK_DELETE, O::textChanged, L"bcd", 0}, {VK_END, O::caretMoved, L"bcd", 3},
        {VK_LEFT, O::caretMoved, L"bcd", 2},    {VK_DELETE, O::textChanged, L"bc", 2},
    };
    for (const auto& s : steps)
    {
        EXPECT_EQ(edit.DefaultKey(s.key), s.outcome) << s.key;
        EXPECT_EQ(edit.GetWindowText(), s.text) << s.key;
        // Start and end are both compared with the caret, which also proves that no selection is
        // left.
        EXPECT_EQ(edit.GetSelStart(), s.caret) << s.key;
        EXPECT_EQ(edit.GetSelEnd(), s.caret) << s.key;
    }
    edit.SetSel(0, 1);
    EXPECT_EQ(edit.DefaultKey(VK_DELETE), O::textChanged) << "Delete removes the selection";
    EXPECT_EQ(edit.GetWindowText(), L"c");
    // Read-only blocks changes but not caret movement. Home puts the caret before "c", so Delete
    // has a character to remove and its refusal comes from the read-only state.
    edit.SetReadOnly(true);
    EXPECT_EQ(edit.DefaultKey(VK_END), O::caretMoved);
    EXPECT_EQ(edit.DefaultKey(VK_HOME), O::caretMoved);
    EXPECT_EQ(edit.DefaultKey(VK_DELETE), O::nothing);
    EXPECT_EQ(edit.GetWindowText(), L"c");
}

// ------------------------------------------------------------------------------------ dialogs

namespace
{
// The order of the items carries meaning: Tab walks through them in this order, and an up-down
// takes the edit just before it as its buddy. The last value of an item is whether it starts
// visible, so list box 12 is hidden and skipped by Tab until a test shows it. The ids are the ones
// the tests below look controls up by.
DialogTemplate SmallTemplate()
{
    using K = DialogItemKind;
    DialogTemplate t;
    t.caption = L"Small";
    t.cx = 160;
    t.cy = 100;
    t.items = {
        {K::text, -1, L"Name", 7, 7, 40, 10, true},
        {K::edit, 10, L"", 50, 5, 60, 14, true},
        {K::upDown, 13, L"", 110, 5, 11, 14, true}, // the edit before it is its buddy
        {K::comboBox, 11, L"", 50, 25, 60, 60, true},
        {K::listBox, 12, L"", 7, 25, 40, 40, false},
        {K::defaultButton, IDOK, L"OK", 50, 80, 40, 14, true},
        {K::button, IDCANCEL, L"Cancel", 100, 80, 40, 14, true},
    };
    return t;
}

// What a dialog did before it went: the button that ended it and its controls' messages.
struct DialogOutcome
{
    // Stays 0 if neither OnOK nor OnCancel has run.
    int32_t result = 0;
    // Pairs of control id and notification code, in the order they arrived.
    std::vector<std::pair<int32_t, int32_t>> notes;
};

class SmallDialog : public CDialog
{
public:
    explicit SmallDialog(DialogOutcome* outcome = nullptr) : CDialog(SmallTemplate()), outcome(outcome) {}
    // Not owned, and may be null when a test does not need the record. It must outlive the dialog,
    // which writes to it until it ends.
    DialogOutcome* outcome;

protected:
    // Fills the combo with three rows, the first chosen, before any scripted answer runs. The
    // range of 0 to 9 bounds what the up-down can write into edit 10.
    bool OnInitDialog() override
    {
        for (const wchar_t* t : {L"red", L"green", L"blue"})
            GetComboBox(11)->AddString(t);
        GetComboBox(11)->SetCurSel(0);
        GetSpin(13)->SetRange(0, 9);
        return true;
    }
    // The result is recorded first, and the base class then ends the dialog. OnCancel keeps the
    // same order.
    void OnOK() override
    {
        if (outcome != nullptr)
            outcome->result = IDOK;
        CDialog::OnOK();
    }
    // Reached by Escape, and also when a dialog is cancelled because its answer left it open or
    // nothing could show it.
    void OnCancel() override
    {
        if (outcome != nullptr)
            outcome->result = IDCANCEL;
        CDialog::OnCancel();
    }
    void OnItemNotify(int32_t id, int32_t code) override
    {
        if (outcome != nullptr)
            outcome->notes.emplace_back(id, code);
    }
};

// Opens a small dialog as the plug-in does; the scripted answers queued drive it before this returns.
int32_t OpenAnswered(DialogOutcome& outcome)
{
    // Open takes ownership of the dialog, so the result has to be read from the outcome and not
    // from the dialog itself.
    CDialog::Open(std::make_unique<SmallDialog>(&outcome), nullptr);
    return outcome.result;
}

// Gives a point in the dialog's coordinates for scripted presses: halfway across, but 5 pixels
// below the top, which for the combo lies within its 21 pixel field.
KvPoint Centre(CDialog& dialog, int32_t id)
{
    const KvRect r = dialog.GetItemWindow(id)->Rect();
    return {(r.left + r.right) / 2, r.top + 5};
}
} // namespace

TEST(ModalDialogs, AScriptedAnswerDrivesTheControlsAndOkEndsTheLoop)
{
    DialogOutcome outcome;
    // The answer must be queued before Open, which runs it against the live dialog. The checks on
    // controls and windows sit inside it because the dialog is gone once Open returns.
    DialogScript::AnswerNext(
        [](CDialog& d)
        {
            auto& self = static_cast<SmallDialog&>(d);
            EXPECT_TRUE(self.IsOpen());
            EXPECT_EQ(self.GetComboBox(11)->GetCount(), 3);
            EXPECT_EQ(::GetFocus(), self.GetItemWindow(10)) << "the first tab stop has the focus";
            // Goes to the focused edit box and gives the up-down a number to count from later.
            typed_keys::Type('4');
            // Tab skips the hidden list box and the up-down: edit -> combo -> OK -> Cancel -> edit.
            typed_keys::Type(VK_TAB);
            EXPECT_EQ(::GetFocus(), self.GetItemWindow(11));
            typed_keys::Type(VK_TAB);
            typed_keys::Type(VK_TAB);
            EXPECT_EQ(::GetFocus(), self.GetItemWindow(IDCANCEL));
            // The extra argument holds Shift, so Tab goes backwards from Cancel to OK.
            typed_keys::Type(VK_TAB, true);
            EXPECT_EQ(::GetFocus(), self.GetItemWindow(IDOK));

            // The combo drops its list in a window of its own over what lies below it, and a row is
            // chosen with the mouse.
            const KvPoint field = Centre(self, 11);
            WindowScript::MouseDown(self.GetWindow(), field.x, field.y);
            EXPECT_TRUE(self.GetComboBox(11)->GetDroppedState());
            // Dropping leaves the combo's own window at the height of its field, since the rows
            // live in a separate top-level window.
            EXPECT_EQ(self.GetItemWindow(11)->Rect().Height(), 21);
            const std::vector<Window*> tops = Window::TopLevels();
            ASSERT_FALSE(tops.empty());
            EXPECT_EQ(tops.front()->Owner(), self.GetItemWindow(11)) << "the list in front of the dialog";
            EXPECT_EQ(tops.front()->Rect().Height(), self.GetComboBox(11)->ListHeight());
            const KvRect at = self.GetItemWindow(11)->Rect();
            // Measured from the combo's top: 21 for the field, 1 for the list's border, two rows
            // of 14, then 4 pixels into row 2.
            WindowScript::MouseDown(self.GetWindow(), at.left + 5, at.top + 21 + 1 + 2 * 14 + 4);
            EXPECT_EQ(self.GetComboBox(11)->GetCurSel(), 2);
            EXPECT_EQ(Window::TopLevels().front(), self.GetWindow()) << "closed again";
            EXPECT_EQ(::GetCapture(), nullptr);

            const KvRect spin = self.GetItemWindow(13)->Rect();
            // Three pixels down is in the upper half of the up-down, so the press counts up from
            // the typed 4.
            const KvPoint up{spin.left + 3, spin.top + 3};
            WindowScript::MouseDown(self.GetWindow(), up.x, up.y);
            EXPECT_EQ(self.GetDlgItemText(10), L"5") << "the up-down counts on from its buddy's number";

            // A press that is dragged off the button is no click.
            const KvPoint ok = Centre(self, IDOK);
            WindowScript::MouseDown(self.GetWindow(), ok.x, ok.y);
            // The point 1, 1 is far from the button, so the release ends the press without a click
            // and the dialog stays open.
            WindowScript::MouseUp(self.GetWindow(), 1, 1);
            EXPECT_TRUE(self.IsOpen());
            EXPECT_EQ(self.GetComboBox(11)->GetCount(), 3);
            WindowScript::MouseDown(self.GetWindow(), ok.x, ok.y);
            WindowScript::MouseUp(self.GetWindow(), ok.x, ok.y);
            EXPECT_FALSE(self.IsOpen());
        });
    EXPECT_EQ(OpenAnswered(outcome), IDOK);
    EXPECT_EQ(DialogScript::LastCaption(), L"Small");
    EXPECT_TRUE(CDialog::OpenDialogs().empty());
    EXPECT_EQ(Window::LiveCount(), 0u);
    EXPECT_EQ(::GetFocus(), nullptr);
    // One note for each action: the typed 4, Tab leaving the edit, the chosen row, and the
    // up-down's press. The number the up-down writes into its buddy adds no second EN_CHANGE, and
    // the OK click goes to OnOK without passing through OnItemNotify.
    EXPECT_EQ(outcome.notes,
              (std::vector<std::pair<int32_t, int32_t>>{
                  {10, EN_CHANGE}, {10, EN_KILLFOCUS}, {11, LBN_SELCHANGE}, {13, UDN_DELTAPOS}}));
}

// The keys are typed while the edit box has the focus, so they must reach the dialog from there
// and not need a button to be focused.
TEST(ModalDialogs, EscapeCancelsAndEnterPressesTheDefaultButton)
{
    const struct
    {
        uint32_t key;
        int32_t result;
    } cases[] = {{kEscape, IDCANCEL}, {VK_RETURN, IDOK}};
    for (const auto& c : cases)
    {
        DialogOutcome outcome;
        DialogScript::AnswerNext([&c](CDialog&) { typed_keys::Type(c.key); });
        EXPECT_EQ(OpenAnswered(outcome), c.result) << c.key;
    }
    // Enter while the combo is dropped only closes it.
    DialogOutcome outcome;
    DialogScript::AnswerNext(
        [](CDialog& d)
        {
            ::SetFocus(d.GetItemWindow(11));
            // Moves the selection with the list still closed; the list is then opened directly, so
            // that Enter meets a dropped combo.
            typed_keys::Down(kDown);
            d.GetComboBox(11)->ShowDropDown(true);
            typed_keys::Type(VK_RETURN);
            EXPECT_TRUE(d.IsOpen());
            EXPECT_FALSE(d.GetComboBox(11)->GetDroppedState());
        });
    EXPECT_EQ(OpenAnswered(outcome), IDCANCEL) << "left open by its answer, it is cancelled";
    // Confirms that each queued answer was used, so none is left to answer a dialog in a later
    // test.
    EXPECT_EQ(DialogScript::Pending(), 0u);
}

// Home puts the caret at 0, Delete turns "1000" into "000", End and Left put the caret at 2, and
// the point makes "00.0". If the point were taken for Delete, the result would be "00".
TEST(ModalDialogs, X11KeysEditTheFocusedEditBox)
{
    // As the presenter sends an X11 key: its key-down, then its character.
    const auto press = [](unsigned long keysym, const char* text)
    {
        // A key without a virtual key, such as the point, gets no key-up, since there is no key to
        // release.
        const X11KeyTranslation t = TranslateX11Key(keysym, text, int(std::strlen(text)));
        typed_keys::Press(t.virtualKey, t.characters);
        if (t.virtualKey != 0)
            typed_keys::Up(t.virtualKey);
    };
    DialogOutcome outcome;
    std::wstring typed;
    DialogScript::AnswerNext(
        [&](CDialog& d)
        {
            d.SetDlgItemText(10, L"1000");
            ::SetFocus(d.GetItemWindow(10));
            // Drops whatever the setup above reported, so the count at the end covers the pressed
            // keys alone.
            outcome.notes.clear();
            press(0xFF50, "");     // Home
            press(0xFFFF, "\x7f"); // Delete
            press(0xFF57, "");     // End
            press(0xFF51, "");     // Left
            press('.', ".");       // a character, not Delete
            // The text is copied out while the edit box still exists.
            typed = d.GetEdit(10)->GetWindowText();
            // Stands in for a click on OK and ends the dialog through OnOK.
            d.Notify(IDOK, BN_CLICKED);
        });
    EXPECT_EQ(OpenAnswered(outcome), IDOK);
    EXPECT_EQ(typed, L"00.0");
    const auto changes =
        std::count(outcome.notes.begin(), outcome.notes.end(), std::make_pair(10, int32_t(EN_CHANGE)));
    EXPECT_EQ(changes, 2) << "Delete and the typed point";
}

// A dialog opened without waiting: Open returns with it open, the rounds of the presenter's pump run it,
// its OK acts when pressed and it goes at the round after; asked again while open, the open one is raised
// and no second one opens; closing an instance's editor cancels only that instance's dialogs. A scripted
// answer, or no presenter at all (or one that cannot show it), ends it inside Open.
TEST(ModalDialogs, ADialogOpenedWithoutWaitingRunsInThePumpsRoundsUntilItEnds)
{
    // Counts cancels across all the dialogs of this test in one integer outside them, so the count
    // survives each dialog. It passes no outcome, leaving the base's pointer null.
    struct Counted : SmallDialog
    {
        explicit Counted(int& cancels) : cancels(cancels) {}
        void OnCancel() override
        {
            ++cancels;
            SmallDialog::OnCancel();
        }
        int& cancels;
    };
    int cancels = 0;
    CDialog::Open(std::make_unique<Counted>(cancels), nullptr);
    EXPECT_EQ(cancels, 1) << "nothing could show it";
    DialogScript::AcceptNext();
    CDialog::Open(std::make_unique<Counted>(cancels), nullptr);
    EXPECT_EQ(cancels, 1) << "answered by the script";
    EXPECT_TRUE(CDialog::OpenDialogs().empty());

    int rounds = 0;
    // The pump gets one dialog at a time and returns whether it is still open. The count rises
    // just in rounds that find the dialog open.
    SetModelessEventPump(
        [&rounds](CDialog& d)
        {
            rounds += d.IsOpen() ? 1 : 0;
            return d.IsOpen();
        });
    // Owners are told apart by address, so the equal values do not matter; the two variables stand
    // for two plug-in instances.
    const int first = 0;
    const int second = 0;
    CDialog::Open(std::make_unique<Counted>(cancels), &first);
    CDialog::Open(std::make_unique<Counted>(cancels), &second);
    ASSERT_EQ(CDialog::OpenDialogs().size(), 2u) << "both returned open";
    CDialog::PumpOpen();
    CDialog::PumpOpen();
    // Each of the two Opens runs one round to show its dialog, and each of the two PumpOpen calls
    // runs one round for both dialogs, so 2 + 4 = 6.
    EXPECT_EQ(rounds, 2 + 4) << "shown in Open, then a round each per pump";

    std::vector<CDialog*> raised;
    SetDialogRaiser([&raised](CDialog& d) { raised.push_back(&d); });
    CDialog* const firstShown = CDialog::OpenDialogs()[0];
    // The same owner already has a dialog open, so the new object is discarded: it is never pumped
    // and its OnCancel does not run, which the unchanged counts confirm.
    CDialog::Open(std::make_unique<Counted>(cancels), &first);
    EXPECT_EQ(raised, std::vector<CDialog*>{firstShown}) << "asked again, the open one comes to the front";
    EXPECT_EQ(CDialog::OpenDialogs().size(), 2u);
    EXPECT_EQ(rounds, 2 + 4) << "the second was never shown";
    EXPECT_EQ(cancels, 1);
    // The raiser holds a reference to the local vector, so it must not stay installed after this
    // test.
    SetDialogRaiser(nullptr);

    // Cancels the first owner's dialog at once, without a pump round, and leaves the second one
    // open.
    CDialog::EndOpen(&first);
    ASSERT_EQ(CDialog::OpenDialogs().size(), 1u);
    EXPECT_EQ(CDialog::OpenDialogs()[0]->Owner(), &second);
    EXPECT_EQ(cancels, 2);
    // The click marks the dialog as ended; the PumpOpen that follows is what removes it from the
    // open ones.
    CDialog::OpenDialogs()[0]->Notify(IDOK, BN_CLICKED);
    CDialog::PumpOpen();
    EXPECT_TRUE(CDialog::OpenDialogs().empty());
    EXPECT_EQ(cancels, 2) << "OK ended it";

    // A pump that returns false on the first round says the dialog cannot be shown, so Open
    // cancels it before returning. This also replaces the earlier pump, which refers to the local
    // count.
    SetModelessEventPump([](CDialog&) { return false; });
    DialogOutcome refused;
    EXPECT_EQ(OpenAnswered(refused), IDCANCEL) << "a presenter that cannot show it cancels it";
    // Later tests expect no pump, since an installed one would let an unanswered dialog stay open.
    SetModelessEventPump(nullptr);
    EXPECT_EQ(Window::LiveCount(), 0u) << "every dialog's window went";
}

// The picture is taken inside the answer, the one time the dialog's window exists. The list box
// hidden by the template is shown and filled first so that it appears too. The answer leaves the
// dialog open, so Open cancels it, and the outcome is not checked.
TEST(ModalDialogs, PictureOfADialog)
{
    DialogScript::AnswerNext(
        [](CDialog& d)
        {
            d.SetDlgItemText(10, L"42");
            d.ShowItem(12, true);
            d.GetListBox(12)->AddString(L"first");
            d.GetListBox(12)->AddString(L"second");
            d.GetListBox(12)->SetCurSel(1);
            EXPECT_TRUE(reference_image::Matches(WindowScript::Capture(d.GetWindow()), "dialog", 0.03));
        });
    DialogOutcome outcome;
    OpenAnswered(outcome);
}
