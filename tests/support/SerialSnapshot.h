#pragma once

#include <array>
#include <atomic>

// A published version whose entries all carry its serial, so that a torn or freed read shows; Live()
// counts those not yet freed.
struct SerialSnapshot
{
    explicit SerialSnapshot(int n) : serial(n)
    {
        entries.fill(n);
        ++Live();
    }
    ~SerialSnapshot()
    {
        entries.fill(-1);
        --Live();
    }
    SerialSnapshot(const SerialSnapshot&) = delete;
    SerialSnapshot& operator=(const SerialSnapshot&) = delete;

    bool Whole() const
    {
        for (int e : entries)
        {
            if (e != serial)
            {
                return false;
            }
        }
        return true;
    }
    static std::atomic<int>& Live()
    {
        static std::atomic<int> live{0};
        return live;
    }

    int serial;
    std::array<int, 32> entries{};
};
