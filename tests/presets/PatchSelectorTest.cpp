/*
 * Drives the patch selector from the sides that can change it (a panel control, the host, a MIDI
 * message) and checks that the preset manager and the selector's pins agree afterwards. Each test
 * builds a Panel, which joins manager, automator and selector, and then writes to controls
 * attached to the pins. Such a write passes through the pin and the automator to a manager
 * parameter, and changes in the manager come back along the same connections. Button feeds boolean
 * input pins, while FieldLog listens to the manager and counts reports. Buttons and extra controls
 * are declared after the Panel, so they go before the pins they use.
 */
#include "presets/CPatchSelDecorator.h"

#include "core/FourCC.h"
#include "core/TypedValue.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "shell/CKorvaneDocBase.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Keeps each notification as a (handle, field) pair in order of arrival and drops the value, so
// writing the same value twice still counts as two.
class FieldLog : public IGuiHostClient
{
public:
    void OnParameterChanged(int32_t handle, int32_t field, int32_t, const void*, int32_t) override
    {
        seen.push_back({handle, field});
    }
    int Count(int32_t handle, int32_t field) const
    {
        int n = 0;
        for (const auto& s : seen)
            n += s.first == handle && s.second == field ? 1 : 0;
        return n;
    }
    std::vector<std::pair<int32_t, int32_t>> seen;
};

// The plug-in reports 128 programs, as the selector assumes.
class Plugin128 : public IPatchManagerPlugin
{
public:
    void OnUserEdit(int32_t, float) override {}
    void SetPluginProgram(int32_t) override {}
    void UpdateHostDisplay() override {}
    int32_t ProgramCount() override { return 128; }
};

template<class T>
class Shown : public control_std<T, MetaData_none>
{
public:
    void OnValueChanged() override { ++heard; }
    int heard = 0;
};

// A container with its own preset manager, the selector inside an automation decorator bound to it,
// and each host pin of the selector bound by name to its host-control parameter.
struct Panel
{
    // The order matters. The selector has to sit inside the decorator before FindPatchAutomator
    // can find an automator from it, and the log joins the manager before the binding loop, so
    // writes caused by the binding are recorded as well.
    Panel()
    {
        RunLoadTimeRegistrations();
        container.SetDocument(&document);
        container.SetOwnPatchManager(manager);
        manager->SetPlugin(&plugin);
        module.SetParent(&container);
        manager->AddClient(&log);
        decorator.SetChild(selector);
        GuiPatchAutomator* automator = FindPatchAutomator(selector);
        for (const PatchSelPinInfo& pin : CPatchSelDecorator::kPins)
        {
            // Pins without this flag bit are not bound to a host-control parameter by the loop.
            if ((pin.flags & 0x200000) == 0)
                continue;
            PatchParameter_base* p = manager->FindOrCreateHostControlParameterByName(pin.name, true, &module);
            EXPECT_NE(p, nullptr) << std::wstring(pin.name).size();
            // The metadata must match the whole text {FT_ENUM_LIST} to join the pin to the
            // parameter's item list; anything else, empty text included, joins it to the value.
            const int32_t field = std::wstring(pin.metadata) == L"{FT_ENUM_LIST}" ? FT_ENUM_LIST : FT_VALUE;
            automator->ConnectControl(p->Handle(), field, selector->Pin(pin.id), false);
        }
        program.Attach(Feature(2));
        name.Attach(Feature(3));
        namesList.Attach(Feature(7));
        channel.Attach(Feature(8));
        commands.Attach(Feature(15));
    }
    // The log is declared after the container that owns the manager, so it is destroyed first and
    // must leave the manager here. The module likewise drops its parent while the container still
    // exists.
    ~Panel()
    {
        manager->RemoveClient(&log);
        module.SetParent(nullptr);
    }
    generic_feature* Feature(int32_t id) { return dynamic_cast<generic_feature*>(selector->Pin(id)); }
    // Dereferences the result at once, so the name has to be one that resolves to a parameter,
    // such as PatchCommands, which the constructor has bound.
    int32_t Handle(const wchar_t* name)
    {
        return manager->FindOrCreateHostControlParameterByName(name, false, &module)->Handle();
    }

    CKorvaneDocBase document;
    CContainer container;
    Plugin128 plugin;
    CPatchManager* manager = new CPatchManager; // owned by the container
    CUG module;
    FieldLog log;
    // Built from the manager pointer, so it has to stay declared below it: members are initialised
    // in declaration order.
    PatchAutomationDecorator_ui decorator{manager};
    CPatchSelDecorator* selector = new CPatchSelDecorator(128); // owned by its decorator
    Shown<int32_t> program;
    Shown<std::wstring> name;
    Shown<std::wstring> namesList;
    Shown<int32_t> channel;
    Shown<std::wstring> commands;
};

// A panel button's value that a selector input pin reads.
struct Button
{
    // The pin id must name a boolean input pin; for another type the cast gives null and the
    // Attach below would dereference it.
    Button(Panel& panel, int32_t pinId) : pin(dynamic_cast<GuiPinIn<bool>*>(panel.selector->Pin(pinId)))
    {
        pin->Attach(&value);
    }
    // Both directions are undone while value is still alive: it forgets the pin, then the pin
    // forgets it.
    ~Button()
    {
        value.RemoveControl(pin);
        pin->Detach();
    }
    void Press() { value.SetFromControl(true, nullptr); }
    void Release() { value.SetFromControl(false, nullptr); }
    GuiPinIn<bool>* pin;
    variable<bool, MetaData_none> value;
};

// Sends the container a 'pat2' message whose body is just the program number as four bytes in the
// machine's own byte order.
void DeliverProgramFromMidi(CContainer& container, int32_t program)
{
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &program, 4);
    BytesInputStream stream(bytes);
    container.OnMessage(MakeFourCC('p', 'a', 't', '2'), stream);
}
} // namespace

TEST(PatchSelector, ProgramAndItsNameFollowProgramChangesFromTheHostAndFromMidi)
{
    Panel panel;
    panel.manager->SetProgramName(L"Lead", 5);
    panel.manager->SetProgramName(L"Bass", 9);

    panel.manager->SetProgram(5); // the host selects a program
    EXPECT_EQ(panel.program.GetValue(), 5);
    EXPECT_EQ(panel.name.GetValue(), L"Lead");

    DeliverProgramFromMidi(panel.container, 9); // a MIDI program change, reported by the audio side
    EXPECT_EQ(panel.manager->GetCurrentProgram(), 9);
    EXPECT_EQ(panel.program.GetValue(), 9);
    EXPECT_EQ(panel.name.GetValue(), L"Bass");
    // The list numbers programs from one while the manager counts from zero, so program 9 appears
    // as "10:Bass,".
    EXPECT_NE(panel.namesList.GetValue().find(L"10:Bass,"), std::wstring::npos);

    // A selector control picks a program: the manager follows, the name follows.
    panel.program.SetValueFromControl(5);
    EXPECT_EQ(panel.manager->GetCurrentProgram(), 5);
    EXPECT_EQ(panel.name.GetValue(), L"Lead");

    // Renaming through the name edit renames the current program and the list shows it.
    panel.name.SetValueFromControl(L"Pad");
    EXPECT_EQ(panel.manager->GetProgramName(5), L"Pad");
    EXPECT_NE(panel.namesList.GetValue().find(L"6:Pad,"), std::wstring::npos);
}

TEST(PatchSelector, NextAndPreviousStepOnReleaseAndStopAtTheEnds)
{
    Panel panel;
    Button next(panel, 4), previous(panel, 5);
    // Starting at 126, next reaches 127; starting at 127 it stays there, because with 128 programs
    // the last index is 127. Previous stays at 0 in the same way.
    const struct
    {
        int32_t start;
        Button* button;
        int32_t expected;
    } cases[] = {{3, &next, 4}, {3, &previous, 2}, {127, &next, 127}, {0, &previous, 0}, {126, &next, 127}};
    for (const auto& c : cases)
    {
        panel.manager->SetProgram(c.start);
        c.button->Press();
        EXPECT_EQ(panel.manager->GetCurrentProgram(), c.start) << "held, not yet released";
        c.button->Release();
        EXPECT_EQ(panel.manager->GetCurrentProgram(), c.expected) << c.start;
    }
}

TEST(PatchSelector, MenuCommandsRunOnceEachTimeTheyAreChosen)
{
    Panel panel;
    const int32_t commands = panel.Handle(L"PatchCommands");
    EXPECT_EQ(panel.manager->LastPatchCommand(), 0); // the copy button's construction value ran nothing
    EXPECT_NE(panel.commands.GetValue().find(L"Load Bank"), std::wstring::npos);

    Shown<int32_t> menu;
    menu.Attach(panel.Feature(12));
    menu.SetValueFromControl(4);
    EXPECT_EQ(panel.manager->LastPatchCommand(), 4);
    // One choice may cause more than one report, so the number is measured rather than assumed.
    const int writes = panel.log.Count(commands, FT_VALUE);
    menu.SetValueFromControl(0); // the menu shows no selection again: nothing runs
    menu.SetValueFromControl(4);
    EXPECT_EQ(panel.manager->LastPatchCommand(), 4);
    // The total can only double if choosing 0 reported nothing for this parameter and choosing 4
    // again reported as much as the first time.
    EXPECT_EQ(panel.log.Count(commands, FT_VALUE), 2 * writes) << "chosen again, it runs again";

    Shown<bool> copy;
    copy.Attach(panel.Feature(11));
    copy.SetValueFromControl(true);
    copy.SetValueFromControl(false);
    EXPECT_EQ(panel.manager->LastPatchCommand(), 1);
}

TEST(PatchSelector, TheChannelControlSetsTheManagersMidiChannelAndShowsItsItems)
{
    Panel panel;
    Shown<std::wstring> items;
    items.Attach(panel.Feature(9));
    EXPECT_EQ(items.GetValue(), CPatchSelDecorator::kChannelItems);
    panel.channel.SetValueFromControl(3);
    EXPECT_EQ(panel.manager->GetMidiChannel(), 3);
}

TEST(PatchSelector, ControlsFindTheNearestAutomatorAndTheDecoratorFollowsItsChildsSize)
{
    Panel panel;
    auto* inner = new CVisualOb;
    panel.selector->AddChild(inner);
    EXPECT_EQ(FindPatchAutomator(inner), panel.decorator.GetPatchAutomator());
    CVisualOb loose;
    EXPECT_EQ(FindPatchAutomator(&loose), nullptr);

    panel.decorator.SetRect({10, 20, 110, 70});
    // The child gets the decorator's size at its own origin: 110 - 10 = 100 wide and 70 - 20 = 50
    // high.
    EXPECT_EQ(panel.selector->GetRect(), (CRect{0, 0, 100, 50}));
    panel.selector->SetRect({0, 0, 40, 30}); // the child resizes: the frame keeps its corner
    // The corner (10, 20) plus the child's new 40 by 30 gives a right edge of 50 and a bottom of
    // 50.
    EXPECT_EQ(panel.decorator.GetRect(), (CRect{10, 20, 50, 50}));
    EXPECT_EQ(panel.selector->Measure(500, 500), (CSize{0, 0}));
}
