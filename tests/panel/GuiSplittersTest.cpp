/*
 * Checks the modules that step through a list or translate between one list value and a row of
 * bools. The stepping rule is tested first as a plain function, then through the two increment
 * modules, whose buttons act on release. The splitter tests wire probes to the last plug, which is
 * a spare that a new one replaces as soon as it is used, so plug counts and positions are part of
 * what is checked. Plug 0 holds the list value or the common bool there, which puts entry n at
 * plug n + 1.
 */
#include "GuiModuleSupport.h"

#include "panel/ui_splitters.h"

#include <gtest/gtest.h>

using namespace gui_module_test;

namespace
{
// Wiring the spare adds another one behind it, so this has to be asked again for each wire. The
// module must have at least one plug.
IPlug* LastPlug(CUG* module)
{
    return module->GetPlug(module->GetPlugCount() - 1);
}

// Collects the names in plug order, so one comparison covers number, order and naming together.
std::vector<std::wstring> PlugNames(CUG* module)
{
    std::vector<std::wstring> names;
    for (IPlug* plug : module->GetPlugs())
    {
        names.push_back(plug->GetName());
    }
    return names;
}
} // namespace

TEST(GuiSteppers, StepListValueFindsTheNextAndPreviousEntry)
{
    struct Case
    {
        const wchar_t* list;
        int32_t current;
        bool increment;
        bool wrap;
        int32_t expected;
    };
    // Steps go from entry to entry, not by adding one to the value: up from 1 in "a=0,b=1,c=5"
    // gives 5. Results are entry values too, so wrapping up from 5 gives 0, the value of the first
    // entry.
    const Case cases[] = {
        {L"a=0,b=1,c=5", 1, true, false, 5},
        {L"a=0,b=1,c=5", 1, false, false, 0},
        // At the ends: stays without wrap, goes round with it.
        {L"a=0,b=1,c=5", 5, true, false, 5},
        {L"a=0,b=1,c=5", 5, true, true, 0},
        {L"a=0,b=1,c=5", 0, false, false, 0},
        {L"a=0,b=1,c=5", 0, false, true, 5},
        // Not in the list: to the first entry up, the last entry down.
        {L"a=0,b=1,c=5", 3, true, false, 0},
        {L"a=0,b=1,c=5", 3, false, false, 5},
        // A repeated value steps from its first occurrence.
        {L"a=2,b=7,c=2,d=9", 2, true, false, 7},
        {L"a=2,b=7,c=2,d=9", 9, false, false, 2},
        // Ranges step by one and are never walked entry by entry.
        {L"range 0,2000000000", 1999999999, true, false, 2000000000},
        {L"range 0,2000000000", 2000000000, true, true, 0},
        {L"range -5,5", -5, false, true, 5},
        {L"range -5,5", 4, false, false, 3},
        {L"range -5,5", 9, true, false, -5},
    };
    for (const Case& c : cases)
    {
        const ui_frame::StepResult step = ui_frame::StepListValue(c.list, c.current, c.increment, c.wrap);
        EXPECT_TRUE(step.valid);
        EXPECT_EQ(step.value, c.expected) << c.list << " from " << c.current
                                          << (c.increment ? " up" : " down") << (c.wrap ? " wrapping" : "");
    }
    EXPECT_FALSE(ui_frame::StepListValue(L"", 0, true, true).valid) << "an empty list changes nothing";
}

TEST(GuiSteppers, IncrementStepsOnReleaseOnly)
{
    GuiModuleDocument doc;
    CUG* module = doc.Add(L"Increment");
    IPlug* list = doc.Probe(1, kEnum);
    IPlug* up = doc.Probe(1, kBool);
    IPlug* down = doc.Probe(1, kBool);
    IPlug* wrap = doc.Probe(0, kBool);
    doc.Wire(list, module, L"Value");
    doc.Wire(up, module, L"Increment");
    doc.Wire(down, module, L"Decrement");
    doc.Wire(module, L"Wrap", wrap);
    doc.Start();
    SetGuiValueEnumList(list->GetGuiValue(), L"a=0,b=1,c=5");
    SetOwn(list, int16_t(1));

    // A full click: the first change only arms the button and the second makes the step.
    auto press = [](IPlug* button)
    {
        SetOwn(button, true);
        SetOwn(button, false);
    };
    SetOwn(up, true);
    EXPECT_EQ(Own<int16_t>(list), 1) << "pressing does nothing";
    SetOwn(up, false);
    EXPECT_EQ(Own<int16_t>(list), 5) << "releasing steps once";
    // 5 is the last entry and "Wrap" is still off, so this click has no effect. Once it is on, the
    // next click goes round to 0, and one down from there returns to 5.
    press(up);
    EXPECT_EQ(Own<int16_t>(list), 5);
    SetThrough(wrap, true);
    press(up);
    EXPECT_EQ(Own<int16_t>(list), 0);
    press(down);
    EXPECT_EQ(Own<int16_t>(list), 5);
}

TEST(GuiSteppers, Increment2StepsFromItsOwnButtonValues)
{
    GuiModuleDocument doc;
    CUG* module = doc.Add(L"Increment2");
    IPlug* list = doc.Probe(1, kEnum);
    // Unlike "Increment", this module owns its button values, so the probes are readers and the
    // presses go in through their controls with SetThrough.
    IPlug* up = doc.Probe(0, kBool);
    IPlug* down = doc.Probe(0, kBool);
    doc.Wire(list, module, L"Value");
    doc.Wire(module, L"Increment", up);
    doc.Wire(module, L"Decrement", down);
    doc.Start();
    SetOwn(list, int16_t(3));
    SetThrough(up, true);
    SetThrough(up, false);
    EXPECT_EQ(Own<int16_t>(list), 3) << "no list: nothing to step";

    // The value 3 set earlier matches x, so one step up reaches y=4 and one step down returns to
    // 3.
    SetGuiValueEnumList(list->GetGuiValue(), L"x=3,y=4");
    SetThrough(up, true);
    SetThrough(up, false);
    EXPECT_EQ(Own<int16_t>(list), 4);
    SetThrough(down, true);
    SetThrough(down, false);
    EXPECT_EQ(Own<int16_t>(list), 3);
}

TEST(GuiSplitters, BoolSplitterSpreadsInToEverySpareButSpareChangesOnlyToIn)
{
    GuiModuleDocument doc;
    CUG* splitter = doc.Add(L"Bool Splitter");
    IPlug* first = doc.Probe(1, kBool);
    IPlug* second = doc.Probe(1, kBool);
    IPlug* reader = doc.Probe(0, kBool);
    doc.Wire(first, LastPlug(splitter));
    doc.Wire(second, LastPlug(splitter));
    doc.Wire(splitter, L"In", reader);
    doc.Start();
    // "In", two wired spares and the free one make four.
    ASSERT_EQ(splitter->GetPlugCount(), 4u) << "every wire adds another spare";

    SetOwn(first, true);
    EXPECT_TRUE(Read<bool>(reader)) << "a spare reaches In and what is wired to In";
    EXPECT_FALSE(Own<bool>(second)) << "but not the other spares";

    // second is already off at this point, so only the switch back on below can show that a change
    // through "In" reaches it as well.
    SetThrough(reader, false);
    EXPECT_FALSE(Own<bool>(first));
    SetThrough(reader, true);
    EXPECT_TRUE(Own<bool>(first));
    EXPECT_TRUE(Own<bool>(second)) << "a change through In reaches every wired spare";
}

TEST(GuiSplitters, BoolsToListMakesOneOutputPerEntry)
{
    GuiModuleDocument doc;
    CUG* module = doc.Add(L"Bools to List");
    IPlug* list = doc.Probe(1, kEnum);
    doc.Wire(list, module, L"Value");
    doc.Start();
    SetGuiValueEnumList(list->GetGuiValue(), L"a,b,c,d,e");
    EXPECT_EQ(PlugNames(module), (std::vector<std::wstring>{L"Value", L"a", L"b", L"c", L"d", L"e"}));

    SetOwn(list, int16_t(2));
    for (size_t i = 1; i < module->GetPlugCount(); ++i)
    {
        // "Value" is plug 0, so the list value 2 belongs to plug 3, and that output alone may be
        // on.
        EXPECT_EQ(Own<bool>(module->GetPlug(i)), i == 3) << i;
    }
    // A bool switched on through its control chooses its entry; the others go off.
    ValueOf<bool>(module->GetPlug(4))->SetFromControl(true, nullptr);
    // Plug 4 is the output of entry d, whose value is 3; plug 3, chosen before, has to go off.
    EXPECT_EQ(Own<int16_t>(list), 3);
    EXPECT_FALSE(Own<bool>(module->GetPlug(3)));
    // Switched off, it changes nothing.
    ValueOf<bool>(module->GetPlug(4))->SetFromControl(false, nullptr);
    EXPECT_EQ(Own<int16_t>(list), 3);

    // Shrunk: the first surplus output stays with its old name, the unwired ones after it go.
    SetGuiValueEnumList(list->GetGuiValue(), L"p,q,r");
    // Three entries rename plugs 1 to 3. Plug 4 is the first one too many and keeps "d", while
    // plug 5, which has no wire, is removed.
    EXPECT_EQ(PlugNames(module), (std::vector<std::wstring>{L"Value", L"p", L"q", L"r", L"d"}));
    // Grown: new outputs are named after the new entries.
    SetGuiValueEnumList(list->GetGuiValue(), L"p,q,r,s,t,u");
    // The leftover "d" output is used again and becomes "s"; only "t" and "u" are new plugs.
    EXPECT_EQ(PlugNames(module), (std::vector<std::wstring>{L"Value", L"p", L"q", L"r", L"s", L"t", L"u"}));
    SetOwn(list, int16_t(5));
    EXPECT_TRUE(Own<bool>(module->GetPlug(6)));
}

TEST(GuiSplitters, ListToBoolsFollowsTheInputSwitchedOnLast)
{
    GuiModuleDocument doc;
    CUG* module = doc.Add(L"List To Bools");
    IPlug* b0 = doc.Probe(1, kBool);
    IPlug* b1 = doc.Probe(1, kBool);
    IPlug* b2 = doc.Probe(1, kBool);
    IPlug* reader = doc.Probe(0, kEnum);
    doc.Wire(b0, LastPlug(module));
    doc.Wire(b1, LastPlug(module));
    doc.Wire(b2, LastPlug(module));
    doc.Wire(module, L"Value", reader);
    doc.Start();
    // "Value", three wired inputs and the free spare make five.
    ASSERT_EQ(module->GetPlugCount(), 5u);

    SetOwn(b2, true);
    EXPECT_EQ(Read<int16_t>(reader), 2);
    SetOwn(b0, true);
    EXPECT_EQ(Read<int16_t>(reader), 0);
    EXPECT_TRUE(Own<bool>(b2)) << "the input chosen before keeps its value";
    SetOwn(b0, false);
    EXPECT_EQ(Read<int16_t>(reader), 0) << "switching off changes nothing";

    // A change of "Value" from its wired list switches the matching input on and the remembered one off.
    SetOwn(b0, true);
    // b0 was switched on again just before so that its going off can be seen. Only the remembered
    // input, position 0, is cleared, which is why b2 stays on although it is no longer chosen.
    SetThrough(reader, int16_t(1));
    EXPECT_TRUE(Own<bool>(b1));
    EXPECT_FALSE(Own<bool>(b0));
    EXPECT_TRUE(Own<bool>(b2));
    // Position 3 is the unconnected spare, and 7 is past every plug: nothing changes.
    for (const int16_t pointless : {int16_t(3), int16_t(7), int16_t(-1)})
    {
        // With five plugs, position 3 falls on plug 4 and position 7 on plug 8, which does not
        // exist. Position -1 would land on plug 0, "Value" itself, which is no input.
        SetThrough(reader, pointless);
        EXPECT_TRUE(Own<bool>(b1)) << pointless;
    }
}

TEST(GuiSplitters, PatchMemListCopiesItsValueToTheWiredListAndBack)
{
    GuiModuleDocument doc;
    CUG* module = doc.Add(L"PatchMemListIn_B");
    // The default "2" differs from the values 3 and 1 used below, so finding it at the end shows
    // that the default was taken.
    IPlug* list = doc.Probe(1, kEnum, L"2");
    IPlug* reader = doc.Probe(0, kEnum);
    doc.Wire(list, module, L"List Out");
    doc.Wire(module, L"Value", reader);
    doc.Start();
    SetGuiValueEnumList(list->GetGuiValue(), L"lo=1,mid=2,hi=3");

    SetOwn(list, int16_t(3));
    EXPECT_EQ(Read<int16_t>(reader), 3);
    SetThrough(reader, int16_t(1));
    EXPECT_EQ(Own<int16_t>(list), 1) << "a change through the value goes to the wired list";

    // A list pin that announces its list: the value takes that list and the pin's default.
    ASSERT_NE(list->GetEffectiveList(), L"");
    // The notification is sent by hand, as if the wired list pin had just announced its list. The
    // list value stands at 1 here, so both 2s checked below are a result of this call.
    module->OnNotify(module->FindPlugByName(L"List Out"), list, kNotifyAutoEnumList);
    EXPECT_EQ(ControlOf<int16_t>(reader)->GetVariable()->GetMetaData().GetEnumList(),
              list->GetEffectiveList());
    EXPECT_EQ(Read<int16_t>(reader), 2);
    EXPECT_EQ(Own<int16_t>(list), 2);
}

TEST(GuiSplitters, BoolsToListStopsAddingOutputsForAHugeRange)
{
    GuiModuleDocument doc;
    CUG* module = doc.Add(L"Bools to List");
    IPlug* list = doc.Probe(1, kEnum);
    doc.Wire(list, module, L"Value");
    doc.Start();
    SetGuiValueEnumList(list->GetGuiValue(), L"range 0,2000000000");
    // The range has over two billion entries, so outputs must stop at a limit. The upper bound
    // leaves room for "Value" and 1024 outputs, and the lower one makes sure that the limit is not
    // reached much too early.
    EXPECT_LE(module->GetPlugCount(), 1025u);
    EXPECT_GE(module->GetPlugCount(), 1000u);
    SetOwn(list, int16_t(7));
    // Entry 7 sits at plug 8, well below the limit, so the outputs that were made still follow the
    // list.
    EXPECT_TRUE(Own<bool>(module->GetPlug(8)));
}
