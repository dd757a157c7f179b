// The timer service's own thread: ticks a host leaves late still run, under each shell's document lock.

#include "shell/TimerService.h"

#include "shell/PluginTestSupport.h"

#include "presets/IGuiHostParameter.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include <unistd.h>

using namespace plugin_test;

namespace
{
// Only against hanging: a loaded machine may leave a thread unscheduled for seconds.
constexpr int32_t kWaitMs = 120000;

// Whether a thread of this process has ended: its task entry has gone. A joined thread's entry goes
// a moment after the join returns (the kernel clears the thread id a join waits for before it
// releases the task), so this waits for it, bounded only against hanging.
bool TaskEnded(pid_t task)
{
    const auto entry = std::filesystem::path("/proc/self/task") / std::to_string(task);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::filesystem::exists(entry))
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A client whose tick can be held at its start, and which can claim to be busy.
class HeldClient : public TimerClient
{
public:
    bool OnTimer() override
    {
        thread = std::this_thread::get_id();
        entered = true;
        while (hold)
        {
            std::this_thread::yield();
        }
        ticks.fetch_add(1);
        return true;
    }
    bool RunTick(bool& keep) override { return busy ? false : TimerClient::RunTick(keep); }

    std::atomic<bool> hold{false};
    std::atomic<bool> busy{false};
    std::atomic<bool> entered{false};
    std::atomic<int> ticks{0};
    std::thread::id thread;
};

// What the GUI side hears of one parameter's normalised value.
class NormalizedWatch : public IGuiHostClient
{
public:
    explicit NormalizedWatch(int32_t handle) : handle(handle) {}
    void OnParameterChanged(int32_t changed, int32_t field, int32_t /*voice*/, const void* data,
                            int32_t size) override
    {
        if (changed == handle && field == FT_NORMALIZED && size == 4)
        {
            float value = 0.0f;
            std::memcpy(&value, data, 4);
            last.store(value);
        }
    }
    const int32_t handle;
    std::atomic<float> last{-1.0f};
};
} // namespace

TEST(TimerServiceThreads, ServiceThreadRunsLateTicksSkipsBusyClientsAndRemovalWaitsForARunningTick)
{
    std::atomic<int64_t> now{1000};
    auto service = std::make_unique<TimerService>([&] { return now.load(); }, 50, true, 25);
    HeldClient client;
    service->Add(&client);
    ASSERT_TRUE(service->HasServiceThread());

    now += 60; // due, but not yet late: the host's own calls would run it
    service->WakeServiceThread();
    EXPECT_FALSE(service->WaitForServiceTicks(1, 30));
    now += 20; // 30 ms late
    service->WakeServiceThread();
    ASSERT_TRUE(service->WaitForServiceTicks(1, kWaitMs));
    EXPECT_EQ(client.ticks.load(), 1);
    EXPECT_NE(client.thread, std::this_thread::get_id());

    // A client held by a host call on another thread is passed over and kept.
    client.busy = true;
    now += 100;
    service->WakeServiceThread();
    ASSERT_TRUE(service->WaitForServiceTicks(2, kWaitMs));
    EXPECT_EQ(client.ticks.load(), 1);
    EXPECT_TRUE(service->IsRegistered(&client));
    client.busy = false;

    // Removing the client while the thread is inside its tick returns only after the tick.
    client.hold = true;
    client.entered = false;
    now += 100;
    service->WakeServiceThread();
    while (!client.entered)
    {
        std::this_thread::yield();
    }
    std::atomic<bool> removed{false};
    std::thread remover(
        [&]
        {
            service->Remove(&client);
            removed = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed.load());
    client.hold = false;
    remover.join();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(client.ticks.load(), 2);
    EXPECT_FALSE(service->HasServiceThread()) << "the last client's removal stops the thread";

    service->Add(&client);
    EXPECT_TRUE(service->HasServiceThread()) << "a new first client starts it again";
    service.reset();
}

// A host playing automation from its audio thread with the editor closed makes no GUI call at all
// (Ardour): the GUI side still hears every change within a block, for ten minutes of simulated
// time, and the DSP-to-GUI queue never leaves its ring.
TEST(TimerServiceThreads, TenMinutesOfHostAutomationWithoutAGuiCallReachTheGuiSide)
{
    TimerService& service = TimerService::Instance();
    ASSERT_EQ(service.ClientCount(), 0u);
    std::atomic<int64_t> now{0};
    service.SetClock([&] { return now.load(); }, 0);
    struct RestoreClock
    {
        ~RestoreClock() { TimerService::Instance().SetClock({}, -1); }
    } restoreClock;

    BoundFile file(KnobsProject());
    std::unique_ptr<NormalizedWatch> watch;
    {
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        KvVst& vst = *plugin.Get();
        // One block and one automation change per simulated 50 ms tick; the block's length does not
        // matter to the GUI side, so it is kept short.
        constexpr int32_t kBlockFrames = 256;
        vst.dispatcher(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        vst.dispatcher(effSetBlockSize, 0, kBlockFrames, nullptr, 0.0f);
        vst.dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
        auto* adapter = dynamic_cast<param_info_new*>(vst.Parameters()[0]);
        ASSERT_NE(adapter, nullptr);
        {
            const std::lock_guard<std::recursive_mutex> document(vst.App().DocumentLock());
            watch = std::make_unique<NormalizedWatch>(adapter->Parameter()->Handle());
            vst.PatchManager()->AddClient(watch.get());
        }

        constexpr int kSteps = 10 * 60 * 20; // ten minutes of 50 ms
        const uint64_t ticksBefore = service.ServiceTicks();
        int behind = 0;
        int overflowing = 0;
        bool stalled = false;
        std::thread audio(
            [&]
            {
                float previous = -1.0f;
                for (int step = 0; step < kSteps; ++step)
                {
                    const float value = static_cast<float>(step % 997 + 1) / 1000.0f;
                    vst.setParameter(0, value);
                    plugin.Block(kBlockFrames);
                    now += 50;
                    service.WakeServiceThread();
                    if (!service.WaitForServiceTicks(ticksBefore + static_cast<uint64_t>(step) + 1, kWaitMs))
                    {
                        stalled = true;
                        return;
                    }
                    // The change travels back to the GUI side with the next block at the latest.
                    const float seen = watch->last.load();
                    // The value travels through the parameter's range and back: equal to a few ulps.
                    const auto near = [seen](float v) { return std::fabs(seen - v) < 1e-6f; };
                    behind += step > 0 && !near(value) && !near(previous) ? 1 : 0;
                    overflowing += vst.App().DspToGui().IsDirect() ? 0 : 1;
                    previous = value;
                }
            });
        audio.join();
        EXPECT_FALSE(stalled) << "no tick ran without a GUI call";
        EXPECT_EQ(behind, 0) << "ticks where the GUI side was more than a block behind";
        EXPECT_EQ(overflowing, 0) << "blocks after which the DSP-to-GUI queue had overflowed";
        const std::lock_guard<std::recursive_mutex> document(vst.App().DocumentLock());
        vst.PatchManager()->RemoveClient(watch.get());
    }
    EXPECT_FALSE(service.HasServiceThread()) << "the last instance's close stops the service thread";
}

// The last client leaving from inside the thread's own tick: the thread ends its loop and is joined
// later, never left running on its own; a new client gets a new thread.
TEST(TimerServiceThreads, AThreadStoppedInItsOwnTickIsJoinedAndANewClientStartsAnother)
{
    class LeavingClient : public TimerClient
    {
    public:
        bool OnTimer() override
        {
            task = ::gettid();
            ticks.fetch_add(1);
            return !leave;
        }
        std::atomic<bool> leave{true};
        std::atomic<pid_t> task{0};
        std::atomic<int> ticks{0};
    };
    std::atomic<int64_t> now{1000};
    TimerService service([&] { return now.load(); }, 50, true, 0);
    LeavingClient client;
    service.Add(&client);
    now += 60;
    service.WakeServiceThread();
    ASSERT_TRUE(service.WaitForServiceTicks(1, kWaitMs));
    EXPECT_FALSE(service.IsRegistered(&client));
    const pid_t task = client.task.load();
    ASSERT_NE(task, ::gettid()) << "the tick ran on the service thread";
    service.JoinServiceThread();
    EXPECT_TRUE(TaskEnded(task)) << "the thread has ended";

    client.leave = false;
    service.Add(&client);
    ASSERT_TRUE(service.HasServiceThread());
    now += 60;
    service.WakeServiceThread();
    ASSERT_TRUE(service.WaitForServiceTicks(2, kWaitMs));
    EXPECT_EQ(client.ticks.load(), 2);
    service.Remove(&client);
    service.JoinServiceThread();
}
