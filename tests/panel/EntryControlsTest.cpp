/*
 * Drives the entry controls on a scripted host window: mouse and key input goes in, and captured
 * pixels, pins, menus and editor windows are checked. The fixture builds skin, host, root and
 * view; its tests place controls on the view, set their pins as text, and show the root before
 * they capture or click. Variables that record what a control writes are attached to pins where
 * the number and order of writes matter. TearDown expects no window left over, so an editor that
 * fails to close is caught there too.
 */
#include "panel/CMyComboBox3.h"
#include "panel/ui_entry3.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "core/PinFlags.h"
#include "gui/ContextMenuBuilder.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "gui/WndOb.h"
#include "gui/variable.h"
#include "support/DropDownRows.h"
#include "support/TypedKeys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kEntryGround = 0x0000A0; // the "normal" category's background, 0x00RRGGBB

struct PinRow
{
    const wchar_t* name;
    int32_t direction;
    int32_t datatype;
    const wchar_t* defaultText;
};

// The index just past the rows and the index -1 must both answer false, so a pin added to a
// control without a row here fails just like a missing one.
void ExpectPins(bool (*describe)(int32_t, PinDescription*), const std::vector<PinRow>& rows)
{
    for (size_t i = 0; i < rows.size(); ++i)
    {
        PinDescription pin;
        ASSERT_TRUE(describe(int32_t(i), &pin)) << i;
        EXPECT_EQ(pin.name, rows[i].name) << i;
        EXPECT_EQ(int32_t(pin.direction), rows[i].direction) << i;
        EXPECT_EQ(pin.datatype, rows[i].datatype) << i;
        EXPECT_EQ(pin.defaultText, rows[i].defaultText) << i;
    }
    PinDescription pin;
    EXPECT_FALSE(describe(int32_t(rows.size()), &pin));
    EXPECT_FALSE(describe(-1, &pin));
}

std::vector<PinRow> ListPins()
{
    return {{L"Choice", 0, 8, L""},     {L"Item List", 0, 1, L""},     {L"Style", 0, 1, L"normal"},
            {L"Writeable", 0, 4, L"1"}, {L"Greyed", 0, 4, L""},        {L"Hint", 0, 1, L""},
            {L"Menu Items", 0, 1, L""}, {L"Menu Selection", 0, 8, L""}};
}

// Every value a control writes, in order, so that a pulse shows as its two writes.
class RecordedInt : public variable<int32_t, MetaData_none>
{
public:
    void SetFromControl(const int32_t& value, generic_control* control) override
    {
        // Recorded even when the value equals the current one, then passed to the base so that the
        // variable still takes it.
        written.push_back(value);
        variable<int32_t, MetaData_none>::SetFromControl(value, control);
    }
    std::vector<int32_t> written;
};

std::wstring ManyEntries(int count)
{
    std::wstring list;
    for (int i = 0; i < count; ++i)
    {
        list += (i ? L"," : L"") + std::wstring(L"e") + std::to_wstring(i);
    }
    return list;
}

// Every reading a second later, so that no two presses make a double click.
uint32_t SteppingClock()
{
    static uint32_t now = 0;
    return now += 1000;
}

class EntryControls : public ::testing::Test
{
protected:
    // The clock and the skin come first, since controls placed later name the skin's categories in
    // their Style pins. The view is handed to root by AddOwnedChild and covers the whole 120 x 90
    // panel from its corner, so control coordinates in the tests serve as host coordinates too.
    void SetUp() override
    {
        CVisualOb::SetClock(&SteppingClock);
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(L"default");
        auto normal = std::make_unique<SkinFontInfo>(L"normal", L"Arial", 12, RGB(255, 255, 255));
        normal->m_flags = 0;
        // RGB puts red in the lowest byte, while captured pixels are 0x00RRGGBB; this is the same
        // blue that kEntryGround writes as 0x0000A0.
        normal->m_background = int32_t(RGB(0, 0, 0xA0));
        skin->AddFont(std::move(normal));
        auto heading = std::make_unique<SkinFontInfo>(L"heading", L"Arial", 12, RGB(255, 255, 0));
        heading->m_flags = SkinFontInfo::kNoBackground | SkinFontInfo::kCentred;
        skin->AddFont(std::move(heading));
        SkinManager::Instance().AddSkin(std::move(skin));

        host = Window::CreateTopLevel({120, 90}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 120, 90});
        view->SetRect({0, 0, 120, 90});
    }
    // Takes the setup down from the inside out: hiding closes open editors, root goes with its
    // view, then the host it was made on, and the skin after them. The live count is taken when
    // all that is done, so a window that a control leaves behind fails the test.
    void TearDown() override
    {
        root->Hide();
        root.reset();
        Window::Destroy(host);
        SkinManager::Instance().DeleteAll();
        CVisualOb::SetClock(nullptr);
        EXPECT_EQ(Window::LiveCount(), 0u);
    }
    template<class T>
    T* Place(int32_t y, int32_t height = 20)
    {
        // The cast is unchecked, so T::CreateInstance must really make a T. The new control is
        // handed to the view; a test that places controls in a loop must take them out and delete
        // them itself, because RemoveChild does not delete.
        auto* object = static_cast<T*>(T::CreateInstance(nullptr));
        object->m_style.SetValueFromText(L"normal");
        object->m_writeable.SetValueFromText(L"1"); // the pin's default, as the module frame sets it
        view->AddChild(object);
        object->SetRect({0, y, 100, y + height});
        return object;
    }
    uint32_t At(const WindowScript::Image& image, int32_t x, int32_t y) { return image.At(x, y) & 0xFFFFFF; }
    // Right and bottom are exclusive, as in a Windows RECT: {3, 3, 97, 17} covers 94 x 14 pixels.
    // The result is the number of pixels that differ from the ground.
    int CountNot(const WindowScript::Image& image, const CRect& r, uint32_t ground)
    {
        int n = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                n += At(image, x, y) != ground ? 1 : 0;
        return n;
    }

    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* view = nullptr;
};
} // namespace

TEST(EntryControlPins, TablesListEveryPinInOrder)
{
    ExpectPins(&ui_text_entry3::GetPinDescription, {{L"Text", 0, 1, L""},
                                                    {L"Style", 0, 1, L"normal"},
                                                    {L"Multiline", 0, 4, L""},
                                                    {L"Writeable", 0, 4, L"1"},
                                                    {L"Greyed", 0, 4, L""},
                                                    {L"Hint", 0, 1, L""},
                                                    {L"Menu Items", 0, 1, L""},
                                                    {L"Menu Selection", 0, 8, L""},
                                                    {L"Mouse Down", 1, 4, L""}});
    ExpectPins(&ui_list_entry3::GetPinDescription, ListPins());
    std::vector<PinRow> popup = ListPins();
    // The popup has the list entry's eight pins first and its own two after them, so these must
    // stay at indices 8 and 9.
    popup.push_back({L"Heading", 0, 1, L"Menu"});
    popup.push_back({L"Momentary", 0, 4, L""});
    ExpectPins(&ui_menu_popup::GetPinDescription, popup);
}

TEST(EntryControlPins, IdentitiesNameTheModulesAndTheirMenuPaths)
{
    struct Case
    {
        void (*identify)(ModuleIdentity*);
        const char* id;
        const wchar_t* menuPath;
    };
    const Case cases[] = {
        {&ui_text_entry3::GetModuleIdentity, "TextEntry3", L"Sub-Controls/Text Entry3"},
        {&ui_list_entry3::GetModuleIdentity, "ListEntry3", L"Sub-Controls/List Entry3"},
        {&ui_menu_popup::GetModuleIdentity, "KV Popup Menu", L"Sub-Controls/Popup Menu"},
    };
    for (const Case& c : cases)
    {
        ModuleIdentity identity;
        c.identify(&identity);
        EXPECT_STREQ(identity.id, c.id);
        EXPECT_EQ(identity.menuPath, c.menuPath);
    }
}

TEST(EntryControlText, ChosenEntryIsTheOneWithThatValue)
{
    struct Case
    {
        const wchar_t* list;
        int32_t choice;
        const wchar_t* text;
    };
    // An entry without a number takes its position, counted from 0, so 1 finds "mid". Where
    // numbers are given the choice is matched to them and not to positions: 0 finds nothing in
    // "low=5,high=9".
    const Case cases[] = {
        {L"low,mid,high", 1, L"mid"},
        {L"low=5,high=9", 9, L"high"},
        {L"low=5,high=9", 0, L""}, // not in the list: nothing drawn
        {L"", 0, L""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(entry3::ChosenText(c.list, c.choice), c.text) << c.list << " " << c.choice;
    }
}

TEST_F(EntryControls, FacesDrawTheirTextsInsetByThreePixels)
{
    auto* text = Place<ui_text_entry3>(0);
    text->m_text.SetValueFromText(L"hello");
    auto* list = Place<ui_list_entry3>(22);
    list->m_itemList.SetValueFromText(L"low=5,high=9");
    list->m_choice.SetValueFromText(L"9");
    auto* popup = Place<ui_menu_popup>(44);
    popup->m_style.SetValueFromText(L"heading");
    popup->m_heading.SetValueFromText(L"Menu");
    auto* missing = Place<ui_list_entry3>(66);
    missing->m_itemList.SetValueFromText(L"low=5,high=9");
    missing->m_choice.SetValueFromText(L"7");
    root->Show();
    host->PaintPending();
    const WindowScript::Image image = WindowScript::Capture(host);
    EXPECT_TRUE(reference_image::Matches(image, "entry_controls"));

    // The category's background fills the rectangle less 3 pixels on each side.
    EXPECT_EQ(At(image, 3, 3), kEntryGround);
    // For a 100 x 20 control at the origin the ground runs from 3 to 96 across and from 3 to 16
    // down, so this is its last pixel and the three points below lie one step outside. The other
    // controls follow 22 pixels apart, which shifts the rows in the later checks.
    EXPECT_EQ(At(image, 96, 16), kEntryGround);
    EXPECT_NE(At(image, 2, 3), kEntryGround);
    EXPECT_NE(At(image, 3, 2), kEntryGround);
    EXPECT_NE(At(image, 3, 17), kEntryGround);
    EXPECT_GT(CountNot(image, {3, 3, 97, 17}, kEntryGround), 0) << "the text";
    EXPECT_GT(CountNot(image, {3, 25, 97, 39}, kEntryGround), 0) << "the chosen entry";
    // A choice the list does not have leaves the background bare.
    EXPECT_EQ(CountNot(image, {3, 69, 97, 83}, kEntryGround), 0);
    // A transparent, centred heading: its text sits in the middle and the edges keep the panel.
    EXPECT_EQ(CountNot(image, {3, 47, 30, 61}, At(image, 3, 47)), 0);
    // A transparent heading has no ground colour of its own, so both counts compare with the
    // panel's pixel at (3, 47): nothing is drawn from x 3 to 29, and something is from 30 to 69.
    EXPECT_GT(CountNot(image, {30, 47, 70, 61}, At(image, 3, 47)), 0);
}

TEST_F(EntryControls, GreyedTextTakesTheSystemGreyTextColour)
{
    // The default category draws black text without a background: on the black panel only greyed text
    // shows, and no brighter than the system grey.
    const uint32_t grey = ColorRefToPixel(GetSysColor(COLOR_GRAYTEXT));
    for (const bool greyed : {false, true})
    {
        auto* text = Place<ui_text_entry3>(0);
        text->m_style.SetValueFromText(L"no such category");
        text->m_text.SetValueFromText(L"WWWW");
        text->m_greyed.SetValueFromText(greyed ? L"1" : L"0");
        root->Show();
        host->PaintPending();
        const WindowScript::Image image = WindowScript::Capture(host);
        int lit = 0;
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 100; ++x)
            {
                const uint32_t p = At(image, x, y);
                lit += p != 0 ? 1 : 0;
                // Just the lowest byte, blue, is compared. It is an upper limit rather than an
                // equality, because smoothed glyph edges may be darker than the full text colour.
                EXPECT_LE(p & 0xFF, grey & 0xFF);
            }
        EXPECT_EQ(lit > 0, greyed);
        root->Hide();
        view->RemoveChild(text);
        delete text;
    }
}

TEST_F(EntryControls, MeasureClampsTheOfferToTheSampleTextPlusSix)
{
    auto* list = Place<ui_list_entry3>(0);
    const CSize sample = entry3::MeasureText(L"normal", L"8888.8");
    ASSERT_GT(sample.cx, 4);
    struct Case
    {
        int32_t offerW, offerH;
        CSize expected;
    };
    // The 6 extra pixels are the face's inset of 3 on both sides. Smaller offers are taken as they
    // are, down to a floor of 4. The ASSERT above keeps the second row meaningful: the sample's
    // width must lie over that floor.
    const Case cases[] = {
        {100000, 100000, {sample.cx + 6, sample.cy + 6}},
        {sample.cx, 10, {sample.cx, 10}},
        {1, 0, {4, 4}},
    };
    for (const Case& c : cases)
    {
        const CSize got = list->Measure(c.offerW, c.offerH);
        EXPECT_EQ(got.cx, c.expected.cx) << c.offerW;
        EXPECT_EQ(got.cy, c.expected.cy) << c.offerH;
    }

    // As a label, a text entry is exactly as wide as its text and no taller than it.
    auto* label = Place<ui_text_entry3>(30);
    label->SetLabelMode(true);
    label->m_text.SetValueFromText(L"a label");
    const CSize text = entry3::MeasureText(L"normal", L"a label");
    EXPECT_EQ(label->Measure(100000, 100000).cx, text.cx);
    EXPECT_EQ(label->Measure(100000, 100000).cy, text.cy);
    // The floor of 4 holds for labels as well, although they drop the 6 extra pixels.
    EXPECT_EQ(label->Measure(100000, 2).cy, 4);
    EXPECT_FALSE(label->WantsMouse());
}

TEST_F(EntryControls, TextEntryMouseDownHoldsFromPressToRelease)
{
    auto* text = Place<ui_text_entry3>(0);
    root->Show();
    host->PaintPending();
    WindowScript::MouseDown(host, 10, 10);
    EXPECT_TRUE(text->m_mouseDown.GetValue());
    WindowScript::MouseUp(host, 10, 10);
    EXPECT_FALSE(text->m_mouseDown.GetValue());
}

TEST_F(EntryControls, ClickOpensThePopupAndTheChoiceComesBack)
{
    struct Case
    {
        bool momentary;
        int32_t choiceAfter;
    };
    // The chosen "c" writes its value 7, not its position. A momentary popup then falls back to 0
    // and not to the 5 it held before.
    for (const Case c : {Case{false, 7}, Case{true, 0}})
    {
        auto* popup = Place<ui_menu_popup>(0);
        popup->m_itemList.SetValueFromText(L"a=5,=6,c=7");
        popup->m_choice.SetValueFromText(L"5");
        popup->m_momentary.SetValueFromText(c.momentary ? L"1" : L"0");
        root->Show();
        host->PaintPending();
        const int shown = WindowScript::MenusShown();
        // The answer must be queued before the click that opens the menu.
        WindowScript::ChooseNextMenuItem(L"c");
        WindowScript::MouseDown(host, 10, 10);
        WindowScript::MouseUp(host, 10, 10);
        ASSERT_EQ(WindowScript::MenusShown(), shown + 1);
        // The empty entry is left out but keeps its position: "c" is the third entry.
        const PopupMenu& menu = WindowScript::LastMenu();
        ASSERT_EQ(menu.entries.size(), 2u);
        EXPECT_EQ(menu.entries[0].text, L"a");
        EXPECT_TRUE(menu.entries[0].flags & MF_CHECKED);
        EXPECT_EQ(menu.entries[1].text, L"c");
        EXPECT_FALSE(menu.entries[1].flags & MF_CHECKED);
        EXPECT_EQ(popup->m_choice.GetValue(), c.choiceAfter) << "momentary " << c.momentary;
        root->Hide();
        view->RemoveChild(popup);
        delete popup;
    }
}

TEST_F(EntryControls, PopupOpensOnEnterSpaceUpAndDownOnly)
{
    auto* popup = Place<ui_menu_popup>(0);
    popup->m_itemList.SetValueFromText(L"a,b");
    // 13, 32, 38 and 40 are Enter, Space, Up and Down; 65 (A) and 37 (Left) must open nothing. The
    // answer 0 picks no entry, and it is queued just when a menu is due, so that none is left over
    // for a later round.
    for (uint32_t key : {13u, 32u, 38u, 40u, 65u, 37u})
    {
        const bool opens = key == 13 || key == 32 || key == 38 || key == 40;
        if (opens)
        {
            WindowScript::ChooseNextMenuItem([](const PopupMenu&) { return 0; });
        }
        const int shown = WindowScript::MenusShown();
        popup->OnKeyUp(key, 1, 0);
        EXPECT_EQ(WindowScript::MenusShown(), shown + (opens ? 1 : 0)) << key;
    }
}

TEST_F(EntryControls, PopupOffersTheFirst899EntriesOnly)
{
    auto* popup = Place<ui_menu_popup>(0);
    popup->m_itemList.SetValueFromText(ManyEntries(1000));
    popup->ShowMenu();
    const std::vector<ContextMenuBuilder::Item>& items = ContextMenuBuilder::Instance().Items();
    // The entries get the ids 41401 to 42299, which is 899 numbers, so of the 1000 entries the
    // last one offered is "e898". The next id, 42300, is one that none of the three controls
    // answers, as the command test below shows.
    ASSERT_EQ(items.size(), 899u);
    EXPECT_EQ(items.front().id, 41401);
    EXPECT_EQ(items.back().id, 42299);
    EXPECT_EQ(items.back().text, L"e898");
    EXPECT_EQ(items.back().group, 100);
    ContextMenuBuilder::Instance().Clear();
}

TEST_F(EntryControls, MenuCommandsPulseTheSelectionOrChooseAnEntry)
{
    using Writes = std::vector<int32_t>;
    struct Case
    {
        int32_t id;
        Writes entrySelection; // text and list entries' "Menu Selection"
        Writes popupSelection;
        Writes popupChoice;
        Writes momentaryChoice;
    };
    // For text and list entries the selection is id - 41301, over the ids 41301 to 42299: 41303
    // gives 2 and 42299 gives 998. The popup splits this range: up to 41400 it pulses the
    // selection in the same way, and from 41401 on it picks from its own list, so 41401 is "ten"
    // and writes 10. A pulse is the number followed by 0, and a momentary choice is written like
    // that too. 41300 and 42300 lie outside and write nothing.
    const Case cases[] = {
        {41301, {0, 0}, {0, 0}, {}, {}},
        {41303, {2, 0}, {2, 0}, {}, {}},
        {41400, {99, 0}, {99, 0}, {}, {}},
        {41401, {100, 0}, {}, {10}, {10, 0}},
        {41402, {101, 0}, {}, {20}, {20, 0}},
        {41403, {102, 0}, {}, {}, {}}, // past the list's end: nothing chosen
        {42299, {998, 0}, {}, {}, {}},
        {42300, {}, {}, {}, {}},
        {41300, {}, {}, {}, {}},
    };
    for (const Case& c : cases)
    {
        for (const bool momentary : {false, true})
        {
            // New recorders for each round start empty. They are declared before the controls
            // whose pins attach to them, and live until those controls have been deleted at the
            // end of the round.
            RecordedInt textSelection, listSelection, popupSelection, choice;
            auto* text = Place<ui_text_entry3>(0);
            auto* list = Place<ui_list_entry3>(22);
            auto* popup = Place<ui_menu_popup>(44);
            popup->m_itemList.SetValueFromText(L"ten=10,twenty=20");
            popup->m_momentary.SetValueFromText(momentary ? L"1" : L"0");
            text->m_menuSelection.Attach(&textSelection);
            list->m_menuSelection.Attach(&listSelection);
            popup->m_menuSelection.Attach(&popupSelection);
            popup->m_choice.Attach(&choice);
            text->OnContextMenuCommand(c.id, 0, 0);
            list->OnContextMenuCommand(c.id, 0, 0);
            popup->OnContextMenuCommand(c.id, 0, 0);
            EXPECT_EQ(textSelection.written, c.entrySelection) << c.id;
            EXPECT_EQ(listSelection.written, c.entrySelection) << c.id;
            EXPECT_EQ(popupSelection.written, c.popupSelection) << c.id;
            EXPECT_EQ(choice.written, momentary ? c.momentaryChoice : c.popupChoice)
                << c.id << " " << momentary;
            for (CVisualOb* o : {static_cast<CVisualOb*>(text), static_cast<CVisualOb*>(list),
                                 static_cast<CVisualOb*>(popup)})
            {
                view->RemoveChild(o);
                delete o;
            }
        }
    }
}

TEST_F(EntryControls, MenuItemsJoinTheRightClickMenuByValue)
{
    auto* list = Place<ui_list_entry3>(0);
    list->m_menuItems.SetValueFromText(L"Reset=3,Learn=8");
    ContextMenuBuilder& builder = ContextMenuBuilder::Instance();
    builder.Clear();
    list->AddContextMenuItems(builder, 0, 0);
    std::vector<std::pair<int32_t, std::wstring>> ours;
    for (const ContextMenuBuilder::Item& item : builder.Items())
    {
        // The builder is one shared object and may hold other items of the menu, so just group 101
        // is compared. The ids are 41301 plus the value: Reset=3 gives 41304 and Learn=8 gives
        // 41309.
        if (item.group == 101)
        {
            EXPECT_EQ(item.kind, kMenuPlain);
            ours.emplace_back(item.id, item.text);
        }
    }
    const std::vector<std::pair<int32_t, std::wstring>> expected = {{41304, L"Reset"}, {41309, L"Learn"}};
    EXPECT_EQ(ours, expected);
    builder.Clear();
}

namespace
{
// Every text a control writes, in order.
class RecordedText : public variable<std::wstring, MetaData_none>
{
public:
    // The starting text goes in through the constructor and so does not appear among the writes.
    explicit RecordedText(const std::wstring& value) : variable<std::wstring, MetaData_none>(value) {}
    void SetFromControl(const std::wstring& value, generic_control* control) override
    {
        written.push_back(value);
        variable<std::wstring, MetaData_none>::SetFromControl(value, control);
    }
    std::vector<std::wstring> written;
};

void TypeText(const std::wstring& text)
{
    for (wchar_t c : text)
    {
        typed_keys::Char(uint32_t(c));
    }
}

Window* EditorWindow(const ui_entry3_base& entry)
{
    return entry.GetEditor() ? entry.GetEditor()->GetWindow() : nullptr;
}
} // namespace

TEST_F(EntryControls, TextEntryEditBoxWritesOnEnterTabAndFocusLossButNotOnEscape)
{
    enum class End
    {
        enter,
        tab,
        escape,
        focusLost,
    };
    struct Case
    {
        End end;
        std::vector<std::wstring> written;
        bool entryKeepsFocus;
    };
    // Enter, Tab and a click elsewhere write the typed text; Escape writes nothing and the old
    // text stays. After Enter and Escape the focus goes back to the entry itself.
    const Case cases[] = {
        {End::enter, {L"typed"}, true},
        {End::tab, {L"typed"}, false}, // the focus moves on, here to the other entry
        {End::escape, {}, true},
        {End::focusLost, {L"typed"}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.end));
        RecordedText value(L"old");
        auto* text = Place<ui_text_entry3>(0);
        text->m_text.Attach(&value);
        text->SetTabOrder(0);
        auto* other = Place<ui_text_entry3>(40);
        // The second entry is there to take the focus. It is not writeable, so it opens no editor
        // of its own and the window count below can stay at 2.
        other->m_writeable.SetValueFromText(L"0");
        other->SetTabOrder(1);
        root->Show();
        host->PaintPending();

        WindowScript::MouseDown(host, 10, 10);
        WindowScript::MouseUp(host, 10, 10);
        EXPECT_FALSE(text->m_mouseDown.GetValue()) << "the release reaches the entry under its edit box";
        Window* edit = EditorWindow(*text);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(GetFocus(), edit);
        EXPECT_EQ(static_cast<CMyEdit3*>(text->GetEditor())->GetWindowText(), L"old");
        TypeText(L"typed"); // replaces the selected text
        switch (c.end)
        {
            case End::enter:
                typed_keys::Type(VK_RETURN);
                break;
            case End::tab:
                typed_keys::Type(VK_TAB);
                break;
            case End::escape:
                typed_keys::Type(VK_ESCAPE);
                break;
            case End::focusLost:
                WindowScript::MouseDown(host, 10, 50);
                WindowScript::MouseUp(host, 10, 50);
                break;
        }
        // The vector shows the number of writes too: closing the box after Enter also costs it the
        // focus, and that must not write the text a second time.
        EXPECT_EQ(value.written, c.written);
        EXPECT_EQ(text->m_text.GetValue(), c.written.empty() ? L"old" : L"typed");
        EXPECT_EQ(text->GetEditor(), nullptr);
        EXPECT_EQ(CVisualOb::GetFocused() == text, c.entryKeepsFocus);
        EXPECT_EQ(Window::LiveCount(), 2u) << "the edit window is gone";

        root->Hide();
        for (CVisualOb* o : {static_cast<CVisualOb*>(text), static_cast<CVisualOb*>(other)})
        {
            // Deleted before `value` goes out of scope, since the first entry's pin is attached to
            // it.
            view->RemoveChild(o);
            delete o;
        }
    }
}

TEST_F(EntryControls, EnterOnTheFocusedEntryOpensTheEditBoxAgain)
{
    auto* text = Place<ui_text_entry3>(0);
    text->m_text.SetValueFromText(L"abc");
    root->Show();
    WindowScript::MouseDown(host, 10, 10);
    WindowScript::MouseUp(host, 10, 10);
    // This Enter closes the box with its text unchanged and leaves the entry focused without an
    // editor. The next one opens a new box with the whole text selected, so "x" replaces "abc".
    typed_keys::Type(VK_RETURN);
    ASSERT_EQ(text->GetEditor(), nullptr);
    ASSERT_EQ(CVisualOb::GetFocused(), text);
    typed_keys::Type(VK_RETURN);
    ASSERT_NE(text->GetEditor(), nullptr);
    TypeText(L"x");
    typed_keys::Type(VK_RETURN);
    EXPECT_EQ(text->m_text.GetValue(), L"x");
}

TEST_F(EntryControls, CaretKeysAndDeleteEditInsideTheText)
{
    auto* text = Place<ui_text_entry3>(0);
    text->m_text.SetValueFromText(L"old");
    root->Show();
    // Focus alone opens the box, without a click. The keys then turn "old" into "older" at the
    // end, and Delete at the start leaves "lder".
    text->SetFocus();
    typed_keys::Down(VK_END); // drops the selection of the whole text
    TypeText(L"er");
    typed_keys::Down(VK_HOME);
    typed_keys::Down(VK_DELETE);
    typed_keys::Type(VK_RETURN);
    EXPECT_EQ(text->m_text.GetValue(), L"lder");
}

TEST_F(EntryControls, EntryThatIsNotWriteableTakesTheFocusButOpensNoEditor)
{
    auto* text = Place<ui_text_entry3>(0);
    text->m_writeable.SetValueFromText(L"0");
    auto* list = Place<ui_list_entry3>(30);
    list->m_writeable.SetValueFromText(L"0");
    list->m_itemList.SetValueFromText(L"a,b");
    root->Show();
    for (auto* entry : {static_cast<ui_entry3_base*>(text), static_cast<ui_entry3_base*>(list)})
    {
        // The point (10, 10) inside each entry is turned into root coordinates, which the mouse
        // calls need: for the list, placed at y 30, it becomes (10, 40).
        const CPoint at = entry->MapPointTo(root.get(), {10, 10});
        WindowScript::MouseDown(host, at.x, at.y);
        WindowScript::MouseUp(host, at.x, at.y);
        EXPECT_EQ(CVisualOb::GetFocused(), entry);
        EXPECT_EQ(entry->GetEditor(), nullptr);
        typed_keys::Type(VK_RETURN);
        EXPECT_EQ(entry->GetEditor(), nullptr);
    }
    EXPECT_EQ(Window::LiveCount(), 2u);
}

TEST_F(EntryControls, EditBoxIsMadeTallerThanAShortEntry)
{
    auto* text = Place<ui_text_entry3>(0, 6);
    root->Show();
    text->SetFocus();
    ASSERT_NE(text->GetEditor(), nullptr);
    const CRect r = text->GetEditor()->GetRect();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.Width(), text->GetRect().Width());
    // An offer of 20000 sets no real limit, so Measure answers the height the box wants by itself.
    // The entry's 6 pixels are less than that, so the box keeps the entry's width and reaches past
    // its bottom.
    EXPECT_EQ(r.Height(), text->GetEditor()->Measure(20000, 20000).cy);
    EXPECT_GT(r.Height(), text->GetRect().Height());
}

TEST_F(EntryControls, ListEntryPressDropsTheListAndAChoiceWritesItsValue)
{
    RecordedInt choice;
    auto* list = Place<ui_list_entry3>(10);
    list->m_itemList.SetValueFromText(L"low=5,mid=7,high=9");
    list->m_choice.Attach(&choice);
    // SetValue stores the number without going through SetFromControl, so it is not recorded and
    // `written` starts empty. 7 belongs to "mid", the entry with index 1.
    choice.SetValue(7);
    root->Show();
    WindowScript::MouseDown(host, 10, 15);
    auto* combo = dynamic_cast<CMyComboBox3*>(list->GetEditor());
    ASSERT_NE(combo, nullptr);
    WindowScript::MouseUp(host, 10, 15);
    EXPECT_TRUE(combo->GetDroppedState()) << "a press opens the list at once";
    EXPECT_EQ(combo->GetCount(), 3);
    EXPECT_EQ(combo->GetCurSel(), 1) << "the chosen entry is selected";
    EXPECT_EQ(combo->GetWindow()->Rect().Height(), combo->GetFieldHeight())
        << "the list has a window of its own";
    EXPECT_EQ(combo->GetFieldHeight(), 20) << "exactly the entry's rectangle";

    // The third row: the list starts below the field.
    const int32_t y = 10 + DroppedRowCentre(*combo, 2);
    // Row 2, counted from 0, is "high". The 10 added above is the entry's top in the panel, so the
    // click lands below the field, in the list's own window.
    WindowScript::MouseDown(host, 10, y);
    WindowScript::MouseUp(host, 10, y);
    EXPECT_EQ(choice.written, (std::vector<int32_t>{9}));
    EXPECT_FALSE(combo->GetDroppedState());

    // Closed, the arrows step the choice; Escape ends the editing.
    typed_keys::Type(VK_UP);
    // Up moves from "high" to "mid" and writes 7 at once, without waiting for Enter.
    EXPECT_EQ(choice.written, (std::vector<int32_t>{9, 7}));
    typed_keys::Type(VK_ESCAPE);
    EXPECT_EQ(list->GetEditor(), nullptr);
    EXPECT_EQ(CVisualOb::GetFocused(), list);
    EXPECT_EQ(Window::LiveCount(), 2u);
}

TEST_F(EntryControls, ListGoesWhenItLosesTheFocus)
{
    auto* list = Place<ui_list_entry3>(0);
    list->m_itemList.SetValueFromText(L"a,b");
    auto* other = Place<ui_text_entry3>(40);
    other->m_writeable.SetValueFromText(L"0");
    root->Show();
    list->SetFocus(); // by keyboard: the list stays closed
    auto* combo = dynamic_cast<CMyComboBox3*>(list->GetEditor());
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->GetDroppedState());
    // The click lands in the second entry, which spans y 40 to 59. That entry takes the focus, and
    // the list's editor must close without writing a choice.
    WindowScript::MouseDown(host, 10, 50);
    WindowScript::MouseUp(host, 10, 50);
    EXPECT_EQ(list->GetEditor(), nullptr);
    EXPECT_EQ(CVisualOb::GetFocused(), other);
    EXPECT_EQ(list->m_choice.GetValue(), 0) << "nothing chosen";
}

TEST_F(EntryControls, EditorsGoWithTheirEntryHiddenOrDestroyed)
{
    RecordedText value(L"");
    auto* text = Place<ui_text_entry3>(0);
    text->m_text.Attach(&value);
    auto* list = Place<ui_list_entry3>(30);
    list->m_itemList.SetValueFromText(L"a,b");
    root->Show();
    text->SetFocus();
    TypeText(L"kept");
    root->Hide(); // the typing is written as on any focus loss
    EXPECT_EQ(value.written, (std::vector<std::wstring>{L"kept"}));
    EXPECT_EQ(text->GetEditor(), nullptr);

    root->Show();
    list->SetFocus();
    ASSERT_NE(list->GetEditor(), nullptr);
    text->SetFocus();
    ASSERT_NE(text->GetEditor(), nullptr);
    TypeText(L"dropped");
    // Deleting ends differently from hiding. Hide took the focus away and so wrote the typed text;
    // here the box goes without a write, and the recorder must still hold just "kept".
    view->RemoveChild(text);
    delete text; // its pins go first: nothing is written
    EXPECT_EQ(value.written, (std::vector<std::wstring>{L"kept"}));
    // The list's editor had opened and then lost the focus to the text entry, so this count covers
    // both editors.
    EXPECT_EQ(Window::LiveCount(), 2u);
}
