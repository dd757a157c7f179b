/*
 * Runs a module's GUI pins end to end: a hand-made type declares the pins, the document's root
 * container hosts a module of that type, and CreateGuiPins builds matching pins on a panel object
 * through the binder. The pin tied to a patch parameter follows that parameter, while the plain
 * input takes its default text. Changes come back through OnGuiPinChanged, which the panel object
 * records for the checks.
 */
#include "presets/PanelPinBinder.h"

#include "document/DocumentTestSupport.h"

#include "catalogue/IPlug.h"
#include "catalogue/InterfaceObject.h"
#include "catalogue/ParameterDescription.h"
#include "core/TypedValue.h"
#include "gui/GuiPinDelegates.h"
#include "presets/CPatchManager.h"
#include "presets/GuiPatchAutomator.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace doctest_types;

namespace
{
constexpr int32_t kParameterPin = 0x10000;

class GuiModuleType : public HandMadeType
{
public:
    using HandMadeType::HandMadeType;
    void AddParameterPin(int32_t pinId, const wchar_t* name, int32_t datatype, int32_t parameterId,
                         const wchar_t* defaultText)
    {
        // The pin and the description are joined only by parameterId, set on the pin and used as
        // the map key. It is separate from pinId: the test gives pin 0 parameter 3.
        InterfaceObject* pin = Add(true, pinId, name, 0, datatype, kParameterPin, defaultText);
        pin->SetParameterIdField(parameterId);
        auto* parameter = new ParameterDescription;
        parameter->id = parameterId;
        parameter->name = name;
        parameter->datatype = datatype;
        parameter->defaultText = defaultText;
        m_parameters[parameterId] = parameter;
    }
};

// A panel object owning GUI pins; records which pin told it of a change.
class PanelObject : public HasGuiPins
{
public:
    void OnGuiPinChanged(int32_t index, int32_t voice) override { changes.push_back({index, voice}); }
    std::vector<std::pair<int32_t, int32_t>> changes;
};
} // namespace

class PanelPins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureTypes();
        document.OnNewDocument();
        root = document.GetRoot();
        manager = dynamic_cast<CPatchManager*>(root->GetPatchManager());
        // The cast gives null for another kind of manager, and a fatal failure here keeps the test
        // body from running with it.
        ASSERT_NE(manager, nullptr);
    }
    CUG* AddModule(Module_Info* type)
    {
        auto* module = new CUG(type);
        root->AddChild(module);
        module->Initialise(true);
        return module;
    }

    // Members are destroyed in reverse order, so the type outlives the document holding modules
    // made from it.
    GuiModuleType type{L"KvTest Panel Knob"};
    CKorvaneDocBase document;
    CContainer* root = nullptr;
    CPatchManager* manager = nullptr;
};

TEST_F(PanelPins, AModuleMakesOwnedPinsBindsItsParameterPlugAndGivesUnboundInputsTheirDefault)
{
    type.AddParameterPin(0, L"Value", DT_FLOAT, 3, L"2.5");
    type.Add(true, 1, L"Steps", 0, DT_INT, 0, L"7");
    type.Add(true, 2, L"Shown", 1, DT_TEXT);
    CUG* module = AddModule(&type);
    PatchParameter_base* parameter = manager->FindParameter(module, 3);
    ASSERT_NE(parameter, nullptr);

    // Destruction runs backwards here too: the binder goes before the automator it was given, and
    // the panel object goes last.
    PanelObject panel;
    GuiPatchAutomator automator(manager);
    PanelPinBinder binder(&automator);
    module->CreateGuiPins(&panel, &binder);

    auto* value = dynamic_cast<GuiPinIn<float>*>(panel.FindPin(0));
    auto* steps = dynamic_cast<GuiPinIn<int32_t>*>(panel.FindPin(1));
    auto* shown = dynamic_cast<GuiPinOut<std::wstring>*>(panel.FindPin(2));
    ASSERT_NE(value, nullptr);
    ASSERT_NE(steps, nullptr);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(value->IsAttached());
    EXPECT_EQ(value->GetValue(), 2.5f);
    EXPECT_EQ(steps->GetValue(), 7);
    // The default 7 must also be announced, as pin 1, voice 0, and not just stored.
    EXPECT_NE(std::find(panel.changes.begin(), panel.changes.end(), std::make_pair(1, 0)),
              panel.changes.end());

    // The parameter's change reaches the panel object through pin 0.
    panel.changes.clear();
    const float four = 4.0f;
    parameter->SetField(FT_VALUE, &four, 4, 0, -1);
    EXPECT_EQ(value->GetValue(), 4.0f);
    ASSERT_FALSE(panel.changes.empty());
    EXPECT_EQ(panel.changes.back(), std::make_pair(0, 0));

    // Asked again, the module keeps the pins the panel object already holds.
    module->CreateGuiPins(&panel, &binder);
    // The same pointer and a count of 3, not 6, show that nothing was rebuilt or added twice.
    EXPECT_EQ(panel.FindPin(0), value);
    EXPECT_EQ(panel.PinCount(), 3u);
}
