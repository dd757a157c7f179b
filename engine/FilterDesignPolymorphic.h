#pragma once

#include "platform/dspfilters/Elliptic.h"

// A filter design read back stage by stage as plain coefficients, so the oversampler's bridges can copy
// it into their own single-precision cascades and drop the design.
class FilterDesignPolymorphicBase
{
public:
    virtual ~FilterDesignPolymorphicBase() = default;
    virtual int StageCount() const = 0;
    // j = 0, 1, 2: a0, a1, a2 of the stage (not divided by a0).
    virtual double DenominatorCoefficient(int stage, int j) const = 0;
    // j = 0, 1, 2: b0, b1, b2 of the stage (not divided by a0).
    virtual double NumeratorCoefficient(int stage, int j) const = 0;
};

// The elliptic low-pass of order up to 10.
class FilterDesignPolymorphic : public FilterDesignPolymorphicBase
{
public:
    void Setup(int order, double sampleRate, double cutoff, double rippleDb, double rolloff)
    {
        design.setup(order, sampleRate, cutoff, rippleDb, rolloff);
    }
    int StageCount() const override { return design.getNumStages(); }
    double DenominatorCoefficient(int stage, int j) const override;
    double NumeratorCoefficient(int stage, int j) const override;
    const Dsp::Elliptic::LowPass& Design() const { return design; }

private:
    Dsp::Elliptic::LowPass design;
};
