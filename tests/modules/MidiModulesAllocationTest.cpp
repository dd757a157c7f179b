#include "engine/queues/QueueMessageHeader.h"
#include "modules/midi_logic/ug_midi_controllers.h"
#include "modules/midi_logic/ug_midi_filter.h"
#include "modules/midi_logic/ug_midi_in.h"
#include "modules/midi_logic/ug_midi_keyboard.h"
#include "modules/midi_logic/ug_midi_monitor.h"
#include "support/AllocationCounter.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Sanitizer builds give every event record its own allocation so the sanitizer sees its life.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kEventRecordsRecycled = false;
#else
constexpr bool kEventRecordsRecycled = true;
#endif

std::vector<uint8_t> KeyPayload(int32_t code, int32_t key)
{
    std::vector<uint8_t> payload(8);
    std::memcpy(payload.data(), &code, 4);
    std::memcpy(payload.data() + 4, &key, 4);
    return payload;
}
} // namespace

// MIDI In -> MIDI Filter -> Controllers and MIDI Monitor, and the panel keyboard into the monitor: once
// warm, queued messages, key presses and the console lines they make allocate nothing.
TEST(MidiModulesAllocation, MessagesKeysAndConsoleLinesAllocateNothingOnceWarm)
{
    ASSERT_TRUE(AllocationScope::IsCounting());
    ModuleTestBench bench(48000.0f, 64);
    auto& in = bench.Add<ug_midi_in>();
    auto& filter = bench.Add<ug_midi_filter>();
    auto& controllers = bench.Add<ug_midi_controllers>();
    auto& keyboard = bench.Add<ug_midi_keyboard>();
    auto& monitor = bench.Add<ug_midi_monitor>();
    bench.Connect(in, L"MIDI Data", filter, L"MIDI In");
    bench.Connect(filter, L"MIDI Out", controllers, L"MIDI In");
    bench.Connect(filter, L"MIDI Out", monitor, L"MIDI In");
    bench.Connect(keyboard, L"MIDI Out", monitor, L"MIDI In");

    const std::vector<std::vector<uint8_t>> messages = {
        {0x90, 0x3C, 0x64}, {0xB0, 0x01, 0x40}, {0xB0, 0x21, 0x10}, {0xE0, 0x00, 0x60},
        {0xD0, 0x7F},       {0x80, 0x3C, 0x40}, {0xC3, 0x05},       {0xF8},
    };
    const std::vector<std::vector<uint8_t>> keyPayloads = {KeyPayload(3, 60), KeyPayload(4, 60)};
    const auto play = [&](int64_t blocks)
    {
        for (int64_t b = 0; b < blocks; ++b)
        {
            const auto& m = messages[static_cast<size_t>(b) % messages.size()];
            in.QueueMidi(bench.Now() + 17, m.data(), static_cast<int32_t>(m.size()));
            bench.SendToDsp(keyboard.handle, QueueMessageId::noti, keyPayloads[static_cast<size_t>(b) % 2]);
            bench.Run(64);
        }
    };
    play(64);
    bench.ClearMessages(); // keeps the recorded stream's room for the counted blocks

    AllocationScope scope;
    play(48);
    if (kEventRecordsRecycled)
    {
        EXPECT_EQ(scope.Count(), 0);
    }
    EXPECT_EQ(bench.Messages().size(), 48u * 2u);
}
