#pragma once
// The poly-synth example's plug-in as its panel tests start it, over a fixture that loads plug-ins
// (PluginFixture, or the X11 editor's fixture built on it).

#include "examples/poly_synth.h"

#include "gui/EmbeddedSkin.h"
#include "gui/Skins.h"
#include "gui/VisualObject.h"
#include "platform/win32/Resources.h"
#include "shell/HandTick.h"
#include "shell/PluginFixture.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace poly_synth_panel
{
inline constexpr int32_t kBlock = 512;

template<class Base>
class PolySynthFixture : public Base
{
protected:
    // Loaded and started as a host starts it, drawn with the default skin the build installs beside the
    // plug-in (one folder above the test programs); or, given a copy of the plug-in bound elsewhere, that
    // copy with nothing but what it carries. The host parameters named.
    void LoadPolySynth(const std::string& boundCopy = {})
    {
        SkinManager::Instance().DeleteAll();
        if (boundCopy.empty())
        {
            SkinManager::Instance().SetRootFolder(
                std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().wstring());
        }
        else
        {
            // The skin manager reads a plug-in file's own skin once per process (a host loads each copy
            // as a library of its own): this process is handed what the copy carries.
            std::vector<uint8_t> bundle;
            std::vector<SkinFile> carried;
            if (LoadResourceFromFile(boundCopy, kSkinResourceType, kDefaultSkinResourceId, bundle))
                UnpackSkinFiles(bundle, carried);
            SkinManager::Instance().SetEmbeddedDefaultSkin(std::move(carried));
            handedSkin = true;
        }
        MessageBoxSink::Clear();
        plugin_test::EnsureRegistered();
        if (boundCopy.empty())
            this->LoadPlugin(PolySynthProject(ModuleRegistry::Instance()));
        else
            this->LoadPluginFile(boundCopy);
        if (::testing::Test::HasFatalFailure())
            return;
        KvVst* plugin = this->plugin->Get();
        plugin->setSampleRate(44100.0f);
        plugin->setBlockSize(kBlock);
        plugin->resume();
        this->plugin->Block(kBlock);
        AEffect* effect = this->effect;
        for (int32_t i = 0; i < effect->numParams; ++i)
        {
            char name[80] = {};
            effect->dispatcher(effect, effGetParamName, i, 0, name, 0);
            parameters[name] = i;
        }
    }
    // For an X11 editor fixture: a host window of the panel's size with its top at `y` on the screen, the
    // plug-in loaded and its editor opened in it.
    void OpenInHostWindow(int y, const std::string& boundCopy = {})
    {
        this->OpenHostWindow(true, 4, y, kPolySynthPanelWidth, kPolySynthPanelHeight);
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
            return;
        LoadPolySynth(boundCopy);
        if (::testing::Test::HasFatalFailure())
            return;
        this->OpenEditor();
    }
    void TearDown() override
    {
        Base::TearDown();
        plugin_test::ForgetSkins();
        if (handedSkin)
            SkinManager::Instance().SetEmbeddedDefaultSkin({});
    }

    std::string Display(int32_t index)
    {
        char text[80] = {};
        this->effect->dispatcher(this->effect, effGetParamDisplay, index, 0, text, 0);
        return text;
    }
    // The level of the first output over that many blocks.
    double Level(int blocks = 6)
    {
        double sum = 0.0;
        size_t count = 0;
        for (int b = 0; b < blocks; ++b)
        {
            const std::vector<std::vector<float>> out = this->plugin->Block(kBlock, 0.0f);
            for (float s : out[0])
            {
                sum += double(s) * s;
                ++count;
            }
        }
        return std::sqrt(sum / double(count));
    }
    // The level of a note the host holds, after its attack; the note is let go and dies away after.
    double NoteLevel()
    {
        plugin_test::HostEvents on({plugin_test::MidiEvent(0, 0x90, 57, 100)});
        (*this->plugin)->processEvents(on.Get());
        Level(10);
        const double level = Level(20);
        plugin_test::HostEvents off({plugin_test::MidiEvent(0, 0x80, 57, 0)});
        (*this->plugin)->processEvents(off.Get());
        Level(40);
        return level;
    }

    // The C major chord a host holds, and lets go.
    void Chord(bool on)
    {
        std::vector<VstMidiEvent> events;
        for (uint8_t key : {60, 64, 67})
            events.push_back(plugin_test::MidiEvent(0, on ? 0x90 : 0x80, key, on ? 100 : 0));
        plugin_test::HostEvents list(events);
        (*this->plugin)->processEvents(list.Get());
    }
    // Blocks, each with a tick of the GUI timer and the host's idle call after it, so that what the audio
    // side sends the GUI side arrives; answers the highest sample of the first output.
    float Play(int blocks)
    {
        float highest = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            const std::vector<std::vector<float>> out = this->plugin->Block(kBlock, 0.0f);
            for (float s : out[0])
                highest = std::max(highest, s);
            if (!plugin_test::TickByHand())
                break;
            this->effect->dispatcher(this->effect, effEditIdle, 0, 0, nullptr, 0);
        }
        return highest;
    }

    // The control of type T that the open editor's panel shows for the module of that title: found
    // where the panel placed it, inside the visuals that show the module.
    template<class T>
    T* ControlOf(const std::wstring& title)
    {
        CUG* module = FindTitled((*this->plugin)->App().GetDocument()->GetTopContainer(), title);
        EXPECT_NE(module, nullptr) << "no module titled " << std::string(title.begin(), title.end());
        if (module == nullptr || this->editor == nullptr)
            return nullptr;
        return FindInside<T>(&this->editor->View(), reinterpret_cast<intptr_t>(dynamic_cast<void*>(module)),
                             false);
    }

    std::map<std::string, int32_t> parameters;
    bool handedSkin = false; // the skin of a bound copy was handed to the skin manager

private:
    template<class T>
    static T* FindInside(CVisualOb* visual, intptr_t module, bool inside)
    {
        inside = inside || visual->Shows(module);
        if (auto* found = dynamic_cast<T*>(visual); found != nullptr && inside)
            return found;
        for (CVisualOb* child : visual->Children())
        {
            if (T* found = FindInside<T>(child, module, inside))
                return found;
        }
        return nullptr;
    }
};
// The peak meter's display for a highest sample: 50 dB per decade of twice the peak, 0 dB at full
// display (a peak of 0.5), as the host parameter "Output Level" shows it.
inline double MeterDisplay(double peak)
{
    return std::clamp((50.0 * std::log10(2.0 * peak) + 100.0) / 100.0, 0.0, 1.0);
}

// The lit segments of the default skin's bar graph inside `r`, read along its middle row through
// `pixel` (x, y -> 0x00RRGGBB): a lit segment is a run of bright pixels, an unlit one stays dim.
template<class Pixel>
int32_t LitSegments(const Pixel& pixel, const CRect& r)
{
    int32_t lit = 0;
    bool inside = false;
    const int32_t y = (r.top + r.bottom) / 2;
    for (int32_t x = r.left; x < r.right; ++x)
    {
        const uint32_t p = pixel(x, y);
        const uint32_t brightest = std::max({(p >> 16) & 0xFFu, (p >> 8) & 0xFFu, p & 0xFFu});
        const bool bright = brightest > 0xB0u;
        lit += bright && !inside ? 1 : 0;
        inside = bright;
    }
    return lit;
}
} // namespace poly_synth_panel
