/*
 * Exercises the operations an editor performs on a document: configuring parameters from plugs,
 * taking the title from its pin, restoring plug order, hiding unwired pins, selecting and
 * visiting. The fixture assembles two module types by hand, one with parameters and one with plain
 * inputs, and gives each test a new document with its patch manager. Tests add modules of these
 * types to the root, call an operation, and read the result from the module, the patch manager or
 * the watchers.
 */
#include "document/DocumentTestSupport.h"

#include "catalogue/IPlug.h"
#include "core/TypedValue.h"
#include "document/CPlug4.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace doctest_types;

namespace
{
// A hand-made type whose GUI pins stand for parameters of their own.
class EditedType : public HandMadeType
{
public:
    using HandMadeType::HandMadeType;
    // The GUI pin and the parameter description are separate records joined by the parameter id,
    // so both must carry the same number. The name, default and list are given to both, which lets
    // the tests address a plug and its parameter alike.
    void AddParameter(int32_t pinId, const wchar_t* name, int32_t datatype, int32_t parameterId,
                      const wchar_t* defaultText, const wchar_t* list = L"")
    {
        InterfaceObject* pin = Add(true, pinId, name, 1, datatype, 0x10000 | 0x100000, defaultText, list);
        pin->SetParameterIdField(parameterId);
        auto* parameter = new ParameterDescription;
        parameter->id = parameterId;
        parameter->name = name;
        parameter->datatype = datatype;
        parameter->defaultText = defaultText;
        parameter->metadata = list;
        m_parameters[parameterId] = parameter;
    }
};

template<class T>
T FieldAs(PatchParameter_base* parameter, int32_t field)
{
    const RawBytes bytes = parameter->GetField(field, 0, -1);
    T value{};
    // A field of another size, an empty one included, leaves the value at zero. A test that
    // expects zero would therefore not notice a missing field. Copying the bytes avoids reading
    // them through a pointer that may not be aligned for T.
    if (bytes.size() == sizeof(T))
    {
        std::memcpy(&value, bytes.data(), sizeof(T));
    }
    return value;
}

std::wstring ListText(PatchParameter_base* parameter)
{
    const RawBytes bytes = parameter->GetField(FT_ENUM_LIST, 0, -1);
    return RawToWString(bytes.data(), int32_t(bytes.size()));
}

class EditingCodes : public Notifiable
{
public:
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override
    {
        codes.push_back(code);
        Notifiable::OnNotify(source, code, arg);
    }
    std::vector<int32_t> codes;
};

class EditingOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The pins have to be in place before a module is made from either type. A fatal failure
        // here, such as a missing patch manager, makes the test framework skip the test body.
        EnsureTypes();
        control.AddParameter(0, L"patchValue", DT_FLOAT, 0, L"0.25");
        control.AddParameter(1, L"patchChoice", DT_ENUM, 1, L"0", L"One=0,Two=1");
        control.Add(true, 2, L"Label", 1, DT_TEXT);
        target.Add(false, 0, L"Cutoff", 0, DT_FLOAT, 0, L"5", L"10,2,10,2");
        target.Add(false, 1, L"Wave", 0, DT_ENUM, 0, L"1", L"Saw=0,Sine=1,Square=2");
        document.OnNewDocument();
        root = document.GetRoot();
        manager = dynamic_cast<CPatchManager*>(root->GetPatchManager());
        ASSERT_NE(manager, nullptr);
    }
    // These types are not in the catalogue, so the module is constructed directly from its type
    // instead of being requested from the registry by id.
    CUG* Add(Module_Info* type, const wchar_t* title)
    {
        auto* module = new CUG(type);
        module->SetTitle(title);
        root->AddChild(module);
        module->Initialise(true);
        return module;
    }

    // Modules refer to these types, so they are declared before the document and are destroyed
    // after it.
    EditedType control{L"KvTest Edited Control"};
    HandMadeType target{L"KvTest Edited Target"};
    CKorvaneDocBase document;
    CContainer* root = nullptr;
    CPatchManager* manager = nullptr;
};
} // namespace

TEST_F(EditingOperations, AControlsParameterIsConfiguredFromAPlugThenNamedAfterItsTitle)
{
    CUG* knob = Add(&control, L"Knob");
    CUG* filter = Add(&target, L"Filter");
    PatchParameter_base* value = manager->FindParameter(knob, 0);
    PatchParameter_base* choice = manager->FindParameter(knob, 1);
    ASSERT_NE(value, nullptr);
    ASSERT_NE(choice, nullptr);

    // A plug of another module configures the module's first parameter: name, default and range.
    knob->ConfigureParameterFromPlug(filter->FindPlugByName(L"Cutoff"));
    EXPECT_EQ(value->name, L"Cutoff");
    EXPECT_FLOAT_EQ(FieldAs<float>(value, FT_DEFAULT), 5.0f);
    // The range comes from the plug's metadata "10,2,10,2": the first number is the upper end and
    // the second the lower, giving 2 to 10. The default is its text "5".
    EXPECT_FLOAT_EQ(FieldAs<float>(value, FT_RANGE_LO), 2.0f);
    EXPECT_FLOAT_EQ(FieldAs<float>(value, FT_RANGE_HI), 10.0f);
    EXPECT_NE(choice->name, L"Cutoff");

    // The module's own parameter plug configures its own parameter: an enum takes the item list.
    IPlug* choicePlug = knob->FindPlugByName(L"patchChoice");
    // The parameter was declared with default 0. Changing the plug to "1" first shows that
    // configuring copies the plug's present default and not the one from the type.
    choicePlug->SetDefault(L"1");
    knob->ConfigureParameterFromPlug(choicePlug);
    EXPECT_EQ(choice->name, L"patchChoice");
    EXPECT_EQ(ListText(choice), L"One=0,Two=1");
    EXPECT_EQ(FieldAs<int32_t>(choice, FT_DEFAULT), 1);

    // The title pin's text becomes the title and every parameter's name.
    knob->GetTitlePin().SetValue(L"Filter Cutoff");
    // Both parameters are renamed, even though each had just taken a different name from a plug.
    knob->SyncTitleFromPin();
    EXPECT_EQ(knob->GetTitle(), L"Filter Cutoff");
    EXPECT_EQ(value->name, L"Filter Cutoff");
    EXPECT_EQ(choice->name, L"Filter Cutoff");
    // Filter served only as the model for Knob's parameter, and has none itself.
    EXPECT_EQ(manager->FindParameter(filter, 0), nullptr);
}

TEST_F(EditingOperations, ParameterPlugsAreCountedAmongThemselvesAndPlugOrderIsRestored)
{
    CUG* knob = Add(&control, L"Knob");
    EXPECT_EQ(knob->GetParameterPlugIndex(knob->FindPlugByName(L"patchValue")), 0);
    EXPECT_EQ(knob->GetParameterPlugIndex(knob->FindPlugByName(L"patchChoice")), 1);
    // Label is a GUI pin made without a parameter, so it has no index, and null is answered with
    // -1 in the same way.
    EXPECT_EQ(knob->GetParameterPlugIndex(knob->FindPlugByName(L"Label")), -1);
    EXPECT_EQ(knob->GetParameterPlugIndex(nullptr), -1);

    // Plugs out of order (as a project may store them) are put back in plug order.
    CUG* filter = Add(&target, L"Filter");
    // The cast reaches the module's own list, so swapping the two pointers disturbs the order
    // without changing either plug. ResortPlugs must then work out the right order from the plugs
    // themselves.
    auto& plugs = const_cast<std::vector<IPlug*>&>(filter->GetPlugs());
    std::swap(plugs[0], plugs[1]);
    ASSERT_EQ(filter->GetPlug(0)->GetName(), L"Wave");
    filter->ResortPlugs();
    EXPECT_EQ(filter->GetPlug(0)->GetName(), L"Cutoff");
    EXPECT_EQ(filter->GetPlug(1)->GetName(), L"Wave");
    EXPECT_EQ(filter->GetPlug(0)->GetOwner(), filter);
}

TEST_F(EditingOperations, HidingUnwiredPinsTogglesTheSpareAndTellsBothSides)
{
    CUG* made = ModuleRegistry::Instance().CreateDocumentObject(L"Container");
    auto* sub = dynamic_cast<CContainer*>(made);
    ASSERT_NE(sub, nullptr);
    root->AddChild(sub);
    sub->Initialise(false);
    IPlug* spare = sub->FindPlugByName(L"Spare");
    ASSERT_NE(spare, nullptr);
    // Two logs keep the sides apart: the container's own watchers hear that the setting changed,
    // and the parent's hear that a child's plugs changed.
    EditingCodes own;
    EditingCodes parent;
    sub->AddWatcher(&own);
    root->AddWatcher(&parent);

    sub->ToggleHideUnwiredPins();
    EXPECT_TRUE(sub->GetHideUnwiredPins());
    EXPECT_TRUE(spare->IsHidden());
    EXPECT_NE(std::find(own.codes.begin(), own.codes.end(), kNotifyHideUnwiredPins), own.codes.end());
    EXPECT_NE(std::find(parent.codes.begin(), parent.codes.end(), kNotifyChildPlugsChanged),
              parent.codes.end());

    sub->ToggleHideUnwiredPins();
    EXPECT_FALSE(sub->GetHideUnwiredPins());
    EXPECT_FALSE(spare->IsHidden());
    // Both logs are locals, while the document belongs to the fixture and outlives them, so they
    // are removed before the test ends.
    sub->RemoveWatcher(&own);
    root->RemoveWatcher(&parent);
}

TEST_F(EditingOperations, SelectAllAndVisitAllReachTheWholeTree)
{
    CUG* first = Add(&target, L"First");
    CUG* made = ModuleRegistry::Instance().CreateDocumentObject(L"Container");
    auto* sub = dynamic_cast<CContainer*>(made);
    ASSERT_NE(sub, nullptr);
    root->AddChild(sub);
    sub->Initialise(false);
    auto* inner = new CUG(&target);
    sub->AddChild(inner);

    root->SelectAll();
    EXPECT_TRUE(first->IsSelected());
    EXPECT_TRUE(sub->IsSelected());
    EXPECT_FALSE(inner->IsSelected()); // a sub-container's children are its own to select
    // Passing false runs the same operation as a clearing of the selection.
    root->SelectAll(false);
    EXPECT_FALSE(first->IsSelected());

    struct Collect : DocObVisitor
    {
        void Visit(CDocOb* object) override { seen.push_back(object); }
        std::vector<CDocOb*> seen;
    } collect;
    root->VisitAll(collect);
    ASSERT_FALSE(collect.seen.empty());
    EXPECT_EQ(collect.seen.front(), root);
    // Looks for each object instead of comparing whole lists, so other objects in the tree do not
    // upset the test.
    for (CDocOb* expected : std::vector<CDocOb*>{first, sub, inner})
    {
        EXPECT_NE(std::find(collect.seen.begin(), collect.seen.end(), expected), collect.seen.end());
    }
    // A container comes before what it holds.
    const auto at = [&](CDocOb* o) { return std::find(collect.seen.begin(), collect.seen.end(), o); };
    // The positions come from the same list, so comparing them compares the order of the visits.
    EXPECT_LT(at(sub), at(inner));
}
