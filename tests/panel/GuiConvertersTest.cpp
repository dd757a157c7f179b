/*
 * Drives the GUI converter modules through a live document and checks both directions of each
 * conversion. Each test adds a module, wires probes to its pins and only then calls Start, because
 * a GUI input begins to follow its source when it is initialised. A probe made with direction 0
 * reads or changes a value owned by the module, while one made with direction 1 owns the value
 * that the module's input follows. A change made at one end must therefore show up at the other
 * without any further call.
 */
#include "GuiModuleSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace gui_module_test;

namespace
{
// A scaler wired both ways: a reader of "Value Out" and a source behind "Value In".
struct ScalerRig
{
    // Start comes last because it initialises the modules with their wires in place. Had it run
    // earlier, the probes would not be attached, and SetThrough asserts that they are.
    explicit ScalerRig(GuiModuleDocument& doc)
    {
        scaler = doc.Add(L"UiFloatScaler");
        out = doc.Probe(0, kFloat);
        in = doc.Probe(1, kFloat);
        multiply = doc.Probe(0, kFloat);
        add = doc.Probe(0, kFloat);
        doc.Wire(scaler, L"Value Out", out);
        doc.Wire(in, scaler, L"Value In");
        doc.Wire(scaler, L"Multiply by", multiply);
        doc.Wire(scaler, L"Add", add);
        doc.Start();
    }
    CUG* scaler = nullptr;
    IPlug* out = nullptr;
    IPlug* in = nullptr;
    IPlug* multiply = nullptr;
    IPlug* add = nullptr;
};
} // namespace

TEST(GuiConverters, FloatScalerKeepsInEqualToOutTimesMultiplyPlusAddBothWays)
{
    struct Case
    {
        float multiply;
        float add;
        float out;     // set through a control of "Value Out"
        float in;      // what the source behind "Value In" then holds
        float inAgain; // the source changes by itself
        float outAgain;
    };
    // In the first row 3 * 2 + 1 = 7 goes to the source, and 11 coming back gives (11 - 1) / 2 =
    // 5. In the second, 4 * 0.5 - 1 = 1 goes out and (0 + 1) / 0.5 = 2 comes back.
    const Case cases[] = {
        {2.0f, 1.0f, 3.0f, 7.0f, 11.0f, 5.0f},
        {0.5f, -1.0f, 4.0f, 1.0f, 0.0f, 2.0f},
        // Multiply by 0: "Value In" becomes "Add", and a change of the source leaves "Value Out" alone.
        {0.0f, 4.0f, 9.0f, 4.0f, 6.0f, 9.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.multiply);
        GuiModuleDocument doc;
        ScalerRig rig(doc);
        SetThrough(rig.multiply, c.multiply);
        SetThrough(rig.add, c.add);
        // Each row has a nonzero "Add" and "Value Out" has not been set yet, so a recomputation
        // here would already have moved the source away from 0.
        EXPECT_EQ(Own<float>(rig.in), 0.0f) << "a change of the factors alone recomputes nothing";

        SetThrough(rig.out, c.out);
        EXPECT_FLOAT_EQ(Own<float>(rig.in), c.in);

        // The reverse path divides by "Multiply by", so the zero row has no answer to compute and
        // must keep the 9 set above.
        SetOwn(rig.in, c.inAgain);
        EXPECT_FLOAT_EQ(Read<float>(rig.out), c.outAgain);
    }
}

TEST(GuiConverters, FloatScalerStartsWithATenthOnlyWhenNew)
{
    for (const bool loaded : {false, true})
    {
        SCOPED_TRACE(loaded);
        GuiModuleDocument doc;
        CUG* scaler = doc.Add(L"UiFloatScaler");
        IPlug* multiply = doc.Probe(0, kFloat);
        doc.Wire(scaler, L"Multiply by", multiply);
        // The flag is handed to each module's Initialise: false is a module newly placed, true one
        // restored from a project.
        doc.Start(loaded);
        // A project stores none of the module's values: it waits for a bound control to set them.
        EXPECT_EQ(Read<float>(multiply), loaded ? 0.0f : 0.1f);
    }
}

TEST(GuiConverters, TextToFloatWritesTheNumberWithTheChosenDecimals)
{
    struct Case
    {
        float value;
        int16_t places;
        const wchar_t* text;
    };
    // With -1 places, 0.1234 comes out with three decimals. At two places -0.001 rounds to zero
    // and must lose its minus sign, and at zero places the decimal point goes as well.
    const Case cases[] = {
        {0.1234f, -1, L"0.123"},
        {1234.5f, 2, L"1234.50"},
        {-0.001f, 2, L"0.00"},
        {3.0f, 0, L"3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        GuiModuleDocument doc;
        CUG* module = doc.Add(L"Text To Float");
        IPlug* number = doc.Probe(1, kFloat);
        IPlug* text = doc.Probe(0, kText);
        IPlug* places = doc.Probe(0, kEnum);
        doc.Wire(number, module, L"Value");
        doc.Wire(module, L"Text", text);
        doc.Wire(module, L"Decimal Places", places);
        doc.Start();
        EXPECT_EQ(Read<int16_t>(places), -1) << "starts at <auto>";

        // The precision is set before the number arrives, so the text read below comes from one
        // conversion with the chosen decimals.
        SetThrough(places, c.places);
        SetOwn(number, c.value);
        EXPECT_EQ(Read<std::wstring>(text), c.text);
    }
}

TEST(GuiConverters, TextToFloatReadsTypedTextAndReformatsOnNewDecimals)
{
    GuiModuleDocument doc;
    CUG* module = doc.Add(L"Text To Float");
    IPlug* number = doc.Probe(1, kFloat);
    IPlug* text = doc.Probe(0, kText);
    IPlug* places = doc.Probe(0, kEnum);
    doc.Wire(number, module, L"Value");
    doc.Wire(module, L"Text", text);
    doc.Wire(module, L"Decimal Places", places);
    doc.Start();

    // The leading space is skipped and reading stops at the first character that cannot belong to
    // the number: "2.5e1" is taken as 25 and "xyz" is dropped.
    SetThrough(text, std::wstring(L" 2.5e1xyz"));
    EXPECT_EQ(Own<float>(number), 25.0f);
    // The int16_t cast matters: SetThrough picks the control type from its argument, and a plain
    // int would look for a 32-bit control that this pin does not have.
    SetThrough(places, int16_t(3));
    EXPECT_EQ(Read<std::wstring>(text), L"25.000") << "a new precision rewrites the text";
}

TEST(GuiConverters, EnumToIntTextFollowsTheListValueAndWritesBack)
{
    GuiModuleDocument doc;
    CUG* module = doc.Add(L"Sdk2 Enum To IntText");
    IPlug* list = doc.Probe(1, kEnum);
    IPlug* choice = doc.Probe(0, kInt);
    IPlug* items = doc.Probe(0, kText);
    doc.Wire(list, module, L"Value (List)");
    doc.Wire(module, L"Choice", choice);
    doc.Wire(module, L"Item List", items);
    doc.Start();
    SetGuiValueEnumList(list->GetGuiValue(), L"Off=-1,Low=3,High=7");
    EXPECT_EQ(Read<std::wstring>(items), L"Off=-1,Low=3,High=7");

    struct Case
    {
        int16_t listValue;
        int32_t choice;
    };
    for (const Case& c : {Case{7, 7}, Case{-1, -1}, Case{3, 3}})
    {
        SetOwn(list, c.listValue);
        EXPECT_EQ(Read<int32_t>(choice), c.choice) << "sign-extended from 16 bits";
    }
    SetGuiValueEnumList(list->GetGuiValue(), L"a,b");
    EXPECT_EQ(Read<std::wstring>(items), L"a,b");

    // Back through "Choice": the low 16 bits go to the list value.
    for (const Case& c : {Case{7, 7}, Case{4464, 70000}, Case{-2, -2}})
    {
        // 70000 does not fit in 16 bits, so 70000 - 65536 = 4464 arrives at the list, while -2
        // fits and keeps its sign.
        SetThrough(choice, c.choice);
        EXPECT_EQ(Own<int16_t>(list), c.listValue);
    }
}

TEST(GuiConverters, IntTextToEnumMakesAListValueAndWritesBack)
{
    GuiModuleDocument doc;
    CUG* module = doc.Add(L"Sdk2 IntText to Enum");
    IPlug* choice = doc.Probe(1, kInt);
    IPlug* items = doc.Probe(1, kText);
    IPlug* list = doc.Probe(0, kEnum);
    doc.Wire(choice, module, L"Choice");
    doc.Wire(items, module, L"Item List");
    doc.Wire(module, L"Value (List)", list);
    doc.Start();

    SetOwn(items, std::wstring(L"x=2,y=9"));
    // The item list is not a pin value on this side; it travels as metadata of the variable that
    // the list control is attached to.
    auto* listControl = ControlOf<int16_t>(list);
    EXPECT_EQ(listControl->GetVariable()->GetMetaData().GetEnumList(), L"x=2,y=9");
    SetOwn(choice, 70009);
    // 70009 - 65536 = 4473. That number is no entry of "x=2,y=9", so the conversion does not check
    // the value against the list.
    EXPECT_EQ(Read<int16_t>(list), 4473) << "the low 16 bits";
    SetThrough(list, int16_t(-3));
    EXPECT_EQ(Own<int32_t>(choice), -3);
}
