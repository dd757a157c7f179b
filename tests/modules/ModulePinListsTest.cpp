/*
 * Compares the registered description of a handful of module types with a table of literal numbers
 * and texts. The load-time registrations fill the registry, each type is looked up by its id, and
 * its flags and pins are then walked in step with the expected rows. A row's position in its list
 * is the pin index it stands for, so rows must not be reordered, and a pin inserted in the middle
 * shifts all those after it.
 */
#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
struct ExpectedPin
{
    const wchar_t* name;
    int32_t direction;
    int32_t datatype;
    const wchar_t* defaultText;
    int32_t flags; // as the catalogue keeps them: audio inputs without 0x200 carry 0x1
};

// One module type as the registry should hold it; the order of pins is part of the expectation.
struct ExpectedType
{
    const wchar_t* id;
    uint32_t flags;
    std::vector<ExpectedPin> pins;
};

// Cuts each wide character down to a char, which is enough for the plain ASCII ids and pin names
// in the table. Used only to label failures.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Pin lists and flags reach saved projects (wires address pins by index), so they are pinned as numbers.
const ExpectedType kTypes[] = {
    {L"ADSR",
     0x1100,
     {{L"Gate", 0, 5, L"1", 0x1},
      {L"Attack", 0, 5, L"0", 0x1},
      {L"Decay", 0, 5, L"5", 0x1},
      {L"Sustain", 0, 5, L"7", 0x1},
      {L"Release", 0, 5, L"4", 0x1},
      {L"Overall Level", 0, 5, L"10", 0x1},
      {L"Signal Out", 1, 5, L"0", 0x0}}},
    {L"VCA",
     0x1100,
     {{L"Signal", 0, 5, L"0", 0x200},
      {L"Volume", 0, 5, L"8", 0x1},
      {L"Output", 1, 5, L"0", 0x0},
      {L"Response Curve", 0, 0, L"1", 0x0}}},
    {L"Midi to CV",
     0x1160,
     {{L"MIDI In", 0, 2, L"0", 0x0},
      {L"Channel", 0, 0, L"-1", 0x3},
      {L"Bend Range", 0, 0, L"2", 0x0},
      {L"Gate", 1, 5, L"0", 0x0},
      {L"Pitch", 1, 5, L"0", 0x0},
      {L"Velocity", 1, 5, L"0", 0x0},
      {L"Aftertouch", 1, 5, L"0", 0x0},
      {L"Mono Mode", 0, 0, L"0", 0x2},
      {L"Retrigger", 0, 0, L"1", 0x2},
      {L"Portamento Time", 0, 5, L"0", 0x202},
      {L"Mono Note Priority", 0, 0, L"3", 0x2},
      {L"Polyphony", 0, 8, L"6", 0x2100},
      {L"Polyphony Reserve", 0, 8, L"3", 0x2100},
      {L"Polyphony Mode", 0, 0, L"1", 0x0},
      {L"Voice/Active", 0, 6, L"", 0x600100},
      {L"Portamento Rate", 0, 0, L"0", 0x0},
      {L"Auto Glide", 0, 0, L"0", 0x0}}},
    {L"IO Mod", 0x1106, {{L"Spare", 0, 5, L"0", 0x8004D}}},
    {L"1 KHz Tone", 0x1100, {{L"Signal Out", 1, 5, L"0", 0x0}}},
    {L"VoiceSplitter", 0x1100, {{L"Input", 0, 5, L"0", 0x1}, {L"Output", 1, 5, L"", 0x48}}},
    {L"VoiceMonitor", 0x1008, {{L"Out", 1, 5, L"0", 0x0}, {L"In", 0, 5, L"0", 0x280}}},
};
} // namespace

TEST(ModulePinLists, LibraryTypesListTheirPinsInIndexOrderWithUnchangedFlags)
{
    // Has to come before the first Find, which looks up what these registrations put in the
    // registry.
    RunLoadTimeRegistrations();
    for (const ExpectedType& expected : kTypes)
    {
        SCOPED_TRACE(Narrow(expected.id));
        Module_Info* type = ModuleRegistry::Instance().Find(expected.id);
        // A fatal check, because the lines below go through the pointer. It ends the whole test,
        // so the types after a missing one are not compared.
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->GetFlags(), expected.flags);
        // Also fatal: the loop uses its counter to index expected.pins, and equal sizes keep that
        // index in range.
        ASSERT_EQ(type->DspPins().size(), expected.pins.size());
        int32_t index = 0;
        for (const auto& [pinId, pin] : type->DspPins())
        {
            const ExpectedPin& row = expected.pins[static_cast<size_t>(index)];
            SCOPED_TRACE(Narrow(row.name));
            // Pin ids must run 0, 1, 2 and so on without a gap, since the counter grows by one for
            // each pin visited.
            EXPECT_EQ(pinId, index);
            EXPECT_EQ(pin->GetName(), row.name);
            EXPECT_EQ(pin->GetDirection(), row.direction);
            EXPECT_EQ(pin->GetDatatype(), row.datatype);
            EXPECT_EQ(pin->GetDefault(), row.defaultText);
            EXPECT_EQ(pin->GetFlags(), row.flags);
            ++index;
        }
    }
}
