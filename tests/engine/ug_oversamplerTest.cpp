/*
 * Builds small audio graphs around a container that runs at a multiple of the engine's rate, and
 * checks what crosses its boundary: samples, pin states, events, timed calls and voices. Sources
 * compute a signal from their own clock, probes record what reaches them, and OversampledGraph
 * wires both inside and outside the container. A test that runs audio builds a graph, adds modules
 * or connections, calls Finish, runs it for a number of outer samples and then reads the
 * recordings. Many expected values convert between two clocks: inner time is outer time times the
 * factor, plus an offset that stays zero until the oversampler has been suspended.
 */
#include "engine/ug_oversampler.h"

#include "engine/ConnectPins.h"
#include "engine/DspEventPool.h"
#include "engine/DspPatchManagerProxy.h"
#include "engine/FilterDesignPolymorphic.h"
#include "engine/KvAudioMaster.h"
#include "support/TestVoiceModules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>

namespace
{
// The expected rates, phases and spectra below are computed from this value, so it has to equal
// the rate of the engine in the ContainerGraph fixture.
constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 128; // the fixture's internal block size

// Streams a signal of its own sample clock and rate; remembers what its engine told it.
class SignalSource : public ug_base
{
public:
    // The new object starts with an empty signal and therefore streams silence until a test
    // assigns one.
    ug_base* CreateInstance() override { return new SignalSource; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
    }
    void OpenModule() override
    {
        // Rate and block size are taken once, at opening, from whatever engine the module was
        // given. Inside the container that is the oversampler, so the same class sees a raised
        // rate there and the base rate outside.
        rate = SampleRate();
        blockSize = master->BlockSize();
        SetProcess(&SignalSource::Generate);
        ug_base::OpenModule();
        // The one state this source sends. It declares its output streaming even while the samples
        // are constant or silent, so modules after it are not told that the signal has stopped.
        pins[0]->TransmitStreamingState(clock, UPlug::kStreaming);
    }
    void Generate(int32_t offset, int32_t count)
    {
        // Each call is kept as (position in the block, length), which lets a test see how a run
        // was cut up at block boundaries.
        spans.push_back({offset, count});
        // The signal gets an absolute sample number, clock + i, while the buffer is addressed by
        // block position, offset + i. The phase thus carries on across blocks. An empty
        // std::function would throw when called, hence the test for it.
        for (int32_t i = 0; i < count; ++i)
            out[offset + i] = signal ? signal(clock + i, rate) : 0.0f;
    }

    std::function<float(int64_t, float)> signal;
    float* out = nullptr;
    float rate = 0.0f;
    int32_t blockSize = 0;
    std::vector<std::pair<int32_t, int32_t>> spans;
};

// Passes its input on and records every sample, every state change and every value it is sent.
class Probe : public ug_base
{
public:
    ug_base* CreateInstance() override { return new Probe; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"In", 0, DT_AUDIO, L"0", L"", 0, L"", &in));
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
        // The value pin is bound to the member itself, unlike the two audio pins, which are bound
        // to buffer pointers. By the time a change on it is reported, value is read as the new
        // one.
        list.push_back(new InterfaceObject(&value, 0, L"Value", 0, DT_FLOAT, L"0", L"", 0, L"", nullptr));
    }
    void OpenModule() override
    {
        SetProcess(&Probe::Pass);
        ug_base::OpenModule();
    }
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override
    {
        // Pin 2 is the value input. Its changes are recorded apart from the audio states and are
        // not passed on, because the output's state depends on the audio input alone.
        if (pin->index == 2)
        {
            values.push_back({time, value});
            return;
        }
        states.push_back({time, state});
        // Any state other than streaming goes out as kOneShot, so a settled input also settles
        // whatever follows the probe. Without this the way out of the container could not go
        // static.
        pins[1]->TransmitStreamingState(time,
                                        state == UPlug::kStreaming ? UPlug::kStreaming : UPlug::kOneShot);
    }
    void Pass(int32_t offset, int32_t count)
    {
        // Runs and records even while the input is static. That keeps one entry per processed
        // sample, so tests can use a sample time as an index into samples.
        for (int32_t i = offset; i < offset + count; ++i)
        {
            // A missing input buffer counts as silence and still adds an entry, which keeps the
            // indices in step with time.
            const float x = in != nullptr ? in[i] : 0.0f;
            samples.push_back(x);
            out[i] = x;
        }
    }

    float* in = nullptr;
    float* out = nullptr;
    float value = 0.0f;
    std::vector<float> samples;
    std::vector<std::pair<int64_t, int32_t>> states;
    std::vector<std::pair<int64_t, float>> values;
};

// Stands inside the container for its pins.
class IoStandIn : public ug_base
{
public:
    ug_base* CreateInstance() override { return new IoStandIn; }
    void OpenModule() override
    {
        ug_base::OpenModule();
        SetProcess(&ug_base::SleepProcess);
    }
};

// Gives the timed-call test a member function to schedule and a counter that shows how often it
// ran. The fixture uses it in place of the plain oversampler throughout.
class CountingOversampler : public ug_oversampler
{
public:
    void Mark() { ++marks; }
    int32_t marks = 0;
};

constexpr const wchar_t* kSource = L"Os Source";
constexpr const wchar_t* kProbe = L"Os Probe";

// Outer source -> [oversampled container: in bridge -> inner probe -> out bridge] -> outer probe.
// The container has three settings pins, then an audio input (pin 3), an audio output (pin 4) and a
// value input (pin 5) that feeds the inner probe's value.
struct OversampledGraph
{
    enum Feed
    {
        kOuterSource, // a source outside feeds the container's input
        kUnwired,     // nothing feeds the container's input
        kInnerSource, // a source inside feeds the inner probe; the container's input feeds nothing
    };

    // The order of the steps matters: container pins first, then the oversampler set up around
    // them, then the inner modules and their connections, then the reconnection of the pins, and
    // the outer connections last. The graph is left unfinished so that a test can still add to it.
    explicit OversampledGraph(int32_t factor, int32_t order, Feed feed = kOuterSource)
    {
        g.Register(kSource, &MakeTestModule<SignalSource>);
        g.Register(kProbe, &MakeTestModule<Probe>);
        inner = g.NewContainer(nullptr);
        io = new IoStandIn;
        inner->AddModule(io);
        // These take indices 0 to 2, which puts the audio input at 3, the audio output at 4 and
        // the value input at 5. The tests address pins by these numbers, so a pin added earlier
        // would shift them.
        for (int i = 0; i < 3; ++i)
            AddContainerPin(UPlug::kInput, DT_ENUM);
        UPlug* audioIn = AddContainerPin(UPlug::kInput, DT_AUDIO);
        UPlug* audioOut = AddContainerPin(UPlug::kOutput, DT_AUDIO);
        UPlug* valueIn = AddContainerPin(UPlug::kInput, DT_FLOAT);

        oversampler = new CountingOversampler;
        g.top->AddModule(oversampler);
        oversampler->Setup(inner, factor, order, true);
        oversampler->InstallPatchManagerProxy();

        innerProbe = g.Add<Probe>(kProbe, inner);
        if (feed == kInnerSource)
        {
            innerSource = g.Add<SignalSource>(kSource, inner);
            ConnectPins(innerSource->pins[0], innerProbe->pins[0]);
        }
        else
        {
            ConnectPins(audioIn->GetPartner(), innerProbe->pins[0]);
        }
        ConnectPins(innerProbe->pins[1], audioOut->GetPartner());
        ConnectPins(valueIn->GetPartner(), innerProbe->pins[2]);
        oversampler->ReconnectIoPins(true);

        if (feed == kOuterSource)
        {
            source = g.Add<SignalSource>(kSource);
            // Outer modules are wired to the container's own pins although the oversampler is what
            // stands in the outer graph. The clone test checks that each container pin redirects
            // to the oversampler pin of the same index.
            ConnectPins(source->pins[0], inner->pins[3]);
        }
        outerProbe = g.Add<Probe>(kProbe);
        ConnectPins(inner->pins[4], outerProbe->pins[0]);
    }

    UPlug* AddContainerPin(int32_t direction, int32_t datatype)
    {
        auto* pin = new UPlug(inner, direction, datatype);
        inner->AddPlug(pin);
        pin->CreateBuffer();
        auto* inside = new UPlug(io, direction == UPlug::kInput ? UPlug::kOutput : UPlug::kInput, datatype);
        io->AddPlug(inside);
        inside->CreateBuffer();
        pin->SetPartner(inside);
        inside->SetPartner(pin);
        return pin;
    }

    // Call it once the graph is fully wired and before the first Run.
    void Finish() { g.top->FinishGraph(); }

    ContainerGraph g;
    ug_container* inner = nullptr;
    IoStandIn* io = nullptr;
    CountingOversampler* oversampler = nullptr;
    Probe* innerProbe = nullptr;
    // Null unless the feed is kOuterSource; innerSource is likewise null unless it is
    // kInnerSource.
    SignalSource* source = nullptr;
    SignalSource* innerSource = nullptr;
    Probe* outerProbe = nullptr;
};

float NaiveSaw(int64_t n, float rate, double frequency)
{
    // The phase is computed in double and wrapped into 0 to 1 before it is narrowed to float. For
    // 15000 Hz at 44100 Hz, sample 3 is at 1.0204 periods, which wraps to 0.0204 and gives about
    // -0.959. The jump is not smoothed, so the saw aliases.
    const double phase = std::fmod(frequency * static_cast<double>(n) / rate, 1.0);
    return static_cast<float>(2.0 * phase - 1.0);
}

// Share of the signal's power (Hann window) away from the tone's own bins and DC.
double NonHarmonicShare(const std::vector<float>& x, double toneFrequency, double rate)
{
    // A direct transform costs about n * n / 2 steps, which is bearable for the 2048 samples used
    // here. The signal needs some power outside DC, since the total is the divisor.
    const size_t n = x.size();
    const size_t bins = n / 2;
    const double toneBin = toneFrequency / rate * static_cast<double>(n);
    double total = 0.0;
    double away = 0.0;
    for (size_t k = 1; k < bins; ++k)
    {
        std::complex<double> sum = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
            sum += window * x[i] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * i) / n);
        }
        const double power = std::norm(sum);
        total += power;
        // The window spreads a tone over neighbouring bins, so three bins on either side belong to
        // it. With 2048 samples at 44100 Hz a 15 kHz tone sits at bin 696.6, and bins 694 to 699
        // are left out of the share. Bins 1 to 3 are treated as spread from DC, but still count in
        // the total.
        if (k > 3 && std::fabs(static_cast<double>(k) - toneBin) > 3.0)
            away += power;
    }
    return away / total;
}

// The complex gain of a float cascade at a frequency given as a fraction of its sample rate.
std::complex<double> CascadeResponse(const OversamplerChannelFilter& filter, double frequency)
{
    // z1 is a delay of one sample at this frequency. At 0 it is 1, and at 0.5, the Nyquist
    // frequency, it is -1.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency);
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> h = 1.0;
    for (int s = 0; s < filter.stageCount; ++s)
    {
        const auto& st = filter.stages[s];
        // Each stage is a second-order section whose leading denominator coefficient is 1, and the
        // gains of stages in series multiply. The float coefficients are widened first, so the
        // result shows their own rounding and adds hardly any.
        h *= (double(st.b0) + double(st.b1) * z1 + double(st.b2) * z2) /
             (1.0 + double(st.a1) * z1 + double(st.a2) * z2);
    }
    return h;
}

// The unwired input takes its default, 10 V (1.0); the graph is finished and run for 40 blocks of 64.
void RunOnConstantOne(OversampledGraph& graph)
{
    // The defaults are set before the graph is finished, so the constant is there from the first
    // sample. Pins for which the callback returns nullopt are given no text.
    graph.oversampler->ApplyPinDefaults(
        [](const UPlug& pin) -> std::optional<std::wstring>
        { return pin.index == 3 ? std::optional<std::wstring>(L"10") : std::nullopt; });
    graph.Finish();
    for (int i = 0; i < 40; ++i)
        graph.g.Run(64);
}
} // namespace

TEST(Oversampler, InnerModulesSeeTheRaisedRateAndTheEngineBlockSize)
{
    OversampledGraph graph(4, 5, OversampledGraph::kInnerSource);
    SignalSource* innerSource = graph.innerSource;
    graph.Finish();
    graph.g.Run(64);
    EXPECT_EQ(innerSource->rate, kRate * 4);
    // The block length does not grow with the rate: at factor 4 an inner block of 128 samples
    // spans just 32 outer ones.
    EXPECT_EQ(innerSource->blockSize, kBlock);
    EXPECT_EQ(graph.oversampler->SampleRate(), kRate * 4);
    // Inner modules take the oversampler as their master, and the oversampler keeps the real
    // engine as its own. This chain is how the raised rate reaches the modules inside.
    EXPECT_EQ(graph.innerProbe->master, graph.oversampler);
    EXPECT_EQ(graph.inner->master, graph.oversampler);
    EXPECT_EQ(graph.oversampler->master, &graph.g.engine);
}

TEST(Oversampler, SixteenOuterSamplesAtFourTimesRunAs64InnerSamplesInStepsEndingAtInnerBlockBoundaries)
{
    OversampledGraph graph(4, 5);
    graph.Finish();
    graph.g.Run(8); // inner clock 32: the next 64 inner samples cross an inner block boundary at 128
    graph.g.Run(16);
    graph.innerProbe->samples.clear();
    auto* probe = graph.innerProbe;
    // The two earlier runs make 24 outer samples, or 96 inner ones. This run covers inner samples
    // 96 to 160 and so crosses the boundary at 128, which leaves the block start at 128 and the
    // position at 32.
    graph.g.Run(16);
    EXPECT_EQ(probe->samples.size(), 64u);
    EXPECT_EQ(graph.oversampler->SampleClock(), 160);
    EXPECT_EQ(graph.oversampler->BlockStartClock(), 128);
    EXPECT_EQ(graph.oversampler->BlockPosition(), 32);

    // The spans a source inside sees: from inner position 96 to the boundary, then on.
    OversampledGraph stepped(4, 5, OversampledGraph::kInnerSource);
    SignalSource* inside = stepped.innerSource;
    stepped.Finish();
    stepped.g.Run(8);
    stepped.g.Run(16);
    inside->spans.clear();
    stepped.g.Run(16);
    // The 64 samples arrive in two calls: 32 from position 96 up to the end of the block, then 32
    // from position 0 of the next one. A single span of 64 would write past the 128-sample buffer.
    const std::vector<std::pair<int32_t, int32_t>> expected = {{96, 32}, {0, 32}};
    EXPECT_EQ(inside->spans, expected);
}

TEST(Oversampler, ConstantOneSettlesInsideToExactlyOneAndTheOutputGoesStaticOneBlockLater)
{
    OversampledGraph graph(2, 5, OversampledGraph::kUnwired);
    RunOnConstantOne(graph);

    const auto& innerStates = graph.innerProbe->states;
    ASSERT_FALSE(innerStates.empty());
    ASSERT_EQ(innerStates.back().second, UPlug::kOneShot) << "the inner side settled";
    const int64_t innerSettled = innerStates.back().first;
    // The bridge's own record of its channel must agree with the state it sent to the probe.
    EXPECT_EQ(graph.oversampler->InBridge()->Activity(0), ug_oversampler_io::kStatic);

    // Every inner sample from the settling on is exactly 1.
    const auto& inner = graph.innerProbe->samples;
    ASSERT_GT(inner.size(), static_cast<size_t>(innerSettled));
    // The comparison is exact on purpose. Once a pin is declared static, later modules may rely on
    // the value not moving, so a remainder of the filter's tail would be wrong here.
    for (size_t i = static_cast<size_t>(innerSettled); i < inner.size(); ++i)
        ASSERT_EQ(inner[i], 1.0f) << "inner sample " << i;

    const auto& outerStates = graph.outerProbe->states;
    ASSERT_FALSE(outerStates.empty());
    EXPECT_EQ(outerStates.front().second, UPlug::kStreaming) << "the filter's tail streams first";
    ASSERT_EQ(outerStates.back().second, UPlug::kOneShot);
    const int64_t outerStatic = outerStates.back().first;
    // Inner times are halved at factor 2 to compare them with outer ones. The way out is expected
    // to go static one block of 128 samples after that, with 64 samples, the length of one run,
    // allowed on either side.
    const int64_t settledOuter = innerSettled / 2;
    EXPECT_GE(outerStatic, settledOuter + kBlock - 64);
    EXPECT_LE(outerStatic, settledOuter + kBlock + 64);
    const auto& outer = graph.outerProbe->samples;
    for (size_t i = static_cast<size_t>(outerStatic); i < outer.size(); ++i)
        ASSERT_EQ(outer[i], 1.0f) << "outer sample " << i;
}

// An even-order elliptic low-pass meets DC at its ripple floor; the bridges are normalised so that a
// container keeps its level (the image of the zero stuffing at the inner Nyquist frequency has no zero
// in an even order, so a small alternating residue stays and the pins keep streaming).
TEST(Oversampler, EvenFilterOrdersPassAConstantAtItsLevel)
{
    for (int32_t order : {4, 6})
    {
        SCOPED_TRACE(testing::Message() << "order " << order);
        OversampledGraph graph(2, order, OversampledGraph::kUnwired);
        RunOnConstantOne(graph);

        const auto& inner = graph.innerProbe->samples;
        ASSERT_GE(inner.size(), 2u);
        // The residue changes sign from sample to sample, so the mean of two neighbours cancels it
        // and leaves the level to be compared.
        EXPECT_NEAR((inner[inner.size() - 1] + inner[inner.size() - 2]) * 0.5, 1.0, 1e-5)
            << "the inner signal's mean is the input";
        const auto& outer = graph.outerProbe->samples;
        ASSERT_FALSE(outer.empty());
        // The band is narrow enough to catch a missing correction: 1 dB lost in each of the two
        // bridges would leave about 0.794.
        EXPECT_NEAR(outer.back(), 1.0, 0.02) << "the way out keeps the level (-2 dB without normalising)";
    }
}

TEST(Oversampler, PassesASineWithTheDesignedGainAndDelay)
{
    // Both bridges run the same design at the inner rate, so the outer output is the input through
    // the design twice: its gain squared and its phase doubled, with no further delay.
    struct Case
    {
        int32_t factor;
        int32_t order;
        double frequency;
    };
    const Case cases[] = {{2, 5, 1000.0}, {4, 5, 1000.0}, {4, 9, 5000.0}, {3, 7, 12000.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "F " << c.factor << " order " << c.order << " f " << c.frequency);
        OversampledGraph graph(c.factor, c.order);
        graph.source->signal = [&](int64_t n, float rate)
        { return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * c.frequency * n / rate)); };
        graph.Finish();
        for (int i = 0; i < 40; ++i)
            graph.g.Run(64);

        FilterDesignPolymorphic design;
        // The pass band edge is 0.46 of the outer rate, about 20.3 kHz, written as a fraction of
        // the inner rate and hence divided by the factor. The settings have to match those of the
        // bridges. The orders tested here are odd, where the design passes DC at full level and
        // the bridges need no correction.
        design.Setup(c.order, 1.0, 0.46 / c.factor, 1.0, -3.0);
        const std::complex<double> h = design.Design().response(c.frequency / (kRate * c.factor));
        const std::complex<double> h2 = h * h;
        const auto& out = graph.outerProbe->samples;
        ASSERT_EQ(out.size(), 40u * 64u);
        double worst = 0.0;
        // The first 1000 samples are skipped, as the filters are still settling from silence and
        // the formula describes the steady state.
        for (size_t k = 1000; k < out.size(); ++k)
        {
            // The sine is evaluated at the outer sample index with no delay term besides the phase
            // of the filters, so an output that was late by even one sample would fail.
            const double expected = 0.5 * std::abs(h2) *
                                    std::sin(2.0 * std::numbers::pi * c.frequency * k / kRate + std::arg(h2));
            worst = std::max(worst, std::fabs(out[k] - expected));
        }
        EXPECT_LT(worst, 2e-3);
    }
}

TEST(Oversampler, A15kHzSawAliasesFarLessThanAtTheBaseRate)
{
    constexpr double kTone = 15000.0;
    // The saw takes the rate as an argument, so one function serves both graphs: 44100 Hz in the
    // plain one and 176400 Hz inside the container.
    auto saw = [](int64_t n, float rate) { return 0.5f * NaiveSaw(n, rate, kTone); };

    OversampledGraph base(1, 9, OversampledGraph::kUnwired); // for its engine: the saw runs outside
    auto* plain = base.g.Add<SignalSource>(kSource);
    plain->signal = saw;
    auto* plainProbe = base.g.Add<Probe>(kProbe);
    ConnectPins(plain->pins[0], plainProbe->pins[0]);
    base.Finish();

    OversampledGraph raised(4, 9, OversampledGraph::kInnerSource);
    raised.innerSource->signal = saw;
    raised.Finish();

    for (int i = 0; i < 40; ++i)
    {
        base.g.Run(64);
        raised.g.Run(64);
    }
    // Each probe holds 40 * 64 = 2560 samples. Taking the last 2048 drops the first 512, where the
    // filters start up.
    const std::vector<float> plainTail(plainProbe->samples.end() - 2048, plainProbe->samples.end());
    const std::vector<float> raisedTail(raised.outerProbe->samples.end() - 2048,
                                        raised.outerProbe->samples.end());
    const double plainShare = NonHarmonicShare(plainTail, kTone, kRate);
    const double raisedShare = NonHarmonicShare(raisedTail, kTone, kRate);
    // At 44.1 kHz the second harmonic, 30 kHz, folds to 14.1 kHz, well away from the tone's bins.
    // At the raised rate the 11th, 165 kHz, is the first to fold into the pass band, at 11.4 kHz,
    // and it is much weaker.
    EXPECT_GT(plainShare, 0.1) << "the naive saw aliases at the base rate";
    // What is left is the naive saw's own aliasing at the raised rate (harmonics past 88 kHz).
    EXPECT_LT(raisedShare, plainShare / 8.0) << "at least 9 dB less alias power";
}

TEST(Oversampler, BridgeFiltersFollowTheirDesignInPassAndStopBand)
{
    for (int32_t factor : {2, 4, 8})
    {
        // The list holds odd orders because the bridges rescale even ones to keep a constant at
        // its level, so those would not match the bare design compared with below.
        for (int32_t order : {3, 5, 7, 9})
        {
            SCOPED_TRACE(testing::Message() << "F " << factor << " order " << order);
            OversampledGraph graph(factor, order);
            graph.Finish();
            graph.g.Run(16);
            FilterDesignPolymorphic design;
            design.Setup(order, 1.0, 0.46 / factor, 1.0, -3.0);
            const double floor = std::pow(10.0, -1.0 / 20.0);
            const double stop = std::pow(10.0, -design.Design().getStopbandAttenuationDb() / 20.0);
            for (ug_oversampler_io* bridge :
                 {static_cast<ug_oversampler_io*>(graph.oversampler->InBridge()),
                  static_cast<ug_oversampler_io*>(graph.oversampler->OutBridge())})
            {
                const OversamplerChannelFilter& filter = bridge->Filter(0);
                // A section covers two orders and an odd order needs one more for the remainder:
                // order 5 gives 3 stages and order 9 gives 5.
                ASSERT_EQ(filter.stageCount, (order + 1) / 2);
                for (double f = 0.0; f <= 0.5; f += 0.0025)
                {
                    const double gain = std::abs(CascadeResponse(filter, f));
                    // The bridge holds float coefficients and the reference comes from the design,
                    // so the tolerance leaves room for rounding.
                    EXPECT_NEAR(gain, std::abs(design.Design().response(f)), 1e-3) << "at " << f;
                    if (f <= 0.46 / factor)
                    {
                        EXPECT_LE(gain, 1.0 + 1e-3) << "pass band at " << f;
                        EXPECT_GE(gain, floor - 1e-3) << "pass band at " << f;
                    }
                    else if (f >= 0.52 / factor)
                    {
                        EXPECT_LE(gain, stop * 1.05 + 1e-5) << "stop band at " << f;
                    }
                }
            }
        }
    }
}

TEST(Oversampler, EventsOnItsPinsCrossWithInnerTimesExceptOnTheFirstThree)
{
    struct Case
    {
        int32_t pin;
        bool crosses;
    };
    const Case cases[] = {{0, false}, {1, false}, {2, false}, {5, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pin " << c.pin);
        OversampledGraph graph(4, 5);
        graph.Finish();
        graph.g.Run(64);
        const float value = 2.5f;
        // Outer time 74 lies 10 samples into the next run. On pin 5 it has to reach the inner
        // probe at 4 * 74 = 296.
        graph.oversampler->PostDataEvent(64 + 10, c.pin, DT_FLOAT, &value, 4);
        graph.g.Run(64);
        // Both queues must be empty in either case: an event on a settings pin is consumed by the
        // oversampler, not left waiting or passed on to the bridge.
        EXPECT_TRUE(graph.oversampler->EventQueueEmpty());
        EXPECT_TRUE(graph.oversampler->InBridge()->EventQueueEmpty());
        if (c.crosses)
        {
            ASSERT_EQ(graph.innerProbe->values.size(), 1u);
            EXPECT_EQ(graph.innerProbe->values[0].first, 4 * (64 + 10));
            EXPECT_EQ(graph.innerProbe->values[0].second, value);
        }
        else
        {
            EXPECT_TRUE(graph.innerProbe->values.empty());
        }
    }
}

TEST(Oversampler, ATimedCallRunsOnlyWhenDueAtTheStartOfTheSubBlock)
{
    OversampledGraph graph(2, 5);
    graph.Finish();
    graph.g.Run(64);
    // The outer clock stands at 64, so a call for 64 is due on the first sample of the next run.
    graph.oversampler->ScheduleCallback(64, &CountingOversampler::Mark);
    graph.g.Run(64);
    EXPECT_EQ(graph.oversampler->marks, 1);
    graph.oversampler->ScheduleCallback(128 + 5, &CountingOversampler::Mark);
    graph.g.Run(64);
    EXPECT_EQ(graph.oversampler->marks, 1) << "later than the first sample: discarded";
    EXPECT_TRUE(graph.oversampler->EventQueueEmpty());
}

TEST(Oversampler, AClonePlaysTheSameAsItsPrototypeWithAnInnerGraphOfItsOwn)
{
    OversampledGraph graph(4, 5);
    graph.source->signal = [](int64_t n, float rate)
    { return static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 3000.0 * n / rate)); };
    CloneMap map;
    // The clone is taken before Finish, while the prototype is wired but has not run, and it is
    // then added and connected like any other module of the outer graph.
    auto* clone = static_cast<ug_oversampler*>(graph.oversampler->CloneModule(map));
    graph.g.top->AddModule(clone);
    auto* cloneProbe = graph.g.Add<Probe>(kProbe);
    ConnectPins(graph.source->pins[0], clone->pins[3]);
    ConnectPins(clone->pins[4], cloneProbe->pins[0]);

    ASSERT_NE(clone->Inner(), nullptr);
    EXPECT_NE(clone->Inner(), graph.inner);
    EXPECT_EQ(clone->Inner()->master, clone);
    ASSERT_NE(clone->InBridge(), nullptr);
    ASSERT_NE(clone->OutBridge(), nullptr);
    EXPECT_NE(clone->InBridge(), graph.oversampler->InBridge());
    EXPECT_EQ(clone->InBridge()->owner, clone);
    EXPECT_EQ(clone->OutBridge()->outerPlugs[0], clone->pins[4]);
    EXPECT_EQ(clone->InBridge()->outerPlugs[0], clone->pins[3]);
    ASSERT_EQ(clone->PinMap().size(), graph.oversampler->PinMap().size());
    // The three settings pins have no counterpart inside, so their entries are null, while the
    // audio input at index 3 maps to a pin of the clone's own bridge.
    EXPECT_EQ(clone->PinMap()[0], nullptr);
    EXPECT_EQ(clone->PinMap()[3]->owner, clone->InBridge());
    // The redirects must lead to the clone's pins. If they still pointed at the prototype,
    // connections made through the inner container would end up on the wrong module.
    for (size_t i = 0; i < clone->Inner()->pins.size(); ++i)
        EXPECT_EQ(clone->Inner()->pins[i]->GetRedirect(), clone->pins[i]);
    EXPECT_NE(dynamic_cast<DspPatchManagerProxy*>(clone->Inner()->GetPatchManager()), nullptr);

    graph.Finish();
    for (int i = 0; i < 10; ++i)
        graph.g.Run(64);
    ASSERT_EQ(cloneProbe->samples.size(), graph.outerProbe->samples.size());
    // Both are fed by the same source and do the same arithmetic, so the samples have to be equal
    // bit for bit, without a tolerance.
    EXPECT_EQ(cloneProbe->samples, graph.outerProbe->samples);
    // Two silent outputs would also be equal, so this makes sure that the 0.3 sine really came
    // through.
    EXPECT_GT(*std::max_element(cloneProbe->samples.begin(), cloneProbe->samples.end()), 0.2f);
}

TEST(Oversampler, InnerContainerReachesTheOuterPatchManagerThroughItsProxy)
{
    OversampledGraph graph(2, 3);
    auto* outer = new TestPatchManager;
    outer->acceptedHostControl = 20;
    // The outer manager is set after the constructor has installed the proxy, so the proxy must
    // find it when it is called and cannot depend on one being present at installation.
    graph.g.top->SetPatchManager(outer);

    IDspPatchManager* host = graph.inner->PatchHost();
    ASSERT_NE(dynamic_cast<DspPatchManagerProxy*>(host), nullptr);
    EXPECT_EQ(graph.innerProbe->PatchHost(), host);
    UPlug* pin = graph.innerProbe->pins[2];
    EXPECT_TRUE(graph.inner->ConnectHostControl(20, pin));
    ASSERT_EQ(outer->hostControlPins.size(), 1u);
    // The outer manager receives the inner module's own pin, not a pin of the oversampler or of a
    // bridge. Control 21 is not the accepted one, and the refusal has to come back through the
    // proxy as well.
    EXPECT_EQ(outer->hostControlPins[0], pin);
    EXPECT_FALSE(graph.inner->ConnectHostControl(21, pin));
    EXPECT_EQ(host->GetProgram(), 0);
    EXPECT_EQ(host->MidiChannel(), 0);
    EXPECT_EQ(host->FindParameter(1), nullptr);
    EXPECT_EQ(host->GetContainer(), nullptr);

    // A container with a manager of its own keeps it.
    OversampledGraph own(2, 3);
    EXPECT_NE(dynamic_cast<DspPatchManagerProxy*>(own.inner->GetPatchManager()), nullptr);
    auto* kept = new TestPatchManager;
    own.inner->SetPatchManager(kept);
    own.oversampler->InstallPatchManagerProxy();
    EXPECT_EQ(own.inner->GetPatchManager(), kept);
}

TEST(Oversampler, AfterASuspensionEventsLandAtTheInnerClockWhereItLeftOff)
{
    OversampledGraph graph(4, 5);
    graph.Finish();
    graph.g.Run(64);
    ASSERT_EQ(graph.oversampler->SampleClock(), 4 * 64);
    graph.oversampler->SuspendRequest();
    graph.g.Run(128); // the outer clock moves on; the inner one stands
    graph.oversampler->Resume();
    EXPECT_EQ(graph.oversampler->clock, 192);
    // The outer clock went from 64 to 192 while the inner one stayed at 256. The offset is
    // therefore 256 - 4 * 192 = -512, and it is added to every outer time that is converted.
    EXPECT_EQ(graph.oversampler->ClockOffset(), 4 * 64 - 4 * 192);

    const float value = 1.5f;
    graph.oversampler->PostDataEvent(192 + 10, 5, DT_FLOAT, &value, 4);
    graph.g.Run(64);
    ASSERT_EQ(graph.innerProbe->values.size(), 1u);
    // Outer time 202 becomes 4 * 202 - 512 = 296, which is 40 inner samples after the point where
    // the inner clock stopped.
    EXPECT_EQ(graph.innerProbe->values[0].first, 4 * 64 + 4 * 10);
    EXPECT_EQ(graph.oversampler->SampleClock(), 4 * 128);
    // The conversion back removes the offset before dividing: (512 + 512) / 4 = 256, the present
    // outer clock.
    EXPECT_EQ(graph.oversampler->OuterTime(4 * 128), 256);
}

TEST(Oversampler, EveryVoiceOfAPolyphonicContainerGetsAnOversamplerWithItsOwnInnerGraph)
{
    // note source -> [oversampled container] -> output that sums the voices
    OversampledGraph graph(2, 5, OversampledGraph::kUnwired);
    auto* source = graph.g.Add<TestNoteSourceModule>(ContainerGraph::kNoteSource);
    ConnectPins(source->pins[TestAudioModule::kOut], graph.inner->pins[3]);
    auto* out = graph.g.Add<TestOutputModule>(ContainerGraph::kOutput);
    ConnectPins(graph.inner->pins[4], out->pins[0]);
    graph.g.top->SetPolyphony(3);
    graph.g.top->SetReserveVoices(1);
    graph.Finish();

    const std::vector<ug_oversampler*> oversamplers = graph.g.ModulesOf<ug_oversampler>();
    // Three voices and one in reserve make four copies of the oversampler.
    ASSERT_EQ(oversamplers.size(), 4u);
    std::vector<ug_container*> inners;
    for (ug_oversampler* o : oversamplers)
    {
        ASSERT_NE(o->Inner(), nullptr);
        EXPECT_EQ(o->Inner()->master, o);
        EXPECT_EQ(o->InBridge()->owner, o);
        EXPECT_EQ(o->OutBridge()->owner, o);
        // Each inner container must be new to the list. One shared between two voices would be run
        // twice and would mix their states.
        EXPECT_EQ(std::find(inners.begin(), inners.end(), o->Inner()), inners.end());
        inners.push_back(o->Inner());
    }
    graph.g.Run(256);
    for (size_t v = 0; v < oversamplers.size(); ++v)
    {
        EXPECT_EQ(oversamplers[v]->voiceId, static_cast<int32_t>(v));
        EXPECT_EQ(oversamplers[v]->InBridge()->voiceId, static_cast<int32_t>(v)) << "inner modules follow";
    }
}

// The modules an oversampler runs open with the graph: the engine's event records cover their start
// too, so a large inner graph does not leave the first block short of records.
TEST(Oversampler, TheEnginesEventRecordsCoverTheStartOfItsInnerModules)
{
    OversampledGraph graph(2, 5, OversampledGraph::kInnerSource);
    // A probe has two inputs, audio and value, so it needs three records to start: 3 * 1500 = 4500
    // on top of the engine's usual number per block.
    constexpr int32_t kInnerProbes = 1500; // each opens with a start event and one per input
    for (int32_t n = 0; n < kInnerProbes; ++n)
        graph.g.Add<Probe>(kProbe, graph.inner);
    graph.Finish();
    graph.g.Run(64);
    ASSERT_NE(graph.g.engine.EventPool(), nullptr);
    EXPECT_GE(graph.g.engine.EventPool()->Capacity(), KvAudioMaster::kHostEventsPerBlock + 3 * kInnerProbes);
}

// A damaged value (a NaN or an infinity) that passes through the bridges leaves no trace once it has
// gone, and a factor beyond what the bridges are designed for is held to the largest.
TEST(Oversampler, ANonFiniteInputPassesAndTheOutputIsFiniteAgainAfterIt)
{
    for (const float damaged :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        OversampledGraph graph(4, 5);
        // The damage lasts for outer samples 100 to 103, amid a constant 0.5.
        graph.source->signal = [damaged](int64_t n, float) { return n >= 100 && n < 104 ? damaged : 0.5f; };
        graph.Finish();
        for (int i = 0; i < 20; ++i)
            graph.g.Run(64);
        const auto& outer = graph.outerProbe->samples;
        ASSERT_GT(outer.size(), 1000u);
        // In a recursive filter a NaN feeds back into every later output, so finite samples from
        // 400 on show that the filter state did not keep it. The level check that follows rules
        // out an output that merely stays at zero.
        for (size_t i = 400; i < outer.size(); ++i)
            ASSERT_TRUE(std::isfinite(outer[i])) << damaged << " sample " << i;
        EXPECT_NEAR(outer.back(), 0.5f, 1e-3f) << damaged;
    }
    OversampledGraph huge(1174405122, 5);
    EXPECT_EQ(huge.oversampler->Factor(), ug_oversampler::kMaxFactor);
    // The bridge must hold the same limited factor as the oversampler, since both use it to
    // convert between the two rates.
    EXPECT_EQ(huge.oversampler->InBridge()->factor, ug_oversampler::kMaxFactor);
}
