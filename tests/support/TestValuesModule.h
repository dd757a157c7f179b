/*
 * Gives tests a module with a plain member behind each pin, so that a value can be set or read in
 * C++ without any processing. ListInterface walks the same Values layout twice, first for in and
 * then for out, which keeps the two halves of the pin list parallel. OnPlugStateChange remembers
 * just the latest change, overwriting the one before.
 */
#pragma once

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "core/MpBlob.h"
#include "engine/UPlug.h"
#include "engine/ug_base.h"

#include <string>

// One input and one output of every datatype that carries a value, bound to members: pins 0-6 are the
// inputs (enum, text, double, bool, float, int, blob), pins 7-13 the outputs in the same order.
class TestValuesModule : public ug_base
{
public:
    ug_base* CreateInstance() override { return new TestValuesModule; }

    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        // The direction doubles as the InterfaceObject's direction argument, 0 for input and 1 for
        // output. The order of the pushes makes the pin numbers, so a datatype added here shifts
        // the later pins and changes kOutputs.
        for (int direction = 0; direction < 2; ++direction)
        {
            Values& v = direction == 0 ? in : out;
            const std::wstring suffix = direction == 0 ? L" In" : L" Out";
            list.push_back(new InterfaceObject(&v.enumValue, 0, L"Enum" + suffix, direction, DT_ENUM, L"0",
                                               L"", 0, L"", nullptr));
            list.push_back(new InterfaceObject(&v.text, 0, L"Text" + suffix, direction, DT_TEXT, L"", L"", 0,
                                               L"", nullptr));
            list.push_back(new InterfaceObject(&v.doubleValue, 0, L"Double" + suffix, direction, DT_DOUBLE,
                                               L"0", L"", 0, L"", nullptr));
            list.push_back(new InterfaceObject(&v.boolValue, 0, L"Bool" + suffix, direction, DT_BOOL, L"0",
                                               L"", 0, L"", nullptr));
            list.push_back(new InterfaceObject(&v.floatValue, 0, L"Float" + suffix, direction, DT_FLOAT, L"0",
                                               L"", 0, L"", nullptr));
            list.push_back(new InterfaceObject(&v.intValue, 0, L"Int" + suffix, direction, DT_INT, L"0", L"",
                                               0, L"", nullptr));
            list.push_back(new InterfaceObject(&v.blob, 0, L"Blob" + suffix, direction, DT_BLOB, L"", L"", 0,
                                               L"", nullptr));
        }
    }

    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t /*state*/) override
    {
        // Both fields start at -1, which can't be mistaken for a pin index, so a test can tell
        // that no change was heard.
        lastChangeTime = time;
        lastChangedPin = pin->index;
    }

    struct Values
    {
        int16_t enumValue = 0;
        std::wstring text;
        double doubleValue = 0.0;
        bool boolValue = false;
        float floatValue = 0.0f;
        int32_t intValue = 0;
        MpBlob blob;
    };
    Values in;
    Values out;
    int64_t lastChangeTime = -1;
    int32_t lastChangedPin = -1;

    // Distance from an input pin to the output of the same datatype: Float In is pin 4, Float Out
    // is pin 4 + 7 = 11.
    static constexpr int kOutputs = 7;
};
