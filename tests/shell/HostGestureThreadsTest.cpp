// The user's edits on the panel reach the host as gestures it can record in every automation mode, in a
// host that behaves as Ardour 7 does and names itself "Ardour": its editor runs on a thread of its own
// (effEditOpen, effEditIdle and the editor's events come from there), its blocks on another, and its lanes
// crash on what Ardour's do (ArdourLanes). Each edit is audioMasterBeginEdit when the user takes the control
// (or just before a typed value or a list choice is written), its audioMasterAutomate calls, then
// audioMasterEndEdit when the user lets go (an edit of one step a while later); an editor closed or an
// instance removed mid-drag ends the gesture.

#include "shell/ArdourHost.h"
#include "shell/DropDownChoice.h"
#include "shell/GestureControlsProject.h"
#include "shell/PolySynthPanel.h"

#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyBmpCtrl3Joystick.h"
#include "panel/CMyButton.h"
#include "panel/CMyComboBox3.h"
#include "panel/CMyEdit.h"
#include "panel/CMySliderCtrl.h"
#include "platform/windows/Window.h"
#include "presets/PatchParameter_base.h"
#include "presets/UserEdit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace plugin_test;

namespace
{
constexpr int32_t kGestureBlock = 128;

std::string Describe(const std::vector<HostRecord::GestureCall>& calls)
{
    std::ostringstream text;
    for (const HostRecord::GestureCall& c : calls)
    {
        text << " "
             << (c.opcode == audioMasterBeginEdit ? "begin"
                 : c.opcode == audioMasterEndEdit ? "end"
                                                  : "automate")
             << "(" << c.index << (c.opcode == audioMasterAutomate ? ", " + std::to_string(c.value) : "")
             << ")";
    }
    return calls.empty() ? std::string(" none") : text.str();
}

class HostGestureThreads : public poly_synth_panel::PolySynthFixture<PluginFixture<>>
{
protected:
    void SetUp() override
    {
        UseInstalledSkins();
        MessageBoxSink::Clear();
        editorThread = std::make_unique<HostGuiThread>();
        if (instanceApart)
            instanceThread = std::make_unique<HostGuiThread>();
        (instanceApart ? *instanceThread : *editorThread)
            .Run(
                [&]
                {
                    HostProductForNextPlugins() = "Ardour";
                    LoadPlugin(GestureControlsProject());
                    HostProductForNextPlugins().clear();
                    if (HasFatalFailure())
                        return;
                    (*plugin)->setSampleRate(44100.0f);
                    (*plugin)->setBlockSize(kGestureBlock);
                    for (int32_t i = 0; i < effect->numParams; ++i)
                    {
                        char name[80] = {};
                        effect->dispatcher(effect, effGetParamName, i, 0, name, 0);
                        parameters[name] = i;
                    }
                });
        ASSERT_FALSE(HasFatalFailure());
        OnEditorThread([&] { OpenEditor(); });
        ASSERT_FALSE(HasFatalFailure());
        lanes = std::make_unique<ArdourLanes>(plugin->host);
    }
    void TearDown() override
    {
        processing.reset();
        // The lanes listen to the host's record, which goes with the plug-in.
        lanes.reset();
        if (instanceApart)
        {
            OnEditorThread(
                [&]
                {
                    if (editor != nullptr)
                        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
                    editor = nullptr;
                });
            instanceThread->Run([&] { PolySynthFixture::TearDown(); });
        }
        else
        {
            OnEditorThread([&] { PolySynthFixture::TearDown(); });
        }
        editorThread.reset();
        instanceThread.reset();
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }

    void OnEditorThread(std::function<void()> task) { editorThread->Run(std::move(task)); }
    // The user's input comes inside the host's GUI call, which holds the document.
    void AsTheUserOnEditorThread(std::function<void()> input)
    {
        OnEditorThread([&] { AsTheUser(input); });
    }
    void OpenEditor()
    {
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        ASSERT_NE(editor, nullptr);
    }

    // The host resumes the plug-in and processes from now on.
    void StartProcessing()
    {
        OnEditorThread([&] { effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0); });
        processing = std::make_unique<ArdourProcessing>(*plugin, *lanes, kGestureBlock);
        // A block has run: the plug-in knows where the host processes.
        WaitForHost([&] { return processing->Blocks() > 1; }, "a block ran");
    }
    void StopProcessing()
    {
        processing.reset();
        OnEditorThread([&] { effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0); });
    }

    size_t CallCount()
    {
        std::lock_guard<std::mutex> lock(plugin->host.mutex);
        return plugin->host.gestures.size();
    }
    std::vector<HostRecord::GestureCall> CallsSince(size_t from)
    {
        std::lock_guard<std::mutex> lock(plugin->host.mutex);
        const auto& all = plugin->host.gestures;
        return {all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end()};
    }
    // Waits until each parameter's gesture has ended since `from`, the host's editor thread idling as
    // Ardour's does while its editor is open.
    void WaitForEnds(size_t from, const std::vector<int32_t>& indices)
    {
        WaitForHost(
            [&]
            {
                if (editor != nullptr)
                    OnEditorThread([&] { effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0); });
                for (int32_t index : indices)
                {
                    bool ended = false;
                    for (const HostRecord::GestureCall& c : CallsSince(from))
                        ended = ended || (c.opcode == audioMasterEndEdit && c.index == index);
                    if (!ended)
                        return false;
                }
                return true;
            },
            "the gesture ended");
    }
    // Each parameter's calls since `from` are one gesture: a begin, one or more moves, an end; nothing
    // for any other parameter.
    void ExpectOneGestureEach(size_t from, const std::vector<int32_t>& indices)
    {
        const std::vector<HostRecord::GestureCall> calls = CallsSince(from);
        std::map<int32_t, std::vector<int32_t>> opcodes;
        for (const HostRecord::GestureCall& c : calls)
            opcodes[c.index].push_back(c.opcode);
        EXPECT_EQ(opcodes.size(), indices.size()) << "calls:" << Describe(calls);
        for (int32_t index : indices)
        {
            const std::vector<int32_t>& seen = opcodes[index];
            ASSERT_GE(seen.size(), 3u) << "parameter " << index << ", calls:" << Describe(calls);
            EXPECT_EQ(seen.front(), audioMasterBeginEdit) << "calls:" << Describe(calls);
            EXPECT_EQ(seen.back(), audioMasterEndEdit) << "calls:" << Describe(calls);
            for (size_t i = 1; i + 1 < seen.size(); ++i)
                EXPECT_EQ(seen[i], audioMasterAutomate) << "calls:" << Describe(calls);
        }
    }

    KvPoint CentreOf(CVisualOb* control)
    {
        const CRect r = control->GetRectInHostWindow();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    CVisualOb* WidgetOf(const std::wstring& title)
    {
        if (title == L"Joystick")
            return ControlOf<CMyBmpCtrl3Joystick>(title);
        if (title == L"Plain")
            return ControlOf<CMySliderCtrl>(title);
        if (title == L"Push")
            return ControlOf<CMyButton>(title);
        return ControlOf<CMyBmpCtrl3>(title);
    }
    // A drag of the control from its centre, a move at a time, as the host's editor thread hears it.
    void DragOf(const std::wstring& title, int32_t dx, int32_t dy)
    {
        AsTheUserOnEditorThread(
            [&]
            {
                CVisualOb* control = WidgetOf(title);
                ASSERT_NE(control, nullptr);
                const KvPoint from = CentreOf(control);
                WindowScript::Drag(editor->HostWindow(), from, KvPoint{from.x + dx, from.y + dy});
            });
    }
    // The knob's readout clicked, a value typed and Tab.
    void TypeInto(const std::wstring& title, const char* text)
    {
        AsTheUserOnEditorThread(
            [&]
            {
                CMyEdit* readout = ControlOf<CMyEdit>(title);
                ASSERT_NE(readout, nullptr);
                const CRect box = readout->GetRectInHostWindow();
                WindowScript::MouseDown(editor->HostWindow(), box.left + 4, box.top + 4);
                WindowScript::MouseUp(editor->HostWindow(), box.left + 4, box.top + 4);
                HostTypes(effect, text);
                HostKey(effect, 0, VKEY_TAB);
            });
    }
    void ChooseIn(const std::wstring& title, int32_t item)
    {
        AsTheUserOnEditorThread(
            [&]
            {
                CMyComboBox3* box = ControlOf<CMyComboBox3>(title);
                ASSERT_NE(box, nullptr);
                ASSERT_NO_FATAL_FAILURE(
                    drop_down_choice::Choose(editor->HostWindow(), *box, box->GetText(item)));
            });
    }
    int32_t Index(const char* name) { return parameters.at(name); }

    std::unique_ptr<HostGuiThread> editorThread;
    // As Ardour: the instance made on its GUI thread, the editor opened and idled on a thread of its own.
    bool instanceApart = false;
    std::unique_ptr<HostGuiThread> instanceThread;
    std::unique_ptr<ArdourLanes> lanes;
    std::unique_ptr<ArdourProcessing> processing;
};
} // namespace

// A knob, a fader and a joystick dragged, a value typed and a list choice, in each of Ardour's modes that
// record, rolling and stopped: each is one gesture of the parameters it moved, the lanes record it, and
// nothing is called where it would crash Ardour.
TEST_F(HostGestureThreads, EveryEditIsOneGestureRecordedInEveryLaneMode)
{
    StartProcessing();
    struct Edit
    {
        const char* what;
        std::vector<const char*> moved;
        std::function<void(int32_t turn)> make;
    };
    const std::vector<Edit> edits = {
        {"knob dragged", {"Knob"}, [&](int32_t turn) { DragOf(L"Knob", 0, turn % 2 == 0 ? -30 : 30); }},
        {"fader dragged", {"Fader"}, [&](int32_t turn) { DragOf(L"Fader", 0, turn % 2 == 0 ? -24 : 24); }},
        {"plain slider dragged",
         {"Plain"},
         [&](int32_t turn) { DragOf(L"Plain", 0, turn % 2 == 0 ? -20 : 20); }},
        {"button pressed and let go", {"Push"}, [&](int32_t) { DragOf(L"Push", 0, 0); }},
        {"joystick dragged",
         {"Joy X", "Joy Y"},
         [&](int32_t turn) { DragOf(L"Joystick", turn % 2 == 0 ? 20 : -20, turn % 2 == 0 ? -20 : 20); }},
        {"value typed", {"Knob"}, [&](int32_t turn) { TypeInto(L"Knob", turn % 2 == 0 ? "2.5" : "7.5"); }},
        {"list choice", {"Wave"}, [&](int32_t turn) { ChooseIn(L"Wave", turn % 2 == 0 ? 3 : 0); }},
    };
    int32_t turn = 0;
    for (const ArdourLanes::Mode mode : {ArdourLanes::kTouch, ArdourLanes::kLatch, ArdourLanes::kWrite})
    {
        for (const bool rolling : {true, false})
        {
            for (const Edit& edit : edits)
            {
                SCOPED_TRACE(std::string(edit.what) + ", " + ArdourLanes::Name(mode) +
                             (rolling ? ", rolling" : ", stopped"));
                lanes->Set(mode, rolling);
                std::vector<int32_t> indices;
                for (const char* name : edit.moved)
                    indices.push_back(Index(name));
                const size_t from = CallCount();
                edit.make(turn++);
                WaitForEnds(from, indices);
                ExpectOneGestureEach(from, indices);
                for (const HostRecord::GestureCall& c : CallsSince(from))
                    EXPECT_TRUE(c.inProcessing) << "made from the host's processing while it runs";
                for (int32_t index : indices)
                {
                    const std::vector<float> recorded = lanes->Recorded(index);
                    ASSERT_FALSE(recorded.empty()) << "the lane recorded parameter " << index;
                    EXPECT_FLOAT_EQ(recorded.back(), (*plugin)->getParameter(index))
                        << "where the user left it";
                }
                EXPECT_TRUE(lanes->Touching().empty());
                EXPECT_TRUE(lanes->Faults().empty()) << lanes->Faults().front();
                if (HasFailure())
                    return;
            }
        }
    }
}

// The host closes the editor, or removes the instance, while the user still holds the knob: the gesture
// it heard begin ends.
TEST_F(HostGestureThreads, AnEditorClosedOrAnInstanceRemovedMidDragEndsTheGesture)
{
    StartProcessing();
    lanes->Set(ArdourLanes::kTouch, true);
    const int32_t knob = Index("Knob");
    const auto pressAndMove = [&]
    {
        AsTheUserOnEditorThread(
            [&]
            {
                CMyBmpCtrl3* control = ControlOf<CMyBmpCtrl3>(L"Knob");
                ASSERT_NE(control, nullptr);
                const KvPoint at = CentreOf(control);
                WindowScript::MouseDown(editor->HostWindow(), at.x, at.y);
                WindowScript::MouseMove(editor->HostWindow(), at.x, at.y - 10, MK_LBUTTON);
                WindowScript::MouseMove(editor->HostWindow(), at.x, at.y - 20, MK_LBUTTON);
            });
        WaitForHost([&] { return lanes->Touching() == std::vector<int32_t>{knob}; },
                    "the host heard the begin");
    };

    size_t from = CallCount();
    pressAndMove();
    OnEditorThread(
        [&]
        {
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
            editor = nullptr;
        });
    WaitForEnds(from, {knob});
    ExpectOneGestureEach(from, {knob});
    EXPECT_FALSE(lanes->Recorded(knob).empty());

    // Opened again, the editor's knob starts a gesture of its own; the host then suspends and closes the
    // instance while the user holds the knob.
    OnEditorThread([&] { OpenEditor(); });
    from = CallCount();
    pressAndMove();
    StopProcessing();
    OnEditorThread(
        [&]
        {
            effect->dispatcher(effect, effClose, 0, 0, nullptr, 0);
            (void)plugin->plugin.release(); // effClose deleted it
            editor = nullptr;
            effect = nullptr;
        });
    ExpectOneGestureEach(from, {knob});
    EXPECT_TRUE(lanes->Touching().empty()) << "the instance went with no gesture open";
    EXPECT_TRUE(lanes->Faults().empty()) << lanes->Faults().front();
}

// A host that has not resumed the plug-in yet, processes, then suspends it: the gesture reaches it each
// time, from its processing while there is one and from its editor thread's idle when no block will come.
TEST_F(HostGestureThreads, TheGestureReachesAHostThatDoesNotProcess)
{
    lanes->Set(ArdourLanes::kTouch, false);
    const int32_t knob = Index("Knob");
    enum Phase
    {
        kNeverResumed,
        kProcessing,
        kSuspended,
    };
    for (const Phase phase : {kNeverResumed, kProcessing, kSuspended})
    {
        SCOPED_TRACE(phase == kNeverResumed ? "never resumed"
                     : phase == kProcessing ? "processing"
                                            : "suspended");
        if (phase == kProcessing)
            StartProcessing();
        else if (phase == kSuspended)
            StopProcessing();
        const size_t from = CallCount();
        DragOf(L"Knob", 0, phase == kProcessing ? 24 : -24);
        WaitForEnds(from, {knob});
        ExpectOneGestureEach(from, {knob});
        for (const HostRecord::GestureCall& c : CallsSince(from))
            EXPECT_EQ(c.inProcessing, phase == kProcessing);
        EXPECT_FLOAT_EQ(lanes->Recorded(knob).back(), (*plugin)->getParameter(knob));
    }
    EXPECT_TRUE(lanes->Faults().empty()) << lanes->Faults().front();
}

// The host stops its blocks right after an edit (Ardour's bypass), or switches the plug-in off: what the
// blocks would have carried reaches the host on its GUI thread, at the editor's next idle or inside
// effMainsChanged itself, or with the editor closed at the host's next call there; never on a thread of the
// plug-in's own (its service thread's tick, a dialog's edit there), where Ardour has no tempo map.
TEST_F(HostGestureThreads, WhenTheBlocksStopTheGestureReachesTheHostOnItsGuiThread)
{
    lanes->Set(ArdourLanes::kTouch, true);
    const int32_t knob = Index("Knob");
    std::thread::id hostGui;
    OnEditorThread([&] { hostGui = std::this_thread::get_id(); });
    const auto expectOnTheHostsGuiThread = [&](size_t from)
    {
        ExpectOneGestureEach(from, {knob});
        for (const HostRecord::GestureCall& c : CallsSince(from))
        {
            EXPECT_EQ(c.thread, hostGui) << "made on the host's GUI thread";
            EXPECT_FALSE(c.inProcessing);
        }
        ASSERT_FALSE(lanes->Recorded(knob).empty()) << "the lane holds the edit";
        EXPECT_FLOAT_EQ(lanes->Recorded(knob).back(), (*plugin)->getParameter(knob));
    };
    const auto tickOfThePluginsOwnThread = [&]
    {
        std::thread service([&] { (*plugin)->OnGuiTick(); });
        service.join();
    };

    // The blocks stop just after the edit, with no word: once they have been missed long enough, the
    // service thread ticks; the editor's next idle makes the calls.
    StartProcessing();
    processing.reset();
    size_t from = CallCount();
    DragOf(L"Knob", 0, -24);
    std::this_thread::sleep_for(std::chrono::milliseconds(KvVst::kBlocksStoppedMs + 100));
    tickOfThePluginsOwnThread();
    EXPECT_EQ(CallCount(), from) << "nothing from the plug-in's own thread";
    WaitForEnds(from, {knob});
    expectOnTheHostsGuiThread(from);

    // The plug-in switched off at once after the edit: inside effMainsChanged, on the host's GUI thread.
    StartProcessing();
    processing.reset();
    from = CallCount();
    DragOf(L"Knob", 0, 24);
    OnEditorThread([&] { effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0); });
    WaitForEnds(from, {knob});
    expectOnTheHostsGuiThread(from);

    // Switched off, the editor closed, an edit from a dialog's control on the service thread: made at the
    // host's next call on its GUI thread.
    OnEditorThread(
        [&]
        {
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
            editor = nullptr;
        });
    from = CallCount();
    std::thread service(
        [&]
        {
            AsTheUser(
                [&]
                {
                    auto* adapter = dynamic_cast<param_info_new*>((*plugin)->Parameters()[size_t(knob)]);
                    ASSERT_NE(adapter, nullptr);
                    const UserEdit::Scope edit;
                    const float value =
                        adapter->Parameter()->GetValueAsDouble(FT_VALUE, 0, -1) < 5.0 ? 7.5f : 2.5f;
                    adapter->Parameter()->SetField(FT_VALUE, &value, 4, 0, -1);
                });
        });
    service.join();
    tickOfThePluginsOwnThread();
    EXPECT_EQ(CallCount(), from) << "nothing from the plug-in's own thread";
    WaitForHost(
        [&]
        {
            OnEditorThread([&] { effect->dispatcher(effect, effGetProgram, 0, 0, nullptr, 0); });
            for (const HostRecord::GestureCall& c : CallsSince(from))
                if (c.opcode == audioMasterEndEdit)
                    return true;
            return false;
        },
        "the gesture ended");
    expectOnTheHostsGuiThread(from);
    EXPECT_TRUE(lanes->Faults().empty()) << lanes->Faults().front();
}

namespace
{
class ArdourThreadsGesture : public HostGestureThreads
{
protected:
    ArdourThreadsGesture() { instanceApart = true; }
};
} // namespace

// Ardour's own threads: the instance made on its GUI thread, the editor on a thread of its own, where its
// automation code crashes, and a bypass switching the plug-in off on its audio thread inside its cycle. An
// edit just before the bypass is heard inside effMainsChanged, on the audio thread; the editor's thread
// makes no gesture call afterwards, also for an edit made while the plug-in is off: that one waits for
// Ardour's GUI thread or its next block.
TEST_F(ArdourThreadsGesture, ABypassRightAfterAnEditIsHeardInsideItAndNeverOnTheEditorsThread)
{
    lanes->Set(ArdourLanes::kTouch, true);
    const int32_t knob = Index("Knob");
    std::thread::id editorId;
    OnEditorThread([&] { editorId = std::this_thread::get_id(); });
    const auto idleTheEditor = [&](int times)
    {
        for (int i = 0; i < times; ++i)
            OnEditorThread([&] { effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0); });
    };
    const auto bypassOnTheAudioThread = [&]
    {
        std::thread::id audioId;
        std::thread audio(
            [&]
            {
                audioId = std::this_thread::get_id();
                InHostProcessing() = true;
                effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0);
                InHostProcessing() = false;
            });
        audio.join();
        return audioId;
    };

    for (const bool drag : {true, false})
    {
        SCOPED_TRACE(drag ? "a drag" : "a value typed");
        StartProcessing();
        processing.reset();
        const size_t from = CallCount();
        if (drag)
            DragOf(L"Knob", 0, -24);
        else
            TypeInto(L"Knob", "3");
        const std::thread::id audioId = bypassOnTheAudioThread();
        ExpectOneGestureEach(from, {knob});
        for (const HostRecord::GestureCall& c : CallsSince(from))
            EXPECT_EQ(c.thread, audioId) << "made inside the bypass";
        ASSERT_FALSE(lanes->Recorded(knob).empty()) << "the lane holds the edit";
        EXPECT_FLOAT_EQ(lanes->Recorded(knob).back(), (*plugin)->getParameter(knob));
        const size_t after = CallCount();
        idleTheEditor(3);
        EXPECT_EQ(CallCount(), after) << "nothing left for the editor's thread";
    }

    // An edit while the plug-in is off: not on the editor's thread; Ardour's GUI thread makes it.
    const size_t from = CallCount();
    DragOf(L"Knob", 0, 24);
    idleTheEditor(3);
    for (const HostRecord::GestureCall& c : CallsSince(from))
        EXPECT_NE(c.thread, editorId) << "never on the editor's thread";
    std::thread::id guiId;
    WaitForHost(
        [&]
        {
            instanceThread->Run(
                [&]
                {
                    guiId = std::this_thread::get_id();
                    effect->dispatcher(effect, effGetProgram, 0, 0, nullptr, 0);
                });
            for (const HostRecord::GestureCall& c : CallsSince(from))
                if (c.opcode == audioMasterEndEdit)
                    return true;
            return false;
        },
        "the gesture ended");
    ExpectOneGestureEach(from, {knob});
    for (const HostRecord::GestureCall& c : CallsSince(from))
        EXPECT_EQ(c.thread, guiId) << "made on Ardour's GUI thread";
    EXPECT_TRUE(lanes->Faults().empty()) << lanes->Faults().front();
}
