/*
 * Measures how many SoundFont voices one core can render in real time, mono and stereo. A small
 * font is built in memory and parsed by the engine's own reader, then a bank selects its preset
 * and one voice plays it. The voice borrows the bank and an interpolation table built here, so
 * both must outlive it.
 */
#include "core/RiffChunkReader.h"
#include "modules/sources/SoundfontBank.h"
#include "modules/sources/ug_soundfont_user.h"
#include "tests/support/SoundfontWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

std::shared_ptr<const SoundfontFile> LoopedFont(bool stereo)
{
    using namespace sf2_writer;
    Sample right;
    for (int i = 0; i < 48000; ++i)
        right.data.push_back(int16_t(12000.0 * std::sin(i * 0.0576)));
    right.loopStart = 1000;
    right.loopEnd = 47000;
    right.rate = 44100;
    // Copied after the loop points and rate are set, so both channels share them; type and link
    // are then set separately. Each link is the other sample's index in the font: right is 0, left
    // is 1.
    Sample left = right;
    if (stereo)
    {
        right.type = 2;
        right.link = 1;
        left.type = 4;
        left.link = 0;
    }
    Font font;
    font.samples = stereo ? std::vector<Sample>{right, left} : std::vector<Sample>{right};
    font.instruments = {{"i", {SampleZone(0, {{54, 1}})}}};
    font.presets = {{"p", 0, 0, {InstrumentZone(0)}}};
    const Bytes bytes = Build(font);
    MemoryByteSource source(bytes.data(), bytes.size());
    std::shared_ptr<const SoundfontFile> file;
    std::string error;
    SoundfontFile::Read(source, file, error);
    return file;
}

std::vector<float> SincTable()
{
    std::vector<float> table(33 * 8);
    for (int r = 0; r <= 32; ++r)
    {
        double w[8], sum = 0.0;
        for (int k = 0; k < 8; ++k)
        {
            const double d = r / 32.0 + 3 - k;
            const double x = M_PI * d;
            // A sinc under a squared-cosine window that falls to zero at d = 4 or -4. For r = 0
            // the peak is at tap 3; for r = 32 it has moved to tap 4, one whole sample on.
            w[k] = (d == 0.0 ? 1.0 : std::sin(x) / x) * std::pow(std::cos(x / 8), 2);
            sum += w[k];
        }
        // Dividing by the sum makes each row add up to 1, so a constant signal keeps its level at
        // every fraction.
        for (int k = 0; k < 8; ++k)
            table[size_t(r * 8 + k)] = float(w[k] / sum);
    }
    return table;
}

// One voice of SoundFont playback (the per-sample work of the oscillator and the player: step, loop,
// 8-tap read per channel) in blocks of 512 at 48 kHz. "voices_per_core" is how many such voices one core
// keeps up with in real time.
void SoundFontVoice(benchmark::State& state)
{
    const bool stereo = state.range(0) != 0;
    auto file = LoopedFont(stereo);
    SoundfontBank bank(file);
    bank.SetChannelBank(0, 0);
    bank.SetChannelProgram(0, 0);
    const std::vector<float> table = SincTable();
    ug_soundfont_user voice;
    voice.bank = &bank;
    voice.interpolationTable = table.data();
    voice.StartZone(0, 60, 100);
    // About 0.9734 source samples per output sample (0.91875 * 1.05946), so the read position
    // keeps falling between samples.
    voice.step = ug_soundfont_user::RatioToStep(44100.0 / kRate * 1.0594630943592953);
    std::vector<float> left(kBlock), right(kBlock);
    int64_t samples = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            voice.Advance(false);
            right[size_t(i)] = voice.InterpolateSample(voice.position, voice.phase);
            left[size_t(i)] =
                stereo ? voice.InterpolateSample(voice.secondaryPosition, voice.phase) : right[size_t(i)];
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        samples += kBlock;
    }
    // Samples over kRate is seconds of audio, and kIsRate divides that by the time spent: 1000 s
    // rendered in 2 s reads as 500 voices.
    state.counters["voices_per_core"] =
        benchmark::Counter(double(samples) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(SoundFontVoice)->Arg(0)->Arg(1)->ArgName("stereo");
} // namespace
