// A GUI pin of any module inside a sub-container, wired through the container's boundary to a value
// outside it: the control follows the value outside and drives it, and an output inside is followed and
// driven from outside, as if the two ends sat in one container.

#include "panel/GuiModuleSupport.h"

#include "document/CPlug4.h"
#include "document/CUG2.h"
#include "document/it_doc_ob.h"
#include "gui/GuiPin.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <set>

using namespace gui_module_test;

namespace
{
bool TakesBridgedGuiPin(IPlug* plug)
{
    const int32_t d = plug->GetDatatype();
    return plug->IsGuiPlug() && !plug->IsSpareDuplicate() && !plug->IsIoPlug() && plug->GetPinId() >= 0 &&
           (d == kEnum || d == kText || d == kBool || d == kFloat || d == kInt);
}

// Two distinct values of each GUI datatype, set at one end and read at the other.
struct BridgeEnds
{
    IPlug* value;   // owns the value
    IPlug* control; // follows it
};

template<class T>
void CheckAcross(const BridgeEnds& ends, IPlug* setFromValue, IPlug* setFromControl, const T& first,
                 const T& second)
{
    SetOwn<T>(setFromValue, first);
    EXPECT_EQ(Read<T>(ends.control), first) << "the control follows the value across the boundary";
    SetThrough<T>(setFromControl, second);
    EXPECT_EQ(Own<T>(ends.value), second) << "the control drives the value across the boundary";
}

void CheckBothWays(const BridgeEnds& ends)
{
    switch (ends.value->GetDatatype())
    {
        case kEnum:
            CheckAcross<int16_t>(ends, ends.value, ends.control, 1, 0);
            break;
        case kText:
            CheckAcross<std::wstring>(ends, ends.value, ends.control, L"across", L"back");
            break;
        case kBool:
            CheckAcross<bool>(ends, ends.value, ends.control, true, false);
            break;
        case kFloat:
            CheckAcross<float>(ends, ends.value, ends.control, 0.75f, 0.25f);
            break;
        case kInt:
            CheckAcross<int32_t>(ends, ends.value, ends.control, 7, 3);
            break;
        default:
            break;
    }
}

// An output pin of a module's own panel object (P on the pin, T on the plugs): what the object writes
// there reaches the control outside, and that control drives the object's pin.
template<class P, class T>
void CheckObjectOutputAcross(IGuiPin* pin, IPlug* outside, const P& first, const P& second)
{
    auto* value = dynamic_cast<variable_base<P, MetaData_none>*>(pin);
    ASSERT_NE(value, nullptr);
    value->SetValue(first);
    EXPECT_EQ(Read<T>(outside), static_cast<T>(first)) << "the object's output reaches the wire";
    SetThrough<T>(outside, static_cast<T>(second));
    EXPECT_EQ(value->GetValue(), second) << "the control outside drives the object's output";
}

void CheckObjectOutput(IGuiPin* pin, IPlug* outside)
{
    switch (outside->GetDatatype())
    {
        case kEnum:
            CheckObjectOutputAcross<int32_t, int16_t>(pin, outside, 1, 0);
            break;
        case kText:
            CheckObjectOutputAcross<std::wstring, std::wstring>(pin, outside, L"across", L"back");
            break;
        case kBool:
            CheckObjectOutputAcross<bool, bool>(pin, outside, true, false);
            break;
        case kFloat:
            CheckObjectOutputAcross<float, float>(pin, outside, 0.75f, 0.25f);
            break;
        case kInt:
            CheckObjectOutputAcross<int32_t, int32_t>(pin, outside, 7, 3);
            break;
        default:
            break;
    }
}

// The sub-container's IO pair made by wiring its outer spare from outside (or the IO module's spare from
// inside); the plug on the other side of the boundary.
IPlug* CrossContainerBoundary(CContainer* parent, CContainer* sub, IPlug* outside, IPlug* inside)
{
    CUG* io = sub->FindOrCreateIoModule();
    if (outside->GetDirection() == 1)
    {
        auto* outer = dynamic_cast<CPlugIO4*>(sub->FindLastIoPlug());
        EXPECT_NE(outer, nullptr);
        parent->CreateLine(outside, outer);
        sub->CreateLine(outer->GetPartner(), inside);
        return outer->GetPartner();
    }
    auto* inner = dynamic_cast<CPlugIO4*>(io->FindLastIoPlug());
    EXPECT_NE(inner, nullptr);
    sub->CreateLine(inside, inner);
    parent->CreateLine(inner->GetPartner(), outside);
    return inner->GetPartner();
}
} // namespace

TEST(ContainerGuiBridge, EveryModulesGuiPinsDriveAndFollowAValueOutsideTheirContainer)
{
    GuiModuleDocument probes;
    std::set<std::wstring> checked;
    std::set<std::wstring> panelObjectOutputs;
    std::vector<std::wstring> ids;
    for (const auto& entry : ModuleRegistry::Instance().Modules())
    {
        ids.push_back(entry.first);
    }
    for (const std::wstring& id : ids)
    {
        if (id == L"Container" || id == L"IO Mod")
        {
            continue;
        }
        std::unique_ptr<CUG> typeProbe(ModuleRegistry::Instance().CreateDocumentObject(id));
        if (typeProbe == nullptr)
        {
            continue;
        }
        std::vector<size_t> pins;
        for (size_t i = 0; i < typeProbe->GetPlugCount(); ++i)
        {
            if (TakesBridgedGuiPin(typeProbe->GetPlug(i)))
            {
                pins.push_back(i);
            }
        }
        typeProbe.reset();
        for (size_t index : pins)
        {
            SCOPED_TRACE(testing::Message() << std::string(id.begin(), id.end()) << ", plug " << index);
            // A fresh sub-container for each pin, so no other wire of the module's takes part.
            GuiModuleDocument document;
            CContainer* root = document.root;
            auto* sub =
                dynamic_cast<CContainer*>(ModuleRegistry::Instance().CreateDocumentObject(L"Container"));
            ASSERT_NE(sub, nullptr);
            root->AddChild(sub);
            sub->Initialise(false);
            CUG* module = ModuleRegistry::Instance().CreateDocumentObject(id);
            ASSERT_NE(module, nullptr);
            sub->AddChild(module);
            module->Initialise(false);
            IPlug* plug = module->GetPlug(index);
            ASSERT_NE(plug, nullptr);
            const int32_t direction = plug->GetDirection();
            IPlug* outside = document.Probe(1 - direction, plug->GetDatatype());
            document.Start();
            CrossContainerBoundary(root, sub, outside, plug);
            if (direction == 0 && plug->GetGuiPin() == nullptr)
            {
                // A module drawn by a panel object of its own keeps no control on the plug: its object
                // follows the value at the wire's far end, which must be the one outside.
                it_plug_destinations far(plug);
                far.First();
                ASSERT_FALSE(far.IsDone());
                EXPECT_EQ(far.Current(), outside);
                EXPECT_EQ(far.Current()->GetGuiValue(), outside->GetGuiValue());
            }
            else if (direction == 0)
            {
                CheckBothWays({outside, plug});
            }
            else
            {
                ASSERT_NE(plug->GetGuiValue(), nullptr) << "an output keeps the value its wires follow";
                CheckBothWays({plug, outside});
                // A module drawn by a panel object of its own: the object's output pin is the control.
                CGroup panel;
                panel.SetViewType(kPanelView);
                auto* panelModule = dynamic_cast<CUG2*>(module);
                if (panelModule != nullptr)
                {
                    panelModule->BuildPanelContents(&panel, 0);
                }
                auto* pins = panelModule == nullptr || panelModule->Visuals().empty()
                                 ? nullptr
                                 : dynamic_cast<HasGuiPins*>(panelModule->Visuals()[0]);
                if (IGuiPin* pin = pins != nullptr ? pins->FindPin(plug->GetPinId()) : nullptr)
                {
                    CheckObjectOutput(pin, outside);
                    panelObjectOutputs.insert(id);
                }
            }
            checked.insert(id);
        }
    }
    // The panel value modules and the GUI helpers are among them.
    for (const wchar_t* id : {L"Slider", L"List Entry", L"Text Entry", L"Image2", L"Bool Splitter"})
    {
        EXPECT_EQ(checked.count(id), 1u) << std::string(id, id + std::wcslen(id));
    }
    for (const wchar_t* id : {L"TextEntry3", L"Image2", L"ImageJoystick", L"KV FileDialog"})
    {
        EXPECT_EQ(panelObjectOutputs.count(id), 1u) << std::string(id, id + std::wcslen(id));
    }
}
