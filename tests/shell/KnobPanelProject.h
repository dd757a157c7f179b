#pragma once
// A panel knob bound to a host parameter, shared by the tests that drive it headless and through a
// real X11 window.

#include "shell/GainPatch.h"
#include "shell/PluginTestSupport.h"
#include "shell/VisualSearch.h"
#include "support/ModuleSearch.h"

#include "document/CContainer.h"
#include "document/CUG2.h"
#include "gui/VisualObject.h"
#include "panel/CMyBmpCtrl3.h"
#include "platform/gfx/PngCoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <string>
#include <vector>

namespace knob_panel
{
constexpr int32_t kKnobSide = 16;
constexpr uint32_t kKnobColour = 0x00C08040u;
constexpr uint32_t kBackgroundColour = 0x00203040u;

inline std::vector<uint8_t> SolidPng(int32_t width, int32_t height, uint32_t colour)
{
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), colour);
    std::vector<uint8_t> png;
    EXPECT_TRUE(EncodePngMemory(width, height, pixels.data(), png));
    return png;
}

// A tiled background and a knob strip of four frames dragged vertically, by default the one the "Knob"
// appearance draws.
inline ProjectWriter::Skin KnobSkin(const std::wstring& knobImage = L"knob_med")
{
    ProjectWriter::SkinImage knob;
    knob.name = knobImage;
    knob.png = SolidPng(kKnobSide, kKnobSide * 4, kKnobColour);
    knob.frameWidth = kKnobSide;
    knob.frameHeight = kKnobSide;
    knob.lastFrame = 3;
    knob.mouseResponse = CMyBmpCtrl3::kVertical;
    ProjectWriter::SkinImage background;
    background.name = L"background";
    background.png = SolidPng(16, 16, kBackgroundColour);
    background.frameWidth = 16;
    background.frameHeight = 16;
    background.mouseResponse = 0; // tiled
    ProjectWriter::Skin skin;
    skin.name = L"default";
    skin.images = {background, knob};
    return skin;
}

// Tone -> VCA (linear) -> output; a "Slider" (0 .. 10) shown as a knob with its readout feeds the
// VCA's volume; optionally a patch automator module in the same container, which the host's MIDI
// reaches.
inline std::vector<uint8_t> KnobProject(bool automator)
{
    plugin_test::EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvPk";
    writer.GetHeader().programCount = 2;
    writer.GetHeader().skins.push_back(KnobSkin());
    const GainPatch patch = AddGainPatch(writer);
    writer.SetPlugDefault(writer.PlugNamed(patch.slider, L"Appearance"), L"3"); // knob
    writer.SetPanelRect(patch.slider, 40, 40, 140, 140);
    if (automator)
    {
        auto* patchAutomator = writer.AddModule(patch.top, L"KV Patch Automator", L"Patch Automator");
        auto midiIn = writer.PairContainerIo(patch.top, patch.io, 0, DT_MIDI, L"MIDI In");
        writer.Connect(midiIn.second, writer.PlugNamed(patchAutomator, L"MIDI In"));
    }
    return writer.Write();
}

inline double Rms(const std::vector<float>& samples)
{
    double sum = 0.0;
    for (float s : samples)
    {
        sum += double(s) * s;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

// The one panel object of the module titled `title` in `top` or below, as a T; null when there is no such
// module, it shows no object or several, or the object is no T.
template<class T>
T* SoleVisualOf(CContainer* top, const wchar_t* title)
{
    auto* module = dynamic_cast<CUG2*>(FindTitled(top, title));
    EXPECT_NE(module, nullptr) << "no module titled " << std::string(title, title + std::wcslen(title));
    if (module == nullptr || module->Visuals().size() != 1)
    {
        return nullptr;
    }
    return dynamic_cast<T*>(module->Visuals()[0]);
}
} // namespace knob_panel
