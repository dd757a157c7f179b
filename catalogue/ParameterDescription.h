#pragma once

#include "core/PinFlags.h"

#include <cstdint>
#include <string>

// Record of one parameter of a module type.
struct ParameterDescription
{
    // Flags are pin-flag bits (ignore program change, file name, private parameter, host control,
    // polyphonic, polyphonic gate) and the parameter's own persistent bit.
    static constexpr int32_t kPersistent = kParameterFlagPersistent;

    int32_t id = 0;
    int32_t flags = kPersistent;
    int32_t automationId = -1;
    std::wstring name;
    std::wstring defaultText;
    std::wstring metadata;
    int32_t datatype = 0;
    // The audio side writes the value (a meter's level): a readout. Made from a pin like any other
    // parameter, it keeps its place among the host's persistent parameters, but the persistent bit of
    // flags stays clear so that no saved state holds its level.
    bool setByDsp = false;
};
