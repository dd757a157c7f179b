#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Immutable snapshots that one writer (GUI) publishes in slots and that readers (the audio side) hold
// across blocks: each sounding voice may keep the version it started with while newer ones are
// published. Holding and letting go only count; the writer frees a replaced version once nobody holds
// it, so nothing is ever allocated or freed by a reader.
template<class T, size_t Slots = 1>
class HeldSnapshots
{
public:
    class Version
    {
    public:
        const T& Value() const { return *value; }

    private:
        friend class HeldSnapshots;
        explicit Version(std::unique_ptr<T> v) : value(std::move(v)) {}

        std::unique_ptr<const T> value;
        mutable std::atomic<int32_t> holders{0};
    };

    HeldSnapshots() = default;
    HeldSnapshots(const HeldSnapshots&) = delete;
    HeldSnapshots& operator=(const HeldSnapshots&) = delete;

    // Every reader must have stopped: what they still hold goes too.
    ~HeldSnapshots()
    {
        for (std::atomic<Version*>& slot : latest)
        {
            delete slot.load(std::memory_order_acquire);
        }
        for (Version* old : retired)
        {
            delete old;
        }
    }

    // Writer. A slot out of range takes nothing.
    void Publish(size_t slot, std::unique_ptr<T> next)
    {
        if (slot >= Slots || !next)
        {
            return;
        }
        Version* replaced = latest[slot].exchange(new Version(std::move(next)), std::memory_order_seq_cst);
        if (replaced != nullptr)
        {
            retired.push_back(replaced);
        }
        CollectRetired();
    }

    // Writer: frees every replaced version nobody holds. Call it from the GUI's idle time while
    // Retired() is not 0, since holders let go without telling the writer.
    void CollectRetired()
    {
        // A reader between reading a slot and counting its hold may be about to hold any of them.
        if (taking.load(std::memory_order_seq_cst) != 0)
        {
            return;
        }
        std::erase_if(retired,
                      [](Version* old)
                      {
                          if (old->holders.load(std::memory_order_acquire) != 0)
                          {
                              return false;
                          }
                          delete old;
                          return true;
                      });
    }

    // Writer: replaced versions not freed yet.
    size_t Retired() const { return retired.size(); }

    // Reader, any thread: the newest version of the slot, held until LetGo; null before its first
    // publish. Never waits.
    const Version* Hold(size_t slot)
    {
        if (slot >= Slots)
        {
            return nullptr;
        }
        taking.fetch_add(1, std::memory_order_seq_cst);
        Version* version = latest[slot].load(std::memory_order_seq_cst);
        if (version != nullptr)
        {
            version->holders.fetch_add(1, std::memory_order_relaxed);
        }
        // Publishes the count to the writer's next look at `taking`.
        taking.fetch_sub(1, std::memory_order_seq_cst);
        return version;
    }

    // Reader: the version may be freed from now on (null does nothing).
    static void LetGo(const Version* version)
    {
        if (version != nullptr)
        {
            version->holders.fetch_sub(1, std::memory_order_release);
        }
    }

private:
    std::array<std::atomic<Version*>, Slots> latest{};
    // Readers between reading a slot and counting their hold.
    std::atomic<int32_t> taking{0};
    std::vector<Version*> retired; // writer only
};
