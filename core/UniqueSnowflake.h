#pragma once

#include <cstdint>

// The 32-bit handle that names an object across the GUI and audio threads. Document objects and
// patch parameters carry handles of 0 or more (the registry draws 1 ... 2147483646); engine-made
// DSP objects use -4 and -20 downward.
class UniqueSnowflake
{
public:
    static constexpr int32_t kNone = -1;
    static constexpr int32_t kRemoved = -2; // taken out of its registry

    UniqueSnowflake() = default;
    virtual ~UniqueSnowflake() = default;

    int32_t Handle() const { return handle; }
    void SetHandle(int32_t newHandle) { handle = newHandle; }

protected:
    int32_t handle = kNone;
};
