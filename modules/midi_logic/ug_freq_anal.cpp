/*
 * Collects 1024 input samples, transforms them and hands the panel two level curves, one per FFT
 * bin and one per 1/48-octave band. CaptureProcess fills captureBuffer across calls and runs
 * AnalyseFrame when it is full; RestartCapture then lets one call pass before the next frame
 * begins. AnalyseFrame works in spectrum, where windowed samples, transform and magnitudes replace
 * each other in turn, so its steps cannot be reordered. The results go out through the display's
 * triple buffer, followed by a GUI refresh request; without a display the capture runs on and
 * nothing is published.
 */
#include "modules/midi_logic/ug_freq_anal.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/IKvShellDsp.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <utility>

namespace
{
const LibraryPin kPins[] = {
    {L"Signal in", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L""},
    {L"Freq Scale", kPinInput, DT_ENUM, L"0", L"Linear,Logarithmic", kPinFlagIsMinimised | kPinFlagNonLinear,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};
static_assert(std::size(kPins) == ug_freq_anal::kPinCount);

constexpr int32_t kBins = ug_freq_anal::kFrameSize / 2;
// Below this a magnitude reads as this, so silence gives a finite floor (NaN too).
constexpr float kFloor = 1e-11f;
// Display scales: 105/1024 for the bands, 8.6/1024 for the bins.
constexpr float kBandScale = 0.1025390625f;
constexpr float kBinScale = 0.0083984375f;

// Ten times the base-10 log of the scaled magnitude, so doubling a magnitude adds about 3. The
// floor is applied before the scale, which makes silence read about -119.9 in a band and -130.8 in
// a bin.
float Decibels(float magnitude, float scale)
{
    const float x = magnitude > kFloor ? magnitude : kFloor;
    return static_cast<float>(10.0 * std::log10(static_cast<double>(x * scale)));
}

// The magnitude curve between bins, read at bin position p. A whole position reads its bin alone,
// so the top edge (bin 512) never reads past the last magnitude.
float Interpolated(const float* m, float p)
{
    const float whole = std::floor(p);
    const float frac = p - whole;
    const auto k = static_cast<int32_t>(whole);
    if (frac == 0.0f)
    {
        return m[k];
    }
    return m[k] * (1.0f - frac) + m[k + 1] * frac;
}
} // namespace

FreqAnalyserDisplay::FreqAnalyserDisplay()
    : frames(
          []
          {
              Frame empty;
              empty.linear.fill(kEmptyLevel);
              empty.log.fill(kEmptyLevel);
              return empty;
          }())
{
}

const LibraryModuleRecord ug_freq_anal::kRegistration = {
    L"Freq Analyser", 468, StringId::kGroupControls, &ModuleFrame::Factory<ug_freq_anal>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};

ug_freq_anal::ug_freq_anal()
{
    flags |= kFlagAcceptsPolyphony | kFlagVoiceBoundary;
    // Periodic Hann window (sums to 512), from the single-precision pi.
    const double pi = static_cast<double>(std::numbers::pi_v<float>);
    for (int32_t n = 0; n < kFrameSize; ++n)
    {
        const double s = std::sin(n * pi / kFrameSize);
        window[n] = static_cast<float>(s * s);
    }
    std::fill(std::begin(linearLevels), std::end(linearLevels), FreqAnalyserDisplay::kEmptyLevel);
}

void ug_freq_anal::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins, {BufferMember(kSignalIn, &signalIn), ValueMember(kFreqScale, &freqScale)});
}

void ug_freq_anal::OpenModule()
{
    ug_base::OpenModule();
    SetProcess(&ug_freq_anal::CaptureProcess);
    captureCount = 0;
    // Fires once: it analyses the first frame a second time, right after the capture did.
    ScheduleCallback(clock + kFrameSize, &ug_freq_anal::AnalyseFrame);
    if (IKvShellDsp* shell = master->Shell())
    {
        my_output_stream& stream = shell->DspToGuiStream();
        stream.WriteInt32(handle);
        stream.WriteInt32(QueueMessageId::srte);
        stream.WriteInt32(4);
        stream.WriteInt32(static_cast<int32_t>(SampleRate()));
    }
}

void ug_freq_anal::CaptureProcess(int32_t offset, int32_t count)
{
    // captureCount is below 1024 on entry. With calls of 100 samples, ten fill 1000 places, the
    // eleventh takes 24 and drops 76, and the twelfth is skipped.
    const int32_t n = std::min(count, kFrameSize - captureCount);
    std::copy(signalIn + offset, signalIn + offset + n, captureBuffer + captureCount);
    captureCount += n;
    if (captureCount >= kFrameSize)
    {
        AnalyseFrame();
        // The rest of this call and the whole next one go unanalysed.
        SetProcess(&ug_freq_anal::RestartCapture);
    }
}

void ug_freq_anal::RestartCapture(int32_t /*offset*/, int32_t /*count*/)
{
    SetProcess(&ug_freq_anal::CaptureProcess);
}

void ug_freq_anal::AnalyseFrame()
{
    // Reset before anything else, so the capture starts afresh even when there is no display and
    // the function leaves early.
    captureCount = 0;
    for (int32_t n = 0; n < kFrameSize; ++n)
    {
        spectrum[n] = window[n] * captureBuffer[n];
    }
    RealFft(spectrum, kFrameSize, 1);

    // Magnitudes in place: bin k lands in spectrum[k], below the (re, im) pairs still to be read.
    float* m = spectrum;
    // Saved first because the loop's first write, m[1], falls on it. Likewise m[512] is set after
    // the loop, since spectrum[512] holds the real part of bin 256 until that bin is read.
    const float nyquist = spectrum[1];
    for (int32_t k = 1; k < kBins; ++k)
    {
        const double re = spectrum[2 * k];
        const double im = spectrum[2 * k + 1];
        m[k] = static_cast<float>(std::sqrt(re * re + im * im));
    }
    // Halving puts a constant input c at 256c, level with a sine of amplitude c centred on a bin:
    // the window sums to 512, and such a sine gives half of that.
    m[0] = std::fabs(spectrum[0]) * 0.5f;
    m[kBins] = std::fabs(nyquist);

    if (!display)
    {
        return;
    }
    FreqAnalyserDisplay::Frame& frame = display->frames.WriteBuffer();

    // Each band is the area under the interpolated magnitude curve between its edges, in bins.
    const float rate = SampleRate();
    const float step = 11.0f / static_cast<float>(bandCount);
    const float half = step * 0.5f;
    float pos = 0.0f;
    for (int32_t i = 0; i < bandCount; ++i, pos += step)
    {
        // Turns octaves above 10 Hz into a position in bins, plus half a bin. At 44100 Hz band 0
        // runs from about 0.7305 to 0.7339, far less than a bin, while the top bands span several.
        auto edge = [rate](float octaves) {
            return static_cast<float>(std::exp2(static_cast<double>(octaves)) * 10.0 * kFrameSize / rate +
                                      0.5);
        };
        const float lo = edge(pos - half);
        float hi = edge(pos + half);
        if (hi >= static_cast<float>(kBins))
        {
            hi = static_cast<float>(kBins);
        }
        float v = 0.0f;
        if (!(lo > static_cast<float>(kBins)))
        {
            const auto a = static_cast<int32_t>(std::floor(lo));
            const auto b = static_cast<int32_t>(std::floor(hi));
            if (a == b)
            {
                v = (hi - lo) * Interpolated(m, (lo + hi) * 0.5f);
            }
            else
            {
                // Lower partial bin, whole bins by the trapezoid rule, then upper partial bin, the
                // partial ones taken at their edge value. From 2.25 to 4.5 the widths are 0.75, 1
                // and 0.5.
                v = Interpolated(m, lo) * (1.0f - (lo - static_cast<float>(a)));
                for (int32_t j = a + 1; j < b; ++j)
                {
                    v += (m[j] + m[j + 1]) * 0.5f;
                }
                v += Interpolated(m, hi) * (hi - static_cast<float>(b));
            }
        }
        if (i < FreqAnalyserDisplay::kBands)
        {
            frame.log[i] = Decibels(v, kBandScale);
        }
    }

    // 3:1 smoothing from frame to frame; bin 512 is not shown.
    for (int32_t k = 0; k < FreqAnalyserDisplay::kLinearBins; ++k)
    {
        // A frame closes a quarter of the gap: from -100 with a steady -20 the level goes to -80,
        // then -65.
        linearLevels[k] = (3.0f * linearLevels[k] + Decibels(m[k], kBinScale)) * 0.25f;
    }
    std::copy(std::begin(linearLevels), std::end(linearLevels), frame.linear.begin());
    display->frames.Publish();
    RequestGuiRefresh();
}

void ug_freq_anal::RealFft(float* data, int32_t n, int32_t direction)
{
    // Treats even samples as the real and odd samples as the imaginary parts of n/2 complex
    // values. The loop below separates the two with signs fixed for direction 1, so the caller
    // must pass 1.
    ComplexFft(data, n / 2, direction);
    const double theta = std::numbers::pi / static_cast<double>(n / 2);
    const double s = std::sin(0.5 * theta);
    // This is cos(theta) - 1 without the subtraction, which would lose digits at small angles; w
    // then turns by theta at each step without further sine calls.
    const double wpr = -2.0 * s * s;
    const double wpi = std::sin(theta);
    double wr = 1.0 + wpr;
    double wi = wpi;
    constexpr float c1 = 0.5f;
    constexpr float c2 = -0.5f;
    // Entry j and its mirror n/2 - j are solved together, from sums taken before either is
    // overwritten. For n = 1024 j stops at 255; entry 256 is its own mirror and already holds its
    // result.
    for (int32_t j = 1; j < n / 4; ++j)
    {
        float* z1 = data + 2 * j;
        float* z2 = data + 2 * (n / 2 - j);
        const float h1r = c1 * (z1[0] + z2[0]);
        const float h1i = c1 * (z1[1] - z2[1]);
        const float h2r = -c2 * (z1[1] + z2[1]);
        const float h2i = c2 * (z1[0] - z2[0]);
        z1[0] = static_cast<float>(h1r + wr * h2r - wi * h2i);
        z1[1] = static_cast<float>(h1i + wr * h2i + wi * h2r);
        z2[0] = static_cast<float>(h1r - wr * h2r + wi * h2i);
        z2[1] = static_cast<float>(-h1i + wr * h2i + wi * h2r);
        const double previous = wr;
        wr = wr * wpr - wi * wpi + wr;
        wi = wi * wpr + previous * wpi + wi;
    }
    const float a = data[0];
    const float b = data[1];
    // The even sum plus the odd sum is the DC term, their difference the Nyquist term; both are
    // real, so they share the first pair.
    data[0] = a + b;
    data[1] = a - b;
}

void ug_freq_anal::ComplexFft(float* data, int32_t pairs, int32_t direction)
{
    const int32_t n = 2 * pairs;
    // Bit-reversal permutation of the complex entries.
    for (int32_t i = 0, j = 0; i < n; i += 2)
    {
        // Here j is i with its bits reversed; swapping only when j is larger exchanges a pair
        // once, not twice. With 8 pairs, entry 1 trades with 4 and entry 3 with 6.
        if (j > i)
        {
            std::swap(data[j], data[i]);
            std::swap(data[j + 1], data[i + 1]);
        }
        int32_t m = pairs;
        while (m >= 2 && j >= m)
        {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    // Butterfly passes; mmax is twice the half-span, in floats.
    for (int32_t mmax = 2; n > mmax; mmax <<= 1)
    {
        const int32_t istep = mmax << 1;
        const double theta = direction * (2.0 * std::numbers::pi / mmax);
        const double s = std::sin(0.5 * theta);
        const double wpr = -2.0 * s * s;
        const double wpi = std::sin(theta);
        double wr = 1.0;
        double wi = 0.0;
        for (int32_t m = 0; m < mmax; m += 2)
        {
            for (int32_t i = m; i < n; i += istep)
            {
                const int32_t j = i + mmax;
                // Both products are taken before data[j] is overwritten, and data[j] is set before
                // data[i] changes.
                const auto tr = static_cast<float>(wr * data[j] - wi * data[j + 1]);
                const auto ti = static_cast<float>(wr * data[j + 1] + wi * data[j]);
                data[j] = data[i] - tr;
                data[j + 1] = data[i + 1] - ti;
                data[i] += tr;
                data[i + 1] += ti;
            }
            const double previous = wr;
            wr = wr * wpr - wi * wpi + wr;
            wi = wi * wpr + previous * wpi + wi;
        }
    }
}
