// Debian's VST 2 plug-ins of every channel layout, embedded in a project by the project writer, bound into
// a plug-in file and played on its first start: an effect changes a test signal exactly as the same
// plug-in hosted directly does, a synth plays the notes it is sent.

#include "HostingTestSupport.h"
#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
namespace fs = std::filesystem;

constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 64;
constexpr int32_t kBlocks = 16;

struct Guest
{
    const char* what;
    const char* path;
    int32_t inputs;
    int32_t outputs;
    bool synth;
    bool deterministic = true;
};

std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The top container passes its audio inputs (and, for a synth, its MIDI input) to the guest, and the
// guest's outputs to its audio outputs; the guest's library travels inside the project.
std::vector<uint8_t> GuestProject(const Guest& guest)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvGu";
    writer.GetHeader().pluginFlags = guest.synth ? 1 : 0;
    auto* top = writer.AddContainer(writer.Root(), L"Guests");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto* module = writer.AddModule(top, L"VST Plugin", L"Guest");
    const std::wstring file = fs::path(guest.path).filename().wstring();
    writer.HostedPlugin(module).fileName = file;
    writer.AddEmbeddedFile(file, ReadFile(guest.path));
    if (guest.synth)
    {
        auto midi = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
        writer.Connect(midi.second, writer.PlugNamed(module, L"MIDI In"));
    }
    ProjectWriter::Plug* in = writer.PlugNamed(module, L"Signal in");
    for (int32_t i = 0; i < guest.inputs; ++i)
    {
        if (i > 0)
        {
            in = writer.AddRepeatedPlug(module, L"Signal in");
        }
        auto pair = writer.PairContainerIo(top, io, 0, DT_AUDIO, L"In " + std::to_wstring(i + 1));
        writer.Connect(pair.second, in);
    }
    ProjectWriter::Plug* out = writer.PlugNamed(module, L"Signal Out");
    for (int32_t i = 0; i < guest.outputs; ++i)
    {
        if (i > 0)
        {
            out = writer.AddRepeatedPlug(module, L"Signal Out");
        }
        auto pair = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Out " + std::to_wstring(i + 1));
        writer.Connect(out, pair.second);
    }
    return writer.Write();
}

// A different tone per channel, loud enough for every effect to act on.
std::vector<std::vector<float>> TestSignal(int32_t channels)
{
    std::vector<std::vector<float>> signal(size_t(channels), std::vector<float>(size_t(kBlock * kBlocks)));
    for (int32_t c = 0; c < channels; ++c)
    {
        for (size_t i = 0; i < signal[size_t(c)].size(); ++i)
        {
            const double t = double(i) / kRate;
            signal[size_t(c)][i] =
                float(0.6 * std::sin(2 * M_PI * (220.0 * (c + 1)) * t) + (i % 500 == 0 ? 0.3 : 0.0));
        }
    }
    return signal;
}

// Runs `frames` of every channel through `process` in host blocks.
template<typename Process>
std::vector<std::vector<float>> Render(Process process, const std::vector<std::vector<float>>& input,
                                       int32_t outputs)
{
    std::vector<std::vector<float>> output(size_t(outputs), std::vector<float>(size_t(kBlock * kBlocks)));
    for (int32_t b = 0; b < kBlocks; ++b)
    {
        std::vector<float*> ins;
        std::vector<float*> outs;
        std::vector<std::vector<float>> inCopy;
        for (const auto& channel : input)
        {
            inCopy.emplace_back(channel.begin() + b * kBlock, channel.begin() + (b + 1) * kBlock);
        }
        for (auto& channel : inCopy)
        {
            ins.push_back(channel.data());
        }
        for (auto& channel : output)
        {
            outs.push_back(channel.data() + b * kBlock);
        }
        process(ins.data(), outs.data(), b);
    }
    return output;
}

// A note from frame 10 of block 2 to frame 5 of block 10.
std::vector<VstMidiEvent> NoteEvents(int32_t block)
{
    if (block == 2)
    {
        return {MidiEvent(10, 0x90, 60, 100)};
    }
    if (block == 10)
    {
        return {MidiEvent(5, 0x80, 60, 0)};
    }
    return {};
}

// The plug-in hosted on its own, set up as the guest module sets it up.
std::vector<std::vector<float>> DirectRender(const Guest& guest, const std::vector<std::vector<float>>& input)
{
    TestPluginHost host;
    VstPluginLoader loader(&host);
    EXPECT_EQ(loader.Load(fs::path(guest.path).wstring()), 0);
    loader.SetSampleRate(kRate);
    loader.SetBlockSize(kBlock);
    loader.Resume();
    loader.SetSampleRate(kRate);
    loader.SetBlockSize(kBlock);
    AEffect* effect = loader.Effect();
    auto result = Render(
        [effect, &loader, &guest](float** ins, float** outs, int32_t block)
        {
            HostEvents events(guest.synth ? NoteEvents(block) : std::vector<VstMidiEvent>{});
            if (!events.events.empty())
            {
                loader.Dispatch(effProcessEvents, 0, 0, events.Get());
            }
            effect->processReplacing(effect, ins, outs, kBlock);
        },
        input, guest.outputs);
    loader.Suspend();
    return result;
}

// The guest embedded in a project, played by the plug-in file that carries it, on its first start.
std::vector<std::vector<float>> PlayOnFirstStart(const Guest& guest,
                                                 const std::vector<std::vector<float>>& input)
{
    MessageBoxSink::Clear();
    // Each bound file is a plug-in's first start: its embedded files are written out.
    ModuleRegistry::Instance().ClearModuleScanDone();
    BoundFile file(GuestProject(guest));
    PluginUnderTest plugin(file);
    if (plugin.Get() == nullptr)
    {
        ADD_FAILURE() << "the plug-in did not load";
        return {};
    }
    for (const MessageBoxRecord& shown : MessageBoxSink::Messages())
    {
        ADD_FAILURE() << WStringToUtf8(shown.text);
    }
    EXPECT_EQ(plugin->getAeffect()->numInputs, guest.inputs);
    EXPECT_EQ(plugin->getAeffect()->numOutputs, guest.outputs);
    plugin->setSampleRate(kRate);
    plugin->setBlockSize(kBlock);
    plugin->resume();
    auto played = Render(
        [&plugin, &guest](float** ins, float** outs, int32_t block)
        {
            HostEvents events(guest.synth ? NoteEvents(block) : std::vector<VstMidiEvent>{});
            if (!events.events.empty())
            {
                plugin->processEvents(events.Get());
            }
            plugin->processReplacing(ins, outs, kBlock);
        },
        input, guest.outputs);
    plugin->suspend();
    return played;
}

double Energy(const std::vector<float>& samples)
{
    double sum = 0;
    for (float s : samples)
    {
        sum += double(s) * s;
    }
    return sum;
}
} // namespace

TEST(GuestLayoutsProjectPlay, EffectsOfEveryLayoutChangeTheSignalAsTheirOwnHostingDoes)
{
    const Guest guests[] = {
        {"1 in, 1 out (zam)", "/usr/lib/vst/ZamTube-vst.so", 1, 1, false},
        {"1 in, 2 out (dpf)", "/usr/lib/vst/MaBitcrush-vst.so", 1, 2, false},
        {"2 in, 1 out (zam)", "/usr/lib/vst/ZamGate-vst.so", 2, 1, false},
        {"2 in, 2 out (dpf)", "/usr/lib/vst/3BandEQ-vst.so", 2, 2, false},
        {"2 in, 2 out (dragonfly)", "/usr/lib/lxvst/DragonflyEarlyReflections-vst.so", 2, 2, false},
        {"2 in, 2 out (lsp)", "/usr/lib/vst/lsp-plugins/gate-stereo.so", 2, 2, false},
        {"2 in, 6 out (dpf)", "/usr/lib/vst/3BandSplitter-vst.so", 2, 6, false},
    };
    for (const Guest& guest : guests)
    {
        SCOPED_TRACE(guest.what);
        const auto input = TestSignal(guest.inputs);
        const auto played = PlayOnFirstStart(guest, input);
        const auto direct = DirectRender(guest, input);
        ASSERT_EQ(played.size(), size_t(guest.outputs));
        for (int32_t c = 0; c < guest.outputs; ++c)
        {
            EXPECT_GT(Energy(played[size_t(c)]), 0.0) << "output " << c;
            EXPECT_NE(played[size_t(c)], input[size_t(std::min(c, guest.inputs - 1))]) << "output " << c;
            EXPECT_EQ(played[size_t(c)], direct[size_t(c)]) << "output " << c;
        }
    }
}

TEST(GuestLayoutsProjectPlay, SynthsWithoutInputsPlayTheNotesTheyAreSentAsTheirOwnHostingDoes)
{
    const Guest guests[] = {
        // A plucked string excited by noise: it sounds, but not sample for sample alike.
        {"0 in, 1 out (dpf Kars)", "/usr/lib/vst/Kars-vst.so", 0, 1, true, false},
        {"0 in, 1 out (dpf Nekobi)", "/usr/lib/vst/Nekobi-vst.so", 0, 1, true},
    };
    for (const Guest& guest : guests)
    {
        SCOPED_TRACE(guest.what);
        const auto played = PlayOnFirstStart(guest, {});
        const auto direct = DirectRender(guest, {});
        ASSERT_EQ(played.size(), 1u);
        const std::vector<float>& out = played[0];
        // Silent until the note's frame, sounding after it.
        const auto noteFrame = size_t(2 * kBlock + 10);
        EXPECT_EQ(Energy(std::vector<float>(out.begin(), out.begin() + std::ptrdiff_t(noteFrame))), 0.0);
        EXPECT_GT(Energy(std::vector<float>(out.begin() + std::ptrdiff_t(noteFrame), out.end())), 0.0);
        if (guest.deterministic)
        {
            EXPECT_EQ(out, direct[0]);
        }
    }
}
