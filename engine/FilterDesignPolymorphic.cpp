/*
 * Multiplies the stage values by a0 on each read: with getA0() at 2 and getA1() at 0.5, the
 * denominator's j = 1 gives 1.0.
 */
#include "engine/FilterDesignPolymorphic.h"

// The design keeps its stages divided by a0; these read the raw values back.
double FilterDesignPolymorphic::DenominatorCoefficient(int stage, int j) const
{
    const Dsp::Biquad& s = design[stage];
    switch (j)
    {
        case 0:
            return s.getA0();
        case 1:
            return s.getA0() * s.getA1();
        case 2:
            return s.getA0() * s.getA2();
        // Any j outside 0 to 2 reads as zero, whereas the stage index is not checked here.
        default:
            return 0.0;
    }
}

double FilterDesignPolymorphic::NumeratorCoefficient(int stage, int j) const
{
    const Dsp::Biquad& s = design[stage];
    switch (j)
    {
        case 0:
            return s.getA0() * s.getB0();
        case 1:
            return s.getA0() * s.getB1();
        case 2:
            return s.getA0() * s.getB2();
        default:
            return 0.0;
    }
}
