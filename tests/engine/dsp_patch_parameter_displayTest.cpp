/*
 * Checks the text a parameter display gives for a normalised value. One display per kind is set
 * up, a table pairs each with a program, an input and the expected wide string, and a final loop
 * takes integer steps to normalised values and back to text.
 */
#include "engine/dsp_patch_parameter_display.h"

#include "core/TypedValueNormalized.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Each kind names the value a normalised one stands for, as the host reads it back: a step's own
// normalised value names that step, a number past its range is held to it, a list names its item and a
// text parameter names the program's text.
TEST(HostValueDisplay, EachKindNamesTheValueItsNormalisedValueStandsFor)
{
    HostValueDisplay floats;
    floats.kind = HostValueDisplay::Kind::kFloat;
    floats.floatMinimum = 0.0f;
    floats.floatMaximum = 10.0f;
    HostValueDisplay ints;
    ints.kind = HostValueDisplay::Kind::kInt;
    ints.intMinimum = -3;
    ints.intMaximum = 7;
    // The copy keeps the integer kind, and only the limits are swapped. The value 4 lies 0.7 of
    // the way from -3 to 7 but 0.3 of the way from 7 to -3.
    HostValueDisplay downwards = ints;
    downwards.intMinimum = 7;
    downwards.intMaximum = -3;
    HostValueDisplay list;
    list.kind = HostValueDisplay::Kind::kList;
    list.enumList = L"low=1,mid=5,high=9";
    // The positions come from the same string as the list, so a changed list needs assigning
    // again.
    list.enumPositions.Assign(list.enumList);
    HostValueDisplay switches;
    switches.kind = HostValueDisplay::Kind::kSwitch;
    HostValueDisplay texts;
    texts.kind = HostValueDisplay::Kind::kText;
    // The index is the program number; the null entry stands for a program without text.
    texts.texts = {std::make_shared<const std::wstring>(L"first"), nullptr,
                   std::make_shared<const std::wstring>(L"third")};
    HostValueDisplay nothing;

    struct Case
    {
        const char* what;
        // A reference, so the displays above must outlive the table.
        const HostValueDisplay& display;
        int32_t program;
        float normalized;
        std::wstring expected;
    };
    const Case cases[] = {
        {"a number", floats, 0, 0.7f, L"7"},
        {"a number past its range", floats, 0, 1.5f, L"10"},
        {"an integer", ints, 0, 0.4f, L"1"},
        {"an integer's own step", ints, 0, ValueToNormalized(4, -3, 7), L"4"},
        {"an integer running downwards", downwards, 0, ValueToNormalized(4, 7, -3), L"4"},
        {"a list's first item", list, 0, 0.0f, L"low"},
        {"a list's middle item", list, 0, 0.5f, L"mid"},
        {"a list's last item", list, 0, 1.0f, L"high"},
        {"a switch off", switches, 0, 0.4f, L"false"},
        {"a switch on", switches, 0, 0.5f, L"true"},
        {"a program's text", texts, 2, 0.0f, L"third"},
        {"a program with no text", texts, 1, 0.0f, L""},
        {"a program past the texts", texts, 5, 0.0f, L""},
        {"a kind with no text", nothing, 0, 0.3f, L""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.display.Text(c.program, c.normalized), c.expected) << c.what;
    }
    // Both limits are included, so eleven steps must survive the float round trip exactly, in
    // either direction.
    for (int32_t step = -3; step <= 7; ++step)
    {
        EXPECT_EQ(ints.Text(0, ValueToNormalized(step, -3, 7)), std::to_wstring(step)) << "step " << step;
        EXPECT_EQ(downwards.Text(0, ValueToNormalized(step, 7, -3)), std::to_wstring(step))
            << "step " << step;
    }
}
