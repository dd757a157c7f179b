// A copy of the plug-in bound by the resource tool and loaded as a host loads it, opened on one thread and
// played on another that never called it (the host's values set there, then blocks): the library keeps
// nothing of its own for that thread, so its first calls take no storage of the thread's from the
// loader's heap, allocate nothing and take no lock. (Built into the test program, the plug-in's thread-local
// objects sit in storage every thread gets at its start; only a library loaded at run time gets them from the
// heap at the thread's first use.)

#include "examples/poly_synth.h"
#include "shell/PluginTestSupport.h"
#include "support/AllocationCounter.h"
#include "tools/kvhost/PluginHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(KV_KVPACK_PATH) && defined(KV_PLUGIN_PATH)
namespace bound_copy_audio_thread
{
constexpr int32_t kBlock = 512;
// Sanitizer builds give each event record an allocation of its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kEventsRecycled = false;
#else
constexpr bool kEventsRecycled = true;
#endif

// The calling thread's block of the library's thread-local storage, null while it has none.
void* ThreadStorage(void* library)
{
    void* block = nullptr;
    return dlinfo(library, RTLD_DI_TLS_DATA, &block) == 0 ? block : nullptr;
}

struct FirstBlock
{
    void* storageBefore = nullptr;
    void* storageAfter = nullptr;
    int64_t allocations = -1;
    int64_t locks = -1;
    float peak = 0.0f;
};

TEST(BoundCopyAudioThread, AThreadThatNeverCalledThePlugInPlaysItsFirstBlockWithNothingOfItsOwn)
{
    ASSERT_TRUE(AllocationScope::IsCounting());
    const auto folder = std::filesystem::temp_directory_path() / ("kv-fresh-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path project = folder / "PolySynth.kv1";
    const std::filesystem::path copy = folder / "PolySynth.so";
    {
        plugin_test::EnsureRegistered();
        const std::vector<uint8_t> bytes = PolySynthProject(ModuleRegistry::Instance());
        std::ofstream(project, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::string bind = std::string("'") + KV_KVPACK_PATH + "' bind '" + KV_PLUGIN_PATH + "' '" +
                             project.string() + "' '" + copy.string() + "' >/dev/null";
    ASSERT_EQ(std::system(bind.c_str()), 0);

    {
        PluginHost host(copy.string());
        AEffect* effect = host.Effect();
        ASSERT_NE(effect, nullptr);
        void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library, nullptr);
        host.Dispatch(effOpen);
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host.Dispatch(effSetBlockSize, 0, kBlock);
        host.Dispatch(effMainsChanged, 0, 1);

        std::vector<std::vector<float>> out(size_t(std::max(effect->numOutputs, 1)),
                                            std::vector<float>(kBlock, 0.0f));
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        plugin_test::HostEvents chord({plugin_test::MidiEvent(0, 0x90, 60, 100),
                                       plugin_test::MidiEvent(17, 0x90, 64, 100),
                                       plugin_test::MidiEvent(300, 0x90, 67, 100)});
        FirstBlock first;
        std::thread audio(
            [&]
            {
                first.storageBefore = ThreadStorage(library);
                {
                    AllocationScope scope;
                    // Hosts also automate from their audio thread, ahead of the block.
                    for (int32_t i = 0; i < effect->numParams; ++i)
                        effect->setParameter(effect, i, effect->getParameter(effect, i));
                    host.Dispatch(effProcessEvents, 0, 0, chord.Get());
                    for (int b = 0; b < 4; ++b)
                    {
                        effect->processReplacing(effect, nullptr, pointers.data(), kBlock);
                        for (float s : out[0])
                            first.peak = std::max(first.peak, std::fabs(s));
                    }
                    first.allocations = scope.Count();
                    first.locks = scope.Locks();
                }
                first.storageAfter = ThreadStorage(library);
            });
        audio.join();
        EXPECT_EQ(first.storageBefore, nullptr);
        EXPECT_EQ(first.storageAfter, nullptr) << "the library's thread-local storage made for the thread";
        if (kEventsRecycled)
        {
            EXPECT_EQ(first.allocations, 0);
        }
        if (AllocationScope::CountsLocks())
        {
            EXPECT_EQ(first.locks, 0);
        }
        EXPECT_GT(first.peak, 0.0f) << "the chord played";
        host.Dispatch(effMainsChanged, 0, 0);
        host.Close();
        dlclose(library);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
} // namespace bound_copy_audio_thread
#endif
