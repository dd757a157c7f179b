/*
 * Values travel here between the pins of a panel object, the parameters held by the root
 * container's patch manager, and the wires between plugs. The fixture opens a new document with an
 * automator module in its root, AddKnob adds modules, and root->BuildView then creates their panel
 * objects and attaches the pins. The order matters: modules first, wires next, the view last,
 * since KnobOf returns null until a module has a visual.
 */
#include "document/DocumentTestSupport.h"

#include "catalogue/IPlug.h"
#include "catalogue/ParameterDescription.h"
#include "core/HostControls.h"
#include "core/TypedValue.h"
#include "document/CUG2.h"
#include "gui/GuiPin.h"
#include "gui/PaintObject.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <memory>

// Panel objects of callback-registered types on a panel with a patch automator: their parameter and
// host-control pins follow the preset manager both ways, and what they write to an output pin goes
// along the GUI wires of its plug.

using namespace doctest_types;

namespace
{
constexpr int32_t kParameterPlug = 0x10000;
constexpr int32_t kHostPlug = 0x200000;
// One id ties three things together: the plug, the ParameterDescription and the manager's
// FindParameter. They have to agree for the value pin to attach.
constexpr int32_t kParameterId = 3;
constexpr int32_t kOwnsValue = 0x100000;

// A knob-like panel object: a value pin (0), a program pin (1), a float output (2), a float input (3).
class Knob : public CPaintObject, public HasGuiPins
{
public:
    // The number given to Register is the plug's id in KnobType, so the two lists must be kept in
    // step; swapping 2 and 3 here would turn the wire test round.
    Knob()
    {
        value.Register(this, 0, nullptr);
        program.Register(this, 1, nullptr);
        out.Register(this, 2, nullptr);
        in.Register(this, 3, nullptr);
    }
    CSize Measure(int32_t, int32_t) override { return ClampMeasuredSize(16, 16, 16, 16, 16, 16); }

    GuiPinIn<float> value;
    GuiPinIn<int32_t> program;
    GuiPinOut<float> out;
    GuiPinIn<float> in;
};

CVisualOb* MakeKnob(Module_Info*)
{
    return new Knob;
}

class KnobType : public HandMadeType
{
public:
    KnobType() : HandMadeType(L"KvTest Automated Knob", kModuleFlagPanelView)
    {
        m_documentFactory = Module_Info::Cug2DocumentFactory();
        m_guiFactory = &MakeKnob;
        InterfaceObject* pin = Add(true, 0, L"Value", 0, DT_FLOAT, kParameterPlug, L"0.25");
        pin->SetParameterIdField(kParameterId);
        auto* parameter = new ParameterDescription;
        parameter->id = kParameterId;
        parameter->name = L"Value";
        parameter->datatype = DT_FLOAT;
        parameter->defaultText = L"0.25";
        m_parameters[kParameterId] = parameter;
        // This plug has no parameter id. Its name is what binds it to HC_PROGRAM, so renaming it
        // would leave the program pin unattached.
        Add(true, 1, L"Program", 0, DT_INT, kHostPlug);
        Add(true, 2, L"Out", 1, DT_FLOAT, kOwnsValue);
        Add(true, 3, L"In", 0, DT_FLOAT);
    }
};

struct RootView : CVisualOb
{
    RootView()
    {
        SetViewType(kPanelView);
        SetFlags(kVisNoScrollFrame, true);
    }
};

class PanelAutomation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The types have to be registered before the document is created and before the automator
        // is looked up by name.
        EnsureTypes();
        document.OnNewDocument();
        root = document.GetRoot();
        // Both root and manager are borrowed from the document and must not be deleted here.
        manager = dynamic_cast<CPatchManager*>(root->GetPatchManager());
        ASSERT_NE(manager, nullptr);
        root->AddChild(ModuleRegistry::Instance().CreateDocumentObject(L"KV Patch Automator"));
        ASSERT_TRUE(root->HasPatchAutomator());
    }
    // The panel objects go first, while the document, its modules and the parameters they are
    // attached to are still there.
    void TearDown() override { panel.DestroyOwnedChildren(); }

    CUG2* AddKnob()
    {
        auto* module = new CUG2(&type);
        root->AddChild(module);
        // The module joins the root before it is initialised; the tests then find its parameter
        // through that root's manager.
        module->Initialise(false);
        return module;
    }
    static Knob* KnobOf(CUG2* module)
    {
        return module->Visuals().empty() ? nullptr : dynamic_cast<Knob*>(module->Visuals()[0]);
    }

    // Members are destroyed in reverse order, so type, declared before document, outlives the
    // modules that were built from it.
    KnobType type;
    CKorvaneDocBase document;
    CContainer* root = nullptr;
    CPatchManager* manager = nullptr;
    RootView panel;
};
} // namespace

TEST_F(PanelAutomation, AParameterPinFollowsTheHostAndWritesBackOnADrag)
{
    CUG2* module = AddKnob();
    PatchParameter_base* parameter = manager->FindParameter(module, kParameterId);
    ASSERT_NE(parameter, nullptr);
    root->BuildView(&panel);
    Knob* knob = KnobOf(module);
    ASSERT_NE(knob, nullptr);
    EXPECT_TRUE(knob->value.IsAttached());
    EXPECT_FLOAT_EQ(knob->value.GetValue(), 0.25f) << "loaded from the parameter";

    // The host sets the parameter: the pin follows.
    const float host = 0.6f;
    // The field is written as raw bytes with their size, so the variable has to be a float like
    // the parameter; a double of the same value would not fit.
    parameter->SetField(FT_VALUE, &host, sizeof host, 0, -1);
    EXPECT_FLOAT_EQ(knob->value.GetValue(), 0.6f);

    // A drag on the control writes the parameter.
    knob->value.SetValueFromControl(0.8f);
    // The value is read for the current program and narrowed to float again, because 0.8f widened
    // to double is not the double 0.8.
    EXPECT_FLOAT_EQ(float(parameter->GetValueAsDouble(FT_VALUE, 0, manager->GetCurrentProgram())), 0.8f);

    // The host-control plug binds by its name.
    ASSERT_NE(manager->FindOrCreateHostControlParameter(HC_PROGRAM, false, module), nullptr);
    EXPECT_TRUE(knob->program.IsAttached());
}

TEST_F(PanelAutomation, WithoutAnAutomatorModuleTheWindowsAutomatorStillJoinsThePinToTheParameter)
{
    // Relies on the automator from SetUp being the root's first child, so this has to run before
    // AddKnob. RemoveChild only detaches it; the smart pointer deletes it at the end of the test.
    std::unique_ptr<CDocOb> automator(root->GetChildren().front());
    root->RemoveChild(automator.get());
    CUG2* module = AddKnob();
    root->BuildView(&panel);
    Knob* knob = KnobOf(module);
    ASSERT_NE(knob, nullptr);
    EXPECT_TRUE(knob->value.IsAttached());
    EXPECT_FLOAT_EQ(knob->value.GetValue(), 0.25f);
    const float host = 0.6f;
    PatchParameter_base* parameter = manager->FindParameter(module, kParameterId);
    parameter->SetField(FT_VALUE, &host, sizeof host, 0, -1);
    EXPECT_FLOAT_EQ(knob->value.GetValue(), 0.6f);
    knob->value.SetValueFromControl(0.8f);
    EXPECT_FLOAT_EQ(float(parameter->GetValueAsDouble(FT_VALUE, 0, manager->GetCurrentProgram())), 0.8f);
}

TEST_F(PanelAutomation, WhatAPanelObjectWritesToAnOutputGoesAlongThePlugsWire)
{
    CUG2* source = AddKnob();
    CUG2* target = AddKnob();
    // The wire runs from output plug 2 to input plug 3 and exists before the view is built, so the
    // pins can be joined along it.
    ASSERT_NE(root->CreateLine(source->FindPlugById(2), target->FindPlugById(3)), nullptr);
    root->BuildView(&panel);
    Knob* from = KnobOf(source);
    Knob* to = KnobOf(target);
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    from->out.SetValue(0.4f);
    EXPECT_FLOAT_EQ(to->in.GetValue(), 0.4f);
    // The second write shows that the wire carries later changes too, not just the first value.
    from->out.SetValue(0.9f);
    EXPECT_FLOAT_EQ(to->in.GetValue(), 0.9f);
}
