#pragma once

#include <array>
#include <complex>

// Elliptic (Cauer) low-pass design for the oversampling bridges: an analog prototype with equal ripple in
// both bands, moved to the z-plane by the bilinear transform with the cutoff prewarped, and handed out as
// second-order stages. Only the design lives here; the bridges run their own single-precision cascade.

namespace Dsp
{

// One second-order stage. a0 is kept apart and the other five coefficients are held divided by it, so a
// reader that wants the raw values multiplies them back by a0.
class Biquad
{
public:
    double getA0() const { return m_a0; }
    double getA1() const { return m_a1; }
    double getA2() const { return m_a2; }
    double getB0() const { return m_b0; }
    double getB1() const { return m_b1; }
    double getB2() const { return m_b2; }

    void setCoefficients(double a0, double a1, double a2, double b0, double b1, double b2);

    // Complex gain at a frequency given as a fraction of the sample rate.
    std::complex<double> response(double normalizedFrequency) const;

private:
    double m_a0 = 1.0;
    double m_a1 = 0.0;
    double m_a2 = 0.0;
    double m_b0 = 1.0;
    double m_b1 = 0.0;
    double m_b2 = 0.0;
};

namespace Elliptic
{

class LowPass
{
public:
    static constexpr int MaxOrder = 10;
    static constexpr int MaxStages = (MaxOrder + 1) / 2;

    // order: 1 … MaxOrder (clamped). cutoffFrequency: the passband edge, where the gain has fallen by the
    // full ripple; kept inside (0, sampleRate / 2). rolloff sets how soon the stop band starts: its edge is
    // the cutoff times 1 + 5·e^(rolloff − 1) on the prewarped axis (−3 puts it about 9 % above the cutoff),
    // and the stop-band attenuation follows from order, ripple and that ratio. The gain peaks at exactly 1
    // in the pass band (odd orders at DC; even orders start the ripple at its floor).
    void setup(int order, double sampleRate, double cutoffFrequency, double passbandRippleDb, double rolloff);

    int getNumStages() const { return m_numStages; }
    const Biquad& operator[](int stage) const { return m_stages[stage]; }

    // Minimum attenuation over the stop band, in dB, as the design equations give it.
    double getStopbandAttenuationDb() const { return m_stopbandDb; }

    // Product of the stages' gains at a frequency given as a fraction of the sample rate.
    std::complex<double> response(double normalizedFrequency) const;

private:
    std::array<Biquad, MaxStages> m_stages{};
    int m_numStages = 0;
    double m_stopbandDb = 0.0;
};

} // namespace Elliptic
} // namespace Dsp
