/*
 * Checks the order and reach of the document walks: the direct children of a container, the whole
 * tree below it, and the plugs found at the far end of a plug's wires. Each test starts from a new
 * document, builds a small patch under its root, then runs an iterator with First, IsDone and Next
 * and compares what Current gave. The expected lists depend on the order in which the modules were
 * added.
 */
#include "document/DocumentTestSupport.h"

#include "document/CLine2.h"
#include "document/CPlug4.h"
#include "document/it_doc_ob.h"

#include <gtest/gtest.h>

using namespace doctest_types;

namespace
{
class DocumentIterators : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureTypes();
        document.OnNewDocument();
        root = document.GetRoot();
    }

    CUG* Add(CContainer* parent, const wchar_t* typeId, const wchar_t* title)
    {
        CUG* module = ModuleRegistry::Instance().CreateDocumentObject(typeId);
        module->SetTitle(title);
        parent->AddChild(module);
        module->Initialise(false);
        return module;
    }

    // Works for either object iterator because both share the same walking calls. Wires are named
    // "W" plus their handle, so one list of strings can show modules and wires in a single order.
    // The walk begins with First, so an iterator may be passed in again after it has finished.
    template<class It>
    static std::vector<std::wstring> Titles(It& it)
    {
        std::vector<std::wstring> titles;
        for (it.First(); !it.IsDone(); it.Next())
        {
            CDocOb* object = it.Current();
            titles.push_back(dynamic_cast<CLine2*>(object) ? L"W" + std::to_wstring(object->Handle())
                                                           : object->GetTitle());
        }
        return titles;
    }

    CKorvaneDocBase document;
    CContainer* root = nullptr;
};
} // namespace

TEST_F(DocumentIterators, EmptyContainerGivesEmptyWalks)
{
    it_doc_ob children(root);
    children.First();
    EXPECT_TRUE(children.IsDone());
    it_doc_ob_recursive all(root);
    all.First();
    EXPECT_TRUE(all.IsDone());
}

TEST_F(DocumentIterators, RecursiveWalkVisitsContainersBeforeTheirChildren)
{
    // Modules sit at the front of a child list, so K is added before M1 to stand after it.
    auto* k = dynamic_cast<CContainer*>(Add(root, L"Container", L"K"));
    // A new sub-container makes its IO module when the catalogue has one.
    CUG* io = k->FindOrCreateIoModule();
    if (io)
    {
        io->SetTitle(L"IO");
    }
    CUG* m1 = Add(root, L"KvTest Osc", L"M1");
    CUG* m2 = Add(k, L"KvTest Osc", L"M2");
    CUG* m3 = Add(k, L"KvTest Osc", L"M3");
    // This wire belongs to K and the next one to the root, so the direct walk must show only the
    // second.
    CLine2* w2 = k->CreateLine(m3->FindPlugByName(L"Out"), m2->FindPlugByName(L"Pitch"));
    CLine2* w1 = root->CreateLine(m1->FindPlugByName(L"Out"), m1->FindPlugByName(L"Pitch"));
    const std::wstring tw1 = L"W" + std::to_wstring(w1->Handle());
    const std::wstring tw2 = L"W" + std::to_wstring(w2->Handle());

    it_doc_ob children(root);
    EXPECT_EQ(Titles(children), (std::vector<std::wstring>{L"M1", L"K", tw1}));
    it_doc_ob_recursive all(root);
    // The recursive walk finishes K's contents, its wire included, before it returns to the root's
    // own wire. M3 was added after M2 and so stands before it.
    std::vector<std::wstring> expected{L"M1", L"K", L"M3", L"M2", tw2, tw1};
    if (io)
    {
        // The IO module was made along with K, before M2 and M3 were put in front of it. Index 4
        // is the place after M1, K, M3 and M2, and before K's wire.
        expected.insert(expected.begin() + 4, L"IO");
    }
    EXPECT_EQ(Titles(all), expected);
    // First restarts the walk.
    EXPECT_EQ(Titles(all).size(), expected.size());
}

TEST_F(DocumentIterators, DestinationsPassThroughPairedContainerPlugsOnly)
{
    CUG* source = Add(root, L"KvTest Osc", L"Source");
    auto* sub = dynamic_cast<CContainer*>(Add(root, L"Container", L"Sub"));
    Add(sub, L"KvTest IO", L"IO");
    IPlug* spare = sub->FindLastIoPlug();
    root->CreateLine(source->FindPlugByName(L"Out"), spare);
    auto* inner = dynamic_cast<CPlugIO4*>(spare)->GetPartner();
    ASSERT_NE(inner, nullptr);
    CUG* a = Add(sub, L"KvTest Osc", L"A");
    CUG* b = Add(sub, L"KvTest Osc", L"B");
    sub->CreateLine(inner, a->FindPlugByName(L"Pitch"));
    sub->CreateLine(inner, b->FindPlugByName(L"Pitch"));

    // The walk works from either end of a wire: Source's output reaches both inputs inside Sub,
    // A's input leads back out to Source, and A's unwired output gives an empty list.
    const struct
    {
        IPlug* start;
        std::vector<std::wstring> owners;
    } cases[] = {
        {source->FindPlugByName(L"Out"), {L"A", L"B"}},
        {a->FindPlugByName(L"Pitch"), {L"Source"}},
        {a->FindPlugByName(L"Out"), {}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::wstring> owners;
        it_plug_destinations walk(c.start);
        for (walk.First(); !walk.IsDone(); walk.Next())
        {
            EXPECT_FALSE(walk.Current()->IsIoPlug());
            owners.push_back(walk.Current()->GetOwner()->GetTitle());
        }
        EXPECT_EQ(owners, c.owners);
    }

    // A plug wired only to an unpaired container plug reaches nothing.
    auto* other = dynamic_cast<CContainer*>(Add(root, L"Container", L"NoIo"));
    CUG* lonely = Add(root, L"KvTest Osc", L"Lonely");
    root->CreateLine(lonely->FindPlugByName(L"Out"), other->FindLastIoPlug());
    it_plug_destinations nothing(lonely->FindPlugByName(L"Out"));
    nothing.First();
    EXPECT_TRUE(nothing.IsDone());
}
