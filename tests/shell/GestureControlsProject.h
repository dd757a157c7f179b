#pragma once
// A panel of every kind of control whose edits the host records as gestures, and the host's GUI thread
// the tests of those gestures run the editor on.

#include "shell/PluginTestSupport.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plugin_test
{
inline const std::wstring kGeneralMidiFont = L"/usr/share/sounds/sf2/TimGM6mb.sf2";

// A knob and a fader with their readouts, a plain slider, a push button, a list, and a joystick moving two
// sliders that show no widget of their own: each a host parameter. With stateControls, also what the state
// saves without a host parameter: a SoundFont player (the General MIDI font), a text entry "Words", a
// "Multistage Env" drawing "Env" (200 x 100), a "WaveShaper" "Shape" (100 x 100), the program's name in a
// text entry "Name".
inline std::vector<uint8_t> GestureControlsProject(bool stateControls = false)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    ProjectWriter::Header& header = writer.GetHeader();
    header.uniqueIdText = L"KvGs";
    header.editorWidth = stateControls ? 560 : 420;
    header.editorHeight = stateControls ? 410 : 260;
    auto* top = writer.AddContainer(writer.Root(), L"Gestures");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    auto* osc = writer.AddModule(top, L"Oscillator", L"Osc");
    writer.Connect(writer.PlugNamed(osc, L"Audio Out"), audioOut.second);
    // The joystick's sliders run 0 to 1: the joystick places its knob by their values.
    const auto slider = [&](const wchar_t* title, const wchar_t* appearance, const wchar_t* high,
                            const wchar_t* value, CRect at)
    {
        auto* module = writer.AddModule(top, L"Slider", title);
        writer.SetPlugDefault(writer.PlugNamed(module, L"Appearance"), appearance);
        writer.SetPlugDefault(writer.PlugNamed(module, L"Hi Value"), high);
        writer.SetPlugDefault(writer.PlugNamed(module, L"patchValue", 0), value);
        writer.SetPanelRect(module, at.left, at.top, at.right, at.bottom);
        return module;
    };
    auto* knob = slider(L"Knob", L"3", L"10", L"5", {16, 16, 108, 112});
    writer.Connect(writer.PlugNamed(knob, L"Signal Out"), writer.PlugNamed(osc, L"Pitch"));
    slider(L"Fader", L"1", L"10", L"5", {16, 120, 108, 250});
    slider(L"Plain", L"0", L"10", L"5", {300, 16, 400, 140});
    slider(L"Push", L"6", L"10", L"0", {120, 50, 280, 90});
    auto* x = slider(L"Joy X", L"-1", L"1", L"0.5", {300, 150, 400, 200});
    auto* y = slider(L"Joy Y", L"-1", L"1", L"0.5", {300, 200, 400, 250});
    auto* wave = writer.AddModule(top, L"List Entry", L"Wave");
    writer.SetPlugDefault(writer.PlugNamed(wave, L"patchValue", 0), L"1");
    writer.SetPanelRect(wave, 120, 16, 280, 44);
    writer.Connect(writer.PlugNamed(wave, L"Choice"), writer.PlugNamed(osc, L"Waveform"));
    auto* joystick = writer.AddModule(top, L"ImageJoystick", L"Joystick");
    writer.SetPlugDefault(writer.PlugNamed(joystick, L"Filename"), L"knob_med");
    writer.SetPanelRect(joystick, 140, 100, 260, 220);
    writer.Connect(writer.PlugNamed(x, L"patchValue", 1), writer.PlugNamed(joystick, L"Position X"));
    writer.Connect(writer.PlugNamed(y, L"patchValue", 1), writer.PlugNamed(joystick, L"Position Y"));
    if (stateControls)
    {
        // What the state saves without a host parameter: a SoundFont player's choices and a text.
        auto* player = writer.AddModule(top, L"Soundfont Player", L"Player");
        writer.SetSoundfontFileName(player, kGeneralMidiFont);
        writer.SetPanelRect(player, 420, 16, 520, 72);
        auto* words = writer.AddModule(top, L"Text Entry", L"Words");
        writer.SetPanelRect(words, 420, 100, 550, 124);
        writer.SetPlugDefault(writer.PlugNamed(words, L"patchValue", 0), L"first");
        auto* env = writer.AddModule(top, L"Multistage Env", L"Env");
        writer.SetPanelRect(env, 16, 270, 216, 370);
        auto* shape = writer.AddModule(top, L"WaveShaper", L"Shape");
        writer.SetPanelRect(shape, 240, 270, 340, 370);
        auto* programs = writer.AddModule(top, L"KV Patch Automator", L"Programs");
        auto* name = writer.AddModule(top, L"TextEntry3", L"Name");
        writer.SetPanelRect(name, 16, 380, 200, 400);
        writer.Connect(writer.PlugNamed(programs, L"Program Name", 1), writer.PlugNamed(name, L"Text", 0));
    }
    return writer.Write();
}

// A host's GUI or editor thread: every call to the editor, and the user's input to it, runs here.
class HostGuiThread
{
public:
    HostGuiThread() : thread_([this] { Loop(); }) {}
    ~HostGuiThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void Run(std::function<void()> task)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        task_ = std::move(task);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !task_; });
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;)
        {
            changed_.wait(lock, [&] { return stop_ || task_; });
            if (stop_)
                return;
            lock.unlock();
            task_();
            lock.lock();
            task_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> task_;
    bool stop_ = false;
    std::thread thread_;
};
} // namespace plugin_test
