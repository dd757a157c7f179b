#pragma once

// A real document with the catalogue's GUI modules and small probe modules: a probe owns one GUI value
// (an output) or follows one through a control (an input), so tests can drive and read both ends of a
// GUI wire.

#include "document/DocumentTestSupport.h"

#include "catalogue/IPlug.h"
#include "document/CLine2.h"
#include "gui/GuiValueHolders.h"
#include "gui/variable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace gui_module_test
{
constexpr int32_t kEnum = 0;
constexpr int32_t kText = 1;
constexpr int32_t kBool = 4;
constexpr int32_t kFloat = 6;
constexpr int32_t kInt = 8;

template<class T>
struct Meta;
template<>
struct Meta<int16_t>
{
    using type = MetaData_enum;
};
template<>
struct Meta<int32_t>
{
    using type = MetaData_none;
};
template<>
struct Meta<float>
{
    using type = MetaData_ranged<float>;
};
template<>
struct Meta<std::wstring>
{
    using type = MetaData_filename;
};
template<>
struct Meta<bool>
{
    using type = MetaData_none;
};

class GuiModuleDocument
{
public:
    GuiModuleDocument()
    {
        doctest_types::EnsureTypes();
        document.OnNewDocument();
        root = document.GetRoot();
    }

    // A module of the catalogue; Start initialises it.
    CUG* Add(const wchar_t* id)
    {
        CUG* module = ModuleRegistry::Instance().CreateDocumentObject(id);
        EXPECT_NE(module, nullptr) << "not in the catalogue";
        if (module == nullptr)
        {
            return nullptr;
        }
        root->AddChild(module);
        modules.push_back(module);
        return module;
    }

    // A probe owning a value (direction 1) or following one (direction 0); its plug.
    IPlug* Probe(int32_t direction, int32_t datatype, const wchar_t* defaultText = L"")
    {
        auto type = std::make_unique<doctest_types::HandMadeType>(L"KvTest GuiProbe");
        type->Add(true, 0, L"Value", direction, datatype, 0x100000, defaultText);
        auto* module = new CUG(type.get());
        types.push_back(std::move(type));
        root->AddChild(module);
        modules.push_back(module);
        return module->GetPlug(0);
    }

    // Initialises the modules added so far in order, as a load does once the wires exist: each GUI
    // input then follows the value of the output it is wired to.
    void Start(bool loaded = false)
    {
        for (CUG* module : modules)
        {
            module->Initialise(loaded);
        }
        modules.clear();
    }

    void Wire(IPlug* from, IPlug* to)
    {
        ASSERT_NE(from, nullptr);
        ASSERT_NE(to, nullptr);
        ASSERT_NE(root->CreateLine(from, to), nullptr);
    }
    void Wire(CUG* module, const wchar_t* output, IPlug* to) { Wire(module->FindPlugByName(output), to); }
    void Wire(IPlug* from, CUG* module, const wchar_t* input) { Wire(from, module->FindPlugByName(input)); }

    // Keeps the probes' types alive longer than the document that uses them.
    std::vector<std::unique_ptr<doctest_types::HandMadeType>> types;
    CKorvaneDocBase document;
    CContainer* root = nullptr;
    std::vector<CUG*> modules; // not yet initialised
};

// The value a plug owns, typed.
template<class T>
variable_base<T, typename Meta<T>::type>* ValueOf(IPlug* plug)
{
    return plug ? dynamic_cast<variable_base<T, typename Meta<T>::type>*>(plug->GetGuiValue()) : nullptr;
}

// The control a plug follows its value with, typed.
template<class T>
control_std<T, typename Meta<T>::type>* ControlOf(IPlug* plug)
{
    return plug ? dynamic_cast<control_std<T, typename Meta<T>::type>*>(plug->GetGuiPin()) : nullptr;
}

// What an input probe currently reads.
template<class T>
T Read(IPlug* inputProbe)
{
    auto* control = ControlOf<T>(inputProbe);
    EXPECT_NE(control, nullptr);
    return control ? control->GetValue() : T{};
}

// A change made through an input probe's control (its value's owner hears of it).
template<class T>
void SetThrough(IPlug* inputProbe, const T& value)
{
    auto* control = ControlOf<T>(inputProbe);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->IsAttached());
    control->SetValueFromControl(value);
}

// An output probe's owner changing its own value (every control hears of it).
template<class T>
void SetOwn(IPlug* outputProbe, const T& value)
{
    auto* value_ = ValueOf<T>(outputProbe);
    ASSERT_NE(value_, nullptr);
    value_->SetValue(value);
}

template<class T>
T Own(IPlug* outputProbe)
{
    auto* value = ValueOf<T>(outputProbe);
    EXPECT_NE(value, nullptr);
    return value ? value->GetValue() : T{};
}
} // namespace gui_module_test
