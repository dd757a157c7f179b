/*
 * Stateless helpers for a shared-table key and pitch: 0.5 gives 440 Hz, 0.6 gives 880.
 */
#include "modules/ModuleFrame.h"

#include "engine/ug_base.h"

#include <cassert>
#include <cmath>

namespace ModuleFrame
{
int32_t RateKey(const ug_base& module)
{
    return static_cast<int32_t>(module.SampleRate());
}

double PitchToHz(double pitch)
{
    return 440.0 * std::exp2(10.0 * pitch - 5.0);
}
} // namespace ModuleFrame
