/*
 * Exercises the geometry and visibility rules of two panel containers: a frame that keeps an 8
 * pixel margin around one control, and a group that sizes itself to its children. Stub children of
 * fixed size are given rectangles by hand, and the tests read back what the parent made of them.
 * For the group, pin values and the type of the view together decide whether children show, and
 * the outcome is worked out only while the group is shown. Some results also travel on to the
 * CContainer behind the group, namely its panel flag and position.
 */
#include "panel/ContainerPanel.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "document/CContainer.h"
#include "gui/variable.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The panel objects of a container: the grab frame around a module's controls and the self-sizing group
// whose children show or hide by its pins.

namespace
{
// A child that measures to its fixed size whatever room is offered, so expected rectangles can be
// worked out by hand. The flags let a test mark it as user-sized.
class Sized : public CPaintObject
{
public:
    Sized(CSize size, uint32_t flags = 0) : m_size(size) { SetFlags(flags, true); }
    CSize Measure(int32_t, int32_t) override
    {
        return ClampMeasuredSize(m_size.cx, m_size.cy, m_size.cx, m_size.cy, m_size.cx, m_size.cy);
    }

private:
    CSize m_size;
};

// A view of a given type holding a container group with one framed child at (8, 8) - (48, 38).
struct GroupInView
{
    // Binds two of the group's pins to the variables below, so a test drives them with SetValue.
    // The view is left hidden: a test sets its pins first and then calls Show.
    explicit GroupInView(int32_t viewType)
    {
        view.SetViewType(viewType);
        group = new control_group_auto_size(&container, control_group_auto_size::kNotPlaced, 0);
        group->ControlsOnParentPin().Attach(&onParent);
        group->ControlsOnModulePin().Attach(&onModule);
        view.AddOwnedChild(group);
        child = new Sized({40, 30});
        group->AddChild(child);
        child->SetRect({8, 8, 48, 38});
        // 24 x 14 is the child's 40 x 30 less the 8 pixel margin on every side.
        group->SetRect({20, 20, 44, 34});
    }
    // The body runs before the members are destroyed, so the view is hidden while the variables
    // bound to the pins still exist.
    ~GroupInView() { view.Hide(); }

    // Declared before the view and so destroyed after it; the group in that view was given a
    // pointer to this container.
    CContainer container;
    CMyView view;
    control_group_auto_size* group = nullptr;
    Sized* child = nullptr;
    variable<bool, MetaData_none> onParent;
    variable<bool, MetaData_none> onModule;
};
} // namespace

TEST(ContainerGroup, ChildrenShowByThePinThatBelongsToTheView)
{
    // The view type picks the rule. In type 128 the parent pin decides until a control is bound to
    // the panel toggle, which then decides alone. In type 256 only the module pin counts: the
    // sixth case has the parent pin and the toggle both on and still shows nothing. In any other
    // type the children stay hidden.
    const struct
    {
        const char* what;
        int32_t viewType;
        bool onParent, onModule;
        int toggle; // -1: no control bound to the panel toggle, else its value
        bool shown;
    } cases[] = {
        {"panel, controls on parent", 128, true, false, -1, true},
        {"panel, not on parent", 128, false, true, -1, false},
        {"panel, a bound toggle decides: on", 128, false, false, 1, true},
        {"panel, a bound toggle decides: off", 128, true, false, 0, false},
        {"structure view: only controls on module", 256, false, true, 1, true},
        {"structure view, not on module", 256, true, false, 1, false},
        {"any other view", 0, true, true, 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        GroupInView g(c.viewType);
        g.onParent.SetValue(c.onParent);
        g.onModule.SetValue(c.onModule);
        control_std<bool, MetaData_none> toggle;
        if (c.toggle >= 0)
        {
            // Binding the control is what gives the toggle its say, not the pin's value, so a case
            // with -1 leaves it unbound. The value goes in before the binding, and both come
            // before Show.
            g.group->PanelTogglePin().SetValue(c.toggle != 0);
            toggle.Attach(&g.group->PanelTogglePin());
        }
        g.view.Show();
        EXPECT_EQ(g.group->ChildrenShown(), c.shown);
        // Hidden children are kept 10000 pixels away, not removed.
        EXPECT_EQ(g.child->GetRect().left, c.shown ? 8 : 10008);
        // The point lies inside the child's normal rectangle (8, 8) - (48, 38); with the child
        // moved away there is nothing to hit.
        EXPECT_EQ(g.group->HitTest(10, 10) != nullptr, c.shown);
    }
}

TEST(ContainerGroup, TogglingThePinsShowsAndHidesWhileTheGroupIsShown)
{
    GroupInView g(128);
    g.onParent.SetValue(true);
    g.view.Show();
    ASSERT_TRUE(g.group->ChildrenShown());
    // No new Show is needed: while the group is shown, a pin change takes effect at once.
    g.onParent.SetValue(false);
    EXPECT_FALSE(g.group->ChildrenShown());
    EXPECT_EQ(g.child->GetRect().left, 10008);
    g.onParent.SetValue(true);
    EXPECT_TRUE(g.group->ChildrenShown());
    EXPECT_EQ(g.child->GetRect().left, 8) << "back where it was";

    // Once a control is bound to the panel toggle, the toggle decides and its changes reach the container.
    control_std<bool, MetaData_none> toggle;
    toggle.Attach(&g.group->PanelTogglePin());
    toggle.SetValueFromControl(true);
    EXPECT_TRUE(g.container.GetPanelGroupFlag());
    toggle.SetValueFromControl(false);
    EXPECT_FALSE(g.group->ChildrenShown());
    EXPECT_FALSE(g.container.GetPanelGroupFlag());
    // The pin was already true, so it goes through false to make the second call a real change. A
    // group that still followed it would show its children here.
    g.onParent.SetValue(false);
    g.onParent.SetValue(true);
    EXPECT_FALSE(g.group->ChildrenShown()) << "pin 2 no longer counts";

    // Not shown: nothing is evaluated.
    g.group->Hide();
    // The toggle was off when the group was hidden, and turning it on now leaves the children as
    // they were.
    toggle.SetValueFromControl(true);
    EXPECT_FALSE(g.group->ChildrenShown());
}

TEST(ContainerGroup, MeasureTakesTheChildrensBoundsWithoutTheirFrames)
{
    control_group_auto_size empty(nullptr, 0, 0);
    EXPECT_EQ(empty.Measure(500, 500), (CSize{0, 0}));
    EXPECT_EQ(empty.GetScrollOffset(), (CPoint{0, 0})) << "no 8-pixel shrink without children";

    control_group_auto_size group(nullptr, 0, 0);
    auto* a = new Sized({40, 30});
    auto* b = new Sized({40, 50});
    group.AddChild(a);
    group.AddChild(b);
    // The 10 x 10 sizes given here don't matter, only the corners do: Measure uses the children's
    // own sizes. That makes (10, 10) - (50, 40) and (60, 20) - (100, 70), together 90 x 60, and 16
    // less each way is 74 x 44. The scroll offset is the joint corner 10 + 8 = 18.
    a->SetRect({10, 10, 20, 20});
    b->SetRect({60, 20, 70, 30});
    EXPECT_EQ(group.Measure(500, 500), (CSize{74, 44})) << "(10, 10) - (100, 70) shrunk by 8";
    EXPECT_EQ(group.GetScrollOffset(), (CPoint{18, 18}));
    EXPECT_EQ(group.GetViewType(), 128);

    // b was added second, so its getting the focus shows that tab order counts and not the order
    // of adding.
    b->SetTabOrder(0);
    group.SetFocus();
    EXPECT_EQ(CVisualOb::GetFocused(), b) << "the child of the lowest tab order takes the focus";
    // The focused object is held statically, so it's released before b's test ends and can't carry
    // over to another one.
    b->KillFocus();
}

TEST(ContainerGroup, FirstLayoutStoresTheGroupsPlaceInTheContainer)
{
    GroupInView g(128);
    g.onParent.SetValue(true);
    g.view.Show();
    // The group's (0, 0) in its children's coordinates: its top-left (20, 20) less the origin (16, 16).
    EXPECT_EQ(g.group->GetRemembered(), (CPoint{4, 4}));
    EXPECT_EQ(g.container.GetPanelGroupPosition().x, 4);
    EXPECT_EQ(g.container.GetPanelGroupPosition().y, 4);
    // The child's (8, 8) - (48, 38) shrunk by 8 is (16, 16) - (40, 30), or 24 x 14, which is the
    // size the group already had.
    EXPECT_EQ(g.group->GetRect(), (CRect{20, 20, 44, 34})) << "the child's bounds without the frame margin";
    EXPECT_EQ(g.group->GetScrollOffset(), (CPoint{16, 16}));
}

TEST(ContainerFrame, FollowsItsChildExactlyUnlessTheChildIsUserSized)
{
    // The frame starts at 56 x 46 and wants the child's size plus 16: a 60 x 40 child makes it 76
    // x 56 and a 10 x 10 child 26 x 26. One sizing flag is enough to stop shrinking in both
    // directions, as the last case sets only kVisUserHeight and keeps its width too.
    const struct
    {
        const char* what;
        uint32_t childFlags;
        CRect childRect;
        CRect frame;
    } cases[] = {
        {"grows with a plain child", 0, {8, 8, 68, 48}, {100, 100, 176, 156}},
        {"shrinks with a plain child", 0, {8, 8, 18, 18}, {100, 100, 126, 126}},
        {"a user-sized child: grows", kVisUserWidth, {8, 8, 68, 48}, {100, 100, 176, 156}},
        {"a user-sized child: never shrinks", kVisUserHeight, {8, 8, 18, 18}, {100, 100, 156, 146}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        control_frame_grab frame(nullptr, {108, 108, 148, 138});
        EXPECT_EQ(frame.GetRect(), (CRect{100, 100, 156, 146})) << "the stored rectangle inflated by 8";
        auto* child = new Sized({40, 30}, c.childFlags);
        frame.AddChild(child);
        child->SetRect(c.childRect);
        EXPECT_EQ(frame.GetRect(), c.frame);
        EXPECT_EQ(child->GetRect().TopLeft(), (CPoint{8, 8}));
        EXPECT_FALSE(frame.ContainsPoint(10, 10));
    }
    control_frame_grab frame(nullptr, {0, 0, 10, 10});
    auto* child = new Sized({40, 30}, kVisUserWidth);
    frame.AddChild(child);
    EXPECT_EQ(frame.Measure(500, 500), (CSize{56, 46}));
    EXPECT_TRUE(frame.HasFlags(kVisUserWidth)) << "the child's sizing flags are copied";
    // Here the size flows the other way: the frame is resized and the child gets what is left
    // inside the margin, 84 x 44.
    frame.SetRect({0, 0, 100, 60});
    EXPECT_EQ(child->GetRect(), (CRect{8, 8, 92, 52}));
}

TEST(ContainerGroupRegistration, ContainerMakesTheGroupAndListsItsFourPins)
{
    // Has to run before the lookup below, which relies on the registered "Container" type and its
    // pin list.
    RunLoadTimeRegistrations();
    Module_Info* type = ModuleRegistry::Instance().Find(L"Container");
    ASSERT_NE(type, nullptr);
    std::unique_ptr<CVisualOb> made(type->CreateGuiObject());
    auto* group = dynamic_cast<control_group_auto_size*>(made.get());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->PinCount(), 4u);
    // Masked, so other flags may be set without failing the test, but both of these bits must be.
    EXPECT_EQ(group->GetFlags() & 0x201000u, 0x201000u);
    // Entries 0 and 2 share a name and differ in direction and flags, so pins are compared by
    // index throughout.
    const struct
    {
        const wchar_t* name;
        int32_t direction;
        int32_t flags;
    } pins[] = {{L"Controls on Parent", 1, 0x8041000},
                {L"Controls on Module", 0, 0x8002000},
                {L"Controls on Parent", 0, 0x1000},
                {L"Ignore Program Change", 0, 0x2000}};
    for (int32_t i = 0; i < 4; ++i)
    {
        PinDescription pin;
        ASSERT_TRUE(control_group_auto_size::GetPinDescription(i, &pin));
        EXPECT_EQ(pin.name, pins[i].name);
        EXPECT_EQ(pin.direction, pins[i].direction == 1 ? kPinOutput : kPinInput);
        EXPECT_EQ(pin.datatype, 4);
        EXPECT_EQ(pin.flags, pins[i].flags);
        const InterfaceObject* listed = type->FindGuiPin(i);
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(listed->GetName(), pins[i].name) << "the catalogue lists the same pins";
    }
    PinDescription pin;
    // Index 4 is the first past the end and must be refused.
    EXPECT_FALSE(control_group_auto_size::GetPinDescription(4, &pin));
}
