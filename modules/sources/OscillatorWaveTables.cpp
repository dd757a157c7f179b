#include "modules/sources/OscillatorWaveTables.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr long double kTwoPi = 6.28318530717958647692528676655900577L;

struct Harmonic
{
    int32_t number;
    long double amplitude;
};

std::vector<Harmonic> HarmonicsOfKind(int32_t kind)
{
    std::vector<Harmonic> list;
    if (kind == 0)
    {
        list.push_back({1, 1.0L * 0.5L});
    }
    else if (kind == 2)
    {
        for (int32_t n = 1; n <= 256; ++n)
        {
            list.push_back({n, -1.0L / n * 0.32L});
        }
    }
    else
    {
        for (int32_t i = 0; i < 128; ++i)
        {
            const int32_t n = 2 * i + 1;
            list.push_back({n, ((i & 1) ? -1.0L : 1.0L) / (static_cast<long double>(n) * n) * 0.405L});
        }
    }
    return list;
}

// Positions in the harmonic list where a table's top lies: a group ends at the first harmonic that
// reaches sqrt(2) x its start; the last harmonic is a group of its own. Poorest first.
std::vector<size_t> GroupStarts(const std::vector<Harmonic>& list)
{
    std::vector<size_t> starts;
    size_t start = 0;
    starts.push_back(0);
    for (size_t i = 1; i < list.size(); ++i)
    {
        if (list[i].number >= std::sqrt(2.0) * list[start].number)
        {
            start = i;
            starts.push_back(i);
        }
    }
    if (starts.back() != list.size() - 1)
    {
        starts.push_back(list.size() - 1);
    }
    return starts;
}
} // namespace

const OscillatorWaveTables& OscillatorWaveTables::Instance()
{
    static const OscillatorWaveTables tables;
    return tables;
}

OscillatorWaveTables::OscillatorWaveTables()
    : sine(Build(0, true)), sawSmooth(Build(2, true)), saw(Build(2, false)), triangle(Build(5, false))
{
    silence.SetSize(kSize);
    std::fill(silence.GetValues(), silence.GetValues() + kSize, 0.0f);
    const uint32_t sineUpper = HeaderWord(sine.front(), 1);
    SetHeaderWord(silence, 0, sineUpper);
    SetHeaderWord(silence, 1, kNoLimit);
    SetHeaderWord(silence, 2, sineUpper);
    silence.MarkInitialised();
    FillCosine(cosine);
}

uint32_t OscillatorWaveTables::HeaderWord(const ULookup& table, int32_t word)
{
    uint32_t value;
    std::memcpy(&value, table.GetValues() + word, sizeof value);
    return value;
}

void OscillatorWaveTables::SetHeaderWord(ULookup& table, int32_t word, uint32_t value)
{
    // Raw bits: SetValue would flush the small integers that look like tiny floats.
    std::memcpy(table.GetValues() + word, &value, sizeof value);
}

std::vector<int32_t> OscillatorWaveTables::TopHarmonics(int32_t kind)
{
    const std::vector<Harmonic> list = HarmonicsOfKind(kind);
    std::vector<int32_t> tops;
    for (size_t start : GroupStarts(list))
    {
        tops.insert(tops.begin(), list[start].number);
    }
    return tops;
}

OscillatorWaveTables::Set OscillatorWaveTables::Build(int32_t kind, bool smooth)
{
    const std::vector<Harmonic> harmonics = HarmonicsOfKind(kind);
    const std::vector<size_t> starts = GroupStarts(harmonics);
    const auto tableCount = static_cast<int32_t>(starts.size());
    Set set(tableCount);

    long double sine[kPoints];
    for (int32_t k = 0; k < kPoints; ++k)
    {
        sine[k] = std::sin(kTwoPi * k / kPoints);
    }
    // Each sample is the sum over the table's harmonics, lowest first, in long double. Without the taper
    // a richer table's sum goes on from the poorer one's, so the tables are built poorest first and each
    // adds only its own new harmonics.
    std::vector<long double> sum(kSamples, 0.0L);
    int32_t summed = 0;
    std::vector<long double> amplitude;
    for (int32_t index = tableCount - 1; index >= 0; --index)
    {
        ULookup& table = set[index];
        table.SetSize(kSize);
        const size_t top = starts[tableCount - 1 - index];
        const auto m = static_cast<int32_t>(top + 1);
        const long double upper = 2147483648.0L / harmonics[top].number * std::exp2(-1.0L / 6.0L);
        SetHeaderWord(table, 0, 0);
        SetHeaderWord(table, 1, static_cast<uint32_t>(upper));
        SetHeaderWord(table, 2, 0);
        if (index + 1 < tableCount)
        {
            SetHeaderWord(set[index + 1], 2, static_cast<uint32_t>(upper));
            SetHeaderWord(set[index + 1], 0, static_cast<uint32_t>(upper * std::exp2(-1.0L / 12.0L)));
        }
        amplitude.resize(m);
        for (int32_t h = 0; h < m; ++h)
        {
            amplitude[h] = harmonics[h].amplitude;
            if (smooth)
            {
                // Lanczos-like taper against the Gibbs overshoot.
                amplitude[h] *= 0.54L + 0.46L * std::cos(kTwoPi / 2 * (harmonics[h].number - 1) / m);
            }
        }
        if (smooth)
        {
            // The taper depends on the table's top: every table sums from the start.
            std::fill(sum.begin(), sum.end(), 0.0L);
            summed = 0;
        }
        for (int32_t h = summed; h < m; ++h)
        {
            const int64_t n = harmonics[h].number;
            for (int32_t s = 0; s < kSamples; ++s)
            {
                sum[s] += amplitude[h] * sine[(n * s) % kPoints];
            }
        }
        summed = m;
        float* samples = table.GetValues() + kHeaderWords;
        for (int32_t s = 0; s < kSamples; ++s)
        {
            samples[s] = static_cast<float>(sum[s]);
        }
    }
    for (ULookup& table : set)
    {
        table.MarkInitialised();
    }
    return set;
}

void OscillatorWaveTables::FillCosine(ULookup& table)
{
    table.SetSize(kSize);
    SetHeaderWord(table, 0, 0);
    SetHeaderWord(table, 1, static_cast<uint32_t>(2147483648.0L * std::exp2(-1.0L / 6.0L)));
    SetHeaderWord(table, 2, 0);
    float* samples = table.GetValues() + kHeaderWords;
    for (int32_t s = 0; s < kSamples; ++s)
    {
        // Computed in long double, rounded to the nearest float when stored.
        samples[s] = static_cast<float>(0.5L * std::cos(kTwoPi * s / kPoints));
    }
    table.MarkInitialised();
}
