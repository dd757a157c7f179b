#pragma once

#include "engine/dsp_patch_parameter_display.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The one home of a host-visible parameter's value in each program. Any thread writes it at once,
// without a lock; the host reads it back, and the document and the audio side each take from it what is
// newer than what they hold. Every write is stamped from one process-wide counter and a slot keeps the
// write with the later stamp, so the latest write wins whichever copy hears of it first.
class SharedProgramValues
{
public:
    static constexpr int32_t kPrograms = 128;

    struct Entry
    {
        float value = 0.0f;
        uint32_t stamp = 0;
    };

    // A stamp no write has used yet.
    static uint32_t NextStamp() { return Counter().fetch_add(1, std::memory_order_acq_rel) + 1; }
    // The last stamp taken: every write made before now carries it or an earlier one.
    static uint32_t Latest() { return Counter().load(std::memory_order_acquire); }
    // Whether stamp a was taken after stamp b; the counter may wrap round.
    static bool IsLater(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

    // A single-program parameter keeps every program's value in slot 0.
    int32_t SlotFor(int32_t program) const
    {
        if (singleProgram.load(std::memory_order_acquire) || program < 0 || program >= kPrograms)
        {
            return 0;
        }
        return program;
    }
    void SetSingleProgram(bool single) { singleProgram.store(single, std::memory_order_release); }

    Entry Get(int32_t program) const
    {
        return Unpack(slots[static_cast<size_t>(SlotFor(program))].load(std::memory_order_acquire));
    }

    // A new write: stamped now, it replaces whatever the slot holds unless a write stamped later got
    // there first. The stamp it took, or 0 when a later write stands.
    uint32_t Write(int32_t program, float value)
    {
        const uint32_t stamp = NextStamp();
        return WriteStamped(program, value, stamp) ? stamp : 0;
    }

    // What follows from a write taken from a home (a module's answer to it, written into another home)
    // is no new write: it carries that write's stamp, so a later write stands against it. Set on the
    // thread that applies the write, while it does.
    class Consequences
    {
    public:
        explicit Consequences(uint32_t stamp) : outer(Slot()) { Slot() = stamp; }
        ~Consequences() { Slot() = outer; }
        Consequences(const Consequences&) = delete;
        Consequences& operator=(const Consequences&) = delete;
        // The stamp of the write being applied on this thread, 0 for none.
        static uint32_t Origin() { return Slot(); }

    private:
        static uint32_t& Slot()
        {
            thread_local uint32_t origin = 0;
            return origin;
        }
        uint32_t outer;
    };

    // A consequence of the write stamped `stamp`: it replaces the slot's value unless a later write stands.
    bool WriteAs(int32_t program, float value, uint32_t stamp) { return WriteStamped(program, value, stamp); }

    // Sets a slot at start-up, or re-writes a value in the form its owner keeps (an integer's step) under
    // the stamp it came with: only while no other write has replaced it.
    bool Replace(int32_t program, Entry expected, float value)
    {
        uint64_t word = Pack(expected);
        return slots[static_cast<size_t>(SlotFor(program))].compare_exchange_strong(
            word, Pack({value, expected.stamp}), std::memory_order_acq_rel);
    }
    void Reset(int32_t program, float value, uint32_t stamp)
    {
        slots[static_cast<size_t>(program)].store(Pack({value, stamp}), std::memory_order_release);
        changes.fetch_add(1, std::memory_order_acq_rel);
    }

    // A restored state wrote a program's value under `stamp`: the audio side sends that value again as a
    // restore's (no MIDI unless asked for), and a later write as any write.
    void MarkRestored(int32_t program, uint32_t stamp)
    {
        restored[static_cast<size_t>(SlotFor(program))].store(stamp, std::memory_order_release);
    }
    // Whether the write stamped `stamp` is the one a restore made.
    bool IsRestoredWrite(int32_t program, uint32_t stamp) const
    {
        return stamp != 0 &&
               restored[static_cast<size_t>(SlotFor(program))].load(std::memory_order_acquire) == stamp;
    }

    // Counts the writes that took effect: a reader whose count is unchanged has nothing to take.
    uint32_t Changes() const { return changes.load(std::memory_order_acquire); }

    // The document side's latest way of naming the values; host calls only, never the audio thread.
    void PublishDisplay(std::shared_ptr<const HostValueDisplay> next)
    {
        const std::lock_guard<std::mutex> lock(displayLock);
        display.swap(next);
    }
    std::shared_ptr<const HostValueDisplay> Display() const
    {
        const std::lock_guard<std::mutex> lock(displayLock);
        return display;
    }
    // What the host is shown for a program: the value it reads back, named as the document names it.
    std::wstring DisplayText(int32_t program) const
    {
        const std::shared_ptr<const HostValueDisplay> names = Display();
        return names != nullptr ? names->Text(SlotFor(program), Get(program).value) : std::wstring();
    }

private:
    static std::atomic<uint32_t>& Counter()
    {
        static std::atomic<uint32_t> counter{0};
        return counter;
    }
    static uint64_t Pack(Entry entry)
    {
        return (uint64_t{entry.stamp} << 32) | std::bit_cast<uint32_t>(entry.value);
    }
    static Entry Unpack(uint64_t word)
    {
        return {std::bit_cast<float>(static_cast<uint32_t>(word)), static_cast<uint32_t>(word >> 32)};
    }

    bool WriteStamped(int32_t program, float value, uint32_t stamp)
    {
        std::atomic<uint64_t>& slot = slots[static_cast<size_t>(SlotFor(program))];
        uint64_t word = slot.load(std::memory_order_acquire);
        for (;;)
        {
            const uint32_t held = Unpack(word).stamp;
            // Held later than ours: taken after our stamp, so no further from it than the counter is now.
            // Measured so, the comparison survives the counter wrapping round.
            const uint32_t now = Counter().load(std::memory_order_acquire);
            if (held != stamp && held - stamp <= now - stamp)
            {
                return false;
            }
            if (slot.compare_exchange_weak(word, Pack({value, stamp}), std::memory_order_acq_rel))
            {
                changes.fetch_add(1, std::memory_order_acq_rel);
                return true;
            }
        }
    }

    std::array<std::atomic<uint64_t>, kPrograms> slots{};
    std::array<std::atomic<uint32_t>, kPrograms> restored{};
    std::atomic<uint32_t> changes{0};
    std::atomic<bool> singleProgram{false};
    mutable std::mutex displayLock;
    std::shared_ptr<const HostValueDisplay> display;
};
