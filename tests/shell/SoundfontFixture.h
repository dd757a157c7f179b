#pragma once
// A SoundFont module's plug-in drawn with the installed skins, where no message may
// come up; and the pixels its panel face shows.

#include "shell/HandTick.h"
#include "shell/PluginFixture.h"
#include "shell/VisualSearch.h"

#include "panel/SoundfontPanelFace.h"
#include "platform/win32/MessageBox.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace plugin_test
{
// `Fixture` is the plug-in fixture the test builds on.
template<class Fixture>
class SoundfontFixture : public WithInstalledSkins<Fixture>
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
        WithInstalledSkins<Fixture>::TearDown();
        ThawGuiTimer();
    }
};

// The face's pixels as the editor shows them now; empty unless the panel has one face.
inline std::vector<uint32_t> SoundfontFacePixels(kv_vst_editor& editor)
{
    std::vector<SoundfontPanelFace*> faces = FindVisuals<SoundfontPanelFace>(&editor.View());
    if (faces.size() != 1u)
        return {};
    const CRect face = faces[0]->GetRectInHostWindow();
    const WindowScript::Image image = WindowScript::Capture(editor.HostWindow());
    std::vector<uint32_t> pixels;
    for (int32_t y = face.top; y < face.bottom && y < image.height; ++y)
        for (int32_t x = face.left; x < face.right && x < image.width; ++x)
            pixels.push_back(image.At(x, y) & 0xFFFFFF);
    return pixels;
}

// The loudest sample of `key` held on `channel` for eight blocks; the note is then let go and dies away
// over `fadeBlocks` more.
inline float HeldNotePeak(PluginUnderTest& plugin, int32_t block, uint8_t channel, uint8_t key,
                          uint8_t velocity, int fadeBlocks)
{
    HostEvents on({MidiEvent(0, uint8_t(0x90 | channel), key, velocity)});
    plugin->processEvents(on.Get());
    float peak = 0.0f;
    for (int b = 0; b < 8; ++b)
    {
        const std::vector<std::vector<float>> out = plugin.Block(block, 0.0f);
        for (float s : out[0])
            peak = std::max(peak, std::abs(s));
    }
    HostEvents off({MidiEvent(0, uint8_t(0x80 | channel), key, 0)});
    plugin->processEvents(off.Get());
    for (int b = 0; b < fadeBlocks; ++b)
        plugin.Block(block, 0.0f);
    return peak;
}
} // namespace plugin_test
