// Meters and lights fed by the DSP side of a loaded plug-in: what the modules measure reaches their host
// parameters and the panel, with the editor closed or open. The poly-synth example's peak meter follows
// a held chord; an LED, a peak meter and a volt meter follow a held gate.

#include "shell/PolySynthPanel.h"

#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyTextLabel.h"
#include "panel/ReferenceImage.h"
#include "platform/windows/Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace plugin_test;
using poly_synth_panel::LitSegments;
using poly_synth_panel::MeterDisplay;

namespace
{
class PolySynthMeter : public poly_synth_panel::PolySynthFixture<PluginFixture<>>
{
protected:
    void SetUp() override { LoadPolySynth(); }
    void OpenEditor()
    {
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        ASSERT_NE(editor, nullptr);
    }
    float OutputLevel() { return (*plugin)->getParameter(parameters.at("Output Level")); }
};
} // namespace

TEST_F(PolySynthMeter, AHeldChordMovesOutputLevelWithTheEditorClosed)
{
    ASSERT_EQ(OutputLevel(), 0.0f) << "silence shows nothing";
    Chord(true);
    Play(30); // the attack and the decay to the sustain level
    // Six readings a second: a second holds several, each the peak of its sixth of a second.
    const float highest = Play(86);
    EXPECT_NEAR(OutputLevel(), MeterDisplay(highest), 0.03) << "the peak " << highest << " in decibels";
    EXPECT_GT(OutputLevel(), 0.8f);
    Chord(false);
    Play(150); // the release, then the display falls by half its height a reading
    EXPECT_EQ(OutputLevel(), 0.0f) << "the meter falls back once the chord has gone";
}

TEST_F(PolySynthMeter, AHeldChordLightsTheMetersSegmentsInTheEditor)
{
    OpenEditor();
    CMyBmpCtrl3* meter = ControlOf<CMyBmpCtrl3>(L"Output Level");
    ASSERT_NE(meter, nullptr);
    const CRect r = meter->GetRectInHostWindow();
    auto lit = [&]
    {
        const WindowScript::Image image = WindowScript::Capture(editor->HostWindow());
        return LitSegments([&image](int32_t x, int32_t y) { return image.At(x, y); }, r);
    };
    Play(4);
    EXPECT_EQ(lit(), 0) << "dark before a note";

    Chord(true);
    Play(30);
    const float highest = Play(86);
    const float level = OutputLevel();
    EXPECT_NEAR(level, MeterDisplay(highest), 0.03);
    EXPECT_FLOAT_EQ(meter->GetPosition(), level) << "the bar shows what the host sees";
    // Twenty segments for the whole height.
    EXPECT_NEAR(lit(), level * 20.0f, 1.0f);
    EXPECT_GE(lit(), 16);
    const WindowScript::Image image = WindowScript::Capture(editor->HostWindow());
    WindowScript::Image bar{r.Width(), r.Height(), {}};
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            bar.pixels.push_back(image.At(x, y));
    EXPECT_TRUE(reference_image::Matches(bar, "poly_synth_meter_lit"));

    Chord(false);
    Play(150);
    EXPECT_EQ(lit(), 0) << "dark again once the chord has gone";
}

namespace
{
// A held key's gate (10 V) into an LED, a peak meter and a volt meter.
std::vector<uint8_t> GateMetersProject()
{
    ProjectWriter writer(ModuleRegistry::Instance());
    ProjectWriter::Header& header = writer.GetHeader();
    header.title = L"Gate Meters";
    header.pluginFlags = 1;
    header.programCount = 1;
    header.editorWidth = 300;
    header.editorHeight = 120;
    auto* top = writer.AddContainer(writer.Root(), L"Gate Meters");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.AddModule(top, L"KV Patch Automator", L"Patch Automator");
    auto* keys = writer.AddModule(top, L"Midi to CV", L"Keys");
    writer.Connect(midiIn.second, writer.PlugNamed(keys, L"MIDI In"));
    int32_t row = 0;
    for (const wchar_t* type : {L"LED Indicator", L"Peak Meter", L"Volt Meter"})
    {
        auto* meter = writer.AddModule(top, type, type);
        writer.SetPanelRect(meter, 8, 8 + row * 36, 200, 36 + row * 36);
        writer.Connect(writer.PlugNamed(keys, L"Gate"), writer.PlugNamed(meter, L"Signal in"));
        ++row;
    }
    return writer.Write();
}

class GateMeters : public poly_synth_panel::PolySynthFixture<PluginFixture<>>
{
protected:
    void SetUp() override
    {
        UseInstalledSkins();
        EnsureRegistered();
        LoadPlugin(GateMetersProject());
        if (HasFatalFailure())
            return;
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(poly_synth_panel::kBlock);
        (*plugin)->resume();
        for (int32_t i = 0; i < effect->numParams; ++i)
        {
            char name[80] = {};
            effect->dispatcher(effect, effGetParamName, i, 0, name, 0);
            parameters[name] = i;
        }
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        ASSERT_NE(editor, nullptr);
    }
    void Key(bool down)
    {
        HostEvents events({MidiEvent(0, down ? 0x90 : 0x80, 60, down ? 100 : 0)});
        (*plugin)->processEvents(events.Get());
    }
    struct Shown
    {
        float led, peak, volts;
        float ledWidget, peakWidget;
        std::wstring voltsText;
    };
    // The volt meter's readout: its label on black, beside the label of its title.
    CMyTextLabel* Readout()
    {
        CUG* module = FindTitled((*plugin)->App().GetDocument()->GetTopContainer(), L"Volt Meter");
        const auto shows = reinterpret_cast<intptr_t>(dynamic_cast<void*>(module));
        CMyTextLabel* found = nullptr;
        std::function<void(CVisualOb*, bool)> walk = [&](CVisualOb* visual, bool inside)
        {
            inside = inside || visual->Shows(shows);
            auto* label = dynamic_cast<CMyTextLabel*>(visual);
            if (inside && label != nullptr && label->GetText() != L"Volt Meter")
                found = label;
            for (CVisualOb* child : visual->Children())
                walk(child, inside);
        };
        walk(&editor->View(), false);
        return found;
    }
    Shown Read()
    {
        auto value = [this](const char* name) { return (*plugin)->getParameter(parameters.at(name)); };
        CMyBmpCtrl3* led = ControlOf<CMyBmpCtrl3>(L"LED Indicator");
        CMyBmpCtrl3* peak = ControlOf<CMyBmpCtrl3>(L"Peak Meter");
        CMyTextLabel* volts = Readout();
        EXPECT_TRUE(led != nullptr && peak != nullptr && volts != nullptr) << "each module shows its widget";
        return {value("LED Indicator"),
                value("Peak Meter"),
                value("Volt Meter"),
                led ? led->GetPosition() : -1.0f,
                peak ? peak->GetPosition() : -1.0f,
                volts ? volts->GetText() : L"?"};
    }
};
} // namespace

// The gate is 10 V while the key is held: above the LED's threshold, the peak meter's top and the volt
// meter's 10 V.
TEST_F(GateMeters, AHeldGateLightsTheLedFillsThePeakMeterAndReadsTenVolts)
{
    Play(4);
    const Shown before = Read();
    EXPECT_EQ(before.led, 0.0f);
    EXPECT_EQ(before.ledWidget, 0.0f);
    EXPECT_EQ(before.peak, 0.0f);

    Key(true);
    Play(120); // the volt meter reads twice a second and settles slowly
    const Shown held = Read();
    EXPECT_EQ(held.led, 1.0f) << "lit";
    EXPECT_EQ(held.ledWidget, 1.0f);
    EXPECT_EQ(held.peak, 1.0f) << "a 10 V peak is past the top of the scale";
    EXPECT_EQ(held.peakWidget, 1.0f);
    EXPECT_NEAR(held.volts, 1.0f, 1e-3) << "10 V of a 0 to 10 V range";
    EXPECT_EQ(held.voltsText, L"10");

    Key(false);
    Play(200);
    const Shown released = Read();
    EXPECT_EQ(released.led, 0.0f) << "dark once the gate has gone";
    EXPECT_EQ(released.ledWidget, 0.0f);
    EXPECT_EQ(released.peak, 0.0f);
    EXPECT_NEAR(released.volts, 0.0f, 1e-3);
    EXPECT_EQ(released.voltsText, L"0");
}
