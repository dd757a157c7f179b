#include "modules/sources/ug_osc_sf.h"

#include "core/RiffChunkReader.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"
#include "support/SoundfontWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace sf2_writer;

namespace
{
constexpr float kRate = 44100.0f;
constexpr float kScale = 1.0f / 131072.0f;

// A sine of the given period at full scale / 2.
std::vector<int16_t> Sine(int period, int length)
{
    std::vector<int16_t> data;
    for (int i = 0; i < length; ++i)
        data.push_back(int16_t(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * i / period))));
    return data;
}

// An oscillator on a bench whose panel channel carries a bank of the font with channel 0 on the
// preset (bank 0, program).
struct Rig
{
    explicit Rig(const Font& font, int program = 0)
    {
        const Bytes bytes = Build(font);
        MemoryByteSource source(bytes.data(), bytes.size());
        std::string error;
        EXPECT_EQ(SoundfontFile::Read(source, file, error), 0) << error;
        auto bank = std::make_unique<SoundfontBank>(file);
        bank->SetChannelBank(0, 0);
        bank->SetChannelProgram(0, program);
        channel = std::make_shared<SoundfontBankChannel>();
        channel->Publish(std::move(bank));
        osc = &bench.Add<ug_osc_sf>();
        osc->channel = channel;
        bench.Record(*osc, L"Left (mono)");
        bench.Record(*osc, L"Right");
    }
    std::vector<float> Left() const { return bench.Output(*osc, L"Left (mono)"); }
    std::vector<float> Right() const { return bench.Output(*osc, L"Right"); }

    std::shared_ptr<const SoundfontFile> file;
    std::shared_ptr<SoundfontBankChannel> channel;
    ModuleTestBench bench{kRate, 64};
    ug_osc_sf* osc = nullptr;
};

Font OneSample(Sample sample, std::vector<Gen> zoneGens = {})
{
    Font font;
    font.samples = {std::move(sample)};
    font.instruments = {{"i", {SampleZone(0, std::move(zoneGens))}}};
    font.presets = {{"p", 0, 0, {InstrumentZone(0)}}};
    return font;
}

Sample Looped(std::vector<int16_t> data, uint32_t loopStart, uint32_t loopEnd, uint8_t key = 69)
{
    Sample s;
    s.data = std::move(data);
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.key = key;
    s.rate = uint32_t(kRate);
    return s;
}
} // namespace

TEST(SoundfontOscillator, RootKeyPlaysAtTheRecordedRateAndPitchFollowsVolts)
{
    const std::vector<int16_t> sine = Sine(100, 100);
    struct Case
    {
        float pitch;
        int stride; // samples of the file per output sample
        std::vector<Gen> gens;
    };
    const Case cases[] = {
        {0.5f, 1, {}},           {0.6f, 2, {}}, // one volt up: an octave
        {0.5f, 2, {{51, 12}}},                  // coarse tune an octave up
        {0.4f, 1, {{51, 12}}},                  // ... and one volt down again
        {0.5f, 2, {{58, 57}}},                  // overriding root key an octave below 69
        {0.55f, 2, {{56, 200}}},                // scale tuning 200 cents per key: an octave per half volt
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " stride " << c.stride);
        Rig rig(OneSample(Looped(sine, 0, 100),
                          [&]
                          {
                              std::vector<Gen> g = c.gens;
                              g.push_back({54, 1});
                              return g;
                          }()));
        rig.bench.SetInput(*rig.osc, L"Pitch", c.pitch);
        rig.bench.SetInput(*rig.osc, L"Gate", 1.0f, 10);
        rig.bench.Run(400);
        const std::vector<float> out = rig.Left();
        for (int i = 0; i < 300; i += 7)
            ASSERT_NEAR(out[size_t(10 + i)], sine[size_t((i * c.stride) % 100)] * kScale, 2e-4f) << i;
        EXPECT_EQ(rig.Right(), out); // mono: both outputs
    }
}

TEST(SoundfontOscillator, LoopModes)
{
    std::vector<int16_t> ramp;
    for (int i = 0; i < 64; ++i)
        ramp.push_back(int16_t(100 * (i + 1)));
    struct Case
    {
        int mode;
        int64_t gateOff;    // -1: held
        int64_t silentFrom; // -1: still sounding at the end
    };
    const Case cases[] = {
        {0, -1, 64}, // plays once to the end
        {2, -1, 64}, // like 0
        {1, 30, -1}, // loops on after the gate falls
        {3, -1, -1}, // loops while held
        {3, 30, -1}, // set below: plays out the loop pass, then to the end
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " gate off " << c.gateOff);
        Rig rig(OneSample(Looped(ramp, 16, 48), {{54, int16_t(c.mode)}}));
        rig.bench.SetInput(*rig.osc, L"Gate", 1.0f, 0);
        if (c.gateOff >= 0)
            rig.bench.SetInput(*rig.osc, L"Gate", 0.0f, c.gateOff);
        rig.bench.Run(256);
        const std::vector<float> out = rig.Left();
        for (int i = 0; i < 48; ++i)
            ASSERT_NEAR(out[size_t(i)], ramp[size_t(i)] * kScale, 5e-3f) << i;
        if (c.mode == 3 && c.gateOff >= 0)
        {
            // Released in the first pass: the pass reaches the loop end and plays on to the end.
            EXPECT_NEAR(out[50], ramp[50] * kScale, 5e-3f);
            EXPECT_EQ(out[64], 0.0f);
            EXPECT_EQ(out[200], 0.0f);
        }
        else if (c.silentFrom >= 0)
        {
            EXPECT_NEAR(out[63], ramp[63] * kScale, 5e-3f);
            for (size_t i = size_t(c.silentFrom); i < out.size(); ++i)
                ASSERT_EQ(out[i], 0.0f) << i;
        }
        else
        {
            // Sample 48 of the output is the loop start again; 100 lies in the third pass.
            EXPECT_NEAR(out[48], ramp[16] * kScale, 5e-3f);
            EXPECT_NEAR(out[100], ramp[size_t(16 + (100 - 48) % 32)] * kScale, 5e-3f);
            EXPECT_NE(out[255], 0.0f);
        }
    }
}

TEST(SoundfontOscillator, StereoPairPutsTheLeftSampleOnTheLeft)
{
    Sample right = Looped(std::vector<int16_t>(200, -2000), 0, 200);
    right.type = 2;
    right.link = 1;
    Sample left = Looped(std::vector<int16_t>(200, 1000), 0, 200);
    left.type = 4;
    left.link = 0;
    Font font;
    font.samples = {right, left};
    font.instruments = {{"pair", {SampleZone(1, {{54, 1}})}}}; // the zone names the left sample
    font.presets = {{"p", 0, 0, {InstrumentZone(0)}}};
    Rig rig(font);
    rig.bench.SetInput(*rig.osc, L"Gate", 1.0f, 0);
    rig.bench.Run(128);
    EXPECT_NEAR(rig.Left()[100], 1000 * kScale, 1e-5f);
    EXPECT_NEAR(rig.Right()[100], -2000 * kScale, 1e-5f);
}

TEST(SoundfontOscillator, RomSampleIsSilentAndReportsItsStatus)
{
    Sample rom = Looped(std::vector<int16_t>(50, 5000), 0, 50);
    rom.type = 0x8001;
    Rig rig(OneSample(rom));
    rig.bench.SetInput(*rig.osc, L"Gate", 1.0f, 5);
    rig.bench.Run(128);
    for (float v : rig.Left())
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(rig.channel->romStatus.load(), 1);
}

TEST(SoundfontOscillator, DamagedPointsPlaySafelyAndEnd)
{
    struct Case
    {
        const char* name;
        uint32_t start, end, loopStart, loopEnd;
        int mode;
    };
    const Case cases[] = {
        {"loop start after loop end", 0, 40, 30, 10, 1},
        {"zero-length loop", 0, 40, 20, 20, 3},
        {"end far past the data", 0, 0xFFFFFF00u, 5, 0xFFFFFF00u, 0},
        {"start past the end", 300, 20, 0, 10, 1},
        {"loop past the data", 0, 40, 0x10000000u, 0x20000000u, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sample s = Looped(std::vector<int16_t>(40, 3000), 0, 40);
        s.rawPoints = true;
        s.rawStart = c.start;
        s.rawEnd = c.end;
        s.rawLoopStart = c.loopStart;
        s.rawLoopEnd = c.loopEnd;
        Rig rig(OneSample(s, {{54, int16_t(c.mode)}}));
        rig.bench.SetInput(*rig.osc, L"Gate", 1.0f, 0);
        rig.bench.SetInput(*rig.osc, L"Pitch", 1.2f); // far above the root: big steps
        rig.bench.Run(512);
        for (float v : rig.Left())
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 0.3f);
    }
}

TEST(SoundfontOscillator, StreamingGateStartsANoteAtEachRisingEdge)
{
    std::vector<int16_t> ramp;
    for (int i = 0; i < 200; ++i)
        ramp.push_back(int16_t(50 * i));
    Rig rig(OneSample(Looped(ramp, 0, 200), {{54, 0}}));
    rig.bench.StreamInput(*rig.osc, L"Gate",
                          [](int64_t t) { return (t >= 20 && t < 40) || t >= 70 ? 1.0f : 0.0f; });
    rig.bench.Run(128);
    const std::vector<float> out = rig.Left();
    EXPECT_EQ(out[19], 0.0f);
    EXPECT_NEAR(out[20], ramp[0] * kScale, 1e-4f);
    EXPECT_NEAR(out[69], ramp[49] * kScale, 2e-3f); // the falling edge leaves the note playing
    EXPECT_NEAR(out[71], ramp[1] * kScale, 2e-3f);  // restarted at the second edge
}

// The panel loads its file while the graph is built and sends "bank changed" once the engine runs: a note
// started before that notice plays on when the bank is the one the oscillator already took, and ends
// only when a new bank has been published.
TEST(SoundfontOscillator, BankNoticeEndsTheNoteOnlyForANewBank)
{
    for (const bool newBank : {false, true})
    {
        SCOPED_TRACE(newBank ? "new bank" : "same bank");
        Rig rig(OneSample(Looped(std::vector<int16_t>(64, 8000), 16, 48), {{54, 1}}));
        rig.bench.SetInput(*rig.osc, L"Gate", 1.0f, 0);
        rig.bench.Run(128);
        if (newBank)
        {
            auto bank = std::make_unique<SoundfontBank>(rig.file);
            bank->SetChannelBank(0, 0);
            bank->SetChannelProgram(0, 0);
            rig.channel->Publish(std::move(bank));
        }
        rig.osc->OnGuiNotify(ug_osc_sf::kNotifyBankChanged, 0);
        rig.bench.Run(128);
        const std::vector<float> out = rig.Left();
        EXPECT_NEAR(out[100], 8000 * kScale, 1e-4f);
        if (newBank)
            EXPECT_EQ(out[250], 0.0f);
        else
            EXPECT_NEAR(out[250], 8000 * kScale, 1e-4f);
    }
}

// The panel publishes its selections with the moment they follow from: a bank it took from the host's
// value before the host chose another, which the Bank pin applied meanwhile, does not undo the pin's
// choice; a choice the panel makes later is taken.
TEST(SoundfontOscillator, SelectionsFollowingFromAnEarlierHostValueLeaveALaterPinChoiceStanding)
{
    Font font = OneSample(Looped(std::vector<int16_t>(64, 8000), 16, 48), {{54, 1}});
    font.presets.push_back({"p2", 0, 2, {InstrumentZone(0)}});
    Rig rig(font);
    rig.bench.Run(64);
    const auto publish = [&](uint8_t bank, uint32_t origin)
    {
        rig.channel->selections[0].store(SoundfontBankChannel::Pack({0, bank, 1}));
        rig.channel->selectionsOrigin.store(origin);
        rig.channel->selectionsPublished.fetch_add(1);
        rig.osc->OnGuiNotify(ug_osc_sf::kNotifySelection, 0);
    };

    const uint32_t panelRead = SharedProgramValues::NextStamp(); // the panel reads bank 0 ...
    SharedProgramValues::NextStamp();                            // ... the host chooses bank 2 ...
    rig.osc->bankPin = 2;                                        // ... and the pin applies it
    rig.osc->OnPlugStateChange(0, rig.osc->pins[ug_osc_sf::kBank], UPlug::kStatic);
    ASSERT_EQ(rig.osc->bank->Selection(0).bank, 2);

    publish(0, panelRead);
    EXPECT_EQ(rig.osc->bank->Selection(0).bank, 2) << "the host's later bank stands";
    publish(0, SharedProgramValues::NextStamp());
    EXPECT_EQ(rig.osc->bank->Selection(0).bank, 0) << "a later choice on the panel is taken";
}
