/*
 * Checks the converters that sit between a value and a control of another type: automation id to
 * text, float and int to text, and bool to int. Each test attaches a variable to one pin and a
 * probe control to another, then changes either end and looks at the other. A change of the
 * variable rewrites the converted side, and an entry made through the probe is converted back into
 * the variable.
 */
#include "hosting/ui_automation_converters.h"

#include "core/AutomationId.h"
#include "engine/MidiHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A value with a count of the changes it took from controls.
template<class T>
struct CountingValue : variable<T, MetaData_none>
{
    explicit CountingValue(T v) : variable<T, MetaData_none>(v) {}
    // Counts only what arrives from a control; SetValue calls made by the test itself leave sets
    // alone.
    void SetFromControl(const T& value, generic_control* control) override
    {
        ++sets;
        variable<T, MetaData_none>::SetFromControl(value, control);
    }
    int sets = 0;
};

template<class T>
struct Probe : control_std<T, MetaData_none>
{
    void OnValueChanged() override { ++heard; }
    int heard = 0;
};
} // namespace

TEST(AutomationConverters, AutomationIdsReadAsTheControllerColumnShowsThem)
{
    // The expected texts contain controller names, so the name table is set up before an id is
    // turned into text.
    InitMidiControllerNames();
    const struct
    {
        int32_t id;
        const wchar_t* text;
    } cases[] = {
        {kAutomationIdNone, L"<none>"},
        {kAutomationIdLearn, L"<waiting...>"},
        {MakeAutomationId(AT_CC, 7), L"7 - Volume"},
        {MakeAutomationId(AT_CC, 0), L"0 - Bank Select"},
        {MakeAutomationId(AT_RPN, 101), L"RPN 101"},
        {MakeAutomationId(AT_NRPN, 16383), L"NRPN 16383"},
        {MakeAutomationId(AT_SYSEX, 0), L"SYSEX"},
        {MakeAutomationId(AT_BENDER, 0), L"Bender"},
        {MakeAutomationId(AT_CHANNEL_PRESSURE, 0), L"Channel Pressure"},
        {MakeAutomationId(AT_VOICE_GATE, 60), L"Key Gate (On/Off)"},
        {MakeAutomationId(AT_VOICE_VIRTUAL_VOICE_ID, 0), L"Poly Virtual VoiceId"},
        {MakeAutomationId(AT_BPM, 0), L"ERROR: CT8"},
        {MakeAutomationId(26, 3), L"ERROR: CT26"},
        {MakeAutomationId(AT_CC, 200), L""}, // no such controller
    };
    // Types without a text of their own read as an error with the type's number, so type 26 gives
    // CT26. A known type with an unknown controller number gives empty text instead.
    for (const auto& c : cases)
    {
        EXPECT_EQ(AutomationIdText(c.id), c.text) << std::hex << c.id;
    }
}

TEST(AutomationConverters, AutomationTextFollowsTheIdItsPinFollows)
{
    InitMidiControllerNames();
    variable<int32_t, MetaData_none> id(kAutomationIdNone);
    ui_conv_automation_text conv;
    Probe<std::wstring> shown;
    shown.Attach(&conv.text);
    ASSERT_TRUE(conv.id.Attach(&id));
    // Attaching alone brings the text up to date, before any SetValue.
    EXPECT_EQ(conv.text.GetValue(), L"<none>");
    id.SetValue(MakeAutomationId(AT_CC, 7));
    EXPECT_EQ(conv.text.GetValue(), L"7 - Volume");
    EXPECT_GE(shown.heard, 1);
    EXPECT_EQ(conv.FindPin(0), &conv.id);
}

TEST(AutomationConverters, FloatTextWritesTheNumberAndOnlyNewTextSetsItBack)
{
    CountingValue<float> value(0.1234f);
    variable<int32_t, MetaData_none> decimals(-1);
    ui_conv_float_text conv;
    Probe<std::wstring> entry;
    entry.Attach(&conv.text);
    conv.decimals.Attach(&decimals);
    conv.number.Attach(&value);
    // With decimals at -1 the number is written with three places here.
    EXPECT_EQ(conv.text.GetValue(), L"0.123");

    decimals.SetValue(2);
    EXPECT_EQ(conv.text.GetValue(), L"0.12") << "a new precision rewrites the text";

    // The same text typed back leaves the number (0.1234, not 0.12) alone.
    entry.SetValueFromControl(L"0.120");
    // The typed 0.120 differs from the shown 0.12 in characters, yet it counts as unchanged, so
    // SetFromControl is not reached and the hidden digits survive.
    EXPECT_EQ(value.sets, 0);
    EXPECT_FLOAT_EQ(value.GetValue(), 0.1234f);

    entry.SetValueFromControl(L"2.5");
    EXPECT_EQ(value.sets, 1);
    EXPECT_FLOAT_EQ(value.GetValue(), 2.5f);
    // Two decimals would make this 2.50, but the value coming back from the entry must not
    // reformat the text.
    EXPECT_EQ(conv.text.GetValue(), L"2.5") << "typing keeps what was typed";

    value.SetValue(-0.001f);
    // Rounded to two places, -0.001 is zero and is shown without its minus sign.
    EXPECT_EQ(conv.text.GetValue(), L"0.00");
}

TEST(AutomationConverters, IntTextAndBoolIntConvertBothWays)
{
    {
        variable<int32_t, MetaData_none> value(42);
        ui_conv_int_text conv;
        Probe<std::wstring> entry;
        entry.Attach(&conv.text);
        conv.number.Attach(&value);
        EXPECT_EQ(conv.text.GetValue(), L"42");
        value.SetValue(-7);
        EXPECT_EQ(conv.text.GetValue(), L"-7");
        entry.SetValueFromControl(L"123");
        EXPECT_EQ(value.GetValue(), 123);
        // Text that cannot be read as a number sets 0; it does not leave the previous 123
        // standing.
        entry.SetValueFromControl(L"not a number");
        EXPECT_EQ(value.GetValue(), 0);
    }
    {
        variable<bool, MetaData_none> flag(false);
        ui_conv_bool_int conv;
        Probe<int32_t> list;
        list.Attach(&conv.number);
        conv.flag.Attach(&flag);
        EXPECT_EQ(conv.number.GetValue(), 0);
        flag.SetValue(true);
        EXPECT_EQ(conv.number.GetValue(), 1);
        list.SetValueFromControl(0);
        EXPECT_FALSE(flag.GetValue());
        // Every case but zero tested here means true, including 5, which is not the 1 the
        // converter itself writes.
        list.SetValueFromControl(5);
        EXPECT_TRUE(flag.GetValue());
    }
}

TEST(AutomationConverters, AConverterThatGoesFirstLeavesItsValuesWithoutDanglingControls)
{
    variable<float, MetaData_none> value(1.0f);
    Probe<std::wstring> entry;
    {
        // Declared in an inner scope so that it is destroyed while both value and entry live on.
        // Its pins are linked on both sides, and each link has to be undone.
        ui_conv_float_text conv;
        conv.number.Attach(&value);
        entry.Attach(&conv.text);
        EXPECT_EQ(conv.PinCount(), 3u);
    }
    EXPECT_FALSE(entry.IsAttached());
    value.SetValue(2.0f); // would reach the destroyed converter's pin if it were still listed
    EXPECT_EQ(value.GetValue(), 2.0f);
}
