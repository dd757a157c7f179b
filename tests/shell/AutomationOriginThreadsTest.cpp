// What the host hears as automation while the editor is open: each edit the user makes on the panel
// (a drag, a typed value, a choice in a list), once, with its new value, inside a gesture (a begin before
// it and an end after it); nothing, not even a gesture's begin or end, from opening a
// control's menu, "Edit..." left as it was, "Learn" or "UnLearn", a learned controller, a host value set
// on any thread, a program change, a restored chunk or the editor opening again. Hosts record every
// automate call as a move and mark the session changed. The audio side runs on a thread of its own, as
// in a real-time host.

#include "shell/ArdourHost.h"
#include "shell/DropDownChoice.h"
#include "shell/PolySynthPanel.h"

#include "core/AutomationId.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyComboBox3.h"
#include "panel/CMyEdit.h"
#include "platform/windows/Dialog.h"
#include "platform/windows/PopupMenuWindow.h"
#include "platform/windows/Window.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace plugin_test;

namespace
{
enum Control : int
{
    kKnob,
    kSlider,
    kList,
    kControlCount
};

const wchar_t* const kTitles[kControlCount] = {L"Filter Cutoff", L"Level", L"Oscillator Waveform"};
const char* const kNames[kControlCount] = {"knob", "slider", "list"};
// The controller each control learns.
const uint8_t kControllers[kControlCount] = {20, 22, 21};
// The list's items sit at k / 6.
constexpr int32_t kListItems = 7;

// A value of a control in the model, by where it came from: the values each source sets are apart from
// the others' (odd sixteenths from the host, odd twentieths typed, 127ths from a controller), so a
// typed value other than the last one typed is always new. The list holds an item.
struct Value
{
    enum Kind
    {
        kStart,
        kHost,
        kTyped,
        kController,
        kDragged
    };
    Kind kind = kStart;
    int32_t n = 0;
    float dragged = 0.0f; // where a drag left the knob
    bool operator==(const Value&) const = default;
};

float KnobNormalized(const Value& v, float start)
{
    switch (v.kind)
    {
        case Value::kDragged:
            return v.dragged;
        case Value::kHost:
            return float(2 * v.n + 1) / 16.0f;
        case Value::kTyped:
            return float(2 * v.n + 1) / 20.0f;
        case Value::kController:
            return float(v.n) / 127.0f;
        default:
            return start;
    }
}

// A cutoff knob and a level slider, each with its readout, and a wave list, all host parameters that follow
// the host's two programs, and the patch automator that learns controllers from the host's MIDI.
std::vector<uint8_t> ThreeControlsProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    ProjectWriter::Header& header = writer.GetHeader();
    header.uniqueIdText = L"KvAo";
    header.pluginFlags = 1;
    header.programCount = 2;
    header.editorWidth = 300;
    header.editorHeight = 260;
    auto* top = writer.AddContainer(writer.Root(), L"Automation origin");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    auto* automator = writer.AddModule(top, L"KV Patch Automator", L"Patch Automator");
    writer.Connect(midiIn.second, writer.PlugNamed(automator, L"MIDI In"));
    auto* osc = writer.AddModule(top, L"Oscillator", L"Osc");
    writer.Connect(writer.PlugNamed(osc, L"Audio Out"), audioOut.second);
    auto* knob = writer.AddModule(top, L"Slider", kTitles[kKnob]);
    writer.SetPlugDefault(writer.PlugNamed(knob, L"Appearance"), L"3");
    writer.SetPlugDefault(writer.PlugNamed(knob, L"Hi Value"), L"10");
    writer.SetPlugDefault(writer.PlugNamed(knob, L"patchValue", 0), L"8");
    writer.SetPanelRect(knob, 16, 16, 108, 112);
    writer.Connect(writer.PlugNamed(knob, L"Signal Out"), writer.PlugNamed(osc, L"Pitch"));
    auto* slider = writer.AddModule(top, L"Slider", kTitles[kSlider]);
    writer.SetPlugDefault(writer.PlugNamed(slider, L"Appearance"), L"1"); // vertical slider
    writer.SetPlugDefault(writer.PlugNamed(slider, L"Hi Value"), L"10");
    writer.SetPlugDefault(writer.PlugNamed(slider, L"patchValue", 0), L"8");
    writer.SetPanelRect(slider, 16, 120, 280, 250);
    auto* wave = writer.AddModule(top, L"List Entry", kTitles[kList]);
    writer.SetPlugDefault(writer.PlugNamed(wave, L"patchValue", 0), L"1");
    writer.SetPanelRect(wave, 120, 16, 280, 44);
    writer.Connect(writer.PlugNamed(wave, L"Choice"), writer.PlugNamed(osc, L"Waveform"));
    return writer.Write();
}

// Blocks on a thread of their own, each with the controller events handed over before it.
class AudioThread
{
public:
    explicit AudioThread(PluginUnderTest& plugin) : plugin_(plugin), thread_([this] { Run(); }) {}
    ~AudioThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void Post(std::vector<VstMidiEvent> events = {})
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.insert(events_.end(), events.begin(), events.end());
        ++requested_;
        changed_.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return done_ == requested_; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;)
        {
            changed_.wait(lock, [&] { return stop_ || done_ < requested_; });
            if (stop_)
                return;
            std::vector<VstMidiEvent> events;
            events.swap(events_);
            lock.unlock();
            if (!events.empty())
            {
                HostEvents list(events);
                plugin_->processEvents(list.Get());
            }
            plugin_.Block(poly_synth_panel::kBlock, 0.0f);
            lock.lock();
            ++done_;
            changed_.notify_all();
        }
    }

    PluginUnderTest& plugin_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<VstMidiEvent> events_;
    int64_t requested_ = 0;
    int64_t done_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

class AutomationOriginThreads : public poly_synth_panel::PolySynthFixture<PluginFixture<>>
{
protected:
    void SetUp() override
    {
        UseInstalledSkins();
        MessageBoxSink::Clear();
        LoadPlugin(ThreeControlsProject());
        if (HasFatalFailure())
            return;
        // A one-step edit keeps its gesture open for a while on this clock; each round of Settle moves it.
        (*plugin)->SetGestureClock([this] { return gestureMs.load(); });
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(poly_synth_panel::kBlock);
        (*plugin)->resume();
        plugin->Block(poly_synth_panel::kBlock);
        for (int32_t i = 0; i < effect->numParams; ++i)
        {
            char name[80] = {};
            effect->dispatcher(effect, effGetParamName, i, 0, name, 0);
            parameters[name] = i;
        }
        audio = std::make_unique<AudioThread>(*plugin);
        OpenEditor();
        if (HasFatalFailure())
            return;
        for (int c = 0; c < kControlCount; ++c)
        {
            index[c] = parameters.at(std::string(kTitles[c], kTitles[c] + std::wcslen(kTitles[c])));
            CUG* module = FindTitled((*plugin)->App().GetDocument()->GetTopContainer(), kTitles[c]);
            parameter[c] = (*plugin)->PatchManager()->FindParameter(module, 0);
            ASSERT_NE(parameter[c], nullptr);
        }
        for (int c = kKnob; c <= kSlider; ++c)
            start[c] = (*plugin)->getParameter(index[c]);
        const int32_t listStart = ListItemOf((*plugin)->getParameter(index[kList]));
        for (auto& values : model)
            values = {Value{}, Value{}, Value{Value::kStart, listStart}};
        // Each control learns its controller before the sequences start.
        Learn(kKnob, 64);
        Learn(kSlider, 32);
        Learn(kList, 127);
        ASSERT_FALSE(HasFailure());
        // The state a restored chunk brings back: program 0 as it is now, the controllers learnt.
        void* data = nullptr;
        const VstIntPtr size = effect->dispatcher(effect, effGetChunk, 1, 0, &data, 0);
        ASSERT_GT(size, 0);
        chunk.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        chunkValues = model[0];
        ClearAutomations();
    }
    void TearDown() override
    {
        audio.reset();
        DialogScript::Clear();
        PolySynthFixture::TearDown();
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }

    void OpenEditor()
    {
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        ASSERT_NE(editor, nullptr);
    }

    static int32_t ListItemOf(float normalized)
    {
        return int32_t(std::lround(normalized * (kListItems - 1)));
    }

    std::vector<std::pair<int32_t, float>> Automations()
    {
        std::lock_guard<std::mutex> lock(plugin->host.mutex);
        return plugin->host.automations;
    }
    std::vector<HostRecord::GestureCall> GestureCalls()
    {
        std::lock_guard<std::mutex> lock(plugin->host.mutex);
        return plugin->host.gestures;
    }
    void ClearAutomations()
    {
        std::lock_guard<std::mutex> lock(plugin->host.mutex);
        plugin->host.automations.clear();
        plugin->host.gestures.clear();
    }

    // The model's value of a control in the program the host chose, as the host reads it.
    float Expected(Control c) const
    {
        const Value& v = model[program][c];
        if (c == kList)
            return float(v.n) / float(kListItems - 1);
        return KnobNormalized(v, start[c]);
    }

    // Rounds of a block on the audio thread, a tick of the GUI timer and the host's idle call, until the
    // host reads the model's values and the editor's document holds them too.
    void Settle()
    {
        int rounds = 0;
        for (;; ++rounds)
        {
            gestureMs += 1000;
            audio->Post();
            const bool ticked = TickByHand();
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
            audio->Wait();
            if (!ticked)
                return;
            bool settled = true;
            for (int c = 0; c < kControlCount; ++c)
            {
                const float host = (*plugin)->getParameter(index[c]);
                settled = settled && std::abs(host - Expected(Control(c))) < 1e-5f &&
                          std::abs(parameter[c]->GetNormalized(-1, 0) - host) < 1e-5f;
            }
            if (settled)
            {
                // One more round: whatever the last one sent on has arrived too, and a one-step edit's
                // gesture has ended.
                gestureMs += 1000;
                audio->Post();
                TickByHand();
                effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
                audio->Wait();
                return;
            }
            if (rounds == 400)
            {
                std::ostringstream values;
                for (int c = 0; c < kControlCount; ++c)
                {
                    values << " " << kNames[c] << " " << (*plugin)->getParameter(index[c]) << " (model "
                           << Expected(Control(c)) << ")";
                }
                ADD_FAILURE() << "the values did not settle:" << values.str();
                return;
            }
        }
    }

    // --- Sources of a value that are not the user's edit ----------------------------------------------
    void HostSets(Control c, Value v, bool otherThread)
    {
        model[program][c] = v;
        const float value = Expected(c);
        if (otherThread)
            std::thread([&] { (*plugin)->setParameter(index[c], value); }).join();
        else
            (*plugin)->setParameter(index[c], value);
    }
    void ProgramChange(int32_t p)
    {
        program = p;
        (*plugin)->setProgram(p);
    }
    void ChunkRestored()
    {
        model[program] = chunkValues;
        // The chunk carries the controllers the controls had learnt.
        for (bool& l : learned)
            l = true;
        std::vector<uint8_t> bytes = chunk;
        EXPECT_EQ(effect->dispatcher(effect, effSetChunk, 1, VstIntPtr(bytes.size()), bytes.data(), 0), 1);
    }
    // Controller values the list takes are its ends; the knob and the slider take any.
    void ControllerMoves(Control c, int32_t value)
    {
        if (learned[c])
            model[program][c] = c == kList ? Value{Value::kController, value == 0 ? 0 : kListItems - 1}
                                           : Value{Value::kController, value};
        audio->Post({MidiEvent(0, 0xB0, kControllers[c], uint8_t(value))});
        audio->Wait();
    }
    void EditorReopened()
    {
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        editor = nullptr;
        OpenEditor();
    }
    // A new sample rate: the engine is built again from the document (no block runs meanwhile).
    void EngineRebuilt()
    {
        (*plugin)->suspend();
        rate = rate == 44100.0f ? 48000.0f : 44100.0f;
        (*plugin)->setSampleRate(rate);
        (*plugin)->resume();
    }

    // --- The controls' menus --------------------------------------------------------------------------
    KvPoint CentreOf(Control c)
    {
        CVisualOb* control = c == kList ? static_cast<CVisualOb*>(ControlOf<CMyComboBox3>(kTitles[c]))
                                        : static_cast<CVisualOb*>(ControlOf<CMyBmpCtrl3>(kTitles[c]));
        EXPECT_NE(control, nullptr);
        if (control == nullptr)
            return {0, 0};
        const CRect r = control->GetRectInHostWindow();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // Right-clicks the control and picks `entry` (empty: dismisses the menu); answers whether the menu
    // showed and offered it.
    bool ChooseInMenu(Control c, const std::wstring& entry)
    {
        const int menus = WindowScript::MenusShown();
        bool offered = entry.empty();
        WindowScript::ChooseNextMenuItem(
            [&](const PopupMenu& menu) -> int32_t
            {
                const int32_t command = entry.empty() ? 0 : menu.FindCommand(entry);
                offered = offered || command != 0;
                return command;
            });
        const KvPoint at = CentreOf(c);
        WindowScript::RightClick(editor->HostWindow(), at.x, at.y);
        return offered && WindowScript::MenusShown() == menus + 1;
    }
    void Dismiss(Control c) { EXPECT_TRUE(ChooseInMenu(c, L"")); }
    // "Edit..." and the assign-controller dialog closed with OK or Cancel, nothing changed in it.
    void EditLeftAsItWas(Control c, bool ok)
    {
        const int shown = DialogScript::DialogsShown();
        ok ? DialogScript::AcceptNext() : DialogScript::CancelNext();
        EXPECT_TRUE(ChooseInMenu(c, L"Edit..."));
        EXPECT_EQ(DialogScript::DialogsShown(), shown + 1) << "the dialog opened";
        DialogScript::Clear();
    }
    // "Learn", then the first controller, which the control takes.
    void Learn(Control c, int32_t value)
    {
        EXPECT_TRUE(ChooseInMenu(c, L"Learn"));
        EXPECT_EQ(parameter[c]->automationId, -2) << "waiting for a controller";
        Settle(); // the audio side hears of the learning
        learned[c] = true;
        ControllerMoves(c, value);
        Settle();
        EXPECT_EQ(parameter[c]->automationId, MakeAutomationId(AT_CC, kControllers[c]));
    }
    void Unlearn(Control c)
    {
        EXPECT_TRUE(ChooseInMenu(c, L"UnLearn"));
        EXPECT_EQ(parameter[c]->automationId, -1);
        learned[c] = false;
    }
    // A click on a knob or slider that does not move it.
    void PlainClick(Control c)
    {
        const KvPoint at = CentreOf(c);
        WindowScript::MouseDown(editor->HostWindow(), at.x, at.y);
        WindowScript::MouseUp(editor->HostWindow(), at.x, at.y);
    }

    // --- The user's edits; each answers the automate calls it must cause --------------------------------
    // A knob's or slider's readout clicked (which selects its text), a value typed and Tab.
    std::vector<std::pair<int32_t, float>> Type(Control c, int32_t n)
    {
        model[program][c] = Value{Value::kTyped, n};
        CMyEdit* readout = ControlOf<CMyEdit>(kTitles[c]);
        EXPECT_NE(readout, nullptr);
        if (readout == nullptr)
            return {};
        const CRect box = readout->GetRectInHostWindow();
        WindowScript::MouseDown(editor->HostWindow(), box.left + 4, box.top + 4);
        WindowScript::MouseUp(editor->HostWindow(), box.left + 4, box.top + 4);
        char text[16] = {};
        std::snprintf(text, sizeof(text), "%d.5", int(n));
        HostTypes(effect, text);
        HostKey(effect, 0, VKEY_TAB);
        return {{index[c], Expected(c)}};
    }
    std::vector<std::pair<int32_t, float>> Choose(int32_t item)
    {
        model[program][kList] = Value{Value::kStart, item};
        CMyComboBox3* box = ControlOf<CMyComboBox3>(kTitles[kList]);
        EXPECT_NE(box, nullptr);
        if (box != nullptr)
        {
            EXPECT_NO_FATAL_FAILURE(drop_down_choice::Choose(editor->HostWindow(), *box, box->GetText(item)));
        }
        return {{index[kList], Expected(kList)}};
    }
    // A drag of a knob or slider towards its middle in four moves; the model takes where it ended.
    void Drag(Control c, int32_t pixels)
    {
        const int32_t dy = Expected(c) > 0.5f ? pixels : -pixels;
        const KvPoint from = CentreOf(c);
        WindowScript::Drag(editor->HostWindow(), from, KvPoint{from.x, from.y + dy});
        model[program][c] = Value{Value::kDragged, ++drags, (*plugin)->getParameter(index[c])};
    }
    // What a drag sends: a call for each move that changed the value, each with its index and a value
    // other than the one before, the last with where the knob ended.
    void ExpectDragCalls(Control c, const std::vector<std::pair<int32_t, float>>& calls, float before)
    {
        ASSERT_GE(calls.size(), 1u);
        ASSERT_LE(calls.size(), 4u);
        float last = before;
        for (const auto& [at, value] : calls)
        {
            EXPECT_EQ(at, index[c]);
            EXPECT_NE(value, last);
            last = value;
        }
        EXPECT_NEAR(calls.back().second, Expected(c), 1e-6f);
    }

    std::unique_ptr<AudioThread> audio;
    std::atomic<int64_t> gestureMs{0};
    int32_t index[kControlCount] = {};
    PatchParameter_base* parameter[kControlCount] = {};
    float start[kControlCount] = {};
    std::vector<uint8_t> chunk;
    // Per program (0 and 1), per control.
    std::array<std::array<Value, kControlCount>, 2> model{};
    std::array<Value, kControlCount> chunkValues{};
    int32_t program = 0;
    bool learned[kControlCount] = {};
    int32_t drags = 0;
    float rate = 44100.0f;
};
} // namespace

namespace
{
std::string Describe(const std::vector<std::pair<int32_t, float>>& calls)
{
    std::ostringstream text;
    for (const auto& [at, value] : calls)
        text << " (" << at << ", " << value << ")";
    return calls.empty() ? std::string(" none") : text.str();
}

bool SameCalls(const std::vector<std::pair<int32_t, float>>& got,
               const std::vector<std::pair<int32_t, float>>& want)
{
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < got.size(); ++i)
    {
        if (got[i].first != want[i].first || std::abs(got[i].second - want[i].second) > 1e-5f)
            return false;
    }
    return true;
}

int EnvironmentNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != 0 ? std::atoi(text) : fallback;
}
} // namespace

// Each source of a value, then each entry of the control's menu (or a plain click on a knob or slider): no
// automate call. Then the user's edit of that control: one, with its new value.
TEST_F(AutomationOriginThreads, MenusLearningAndEverySourceSendNoneAndEachEditSendsOne)
{
    enum Source
    {
        kHostMain,
        kHostThread,
        kProgram,
        kChunk,
        kController,
        kReopened,
        kRebuilt,
        kSourceCount
    };
    enum Action
    {
        kDismiss,
        kLearn,
        kUnlearn,
        kEditCancel,
        kEditOk,
        kClick,
        kActionCount
    };
    const char* const sources[kSourceCount] = {"host value",         "host value from another thread",
                                               "program change",     "restored chunk",
                                               "learned controller", "editor opened again",
                                               "engine rebuilt"};
    const char* const actions[kActionCount] = {"menu dismissed",  "Learn and a first controller",
                                               "UnLearn, Learn",  "Edit... cancelled",
                                               "Edit... left OK", "plain click"};
    int32_t turn = 0;
    for (int c = 0; c < kControlCount; ++c)
    {
        const Control control = Control(c);
        for (int source = 0; source < kSourceCount; ++source)
        {
            for (int action = 0; action < kActionCount; ++action)
            {
                if (action == kClick && control == kList)
                    continue;
                ++turn;
                SCOPED_TRACE(std::string(kNames[c]) + ", " + sources[source] + ", " + actions[action]);
                // A controller value the control does not hold yet.
                const auto controllerValue = [&](int32_t k)
                {
                    if (control == kList)
                        return model[program][kList].n == 0 ? 127 : 0;
                    const int32_t v = (turn * 37 + k * 11) % 128;
                    return model[program][c] == Value{Value::kController, v} ? (v + 1) % 128 : v;
                };
                switch (source)
                {
                    case kHostMain:
                    case kHostThread:
                        HostSets(control,
                                 control != kList ? Value{Value::kHost, turn % 8}
                                                  : Value{Value::kStart, turn % kListItems},
                                 source == kHostThread);
                        break;
                    case kProgram:
                        ProgramChange(1 - program);
                        break;
                    case kChunk:
                        ChunkRestored();
                        break;
                    case kController:
                        ControllerMoves(control, controllerValue(0));
                        break;
                    case kReopened:
                        EditorReopened();
                        break;
                    default:
                        EngineRebuilt();
                        break;
                }
                Settle();
                switch (action)
                {
                    case kDismiss:
                        Dismiss(control);
                        break;
                    case kLearn:
                        Learn(control, controllerValue(1));
                        break;
                    case kUnlearn:
                        Unlearn(control);
                        ControllerMoves(control, controllerValue(2)); // no longer takes it
                        Settle();
                        Learn(control, controllerValue(3));
                        break;
                    case kEditCancel:
                    case kEditOk:
                        EditLeftAsItWas(control, action == kEditOk);
                        break;
                    default:
                        PlainClick(control);
                        break;
                }
                Settle();
                EXPECT_TRUE(Automations().empty()) << "the host heard" << Describe(Automations());
                EXPECT_TRUE(GestureCalls().empty()) << GestureCalls().size() << " gesture calls";
                ClearAutomations();

                std::vector<std::pair<int32_t, float>> expected;
                if (control != kList)
                {
                    const int32_t n =
                        model[program][c] == Value{Value::kTyped, turn % 10} ? (turn + 1) % 10 : turn % 10;
                    expected = Type(control, n);
                }
                else
                {
                    expected = Choose((model[program][kList].n + 1 + turn % (kListItems - 1)) % kListItems);
                }
                Settle();
                EXPECT_TRUE(SameCalls(Automations(), expected))
                    << "the host heard" << Describe(Automations()) << ", not" << Describe(expected);
                EXPECT_EQ(GestureImbalance(GestureCalls()), "");
                ClearAutomations();
                if (HasFailure())
                    return;
            }
        }
    }
}

// Seeded random sequences of the user's edits, menu entries, host values on either thread, program
// changes, restored chunks and controllers: the host hears exactly the edits, in order, with their values.
// KV_AUTOMATION_ORIGIN_SEQUENCES runs more, from KV_AUTOMATION_ORIGIN_SEED on.
TEST_F(AutomationOriginThreads, SeededSequencesSendTheUsersEditsInOrderAndNothingElse)
{
    const int sequences = EnvironmentNumber("KV_AUTOMATION_ORIGIN_SEQUENCES", 2);
    const int firstSeed = EnvironmentNumber("KV_AUTOMATION_ORIGIN_SEED", 71);
    constexpr int kSteps = 30;
    for (int s = 0; s < sequences; ++s)
    {
        const uint32_t seed = uint32_t(firstSeed + s);
        std::mt19937 random(seed);
        const auto pick = [&](int n) { return int(random() % uint32_t(n)); };
        std::vector<std::string> steps;
        std::vector<std::pair<int32_t, float>> expected;
        ClearAutomations();
        for (int step = 0; step < kSteps; ++step)
        {
            const Control control = Control(pick(kControlCount));
            const std::string on = std::string(" on the ") + kNames[control];
            const int what = pick(14);
            int32_t controller = control == kList ? 127 * pick(2) : pick(128);
            if (control != kList && model[program][control] == Value{Value::kController, controller})
                controller = (controller + 1) % 128;
            switch (what)
            {
                case 0:
                case 1:
                {
                    const int32_t n = control != kList ? pick(8) : pick(kListItems);
                    HostSets(control, Value{control != kList ? Value::kHost : Value::kStart, n}, what == 1);
                    steps.push_back(std::string(what == 1 ? "host value from another thread" : "host value") +
                                    on + " " + std::to_string(n));
                    break;
                }
                case 2:
                    steps.push_back("program " + std::to_string(1 - program));
                    ProgramChange(1 - program);
                    break;
                case 3:
                    steps.push_back("chunk restored");
                    ChunkRestored();
                    break;
                case 4:
                    steps.push_back("controller" + on + " " + std::to_string(controller));
                    ControllerMoves(control, controller);
                    break;
                case 5:
                    steps.push_back("menu dismissed" + on);
                    Dismiss(control);
                    break;
                case 6:
                    steps.push_back("Learn" + on + ", controller " + std::to_string(controller));
                    Learn(control, controller);
                    break;
                case 7:
                    steps.push_back("UnLearn" + on);
                    Unlearn(control);
                    break;
                case 8:
                    steps.push_back(std::string("Edit...") + on);
                    EditLeftAsItWas(control, pick(2) == 1);
                    break;
                case 9:
                {
                    // While the editor is closed the host and a controller change values; it opens on them.
                    const int32_t n = control != kList ? pick(8) : pick(kListItems);
                    steps.push_back("editor closed, host value" + on + " " + std::to_string(n) +
                                    ", controller" + on + " " + std::to_string(controller) +
                                    ", editor opened again");
                    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
                    editor = nullptr;
                    HostSets(control, Value{control != kList ? Value::kHost : Value::kStart, n},
                             pick(2) == 1);
                    Settle();
                    ControllerMoves(control, controller);
                    Settle();
                    OpenEditor();
                    break;
                }
                case 10:
                {
                    if (control != kList)
                    {
                        int32_t n = pick(10);
                        if (model[program][control] == Value{Value::kTyped, n})
                            n = (n + 1) % 10;
                        steps.push_back("typed " + std::to_string(n) + ".5" + on);
                        const auto calls = Type(control, n);
                        expected.insert(expected.end(), calls.begin(), calls.end());
                    }
                    else
                    {
                        const int32_t item =
                            (model[program][kList].n + 1 + pick(kListItems - 1)) % kListItems;
                        steps.push_back("chose item " + std::to_string(item));
                        const auto calls = Choose(item);
                        expected.insert(expected.end(), calls.begin(), calls.end());
                    }
                    break;
                }
                case 11:
                {
                    const Control moved = control == kList ? kKnob : control;
                    steps.push_back(std::string(kNames[moved]) + " dragged");
                    const float before = Expected(moved);
                    const size_t heard = Automations().size();
                    Drag(moved, 20 + pick(41));
                    Settle();
                    const auto all = Automations();
                    const std::vector<std::pair<int32_t, float>> calls(all.begin() + std::ptrdiff_t(heard),
                                                                       all.end());
                    ExpectDragCalls(moved, calls, before);
                    expected.insert(expected.end(), calls.begin(), calls.end());
                    break;
                }
                case 12:
                    steps.push_back("engine rebuilt");
                    EngineRebuilt();
                    break;
                default:
                {
                    const Control clicked = control == kList ? kSlider : control;
                    steps.push_back(std::string("plain click on the ") + kNames[clicked]);
                    PlainClick(clicked);
                    break;
                }
            }
            Settle();
            const std::string imbalance = GestureImbalance(GestureCalls());
            EXPECT_EQ(imbalance, "");
            if (!SameCalls(Automations(), expected) || !imbalance.empty() || HasFailure())
            {
                std::string log;
                for (const std::string& text : steps)
                    log += "\n  " + text;
                ADD_FAILURE() << "seed " << seed << ", after step " << step + 1 << ": the host heard"
                              << Describe(Automations()) << "\nwhere the model says" << Describe(expected)
                              << "\nsteps:" << log;
                return;
            }
        }
    }
}
