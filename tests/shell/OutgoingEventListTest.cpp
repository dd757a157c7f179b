/*
 * Fills the outgoing event list past its fixed capacity, where surplus events are counted instead
 * of stored, then clears it and reads two fresh records back through the VST structures.
 */
#include "shell/OutgoingEventList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(OutgoingEventList, ABlockBeyondItsCapacityDropsTheRestAndTheNextBlockStartsEmpty)
{
    OutgoingEventList out;
    const uint8_t note[3] = {0x90, 60, 100};
    for (int32_t i = 0; i < OutgoingEventList::kMaxEvents + 5; ++i)
    {
        out.AddMidi(i % 64, note, 3, nullptr, 0);
    }
    EXPECT_EQ(out.Count(), OutgoingEventList::kMaxEvents);
    EXPECT_EQ(out.Dropped(), 5);

    const std::vector<uint8_t> big(OutgoingEventList::kSysexBytes + 1, 0x7F);
    EXPECT_FALSE(out.AddSysex(0, big.data(), static_cast<int32_t>(big.size()), nullptr, 0));

    out.Clear();
    const uint8_t head[2] = {0xF0, 0x7E};
    const uint8_t tail[2] = {0x01, 0xF7};
    ASSERT_TRUE(out.AddSysex(7, head, 2, tail, 2)); // a record that wrapped around the ring's end
    const uint8_t bend[3] = {0xE0, 0, 64};
    // Status byte and data bytes arrive as two spans here too, and the list must join them:
    // midiData starts with 0xE0 and its third byte is 64. Finding exactly two events also shows
    // that Clear emptied the full list from the first half.
    ASSERT_TRUE(out.AddMidi(9, bend, 1, bend + 1, 2));

    VstEvents* list = out.List();
    ASSERT_EQ(list->numEvents, 2);
    const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(VstEventPointers(list)[0]);
    EXPECT_EQ(sysex->type, kVstSysExType);
    EXPECT_EQ(sysex->deltaFrames, 7);
    EXPECT_EQ(std::string(sysex->sysexDump, static_cast<size_t>(sysex->dumpBytes)), "\xF0\x7E\x01\xF7");
    const auto* midi = reinterpret_cast<const VstMidiEvent*>(VstEventPointers(list)[1]);
    EXPECT_EQ(midi->byteSize, 32);
    EXPECT_EQ(static_cast<uint8_t>(midi->midiData[0]), 0xE0);
    EXPECT_EQ(static_cast<uint8_t>(midi->midiData[2]), 64);
}
