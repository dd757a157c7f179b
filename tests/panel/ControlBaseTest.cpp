/*
 * Tests the common base of control modules through a subclass that merely stores a float and an
 * integer. A control is seen from two sides: as a document module with plugs, rectangles and a
 * parent, and as a generic_parameter that watchers follow for its value, with casts choosing the
 * side. Tests change a plug, a datatype, a rectangle or the title, then compare results or the
 * notification codes a Recorder has collected. The types are hand made, so a test controls exactly
 * which plugs exist.
 */
#include "panel/CControl.h"

#include "catalogue/IPlug.h"
#include "document/DocumentTestSupport.h"
#include "gui/VisualObject.h"

#include <gtest/gtest.h>

#include <vector>

using namespace doctest_types;

namespace
{
// A control module holding one float value, as the slider does.
class FloatControl : public CControl
{
public:
    using CControl::CControl;
    // The parameter hides the member of the same name, hence this->. The unnamed first argument is
    // ignored by all four accessors, so one value of each kind is held whatever number is passed.
    void SetFloatValue(int32_t, double value) override { this->value = value; }
    double GetFloatValue(int32_t) override { return value; }
    void SetIntValue(int32_t, int32_t value) override { intValue = value; }
    int32_t GetIntValue(int32_t) override { return intValue; }
    double value = 0.0;
    int32_t intValue = 0;
};

// Records the notifications of one source.
struct Recorder : Notifiable
{
    // Stores the code and argument before the base class handles them. The source isn't stored, so
    // a test that must tell sources apart uses one Recorder for each.
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override
    {
        seen.push_back({code, arg});
        Notifiable::OnNotify(source, code, arg);
    }
    std::vector<std::pair<int32_t, intptr_t>> seen;
};

HandMadeType& TypeWithPlugs()
{
    // Built on the first call and never deleted, so controls made from it can refer to it for as
    // long as they live.
    static HandMadeType* type = []
    {
        auto* t = new HandMadeType(L"KvTest Control");
        t->Add(true, 0, L"Ignore Program Change", 0, 4, 0, L"0");
        t->Add(true, 1, L"Show Readout", 0, 4, 0, L"1");
        t->Add(true, 2, L"Hint", 0, 1, 0, L"Turn me");
        t->Add(true, 3, L"Colour", 0, 1, 0, L"red");
        return t;
    }();
    return *type;
}
} // namespace

TEST(ControlBase, PatchCountFollowsTheIgnoreProgramChangePlug)
{
    EnsureTypes();
    HandMadeType bare(L"KvTest Bare Control");
    FloatControl withoutPlug(&bare);
    EXPECT_EQ(withoutPlug.GetPatchCount(), 1) << "no plug: program changes are ignored";
    EXPECT_FALSE(withoutPlug.KeepsPerPatchValues());

    FloatControl control(&TypeWithPlugs());
    IPlug* ignore = control.FindPlugByName(L"Ignore Program Change");
    ASSERT_NE(ignore, nullptr);
    const struct
    {
        const wchar_t* text;
        // The table returns to "0" at the end to show that the count follows the plug both ways
        // and doesn't stick at 1.
        int32_t patches;
    } cases[] = {{L"0", 128}, {L"1", 1}, {L"0", 128}};
    for (const auto& c : cases)
    {
        ignore->SetDefault(c.text);
        EXPECT_EQ(control.GetPatchCount(), c.patches) << c.text;
        EXPECT_EQ(control.KeepsPerPatchValues(), c.patches > 1) << c.text;
    }
    EXPECT_EQ(control.CurrentPatch(), 0) << "without a parent the patch is 0";
    EXPECT_EQ(control.GetHint(), L"Turn me");
}

TEST(ControlBase, ValueTextByDatatype)
{
    FloatControl control;
    // Floats are rounded to four significant digits, as 12.3456 giving 12.35 shows, and large ones
    // use an exponent. Magnitudes up to and including 0.001 print as a plain 0 without a sign,
    // while 0.0011 is still written out. A datatype that is neither float nor integer gives a
    // fixed text instead of a number.
    const struct
    {
        int32_t datatype;
        double value;
        const wchar_t* text;
    } cases[] = {
        {3, 0.0004, L"0"},      {3, -0.0004, L"0"},     {3, 0.5, L"0.5"},
        {6, 12.3456, L"12.35"}, {3, -2.0, L"-2"},       {6, 0.0011, L"0.0011"},
        {3, 0.001, L"0"},       {3, 1.5e7, L"1.5e+07"}, {1, 3.0, L"UnSupported Datatype"},
    };
    for (const auto& c : cases)
    {
        control.SetDatatype(c.datatype);
        control.value = c.value;
        EXPECT_EQ(control.GetValueText(-1), c.text) << c.value;
    }
    control.SetDatatype(0);
    control.intValue = -42;
    EXPECT_EQ(control.GetValueText(), L"-42");

    // Text goes in by datatype; a text datatype ignores it.
    control.SetValueFromText(L"17");
    EXPECT_EQ(control.intValue, 17);
    control.SetDatatype(3);
    control.SetValueFromText(L"0.25");
    EXPECT_DOUBLE_EQ(control.value, 0.25);
    control.SetDatatype(1);
    control.SetValueFromText(L"9");
    // Both stored values are checked, because "9" must reach neither of them.
    EXPECT_DOUBLE_EQ(control.value, 0.25);
    EXPECT_EQ(control.intValue, 17);
}

TEST(ControlBase, PanelRectNotifiesOnlyWhenItChanges)
{
    FloatControl control;
    Recorder watcher;
    static_cast<CDocOb&>(control).AddWatcher(&watcher);
    const DocRect rect{10, 20, 60, 40};
    control.SetRect(CVisualOb::kPanelView, rect);
    // Setting an equal rectangle again must stay silent, which is why a single notification is
    // expected below.
    control.SetRect(CVisualOb::kPanelView, rect);
    EXPECT_EQ(control.GetRect(CVisualOb::kPanelView), rect);
    EXPECT_EQ(control.GetRect(CVisualOb::kStructureView), DocRect{}) << "the structure rect is the module's";
    ASSERT_EQ(watcher.seen.size(), 1u);
    // The argument 128 is the view type of the panel, so a watcher can tell which rectangle has
    // changed.
    EXPECT_EQ(watcher.seen[0], (std::pair<int32_t, intptr_t>{35, 128}));
}

TEST(ControlBase, LookPlugsMakeTheParentRebuildAndRefreshTheValue)
{
    EnsureTypes();
    CContainer parent;
    auto* control = new FloatControl(&TypeWithPlugs());
    parent.AddChild(control);
    Recorder parentWatcher;
    Recorder valueWatcher;
    parent.AddWatcher(&parentWatcher);
    // The parent is watched for the rebuild and the facade for the value refresh, as one plug
    // change has to reach both.
    static_cast<generic_parameter&>(*control).AddWatcher(&valueWatcher);

    const struct
    {
        const wchar_t* plug;
        bool rebuilds;
    } cases[] = {{L"Show Readout", true}, {L"Hint", true}, {L"Colour", false}};
    for (const auto& c : cases)
    {
        // Cleared for each case, so the counts below belong to one plug change.
        parentWatcher.seen.clear();
        valueWatcher.seen.clear();
        // The hook is called directly and no plug is altered, so only its own notifications are
        // recorded.
        control->OnPlugPropertyChanged(control->FindPlugByName(c.plug));
        if (c.rebuilds)
        {
            ASSERT_EQ(parentWatcher.seen.size(), 1u) << c.plug;
            EXPECT_EQ(parentWatcher.seen[0].first, 25);
            // The argument is the address of the CUG part of the control. With several bases that
            // address can differ from the FloatControl pointer, so the cast to CUG* must come
            // before the reinterpret_cast.
            EXPECT_EQ(parentWatcher.seen[0].second, reinterpret_cast<intptr_t>(static_cast<CUG*>(control)));
            ASSERT_EQ(valueWatcher.seen.size(), 1u);
            EXPECT_EQ(valueWatcher.seen[0], (std::pair<int32_t, intptr_t>{31, 1}))
                << "a refresh, not a user change";
        }
        else
        {
            EXPECT_TRUE(parentWatcher.seen.empty()) << c.plug;
            EXPECT_TRUE(valueWatcher.seen.empty()) << c.plug;
        }
    }
    // A new title rebuilds the same way; the facade's name is the title.
    parentWatcher.seen.clear();
    control->SetName(L"Cutoff");
    EXPECT_EQ(control->GetName(), L"Cutoff");
    EXPECT_EQ(parentWatcher.seen.size(), 1u);
    parent.RemoveWatcher(&parentWatcher);
}

TEST(ControlBase, WatchersHearTheFacadeGoWhileTheModuleIsWhole)
{
    auto* control = new FloatControl;
    Recorder watcher;
    static_cast<generic_parameter&>(*control).AddWatcher(&watcher);
    // Deleted by hand so that the watcher outlives it. Code 8 must be the first thing heard, and
    // afterwards the watcher must have no source left.
    delete control;
    ASSERT_FALSE(watcher.seen.empty());
    EXPECT_EQ(watcher.seen[0].first, 8);
    EXPECT_TRUE(watcher.Sources().empty());
}
