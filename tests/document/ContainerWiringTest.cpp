/*
 * Checks how modules are wired, selected and given handles inside containers of a live document.
 * Each wiring test starts from an empty root, adds modules through the fixture and joins their
 * plugs with CreateLine, then reads plugs, wires and child lists to see what the document changed
 * by itself. Spare plugs are the main shared state: wiring one uses it up and makes a new one, so
 * plug counts and lookups by name depend on what was wired before. The last test stands apart and
 * needs no document.
 */
#include "document/DocumentTestSupport.h"

#include "document/CLine2.h"
#include "document/CPlug4.h"
#include "document/it_doc_ob.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace doctest_types;

namespace
{
// Keeps the notification codes in order of arrival and still hands each one to the base class, so
// watching does not replace the normal handling.
class CodeLog : public Notifiable
{
public:
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override
    {
        codes.push_back(code);
        Notifiable::OnNotify(source, code, arg);
    }
    std::vector<int32_t> codes;
};

class ContainerWiring : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureTypes();
        document.OnNewDocument();
        root = document.GetRoot();
    }

    // Adding to the parent comes before Initialise because a module takes its handle from its
    // document; one initialised outside a document stays at -1.
    CUG* Add(CContainer* parent, const wchar_t* typeId, const wchar_t* title)
    {
        CUG* module = ModuleRegistry::Instance().CreateDocumentObject(typeId);
        EXPECT_NE(module, nullptr);
        module->SetTitle(title);
        parent->AddChild(module);
        module->Initialise(false);
        return module;
    }

    static size_t CountNamed(const CUG* module, const std::wstring& name)
    {
        return size_t(std::count_if(module->GetPlugs().begin(), module->GetPlugs().end(),
                                    [&](IPlug* p) { return p->GetName() == name; }));
    }

    static size_t Spares(const CUG* module)
    {
        return size_t(std::count_if(module->GetPlugs().begin(), module->GetPlugs().end(),
                                    [](IPlug* p) { return p->IsSpareDuplicate(); }));
    }

    CKorvaneDocBase document;
    CContainer* root = nullptr;
};
} // namespace

TEST_F(ContainerWiring, WiringASpareMakesExactlyOneNewSpareAndRenamesIt)
{
    CUG* osc = Add(root, L"KvTest Osc", L"Osc");
    CUG* mixer = Add(root, L"KvTest Mixer", L"Mix");
    ASSERT_EQ(mixer->GetPlugCount(), 3u);
    IPlug* spare = mixer->FindPlugByName(L"In");
    ASSERT_TRUE(spare->IsSpareDuplicate());

    // The spare becomes an ordinary plug and a new one appears beside it, taking the mixer from 3
    // plugs to 4.
    CLine2* first = root->CreateLine(osc->FindPlugByName(L"Out"), spare);
    EXPECT_EQ(mixer->GetPlugCount(), 4u);
    EXPECT_EQ(Spares(mixer), 1u);
    EXPECT_EQ(spare->GetName(), L"Out"); // renamed after the other end
    EXPECT_EQ(CountNamed(mixer, L"In"), 1u);
    EXPECT_GT(first->Handle(), 0);
    EXPECT_EQ(root->GetChildren().back(), first);

    // The first plug is now called Out, so looking up In finds the new spare.
    IPlug* second = mixer->FindPlugByName(L"In");
    root->CreateLine(osc->FindPlugByName(L"Out"), second);
    EXPECT_EQ(mixer->GetPlugCount(), 5u);
    EXPECT_EQ(Spares(mixer), 1u);

    // Removing the only wire of a duplicate that is not the spare removes that plug.
    first->Delete();
    // The count falls from 5 to 4, and the wire left on the oscillator's output is the second one.
    EXPECT_EQ(mixer->GetPlugCount(), 4u);
    EXPECT_EQ(Spares(mixer), 1u);
    EXPECT_EQ(osc->FindPlugByName(L"Out")->GetWireCount(), 1);
}

TEST_F(ContainerWiring, AWireGivenTheInputFirstTakesTheOutputAsItsSource)
{
    CUG* a = Add(root, L"KvTest Osc", L"A");
    CUG* b = Add(root, L"KvTest Osc", L"B");
    IPlug* in = b->FindPlugByName(L"Pitch");
    IPlug* out = a->FindPlugByName(L"Out");
    CLine2* wire = root->CreateLine(in, out);
    EXPECT_EQ(wire->GetFrom(), out);
    EXPECT_EQ(wire->GetTo(), in);
    EXPECT_TRUE(out->IsConnectedTo(in));
    EXPECT_EQ(in->GetFirstPeer(), out);
    EXPECT_TRUE(in->IsWiredToEnabledModule());
    // The wire stays in place; disabling the module at its far end is enough to change the answer.
    a->SetDisabledFlag(true);
    EXPECT_FALSE(in->IsWiredToEnabledModule());
}

TEST_F(ContainerWiring, AContainerSpareWiredFromOutsidePairsWithTheIoModule)
{
    CUG* osc = Add(root, L"KvTest Osc", L"Osc");
    auto* sub = dynamic_cast<CContainer*>(Add(root, L"Container", L"Sub"));
    ASSERT_NE(sub, nullptr);
    CUG* io = Add(sub, L"KvTest IO", L"IO");
    // The module added above is found and reused, so no second IO module appears.
    EXPECT_EQ(sub->FindOrCreateIoModule(), io);
    auto* outerSpare = dynamic_cast<CPlugIO4*>(sub->FindLastIoPlug());
    ASSERT_NE(outerSpare, nullptr);
    // Counted before wiring, because CreateLine itself adds the new spare to the container.
    const size_t subPlugs = sub->GetPlugCount();

    root->CreateLine(osc->FindPlugByName(L"Out"), outerSpare);
    CPlugIO4* inner = outerSpare->GetPartner();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->GetPartner(), outerSpare);
    EXPECT_EQ(inner->GetOwner(), io);
    // The two halves face opposite ways: the container takes the signal in from outside, and the
    // IO module gives it out to the modules inside.
    EXPECT_EQ(outerSpare->GetDirection(), 0);
    EXPECT_EQ(inner->GetDirection(), 1);
    EXPECT_EQ(inner->GetDatatype(), 5);
    EXPECT_EQ(outerSpare->GetName(), L"Out");
    EXPECT_EQ(inner->GetName(), L"Out");
    EXPECT_FALSE(outerSpare->IsSpareDuplicate());
    // Both sides of the boundary gain a new spare.
    EXPECT_EQ(sub->GetPlugCount(), subPlugs + 1);
    EXPECT_NE(sub->FindLastIoPlug(), outerSpare);
    EXPECT_NE(io->FindLastIoPlug(), nullptr);
    EXPECT_NE(io->FindLastIoPlug(), inner);

    // Inside, a module wired to the pair is reached from the outside through the boundary.
    CUG* inside = Add(sub, L"KvTest Osc", L"Inside");
    sub->CreateLine(inner, inside->FindPlugByName(L"Pitch"));
    // Starting at the outer oscillator, the walk crosses outerSpare and its partner and stops at
    // the Pitch plug inside, so neither boundary plug is reported as a destination.
    it_plug_destinations walk(osc->FindPlugByName(L"Out"));
    walk.First();
    ASSERT_FALSE(walk.IsDone());
    EXPECT_EQ(walk.Current()->GetOwner(), inside);
    EXPECT_EQ(inside->GetFullPath(), L"/Main/Sub/Inside");
}

TEST_F(ContainerWiring, SelectingExclusivelyDeselectsSiblingsAndNotifiesOnlyOnChange)
{
    CUG* a = Add(root, L"KvTest Osc", L"A");
    CUG* b = Add(root, L"KvTest Osc", L"B");
    CodeLog watchA;
    CodeLog watchB;
    a->AddWatcher(&watchA);
    b->AddWatcher(&watchB);
    b->Select(true, false);
    // Without the exclusive flag, B stays selected, which gives the later exclusive call something
    // to deselect.
    a->Select(true, false);
    // Drops the code from A's own selection, so anything logged afterwards comes from the
    // exclusive call. A is already selected by then and should log nothing.
    watchA.codes.clear();
    a->Select(true, true);
    EXPECT_FALSE(b->IsSelected());
    EXPECT_TRUE(a->IsSelected());
    EXPECT_TRUE(watchA.codes.empty());
    EXPECT_EQ(watchB.codes.back(), kNotifySelected);
    // The logs are locals and end before the fixture's document, so they must be detached while
    // both sides still exist.
    a->RemoveWatcher(&watchA);
    b->RemoveWatcher(&watchB);
}

TEST_F(ContainerWiring, HandlesAreFreshForNewObjectsAndKeptForLoadedOnes)
{
    CUG* a = Add(root, L"KvTest Osc", L"A");
    CUG* b = Add(root, L"KvTest Osc", L"B");
    EXPECT_GT(a->Handle(), 0);
    EXPECT_NE(a->Handle(), b->Handle());
    EXPECT_EQ(document.Handles().Find(a->Handle()), a);
    const int32_t before = a->Handle();
    // True means the object was loaded, so the handle it already has is kept.
    a->Initialise(true);
    EXPECT_EQ(a->Handle(), before);

    CUG loose(ModuleRegistry::Instance().Find(L"KvTest Osc"));
    EXPECT_EQ(loose.GetDocument(), nullptr);
    loose.Initialise(false); // no document: keeps no handle
    EXPECT_EQ(loose.Handle(), -1);

    // Read before Delete, since b must not be used afterwards.
    const int32_t handle = b->Handle();
    b->Delete();
    EXPECT_EQ(document.Handles().Find(handle), nullptr);
    EXPECT_EQ(root->GetChildren().size(), 1u);
}

TEST_F(ContainerWiring, WireOffsetMovesItsBendPoints)
{
    CUG* a = Add(root, L"KvTest Osc", L"A");
    CUG* b = Add(root, L"KvTest Osc", L"B");
    CLine2* wire = root->CreateLine(a->FindPlugByName(L"Out"), b->FindPlugByName(L"Pitch"));
    // Bend point positions count from 1, so position 1 is element 0 of the vector.
    wire->InsertBendPoint(1, 10, 10);
    wire->InsertBendPoint(9, 20, 5); // past the end: appended
    // Each point moves by (3, -2): (10, 10) becomes (13, 8) and (20, 5) becomes (23, 3).
    wire->OffsetRect(kStructureView, 3, -2);
    ASSERT_EQ(wire->GetBendPoints().size(), 2u);
    EXPECT_EQ(wire->GetBendPoints()[0], (DocPoint{13, 8}));
    EXPECT_EQ(wire->GetBendPoints()[1], (DocPoint{23, 3}));
    // Fractions are cut off, not rounded: 4.9 is stored as 4.
    wire->SetBendPoint(1, 4.9, 7.2);
    EXPECT_EQ(wire->GetBendPoints()[0], (DocPoint{4, 7}));
    wire->RemoveBendPoint(2);
    EXPECT_EQ(wire->GetBendPoints().size(), 1u);
}

TEST(ModuleWithPrograms, ProgramNameListEndsWithAComma)
{
    // Supplies just the program functions, so the list and the menu handling under test are the
    // base class's own. Starting at -1 shows whether a program was ever chosen.
    class TwoPrograms : public CUG_with_patches
    {
    public:
        int32_t GetProgramCount() override { return 2; }
        std::wstring GetProgramNameIndexed(int32_t index) override { return index == 0 ? L"A" : L"B"; }
        void SetCurrentProgram(int32_t program) override { current = program; }
        int32_t current = -1;
    };
    TwoPrograms module;
    EXPECT_EQ(module.GetProgramNameList(), L"A,B,");
    // The program is the command's distance from 34927, and it is not checked against the count of
    // 2, so 5 is passed on.
    module.OnMenuCommand(34927 + 5);
    EXPECT_EQ(module.current, 5);
    // This lies 128 past the first command, outside the range taken as programs, so 5 stays
    // current.
    module.OnMenuCommand(35055);
    EXPECT_EQ(module.current, 5);
    EXPECT_EQ(module.GetProgramCount(), 2);
    EXPECT_TRUE(module.ProgramsAreChunks());
}
