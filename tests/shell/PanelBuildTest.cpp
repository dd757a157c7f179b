/*
 * Builds a container's panel view under a bare root object and checks which modules get objects on
 * it, where those sit and how they follow later changes. The tests make module types by hand, put
 * modules of them into a container and call BuildView. They then walk from the root through the
 * automation decorator and optional scrolling frame to the view, whose children are the grab
 * frames around the modules' objects. Containers and modules tell an open view of changes by
 * notification, so several tests show the root first and change the container afterwards. The last
 * test checks stored panel rectangles without a view.
 */
#include "document/DocumentTestSupport.h"

#include "catalogue/IPlug.h"
#include "core/PinFlags.h"
#include "document/CPattSeq.h"
#include "document/CUG2.h"
#include "document/Ctl_Soundfont_base.h"
#include "gui/PanelView.h"
#include "gui/ScrollDecorator.h"
#include "gui/VisualObject.h"
#include "presets/CPatchSelDecorator.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace doctest_types;

namespace
{
CVisualOb* MakePanelObject(Module_Info*)
{
    return new CVisualOb;
}

// A callback-registered type (stored as CUG2, with a panel rectangle) whose panel object is a bare node.
class PanelType : public HandMadeType
{
public:
    // Both factories are assigned in the constructor body, after the base has run, so a derived
    // type can replace either one the same way. SizedPanelType does this with the panel factory
    // and keeps the document factory set here.
    PanelType(const wchar_t* id, uint32_t flags) : HandMadeType(id, flags)
    {
        m_documentFactory = Module_Info::Cug2DocumentFactory();
        m_guiFactory = &MakePanelObject;
    }
};

// A panel object that measures 24 x 12.
struct SizedObject : CVisualOb
{
    // The offered size is ignored and the arguments are all 24 or 12, so the tests can predict the
    // object's rectangle whatever space the view offers.
    CSize Measure(int32_t, int32_t) override { return ClampMeasuredSize(24, 12, 24, 12, 24, 12); }
};

CVisualOb* MakeSizedPanelObject(Module_Info*)
{
    return new SizedObject;
}

class SizedPanelType : public PanelType
{
public:
    SizedPanelType(const wchar_t* id, uint32_t flags) : PanelType(id, flags)
    {
        m_guiFactory = &MakeSizedPanelObject;
    }
};

// Notifications the way a document object names itself in them.
intptr_t Arg(CDocOb* object)
{
    // The parameter type matters: a CUG2* passed here is first converted to its CDocOb base, which
    // may lie at another address, and that address becomes the number. Casting the CUG2* straight
    // to an integer could give a different value.
    return reinterpret_cast<intptr_t>(object);
}

// A container of the catalogue's "Container" type, not in a document.
std::unique_ptr<CContainer> NewContainer()
{
    // If the registry returns nothing, or an object of another class, the cast gives null and the
    // returned pointer is empty.
    auto* made = dynamic_cast<CContainer*>(ModuleRegistry::Instance().CreateDocumentObject(L"Container"));
    return std::unique_ptr<CContainer>(made);
}

// The rectangle is stored before AddChild because a view that is already showing builds the
// module's objects within that call and places them by it. The returned pointer is for looking
// only while the module is in the container; a test that takes it out with RemoveChild deletes it
// itself.
CUG2* AddPanelModule(CContainer& container, Module_Info* type, const DocRect& panelRect)
{
    auto* module = new CUG2(type);
    module->SetRect(kPanelView, panelRect);
    container.AddChild(module);
    return module;
}

// The editor's root: a panel view without a scrolling frame.
struct RootView : CVisualOb
{
    // The default forbids the scrolling frame, so the view then sits directly in the decorator's
    // group. Passing 0 leaves that flag unset and BuildView adds a ScrollDecorator.
    RootView(uint32_t extraFlags = kVisNoScrollFrame)
    {
        SetViewType(kPanelView);
        SetFlags(extraFlags, true);
    }
};

// The container's view, inside the window's automation decorator and scrolling frame.
CMyView* FindView(CVisualOb& root)
{
    // Searches depth first and tests a child before going below it, so the outermost view on a
    // branch is returned. The result is null when the tree holds no view.
    for (CVisualOb* child : root.Children())
    {
        if (auto* view = dynamic_cast<CMyView*>(child))
            return view;
        if (CMyView* view = FindView(*child))
            return view;
    }
    return nullptr;
}
} // namespace

class PanelBuild : public ::testing::Test
{
protected:
    void SetUp() override { EnsureTypes(); }
};

TEST_F(PanelBuild, AModuleShowsOnThePanelOnlyWhenItsTypeSaysSo)
{
    // The last case sets the flag that leaves the decision to a plug, but the type has no such
    // plug, so nothing may appear even though the panel flag is set.
    const struct
    {
        const char* what;
        uint32_t flags;
        bool shown;
    } cases[] = {
        {"panel and structure", kModuleFlagPanelView | kModuleFlagStructureView, true},
        {"panel only", kModuleFlagPanelView, true},
        {"structure only", kModuleFlagStructureView, false},
        {"shown by a Show On Panel plug it lacks", kModuleFlagPanelView | kModuleFlagShowOnPanel, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The type is declared before the container so that it outlives the modules made from it:
        // locals are destroyed in reverse order.
        PanelType type(L"KvTest PanelBuild", c.flags);
        auto container = NewContainer();
        ASSERT_NE(container, nullptr);
        CUG2* module = AddPanelModule(*container, &type, {40, 30, 90, 60});
        RootView root;
        container->BuildView(&root);
        CMyView* view = FindView(root);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->GetContainer(), container.get());
        ASSERT_EQ(view->Children().size(), c.shown ? 1u : 0u);
        if (c.shown)
        {
            // A grab frame eight pixels outside the panel rectangle; the view sizes it when it shows.
            CVisualOb* frame = view->Children()[0];
            // The module's panel rectangle starts at (40, 30), so eight pixels outwards gives (32,
            // 22).
            EXPECT_EQ(frame->GetRect().TopLeft(), (CPoint{32, 22}));
            EXPECT_TRUE(frame->Shows(reinterpret_cast<intptr_t>(module)));
            EXPECT_EQ(frame->Children().size(), 1u);
        }
        // Takes down the visual tree while the container and its modules still exist, since the
        // objects in it refer to them.
        root.DestroyOwnedChildren();
    }
}

TEST_F(PanelBuild, AShowOnPanelPlugDecidesForTypesThatHaveOne)
{
    for (const wchar_t* shown : {L"1", L"0"})
    {
        SCOPED_TRACE(shown[0] == L'1' ? "plug says 1" : "plug says 0");
        PanelType type(L"KvTest PanelBuild", kModuleFlagPanelView | kModuleFlagShowOnPanel);
        // The plug belongs to the type and must be there before a module is made from it. Its
        // default text, 1 or 0, is what the build goes by, as the module itself is given no other
        // value.
        type.Add(true, 0, L"Show On Panel", kPinInput, 4, 0, shown);
        auto container = NewContainer();
        CUG2* module = AddPanelModule(*container, &type, {0, 0, 10, 10});
        RootView root;
        container->BuildView(&root);
        EXPECT_EQ(module->Visuals().size(), shown[0] == L'1' ? 1u : 0u);
        root.DestroyOwnedChildren();
    }
}

// The window always holds the container's automator, with or without a patch automator module.
TEST_F(PanelBuild, TheViewSitsInAnAutomationDecoratorAndAScrollingFrameUnlessTheRootForbidsOne)
{
    auto container = NewContainer();
    // No extra flags, so this root allows the scrolling frame that RootView's default forbids.
    RootView framed(0);
    container->BuildView(&framed);
    ASSERT_EQ(framed.Children().size(), 1u);
    auto* decorator = dynamic_cast<PatchAutomationDecorator_ui*>(framed.Children()[0]);
    ASSERT_NE(decorator, nullptr);
    EXPECT_NE(decorator->GetPatchAutomator(), nullptr);
    // Between them a group whose size follows its one child, which fills it.
    auto* group = dynamic_cast<CGroup*>(decorator->GetChild());
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->HasFlags(kVisSizeFollowsChild));
    ASSERT_EQ(group->Children().size(), 1u);
    auto* frame = dynamic_cast<ScrollDecorator*>(group->Children()[0]);
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(dynamic_cast<CMyView*>(frame->GetChild()), nullptr);
    // Measuring with far more room than the window has comes first on purpose. The group takes its
    // size from its child, and the 300 by 200 rectangle given to the decorator afterwards must
    // still win and reach the frame through the group.
    group->Measure(4000, 4000);
    decorator->SetRect({0, 0, 300, 200});
    EXPECT_EQ(frame->GetRect(), (CRect{0, 0, 300, 200})) << "the frame fills the window as before";
    framed.DestroyOwnedChildren();

    RootView bare;
    container->BuildView(&bare);
    ASSERT_EQ(bare.Children().size(), 1u);
    // The decorator and group pointers still refer to the first tree, which has been destroyed, so
    // both are looked up again before use.
    decorator = dynamic_cast<PatchAutomationDecorator_ui*>(bare.Children()[0]);
    ASSERT_NE(decorator, nullptr);
    group = dynamic_cast<CGroup*>(decorator->GetChild());
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->Children().size(), 1u);
    EXPECT_NE(dynamic_cast<CMyView*>(group->Children()[0]), nullptr);
    bare.DestroyOwnedChildren();
}

TEST_F(PanelBuild, AnInnerContainerShowsItsControlsWhenControlsOnParentAsks)
{
    PanelType type(L"KvTest PanelBuild", kModuleFlagPanelView);
    for (bool asked : {true, false})
    {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        auto outer = NewContainer();
        auto inner = NewContainer();
        // The plug is reached by its index, so its name is checked first. If the order of a
        // container's plugs changed, the test would stop here and not set some other plug.
        ASSERT_NE(inner->GetPlug(2), nullptr);
        ASSERT_EQ(inner->GetPlug(2)->GetName(), L"Controls on Parent");
        inner->GetPlug(2)->SetDefault(asked ? L"1" : L"0");
        AddPanelModule(*inner, &type, {5, 6, 20, 20});
        // Ownership passes to the outer container and inner is null from here on, so the plug and
        // the module had to be set up before this line.
        outer->AddChild(inner.release());
        RootView root;
        outer->BuildView(&root);
        // The view found belongs to the outer container, so a child in it can come only from the
        // module one level down.
        EXPECT_EQ(FindView(root)->Children().size(), asked ? 1u : 0u);
        root.DestroyOwnedChildren();
    }
}

TEST_F(PanelBuild, MoveToPutsTheTopLeftCornerAndSelectByClickFollowsTheKeys)
{
    PanelType type(L"KvTest PanelBuild", kModuleFlagPanelView);
    auto container = NewContainer();
    CUG2* module = AddPanelModule(*container, &type, {10, 20, 60, 50});
    // The size has to survive the move: the rectangle is 50 wide and 30 high, so a corner at (100,
    // 5) gives a right edge of 150 and a bottom edge of 35.
    module->MoveTo(kPanelView, 100, 5);
    EXPECT_EQ(module->GetRect(kPanelView), (DocRect{100, 5, 150, 35}));
    // The two views keep separate rectangles and negative positions are accepted. The size is not
    // compared here because the test never set one for the structure view.
    module->MoveTo(kStructureView, -3, 7);
    EXPECT_EQ(module->GetRect(kStructureView).left, -3);
    EXPECT_EQ(module->GetRect(kStructureView).top, 7);

    CUG2* other = AddPanelModule(*container, &type, {0, 0, 1, 1});
    const struct
    {
        const char* what;
        bool selectedBefore, otherBefore, shift, ctrl;
        bool selectedAfter, otherAfter;
    } cases[] = {
        {"a plain click selects exclusively", false, true, false, false, true, false},
        {"a plain click on a selected object keeps the others", true, true, false, false, true, true},
        {"shift adds to the selection", false, true, true, false, true, true},
        {"ctrl adds an unselected object", false, true, false, true, true, true},
        {"ctrl on a selected object deselects it", true, true, false, true, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // With false as the second argument, Select leaves the other objects' state alone, so
        // these two calls can set up any combination in either order. SelectByClick is then the
        // one call that may change both.
        module->Select(c.selectedBefore, false);
        other->Select(c.otherBefore, false);
        module->SelectByClick(c.shift, c.ctrl);
        EXPECT_EQ(module->IsSelected(), c.selectedAfter);
        EXPECT_EQ(other->IsSelected(), c.otherAfter);
    }
}

// A module added to the container while its view shows gets objects at its stored top-left, sized to
// what they measure; an empty stored rectangle takes that size; a removed module's objects go. The
// modules are CUG2s, whose visuals name them through a base at another address than the module's own.
TEST_F(PanelBuild, TheOpenViewFollowsModulesAddedAndRemoved)
{
    SizedPanelType type(L"KvTest PanelBuild", kModuleFlagPanelView);
    auto container = NewContainer();
    RootView root;
    container->BuildView(&root);
    CMyView* view = FindView(root);
    ASSERT_NE(view, nullptr);
    // The view has to be visible before modules are added, because this test is about objects made
    // while the panel is open and not those made by BuildView.
    root.Show();
    ASSERT_TRUE(view->IsVisible());

    const struct
    {
        const char* what;
        DocRect stored;
        // In the first case the stored rectangle has no width or height, so the measured 24 by 12
        // is added to its corner: 40 + 24 = 64 and 30 + 12 = 42.
        DocRect storedAfter;
    } cases[] = {
        {"an empty stored rectangle takes the measured size", {40, 30, 40, 30}, {40, 30, 64, 42}},
        {"a stored rectangle is kept", {5, 6, 100, 100}, {5, 6, 100, 100}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CUG2* module = AddPanelModule(*container, &type, c.stored);
        ASSERT_EQ(module->Visuals().size(), 1u);
        CVisualOb* shown = module->Visuals()[0];
        ASSERT_NE(shown->GetParent(), nullptr);
        EXPECT_EQ(shown->GetParent()->GetParent(), view) << "inside the module's grab frame";
        EXPECT_TRUE(shown->IsVisible());
        // The object's own rectangle is relative to its grab frame, so its origin is mapped to the
        // view before it is compared with the module's stored position.
        const CPoint at = shown->MapPointTo(view, {0, 0});
        // The object takes its measured size in both cases. For the second that is {5, 6, 29, 18},
        // although the stored rectangle goes on saying {5, 6, 100, 100}.
        EXPECT_EQ((CRect{at.x, at.y, at.x + shown->GetRect().Width(), at.y + shown->GetRect().Height()}),
                  (CRect{c.stored.left, c.stored.top, c.stored.left + 24, c.stored.top + 12}));
        EXPECT_EQ(module->GetRect(kPanelView), c.storedAfter);

        // Removal has to clear both sides, the view's frames and the module's own list of visuals.
        // The container no longer owns the module after this, so the test deletes it.
        container->RemoveChild(module);
        EXPECT_TRUE(view->Children().empty());
        EXPECT_TRUE(module->Visuals().empty());
        delete module;
    }
    root.DestroyOwnedChildren();
}

// The grab frame is the module's on the panel: it starts in the module's selected state, follows it, and
// goes when the module is destroyed while the panel is open.
TEST_F(PanelBuild, AModulesGrabFrameFollowsItsSelectionAndGoesWithIt)
{
    SizedPanelType type(L"KvTest PanelBuild", kModuleFlagPanelView);
    auto container = NewContainer();
    CUG2* chosen = AddPanelModule(*container, &type, {10, 10, 30, 20});
    CUG2* other = AddPanelModule(*container, &type, {50, 10, 70, 20});
    // Selected before the view is built, so the frame must pick up an existing state; no later
    // change would tell it.
    chosen->Select(true, false);
    RootView root;
    container->BuildView(&root);
    CMyView* view = FindView(root);
    root.Show();
    ASSERT_EQ(view->Children().size(), 2u);
    // Finds the frame by the module it shows and not by its place in the list. The cast on the
    // last return is needed because a lambda's deduced return type must be the same at each
    // return, and a plain nullptr has another type.
    const auto frameOf = [&](CUG2* module)
    {
        for (CVisualOb* child : view->Children())
        {
            if (child->Shows(reinterpret_cast<intptr_t>(module)))
                return child;
        }
        return static_cast<CVisualOb*>(nullptr);
    };
    CVisualOb* chosenFrame = frameOf(chosen);
    CVisualOb* otherFrame = frameOf(other);
    ASSERT_NE(chosenFrame, nullptr);
    ASSERT_NE(otherFrame, nullptr);
    ASSERT_NE(chosenFrame, otherFrame);
    EXPECT_TRUE(chosenFrame->IsSelected());
    EXPECT_FALSE(otherFrame->IsSelected());

    // The second argument makes the selection exclusive, so one call has to switch off the first
    // module's frame and switch on the second's.
    other->Select(true, true);
    EXPECT_FALSE(chosenFrame->IsSelected());
    EXPECT_TRUE(otherFrame->IsSelected());
    EXPECT_TRUE(other->Visuals().at(0)->IsSelected()) << "the framed object too";

    container->RemoveChild(chosen);
    // The frame of the deleted module has gone too, so chosenFrame must not be used from here on.
    delete chosen;
    ASSERT_EQ(view->Children().size(), 1u);
    EXPECT_EQ(view->Children()[0], otherFrame);
    root.DestroyOwnedChildren();
}

TEST_F(PanelBuild, TheViewAddsNothingForATypeKeptOutOfViewsOrForAnotherContainersChild)
{
    SizedPanelType grouped(L"KvTest PanelBuild", kModuleFlagPanelView | kModuleFlagShowOnPanel);
    grouped.Add(true, 0, L"Show On Panel", kPinInput, 4, 0, L"1");
    SizedPanelType plain(L"KvTest PanelBuild plain", kModuleFlagPanelView);
    auto container = NewContainer();
    auto other = NewContainer();
    RootView root;
    container->BuildView(&root);
    CMyView* view = FindView(root);
    root.Show();

    // BuildView would show a module whose plug says 1; when the module is added to a view already
    // showing, this flag keeps it out.
    AddPanelModule(*container, &grouped, {0, 0, 10, 10});
    EXPECT_TRUE(view->Children().empty()) << "flag 0x4000";
    CUG2* elsewhere = AddPanelModule(*other, &plain, {0, 0, 10, 10});
    // The module went into another container, so the test delivers the notification to this view
    // by hand. Its type is one the view would normally show, so its absence comes from the
    // container it belongs to.
    view->OnNotify(other.get(), kNotifyChildAdded, Arg(elsewhere));
    EXPECT_TRUE(view->Children().empty()) << "another container's child";
    root.DestroyOwnedChildren();
}

// Code 25 replaces a module's objects; the new ones keep the old ones' place among their siblings, and
// the front one's go where AddChild puts a new child (the back).
TEST_F(PanelBuild, RecreatingAModulesObjectsKeepsTheirPlaceInTheZOrder)
{
    SizedPanelType type(L"KvTest PanelBuild", kModuleFlagPanelView);
    const struct
    {
        const char* what;
        size_t recreated;
        std::vector<size_t> order;
    } cases[] = {
        {"a middle one stays in the middle", 1, {0, 1, 2}},
        {"the front one goes to the back", 0, {1, 2, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto container = NewContainer();
        RootView root;
        container->BuildView(&root);
        CMyView* view = FindView(root);
        root.Show();
        std::vector<CUG2*> modules;
        for (int32_t i = 0; i < 3; ++i)
            modules.push_back(AddPanelModule(*container, &type, {10 * i, 0, 10 * i + 5, 5}));
        ASSERT_EQ(view->Children().size(), 3u);
        modules[c.recreated]->Visuals()[0]->SetId(77); // the new object may reuse the old one's address

        // The notification goes out through the container, whose watchers include the view, with
        // the module's CDocOb address as its argument.
        container->NotifyAll(kNotifyChildPlugsChanged, Arg(modules[c.recreated]));
        ASSERT_EQ(modules[c.recreated]->Visuals().size(), 1u);
        EXPECT_NE(modules[c.recreated]->Visuals()[0]->GetId(), 77);
        ASSERT_EQ(view->Children().size(), 3u);
        // Each child of the view is a grab frame and its first child is the module's object, so
        // comparing that object checks both the order of the frames and that they hold the new
        // objects.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(view->Children()[i]->Children().at(0), modules[c.order[i]]->Visuals()[0]) << i;
        root.DestroyOwnedChildren();
    }
}

// The modules that keep their own panel rectangle share one rule: the panel view's rectangle is theirs
// and tells the watchers code 35 only when it changes; the structure view's stays CUG's.
TEST(PanelRect, ModulesWithTheirOwnPanelRectangleNotifyOnlyARealChange)
{
    const struct
    {
        const char* what;
        std::function<CUG*()> make;
    } cases[] = {
        {"CUG2", [] { return new CUG2; }},
        {"CPattSeq", [] { return new CPattSeq; }},
        {"Cosc_sf", [] { return new Cosc_sf; }},
    };
    // Passes the notification on to the base before recording it, so the watcher still behaves
    // like any other and merely keeps a list of codes and arguments in order of arrival.
    struct Codes : Notifiable
    {
        std::vector<std::pair<int32_t, intptr_t>> seen;
        void OnNotify(Notifier* source, int32_t code, intptr_t arg) override
        {
            Notifiable::OnNotify(source, code, arg);
            seen.emplace_back(code, arg);
        }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CUG> module(c.make());
        Codes codes;
        module->AddWatcher(&codes);
        const DocRect panel{1, 2, 30, 40};
        module->SetRect(kPanelView, panel);
        // The same rectangle again must stay silent: the list compared below holds a single entry
        // for two calls.
        module->SetRect(kPanelView, panel);
        EXPECT_EQ(codes.seen, (std::vector<std::pair<int32_t, intptr_t>>{{kNotifyRectChanged, kPanelView}}));
        EXPECT_EQ(module->GetRect(kPanelView), panel);

        const DocRect structure{7, 8, 9, 10};
        // The recorded codes were compared before this call, so the test demands nothing about
        // what a structure rectangle sends. It checks that the two rectangles do not overwrite one
        // another.
        module->SetRect(kStructureView, structure);
        EXPECT_EQ(module->GetRect(kStructureView), structure);
        EXPECT_EQ(module->GetRect(kPanelView), panel);
        // The watcher is declared after the module and so is destroyed first. Without this call
        // the module would still have it on its list while being destroyed itself.
        module->RemoveWatcher(&codes);
    }
}
