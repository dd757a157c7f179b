// The poly-synth example's state as a host saves and restores it while a chord plays. The peak meter's
// level ("Output Level") is a readout: the host reads it as it follows the sound, the panel lights with
// it, but it is no part of the state, so every save gives the same bytes however the sound moves, and a
// state saved before the meter left it still loads.

#include "shell/PolySynthPanel.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "catalogue/ParameterDescription.h"
#include "panel/CMyBmpCtrl3.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
class PolySynthState : public poly_synth_panel::PolySynthFixture<PluginFixture<>>
{
protected:
    void SetUp() override { LoadPolySynth(); }

    std::vector<uint8_t> Chunk(bool program)
    {
        void* data = nullptr;
        const VstIntPtr size = effect->dispatcher(effect, effGetChunk, program ? 1 : 0, 0, &data, 0.0f);
        const auto* bytes = static_cast<const uint8_t*>(data);
        return size > 0 && bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{};
    }
    VstIntPtr Restore(std::vector<uint8_t> chunk, bool program)
    {
        return effect->dispatcher(effect, effSetChunk, program ? 1 : 0, static_cast<VstIntPtr>(chunk.size()),
                                  chunk.data(), 0.0f);
    }
    float OutputLevel() { return (*plugin)->getParameter(parameters.at("Output Level")); }
    PatchParameter_base* Named(const std::wstring& name)
    {
        for (PatchParameter_base* p : (*plugin)->PatchManager()->Parameters())
        {
            if (p->name == name)
                return p;
        }
        ADD_FAILURE() << "no parameter " << std::string(name.begin(), name.end());
        return nullptr;
    }
};
} // namespace

TEST_F(PolySynthState, AHundredSavesAndRestoresWhileAChordPlaysGiveTheSameBytesAndTheMeterFollows)
{
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
    editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
    ASSERT_NE(editor, nullptr);
    CMyBmpCtrl3* meter = ControlOf<CMyBmpCtrl3>(L"Output Level");
    ASSERT_NE(meter, nullptr);
    const std::vector<uint8_t> silentBank = Chunk(false);
    ASSERT_FALSE(silentBank.empty());

    Chord(true);
    Play(30);
    const float playing = OutputLevel();
    EXPECT_GT(playing, 0.5f) << "the host reads the level of the chord";
    EXPECT_EQ(Chunk(false), silentBank) << "the level is no part of the state";

    float lowest = playing;
    float highest = playing;
    for (int round = 0; round < 100; ++round)
    {
        SCOPED_TRACE(round);
        for (bool program : {false, true})
        {
            const std::vector<uint8_t> saved = Chunk(program);
            ASSERT_EQ(Restore(saved, program), 1);
            ASSERT_EQ(Chunk(program), saved) << (program ? "program" : "bank");
        }
        Play(1);
        lowest = std::min(lowest, OutputLevel());
        highest = std::max(highest, OutputLevel());
    }
    // Restores between the blocks neither stop the chord nor freeze the meter.
    EXPECT_GT(lowest, 0.5f);
    EXPECT_GT(highest, lowest) << "the level moves with the sound";
    EXPECT_FLOAT_EQ(meter->GetPosition(), OutputLevel()) << "the panel's bar shows what the host reads";
    EXPECT_GT(meter->GetPosition(), 0.5f);

    Chord(false);
    Play(150);
    EXPECT_EQ(OutputLevel(), 0.0f);
    EXPECT_EQ(Chunk(false), silentBank);
}

TEST_F(PolySynthState, TheMetersSilenceReadsTheSameBeforeAndAfterSound)
{
    const int32_t meter = parameters.at("Output Level");
    const std::string before = Display(meter);
    const float valueBefore = OutputLevel();
    Play(4); // the meter's first report: silence
    EXPECT_EQ(Display(meter), before);
    Chord(true);
    Play(30);
    EXPECT_NE(Display(meter), before);
    Chord(false);
    Play(150);
    // The meter's scale ends below the parameter's range: silence stays under it.
    PatchParameter_base* level = Named(L"Output Level");
    ASSERT_NE(level, nullptr);
    EXPECT_LT(level->GetValueAsDouble(FT_VALUE, 0, -1), 0.0);
    EXPECT_EQ(OutputLevel(), valueBefore);
    EXPECT_EQ(Display(meter), before) << "one value, one text";
}

// A state saved while the meter's level was still part of it: the level is read past, everything else
// is taken.
TEST_F(PolySynthState, AnOlderStateThatCarriesTheMetersLevelStillLoads)
{
    PatchParameter_base* level = Named(L"Output Level");
    PatchParameter_base* cutoff = Named(L"Filter Cutoff");
    ASSERT_NE(level, nullptr);
    ASSERT_NE(cutoff, nullptr);
    EXPECT_TRUE(level->IsPersistent()) << "a readout keeps its place among the host's parameters";
    EXPECT_FALSE(level->IsStoredInState());
    constexpr int32_t kFloatType = 6;
    CMemFile file(1024);
    {
        CArchive ar(&file, CArchive::store, 4096);
        ar << int32_t(852174) << int32_t(2) << level->Handle() << cutoff->Handle();
        ar << int32_t(1);
        WriteWString(ar, (*plugin)->PatchManager()->GetProgramName(0));
        for (auto [parameter, value] : {std::pair{level, 7.5f}, std::pair{cutoff, 3.0f}})
        {
            ar << kFloatType << int32_t(1) << value << parameter->automationId;
            WriteWString(ar, parameter->automationSysex);
        }
        ar.Close();
    }
    const std::vector<uint8_t> older(file.GetData(), file.GetData() + file.GetLength());

    MessageBoxSink::Clear();
    EXPECT_EQ(Restore(older, true), 1);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
    EXPECT_FLOAT_EQ((*plugin)->getParameter(parameters.at("Filter Cutoff")), 0.3f);
    Play(4);
    EXPECT_EQ(OutputLevel(), 0.0f) << "silence, not the level the state carried";
}

// What the audio side writes (an output pin feeding the parameter) is a readout; what a panel or a host
// sets is state, though both kinds share their parameter with a panel pin.
TEST(ReadoutParameters, ParametersTheAudioSideSetsAreNoStateAndPanelValuesAre)
{
    EnsureRegistered();
    const struct
    {
        const wchar_t* type;
        bool persistent;
    } cases[] = {
        {L"Peak Meter", false}, {L"LED Indicator", false}, {L"Volt Meter", false},
        {L"Slider", true},      {L"List Entry", true},     {L"Text Entry", true},
    };
    for (const auto& c : cases)
    {
        const Module_Info* type = ModuleRegistry::Instance().Find(c.type);
        ASSERT_NE(type, nullptr);
        const ParameterDescription* parameter = type->FindParameter(0);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ((parameter->flags & ParameterDescription::kPersistent) != 0, c.persistent)
            << std::string(c.type, c.type + std::wcslen(c.type));
    }
}
