// Every user edit against models of the Linux hosts that load the plug-in, as their sources and users'
// runs show them (one table): where each takes audioMasterBeginEdit, audioMasterAutomate, audioMasterEndEdit
// and audioMasterUpdateDisplay, what it records, and what hangs or crashes it.
//
// - Ardour 7.3 names itself "Ardour". It runs its automation code on whichever thread calls it and crashes on
//   its editor thread; from inside processReplacing the calls record. In Touch, while rolling, it writes
//   points only from a background pass every 30 ms, for the controls touched at that moment.
//   audioMasterUpdateDisplay marks its session modified.
// - MusE 4.1 ("MusE Sequencer") takes the gesture calls on its GUI thread, the one calling effEditIdle; its
//   audioMasterEndEdit made on its audio thread waits for that very thread and hangs MusE (here a fault
//   the model notes). Its audioMasterUpdateDisplay calls effEditIdle back from inside the call.
// - A host that follows the VST 2 convention (Carla, or one that gives no name) takes the calls on the
//   thread that calls effEditIdle.
// The host's GUI thread runs the editor and calls effEditIdle; its blocks run on a thread of their own all
// along (a session rolling, the lanes in Touch). The hold of a one-step edit runs on a clock the test moves.

#include "shell/GestureControlsProject.h"
#include "shell/PolySynthPanel.h"
#include "shell/VisualSearch.h"
#include "support/TypedKeys.h"

#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyButton.h"
#include "panel/CMyComboBox3.h"
#include "panel/CMyEdit.h"
#include "panel/Ctl_Env_Edit.h"
#include "panel/Ctl_WaveShape.h"
#include "panel/SoundfontPanelFace.h"
#include "panel/dlg_assign_controller.h"
#include "panel/dlg_patch_mgr.h"
#include "panel/hasOwnerDrawn.h"
#include "panel/ui_entry3.h"
#include "platform/windows/Dialog.h"
#include "platform/windows/Window.h"
#include "shell/DropDownChoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace plugin_test;

namespace
{
constexpr int32_t kBlockFrames = 128;

struct HostModel
{
    const char* name;
    // What audioMasterGetProductString answers.
    const char* product;
    // Takes the gesture calls from inside processReplacing (Ardour); otherwise on the effEditIdle thread.
    bool gesturesInProcessing;
    // Touch while rolling writes points only from a pass every 30 ms, for the controls touched then.
    bool touchSamples;
    // audioMasterUpdateDisplay calls effEditIdle back from inside the call.
    bool idleInsideDisplay;
    // audioMasterUpdateDisplay marks the session modified.
    bool displayMarksModified;
};

// A host's name runs as long as it likes: the plug-in reads its first 64 bytes.
const std::string kLongArdourName = "Ardour" + std::string(294, '7');

const HostModel kHosts[] = {
    {"Ardour 7.3", "Ardour", true, true, false, true},
    {"Ardour, naming itself in 300 bytes", kLongArdourName.c_str(), true, true, false, true},
    {"MusE 4.1", "MusE Sequencer", false, false, true, false},
    {"Carla", "Carla", false, false, false, false},
    {"a host without a name", "", false, false, false, false},
};

// What the host hears, checked as the model's host would take it. Gesture calls come under the record's
// mutex; the display's update outside it.
class HostUnderModel
{
public:
    struct Heard
    {
        int32_t opcode;
        int32_t index;
        int64_t clockMs;
        int64_t blocks;
    };

    HostUnderModel(const HostModel& model, HostRecord& host, std::thread::id guiThread,
                   const std::atomic<int64_t>& clockMs, const std::atomic<int64_t>& blocks)
        : model_(model), host_(host), guiThread_(guiThread), clockMs_(clockMs), blocks_(blocks)
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        host_.onGesture = [this](const HostRecord::GestureCall& call) { Hear(call); };
        host_.onUpdateDisplay = [this] { Display(); };
    }
    ~HostUnderModel()
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        host_.onGesture = nullptr;
        host_.onUpdateDisplay = nullptr;
    }
    // Called back by MusE from inside audioMasterUpdateDisplay.
    void SetEffect(AEffect* effect) { effect_.store(effect); }

    // Ardour's pass over the touched controls, every 30 ms of the clock.
    void Pass()
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        if (!model_.touchSamples)
            return;
        for (const auto& [index, touching] : touching_)
        {
            if (touching)
                recorded_[index].push_back(last_[index]);
        }
    }

    std::vector<std::string> Faults() const
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        return faults_;
    }
    std::vector<Heard> HeardSince(size_t from) const
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        return {heard_.begin() + std::ptrdiff_t(std::min(from, heard_.size())), heard_.end()};
    }
    size_t HeardCount() const
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        return heard_.size();
    }
    std::vector<float> Recorded(int32_t index) const
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        const auto it = recorded_.find(index);
        return it != recorded_.end() ? it->second : std::vector<float>{};
    }
    bool Touching() const
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        return std::any_of(touching_.begin(), touching_.end(), [](const auto& t) { return t.second; });
    }
    void ForgetRecorded()
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        recorded_.clear();
    }
    int32_t Displays() const { return displays_.load(); }
    void ForgetModified() { modified_.store(false); }
    int32_t IdlesInsideDisplay() const { return idlesInside_.load(); }
    bool Modified() const { return modified_.load(); }

private:
    // Under the record's mutex.
    void Hear(const HostRecord::GestureCall& call)
    {
        const char* what = call.opcode == audioMasterBeginEdit ? "audioMasterBeginEdit"
                           : call.opcode == audioMasterEndEdit ? "audioMasterEndEdit"
                                                               : "audioMasterAutomate";
        const std::string at =
            std::string(" (") + model_.name + ", parameter " + std::to_string(call.index) + ")";
        if (model_.gesturesInProcessing && !call.inProcessing)
            faults_.push_back(std::string("crash: ") + what + " on the editor thread" + at);
        if (!model_.gesturesInProcessing && call.inProcessing && call.opcode == audioMasterEndEdit)
            faults_.push_back(std::string("hang: ") + what + " on the audio thread waits for itself" + at);
        if (!model_.gesturesInProcessing && call.thread != guiThread_)
            faults_.push_back(std::string(what) + " off the thread that calls effEditIdle" + at);
        bool& touching = touching_[call.index];
        if (call.opcode == audioMasterBeginEdit && touching)
            faults_.push_back("audioMasterBeginEdit inside an open gesture" + at);
        if (call.opcode == audioMasterEndEdit && !touching)
            faults_.push_back("audioMasterEndEdit without a begin" + at);
        if (call.opcode == audioMasterAutomate && !touching)
            faults_.push_back("audioMasterAutomate outside a gesture" + at);
        touching = call.opcode == audioMasterBeginEdit || (touching && call.opcode != audioMasterEndEdit);
        if (call.opcode == audioMasterAutomate)
        {
            last_[call.index] = call.value;
            // Touch while rolling: the value of a touched control is a point, unless only a pass writes.
            if (touching && !model_.touchSamples)
                recorded_[call.index].push_back(call.value);
        }
        heard_.push_back({call.opcode, call.index, clockMs_.load(), blocks_.load()});
    }
    // Outside the record's mutex.
    void Display()
    {
        ++displays_;
        const bool inProcessing = InHostProcessing();
        {
            std::lock_guard<std::mutex> lock(host_.mutex);
            if (inProcessing)
                faults_.push_back(std::string("audioMasterUpdateDisplay on the audio thread (") +
                                  model_.name + ")");
            else if (!model_.gesturesInProcessing && std::this_thread::get_id() != guiThread_)
                faults_.push_back(std::string("audioMasterUpdateDisplay off the GUI thread (") + model_.name +
                                  ")");
        }
        if (model_.displayMarksModified)
            modified_.store(true);
        AEffect* effect = effect_.load();
        if (model_.idleInsideDisplay && effect != nullptr)
        {
            ++idlesInside_;
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        }
    }

    const HostModel& model_;
    HostRecord& host_;
    const std::thread::id guiThread_;
    const std::atomic<int64_t>& clockMs_;
    const std::atomic<int64_t>& blocks_;
    std::atomic<AEffect*> effect_{nullptr};
    std::map<int32_t, bool> touching_;
    std::map<int32_t, float> last_;
    std::map<int32_t, std::vector<float>> recorded_;
    std::vector<Heard> heard_;
    std::vector<std::string> faults_;
    std::atomic<int32_t> displays_{0};
    std::atomic<int32_t> idlesInside_{0};
    std::atomic<bool> modified_{false};
};

// The host's blocks, one after another on a thread of their own, each inside its processing.
class HostBlocks
{
public:
    HostBlocks(PluginUnderTest& plugin, std::atomic<int64_t>& count) : plugin_(plugin), count_(count)
    {
        thread_ = std::thread(
            [this]
            {
                while (!stop_.load())
                {
                    InHostProcessing() = true;
                    plugin_.Block(kBlockFrames, 0.0f);
                    InHostProcessing() = false;
                    count_.fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
    }
    ~HostBlocks()
    {
        stop_.store(true);
        thread_.join();
    }

private:
    PluginUnderTest& plugin_;
    std::atomic<int64_t>& count_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class HostModelsThreads : public poly_synth_panel::PolySynthFixture<PluginFixture<>>
{
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kGeneralMidiFont))
            GTEST_SKIP() << "the General MIDI SoundFont is not installed (tools/setup-deps.sh installs it)";
        UseInstalledSkins();
        MessageBoxSink::Clear();
        gui = std::make_unique<HostGuiThread>();
    }
    void TearDown() override
    {
        EndSession();
        gui.reset();
        ForgetSkins();
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }

    // The host loads the plug-in on its GUI thread, opens the editor, resumes it and processes.
    void StartSession(const HostModel& model)
    {
        clockMs = 0;
        blocks = 0;
        OnGui(
            [&]
            {
                HostProductForNextPlugins() = model.product;
                LoadPlugin(GestureControlsProject(true));
                HostProductForNextPlugins().clear();
                if (HasFatalFailure())
                    return;
                (*plugin)->SetGestureClock([this] { return clockMs.load(); });
                (*plugin)->setSampleRate(44100.0f);
                (*plugin)->setBlockSize(kBlockFrames);
                parameters.clear();
                for (int32_t i = 0; i < effect->numParams; ++i)
                {
                    char name[80] = {};
                    effect->dispatcher(effect, effGetParamName, i, 0, name, 0);
                    parameters[name] = i;
                }
                ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
                effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
                editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
                ASSERT_NE(editor, nullptr);
                effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0);
            });
        ASSERT_FALSE(HasFatalFailure());
        host = std::make_unique<HostUnderModel>(model, plugin->host, guiThreadId, clockMs, blocks);
        host->SetEffect(effect);
        processing = std::make_unique<HostBlocks>(*plugin, blocks);
        // Loading and opening may have told the host things; the table starts from here.
        Tick(0);
        Tick(0);
    }
    void EndSession()
    {
        processing.reset();
        if (host)
            host->SetEffect(nullptr);
        host.reset();
        if (gui)
            OnGui([&] { PluginFixture::TearDown(); });
    }

    void OnGui(std::function<void()> task)
    {
        gui->Run(
            [&]
            {
                guiThreadId = std::this_thread::get_id();
                task();
            });
    }
    // The user's input inside the host's GUI call, which holds the document.
    void AsTheUserOnGui(std::function<void()> input)
    {
        OnGui([&] { AsTheUser(input); });
    }

    // One round of the host: its clock moves, Ardour's pass runs when due, its GUI thread calls
    // effEditIdle, and two more blocks run.
    void Tick(int64_t advanceMs)
    {
        const int64_t before = clockMs.load();
        clockMs += advanceMs;
        if (clockMs.load() / 30 != before / 30)
            host->Pass();
        OnGui([&] { effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0); });
        const int64_t now = blocks.load();
        WaitForBlocks(now + 2);
    }
    void WaitForBlocks(int64_t count)
    {
        // A real wait on the blocks' count; the limit only keeps a broken run from hanging.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (blocks.load() < count && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_GE(blocks.load(), count) << "the host's blocks stopped";
    }
    // Rounds of 10 ms until no gesture is open and nothing new came for a round (at most 3 s of clock).
    void SettleGestures()
    {
        size_t seen = host->HeardCount();
        for (int round = 0; round < 300; ++round)
        {
            Tick(10);
            const size_t now = host->HeardCount();
            if (!host->Touching() && now == seen)
                return;
            seen = now;
        }
        ADD_FAILURE() << "a gesture never ended";
    }

    KvPoint CentreOf(CVisualOb* control)
    {
        const CRect r = control->GetRectInHostWindow();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void ClickAt(int32_t x, int32_t y)
    {
        WindowScript::MouseDown(editor->HostWindow(), x, y);
        WindowScript::MouseUp(editor->HostWindow(), x, y);
    }

    std::unique_ptr<HostGuiThread> gui;
    std::thread::id guiThreadId;
    std::atomic<int64_t> clockMs{0};
    std::atomic<int64_t> blocks{0};
    std::unique_ptr<HostUnderModel> host;
    std::unique_ptr<HostBlocks> processing;
};

struct Edit
{
    const char* what;
    // The host parameters it moves; none: a change of the saved state only.
    std::vector<const char*> moved;
    // A drag ends when the user lets go; an edit of one step stays open for a while.
    bool drag;
    // Whether it changes what the state saves (a drag back to where it began, a menu closed: not).
    bool alters = true;
};
} // namespace

// Each edit against each host: the calls come where the host takes them, balanced; the host records the
// value the user left (in Touch, rolling); a one-step edit's gesture stays open for 100 ms of the clock and
// across a block; a change of the saved state without a host parameter sends audioMasterUpdateDisplay once
// (Ardour's session marked), and MusE's effEditIdle from inside it is taken; nothing hangs or crashes.
TEST_F(HostModelsThreads, EveryEditReachesEveryHostWhereItTakesItAndIsRecorded)
{
    const std::vector<Edit> edits = {
        {"knob dragged", {"Knob"}, true},
        {"value typed into the knob's readout", {"Knob"}, false},
        {"value typed with keys the host forwards", {"Knob"}, false},
        {"list choice", {"Wave"}, false},
        {"button clicked", {"Push"}, false},
        {"bank chosen on the SoundFont face", {}, false},
        {"the SoundFont face's menu opened and closed", {}, false, false},
        {"text typed into a text entry", {}, false},
        {"breakpoint dragged on the envelope", {}, true},
        {"breakpoint dragged back to where it was taken", {}, true, false},
        {"breakpoint clicked, a segment inserted with a key", {}, false},
        {"breakpoint clicked, moved with an arrow key", {}, false},
        {"point dragged on the wave shape", {}, true},
        {"wave shape's point dragged back to where it was taken", {}, true, false},
        {"wave shape's point dragged back in steps of half a unit", {}, true, false},
        {"program's name typed", {}, false},
        {"controller assigned in the knob's dialog", {}, false},
        {"another controller chosen in the dialog, then Cancel", {}, false, false},
        {"Learn chosen in the knob's menu", {}, false},
        {"current program copied in the patch dialog", {}, false},
        // Last: the editor stays closed.
        {"breakpoint dragged, the editor closed before it is let go", {}, true},
    };
    // Displays the host heard before a drag was let go: none while it is held.
    int32_t heldDisplays = -1;
    // Taken at `from`, moved along `path` while the host's clock runs on, and let go at its end.
    const auto drag = [&](KvPoint from, const std::vector<KvPoint>& path)
    {
        AsTheUserOnGui([&] { WindowScript::MouseDown(editor->HostWindow(), from.x, from.y); });
        for (const KvPoint& to : path)
        {
            Tick(40);
            AsTheUserOnGui([&] { WindowScript::MouseMove(editor->HostWindow(), to.x, to.y, MK_LBUTTON); });
        }
        Tick(40);
        heldDisplays = host->Displays();
        AsTheUserOnGui([&] { WindowScript::MouseUp(editor->HostWindow(), path.back().x, path.back().y); });
    };
    // The drawn area of a module's face, in the host window.
    const auto area = [&](const wchar_t* title)
    {
        CUG* module = FindTitled((*plugin)->App().GetDocument()->GetTopContainer(), title);
        auto* face = dynamic_cast<hasOwnerDrawn*>(module);
        CRect r{};
        OnGui(
            [&]
            {
                for (auto* drawn : FindVisuals<CMyOwnerDrawn2>(&editor->View()))
                    r = drawn->GetModule() == face ? drawn->GetRectInHostWindow() : r;
                for (auto* drawn : FindVisuals<CMyOwnerDrawn>(&editor->View()))
                    r = drawn->GetModule() == face ? drawn->GetRectInHostWindow() : r;
            });
        EXPECT_GT(r.Width(), 0) << "no drawn area";
        return std::pair<CUG*, CRect>{module, r};
    };
    const auto breakpoint = [&](int32_t index)
    {
        const auto [module, r] = area(L"Env");
        auto* env = dynamic_cast<Ctl_Env_Edit*>(module);
        const Ctl_Env_Edit::env_seg point = env->Points()[size_t(index)];
        const double scale = double(r.Width()) / env->GetSpan();
        return KvPoint{r.left + int32_t((point.time + env->GetOffset()) * scale),
                       r.top + int32_t(r.Height() / 2.0 - point.level * r.Height() / 2.0)};
    };
    // Clicks a breakpoint and gives the area a key, as it gets one when it has the keyboard.
    const auto keyOnBreakpoint = [&](int index, uint32_t key)
    {
        const KvPoint at = breakpoint(index);
        auto* env = dynamic_cast<Ctl_Env_Edit*>(area(L"Env").first);
        AsTheUserOnGui(
            [&]
            {
                ClickAt(at.x, at.y);
                ASSERT_EQ(env->GetSelected(), index) << "the click selects the breakpoint";
                CVisualOb* drawn = nullptr;
                for (auto* visual : FindVisuals<CMyOwnerDrawn>(&editor->View()))
                    drawn = visual->GetModule() == env ? visual : drawn;
                ASSERT_NE(drawn, nullptr);
                ASSERT_TRUE(env->WantsKey(key));
                env->OnKeyDown(drawn, key, 1, 0);
                env->OnKeyUp(drawn, key, 1, 0);
            });
        return env;
    };
    const auto shapePoint = [&](int32_t index)
    {
        const auto [module, r] = area(L"Shape");
        const WaveShaperPoint& point = dynamic_cast<Ctl_WaveShape*>(module)->Point(index);
        return KvPoint{r.left + int32_t(point.x * float(r.Width()) / 100.0f),
                       r.top + int32_t(point.y * float(r.Height()) / 100.0f)};
    };
    const auto menuOfKnob = [&](const std::wstring& entry)
    {
        const int menus = WindowScript::MenusShown();
        WindowScript::ChooseNextMenuItem([&](const PopupMenu& menu) -> int32_t
                                         { return menu.FindCommand(entry); });
        const KvPoint at = CentreOf(ControlOf<CMyBmpCtrl3>(L"Knob"));
        WindowScript::RightClick(editor->HostWindow(), at.x, at.y);
        ASSERT_EQ(WindowScript::MenusShown(), menus + 1);
    };
    // "Edit..." in the knob's menu, the dialog answered by `answer`.
    const auto knobDialog = [&](std::function<void(CDialog&)> answer)
    {
        AsTheUserOnGui(
            [&]
            {
                const int shown = DialogScript::DialogsShown();
                DialogScript::AnswerNext(answer);
                menuOfKnob(L"Edit...");
                EXPECT_EQ(DialogScript::DialogsShown(), shown + 1) << "the dialog opened";
                DialogScript::Clear();
            });
    };
    // The SoundFont face's bank menu, opened with a click, answered by `choose` (an entry's text, or 0:
    // closed without a choice).
    const auto faceBankMenu = [&](auto choose)
    {
        AsTheUserOnGui(
            [&]
            {
                std::vector<SoundfontPanelFace*> faces = FindVisuals<SoundfontPanelFace>(&editor->View());
                ASSERT_EQ(faces.size(), 1u);
                const CRect face = faces[0]->GetRectInHostWindow();
                const int shown = WindowScript::MenusShown();
                WindowScript::ChooseNextMenuItem(choose);
                ClickAt(face.left + 96, face.top + SoundfontPanelFace::kRows[1] + 2);
                ASSERT_EQ(WindowScript::MenusShown(), shown + 1);
            });
    };
    const auto chooseType = [](CDialog& dialog, int32_t type)
    {
        CListBox* types = dialog.GetListBox(dlg_assign_controller::kTypeList);
        ASSERT_NE(types, nullptr);
        types->SetCurSel(type);
        dialog.Notify(dlg_assign_controller::kTypeList, LBN_SELCHANGE);
    };
    const auto make = [&](const Edit& edit, int32_t turn)
    {
        const std::string what = edit.what;
        heldDisplays = -1;
        if (what == "knob dragged")
        {
            // Taken, moved while the host's clock runs on, and let go.
            KvPoint at{};
            AsTheUserOnGui(
                [&]
                {
                    at = CentreOf(ControlOf<CMyBmpCtrl3>(L"Knob"));
                    WindowScript::MouseDown(editor->HostWindow(), at.x, at.y);
                    WindowScript::MouseMove(editor->HostWindow(), at.x, at.y - 10, MK_LBUTTON);
                });
            for (int step = 1; step <= 4; ++step)
            {
                Tick(40);
                AsTheUserOnGui(
                    [&] {
                        WindowScript::MouseMove(editor->HostWindow(), at.x, at.y - 10 - 5 * step, MK_LBUTTON);
                    });
            }
            AsTheUserOnGui([&] { WindowScript::MouseUp(editor->HostWindow(), at.x, at.y - 30); });
        }
        else if (what == "value typed into the knob's readout")
        {
            AsTheUserOnGui(
                [&]
                {
                    const CRect box = ControlOf<CMyEdit>(L"Knob")->GetRectInHostWindow();
                    ClickAt(box.left + 4, box.top + 4);
                    for (const char* ch = turn % 2 == 0 ? "2.5" : "7.5"; *ch != 0; ++ch)
                        *ch == '.' ? typed_keys::Char(uint32_t(*ch)) : typed_keys::Type(uint32_t(*ch));
                    typed_keys::Type(VK_TAB);
                });
        }
        else if (what == "value typed with keys the host forwards")
        {
            AsTheUserOnGui(
                [&]
                {
                    const CRect box = ControlOf<CMyEdit>(L"Knob")->GetRectInHostWindow();
                    ClickAt(box.left + 4, box.top + 4);
                });
            OnGui(
                [&]
                {
                    for (const char ch : std::string("3"))
                    {
                        effect->dispatcher(effect, effEditKeyDown, ch, 0, nullptr, 0.0f);
                        effect->dispatcher(effect, effEditKeyUp, ch, 0, nullptr, 0.0f);
                    }
                    effect->dispatcher(effect, effEditKeyDown, 0, VKEY_RETURN, nullptr, 0.0f);
                    effect->dispatcher(effect, effEditKeyUp, 0, VKEY_RETURN, nullptr, 0.0f);
                });
        }
        else if (what == "list choice")
        {
            AsTheUserOnGui(
                [&]
                {
                    CMyComboBox3* box = ControlOf<CMyComboBox3>(L"Wave");
                    ASSERT_NE(box, nullptr);
                    ASSERT_NO_FATAL_FAILURE(
                        drop_down_choice::Choose(editor->HostWindow(), *box, box->GetText(3)));
                });
        }
        else if (what == "button clicked")
        {
            AsTheUserOnGui(
                [&]
                {
                    const KvPoint at = CentreOf(ControlOf<CMyButton>(L"Push"));
                    ClickAt(at.x, at.y);
                });
        }
        else if (what == "bank chosen on the SoundFont face")
        {
            faceBankMenu(std::wstring(L"Bank 128"));
        }
        else if (what == "the SoundFont face's menu opened and closed")
        {
            faceBankMenu([](const PopupMenu&) -> int32_t { return 0; });
        }
        else if (what == "breakpoint dragged on the envelope")
        {
            const KvPoint at = breakpoint(1);
            drag(at, {{at.x + 6, at.y + 4}, {at.x + 12, at.y + 8}, {at.x + 20, at.y + 10}});
        }
        else if (what == "breakpoint dragged back to where it was taken")
        {
            const KvPoint at = breakpoint(2);
            drag(at, {{at.x + 8, at.y}, {at.x + 16, at.y}, {at.x, at.y}});
        }
        else if (what == "breakpoint clicked, a segment inserted with a key")
        {
            Ctl_Env_Edit* env = keyOnBreakpoint(1, VK_INSERT);
            EXPECT_EQ(env->Points().size(), 4u);
        }
        else if (what == "breakpoint clicked, moved with an arrow key")
        {
            const std::wstring before = dynamic_cast<Ctl_Env_Edit*>(area(L"Env").first)->GetValueText(0);
            Ctl_Env_Edit* env = keyOnBreakpoint(1, VK_RIGHT);
            EXPECT_NE(env->GetValueText(0), before) << "the moved breakpoint is stored";
        }
        else if (what == "point dragged on the wave shape")
        {
            const KvPoint at = shapePoint(5);
            drag(at, {{at.x, at.y - 5}, {at.x, at.y - 10}, {at.x, at.y - 20}});
        }
        else if (what == "wave shape's point dragged back to where it was taken")
        {
            const KvPoint at = shapePoint(3);
            drag(at, {{at.x, at.y + 10}, {at.x, at.y + 20}, {at.x, at.y}});
        }
        else if (what == "wave shape's point dragged back in steps of half a unit")
        {
            // Each step falls between the text's tenths of a volt: rounded move by move, the point would
            // drift from the pointer and not come back.
            const KvPoint at = shapePoint(7);
            drag(at, {{at.x, at.y + 5}, {at.x, at.y + 10}, {at.x, at.y + 5}, {at.x, at.y}});
        }
        else if (what == "program's name typed")
        {
            AsTheUserOnGui(
                [&]
                {
                    const std::vector<ui_text_entry3*> names = FindVisuals<ui_text_entry3>(&editor->View());
                    ASSERT_EQ(names.size(), 1u);
                    // What its edit box hands over on Enter.
                    names[0]->OnEditorCommit(L"q");
                    EXPECT_EQ(names[0]->m_text.GetValue(), L"q");
                });
        }
        else if (what == "controller assigned in the knob's dialog")
        {
            knobDialog(
                [&](CDialog& dialog)
                {
                    chooseType(dialog, 1);
                    dialog.Notify(IDOK, BN_CLICKED);
                });
        }
        else if (what == "another controller chosen in the dialog, then Cancel")
        {
            knobDialog(
                [&](CDialog& dialog)
                {
                    chooseType(dialog, 2);
                    dialog.Notify(IDCANCEL, BN_CLICKED);
                });
        }
        else if (what == "Learn chosen in the knob's menu")
        {
            AsTheUserOnGui([&] { menuOfKnob(L"Learn"); });
        }
        else if (what == "breakpoint dragged, the editor closed before it is let go")
        {
            auto* env = dynamic_cast<Ctl_Env_Edit*>(area(L"Env").first);
            const std::wstring before = env->GetValueText(0);
            const KvPoint at = breakpoint(1);
            AsTheUserOnGui([&] { WindowScript::MouseDown(editor->HostWindow(), at.x, at.y); });
            Tick(40);
            AsTheUserOnGui(
                [&] { WindowScript::MouseMove(editor->HostWindow(), at.x + 10, at.y + 5, MK_LBUTTON); });
            Tick(40);
            heldDisplays = host->Displays();
            OnGui(
                [&]
                {
                    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
                    editor = nullptr;
                });
            EXPECT_NE(env->GetValueText(0), before) << "the drawing as it was left is kept";
        }
        else if (what == "current program copied in the patch dialog")
        {
            AsTheUserOnGui(
                [&]
                {
                    const int shown = DialogScript::DialogsShown();
                    DialogScript::AnswerNext(
                        [](CDialog& dialog)
                        {
                            dialog.SetDlgItemInt(dlg_patch_mgr::kFromEdit, 3);
                            dialog.SetDlgItemInt(dlg_patch_mgr::kToEdit, 4);
                            dialog.Notify(dlg_patch_mgr::kCopyButton, BN_CLICKED);
                        });
                    (*plugin)->PatchManager()->RunPatchCommand(1);
                    EXPECT_EQ(DialogScript::DialogsShown(), shown + 1) << "the dialog opened";
                    DialogScript::Clear();
                });
        }
        else
        {
            AsTheUserOnGui(
                [&]
                {
                    const std::vector<CMyEdit*> entries = FindVisuals<CMyEdit>(&editor->View());
                    CMyEdit* words = nullptr;
                    for (CMyEdit* e : entries)
                        words = e->GetRectInHostWindow().left >= 420 ? e : words;
                    ASSERT_NE(words, nullptr);
                    const CRect box = words->GetRectInHostWindow();
                    ClickAt(box.left + 4, box.top + 4);
                    typed_keys::Type(uint32_t('z'));
                    typed_keys::Type(VK_RETURN);
                });
        }
    };

    for (const HostModel& model : kHosts)
    {
        SCOPED_TRACE(model.name);
        StartSession(model);
        ASSERT_FALSE(HasFatalFailure());
        int32_t turn = 0;
        for (const Edit& edit : edits)
        {
            SCOPED_TRACE(edit.what);
            host->ForgetRecorded();
            host->ForgetModified();
            const size_t from = host->HeardCount();
            const int32_t displaysBefore = host->Displays();
            make(edit, turn++);
            ASSERT_FALSE(HasFatalFailure());
            if (edit.drag)
            {
                // A drag of 160 ms ends when the user lets go, with no time passing on the clock.
                Tick(0);
                Tick(0);
                EXPECT_FALSE(host->Touching()) << "the drag's gesture ended on the release";
            }
            SettleGestures();
            const std::vector<HostUnderModel::Heard> heard = host->HeardSince(from);
            std::set<int32_t> indices;
            for (const char* name : edit.moved)
                indices.insert(parameters.at(name));
            for (const HostUnderModel::Heard& h : heard)
                EXPECT_TRUE(indices.count(h.index) != 0) << "a call for parameter " << h.index;
            for (const int32_t index : indices)
            {
                const HostUnderModel::Heard* lastMove = nullptr;
                const HostUnderModel::Heard* end = nullptr;
                for (const HostUnderModel::Heard& h : heard)
                {
                    if (h.index == index && h.opcode == audioMasterAutomate)
                        lastMove = &h;
                    if (h.index == index && h.opcode == audioMasterEndEdit)
                        end = &h;
                }
                ASSERT_NE(lastMove, nullptr) << "the host heard the edit";
                ASSERT_NE(end, nullptr);
                if (!edit.drag)
                {
                    EXPECT_GE(end->clockMs - lastMove->clockMs, KvVst::kOneStepHoldMs) << "held open";
                    EXPECT_GT(end->blocks, lastMove->blocks) << "across a block";
                }
                const std::vector<float> recorded = host->Recorded(index);
                ASSERT_FALSE(recorded.empty()) << "the lane recorded the edit";
                // A pass every 30 ms catches a drag somewhere along its way; everything else ends where the
                // user left it.
                if (!(edit.drag && model.touchSamples))
                {
                    EXPECT_FLOAT_EQ(recorded.back(), (*plugin)->getParameter(index))
                        << "where the user left it";
                }
            }
            // A host parameter's edit is heard as its automation; a change of the state only, as one update,
            // a drag's when it is let go; what changes nothing, as none.
            const bool stateOnly = edit.moved.empty() && edit.alters;
            EXPECT_EQ(host->Displays() - displaysBefore, stateOnly ? 1 : 0);
            if (heldDisplays >= 0)
            {
                EXPECT_EQ(heldDisplays, displaysBefore) << "nothing while the drag is held";
            }
            if (model.displayMarksModified)
            {
                EXPECT_EQ(host->Modified(), stateOnly) << "the session is marked modified";
            }
            const std::vector<std::string> faults = host->Faults();
            EXPECT_TRUE(faults.empty()) << faults.front();
            if (HasFailure())
                return;
        }
        if (model.idleInsideDisplay)
        {
            EXPECT_GT(host->IdlesInsideDisplay(), 0);
        }

        // What is not the user's: a host value and the blocks playing send neither gestures nor updates.
        const size_t from = host->HeardCount();
        const int32_t displaysBefore = host->Displays();
        OnGui([&] { effect->setParameter(effect, parameters.at("Knob"), 0.25f); });
        SettleGestures();
        EXPECT_EQ(host->HeardCount(), from);
        EXPECT_EQ(host->Displays(), displaysBefore);
        EndSession();
    }
}

// With the editor closed a host calls no effEditIdle, and an edit can only come from a window left open (a
// dialog), whose events the service thread's ticks handle. For a host other than Ardour, what it causes
// waits for the host's own next call on its main thread, and is made there: never from the service thread,
// while the host's GUI thread may be inside a call of its own.
TEST_F(HostModelsThreads, WithTheEditorClosedAnEditWaitsForTheHostsNextCallOnItsMainThread)
{
    for (const HostModel& model : kHosts)
    {
        if (model.gesturesInProcessing)
            continue;
        SCOPED_TRACE(model.name);
        StartSession(model);
        ASSERT_FALSE(HasFatalFailure());
        OnGui(
            [&]
            {
                effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
                editor = nullptr;
            });
        const int32_t knob = parameters.at("Knob");
        const size_t from = host->HeardCount();
        const int32_t displaysBefore = host->Displays();
        std::thread service(
            [&]
            {
                AsTheUser(
                    [&]
                    {
                        (*plugin)->SendUserEdit(knob, 0.75f);
                        (*plugin)->UpdateHostDisplay();
                    });
            });
        service.join();
        EXPECT_EQ(host->HeardCount(), from) << "nothing made off the host's thread";
        EXPECT_EQ(host->Displays(), displaysBefore);

        // The host's calls on its main thread (it asks for the program, as hosts do) carry them.
        for (int round = 0; round < 40 && (host->HeardCount() < from + 3 || host->Touching()); ++round)
        {
            clockMs += 10;
            OnGui([&] { effect->dispatcher(effect, effGetProgram, 0, 0, nullptr, 0); });
            WaitForBlocks(blocks.load() + 2);
        }
        const std::vector<HostUnderModel::Heard> heard = host->HeardSince(from);
        ASSERT_EQ(heard.size(), 3u);
        EXPECT_EQ(heard[0].opcode, audioMasterBeginEdit);
        EXPECT_EQ(heard[2].opcode, audioMasterEndEdit);
        EXPECT_EQ(host->Displays(), displaysBefore + 1);
        const std::vector<std::string> faults = host->Faults();
        EXPECT_TRUE(faults.empty()) << faults.front();
        EndSession();
    }
}
