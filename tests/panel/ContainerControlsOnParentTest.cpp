// When a sub-container's controls show on its parent's panel: its input "Controls on Parent" (plug 2)
// set to "1", or a wire on either "Controls on Parent" plug. The output's default text plays no part, and
// a new container asks for nothing.

#include "catalogue/IPlug.h"
#include "catalogue/ModuleRegistry.h"
#include "document/DocumentTestSupport.h"
#include "gui/PanelView.h"
#include "gui/VisualObject.h"
#include "panel/CMyComboBox3.h"

#include <gtest/gtest.h>

#include <vector>

using namespace doctest_types;

namespace
{
// The single change a case makes to a new document before the panel is built; each value has its
// own branch in the switch below.
enum class Asked
{
    Nothing,
    OutputDefault,
    InputDefault,
    WireFromOutput,
    WireIntoInput,
};

// Creates a module by type id, adds it to its parent and only then initialises it. A null from the
// registry is recorded as a failure and returned, so callers check the result.
CUG* AddInitialised(CContainer* parent, const wchar_t* id)
{
    CUG* module = ModuleRegistry::Instance().CreateDocumentObject(id);
    EXPECT_NE(module, nullptr);
    if (module != nullptr)
    {
        parent->AddChild(module);
        module->Initialise(false);
    }
    return module;
}

// Returns the first plug in index order that is a GUI plug of datatype 4 with the wanted
// direction, or null if there is none. Direction 0 is an input and 1 an output.
IPlug* GuiBoolPlug(CUG* module, int32_t direction)
{
    for (size_t i = 0; i < module->GetPlugCount(); ++i)
    {
        IPlug* plug = module->GetPlug(i);
        if (plug->IsGuiPlug() && plug->GetDatatype() == 4 && plug->GetDirection() == direction)
        {
            return plug;
        }
    }
    return nullptr;
}

// The list selector's drop-down boxes under a node.
size_t DropDownsOnPanel(CVisualOb* node)
{
    // The node itself counts too, and the dynamic_cast also accepts classes derived from
    // CMyComboBox3.
    size_t count = dynamic_cast<CMyComboBox3*>(node) != nullptr ? 1 : 0;
    for (CVisualOb* child : node->Children())
    {
        count += DropDownsOnPanel(child);
    }
    return count;
}
} // namespace

TEST(ContainerControlsOnParent, ShownByTheInputsDefaultOrAWireOnEitherPlug)
{
    EnsureTypes();
    const struct
    {
        const char* what;
        Asked asked;
        bool shown;
    } cases[] = {
        {"a new container", Asked::Nothing, false},
        {"the output's default \"1\"", Asked::OutputDefault, false},
        {"the input's default \"1\"", Asked::InputDefault, true},
        {"a wire from the output", Asked::WireFromOutput, true},
        {"a wire into the input", Asked::WireIntoInput, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case gets its own document, so no default or wire is carried over to the next one.
        CKorvaneDocBase document;
        document.OnNewDocument();
        CContainer* root = document.GetRoot();
        auto* sub = dynamic_cast<CContainer*>(AddInitialised(root, L"Container"));
        ASSERT_NE(sub, nullptr);
        // Both plugs have the same name and a search by name gives the output, so the input can
        // only be picked by its index.
        IPlug* output = sub->GetPlug(0);
        IPlug* input = sub->GetPlug(2);
        ASSERT_EQ(output->GetName(), L"Controls on Parent");
        ASSERT_EQ(output->GetDirection(), 1);
        ASSERT_EQ(input->GetName(), L"Controls on Parent");
        ASSERT_EQ(input->GetDirection(), 0);
        EXPECT_EQ(sub->FindPlugByName(L"Controls on Parent"), output) << "a search by name finds the output";
        // This is the control whose drop-down box is counted: one box if the sub-container shows
        // on the parent's panel, none otherwise.
        ASSERT_NE(AddInitialised(sub, L"List Entry"), nullptr);
        // Made in every case, even when it stays unwired, so that the cases differ only in the
        // wire or default under test.
        CUG* splitter = AddInitialised(root, L"Bool Splitter");
        ASSERT_NE(splitter, nullptr);
        switch (c.asked)
        {
            case Asked::Nothing:
                break;
            case Asked::OutputDefault:
                output->SetDefault(L"1");
                break;
            case Asked::InputDefault:
                input->SetDefault(L"1");
                break;
            case Asked::WireFromOutput:
                // The wire runs from its first argument to its second: here into the splitter's
                // input, in the next case out of its output.
                ASSERT_NE(root->CreateLine(output, GuiBoolPlug(splitter, 0)), nullptr);
                break;
            case Asked::WireIntoInput:
                ASSERT_NE(root->CreateLine(GuiBoolPlug(splitter, 1), input), nullptr);
                break;
        }
        CVisualOb editor;
        editor.SetViewType(kPanelView);
        editor.SetFlags(kVisNoScrollFrame, true);
        root->BuildView(&editor);
        EXPECT_EQ(DropDownsOnPanel(&editor), c.shown ? 1u : 0u);
        // Destroys the built views while the document whose modules they were built from still
        // exists.
        editor.DestroyOwnedChildren();
    }
}
