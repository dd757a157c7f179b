#pragma once

// The pitch of a rendered tone, measured by autocorrelation.

#include <cmath>
#include <cstddef>
#include <vector>

namespace pitch_measure
{
// Installed by tools/setup-deps.sh (Debian package timgm6mb-soundfont).
inline const char* const kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Normalised autocorrelation of x[from, from + length) with itself lag samples later.
inline double Correlation(const std::vector<float>& x, size_t from, size_t length, int lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = from; i < from + length; ++i)
    {
        const double a = x[i], b = x[i + size_t(lag)];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xy / std::sqrt(xx * yy + 1e-30);
}

// The period in samples: the lag with the strongest correlation between minLag and maxLag, refined by a
// parabola through its neighbours.
inline double Period(const std::vector<float>& x, size_t from, size_t length, int minLag, int maxLag)
{
    int best = minLag;
    for (int lag = minLag + 1; lag <= maxLag; ++lag)
    {
        if (Correlation(x, from, length, lag) > Correlation(x, from, length, best))
            best = lag;
    }
    const double a = Correlation(x, from, length, best - 1);
    const double b = Correlation(x, from, length, best);
    const double c = Correlation(x, from, length, best + 1);
    const double denominator = a - 2 * b + c;
    return best + (denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0);
}
} // namespace pitch_measure
