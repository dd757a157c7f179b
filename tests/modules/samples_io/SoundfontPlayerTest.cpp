#include "modules/samples_io/ug_sample_player2.h"

#include "core/RiffChunkReader.h"
#include "engine/ConnectPins.h"
#include "support/SoundfontWriter.h"
#include "support/TestVoiceModules.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sf2_writer;

namespace
{
constexpr int64_t kLength = 1 << 13;
constexpr float kScale = 1.0f / 131072.0f;
using VoiceProbe = RecordingProbe<2, kLength>;

// "Soundfont Player" in a polyphonic container with each voice's outputs recorded; channel 0 of its bank
// selects (bank 0, program 0) of the font.
class Sampler
{
public:
    explicit Sampler(const Font& font, int polyphony = 2)
    {
        const Bytes bytes = Build(font);
        MemoryByteSource source(bytes.data(), bytes.size());
        std::string error;
        EXPECT_EQ(SoundfontFile::Read(source, file, error), 0) << error;
        auto bank = std::make_unique<SoundfontBank>(file);
        bank->SetChannelBank(0, 0);
        bank->SetChannelProgram(0, 0);
        channel = std::make_shared<SoundfontBankChannel>();
        channel->Publish(std::move(bank));

        g.Register(L"Soundfont Player", &ModuleFrame::Factory<ug_sample_player2>);
        g.Register(L"Probe", &MakeTestModule<VoiceProbe>);
        player = g.Add<ug_sample_player2>(L"Soundfont Player");
        player->bankChannel = channel;
        auto* probe = g.Add<VoiceProbe>(L"Probe");
        ConnectPins(player->pins[ug_sample_player2::kLeftOut], probe->pins[0]);
        ConnectPins(player->pins[ug_sample_player2::kRightOut], probe->pins[1]);
        g.top->SetPolyphony(polyphony);
        g.top->SetReserveVoices(0);
        g.top->FinishGraph();
        for (Voice* v : g.top->voices)
            for (ug_base* m : v->modules)
            {
                if (auto* p = dynamic_cast<VoiceProbe*>(m))
                    probes.push_back(p);
                if (auto* s = dynamic_cast<ug_sample_player2*>(m))
                    players.push_back(s);
            }
        g.Run(256);
    }

    void Midi(int64_t time, std::vector<uint8_t> bytes)
    {
        player->InsertEvent(DspEvent::MakeDataEvent(time, UET_EVENT_MIDI, 0, bytes.data(),
                                                    int32_t(bytes.size()), nullptr, 0));
    }
    void RunTo(int64_t time)
    {
        while (g.engine.SampleClock() < time)
            g.Run(256);
    }
    int VoiceOf(int key) const
    {
        for (size_t i = 0; i < players.size(); ++i)
            if (players[i]->currentKey == key)
                return int(i);
        return -1;
    }
    const std::vector<float>& Left(int voice) const { return probes.at(size_t(voice))->recorded[0]; }
    const std::vector<float>& Right(int voice) const { return probes.at(size_t(voice))->recorded[1]; }

    std::shared_ptr<const SoundfontFile> file;
    std::shared_ptr<SoundfontBankChannel> channel;
    ContainerGraph g;
    ug_sample_player2* player = nullptr;
    std::vector<VoiceProbe*> probes;
    std::vector<ug_sample_player2*> players;
};

Font Constant(int16_t value, size_t length, std::vector<Gen> gens, uint32_t rate = 44100, uint16_t type = 1)
{
    Sample s;
    s.data = std::vector<int16_t>(length, value);
    s.loopStart = 8;
    s.loopEnd = uint32_t(length - 8);
    s.key = 60;
    s.rate = rate;
    s.type = type;
    Font font;
    font.samples = {s};
    font.instruments = {{"i", {SampleZone(0, std::move(gens))}}};
    font.presets = {{"p", 0, 0, {InstrumentZone(0)}}};
    return font;
}
} // namespace

TEST(SoundfontPlayer, NoteHoldsAtSustainAndReleasesToSilence)
{
    // Attack and decay at their shortest, sustain 6 dB (60 cB: level 0.4), release about 10 ms.
    Sampler s(Constant(8000, 4000, {{54, 1}, {37, 600}, {38, -8000}}));
    s.Midi(1000, {0x90, 60, 100});
    s.Midi(2000, {0x80, 60, 0});
    s.RunTo(4000);
    const int v = s.VoiceOf(60);
    ASSERT_GE(v, 0);
    const std::vector<float>& out = s.Left(v);
    EXPECT_NEAR(out[1500], 0.4f * 8000 * kScale, 1e-4f);
    EXPECT_EQ(s.Right(v)[1500], out[1500]);
    for (int64_t t = 1000; t < 4000; ++t)
        ASSERT_GE(out[size_t(t)], 0.0f) << t;
    EXPECT_EQ(out[3500], 0.0f);
}

TEST(SoundfontPlayer, SustainAttenuationIsClampedSoNothingPlaysInverted)
{
    for (int centibels : {1000, 1440, 32000})
    {
        SCOPED_TRACE(centibels);
        Sampler s(Constant(8000, 4000, {{54, 1}, {37, int16_t(centibels)}}));
        s.Midi(300, {0x90, 60, 100});
        s.RunTo(2000);
        const int v = s.VoiceOf(60) >= 0 ? s.VoiceOf(60) : 0;
        for (int64_t t = 0; t < 2000; ++t)
            ASSERT_GE(s.Left(v)[size_t(t)], 0.0f) << t;
        EXPECT_EQ(s.Left(v)[1500], 0.0f); // the voice ended after its decay
    }
}

TEST(SoundfontPlayer, PitchFromRootKeySampleRateAndBend)
{
    Sampler s(Constant(8000, 4000, {{54, 1}}, 22050));
    s.Midi(300, {0x90, 60, 100});
    s.RunTo(512);
    const int v = s.VoiceOf(60);
    ASSERT_GE(v, 0);
    ug_sample_player2& p = *s.players[size_t(v)];
    EXPECT_EQ(p.step, 8388608u); // half a file sample per output sample
    p.PitchBend(1.0f);           // two semitones by default
    EXPECT_NEAR(double(p.step), 8388608.0 * std::exp2(2.0 / 12.0), 2.0);
}

TEST(SoundfontPlayer, RomPresetIsSilentAndReportsItsStatusAndDisabledChannelsAreIgnored)
{
    {
        Sampler s(Constant(8000, 400, {{54, 1}}, 44100, 0x8001));
        s.Midi(300, {0x90, 60, 100});
        s.RunTo(1000);
        for (int voice = 0; voice < 2; ++voice)
            for (int64_t t = 256; t < 1000; ++t)
                ASSERT_EQ(s.Left(voice)[size_t(t)], 0.0f);
        EXPECT_EQ(s.channel->romStatus.load(), 1);
    }
    {
        Sampler s(Constant(8000, 4000, {{54, 1}}));
        s.player->bank->SetEnabled(0, false);
        s.Midi(300, {0x90, 60, 100});
        s.RunTo(1000);
        EXPECT_EQ(s.VoiceOf(60), -1);
    }
}

// The panel loads its file while the graph is built and sends "bank changed" once the engine runs: notes
// started before that notice play on when the bank is the one the player already took, and end only
// when a new bank has been published.
TEST(SoundfontPlayer, BankNoticeEndsTheNotesOnlyForANewBank)
{
    for (const bool newBank : {false, true})
    {
        SCOPED_TRACE(newBank ? "new bank" : "same bank");
        Sampler s(Constant(8000, 4000, {{54, 1}}));
        s.Midi(300, {0x90, 60, 100});
        s.RunTo(768);
        if (newBank)
        {
            auto bank = std::make_unique<SoundfontBank>(s.file);
            bank->SetChannelBank(0, 0);
            bank->SetChannelProgram(0, 0);
            s.channel->Publish(std::move(bank));
        }
        s.player->OnGuiNotify(ug_sample_player2::kNotifyBankChanged, 0);
        s.RunTo(2048);
        const int v = s.VoiceOf(60) >= 0 ? s.VoiceOf(60) : 0;
        const std::vector<float>& out = s.Left(v);
        EXPECT_NEAR(out[700], 8000 * kScale, 1e-4f);
        if (newBank)
            EXPECT_EQ(out[1500], 0.0f);
        else
            EXPECT_NEAR(out[1500], 8000 * kScale, 1e-4f);
    }
}

// The panel publishes its selections with the moment they follow from: a bank it took from the host's
// value before the host chose another, which the Bank pin applied meanwhile, does not undo the pin's
// choice; what else the publication says (a channel switched off) is taken all the same, and a choice the
// panel makes later is taken whole.
TEST(SoundfontPlayer, SelectionsFollowingFromAnEarlierHostValueLeaveALaterPinChoiceStanding)
{
    Font font = Constant(8000, 400, {{54, 1}});
    font.presets.push_back({"p2", 0, 2, {InstrumentZone(0)}});
    Sampler s(font);
    ug_sample_player2* root = s.players.front()->CloneRoot() == s.players.front()
                                  ? s.players.front()
                                  : static_cast<ug_sample_player2*>(s.players.front()->CloneRoot());
    const auto publish = [&](uint8_t bank, uint32_t origin)
    {
        s.channel->selections[0].store(SoundfontBankChannel::Pack({0, bank, 1}));
        s.channel->selections[3].store(SoundfontBankChannel::Pack({0, 0, 0}));
        s.channel->selectionsOrigin.store(origin);
        s.channel->selectionsPublished.fetch_add(1);
        root->OnGuiNotify(ug_sample_player2::kNotifySelection, 0);
    };

    const uint32_t panelRead = SharedProgramValues::NextStamp(); // the panel reads bank 0 ...
    SharedProgramValues::NextStamp();                            // ... the host chooses bank 2 ...
    root->bankSelection = 2;                                     // ... and the pin applies it
    root->OnPlugStateChange(0, root->pins[ug_sample_player2::kBank], UPlug::kStatic);
    ASSERT_EQ(root->bank->Selection(0).bank, 2);

    publish(0, panelRead);
    EXPECT_EQ(root->bank->Selection(0).bank, 2) << "the host's later bank stands";
    EXPECT_EQ(root->bank->Selection(3).enabled, 0) << "the rest of the publication is taken";

    publish(0, SharedProgramValues::NextStamp());
    EXPECT_EQ(root->bank->Selection(0).bank, 0) << "a later choice on the panel is taken";
}
