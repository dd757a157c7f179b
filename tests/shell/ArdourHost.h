#pragma once
// A host as Ardour 7 runs a plug-in, for the tests of the user's gestures: its blocks on a thread of their
// own, and its automation lanes: what they record of each parameter, and the calls that would crash it.
// Ardour runs its automation code on whichever thread calls it; on its editor thread that code lacks its
// tempo map, so an audioMasterAutomate there with a lane in Write and the transport stopped, or an
// audioMasterBeginEdit there with a lane in Touch while it processes, crashes it. Touch and Latch record only
// between audioMasterBeginEdit and audioMasterEndEdit; Write records every value.

#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plugin_test
{
class ArdourLanes
{
public:
    enum Mode
    {
        kTouch,
        kLatch,
        kWrite,
    };
    static const char* Name(Mode mode)
    {
        return mode == kTouch ? "Touch" : mode == kLatch ? "Latch" : "Write";
    }

    // Hears the host's gesture calls from now on.
    explicit ArdourLanes(HostRecord& host) : host_(host)
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        host_.onGesture = [this](const HostRecord::GestureCall& call) { Hear(call); };
    }
    ~ArdourLanes()
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        host_.onGesture = nullptr;
    }

    // Every lane in that mode, the transport rolling or stopped; what was recorded is forgotten.
    void Set(Mode mode, bool rolling)
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        mode_ = mode;
        rolling_ = rolling;
        recorded_.clear();
    }
    // Whether the host runs its processing now (its blocks come on a thread of their own).
    void SetProcessing(bool processing) { processing_.store(processing); }

    // What would have crashed the host, and calls out of a gesture's order.
    std::vector<std::string> Faults() const
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        return faults_;
    }
    // The values a parameter's lane recorded since the lanes were set.
    std::vector<float> Recorded(int32_t index) const
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        const auto it = recorded_.find(index);
        return it != recorded_.end() ? it->second : std::vector<float>{};
    }
    // Parameters the user still holds as far as the host knows.
    std::vector<int32_t> Touching() const
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        std::vector<int32_t> held;
        for (const auto& [index, touching] : touching_)
        {
            if (touching)
                held.push_back(index);
        }
        return held;
    }

private:
    // Under the host's mutex.
    void Hear(const HostRecord::GestureCall& call)
    {
        const std::string at = " (parameter " + std::to_string(call.index) + ", " + Name(mode_) +
                               (rolling_ ? ", rolling)" : ", stopped)");
        if (call.opcode == audioMasterAutomate && !call.inProcessing && mode_ == kWrite && !rolling_)
            faults_.push_back("crash: audioMasterAutomate outside processing" + at);
        if (call.opcode == audioMasterBeginEdit && !call.inProcessing && mode_ == kTouch &&
            processing_.load())
            faults_.push_back("crash: audioMasterBeginEdit outside processing while processing runs" + at);
        bool& touching = touching_[call.index];
        switch (call.opcode)
        {
            case audioMasterBeginEdit:
                if (touching)
                    faults_.push_back("audioMasterBeginEdit inside an open gesture" + at);
                touching = true;
                break;
            case audioMasterEndEdit:
                if (!touching)
                    faults_.push_back("audioMasterEndEdit without a begin" + at);
                touching = false;
                break;
            default:
                if (mode_ == kWrite || touching)
                    recorded_[call.index].push_back(call.value);
                break;
        }
    }

    HostRecord& host_;
    Mode mode_ = kTouch;
    bool rolling_ = true;
    std::atomic<bool> processing_{false};
    std::map<int32_t, bool> touching_;
    std::map<int32_t, std::vector<float>> recorded_;
    std::vector<std::string> faults_;
};

// The host's processing: blocks one after another on a thread of their own while it lives, each made
// inside the host's processing (InHostProcessing).
class ArdourProcessing
{
public:
    ArdourProcessing(PluginUnderTest& plugin, ArdourLanes& lanes, int32_t frames)
        : plugin_(plugin), lanes_(lanes), frames_(frames)
    {
        lanes_.SetProcessing(true);
        thread_ = std::thread([this] { Loop(); });
    }
    ~ArdourProcessing()
    {
        stop_.store(true);
        thread_.join();
        lanes_.SetProcessing(false);
    }
    int64_t Blocks() const { return blocks_.load(); }

private:
    void Loop()
    {
        while (!stop_.load())
        {
            InHostProcessing() = true;
            plugin_.Block(frames_, 0.0f);
            InHostProcessing() = false;
            blocks_.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    PluginUnderTest& plugin_;
    ArdourLanes& lanes_;
    const int32_t frames_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> blocks_{0};
    std::thread thread_;
};

// Waits until `done` holds, as a test waits for what the host hears from another thread; the limit only
// keeps a test that never gets there from hanging.
template<class Done>
bool WaitForHost(Done&& done, const char* what)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > limit)
        {
            ADD_FAILURE() << "never: " << what;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Every parameter's gesture calls in order: a begin, then moves, then an end, none left open; an empty
// text when they are, else what is wrong.
inline std::string GestureImbalance(const std::vector<HostRecord::GestureCall>& calls)
{
    std::map<int32_t, bool> open;
    for (const HostRecord::GestureCall& c : calls)
    {
        bool& held = open[c.index];
        const std::string at = " of parameter " + std::to_string(c.index);
        if (c.opcode == audioMasterBeginEdit && held)
            return "a begin inside an open gesture" + at;
        if (c.opcode == audioMasterEndEdit && !held)
            return "an end without a begin" + at;
        if (c.opcode == audioMasterAutomate && !held)
            return "a move outside a gesture" + at;
        held = c.opcode == audioMasterBeginEdit || (held && c.opcode != audioMasterEndEdit);
    }
    for (const auto& [index, held] : open)
    {
        if (held)
            return "a gesture of parameter " + std::to_string(index) + " never ended";
    }
    return {};
}
} // namespace plugin_test
