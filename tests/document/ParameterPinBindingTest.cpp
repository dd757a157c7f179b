#include "document/DocumentTestSupport.h"

#include "catalogue/IPlug.h"
#include "core/TypedValue.h"
#include "document/CPlug4.h"
#include "gui/GuiValueHolders.h"
#include "gui/variable.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace doctest_types;

namespace
{
constexpr int32_t kValueOnOutput = 0x100000;
constexpr int32_t kParameterPin = 0x10000;
constexpr int32_t kAutoDuplicate = 0x8;
constexpr int32_t kAutoConfigureParameter = 0x2000000;

// A hand-made type that also describes parameters.
class ParameterType : public HandMadeType
{
public:
    using HandMadeType::HandMadeType;
    InterfaceObject* AddParameterPin(int32_t pinId, const wchar_t* name, int32_t datatype, int32_t flags,
                                     int32_t parameterId, const wchar_t* defaultText,
                                     const wchar_t* list = L"")
    {
        InterfaceObject* pin =
            Add(true, pinId, name, 1, datatype, flags | kParameterPin | kValueOnOutput, defaultText, list);
        pin->SetParameterIdField(parameterId);
        auto* parameter = new ParameterDescription;
        parameter->id = parameterId;
        parameter->name = name;
        parameter->datatype = datatype;
        parameter->defaultText = defaultText;
        parameter->metadata = list;
        m_parameters[parameterId] = parameter;
        return pin;
    }
};

float FloatField(PatchParameter_base* parameter)
{
    const RawBytes bytes = parameter->GetField(FT_VALUE, 0, -1);
    float value = 0;
    if (bytes.size() == 4)
    {
        std::memcpy(&value, bytes.data(), 4);
    }
    return value;
}

struct FieldWatcher : IGuiHostParameterWatcher
{
    void OnParameterFieldChanged(int32_t, int32_t field, int32_t) override { fields.push_back(field); }
    std::vector<int32_t> fields;
};
} // namespace

class ParameterPinBinding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureTypes();
        document.OnNewDocument();
        root = document.GetRoot();
        manager = dynamic_cast<CPatchManager*>(root->GetPatchManager());
        ASSERT_NE(manager, nullptr);
    }

    // Types outlive the document's modules, which point at them until they go.
    template<class T>
    T& Own(T* type)
    {
        types.emplace_back(type);
        return *type;
    }

    CUG* AddModule(Module_Info* type)
    {
        auto* module = new CUG(type);
        root->AddChild(module);
        module->Initialise(true);
        return module;
    }

    std::vector<std::unique_ptr<Module_Info>> types;
    CKorvaneDocBase document;
    CContainer* root = nullptr;
    CPatchManager* manager = nullptr;
};

TEST_F(ParameterPinBinding, AWiredDuplicatingParameterPinGetsTheNextParameterIdAndIsBoundBothWays)
{
    auto& type = Own(new ParameterType(L"KvTest Levels"));
    type.AddParameterPin(0, L"Level", DT_FLOAT, kAutoDuplicate, 0, L"0.25");
    type.AddParameterPin(1, L"Gain", DT_FLOAT, 0, 3, L"2");
    auto& sinkType = Own(new HandMadeType(L"KvTest Level Sink"));
    sinkType.Add(true, 0, L"In", 0, DT_FLOAT);
    CUG* module = AddModule(&type);
    CUG* sink = AddModule(&sinkType);
    ASSERT_EQ(module->GetPlugCount(), 2u);
    IPlug* level = module->GetPlug(0);
    ASSERT_TRUE(level->IsSpareDuplicate());
    PatchParameter_base* shared = manager->FindParameter(module, 0);
    ASSERT_NE(shared, nullptr);

    // Wiring the spare duplicates it; the wired plug takes a parameter of its own, one above the
    // highest id among the module's plugs (Gain's 3), and the new spare keeps the shared one.
    root->CreateLine(level, sink->GetPlug(0));
    ASSERT_EQ(module->GetPlugCount(), 3u);
    EXPECT_EQ(level->GetParameterId(), 4);
    IPlug* spare = module->GetPlug(1);
    ASSERT_NE(spare, level);
    EXPECT_TRUE(spare->IsSpareDuplicate());
    EXPECT_EQ(spare->GetParameterId(), 0);
    PatchParameter_base* own = manager->FindParameter(module, 4);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, shared);
    EXPECT_FLOAT_EQ(FloatField(own), 0.25f) << "a copy of the shared description, default included";

    // The parameter's value reaches the plug ...
    const float set = 0.75f;
    own->SetField(FT_VALUE, &set, 4, 0, -1);
    EXPECT_EQ(level->GetValueText(), L"0.75");
    // ... and the plug's value, changed as a control changes it, reaches the parameter.
    auto* holder = dynamic_cast<variable_base<float, MetaData_ranged<float>>*>(level->GetGuiValue());
    ASSERT_NE(holder, nullptr);
    holder->SetFromControl(0.125f, nullptr);
    EXPECT_FLOAT_EQ(FloatField(own), 0.125f);
    EXPECT_FLOAT_EQ(FloatField(shared), 0.25f) << "the shared parameter is not touched";

    // A second duplication counts the first one's id.
    root->CreateLine(spare, sink->GetPlug(0));
    EXPECT_EQ(spare->GetParameterId(), 5);
    EXPECT_NE(manager->FindParameter(module, 5), nullptr);
}

TEST_F(ParameterPinBinding, AParameterPinIsBoundToItsParameterWhenInitialised)
{
    auto& type = Own(new ParameterType(L"KvTest Gain"));
    type.AddParameterPin(0, L"Gain", DT_INT, 0, 2, L"5");
    CUG* module = AddModule(&type);
    IPlug* gain = module->GetPlug(0);
    PatchParameter_base* parameter = manager->FindParameter(module, 2);
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(gain->GetValueText(), L"5");

    const int32_t nine = 9;
    parameter->SetField(FT_VALUE, &nine, 4, 0, -1);
    EXPECT_EQ(gain->GetValueText(), L"9");
    auto* holder = dynamic_cast<variable_base<int32_t, MetaData_none>*>(gain->GetGuiValue());
    ASSERT_NE(holder, nullptr);
    holder->SetFromControl(-3, nullptr);
    EXPECT_EQ(parameter->GetValueAsInt(FT_VALUE, 0, -1), -3);

    // Binding again (as a duplication does) keeps one mapper: a change still arrives once and right.
    manager->MapSdk2PinToParameter(gain);
    holder->SetFromControl(4, nullptr);
    EXPECT_EQ(parameter->GetValueAsInt(FT_VALUE, 0, -1), 4);

    // The module goes: its plug's value goes with it, and changes of the parameter reach nothing.
    module->Delete();
}

TEST_F(ParameterPinBinding, AReconfiguredListBecomesTheModulesParameterList)
{
    // The module's output takes the list of what it is wired to; its parameter pin follows.
    auto& type = Own(new ParameterType(L"KvTest List Source"));
    type.Add(false, 0, L"Out", 1, DT_ENUM, kAutoConfigureParameter);
    type.AddParameterPin(1, L"Choice", DT_ENUM, 0, 0, L"0", L"X=0");
    CUG* source = AddModule(&type);
    auto* mixer = dynamic_cast<CUG*>(ModuleRegistry::Instance().CreateDocumentObject(L"KvTest Mixer"));
    ASSERT_NE(mixer, nullptr);
    root->AddChild(mixer);
    mixer->Initialise(true);

    PatchParameter_base* parameter = manager->FindParameter(source, 0);
    ASSERT_NE(parameter, nullptr);
    FieldWatcher watcher;
    parameter->AddWatcher(&watcher);

    root->CreateLine(source->FindPlugByName(L"Out"), mixer->FindPlugByName(L"Mode"));
    EXPECT_EQ(parameter->GetFieldAsWideText(FT_ENUM_LIST, 0, -1), L"Soft=0,Hard=1");
    EXPECT_NE(std::find(watcher.fields.begin(), watcher.fields.end(), FT_ENUM_LIST), watcher.fields.end());
    EXPECT_EQ(GuiValueEnumList(source->FindPlugByName(L"Choice")->GetGuiValue()), L"Soft=0,Hard=1")
        << "the bound plug shows the parameter's new list";

    // Code 27 from a plug that does not configure the parameter changes nothing.
    source->OnNotify(source->FindPlugByName(L"Choice"), mixer->FindPlugByName(L"In"), kNotifyAutoEnumList);
    EXPECT_EQ(parameter->GetFieldAsWideText(FT_ENUM_LIST, 0, -1), L"Soft=0,Hard=1");
    parameter->RemoveWatcher(&watcher);
}
