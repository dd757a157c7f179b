/*
 * Builds small modules from hand-made type descriptions and checks the order in which a module
 * lists its plugs and how a plug answers from its chain of decorators. A chain runs from the head
 * in ascending priority down to the base description, which reports 100; a question that no
 * decorator answers falls through to that base. Setters on a plug edit the chain, so the tests
 * read the priorities as well as the answers. Where a type is used, it is declared before the
 * module because the module is built from its address and has to be destroyed first.
 */
#include "document/DocumentTestSupport.h"

#include "document/CPlug4.h"
#include "document/PlugDescriptionDecorator.h"

#include <gtest/gtest.h>

using namespace doctest_types;

namespace
{
// Follows GetInner from the head until null, so the base description is the last entry. A result
// of size 1 therefore means that no decorator is present.
std::vector<int32_t> PriorityOrder(IPlug* plug)
{
    std::vector<int32_t> order;
    for (IPlugDescriptionDecorator* d = plug->GetChainHead(); d; d = d->GetInner())
    {
        order.push_back(d->GetPriority());
    }
    return order;
}

std::vector<std::wstring> PlugNames(const CUG& module)
{
    std::vector<std::wstring> names;
    for (IPlug* plug : module.GetPlugs())
    {
        names.push_back(plug->GetName());
    }
    return names;
}
} // namespace

// The two flag words differ only in 0x1000. Without that bit the GUI pin leads; with it gui5 drops
// behind the dsp pins, while io1 stays last in both cases.
TEST(PlugOrder, GuiPlugsLeadUnlessTheTypeListsItsOwnPinsAndContainerPlugsTrail)
{
    EnsureTypes();
    const struct
    {
        uint32_t flags;
        std::vector<std::wstring> expected;
    } cases[] = {
        {0x180, {L"gui5", L"dsp2", L"dsp3", L"io1"}},
        {0x1180, {L"dsp2", L"dsp3", L"gui5", L"io1"}},
    };
    for (const auto& c : cases)
    {
        HandMadeType type(L"Order", c.flags);
        // The pins go in as 3, 1, 2, 5, so neither the order of adding nor the id alone explains
        // the result: dsp2 has to overtake dsp3, and io1 has to end up last despite its lowest id.
        type.Add(false, 3, L"dsp3", 0, 5);
        type.Add(false, 1, L"io1", 0, 5, 0x8004C | 0x80000);
        type.Add(false, 2, L"dsp2", 1, 5);
        type.Add(true, 5, L"gui5", 0, 4);
        CUG module(&type);
        EXPECT_EQ(PlugNames(module), c.expected) << std::hex << c.flags;
        EXPECT_EQ(module.GetTitle(), L"");
    }
}

TEST(PlugOrder, StoredOrderStaysAndLaterPlugsAreInsertedInOrder)
{
    EnsureTypes();
    HandMadeType type(L"Order");
    InterfaceObject* low = type.Add(false, 0, L"low", 0, 5);
    InterfaceObject* high = type.Add(false, 9, L"high", 0, 5);
    InterfaceObject* middle = type.Add(false, 4, L"middle", 0, 5);
    // Built this way the module starts with no plugs, unlike one constructed from a type, so the
    // test decides which plugs exist and in what order.
    CUG module;
    module.SetModuleType(&type);
    // As a project may store them: out of order. They stay as stored.
    module.AddPlugSorted(module.CreatePlug(high));
    module.GetPlugs(); // no sorting happens on reading
    // Inserting straight into the module's list bypasses AddPlugSorted, which would have put id 0
    // ahead of id 9.
    std::vector<IPlug*>& plugs = const_cast<std::vector<IPlug*>&>(module.GetPlugs());
    plugs.insert(plugs.begin() + 1, module.CreatePlug(low));
    plugs.back()->SetOwner(&module);
    plugs[1]->SetOwner(&module);
    EXPECT_EQ(PlugNames(module), (std::vector<std::wstring>{L"high", L"low"}));
    // A plug added later is appended when the last plug orders before it, else it goes before the
    // first plug that orders after it.
    module.AddPlugSorted(module.CreatePlug(middle));
    // Id 4 is compared with the last plug, low (0), which orders before it, so it is appended even
    // though high (9) stands further forward.
    EXPECT_EQ(PlugNames(module), (std::vector<std::wstring>{L"high", L"low", L"middle"}));
    InterfaceObject* first = type.Add(false, 2, L"two", 0, 5);
    module.AddPlugSorted(module.CreatePlug(first));
    // Here the last plug is middle (4), which orders after 2, so the search runs from the front
    // and stops at high (9) straight away. The new plug lands first, not between low and middle.
    EXPECT_EQ(PlugNames(module), (std::vector<std::wstring>{L"two", L"high", L"low", L"middle"}));
}

TEST(PlugChain, DecoratorsKeepAscendingPriorityFromTheHead)
{
    EnsureTypes();
    HandMadeType type(L"Chain");
    InterfaceObject* pin = type.Add(false, 0, L"In", 0, 8, 0, L"3");
    CUG module(&type);
    IPlug* plug = module.GetPlug(0);
    // The decorators arrive as 40, 20 and 50. Their place in the chain comes from the priority and
    // not from the order of the calls.
    plug->AddDecorator(new Plug_decorator_default(L"4"));
    plug->AddDecorator(new Plug_decorator_namable(L"Renamed"));
    plug->AddDecorator(new Plug_decorator_autoduplicate(7));
    EXPECT_EQ(PriorityOrder(plug), (std::vector<int32_t>{20, 40, 50, 100}));
    EXPECT_EQ(plug->GetName(), L"Renamed");
    EXPECT_EQ(plug->GetDefault(), L"4");
    EXPECT_EQ(plug->GetPinId(), 7);
    // The id 7 belongs to this plug's chain alone; the description shared by the type keeps 0.
    EXPECT_EQ(pin->GetPinId(), 0);
    EXPECT_EQ(plug->GetDatatype(), 8);

    // A decorator of the head's priority goes right behind the head.
    plug->AddDecorator(new Plug_decorator_vst());
    EXPECT_EQ(PriorityOrder(plug), (std::vector<int32_t>{20, 20, 40, 50, 100}));
    EXPECT_EQ(plug->GetName(), L"Renamed");
}

TEST(PlugChain, SettersAddOneDecoratorAndDropItWhenItMatchesTheShared)
{
    EnsureTypes();
    HandMadeType type(L"Setters");
    type.Add(false, 0, L"In", 0, 8, 0, L"3");
    CUG module(&type);
    IPlug* plug = module.GetPlug(0);

    plug->SetDefault(L"3"); // equal to the shared default: nothing added
    EXPECT_EQ(PriorityOrder(plug).size(), 1u);
    plug->SetDefault(L"5");
    plug->SetDefault(L"6"); // the existing decorator takes the second change
    EXPECT_EQ(PriorityOrder(plug), (std::vector<int32_t>{40, 100}));
    EXPECT_EQ(plug->GetDefault(), L"6");
    plug->SetDefault(L"3"); // back to the shared default: redundant, removed
    EXPECT_EQ(PriorityOrder(plug).size(), 1u);
    EXPECT_EQ(plug->GetDefault(), L"3");
    plug->SetDefault(L"9");
    EXPECT_EQ(PriorityOrder(plug), (std::vector<int32_t>{40, 100}));

    // The second name is written into the decorator made for the first. A new decorator for each
    // call would read 20, 20, 40, 100.
    plug->SetName(L"First");
    plug->SetName(L"Second");
    EXPECT_EQ(PriorityOrder(plug), (std::vector<int32_t>{20, 40, 100}));
    EXPECT_EQ(plug->GetName(), L"Second");

    plug->SetPinId(0); // the shared id: nothing added
    EXPECT_EQ(PriorityOrder(plug).size(), 3u);
}

TEST(PlugChain, AnOutputThatIsNeitherGuiNorFlagged20KeepsItsDefault)
{
    EnsureTypes();
    HandMadeType type(L"Out");
    type.Add(false, 0, L"Out", 1, 6, 0, L"1");
    type.Add(false, 1, L"Held", 1, 6, 0x20, L"1");
    CUG module(&type);
    // The two outputs differ only in flag 0x20. Without it SetDefault leaves the shared "1" in
    // force; with it the new "2" is taken.
    module.GetPlug(0)->SetDefault(L"2");
    module.GetPlug(1)->SetDefault(L"2");
    EXPECT_EQ(module.GetPlug(0)->GetDefault(), L"1");
    EXPECT_EQ(module.GetPlug(1)->GetDefault(), L"2");
}

TEST(PlugChain, SharedDescriptionAnswersFromFlagsAndThePlugsState)
{
    EnsureTypes();
    HandMadeType type(L"Answers");
    // The last text is read according to the pin: four range numbers for Audio, a file extension
    // for File, and a marker for Choice.
    type.Add(false, 0, L"Audio", 0, 5, 0, L"", L"10,-10,10,-10");
    type.Add(false, 1, L"Midi", 0, 2);
    type.Add(false, 2, L"Choice", 0, 0, 0, L"", L"{AUTO}");
    type.Add(false, 3, L"Number", 0, 8, 0, L"", L"{AUTO}");
    type.Add(false, 4, L"File", 0, 1, 0x10, L"", L"wav");
    type.Add(true, 5, L"Gui", 0, 0, 0x800);
    CUG module(&type);
    IPlug* audio = module.FindPlugByName(L"Audio");
    EXPECT_EQ(audio->GetRangeNumbers(), (PinRangeNumbers{10, -10, 10, -10}));
    EXPECT_EQ(audio->GetUnits(), L"Volts");
    EXPECT_TRUE(audio->CanEditValue());
    EXPECT_TRUE(audio->UsesDefaultValue());
    EXPECT_FALSE(module.FindPlugByName(L"Midi")->CanEditValue());
    // The same "{AUTO}" counts for datatype 0 and not for datatype 8. Gui has no list text at all
    // and still answers true, with flag 0x800 set.
    EXPECT_TRUE(module.FindPlugByName(L"Choice")->HasAutoEnumList());
    EXPECT_FALSE(module.FindPlugByName(L"Number")->HasAutoEnumList());
    EXPECT_TRUE(module.FindPlugByName(L"Gui")->HasAutoEnumList());
    EXPECT_EQ(module.FindPlugByName(L"File")->GetFileExtension(), L"wav");
    // An enum input with no wire and "{AUTO}" has nothing to list.
    EXPECT_EQ(module.FindPlugByName(L"Choice")->GetEffectiveList(), L"");
    // "{AUTO}" holds no numbers, so the range falls back to 100, 0, 10, 0.
    EXPECT_EQ(module.FindPlugByName(L"Number")->GetRangeNumbers(), (PinRangeNumbers{100, 0, 10, 0}));
    EXPECT_EQ(module.DescribeConnections(module.FindPlugByName(L"Choice"), L"x"), L"<none>");
    EXPECT_EQ(module.DescribeConnections(audio, L"x"), L"x");
}

TEST(PlugChain, StandAloneDescriptionAnswersItsOwnFields)
{
    // The description is an output, which would normally refuse a new default; the final true
    // makes it a GUI plug, and that lets SetDefault work below.
    PlugDescriptionSelfContained* base = new PlugDescriptionSelfContained(3, L"Dyn", 1, 1, true);
    CPlug4 plug(nullptr, base);
    EXPECT_EQ(plug.GetName(), L"Dyn");
    EXPECT_EQ(plug.GetPinId(), 3);
    EXPECT_EQ(plug.GetDatatype(), 1);
    EXPECT_TRUE(plug.IsGuiPlug());
    EXPECT_FALSE(plug.IsVisible());
    EXPECT_EQ(plug.GetRangeNumbers(), (PinRangeNumbers{10, 0, 10, 0}));
    EXPECT_EQ(plug.GetParameterId(), -1);
    plug.SetDefault(L"abc"); // a GUI plug: the default goes into a decorator
    EXPECT_EQ(plug.GetDefault(), L"abc");
    EXPECT_EQ(PriorityOrder(&plug), (std::vector<int32_t>{40, 100}));
}
