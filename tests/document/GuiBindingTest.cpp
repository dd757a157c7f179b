/*
 * Checks that a GUI input wired to an output shares the output's value object and lets go of it
 * when the wire is deleted. Two hand-made module types supply the plugs; the wire is drawn first
 * and `Initialise` follows on both modules, after which the binding is expected.
 */
#include "document/DocumentTestSupport.h"

#include "catalogue/IPlug.h"
#include "document/CLine2.h"
#include "gui/variable.h"

#include <gtest/gtest.h>

using namespace doctest_types;

TEST(GuiBinding, InitialisedGuiPlugsBindTheInputToTheOutputsValue)
{
    EnsureTypes();
    // Both types are declared before the document, so they outlive the modules that hold their
    // addresses.
    HandMadeType sourceType(L"GuiSource");
    sourceType.Add(true, 0, L"Value", 1, 8, 0x100000, L"7");
    sourceType.Add(true, 1, L"Choice", 1, 0, 0x100000, L"1");
    HandMadeType sinkType(L"GuiSink");
    sinkType.Add(true, 0, L"Value", 0, 8, 0x100000);

    CKorvaneDocBase document;
    document.OnNewDocument();
    CContainer* root = document.GetRoot();
    auto* source = new CUG(&sourceType);
    auto* sink = new CUG(&sinkType);
    root->AddChild(source);
    root->AddChild(sink);
    IPlug* out = source->FindPlugByName(L"Value");
    IPlug* in = sink->FindPlugByName(L"Value");
    // The line joins the root's children behind the two modules, so `back()` finds it later for
    // deletion.
    root->CreateLine(out, in);
    source->Initialise(true);
    sink->Initialise(true);

    ASSERT_NE(out->GetGuiValue(), nullptr);
    EXPECT_EQ(out->GetValueText(), L"7");
    ASSERT_NE(in->GetGuiPin(), nullptr);
    EXPECT_TRUE(in->GetGuiPin()->IsAttached());
    EXPECT_EQ(in->GetGuiPin()->GetVariable(), out->GetGuiValue());

    // A new default reaches the holder of a plug that owns its value.
    out->SetDefault(L"12");
    EXPECT_EQ(out->GetValueText(), L"12");
    // Datatype 8 is held as an int32, so the default text "12" must arrive as the number 12.
    auto* value = dynamic_cast<variable_base<int32_t, MetaData_none>*>(out->GetGuiValue());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetValue(), 12);

    // The wire goes: the input lets go of the value.
    root->GetChildren().back()->Delete();
    EXPECT_FALSE(in->GetGuiPin()->IsAttached());
    EXPECT_EQ(source->FindPlugByName(L"Choice")->GetValueText(), L"1");
}
