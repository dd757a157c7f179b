/*
 * Checks the drawn control modules as data and as builders of widgets: what they read from saved
 * records, how they convert and round values, whom they notify, and which children they put on a
 * panel view. Helpers at the top turn numbers into archive bytes, look up module types, set pins
 * by name and record notifications. Many tests walk a table of cases in one loop, so a new
 * appearance or version is usually one more row. A Recorder is added to an object's watchers,
 * cleared where earlier notices would count, and removed before the test ends.
 */
#include "panel/Ctl_Combo.h"
#include "panel/Ctl_Keyboard.h"
#include "panel/Ctl_Meters.h"
#include "panel/Ctl_SelfDrawing.h"
#include "panel/Ctl_Slider.h"
#include "panel/Ctl_tty.h"

#include "catalogue/IPlug.h"
#include "catalogue/ModuleRegistry.h"
#include "core/FileVersion.h"
#include "document/DocumentTestSupport.h"
#include "gui/GuiValueHolders.h"
#include "gui/variable.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyButton.h"
#include "panel/CMyEdit.h"
#include "panel/CMySliderCtrl.h"
#include "panel/hasOwnerDrawn.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CException.h"
#include "platform/mfc/CMemFile.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "shell/CKorvaneDocBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// The document side of the drawn control modules: records, values and the widgets they build.

using namespace doctest_types;

namespace
{
// Writes each number as four bytes, lowest first, whatever the byte order of the machine running
// the test. The cast to unsigned keeps the shifts well defined for negative numbers: 53 becomes 35
// 00 00 00 in hex and -1 becomes FF FF FF FF.
std::vector<uint8_t> Int32Bytes(std::initializer_list<int32_t> values)
{
    std::vector<uint8_t> bytes;
    for (int32_t v : values)
    {
        for (int i = 0; i < 4; ++i)
        {
            bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        }
    }
    return bytes;
}

// Runs `read` on a loading archive over the bytes; answers how many bytes it consumed, or -1 when
// the archive raised its end-of-file error.
int64_t BytesRead(std::vector<uint8_t> bytes, const std::function<void(CArchive&)>& read)
{
    CMemFile file(bytes.data(), bytes.size());
    CArchive ar(&file, CArchive::load);
    try
    {
        read(ar);
    }
    catch (CArchiveException& e)
    {
        EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
        ar.Abort();
        return -1;
    }
    // A loading archive in MFC reads ahead into its own buffer. Flush hands the unread part back
    // by moving the file position, so the position then counts what `read` took and not what was
    // buffered.
    ar.Flush();
    return int64_t(file.GetPosition());
}

Module_Info* Type(const wchar_t* id)
{
    EnsureTypes();
    Module_Info* type = ModuleRegistry::Instance().Find(id);
    EXPECT_NE(type, nullptr) << "no module type " << id;
    return type;
}

// When the pin is missing, the ASSERT leaves just this helper. The calling test runs on with the
// pin unset, so the first failure it reports is the one to look at.
void SetPlug(CUG& module, const wchar_t* name, const wchar_t* text)
{
    IPlug* plug = module.FindPlugByName(name);
    ASSERT_NE(plug, nullptr) << name;
    plug->SetDefault(text);
}

// Keeps the code and argument of each notification in arrival order, but not its source. The call
// is then passed on to Notifiable so that the base class still does its own part.
struct Recorder : Notifiable
{
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override
    {
        seen.push_back({code, arg});
        Notifiable::OnNotify(source, code, arg);
    }
    std::vector<std::pair<int32_t, intptr_t>> seen;
};

// A slider module with range 0 .. 10 on its value.
std::unique_ptr<Ctl_Slider> RangedSlider(float minimum = 0.0f, float maximum = 10.0f)
{
    auto slider = std::make_unique<Ctl_Slider>(Type(L"Slider"));
    slider->Initialise(false);
    IPlug* value = slider->FindPlugById(Ctl_Slider::kValuePin);
    EXPECT_NE(value, nullptr);
    EXPECT_TRUE(value && IsFloatGuiValue(value->GetGuiValue()));
    if (value)
    {
        SetGuiValueRange(value->GetGuiValue(), minimum, maximum);
    }
    return slider;
}

// Puts the number straight into the variable behind the value pin, past the slider's own setters,
// so a test can see what the getters make of it. The cast doubles as a check that the variable is
// a ranged float; another kind fails here.
void StoreSliderValue(Ctl_Slider& slider, float v)
{
    auto* value = dynamic_cast<variable_base<float, MetaData_ranged<float>>*>(
        slider.FindPlugById(Ctl_Slider::kValuePin)->GetGuiValue());
    ASSERT_NE(value, nullptr);
    value->SetValue(v);
}
} // namespace

// Ctl_SelfDrawing and Ctl_tty read the rectangle from version 111000 on, and at 110999, the last
// number before the gate, the bytes must be left alone. Ctl_Keyboard is checked below the gate.
// The remaining classes read the rectangle at the versions listed, most of them as early as 95000.
TEST(DrawnControlRecords, PanelRectangleFollowsTheCugRecordAtEachClassesVersionGate)
{
    const std::vector<uint8_t> rect = Int32Bytes({3, 4, 53, 24});
    const DocRect expected{3, 4, 53, 24};
    const struct
    {
        const char* what;
        int32_t version;
        std::function<CUG*()> make;
        bool readsRect;
    } cases[] = {
        {"self drawing before 111000", 110999, [] { return new Ctl_SelfDrawing; }, false},
        {"self drawing from 111000", 111000, [] { return new Ctl_SelfDrawing; }, true},
        {"console before 111000", 95000, [] { return new Ctl_tty; }, false},
        {"console from 111000", 120000, [] { return new Ctl_tty; }, true},
        {"old keyboard before 111000", 110999, [] { return new Ctl_Keyboard; }, false},
        {"self drawing 2, old file", 95000, [] { return new Ctl_SelfDrawing2; }, true},
        {"keyboard 2, old file", 95000, [] { return new Ctl_Keyboard2; }, true},
        {"slider, old file", 95000, [] { return new Ctl_Slider; }, true},
        {"list entry", 95000, [] { return new Ctl_Combo; }, true},
        {"text entry", 95000, [] { return new Ctl_Text; }, true},
        {"LED", 95000, [] { return new Ctl_LED; }, true},
        {"peak meter", 120000, [] { return new Ctl_PeakMeter; }, true},
        {"volt meter", 120000, [] { return new Ctl_VoltMeter; }, true},
    };
    // ReadOwnRecord is reached through whichever of six classes the module is or derives from,
    // tried in this order. A class in the table that fits none of them ends in FAIL, so a new
    // family of modules needs its own branch here.
    auto readOwn = [](CUG* module, CArchive& ar)
    {
        if (auto* m = dynamic_cast<Ctl_SelfDrawing*>(module))
            m->ReadOwnRecord(ar);
        else if (auto* m2 = dynamic_cast<Ctl_SelfDrawing2*>(module))
            m2->ReadOwnRecord(ar);
        else if (auto* s = dynamic_cast<Ctl_Slider*>(module))
            s->ReadOwnRecord(ar);
        else if (auto* c = dynamic_cast<Ctl_Combo*>(module))
            c->ReadOwnRecord(ar);
        else if (auto* t = dynamic_cast<Ctl_Text*>(module))
            t->ReadOwnRecord(ar);
        else if (auto* l = dynamic_cast<Ctl_LED*>(module))
            l->ReadOwnRecord(ar);
        else
            FAIL();
    };
    for (const auto& c : cases)
    {
        FileVersionScope version(c.version);
        std::unique_ptr<CUG> module(c.make());
        // Four 32-bit numbers make 16 bytes. Comparing the exact count also catches a class that
        // reads too much or too little, which would shift whatever follows it in the archive.
        EXPECT_EQ(BytesRead(rect, [&](CArchive& ar) { readOwn(module.get(), ar); }), c.readsRect ? 16 : 0)
            << c.what;
        EXPECT_EQ(module->GetRect(CVisualOb::kPanelView), c.readsRect ? expected : DocRect{}) << c.what;
        EXPECT_EQ(module->GetRect(CVisualOb::kStructureView), DocRect{}) << c.what;
        // A record cut inside the rectangle raises the end-of-file error, where one is read.
        std::unique_ptr<CUG> cut(c.make());
        // Twelve bytes hold three of the four numbers, so a class that reads the rectangle runs
        // into the end and yields -1, while one that is gated off takes nothing and yields 0. The
        // module is a new one, so nothing is left over from the first read.
        EXPECT_EQ(BytesRead(Int32Bytes({3, 4, 53}), [&](CArchive& ar) { readOwn(cut.get(), ar); }),
                  c.readsRect ? -1 : 0)
            << c.what;
    }
}

// Five numbers, 20 bytes, are offered and the position must stay at 0. Serialize is called here
// and not ReadOwnRecord, so the check covers the whole record.
TEST(DrawnControlRecords, PushButtonReadsNothingAtAllNotEvenTheModuleRecord)
{
    Ctl_PushButton button;
    EXPECT_EQ(BytesRead(Int32Bytes({1, 2, 3, 4, 5}), [&](CArchive& ar) { button.Serialize(ar); }), 0);
    EXPECT_EQ(button.GetDatatype(), 3);
    EXPECT_EQ(static_cast<generic_parameter&>(button).GetPatchCount(), 128);
}

TEST(DrawnControlRecords, OwnPanelRectangleNotifiesOnlyWhenItChanges)
{
    Ctl_Keyboard2 keyboard;
    Recorder watcher;
    keyboard.AddWatcher(&watcher);
    const DocRect rect{1, 2, 121, 21};
    keyboard.SetRect(CVisualOb::kPanelView, rect);
    keyboard.SetRect(CVisualOb::kPanelView, rect);
    keyboard.SetRect(CVisualOb::kStructureView, DocRect{0, 0, 40, 30});
    EXPECT_EQ(keyboard.GetRect(CVisualOb::kPanelView), rect);
    EXPECT_EQ(keyboard.GetRect(CVisualOb::kStructureView), (DocRect{0, 0, 40, 30}));
    // Three calls set a rectangle. The first changes the panel view, the second repeats it, and
    // the third changes the structure view, which this filter leaves out by its argument. One
    // notice with code 35 for the panel view remains.
    const auto rectNotices = std::count(watcher.seen.begin(), watcher.seen.end(),
                                        std::pair<int32_t, intptr_t>{35, CVisualOb::kPanelView});
    EXPECT_EQ(rectNotices, 1);
    keyboard.RemoveWatcher(&watcher);
}

// With a range of 0 to 10 the middle is 5: a stored 4.9 reads as 0 and 5.0 already reads as 10.
// Appearances 4, 5, 6, 8 and 9 snap like this; 1, 3, 7 and -1 give the stored number back.
TEST(SliderModule, ButtonKindsSnapToTheNearerEndOfTheRangeAndTiesGoToTheMaximum)
{
    auto slider = RangedSlider();
    const struct
    {
        const wchar_t* appearance;
        float stored;
        double read;
    } cases[] = {
        {L"5", 6.0f, 10.0}, {L"5", 5.0f, 10.0}, {L"5", 4.0f, 0.0},  {L"4", 4.9f, 0.0},
        {L"8", 7.0f, 10.0}, {L"9", 5.0f, 10.0}, {L"6", 2.0f, 0.0},  {L"3", 6.0f, 6.0},
        {L"1", 4.0f, 4.0},  {L"7", 5.0f, 5.0},  {L"-1", 2.5f, 2.5},
    };
    for (const auto& c : cases)
    {
        SetPlug(*slider, L"Appearance", c.appearance);
        StoreSliderValue(*slider, c.stored);
        EXPECT_DOUBLE_EQ(slider->GetFloatValue(0), c.read) << c.appearance << " " << c.stored;
    }
}

// The normalised value is (stored - minimum) / (maximum - minimum), held to 0 .. 1. With a range
// of -5 to 15, a stored 0 gives 5 / 20 = 0.25, while 30 gives 1 and -9 gives 0.
TEST(SliderModule, NormalisedFormsFollowTheValuesRange)
{
    auto slider = RangedSlider(-5.0f, 15.0f);
    SetPlug(*slider, L"Appearance", L"3");
    const struct
    {
        float stored;
        float normalised;
    } cases[] = {{0.0f, 0.25f}, {-5.0f, 0.0f}, {15.0f, 1.0f}, {30.0f, 1.0f}, {-9.0f, 0.0f}};
    for (const auto& c : cases)
    {
        StoreSliderValue(*slider, c.stored);
        EXPECT_FLOAT_EQ(slider->GetNormalised(), c.normalised) << c.stored;
    }
    // The text comes from the argument and the range, not from the number the last row stored: -5
    // + 0.25 * 20 = 0, written with three decimals.
    EXPECT_EQ(slider->NormalisedValueToText(0.25f), L"0.000");
    EXPECT_EQ(slider->NormalisedValueToText(1.0f), L"15.000");

    auto plain = RangedSlider();
    EXPECT_EQ(plain->NormalisedValueToText(0.25f), L"2.500");
    Recorder watcher;
    static_cast<generic_parameter&>(*plain).AddWatcher(&watcher);
    plain->SetNormalised(0.75f);
    EXPECT_DOUBLE_EQ(plain->GetFloatValue(0), 7.5);
    plain->SetValueFromText(0, L"1.25");
    EXPECT_DOUBLE_EQ(plain->GetFloatValue(0), 1.25);
    EXPECT_EQ(plain->GetValueText(0), L"1.25");
    ASSERT_EQ(watcher.seen.size(), 2u);
    EXPECT_EQ(watcher.seen[0], (std::pair<int32_t, intptr_t>{31, 0})) << "a user change";
    static_cast<generic_parameter&>(*plain).RemoveWatcher(&watcher);
}

TEST(SliderModule, TitleIsOfferedAsAnOrdinaryGuiPin)
{
    Ctl_Slider slider;
    FeatureInfo info;
    ASSERT_TRUE(slider.DescribeFeature(0, info));
    EXPECT_EQ(info.name, L"Short Name");
    EXPECT_EQ(info.datatype, 1);
    EXPECT_EQ(info.flags, 0);
    EXPECT_FALSE(slider.DescribeFeature(1, info));
    EXPECT_EQ(slider.GetDatatype(), 3);
}

// Appearance 0 gives the plain slider, 6 the plain button, and 1 to 5 and 7 to 9 a bitmap widget
// with the image named in the row. A number without a face, such as -1 or 12, gives no widget, yet
// the readout still follows its own pin.
TEST(SliderModule, AppearanceChoosesTheWidgetAndTheReadoutFollowsShowReadout)
{
    const struct
    {
        const wchar_t* appearance;
        const wchar_t* showReadout;
        const wchar_t* image; // null: no bitmap widget
        bool plainSlider;
        bool readout;
        bool latching;
        bool plainButton = false;
    } cases[] = {
        {L"0", L"1", nullptr, true, true, false},          {L"1", L"1", L"vslider_med", false, true, false},
        {L"2", L"0", L"hslider_med", false, false, false}, {L"3", L"1", L"knob_med", false, true, false},
        {L"4", L"1", L"button", false, true, false},       {L"5", L"1", L"button", false, true, true},
        {L"7", L"1", L"knob_sm", false, true, false},      {L"8", L"1", L"button_sm", false, true, false},
        {L"9", L"0", L"button_sm", false, false, true},    {L"-1", L"1", nullptr, false, true, false},
        {L"12", L"0", nullptr, false, false, false},       {L"6", L"1", nullptr, false, true, false, true},
    };
    for (const auto& c : cases)
    {
        auto slider = RangedSlider();
        SetPlug(*slider, L"Appearance", c.appearance);
        SetPlug(*slider, L"Show Readout", c.showReadout);
        SetPlug(*slider, L"Hint", L"Cutoff");
        CVisualOb view;
        slider->BuildPanelContents(&view, 0);
        ASSERT_EQ(view.Children().size(), 1u);
        auto* stack = dynamic_cast<CGroupStack*>(view.Children()[0]);
        ASSERT_NE(stack, nullptr);
        const uint32_t stackFlags = kVisCaptionFromParent | kVisOwnedByParent | kVisCentred;
        EXPECT_EQ(stack->GetFlags() & stackFlags, stackFlags);
        CMyBmpCtrl3* bitmap = nullptr;
        CMySliderCtrl* plain = nullptr;
        CMyButton* button = nullptr;
        CMyEdit* edit = nullptr;
        // Files each child under its class. One of an unexpected class is filed nowhere, but still
        // shows up in the count below.
        for (CVisualOb* child : stack->Children())
        {
            EXPECT_TRUE(child->HasFlags(kVisOwnedByParent)) << c.appearance;
            if (auto* b = dynamic_cast<CMyBmpCtrl3*>(child))
                bitmap = b;
            else if (auto* p = dynamic_cast<CMySliderCtrl*>(child))
                plain = p;
            else if (auto* b = dynamic_cast<CMyButton*>(child))
                button = b;
            else if (auto* e = dynamic_cast<CMyEdit*>(child))
                edit = e;
        }
        // Each bool counts as 0 or 1, so the sum is the number of children wanted: appearance 3
        // with a readout gives 1 + 0 + 0 + 1 = 2, and 12 without one gives 0.
        EXPECT_EQ(stack->Children().size(), size_t(c.image != nullptr) + size_t(c.plainSlider) +
                                                size_t(c.plainButton) + size_t(c.readout))
            << c.appearance;
        // The readout sits below the widget.
        if (stack->Items().size() == 2)
        {
            EXPECT_NE(dynamic_cast<CMyEdit*>(stack->Items()[1].child), nullptr);
            EXPECT_EQ(stack->Items()[1].row, 1);
        }
        ASSERT_EQ(bitmap != nullptr, c.image != nullptr) << c.appearance;
        if (bitmap)
        {
            EXPECT_EQ(bitmap->FilenamePin().GetValue(), c.image);
            EXPECT_EQ(bitmap->GetTabOrder(), 1);
            EXPECT_EQ(bitmap->GetCaption(), L"Cutoff") << "the hint is the tooltip";
        }
        ASSERT_EQ(plain != nullptr, c.plainSlider) << c.appearance;
        if (plain)
        {
            EXPECT_EQ(plain->GetTabOrder(), 1);
            // Compared as generic_parameter pointers because, with several base classes, the
            // address of that base may differ from the slider's own.
            EXPECT_EQ(plain->Watched(), static_cast<generic_parameter*>(slider.get()));
        }
        ASSERT_EQ(button != nullptr, c.plainButton) << c.appearance;
        if (button)
        {
            EXPECT_EQ(button->GetTabOrder(), 1);
            EXPECT_EQ(button->Watched(), static_cast<generic_parameter*>(slider.get()));
        }
        ASSERT_EQ(edit != nullptr, c.readout) << c.appearance;
        if (edit)
        {
            EXPECT_EQ(edit->GetTabOrder(), 2);
            EXPECT_EQ(edit->Watched(), static_cast<generic_parameter*>(slider.get()));
        }
        // The widgets watch the slider, which dies at the end of this row, so they are destroyed
        // first.
        view.DestroyOwnedChildren();
    }
}

TEST(ListEntryModule, ValueIsSixteenBitsAndFollowsItsPlugsText)
{
    auto combo = std::make_unique<Ctl_Combo>(Type(L"List Entry"));
    combo->Initialise(false);
    EXPECT_EQ(combo->GetDatatype(), 0);
    const struct
    {
        int32_t set;
        int32_t read;
    } cases[] = {{3, 3}, {-1, -1}, {70000, 4464}, {32768, -32768}};
    // The value keeps the low 16 bits, read as signed: 70000 - 65536 = 4464, and 32768 turns into
    // -32768. Nothing is clamped to the nearest limit.
    for (const auto& c : cases)
    {
        combo->SetIntValue(0, c.set);
        EXPECT_EQ(combo->GetIntValue(0), c.read) << c.set;
    }
    combo->SetValueFromText(0, L"12");
    EXPECT_EQ(combo->GetIntValue(0), 12);
    EXPECT_EQ(combo->GetValueText(0), L"12");

    // Code 47 takes the notifying plug's value text.
    IPlug* appearance = combo->FindPlugByName(L"Appearance");
    ASSERT_NE(appearance, nullptr);
    appearance->SetDefault(L"5");
    combo->OnNotify(appearance, nullptr, 47);
    EXPECT_EQ(combo->GetIntValue(0), 5);
}

// The new list arrives as code 27 from the Choice pin. Faces 1 and 5 must then be built again,
// which the parent's watchers see as code 25 with the entry as argument; face 0, the drop-down,
// must cause no such notice.
TEST(ListEntryModule, ANewListRebuildsEveryFaceButTheDropDown)
{
    EnsureTypes();
    CContainer parent;
    auto* combo = new Ctl_Combo(Type(L"List Entry"));
    parent.AddChild(combo);
    Recorder watcher;
    parent.AddWatcher(&watcher);
    const struct
    {
        const wchar_t* appearance;
        bool rebuilds;
    } cases[] = {{L"0", false}, {L"1", true}, {L"5", true}};
    for (const auto& c : cases)
    {
        SetPlug(*combo, L"Appearance", c.appearance);
        watcher.seen.clear();
        combo->OnNotify(combo->FindPlugByName(L"Choice"), nullptr, 27);
        // Exactly one matching notice counts as a rebuild, so announcing it twice fails too. The
        // pointer is cast to CUG first, as the argument holds the address of that base.
        const bool rebuilt = std::count(watcher.seen.begin(), watcher.seen.end(),
                                        std::pair<int32_t, intptr_t>{
                                            25, reinterpret_cast<intptr_t>(static_cast<CUG*>(combo))}) == 1;
        EXPECT_EQ(rebuilt, c.rebuilds) << c.appearance;
    }
    parent.RemoveWatcher(&watcher);
}

// The stored text follows a first entry "=0" in the list, and the maximum is still 0. Once the
// title is "Program Name" the same text yields an empty list.
TEST(TextEntryModule, EnumListJoinsThePatchTextsUnlessItIsTheProgramName)
{
    auto text = std::make_unique<Ctl_Text>(Type(L"Text Entry"));
    text->Initialise(false);
    SetPlug(*text, L"Ignore Program Change", L"1");
    text->SetValueFromText(0, L"kick.wav");
    EXPECT_EQ(text->GetValueText(0), L"kick.wav");
    EXPECT_EQ(text->GetEnumList(), L"=0,kick.wav");
    EXPECT_EQ(text->GetEnumMax(), 0);
    text->SetTitle(L"Program Name");
    EXPECT_EQ(text->GetEnumList(), L"");
    EXPECT_EQ(text->GetDatatype(), 1);
}

// "xxx" is the label a new entry starts with. Setting the same text must stay silent, and the one
// real change must give a single notice with code 25, the code that stands for a rebuild in the
// list entry test above.
TEST(TextEntryModule, DisplayLabelRebuildsTheParentOnlyWhenItChanges)
{
    EnsureTypes();
    CContainer parent;
    auto* text = new Ctl_Text(Type(L"Text Entry"));
    parent.AddChild(text);
    Recorder watcher;
    parent.AddWatcher(&watcher);
    EXPECT_EQ(text->GetLabel(), L"xxx");
    text->SetText(L"xxx");
    EXPECT_TRUE(watcher.seen.empty());
    text->SetText(L"Sample");
    EXPECT_EQ(text->GetLabel(), L"Sample");
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].first, 25);
    parent.RemoveWatcher(&watcher);
}

// The edit carries the user-width flag, and the view around it must get that flag too. The module
// is not initialised here, so building the face must not depend on that call.
TEST(TextEntryModule, PanelFaceIsATextEditBoundToTheModule)
{
    auto text = std::make_unique<Ctl_Text>(Type(L"Text Entry"));
    CVisualOb view;
    text->BuildPanelContents(&view, 0);
    ASSERT_EQ(view.Children().size(), 1u);
    auto* edit = dynamic_cast<CMyEdit*>(view.Children()[0]);
    ASSERT_NE(edit, nullptr);
    const uint32_t flags = kVisOwnedByParent | kVisFillWidth | kVisUserWidth;
    EXPECT_EQ(edit->GetFlags() & flags, flags);
    EXPECT_TRUE(view.HasFlags(kVisUserWidth));
    EXPECT_EQ(edit->Watched(), static_cast<generic_parameter*>(text.get()));
    view.DestroyOwnedChildren();
}

// The parameter is looked up after the slider has joined the root container and been initialised.
// Values are then sent both ways, from parameter to slider and from slider to parameter, with the
// watchers counted each time.
TEST(SliderModule, ParameterChangesAndPanelEditsEachTellTheValueWatchersOnce)
{
    EnsureTypes();
    CKorvaneDocBase document;
    document.OnNewDocument();
    auto* slider = new Ctl_Slider(Type(L"Slider"));
    document.GetRoot()->AddChild(slider);
    slider->Initialise(false);
    auto* manager = dynamic_cast<CPatchManager*>(document.GetRoot()->GetPatchManager());
    ASSERT_NE(manager, nullptr);
    PatchParameter_base* parameter = manager->FindParameter(slider, 0);
    ASSERT_NE(parameter, nullptr);
    Recorder watcher;
    static_cast<generic_parameter&>(*slider).AddWatcher(&watcher);

    // A change on the parameter's side (the host, a program change) reaches the readout.
    parameter->SetNormalized(0.5f);
    EXPECT_DOUBLE_EQ(slider->GetFloatValue(0), parameter->GetValueAsDouble(0, 0, -1));
    EXPECT_EQ(watcher.seen.size(), 1u);

    // A panel edit reaches the parameter and tells the watchers once.
    watcher.seen.clear();
    // The edit goes from the slider to the parameter. If the parameter's change came back as a
    // second announcement, the count below would be 2.
    slider->SetValueFromText(0, L"7.5");
    EXPECT_DOUBLE_EQ(parameter->GetValueAsDouble(0, 0, -1), 7.5);
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0], (std::pair<int32_t, intptr_t>{31, 0}));
    static_cast<generic_parameter&>(*slider).RemoveWatcher(&watcher);
}

TEST(OwnerDrawnArea, TakesTheParentsSizeFlagsAndMeasuresItsPreferredSizeWithinTheOffer)
{
    // A module drawing a 120 x 19 area, in its own window or painted into the panel.
    struct Drawn : Ctl_SelfDrawing2
    {
        CSize GetPreferredSize() override { return {120, 19}; }
    };
    // Each side is measured alone: the preferred size, cut to the offer, but at least 1. An offer
    // of 50 x 10 is taken whole, and 0 x -5 gives 1 x 1. The last row sets just one of the
    // parent's size flags, and the area must still get both.
    const struct
    {
        uint32_t parentFlags;
        CSize offered;
        CSize measured;
    } cases[] = {
        {kVisUserWidth | kVisUserHeight, {400, 400}, {120, 19}},
        {0, {50, 10}, {50, 10}},
        {kVisUserWidth, {0, -5}, {1, 1}},
    };
    for (const auto& c : cases)
    {
        Drawn module;
        CVisualOb parent;
        parent.SetFlags(c.parentFlags, true);
        CVisualOb* area = module.CreateVisual(&parent);
        ASSERT_NE(dynamic_cast<CMyOwnerDrawn*>(area), nullptr) << "the module asked for its own window";
        const uint32_t size = kVisUserWidth | kVisUserHeight;
        EXPECT_EQ(area->GetFlags() & size, c.parentFlags != 0 ? size : 0u) << "both bits or neither";
        const uint32_t always =
            kVisRightClickToParent | kVisFillHeight | kVisFillWidth | kVisOwnedByParent | kVisRepaintOnSize;
        EXPECT_EQ(area->GetFlags() & always, always);
        EXPECT_EQ(area->GetOwnerSource(), static_cast<Notifier*>(static_cast<CDocOb*>(&module)));
        EXPECT_EQ(area->Measure(c.offered.cx, c.offered.cy), c.measured);
        EXPECT_EQ(area->GetMeasuredSize(), c.measured) << "a group lays the area out at its kept size";
        parent.DestroyOwnedChildren();
    }
    // The painted host measures the same way; the module going takes its area with it.
    struct Painted : hasOwnerDrawn
    {
        explicit Painted(Notifier* source) : hasOwnerDrawn(source, false) {}
        CSize GetPreferredSize() override { return {30, 40}; }
    };
    // Declared outside the block so that it outlives the module. DestroyOwnedChildren is not
    // called this time: leaving the block must itself empty the parent, or the view would keep an
    // area whose source is gone.
    CVisualOb parent;
    {
        Ctl_SelfDrawing2 owner;
        Painted painted(static_cast<CDocOb*>(&owner));
        CVisualOb* area = painted.CreateVisual(&parent);
        ASSERT_NE(dynamic_cast<CMyOwnerDrawn2*>(area), nullptr);
        EXPECT_EQ(area->Measure(100, 20), (CSize{30, 20}));
    }
    EXPECT_TRUE(parent.Children().empty());
}
