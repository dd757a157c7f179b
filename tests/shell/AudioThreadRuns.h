#pragma once
// Set-up shared by the tests that hold the host's audio thread to no allocation: event bursts, a plug-in
// opened as a host opens it, and blocks played on a fresh thread under an allocation count.

#include "shell/PluginTestSupport.h"
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Named, not anonymous: the test sources compile in batches.
namespace audio_thread
{
// Which controller numbers a burst sends.
enum class Controllers
{
    kNoBankSelect, // 1 ... 31: a bank select would leave a font's only bank
    kEvery,        // 0 ... 127, registered and non-registered parameter numbers among them
};

// `count` events over one block of `frames`: notes struck and released all over the keyboard,
// controllers, bends and both kinds of pressure. `variant` shifts the mix, so bursts of one test differ.
inline std::vector<VstMidiEvent> MidiBurst(int32_t count, int32_t frames, int32_t variant,
                                           Controllers controllers)
{
    using plugin_test::MidiEvent;
    std::vector<VstMidiEvent> burst;
    for (int32_t n = 0; n < count; ++n)
    {
        const int32_t delta = n * frames / count;
        const auto key = static_cast<uint8_t>(24 + (7 * n + 13 * variant) % 84);
        const auto low = static_cast<uint8_t>(n & 0x7F);
        switch ((n + variant) % 7)
        {
            case 0:
            case 1:
                burst.push_back(MidiEvent(delta, 0x90, key, static_cast<uint8_t>(1 + n % 127)));
                break;
            case 2:
                burst.push_back(MidiEvent(delta, 0x80, key, 0));
                break;
            case 3:
            {
                const int32_t number = controllers == Controllers::kNoBankSelect
                                           ? 1 + (n / 7 + variant) % 31
                                           : (n / 7 + 31 * variant) % 128;
                burst.push_back(MidiEvent(delta, 0xB0, static_cast<uint8_t>(number),
                                          static_cast<uint8_t>((n * 5 + variant) & 0x7F)));
                break;
            }
            case 4:
                burst.push_back(MidiEvent(delta, 0xE0, low, static_cast<uint8_t>(32 + n % 64)));
                break;
            case 5:
                burst.push_back(MidiEvent(delta, 0xD0, low, 0));
                break;
            default:
                burst.push_back(MidiEvent(delta, 0xA0, key, low));
                break;
        }
    }
    return burst;
}

// The bound file opened by `host` as a host opens a plug-in, started at `rate` with blocks of `frames`.
// Null when the plug-in reports that it failed to load.
inline std::unique_ptr<KvVst> Start(const plugin_test::BoundFile& file, audioMasterCallback host, float rate,
                                    int32_t frames)
{
    SetModuleFilePath(std::filesystem::path(file.Path()).wstring());
    bool failed = false;
    auto plugin = std::make_unique<KvVst>(host, failed);
    if (failed)
        return nullptr;
    AEffect* effect = plugin->getAeffect();
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, rate);
    effect->dispatcher(effect, effSetBlockSize, 0, frames, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    return plugin;
}

// What the audio thread did, counted from its first block to its last.
struct Counted
{
    int64_t allocations = -1;
    int64_t frees = -1;
    int64_t locks = -1;
    float peak = 0.0f; // of the first output over every block
};

// `blocks` blocks of `frames` on a fresh thread, as a host's audio thread is; `before(n)` runs on it ahead
// of block n and ends the run early by answering false.
inline Counted RunBlocks(KvVst& plugin, int32_t frames, int32_t blocks,
                         const std::function<bool(int32_t)>& before)
{
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    float* outputs[] = {left.data(), right.data()};
    Counted run;
    std::thread audio(
        [&]
        {
            AllocationScope scope;
            for (int32_t n = 0; n < blocks && before(n); ++n)
            {
                plugin.processReplacing(nullptr, outputs, frames);
                for (float s : left)
                    run.peak = std::max(run.peak, std::abs(s));
            }
            run.allocations = scope.Count();
            run.frees = scope.Frees();
            run.locks = scope.Locks();
        });
    audio.join();
    return run;
}
} // namespace audio_thread
