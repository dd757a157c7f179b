#pragma once

#include "modules/samples_io/ug_wave_shaper.h"

// "WaveShaper2": the curve is a formula in x (input volts) on "shape", such as "5 * sin(x/PI)", whose
// value is the output in volts. A point where the formula fails or gives no number is 0 V.
class ug_wave_shaper2 : public ug_wave_shaper
{
public:
    static const LibraryModuleRecord kRegistration;

    ug_wave_shaper2();

    ug_base* CreateInstance() override { return new ug_wave_shaper2; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void RebuildCurve() override;
};
