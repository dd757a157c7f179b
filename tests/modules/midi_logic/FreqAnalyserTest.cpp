#include "modules/midi_logic/ug_freq_anal.h"

#include "core/Datatype.h"
#include "engine/queues/QueueMessageHeader.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double kPi = std::numbers::pi;
// 10 log10(1e-11 x 105/1024) and 10 log10(1e-11 x 8.6/1024, as a float).
const double kSilentBand = 10.0 * std::log10(1e-11 * 0.1025390625);
const double kSilentBin = 10.0 * std::log10(1e-11 * static_cast<double>(0.0083984375f));

double BinLevel(double magnitude)
{
    return 10.0 * std::log10(magnitude * static_cast<double>(0.0083984375f));
}

struct Analyser
{
    explicit Analyser(float rate = 44100.0f, bool withDisplay = true) : bench(rate, 512)
    {
        module = &bench.Add<ug_freq_anal>();
        if (withDisplay)
        {
            display = std::make_shared<FreqAnalyserDisplay>();
            module->SetDisplay(display);
        }
    }

    const FreqAnalyserDisplay::Frame& Latest()
    {
        const FreqAnalyserDisplay::Frame* frame = nullptr;
        display->frames.ReadLatest(frame);
        return *frame;
    }

    int Count(int32_t id) const
    {
        int n = 0;
        for (const auto& m : bench.Messages())
            n += m.id == id && m.handle == module->handle;
        return n;
    }

    ModuleTestBench bench;
    ug_freq_anal* module = nullptr;
    std::shared_ptr<FreqAnalyserDisplay> display;
};

std::function<float(int64_t)> BinSine(int bin, double phase = 0.0)
{
    return [bin, phase](int64_t t)
    { return static_cast<float>(std::sin(2 * kPi * bin * t / 1024.0 + phase)); };
}

std::function<float(int64_t)> Noise()
{
    return [](int64_t t)
    {
        uint32_t x = static_cast<uint32_t>(t) * 2654435761u;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        return static_cast<float>(x) / 4294967296.0f - 0.5f;
    };
}
} // namespace

TEST(FreqAnalyser, ListsItsPinsAndRegistersAsAPanelModule)
{
    ug_freq_anal module;
    ExpectPinTable(module, {{L"Signal in", 0, DT_AUDIO, L"0", L"", 0x200, L""},
                            {L"Freq Scale", 0, DT_ENUM, L"0", L"Linear,Logarithmic", 0x40001,
                             L"Switches between 1 Volt per Octave or 1 Volt per kHz response."}});
    EXPECT_STREQ(ug_freq_anal::kRegistration.id, L"Freq Analyser");
    EXPECT_EQ(ug_freq_anal::kRegistration.nameStringId, 468);
    EXPECT_EQ(ug_freq_anal::kRegistration.groupStringId, 32828);
    EXPECT_EQ(ug_freq_anal::kRegistration.flags, 0x1180u);
    EXPECT_EQ(module.flags & 0x42u, 0x42u);
}

TEST(FreqAnalyser, WindowIsThePeriodicHannWindow)
{
    ug_freq_anal module;
    double sum = 0.0;
    for (int n = 0; n < 1024; ++n)
    {
        EXPECT_NEAR(module.window[n], 0.5 - 0.5 * std::cos(2 * kPi * n / 1024), 1e-6) << n;
        sum += module.window[n];
    }
    EXPECT_NEAR(sum, 512.0, 1e-3);
    EXPECT_EQ(module.window[0], 0.0f);
}

// The packed result against a direct transform with a positive exponent: DC and Nyquist terms first,
// then (re, im) of each bin.
TEST(FreqAnalyser, RealTransformMatchesTheDirectSum)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(1024);
    for (float& s : x)
        s = value(random);
    std::vector<float> data = x;
    ug_freq_anal::RealFft(data.data(), 1024, 1);

    double dc = 0.0;
    double nyquist = 0.0;
    for (int n = 0; n < 1024; ++n)
    {
        dc += x[n];
        nyquist += (n % 2 ? -1.0 : 1.0) * x[n];
    }
    EXPECT_NEAR(data[0], dc, 1e-3);
    EXPECT_NEAR(data[1], nyquist, 1e-3);
    for (int k : {1, 2, 3, 100, 255, 256, 257, 400, 510, 511})
    {
        double re = 0.0;
        double im = 0.0;
        for (int n = 0; n < 1024; ++n)
        {
            re += x[n] * std::cos(2 * kPi * n * k / 1024);
            im += x[n] * std::sin(2 * kPi * n * k / 1024);
        }
        EXPECT_NEAR(data[2 * k], re, 2e-3) << k;
        EXPECT_NEAR(data[2 * k + 1], im, 2e-3) << k;
    }
}

TEST(FreqAnalyser, SilenceGivesTheFloorOnBothDisplays)
{
    Analyser a;
    a.bench.SetInput(*a.module, L"Signal in", 0.0f);
    a.bench.Run(44100 * 3);
    const auto& frame = a.Latest();
    for (float band : frame.log)
        ASSERT_NEAR(band, kSilentBand, 1e-3);
    EXPECT_NEAR(kSilentBand, -119.89, 0.01);
    // -100 falls towards the floor by the 3:1 smoothing; over a hundred frames it is there.
    for (float bin : frame.linear)
        ASSERT_NEAR(bin, kSilentBin, 1e-3);
    EXPECT_NEAR(kSilentBin, -130.76, 0.01);
}

// A full-scale sine centred on bin k reads 256 there and 128 on its neighbours whatever its phase at
// the frame start; "Freq Scale" changes nothing on the audio side.
TEST(FreqAnalyser, BinCentredSineReadsItsMagnitudeAndSettlesAtThreePointThreeDecibels)
{
    struct Case
    {
        int bin;
        double phase;
        float freqScale;
    };
    for (const Case& c : {Case{32, 0.0, 0.0f}, Case{100, 1.0, 1.0f}, Case{400, 2.5, 0.0f}})
    {
        SCOPED_TRACE(c.bin);
        Analyser a;
        a.bench.SetInput(*a.module, L"Freq Scale", c.freqScale);
        a.bench.StreamInput(*a.module, L"Signal in", BinSine(c.bin, c.phase));
        a.bench.Run(44100 * 2);
        const float* m = a.module->spectrum;
        EXPECT_NEAR(m[c.bin], 256.0f, 1e-2);
        EXPECT_NEAR(m[c.bin - 1], 128.0f, 1e-2);
        EXPECT_NEAR(m[c.bin + 1], 128.0f, 1e-2);
        EXPECT_LT(m[c.bin + 3], 1e-2f);
        const auto& frame = a.Latest();
        EXPECT_NEAR(frame.linear[c.bin], 3.32, 0.01);
        EXPECT_NEAR(frame.linear[c.bin], BinLevel(256.0), 1e-3);
        EXPECT_NEAR(frame.linear[c.bin + 1], BinLevel(128.0), 1e-3);
        EXPECT_LT(frame.linear[c.bin + 10], -60.0f);
        // The band holding the sine's frequency stands out from the floor.
        const double hz = c.bin * 44100.0 / 1024;
        const int band = static_cast<int>(std::lround(48 * std::log2(hz / 10)));
        EXPECT_GT(frame.log[band], -20.0f);
    }
}

// Started at sample 0, the first frame (0 ... 1023) is analysed by the capture and again by the call at
// 1024; the engine runs 128-sample calls here, so the next capture starts at 1152 and by 2048 the
// display holds (9 x (-100) + 7 d) / 16.
TEST(FreqAnalyser, FirstFrameIsAnalysedTwice)
{
    Analyser a;
    a.bench.StreamInput(*a.module, L"Signal in", BinSine(64));
    a.bench.Run(2048);
    const double d = BinLevel(256.0);
    EXPECT_NEAR(a.Latest().linear[64], (9 * -100.0 + 7 * d) / 16, 1e-3);
    EXPECT_EQ(a.Count(QueueMessageId::refr), 2);
    a.bench.Run(2176 - 2048);
    EXPECT_EQ(a.Count(QueueMessageId::refr), 3);
}

// Samples between the end of a frame and the end of the next process call never reach a frame: a
// burst in the call after the first frame (1024 ... 1151) leaves the second frame silent.
TEST(FreqAnalyser, SamplesOfTheSkippedCallAreNeverAnalysed)
{
    Analyser a;
    a.bench.StreamInput(*a.module, L"Signal in",
                        [](int64_t t) { return t >= 1024 && t < 1152 ? 1.0f : 0.0f; });
    a.bench.Run(2176);
    ASSERT_EQ(a.Count(QueueMessageId::refr), 3);
    for (float band : a.Latest().log)
        ASSERT_NEAR(band, kSilentBand, 1e-3);
}

TEST(FreqAnalyser, SendsItsSampleRateAtOpenTruncated)
{
    for (float rate : {44100.0f, 48000.0f, 22050.5f})
    {
        Analyser a(rate);
        a.bench.Run(512);
        const auto messages = a.bench.Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.front().handle, a.module->handle);
        EXPECT_EQ(messages.front().id, QueueMessageId::srte);
        ASSERT_EQ(messages.front().payload.size(), 4u);
        EXPECT_EQ(messages.front().IntAt(0), static_cast<int32_t>(rate));
    }
}

TEST(FreqAnalyserWithoutPanel, AnalysesButWritesNothingAndAsksNoRefresh)
{
    Analyser a(44100.0f, false);
    a.bench.StreamInput(*a.module, L"Signal in", BinSine(50));
    a.bench.Run(8192);
    EXPECT_NEAR(a.module->spectrum[50], 256.0f, 1e-2);
    EXPECT_EQ(a.Count(QueueMessageId::refr), 0);
    EXPECT_EQ(a.Count(QueueMessageId::srte), 1);
    EXPECT_FALSE(a.module->asleep);
}

// At 44.1 kHz the top band ends below bin 512; at 32 kHz the bands whose lower edge lies above about
// 15.98 kHz read as silence however loud the input, and no band reads past the last bin.
TEST(FreqAnalyser, BandsAboveTheLastBinReadAsSilence)
{
    for (float rate : {44100.0f, 32000.0f, 48000.0f})
    {
        SCOPED_TRACE(rate);
        // The first band whose lower edge, in bins plus half a bin, lies above 512.
        int expectedSilent = 528;
        for (int i = 0; i < 528 && expectedSilent == 528; ++i)
            if (std::exp2(i / 48.0 - 1 / 96.0) * 10 * 1024 / rate + 0.5 > 512)
                expectedSilent = i;
        if (rate == 32000.0f)
            EXPECT_NEAR(10 * std::exp2(expectedSilent / 48.0 - 1 / 96.0), 15984, 240);
        else
            EXPECT_EQ(expectedSilent, 528);
        Analyser a(rate);
        a.bench.StreamInput(*a.module, L"Signal in", Noise());
        a.bench.Run(16384);
        const auto& frame = a.Latest();
        for (int i = 0; i < 528; ++i)
        {
            ASSERT_TRUE(std::isfinite(frame.log[i])) << i;
            if (i >= expectedSilent)
                EXPECT_NEAR(frame.log[i], kSilentBand, 1e-3) << i;
            else
                EXPECT_GT(frame.log[i], kSilentBand + 30) << i;
        }
    }
}

// Band 0 at 44.1 kHz lies inside one bin (0.73 ... 0.74): its value is the band width times the
// interpolated magnitude at its centre.
TEST(FreqAnalyser, NarrowBandTakesTheInterpolatedMagnitudeAtItsCentre)
{
    Analyser a;
    a.bench.SetInput(*a.module, L"Signal in", 0.5f); // DC: M[0] = 128, M[1] = 128
    a.bench.Run(8192);
    const double lo = std::exp2(-1 / 96.0) * 10 * 1024 / 44100 + 0.5;
    const double hi = std::exp2(1 / 96.0) * 10 * 1024 / 44100 + 0.5;
    ASSERT_EQ(std::floor(lo), std::floor(hi));
    EXPECT_NEAR(a.module->spectrum[0], 128.0f, 1e-3);
    EXPECT_NEAR(a.module->spectrum[1], 128.0f, 1e-3);
    EXPECT_NEAR(a.Latest().log[0], 10 * std::log10((hi - lo) * 128.0 * 0.1025390625), 0.01);
}

// An impulse at the centre of the first frame gives a flat magnitude of 1 from bin 1 up: each band then
// reads its width in bins, whether it lies inside one bin or spans several.
TEST(FreqAnalyser, FlatSpectrumGivesEachBandItsWidth)
{
    for (float rate : {44100.0f, 96000.0f})
    {
        SCOPED_TRACE(rate);
        Analyser a(rate);
        a.bench.StreamInput(*a.module, L"Signal in", [](int64_t t) { return t == 512 ? 1.0f : 0.0f; });
        a.bench.Run(1152);
        ASSERT_EQ(a.Count(QueueMessageId::refr), 2);
        for (int k : {1, 2, 100, 511})
            EXPECT_NEAR(a.module->spectrum[k], 1.0f, 1e-5) << k;
        const auto& frame = a.Latest();
        int checked = 0;
        for (int i = 0; i < 528; ++i)
        {
            const double lo = std::exp2(i / 48.0 - 1 / 96.0) * 10 * 1024 / rate + 0.5;
            const double hi = std::exp2(i / 48.0 + 1 / 96.0) * 10 * 1024 / rate + 0.5;
            if (lo < 1.0 || hi > 512.0)
                continue;
            ++checked;
            EXPECT_NEAR(frame.log[i], 10 * std::log10((hi - lo) * 0.1025390625), 0.01) << i;
        }
        EXPECT_GT(checked, 200);
    }
}

// The panel reads published frames on its own thread while the audio thread analyses; every frame it
// sees is complete and finite.
TEST(FreqAnalyserThreadsTest, PanelReadsPublishedFramesWhileBlocksRun)
{
    Analyser a;
    a.bench.StreamInput(*a.module, L"Signal in", Noise());
    std::atomic<bool> done{false};
    int fresh = 0;
    bool allFinite = true;
    // Reads once more after the last block, so the newest value is seen however late the thread starts.
    std::thread panel(
        [&]
        {
            bool last = false;
            do
            {
                last = done.load();
                const FreqAnalyserDisplay::Frame* frame = nullptr;
                if (a.display->frames.ReadLatest(frame))
                {
                    ++fresh;
                    for (float v : frame->log)
                        allFinite = allFinite && std::isfinite(v) && v > -200.0f && v < 100.0f;
                    for (float v : frame->linear)
                        allFinite = allFinite && std::isfinite(v);
                }
            } while (!last);
        });
    for (int i = 0; i < 200; ++i)
        a.bench.Run(1024);
    done = true;
    panel.join();
    EXPECT_TRUE(allFinite);
    EXPECT_GT(fresh, 0);
}
