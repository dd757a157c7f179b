/*
 * Feeds a HostEventStore event lists laid out as a host passes them and checks what it keeps. List
 * builds the events in its own memory, Get ties them into one VstEvents block, and Scribble then
 * overwrites all of it, so a store that had kept pointers instead of copies would read back 0x5A.
 * One test covers content and order, the other what happens when the event slots or the SysEx
 * arena run out.
 */
#include "shell/HostEventStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
// A host's event list over events it owns; the pointers follow the events.
struct List
{
    std::vector<std::unique_ptr<uint8_t[]>> events;
    std::vector<std::vector<uint8_t>> dumps;
    std::vector<uint8_t> header;

    void Midi(int32_t delta, uint8_t status, uint8_t a, uint8_t b)
    {
        auto* e = Add<VstMidiEvent>(kVstMidiType, delta);
        e->midiData[0] = static_cast<char>(status);
        e->midiData[1] = static_cast<char>(a);
        e->midiData[2] = static_cast<char>(b);
    }
    void Sysex(int32_t delta, size_t bytes)
    {
        // Growing dumps moves the inner vectors but not their heap buffers, so the sysexDump
        // pointers of earlier events stay valid. The size must be at least 2 for both the 0xF0 and
        // the 0xF7 to be there.
        dumps.emplace_back(bytes, uint8_t(0x11));
        dumps.back().front() = 0xF0;
        dumps.back().back() = 0xF7;
        auto* e = Add<VstMidiSysexEvent>(kVstSysExType, delta);
        e->dumpBytes = static_cast<VstInt32>(bytes);
        e->sysexDump = reinterpret_cast<char*>(dumps.back().data());
    }
    void Other(int32_t type) { Add<VstEvent>(type, 0); }
    VstEvents* Get()
    {
        // Rebuilt on each call: an event added later is not in the list until Get is called again,
        // and the pointer from an earlier call may no longer be valid.
        header.assign(VstEventsSize(static_cast<VstInt32>(events.size())), 0);
        auto* h = reinterpret_cast<VstEvents*>(header.data());
        h->numEvents = static_cast<VstInt32>(events.size());
        for (size_t i = 0; i < events.size(); ++i)
        {
            VstEventPointers(h)[i] = reinterpret_cast<VstEvent*>(events[i].get());
        }
        return h;
    }
    // What a host does with its memory once the call has returned.
    void Scribble()
    {
        for (auto& dump : dumps)
        {
            std::memset(dump.data(), 0x5A, dump.size());
        }
        for (size_t i = 0; i < events.size(); ++i)
        {
            std::memset(events[i].get(), 0x5A, sizeof(VstEvent));
        }
        std::memset(header.data(), 0x5A, header.size());
    }

private:
    template<typename T>
    T* Add(int32_t type, int32_t delta)
    {
        // The trailing parentheses zero the buffer, so fields not set here or by the caller read
        // as 0.
        events.emplace_back(new uint8_t[sizeof(T)]());
        auto* e = reinterpret_cast<T*>(events.back().get());
        e->type = type;
        e->byteSize = sizeof(T);
        e->deltaFrames = delta;
        return e;
    }
};
} // namespace

TEST(HostEventStore, KeepsItsOwnCopyOfMidiAndSysexAndZeroesANegativeDeltaInTheHostsEvent)
{
    List list;
    list.Midi(12, 0x90, 60, 100);
    list.Midi(-7, 0xC0, 5, 0x7F); // a program change whose unused byte the host left at 0x7F
    list.Other(2);                // a deprecated audio event
    list.Sysex(30, 9);
    list.Midi(40, 0xF8, 0, 0);
    HostEventStore store;
    store.Take(list.Get());
    // Read before Scribble, which overwrites this same field.
    EXPECT_EQ(reinterpret_cast<VstMidiEvent*>(list.events[1].get())->deltaFrames, 0);
    list.Scribble();

    struct Expected
    {
        int32_t delta;
        std::vector<uint8_t> bytes;
    };
    // Five events went in and four are expected: the one of type 2 is skipped without leaving a
    // gap, so the SysEx is record 2.
    const Expected expected[] = {
        {12, {0x90, 60, 100}},
        {0, {0xC0, 5, 0x7F}},
        {30, {0xF0, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0xF7}},
        {40, {0xF8, 0, 0}},
    };
    // An ASSERT, since the loop indexes expected by the store's count.
    ASSERT_EQ(store.Count(), 4);
    for (int32_t i = 0; i < store.Count(); ++i)
    {
        const HostEventStore::Record& record = store.At(i);
        const uint8_t* bytes = store.Bytes(record);
        EXPECT_EQ(record.delta, expected[i].delta) << i;
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + record.length), expected[i].bytes) << i;
    }
    store.Clear();
    EXPECT_EQ(store.Count(), 0);
}

TEST(HostEventStore, EventsBeyondItsCapacityAreDroppedAndTheRestKept)
{
    HostEventStore store;
    List many;
    for (int32_t i = 0; i < HostEventStore::kMaxEvents + 20; ++i)
    {
        many.Midi(i % 64, 0x90, uint8_t(i & 0x7F), 1);
    }
    store.Take(many.Get());
    EXPECT_EQ(store.Count(), HostEventStore::kMaxEvents);
    EXPECT_EQ(store.Dropped(), 20);

    // SysEx takes room in its own arena: a dump larger than what is left is dropped, a smaller one fits.
    store.Clear();
    List dumps;
    // Leaves exactly 100 bytes: the 200 byte dump does not fit, and the last one fills the arena
    // to its end. Delta 2 on the second record shows which dump was kept.
    dumps.Sysex(0, HostEventStore::kSysexBytes - 100);
    dumps.Sysex(1, 200);
    dumps.Sysex(2, 100);
    store.Take(dumps.Get());
    ASSERT_EQ(store.Count(), 2);
    EXPECT_EQ(store.At(0).length, HostEventStore::kSysexBytes - 100);
    EXPECT_EQ(store.At(1).delta, 2);
    EXPECT_EQ(store.At(1).length, 100);
}
