#include "platform/dspfilters/Elliptic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Dsp
{

using Complex = std::complex<double>;

namespace
{

constexpr double Pi = std::numbers::pi;
constexpr Complex J{0.0, 1.0};
constexpr int MaxLanden = 16;

// Complete elliptic integral of the first kind: K(k) = π / (2 · AGM(1, k')).
double CompleteK(double k)
{
    double a = 1.0;
    double b = std::sqrt((1.0 - k) * (1.0 + k));
    for (int i = 0; i < 64 && std::abs(a - b) > 1e-16 * a; ++i)
    {
        const double mean = 0.5 * (a + b);
        b = std::sqrt(a * b);
        a = mean;
    }
    return Pi / (2.0 * a);
}

// The modulus whose nome is q, from the theta functions: k = (θ2(q) / θ3(q))².
double ModulusFromNome(double q)
{
    double theta2 = 0.0;
    double theta3 = 1.0;
    for (int m = 0; m < 32; ++m)
    {
        const double term2 = std::pow(q, static_cast<double>(m * (m + 1)));
        const double term3 = m > 0 ? 2.0 * std::pow(q, static_cast<double>(m * m)) : 0.0;
        theta2 += term2;
        theta3 += term3;
        if (term2 < 1e-18 && m > 0)
            break;
    }
    theta2 *= 2.0 * std::pow(q, 0.25);
    const double ratio = theta2 / theta3;
    return ratio * ratio;
}

// Descending Landen moduli k1, k2, … down to where they no longer matter in double precision. The Jacobi
// functions below run this ladder down (inverse) and up (forward), which works for complex arguments too.
struct Landen
{
    double k = 0.0;
    double v[MaxLanden] = {};
    int count = 0;

    explicit Landen(double modulus) : k(modulus)
    {
        double previous = modulus;
        while (count < MaxLanden)
        {
            const double complement = std::sqrt((1.0 - previous) * (1.0 + previous));
            const double next = (previous / (1.0 + complement)) * (previous / (1.0 + complement));
            v[count++] = next;
            previous = next;
            if (next < 1e-16)
                break;
        }
    }

    Complex Ascend(Complex w) const
    {
        for (int n = count - 1; n >= 0; --n)
            w = (1.0 + v[n]) * w / (1.0 + v[n] * w * w);
        return w;
    }

    // cd(u·K, k) and sn(u·K, k), u in units of the quarter period K.
    Complex Cd(Complex u) const { return Ascend(std::cos(u * (Pi / 2.0))); }
    Complex Sn(Complex u) const { return Ascend(std::sin(u * (Pi / 2.0))); }

    // u with sn(u·K, k) = w.
    Complex InverseSn(Complex w) const
    {
        for (int n = 0; n < count; ++n)
        {
            const double above = n == 0 ? k : v[n - 1];
            w = w / (1.0 + std::sqrt(1.0 - w * w * above * above)) * (2.0 / (1.0 + v[n]));
        }
        return std::asin(w) * (2.0 / Pi);
    }
};

double FiniteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

} // namespace

void Biquad::setCoefficients(double a0, double a1, double a2, double b0, double b1, double b2)
{
    m_a0 = a0;
    m_a1 = a1 / a0;
    m_a2 = a2 / a0;
    m_b0 = b0 / a0;
    m_b1 = b1 / a0;
    m_b2 = b2 / a0;
}

std::complex<double> Biquad::response(double normalizedFrequency) const
{
    const Complex z1 = std::exp(-J * (2.0 * Pi * normalizedFrequency));
    return (m_b0 + (m_b1 + m_b2 * z1) * z1) / (1.0 + (m_a1 + m_a2 * z1) * z1);
}

namespace Elliptic
{

void LowPass::setup(int order, double sampleRate, double cutoffFrequency, double passbandRippleDb,
                    double rolloff)
{
    // Out-of-range settings are pulled to the nearest design that still exists rather than giving NaN stages.
    const int n = std::clamp(order, 1, MaxOrder);
    const double rate = FiniteOr(sampleRate, 1.0) > 0.0 ? FiniteOr(sampleRate, 1.0) : 1.0;
    const double cutoff = std::clamp(FiniteOr(cutoffFrequency / rate, 0.25), 1e-6, 0.49);
    const double rippleDb = std::clamp(FiniteOr(passbandRippleDb, 1.0), 1e-3, 20.0);
    const double steepness = std::clamp(FiniteOr(rolloff, -3.0), -12.0, 4.0);

    const double epsilon = std::sqrt(std::pow(10.0, rippleDb / 10.0) - 1.0);
    const double k = 1.0 / (1.0 + 5.0 * std::exp(steepness - 1.0));

    // Degree equation: the stop-band modulus k1 = ε / εs has nome q(k)^N.
    const double nome = std::exp(-Pi * CompleteK(std::sqrt((1.0 - k) * (1.0 + k))) / CompleteK(k));
    const double k1 = ModulusFromNome(std::pow(nome, static_cast<double>(n)));
    const double epsilonStop = epsilon / k1;
    m_stopbandDb = 10.0 * std::log10(1.0 + epsilonStop * epsilonStop);

    const Landen ladder(k);
    const Landen stopLadder(k1);
    const double v0 = (-J * stopLadder.InverseSn(J / epsilon)).real() / n;

    // Prototype passband edge 1 maps to the cutoff through the bilinear transform z = (1 + s) / (1 − s).
    const double warp = std::tan(Pi * cutoff);
    const auto toZ = [](Complex s) { return (1.0 + s) / (1.0 - s); };

    m_numStages = 0;
    for (int i = 1; i <= n / 2; ++i)
    {
        const double u = (2.0 * i - 1.0) / n;
        const double zeta = ladder.Cd(u).real();
        // Zeros on the jΩ axis land on the unit circle at angle 2·atan(Ω).
        const double zeroAngle = 2.0 * std::atan(warp / (k * zeta));
        const Complex pole = toZ(warp * J * ladder.Cd(Complex(u, -v0)));
        const double a1 = -2.0 * pole.real();
        const double a2 = std::norm(pole);
        const double b1 = -2.0 * std::cos(zeroAngle);
        const double gain = (1.0 + a1 + a2) / (2.0 + b1);
        m_stages[m_numStages++].setCoefficients(1.0, a1, a2, gain, gain * b1, gain);
    }
    if (n % 2 == 1)
    {
        const double pole = toZ(warp * J * ladder.Sn(J * v0)).real();
        const double gain = 0.5 * (1.0 - pole);
        m_stages[m_numStages++].setCoefficients(1.0, -pole, 0.0, gain, gain, 0.0);
    }
    else
    {
        // Even orders reach DC at the ripple floor, so the passband peaks at 1.
        const Biquad& first = m_stages[0];
        const double floor = 1.0 / std::sqrt(1.0 + epsilon * epsilon);
        m_stages[0].setCoefficients(1.0, first.getA1(), first.getA2(), first.getB0() * floor,
                                    first.getB1() * floor, first.getB2() * floor);
    }
}

std::complex<double> LowPass::response(double normalizedFrequency) const
{
    Complex total = 1.0;
    for (int i = 0; i < m_numStages; ++i)
        total *= m_stages[i].response(normalizedFrequency);
    return total;
}

} // namespace Elliptic
} // namespace Dsp
