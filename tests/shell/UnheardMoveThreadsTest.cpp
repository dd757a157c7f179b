// The user's move of a knob that the host has not heard yet, against what the host does meanwhile: it
// changes the program or restores a state (the move belongs to the program it was made in, and the host's
// writes after the change stand), or it writes its lane before every block until it hears the move, as
// Ardour's Latch does (the move stands, however the host's write and the move interleave).
//
// The knob is the gain patch's "Level" slider (0 .. 10) in its knob appearance, two programs; an arrow
// key steps it by a hundredth. The host's blocks run on threads of its processing.

#include "shell/ArdourHost.h"
#include "shell/PluginFixture.h"
#include "shell/SliderAppearanceProject.h"
#include "shell/VisualSearch.h"

#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyEdit.h"
#include "platform/windows/Window.h"
#include "presets/PatchParameter_base.h"
#include "presets/UserEdit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace plugin_test;

namespace
{
constexpr int32_t kUnheardBlock = 64;
constexpr int32_t kKnobAppearance = 3;

class UnheardMoveThreads : public WithInstalledSkins<PluginFixture<>>
{
protected:
    void TearDown() override
    {
        StopBlocks();
        WithInstalledSkins<PluginFixture<>>::TearDown();
    }

    // Loaded by a host of that name, started, the knob at `normalised` in both programs, the editor open.
    void Start(const char* product, float normalised)
    {
        HostProductForNextPlugins() = product;
        LoadPlugin(slider_appearance::SliderProject(kKnobAppearance));
        HostProductForNextPlugins().clear();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(effect->numParams, 1);
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(kUnheardBlock);
        (*plugin)->resume();
        for (const int32_t program : {1, 0})
        {
            effect->dispatcher(effect, effSetProgram, 0, program, nullptr, 0);
            effect->setParameter(effect, 0, normalised);
        }
        (*plugin)->SetGestureClock([this] { return gestureMs.load(); });
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        ASSERT_NE(editor, nullptr);
    }
    // The knob takes the keys: reached from its readout with Shift+Tab.
    void FocusKnob()
    {
        auto* readout = FindVisual<CMyEdit>(&editor->View());
        ASSERT_NE(readout, nullptr);
        const CRect r = readout->GetRectInHostWindow();
        WindowScript::MouseDown(editor->HostWindow(), r.left + 4, r.top + 4);
        WindowScript::MouseUp(editor->HostWindow(), r.left + 4, r.top + 4);
        ASSERT_EQ(HostKey(effect, 0, VKEY_TAB, MODIFIER_SHIFT), 1);
        ASSERT_NE(dynamic_cast<CMyBmpCtrl3*>(CVisualOb::GetFocused()), nullptr) << "the knob has the focus";
    }
    void CloseEditor()
    {
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        editor = nullptr;
    }

    // The host's blocks, one after another on a thread of their own, each inside its processing;
    // `beforeBlock` runs before each (a host writing its lanes).
    void StartBlocks(std::function<void()> beforeBlock = {})
    {
        stopBlocks = false;
        blockThread = std::thread(
            [this, beforeBlock]
            {
                while (!stopBlocks.load())
                {
                    if (beforeBlock)
                        beforeBlock();
                    InHostProcessing() = true;
                    plugin->Block(kUnheardBlock, 0.0f);
                    InHostProcessing() = false;
                    blocks.fetch_add(1);
                    std::this_thread::yield();
                }
            });
        WaitForBlocks(2);
    }
    // One of the host's blocks, on a thread of the host's processing.
    void Block()
    {
        std::thread processing(
            [&]
            {
                InHostProcessing() = true;
                plugin->Block(kUnheardBlock, 0.0f);
                InHostProcessing() = false;
            });
        processing.join();
    }
    void StopBlocks()
    {
        stopBlocks = true;
        if (blockThread.joinable())
            blockThread.join();
    }
    // Waits until `count` more blocks have run.
    void WaitForBlocks(int64_t count)
    {
        const int64_t until = blocks.load() + count;
        Await([&] { return blocks.load() >= until; }, "the host's blocks");
    }
    // Waits until `done` holds, yielding to the host's threads; the limit only keeps a broken run from
    // hanging.
    template<class Done>
    void Await(Done&& done, const char* what)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > limit)
            {
                ADD_FAILURE() << "never: " << what;
                return;
            }
            std::this_thread::yield();
        }
    }

    std::vector<HostRecord::GestureCall> Calls()
    {
        const std::lock_guard<std::mutex> lock(plugin->host.mutex);
        return plugin->host.gestures;
    }
    std::vector<uint8_t> Chunk(bool program)
    {
        void* data = nullptr;
        const VstIntPtr size = effect->dispatcher(effect, effGetChunk, program ? 1 : 0, 0, &data, 0);
        EXPECT_GT(size, 0);
        return {static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size};
    }

    std::atomic<int64_t> gestureMs{0};
    std::atomic<int64_t> blocks{0};
    std::atomic<bool> stopBlocks{false};
    std::thread blockThread;
};
} // namespace

// The user moves the knob in program 0, and before the host has heard it, the host chooses program 1 or
// restores a state (a bank chunk, a program chunk), then writes 0.20. Ardour's blocks carry the gestures;
// MusE takes them at its GUI thread's next call, here after an edit made on the plug-in's own thread (a
// dialog left open with the editor closed). The move is told before the change or not at all, never as
// automation of what the host chose since; the host's value stands, and the gestures stay balanced where
// the host takes them.
TEST_F(UnheardMoveThreads, AProgramChangeOrARestoreEndsWhatWaitsForTheHostAndItsWritesStand)
{
    enum Between
    {
        kProgramChange,
        kBankRestore,
        kProgramRestore,
    };
    for (const char* product : {"Ardour", "MusE Sequencer"})
    {
        const bool ardour = std::string(product) == "Ardour";
        for (const Between between : {kProgramChange, kBankRestore, kProgramRestore})
        {
            SCOPED_TRACE(std::string(product) + (between == kProgramChange ? ", program change"
                                                 : between == kBankRestore ? ", bank restored"
                                                                           : ", program restored"));
            Start(product, 0.5f);
            ASSERT_FALSE(HasFatalFailure());
            const std::vector<uint8_t> saved = Chunk(between == kProgramRestore);
            // The host processes: the next block is the one after the change.
            Block();
            const size_t before = Calls().size();
            // What the host reads back while it is told of each move: the program and the value it was
            // made in, when the move is told before the change.
            std::vector<std::pair<int32_t, float>> toldIn;
            {
                const std::lock_guard<std::mutex> lock(plugin->host.mutex);
                plugin->host.onGesture = [&](const HostRecord::GestureCall& call)
                {
                    if (call.opcode == audioMasterAutomate)
                        toldIn.emplace_back((*plugin)->getProgram(), effect->getParameter(effect, 0));
                };
            }
            if (ardour)
            {
                FocusKnob();
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_EQ(HostKey(effect, 0, VKEY_UP), 1);
            }
            else
            {
                CloseEditor();
                std::thread service(
                    [&]
                    {
                        AsTheUser(
                            [&]
                            {
                                auto* adapter = dynamic_cast<param_info_new*>((*plugin)->Parameters()[0]);
                                ASSERT_NE(adapter, nullptr);
                                const UserEdit::Scope edit;
                                const float level = 5.1f;
                                adapter->Parameter()->SetField(FT_VALUE, &level, 4, 0, -1);
                            });
                    });
                service.join();
            }
            ASSERT_FLOAT_EQ(effect->getParameter(effect, 0), 0.51f) << "the user's move";
            ASSERT_EQ(Calls().size(), before) << "not heard yet";

            if (between == kProgramChange)
                effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0);
            else
                ASSERT_EQ(effect->dispatcher(effect, effSetChunk, between == kProgramRestore ? 1 : 0,
                                             VstIntPtr(saved.size()), const_cast<uint8_t*>(saved.data()), 0),
                          1);
            effect->setParameter(effect, 0, 0.2f);
            EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.2f) << "the host's write stands at once";

            // The host goes on: blocks, its GUI thread's calls, time for a one-step gesture's hold to end.
            for (int round = 0; round < 8; ++round)
            {
                Block();
                Block();
                effect->dispatcher(effect, editor != nullptr ? effEditIdle : effGetProgram, 0, 0, nullptr, 0);
                gestureMs += 60;
            }
            EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.2f) << "and for good";
            const std::vector<HostRecord::GestureCall> calls = Calls();
            {
                const std::lock_guard<std::mutex> lock(plugin->host.mutex);
                plugin->host.onGesture = nullptr;
                // Told before the change (MusE's GUI thread may make it inside the call, before the
                // change), or not at all.
                for (const auto& [program, value] : toldIn)
                {
                    EXPECT_EQ(program, 0) << "a move told as the new program's";
                    EXPECT_FLOAT_EQ(value, 0.51f) << "a move told after the change";
                }
            }
            for (size_t i = before; i < calls.size(); ++i)
            {
                EXPECT_EQ(calls[i].inProcessing, ardour) << "where the host takes the gesture";
            }
            const std::string imbalance =
                GestureImbalance({calls.begin() + std::ptrdiff_t(before), calls.end()});
            EXPECT_TRUE(imbalance.empty()) << imbalance;

            if (between == kProgramChange)
            {
                effect->dispatcher(effect, effSetProgram, 0, 0, nullptr, 0);
                EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.51f) << "the move stays in its program";
            }
            if (editor != nullptr)
                CloseEditor();
            plugin.reset();
            file.reset();
            if (HasFailure())
                return;
        }
    }
}

// Ardour's Latch: the host writes the lane's 0.30 before every block until it hears the user's move, then
// writes nothing more. The user steps the focused knob with an arrow key at any moment of that: the value
// the host reads back is the one it recorded, the user's 0.29 or 0.31, never the lane's. Every other trial
// the key comes while a lane write has looked for an unheard move and not yet stored its value (the test
// hook holds it there), where the move and the write used to cross; the other trials fall where they may.
TEST_F(UnheardMoveThreads, ArdoursLatchRecordsTheUsersStepAndReadsItBackInEveryTrial)
{
    constexpr int kTrials = 1000;
    constexpr float kLane = 0.30f;
    Start("Ardour", kLane);
    ASSERT_FALSE(HasFatalFailure());
    FocusKnob();
    ASSERT_FALSE(HasFatalFailure());

    std::atomic<bool> latched{false};
    std::atomic<float> recorded{-1.0f};
    std::atomic<int32_t> ends{0};
    {
        const std::lock_guard<std::mutex> lock(plugin->host.mutex);
        plugin->host.onGesture = [&](const HostRecord::GestureCall& call)
        {
            if (call.opcode == audioMasterAutomate && !latched.load())
            {
                recorded.store(call.value);
                latched.store(true);
            }
            if (call.opcode == audioMasterEndEdit)
                ends.fetch_add(1);
        };
    }
    // The hook holds one armed lane write between its look and its store while the user's key goes in.
    std::mutex windowMutex;
    std::condition_variable window;
    bool armed = false;
    bool inWindow = false;
    bool keyDone = false;
    (*plugin)->SetHostWriteHook(
        [&](int32_t)
        {
            std::unique_lock<std::mutex> lock(windowMutex);
            if (!armed)
                return;
            armed = false;
            inWindow = true;
            window.notify_all();
            window.wait_for(lock, std::chrono::seconds(60), [&] { return keyDone; });
        });
    StartBlocks(
        [&]
        {
            if (!latched.load())
                effect->setParameter(effect, 0, kLane);
        });

    int32_t lost = 0;
    std::string first;
    for (int trial = 0; trial < kTrials; ++trial)
    {
        // The lane plays again: the host's write stands, and the document has taken it.
        latched = false;
        WaitForBlocks(2);
        char text[KvVst::kParameterTextBytes] = {};
        effect->dispatcher(effect, effGetParamDisplay, 0, 0, text, 0.0f);
        ASSERT_FLOAT_EQ(effect->getParameter(effect, 0), kLane) << "trial " << trial;

        const bool hooked = trial % 2 == 0;
        if (hooked)
        {
            std::unique_lock<std::mutex> lock(windowMutex);
            armed = true;
            keyDone = false;
            inWindow = false;
            ASSERT_TRUE(window.wait_for(lock, std::chrono::seconds(60), [&] { return inWindow; }))
                << "a lane write reached the hook";
        }
        const int32_t endsBefore = ends.load();
        ASSERT_EQ(HostKey(effect, 0, trial % 4 < 2 ? VKEY_UP : VKEY_DOWN), 1);
        if (hooked)
        {
            const std::lock_guard<std::mutex> lock(windowMutex);
            keyDone = true;
            window.notify_all();
        }
        Await([&] { return latched.load(); }, "the host heard the move");
        const float heard = recorded.load();
        ASSERT_NEAR(std::fabs(heard - kLane), 0.01f, 1e-4) << "a step from the lane's value, trial " << trial;
        // No lane write comes any more; the blocks and the GUI side take what stands.
        WaitForBlocks(2);
        effect->dispatcher(effect, effGetParamDisplay, 0, 0, text, 0.0f);
        const float readBack = effect->getParameter(effect, 0);
        if (readBack != heard)
        {
            ++lost;
            if (first.empty())
                first = "trial " + std::to_string(trial) + (hooked ? " (held write)" : "") + ": recorded " +
                        std::to_string(heard) + ", read back " + std::to_string(readBack);
        }
        // The one-step gesture ends once held long enough and across a block.
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        gestureMs += 200;
        Await(
            [&]
            {
                effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
                return ends.load() > endsBefore;
            },
            "the gesture ended");
    }
    StopBlocks();
    EXPECT_EQ(lost, 0) << "of " << kTrials << " trials; first: " << first;
    {
        const std::lock_guard<std::mutex> lock(plugin->host.mutex);
        plugin->host.onGesture = nullptr;
    }
    (*plugin)->SetHostWriteHook({});
}
