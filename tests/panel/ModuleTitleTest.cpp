/*
 * The tests give hand-made module types a control of fixed size, build views over their modules
 * and then walk the object tree from the view down through the grab frame to the stack or group
 * and the control inside. Titles are first created by hand, to see how they react to the module's
 * selection and notifications, and later taken from what BuildView produces. A root lives on the
 * test's stack while the objects below it come from new, so the tests finish with
 * DestroyOwnedChildren while the module and its type still exist.
 */
#include "panel/CUGWndTitle.h"

#include "document/DocumentTestSupport.h"

#include "catalogue/IPlug.h"
#include "catalogue/ModuleRegistry.h"
#include "document/CContainer.h"
#include "document/CUG2.h"
#include "gui/PanelView.h"
#include "gui/WndOb.h"
#include "panel/ContainerPanel.h"
#include "shell/LoadTimeRegistrations.h"

#include "ReferenceImage.h"

#include <gtest/gtest.h>

#include <memory>

// A module's title row on the panel and in the structure view, and a container's controls on its
// parent's panel: its grab frame, its self-sizing group, its modules' frames inside.

using namespace doctest_types;

namespace
{
struct Sized : CPaintObject
{
    Sized() = default;
    CSize Measure(int32_t, int32_t) override { return ClampMeasuredSize(40, 20, 40, 20, 40, 20); }
    void OnPaint(CDC& dc) override { dc.FillSolidRect(GetClientRect(), RGB(0x30, 0xA0, 0x60)); }
};

// Serves as m_guiFactory for both types below. It ignores the type it is given, so each call
// yields a fresh, independent 40 x 20 object that the caller takes over.
CVisualOb* MakeSized(Module_Info*)
{
    return new Sized;
}

// A callback-registered panel type whose object measures 40 x 20; with a "Show Title On Panel" plug.
class TitledType : public HandMadeType
{
public:
    // showTitle becomes the default text of the plug, so one class gives a module with a title row
    // (L"1") or without one (L"0") and the two cases differ in nothing else.
    TitledType(const wchar_t* id, const wchar_t* showTitle) : HandMadeType(id, kModuleFlagPanelView)
    {
        m_documentFactory = Module_Info::Cug2DocumentFactory();
        m_guiFactory = &MakeSized;
        Add(false, 0, L"Show Title On Panel", 0, 4, 0, showTitle);
    }
};

// A panel type shown by its own "Show On Panel" switch, which is on.
class SwitchedType : public HandMadeType
{
public:
    SwitchedType() : HandMadeType(L"KvTest Switched", kModuleFlagPanelView | kModuleFlagShowOnPanel)
    {
        m_documentFactory = Module_Info::Cug2DocumentFactory();
        m_guiFactory = &MakeSized;
        // The default text L"1" switches the module on without a wire or a user. There is no title
        // plug here, unlike in TitledType, so no title row is to be expected.
        Add(true, 0, L"Show On Panel", kPinInput, 4, 0, L"1");
    }
};

std::unique_ptr<CContainer> NewContainer()
{
    // The registry can create L"Container" only after its type has been registered, so this comes
    // before the lookup. The helper runs several times in one process, so it relies on repeated
    // registration being harmless.
    RunLoadTimeRegistrations();
    auto* made = dynamic_cast<CContainer*>(ModuleRegistry::Instance().CreateDocumentObject(L"Container"));
    return std::unique_ptr<CContainer>(made);
}

// The returned pointer is borrowed: the module belongs to the container from AddChild on and stays
// usable only as long as the container lives.
CUG2* AddModule(CContainer& container, Module_Info* type, const DocRect& panelRect)
{
    auto* module = new CUG2(type);
    module->SetRect(CVisualOb::kPanelView, panelRect);
    container.AddChild(module);
    return module;
}

struct RootView : CVisualOb
{
    explicit RootView(int32_t view = kPanelView)
    {
        SetViewType(view);
        SetFlags(kVisNoScrollFrame, true);
    }
    // The container's view, inside the window's automation decorator.
    CVisualOb* View() const
    {
        // Follows the first child at each level until a CMyView turns up, so it passes through
        // however many decorators lie in between. The result is null for a root without children
        // and when the chain ends without a view.
        for (CVisualOb* o = Children().empty() ? nullptr : Children()[0]; o != nullptr;
             o = o->Children().empty() ? nullptr : o->Children()[0])
        {
            if (dynamic_cast<CMyView*>(o) != nullptr)
                return o;
        }
        return nullptr;
    }
};

// A view of a given type as the child window of a headless host window.
class HostedRoot : public CWndOb
{
public:
    HostedRoot(Window* host, int32_t view) : m_host(host) { SetViewType(view); }
    // The rectangle is handed over when the window is created, so SetRect has to be called before
    // Show. The window is made before the base class shows the object, which then already has
    // something to appear in.
    void Show() override
    {
        CreateWindowIn(m_host, GetRect(), 0);
        CVisualOb::Show();
    }

private:
    Window* m_host;
};
} // namespace

TEST(ModuleTitle, StructureViewCaptionColoursFollowTheModulesSelection)
{
    TitledType type(L"KvTest Titled", L"1");
    CUG module(&type);
    RootView structure(CVisualOb::kStructureView);
    auto* title = new CUGWndTitle(&module);
    structure.AddOwnedChild(title);
    // Comparing with the whole mask demands both bits; a test for non-zero would pass with just
    // one of them set.
    EXPECT_EQ(title->GetFlags() & 0x2010u, 0x2010u);
    title->Show();
    EXPECT_EQ(title->GetTextColour(), CUGWndTitle::kInactiveCaptionText);
    module.Select(true, false);
    EXPECT_EQ(title->GetTextColour(), CUGWndTitle::kActiveCaptionText);
    module.Select(false, false);
    EXPECT_EQ(title->GetTextColour(), CUGWndTitle::kInactiveCaptionText);

    // On the panel the selection leaves the colours alone.
    RootView panel;
    auto* onPanel = new CUGWndTitle(&module);
    panel.AddOwnedChild(onPanel);
    // A colour set by hand gives the check something to lose: if selecting the module recoloured
    // this title as it does the one in the structure view, the value would no longer be RGB(1, 2,
    // 3).
    onPanel->SetTextColour(RGB(1, 2, 3));
    module.Select(true, false);
    EXPECT_EQ(onPanel->GetTextColour(), RGB(1, 2, 3));
    structure.DestroyOwnedChildren();
    panel.DestroyOwnedChildren();
}

TEST(ModuleTitle, StateNotificationsPickTheIconAndWidenTheTitle)
{
    TitledType type(L"KvTest Titled", L"1");
    CUG module(&type);
    auto* title = new CUGWndTitle(&module);
    RootView panel;
    panel.AddOwnedChild(title);
    title->SetText(L"Osc");
    // The width for this text without an icon is the baseline for the later measurements, so the
    // text must not change before the last of them. That is why the renaming comes at the end.
    const int32_t plain = title->Measure(200, 200).cx;
    const bool on = true;
    const bool off = false;
    // The rows build on each other, because the title remembers both states. With both on, the
    // first decides the icon and the width grows by one icon, not two. With the first off and the
    // second still on, the second icon shows but adds no width. With both off there is no icon, so
    // reordering the rows would change the expected values.
    const struct
    {
        int32_t code;
        const bool* state;
        int32_t icon;
        int32_t extraWidth;
    } steps[] = {
        {CUGWndTitle::kNotifyFirstState, &on, CUGWndTitle::kStateIconId, CUGWndTitle::kSmallIconSize},
        {CUGWndTitle::kNotifySecondState, &on, CUGWndTitle::kStateIconId, CUGWndTitle::kSmallIconSize},
        {CUGWndTitle::kNotifyFirstState, &off, CUGWndTitle::kSecondStateIconId, 0},
        {CUGWndTitle::kNotifySecondState, &off, 0, 0},
    };
    for (const auto& s : steps)
    {
        // The notification carries a pointer squeezed into an integer, and the code decides what
        // it points to: a bool here, a std::wstring for kNotifyText below. The object must stay
        // alive for the duration of the call.
        module.NotifyAll(s.code, reinterpret_cast<intptr_t>(s.state));
        EXPECT_EQ(title->CurrentIcon(), s.icon) << s.code << " " << *s.state;
        EXPECT_EQ(title->Measure(200, 200).cx, plain + s.extraWidth) << s.code << " " << *s.state;
    }
    // Both states are off by now, so the extra width can only come from the icon set here.
    title->SetIconId(7);
    EXPECT_EQ(title->Measure(200, 200).cx, plain + CUGWndTitle::kSmallIconSize) << "an icon of its own";
    // The title follows the module's renaming.
    const std::wstring renamed = L"Filter";
    module.NotifyAll(kNotifyText, reinterpret_cast<intptr_t>(&renamed));
    EXPECT_EQ(title->GetText(), L"Filter");
    panel.DestroyOwnedChildren();
}

TEST(ModuleTitle, AModuleShowingItsTitleOnThePanelStacksATitleBarAboveItsControls)
{
    for (const wchar_t* shown : {L"1", L"0"})
    {
        SCOPED_TRACE(shown[0] == L'1' ? "title shown" : "no title");
        TitledType type(L"KvTest Titled", shown);
        auto container = NewContainer();
        CUG2* module = AddModule(*container, &type, {20, 30, 60, 50});
        module->SetTitle(L"Cutoff");
        // The module is switched off before the view exists, so the title cannot learn of it
        // through a later notification; it has to pick the state up while the view is being built.
        module->SetDisabledFlag(true);
        RootView root;
        container->BuildView(&root);
        ASSERT_NE(root.View(), nullptr);
        ASSERT_EQ(root.View()->Children().size(), 1u);
        auto* frame = dynamic_cast<control_frame_grab*>(root.View()->Children()[0]);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(module->Visuals().size(), 1u);
        // Without a title row no stack is put in between: the frame holds the control directly.
        // This pass has to clean up for itself before it continues, since the teardown at the end
        // of the loop is skipped.
        if (shown[0] == L'0')
        {
            EXPECT_EQ(frame->GetFramed(), module->Visuals()[0]) << "the control alone";
            root.DestroyOwnedChildren();
            continue;
        }
        auto* stack = dynamic_cast<CGroupStack*>(frame->GetFramed());
        ASSERT_NE(stack, nullptr);
        ASSERT_EQ(stack->Children().size(), 2u);
        auto* title = dynamic_cast<CUGWndTitle*>(stack->Children()[0]);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(stack->Children()[1], module->Visuals()[0]);
        EXPECT_EQ(title->GetText(), L"Cutoff");
        EXPECT_EQ(title->CurrentIcon(), CUGWndTitle::kStateIconId) << "the module is switched off";
        EXPECT_NE(title->GetStyle() & CMyTextLabel::kTransparent, 0);
        EXPECT_NE(title->GetStyle() & CMyTextLabel::kCentred, 0);
        EXPECT_TRUE(title->HasFlags(kVisMouseTransparent));
        // The stack is laid out as rows: the title, then the control below it.
        stack->SetRect({0, 0, stack->Measure(20000, 20000).cx, stack->Measure(20000, 20000).cy});
        EXPECT_GE(module->Visuals()[0]->GetRect().top, title->GetRect().bottom);
        root.DestroyOwnedChildren();
        EXPECT_TRUE(module->Visuals().empty()) << "the frame takes the stack and its objects with it";
    }
}

TEST(ModuleTitle, PictureOfATitleBarAboveItsModulesControl)
{
    TitledType type(L"KvTest Titled", L"1");
    CUG module(&type);
    module.SetTitle(L"Filter");
    Window* host = Window::CreateTopLevel({80, 50}, nullptr);
    HostedRoot root(host, CVisualOb::kStructureView);
    auto* view = new CMyView;
    root.AddOwnedChild(view);
    auto* stack = new CGroupStack();
    view->AddOwnedChild(stack);
    auto* title = new CUGWndTitle(&module);
    title->SetText(module.GetTitle());
    title->ShowStateIcon(true);
    stack->AddChild(title);
    stack->AddChild(new Sized);
    // The rows were added with AddChild rather than AddOwnedChild, so the ownership flag is set by
    // hand for them to go away together with the stack.
    for (CVisualOb* child : stack->Children())
        child->SetFlags(kVisOwnedByParent, true);
    root.SetRect({0, 0, 80, 50});
    view->SetRect({0, 0, 80, 50});
    const CSize size = stack->Measure(20000, 20000);
    // The stack is at least 60 wide whatever the text measures: a measured width of 45 still gives
    // x from 6 to 66, inside the 80-pixel view.
    stack->SetRect({6, 6, 6 + std::max(size.cx, 60), 6 + size.cy});
    module.Select(true, false);
    root.Show();
    const WindowScript::Image picture = WindowScript::Capture(host);
    // The stack starts at (6, 6), so this pixel lies 2 to the right and 1 below its corner, within
    // the title row.
    EXPECT_EQ(picture.At(8, 7), ColorRefToPixel(CUGWndTitle::kActiveCaption)) << "the selected caption";
    EXPECT_TRUE(reference_image::Matches(picture, "module_title", 0.02));
    // The root's window is a child of the host, so the root is hidden and emptied first and the
    // host is destroyed last.
    root.Hide();
    root.DestroyOwnedChildren();
    Window::Destroy(host);
}

TEST(ContainerOnParent, TheContainersControlsSitInItsFrameInsideASelfSizingGroup)
{
    TitledType type(L"KvTest Titled", L"0");
    for (const wchar_t* asked : {L"1", L"0"})
    {
        SCOPED_TRACE(asked[0] == L'1' ? "asked" : "not asked");
        auto outer = NewContainer();
        auto inner = NewContainer();
        // The plug has to be set before BuildView, which decides from it whether the inner
        // container appears on its parent's panel at all.
        inner->GetPlug(2)->SetDefault(asked);
        inner->SetRect(CVisualOb::kPanelView, {100, 50, 180, 90});
        CUG2* module = AddModule(*inner, &type, {10, 20, 50, 40});
        // release() below leaves the smart pointer empty, so a plain pointer is kept for the
        // position check; it stays valid because outer now holds the container.
        CContainer* innerRaw = inner.get();
        outer->AddChild(inner.release());
        RootView root;
        outer->BuildView(&root);
        ASSERT_NE(root.View(), nullptr);
        if (asked[0] == L'0')
        {
            EXPECT_TRUE(root.View()->Children().empty());
            root.DestroyOwnedChildren();
            continue;
        }
        ASSERT_EQ(root.View()->Children().size(), 1u);
        auto* frame = dynamic_cast<control_frame_grab*>(root.View()->Children()[0]);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->GetRect().TopLeft(), (CPoint{92, 42})) << "eight pixels outside its rectangle";
        auto* group = dynamic_cast<control_group_auto_size*>(frame->GetFramed());
        ASSERT_NE(group, nullptr);
        EXPECT_TRUE(group->HasFlags(kVisCentred));
        EXPECT_TRUE(group->ControlsOnParentPin().GetValue()) << "the plug's default reaches the pin";
        // Building does not choose a position yet: x still holds the marker kNotPlaced, and only
        // Show further down replaces it.
        EXPECT_EQ(group->GetRemembered().x, control_group_auto_size::kNotPlaced);
        ASSERT_EQ(group->Children().size(), 1u);
        auto* moduleFrame = dynamic_cast<control_frame_grab*>(group->Children()[0]);
        ASSERT_NE(moduleFrame, nullptr);
        // The type was made with its title off, so this inner frame holds the bare control and no
        // stack.
        EXPECT_EQ(moduleFrame->GetFramed(), module->Visuals().at(0));

        // Shown, the group takes its place once and stores it in the container.
        root.View()->SetRect({0, 0, 400, 300});
        root.Show();
        EXPECT_TRUE(group->ChildrenShown());
        EXPECT_NE(innerRaw->GetPanelGroupPosition().x, control_group_auto_size::kNotPlaced);
        root.Hide();
        root.DestroyOwnedChildren();
        EXPECT_TRUE(module->Visuals().empty());
    }
}

TEST(ContainerOnParent, AModuleShownByItsOwnSwitchSitsInItsFrameInsideTheGroup)
{
    // Declared before the containers and therefore destroyed after them, since the module inside
    // was built from a pointer to this type.
    SwitchedType switched;
    auto outer = NewContainer();
    auto inner = NewContainer();
    inner->GetPlug(2)->SetDefault(L"1");
    CUG2* module = AddModule(*inner, &switched, {10, 20, 50, 40});
    outer->AddChild(inner.release());
    RootView root;
    outer->BuildView(&root);
    ASSERT_NE(root.View(), nullptr);
    ASSERT_EQ(root.View()->Children().size(), 1u);
    auto* frame = dynamic_cast<control_frame_grab*>(root.View()->Children()[0]);
    ASSERT_NE(frame, nullptr);
    auto* group = dynamic_cast<control_group_auto_size*>(frame->GetFramed());
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->Children().size(), 1u);
    // Two grab frames are nested here: the outer one moves the container's whole group, this one
    // belongs to the single module inside it.
    auto* own = dynamic_cast<control_frame_grab*>(group->Children()[0]);
    ASSERT_NE(own, nullptr) << "framed inside the group, without a title row";
    ASSERT_EQ(module->Visuals().size(), 1u);
    EXPECT_EQ(own->GetFramed(), module->Visuals()[0]);
    root.DestroyOwnedChildren();
}
