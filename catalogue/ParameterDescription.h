#pragma once

#include <cstdint>
#include <string>

// Record of one parameter of a module type.
struct ParameterDescription
{
    // 0x2 ignores program changes, 0x10 file name, 0x20000 private, 0x200000 host control,
    // 0x400000 polyphonic, 0x800000 polyphonic gate, 0x1000000 persistent.
    static constexpr int32_t kPersistent = 0x1000000;

    int32_t id = 0;
    int32_t flags = kPersistent;
    int32_t automationId = -1;
    std::wstring name;
    std::wstring defaultText;
    std::wstring metadata;
    int32_t datatype = 0;
};
