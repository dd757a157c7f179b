#include "panel/Ctl_Env_Edit.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "catalogue/IPlug.h"
#include "core/FourCC.h"
#include "document/DocumentTestSupport.h"
#include "engine/queues/QueueMessageHeader.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "presets/CPatchManager.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

// The envelope editor: its text form, the segment records it publishes to the running envelope, and
// editing with mouse, keys and commands.

using namespace doctest_types;

namespace
{
// Records the segment notifications and idle requests of a running engine.
class EngineHost : public IDocumentHost
{
public:
    bool IsDspRunning() const override { return true; }
    void SendToDsp(int32_t /*handle*/, int32_t messageId, const std::vector<uint8_t>& payload) override
    {
        int32_t code = 0;
        if (messageId == MakeFourCC('n', 'o', 't', 'i') && payload.size() == 8)
        {
            std::memcpy(&code, payload.data(), 4);
            notifications.push_back(code);
        }
    }
    void AddIdleClient(IdleClient* client) override { idle.insert(client); }
    void RemoveIdleClient(IdleClient* client) override { idle.erase(client); }

    std::vector<int32_t> notifications;
    std::set<IdleClient*> idle;
};

Module_Info* EnvelopeType()
{
    EnsureTypes();
    return ModuleRegistry::Instance().Find(L"Multistage Env");
}

struct Record
{
    float level;
    float rate;
    int32_t kind;
};

std::vector<Record> Records(const EnvelopeSegmentList* list)
{
    std::vector<Record> out;
    if (list != nullptr)
    {
        for (const EnvelopeSegment& s : list->records)
        {
            out.push_back({s.level, s.rate, s.kind});
        }
    }
    return out;
}

// The records a note struck now plays of the program's drawing, held as the envelope holds them at an
// attack.
std::vector<Record> NextNote(EnvelopeSegmentChannel& channel, int32_t program = 0)
{
    const EnvelopeSegmentChannel::Version* held = channel.Hold(program);
    std::vector<Record> records = Records(held != nullptr ? &held->Value() : nullptr);
    EnvelopeSegmentChannel::LetGo(held);
    return records;
}

void ExpectRecords(const std::vector<Record>& actual, const std::vector<Record>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_FLOAT_EQ(actual[i].level, expected[i].level) << what << " record " << i;
        EXPECT_NEAR(actual[i].rate, expected[i].rate, 1e-3f * std::max(1.0f, expected[i].rate))
            << what << " record " << i;
        EXPECT_EQ(actual[i].kind, expected[i].kind) << what << " record " << i;
    }
}

// The editor on a panel, 100 x 50 pixels at (kLeft, kTop) of a headless window.
class EnvelopePanel : public ::testing::Test
{
protected:
    static constexpr int32_t kLeft = 10;
    static constexpr int32_t kTop = 10;
    static constexpr int32_t kWidth = 100;
    static constexpr int32_t kHeight = 50;

    void SetUp() override
    {
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(L"default");
        SkinManager::Instance().AddSkin(std::move(skin));
        document.SetHost(&engine);
        document.OnNewDocument();
        editor = new Ctl_Env_Edit(EnvelopeType());
        document.GetRoot()->AddChild(editor);
        editor->Initialise(false);
        Open(kWidth, kHeight);
    }
    void Open(int32_t width, int32_t height)
    {
        host = Window::CreateTopLevel({width + 2 * kLeft, height + 2 * kTop}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        group = new CMyView;
        root->AddOwnedChild(group);
        root->SetRect({0, 0, width + 2 * kLeft, height + 2 * kTop});
        group->SetRect({0, 0, width + 2 * kLeft, height + 2 * kTop});
        editor->BuildPanelContents(group, 0);
        ASSERT_EQ(group->Children().size(), 1u);
        visual = group->Children()[0];
        root->Show();
        visual->SetRect({kLeft, kTop, kLeft + width, kTop + height});
        host->PaintPending();
    }
    void Close()
    {
        if (!root)
        {
            return;
        }
        root->Hide();
        root.reset();
        Window::Destroy(host);
    }
    void TearDown() override
    {
        Close();
        SkinManager::Instance().DeleteAll();
    }

    void Press(int32_t x, int32_t y) { WindowScript::MouseDown(host, kLeft + x, kTop + y); }
    void Move(int32_t x, int32_t y) { WindowScript::MouseMove(host, kLeft + x, kTop + y, MK_LBUTTON); }
    void Release(int32_t x, int32_t y) { WindowScript::MouseUp(host, kLeft + x, kTop + y); }
    size_t Published() const
    {
        return size_t(std::count(engine.notifications.begin(), engine.notifications.end(), 7));
    }
    std::vector<Record> Latest() const { return NextNote(*editor->Channel()); }

    EngineHost engine;
    CKorvaneDocBase document;
    Ctl_Env_Edit* editor = nullptr;
    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* group = nullptr;
    CVisualOb* visual = nullptr;
};
} // namespace

TEST(EnvelopeEditor, TextGivesBreakpointsAndWritesBackInShortestForm)
{
    const struct
    {
        const wchar_t* text;
        size_t points;
        int32_t sustain;
        const wchar_t* written;
    } cases[] = {
        {L"(0.1,1.0)S(0.4,0.8)(1.0,0.0)", 3, 1, L"(0.1,1)S(0.4,0.8)(1,0)"},
        {L"S(0,0.5)(0.25,-0.5)", 2, 0, L"S(0,0.5)(0.25,-0.5)"},
        {L"(0.5,0.2", 0, -1, L""},                         // no closing parenthesis
        {L")(0.1,0.2)", 0, -1, L""},                       // a closing parenthesis first ends the list
        {L"(0.1,0.2)junk)(0.3,0.4)", 1, -1, L"(0.1,0.2)"}, // a damaged pair ends it too
        {L"(0.123456789,0.5)", 1, -1, L"(0.123457,0.5)"},
    };
    for (const auto& c : cases)
    {
        Ctl_Env_Edit editor(EnvelopeType());
        editor.Initialise(false);
        editor.SetValueFromText(0, c.text);
        EXPECT_EQ(editor.Points().size(), c.points) << c.text;
        EXPECT_EQ(editor.GetSustain(), c.sustain) << c.text;
        if (c.points == 0)
        {
            ExpectRecords(Records(editor.BuildSegments().get()), {{0.0f, 10.0f, 2}}, "closing record alone");
            continue;
        }
        editor.WriteText();
        EXPECT_EQ(editor.GetValueText(0), c.written) << c.text;
    }
}

TEST(EnvelopeEditor, AnEmptyTextBecomesTheDefaultDrawing)
{
    Ctl_Env_Edit editor(EnvelopeType());
    editor.Initialise(false);
    editor.SetValueFromText(0, L"");
    EXPECT_EQ(editor.GetValueText(0), Ctl_Env_Edit::kDefaultText);
    EXPECT_EQ(editor.Points().size(), 3u);
    EXPECT_EQ(editor.GetDatatype(), 1);
}

TEST(EnvelopeEditor, SegmentRecordsCarryRatesFromThePreviousPointAndKinds)
{
    const struct
    {
        const wchar_t* text;
        std::vector<Record> records;
    } cases[] = {
        {L"(0.1,1.0)S(0.4,0.8)(1.0,0.0)",
         {{1.0f, 10.0f, 0}, {0.8f, 0.2f / 0.3f, 1}, {0.0f, 0.8f / 0.6f, 2}, {0.0f, 10.0f, 2}}},
        // Two breakpoints at one time: the rate is taken over 0.0001 s.
        {L"(0.2,0.5)(0.2,0.1)(0.5,0.0)",
         {{0.5f, 2.5f, 0}, {0.1f, 4000.0f, 0}, {0.0f, 0.1f / 0.3f, 2}, {0.0f, 10.0f, 2}}},
        // A sustain mark on the last breakpoint gives way to "last".
        {L"(0.1,-0.5)S(0.3,0.0)", {{-0.5f, 5.0f, 0}, {0.0f, 2.5f, 2}, {0.0f, 10.0f, 2}}},
    };
    for (const auto& c : cases)
    {
        Ctl_Env_Edit editor(EnvelopeType());
        editor.Initialise(false);
        editor.SetValueFromText(0, c.text);
        ExpectRecords(Records(editor.BuildSegments().get()), c.records, "records");
    }
}

TEST(EnvelopeEditor, SegmentCommandsInsertDeleteAndMarkTheSustainPoint)
{
    Ctl_Env_Edit editor(EnvelopeType());
    editor.Initialise(false);
    editor.SetSelected(1);
    editor.OnMenuCommand(Ctl_Env_Edit::kInsertSegment);
    EXPECT_EQ(editor.GetValueText(0), L"(0.1,1)(0.25,0.9)S(0.4,0.8)(1,0)") << "halfway to the predecessor";
    EXPECT_EQ(editor.GetSelected(), 2) << "the selected breakpoint stays selected";
    EXPECT_EQ(editor.GetSustain(), 2);

    editor.SetSelected(0);
    editor.OnMenuCommand(Ctl_Env_Edit::kInsertSegment);
    EXPECT_EQ(editor.GetValueText(0), L"(0,0)(0.1,1)(0.25,0.9)S(0.4,0.8)(1,0)") << "before the first: (0, 0)";

    editor.SetSelected(3);
    editor.OnMenuCommand(Ctl_Env_Edit::kSustainSegment);
    EXPECT_EQ(editor.GetSustain(), -1) << "a second toggle removes the mark";
    editor.SetSelected(1);
    editor.OnMenuCommand(Ctl_Env_Edit::kSustainSegment);
    EXPECT_EQ(editor.GetValueText(0), L"(0,0)S(0.1,1)(0.25,0.9)(0.4,0.8)(1,0)");

    editor.OnMenuCommand(Ctl_Env_Edit::kDeleteSegment);
    EXPECT_EQ(editor.GetValueText(0), L"(0,0)(0.25,0.9)(0.4,0.8)(1,0)") << "the sustain point went with it";
    EXPECT_EQ(editor.GetSelected(), -1) << "the selection does not outlive its breakpoint";

    editor.SetSelected(3);
    editor.OnMenuCommand(Ctl_Env_Edit::kDeleteSegment);
    EXPECT_EQ(editor.Points().size(), 4u) << "the last breakpoint cannot be deleted";
}

TEST_F(EnvelopePanel, DraggingABreakpointPublishesEachStepAndWritesTheTextOnRelease)
{
    EXPECT_EQ(visual->GetRect().Width(), kWidth);
    const size_t before = Published();
    // The sustain point (0.4 s, 0.8) sits at x = 13, y = 5 of a 100 x 50 view spanning 3 s.
    Press(13, 5);
    EXPECT_EQ(editor->GetSelected(), 1);
    EXPECT_TRUE(editor->IsDragging());
    Move(20, 10);
    EXPECT_EQ(Published(), before + 1);
    ExpectRecords(Latest(),
                  {{1.0f, 10.0f, 0}, {0.6f, 0.4f / 0.5f, 1}, {0.0f, 0.6f / 0.4f, 2}, {0.0f, 10.0f, 2}},
                  "after one step");
    EXPECT_EQ(editor->GetValueText(0), Ctl_Env_Edit::kDefaultText) << "the text waits for the release";
    Move(90, 10); // not past the next breakpoint's time
    EXPECT_FLOAT_EQ(editor->Points()[1].time, 1.0f);
    Move(30, 10);
    Release(30, 10);
    EXPECT_FALSE(editor->IsDragging());
    EXPECT_EQ(editor->GetValueText(0), L"(0.1,1)S(0.9,0.6)(1,0)");

    // The last breakpoint keeps level 0 however it is dragged; time 1.0 s is at x = 33.
    Press(33, 25);
    Move(40, 0);
    Release(40, 0);
    EXPECT_FLOAT_EQ(editor->Points()[2].level, 0.0f);
    EXPECT_FLOAT_EQ(editor->Points()[2].time, 1.2f);
    EXPECT_EQ(Latest().size(), 4u);
}

// The value text of each program is its own, and each program's records are published; a module that
// ignores program changes keeps one drawing, which every program plays.
TEST_F(EnvelopePanel, EachProgramKeepsItsDrawingUnlessTheModuleIgnoresProgramChanges)
{
    auto* manager = dynamic_cast<CPatchManager*>(document.GetRoot()->GetPatchManager());
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(editor->DrawingParameter(), nullptr);
    const wchar_t* drawn = L"S(0.1,0.5)(0.2,0)";
    manager->SetProgram(1);
    editor->SetValueFromText(-1, drawn);
    manager->SetProgram(0);
    EXPECT_EQ(editor->GetValueText(-1), Ctl_Env_Edit::kDefaultText);
    EXPECT_FLOAT_EQ(editor->Points()[size_t(editor->GetSustain())].level, 0.8f) << "shown: program 0's";
    EXPECT_EQ(editor->GetValueText(1), drawn);
    ExpectRecords(NextNote(*editor->Channel(), 1), {{0.5f, 5.0f, 1}, {0.0f, 5.0f, 2}, {0.0f, 10.0f, 2}},
                  "program 1's records");
    EXPECT_EQ(NextNote(*editor->Channel(), 0).size(), 4u) << "program 0's: the default drawing";

    editor->FindPlugByName(L"Ignore Program Change")->SetDefault(L"1");
    EXPECT_TRUE(editor->KeepsOneDrawing());
    manager->SetProgram(1);
    EXPECT_EQ(editor->GetValueText(-1), Ctl_Env_Edit::kDefaultText) << "program 0's drawing in every program";
    EXPECT_TRUE(editor->Channel()->IsSingleDrawing());
    const EnvelopeSegmentChannel::Version* one = editor->Channel()->Hold(1);
    const EnvelopeSegmentChannel::Version* zero = editor->Channel()->Hold(0);
    EXPECT_EQ(one, zero) << "program 1 plays program 0's drawing";
    EnvelopeSegmentChannel::LetGo(one);
    EnvelopeSegmentChannel::LetGo(zero);
    editor->SetValueFromText(-1, drawn);
    manager->SetProgram(0);
    EXPECT_EQ(editor->GetValueText(-1), drawn);
}

TEST_F(EnvelopePanel, PanningKeepsTimeZeroWithinTenPixelsOfTheLeftEdge)
{
    const size_t before = Published();
    Press(60, 40);
    EXPECT_FALSE(editor->IsDragging());
    Move(99, 40);
    EXPECT_FLOAT_EQ(editor->GetOffset(), 0.3f) << "10 pixels of 3 s over 100";
    Move(9, 40);
    EXPECT_NEAR(editor->GetOffset(), -2.4f, 1e-5f);
    Release(9, 40);
    EXPECT_EQ(Published(), before) << "panning publishes nothing";
    // Breakpoints are hit where they are drawn: 0.4 s now at x = 13 - 80.
    EXPECT_EQ(editor->HitTest(13 - 80, 5, kWidth, kHeight), 1);
    EXPECT_EQ(editor->HitTest(13, 5, kWidth, kHeight), -1);
}

TEST_F(EnvelopePanel, ZoomButtonsRepeatWhileHeldAndStopOnRelease)
{
    const struct
    {
        int32_t x;
        int32_t mode;
        float factor;
    } cases[] = {{kWidth - 5, Ctl_Env_Edit::kIdleZoomOut, 1.1f},
                 {kWidth - 18, Ctl_Env_Edit::kIdleZoomIn, 0.9090909f}};
    for (const auto& c : cases)
    {
        const float span = editor->GetSpan();
        Press(c.x, 3);
        EXPECT_EQ(editor->GetIdleMode(), c.mode);
        EXPECT_EQ(engine.idle.count(editor), 1u);
        EXPECT_TRUE(editor->OnIdle());
        EXPECT_NEAR(editor->GetSpan(), span * c.factor * c.factor, 1e-5f);
        Release(c.x, 3);
        EXPECT_EQ(engine.idle.count(editor), 0u);
        EXPECT_FALSE(editor->OnIdle());
    }
    // Below the buttons a press zooms nothing.
    const float span = editor->GetSpan();
    Press(kWidth - 5, 12);
    Release(kWidth - 5, 12);
    EXPECT_EQ(editor->GetSpan(), span);
}

TEST_F(EnvelopePanel, DraggingIntoTheEdgeScrollsTheBreakpointWhileIdle)
{
    // Into the left edge: each idle call moves the breakpoint 5 pixels (0.15 s) earlier, never before the
    // previous breakpoint, and the view follows it.
    Press(13, 5);
    Move(5, 5);
    EXPECT_EQ(editor->GetIdleMode(), Ctl_Env_Edit::kIdleScrollLeft);
    EXPECT_EQ(engine.idle.count(editor), 1u);
    EXPECT_NEAR(editor->Points()[1].time, 0.15f, 1e-5f);
    EXPECT_TRUE(editor->OnIdle());
    EXPECT_NEAR(editor->Points()[1].time, 0.1f, 1e-5f);
    EXPECT_NEAR(editor->GetOffset(), 0.05f, 1e-5f);
    EXPECT_TRUE(editor->OnIdle());
    EXPECT_NEAR(editor->Points()[1].time, 0.1f, 1e-5f) << "held at the previous breakpoint";
    Move(50, 5);
    EXPECT_EQ(editor->GetIdleMode(), Ctl_Env_Edit::kIdleNone);
    EXPECT_FALSE(editor->OnIdle());
    Release(50, 5);

    // Into the right edge with the last breakpoint, which has no next one to stop it.
    const float t = editor->Points()[2].time;
    const int32_t x = int32_t((t + editor->GetOffset()) * kWidth / editor->GetSpan());
    Press(x, 25);
    ASSERT_EQ(editor->GetSelected(), 2);
    Move(95, 25);
    EXPECT_EQ(editor->GetIdleMode(), Ctl_Env_Edit::kIdleScrollRight);
    const float offset = editor->GetOffset();
    const float time = editor->Points()[2].time;
    EXPECT_TRUE(editor->OnIdle());
    EXPECT_NEAR(editor->Points()[2].time, time + 0.15f, 1e-5f);
    EXPECT_NEAR(editor->GetOffset(), offset - 0.15f, 1e-5f);
    Release(95, 25);
    EXPECT_EQ(engine.idle.count(editor), 0u);
}

// A nudge by a key is a whole edit, as a drag let go is: it plays and is stored at once, so what the
// area shows is what sounds and what a saved state keeps.
TEST_F(EnvelopePanel, KeysSelectAndNudgeBreakpointsThatPlayAndAreStoredAndCarryTheCommands)
{
    editor->SetSelected(0);
    const struct
    {
        uint32_t key;
        uint32_t flags;
        int32_t selected;
        float time;
        float level;
        const wchar_t* text; // the stored drawing after the key; null: as it was
    } steps[] = {
        {9, 0, 1, 0.4f, 0.8f, nullptr},                        // Tab: the next breakpoint
        {39, 0, 1, 0.43f, 0.8f, L"(0.1,1)S(0.43,0.8)(1,0)"},   // Right: one pixel of time
        {38, 0, 1, 0.43f, 0.84f, L"(0.1,1)S(0.43,0.84)(1,0)"}, // Up: one pixel of level
        {40, 0, 1, 0.43f, 0.8f, L"(0.1,1)S(0.43,0.8)(1,0)"},   // Down
        {37, 0, 1, 0.4f, 0.8f, L"(0.1,1)S(0.4,0.8)(1,0)"},     // Left
        {39, 0x4000, 1, 0.4f, 0.8f, nullptr},                  // auto-repeat: ignored
        {9, 0, 2, 1.0f, 0.0f, nullptr},
        {9, 0, 2, 1.0f, 0.0f, nullptr},  // no breakpoint after the last
        {38, 0, 2, 1.0f, 0.0f, nullptr}, // the last stays at 0
    };
    for (const auto& s : steps)
    {
        const size_t published = Published();
        const std::wstring text = editor->GetValueText(0);
        editor->OnKeyDown(visual, s.key, 1, s.flags);
        ASSERT_EQ(editor->GetSelected(), s.selected) << s.key;
        EXPECT_NEAR(editor->Points()[size_t(s.selected)].time, s.time, 1e-5f) << s.key;
        EXPECT_NEAR(editor->Points()[size_t(s.selected)].level, s.level, 1e-5f) << s.key;
        if (s.text != nullptr)
        {
            EXPECT_GT(Published(), published) << s.key << ": it plays";
            EXPECT_EQ(editor->GetValueText(0), s.text) << s.key << ": it is stored";
        }
        else
        {
            EXPECT_EQ(Published(), published) << s.key;
            EXPECT_EQ(editor->GetValueText(0), text) << s.key;
        }
    }
    const size_t before = Published();
    // Insert, Delete and S carry the segment commands, which publish.
    editor->SetSelected(1);
    editor->OnKeyDown(visual, 0x2D, 1, 0);
    editor->OnKeyDown(visual, 'S', 1, 0);
    EXPECT_EQ(editor->GetValueText(0), L"(0.1,1)(0.25,0.9)(0.4,0.8)(1,0)")
        << "S took the mark off the sustain point";
    editor->OnKeyDown(visual, 0x2E, 1, 0);
    EXPECT_EQ(editor->GetValueText(0), L"(0.1,1)(0.25,0.9)(1,0)");
    EXPECT_GT(Published(), before);
    editor->SetSelected(-1);
    editor->OnKeyDown(visual, 37, 1, 0); // nothing selected: nothing moves
    EXPECT_FLOAT_EQ(editor->Points()[2].time, 1.0f);
}

TEST_F(EnvelopePanel, PictureShowsGridTicksEnvelopeAndSelection)
{
    Close();
    editor->SetSelected(1);
    Open(200, 100);
    const WindowScript::Image picture = WindowScript::Capture(host);
    EXPECT_TRUE(reference_image::Matches(picture, "envelope_editor", 0.02));
    // Exact geometry: the centre lines, a breakpoint square and the selected point's white square.
    EXPECT_EQ(picture.At(kLeft + 150, kTop + 50), 0x006400u) << "centre line";
    EXPECT_EQ(picture.At(kLeft + 100, kTop + 90), 0x006400u) << "middle line";
    const int32_t x = int32_t(0.1 * 200 / 3); // 6
    const int32_t y = 0;                      // level 1.0
    EXPECT_EQ(picture.At(kLeft + x - 3, kTop + y + 3), 0x00FF00u) << "square of the first breakpoint";
    const int32_t sx = int32_t(0.4f * 200.0 / 3.0);
    const int32_t sy = int32_t(100 / 2.0 - 0.8f * 100 / 2.0);
    EXPECT_EQ(picture.At(kLeft + sx + 3, kTop + sy), 0xFFFFFFu) << "square of the selected breakpoint";
}

// A drag reaches the sounding note, which ramps to the dragged sustain level; the drawing it replaced
// is freed at the editor's next idle call, since no note holds it any more.
TEST_F(EnvelopePanel, TheRunningEnvelopeFollowsADragAndIdleTimeFreesTheReplacedDrawing)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& env = bench.Add<ug_envelope_ms>();
    env.SetDocumentModule(editor);
    bench.SetInput(env, L"Gate", 1.0f);
    bench.Record(env, L"Signal Out");
    bench.Run(44100 / 2);
    EXPECT_FLOAT_EQ(bench.Output(env, L"Signal Out").back(), 0.8f) << "holding at the default sustain level";
    Press(13, 5);
    Move(13, 15); // sustain level 0.4
    Release(13, 15);
    std::vector<uint8_t> payload(8);
    const int32_t code = ug_envelope_ms::kNotifySegmentsEdited;
    std::memcpy(payload.data(), &code, 4);
    bench.SendToDsp(env.handle, QueueMessageId::noti, payload);
    EXPECT_EQ(engine.idle.count(editor), 1u) << "the replaced drawing waits for the note to let go";
    bench.Run(44100);
    EXPECT_FLOAT_EQ(bench.Output(env, L"Signal Out").back(), 0.4f) << "ramped to the dragged sustain level";
    EXPECT_FALSE(editor->OnIdle()) << "freed: no more idle calls";
    EXPECT_EQ(editor->Channel()->Retired(), 0u);
    EXPECT_EQ(EnvelopeSegmentChannels::Obtain(static_cast<const CUG*>(editor)), editor->Channel())
        << "the DSP object made from this module reads the same channel";
}

TEST(EnvelopeEditorThreads, DragsPublishWhileTheEnvelopeRuns)
{
    auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
    skin->SetName(L"default");
    SkinManager::Instance().AddSkin(std::move(skin));
    CKorvaneDocBase document;
    document.OnNewDocument();
    auto* editor = new Ctl_Env_Edit(EnvelopeType());
    document.GetRoot()->AddChild(editor);
    editor->Initialise(false);
    CMyView view;
    editor->BuildPanelContents(&view, 0);
    ASSERT_EQ(view.Children().size(), 1u);
    CVisualOb* visual = view.Children()[0];
    visual->SetRect({0, 0, 100, 50});

    ModuleTestBench bench(44100.0f, 64);
    auto& env = bench.Add<ug_envelope_ms>();
    env.SetDocumentModule(editor);
    // A gate that keeps restarting the shape, so records are read all the time.
    int64_t holdFrom = -1; // read by the audio side only
    bench.StreamInput(env, L"Gate",
                      [&holdFrom](int64_t t) {
                          return holdFrom >= 0 ? (t >= holdFrom ? 1.0f : 0.0f)
                                               : ((t / 300) % 3 != 0 ? 1.0f : 0.0f);
                      });
    bench.Record(env, L"Signal Out");

    // The GUI thread drags the sustain point up and down a fixed number of times: how the two threads
    // interleave changes nothing in where the point ends.
    constexpr int kDrags = 400;
    std::atomic<bool> dragsDone{false};
    std::thread gui(
        [&]
        {
            editor->SetSelected(-1);
            editor->OnLButtonDown(visual, 0, 13, 5);
            for (int i = 0; i < kDrags; ++i)
            {
                editor->OnMouseMove(visual, 0, 13, 5 + (i % 20));
            }
            editor->OnMouseMove(visual, 0, 13, 15);
            editor->OnLButtonUp(visual, 0, 13, 15);
            dragsDone.store(true);
        });
    std::vector<uint8_t> payload(8);
    const int32_t code = ug_envelope_ms::kNotifySegmentsEdited;
    std::memcpy(payload.data(), &code, 4);
    // The audio side runs until the drags are done, whatever that takes; the bound only keeps a stuck
    // GUI thread from hanging the test.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int blocks = 0;
    while ((!dragsDone.load() || blocks < 50) && std::chrono::steady_clock::now() < guard)
    {
        bench.Run(64);
        bench.SendToDsp(env.handle, QueueMessageId::noti, payload);
        ++blocks;
    }
    gui.join();
    ASSERT_TRUE(dragsDone.load());
    const std::vector<float> out = bench.Output(env, L"Signal Out");
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s >= -1e-3f && s <= 1.001f; }))
        << "every level read came from a whole list";

    // A note struck after the last publish (the gate low for a block, then held) plays the last drag:
    // sustain near 0.4 (each step moves the level by the pointer's travel, so rounding adds up over the
    // steps).
    ASSERT_EQ(editor->Points().size(), 3u);
    const float sustain = editor->Points()[1].level;
    EXPECT_NEAR(sustain, 0.4f, 1e-3f);
    EXPECT_EQ(editor->GetSustain(), 1);
    bench.SendToDsp(env.handle, QueueMessageId::noti, payload);
    holdFrom = bench.Now() + 64;
    bench.Run(44100);
    EXPECT_FLOAT_EQ(bench.Output(env, L"Signal Out").back(), sustain);
    editor->Channel()->CollectRetired();
    CVisualOb::ReleaseCapture();
    SkinManager::Instance().DeleteAll();
}

TEST(EnvelopeEditor, ANewModuleFromTheCatalogueIsTheEditorAndItsDspObjectReadsItsChannel)
{
    EnsureTypes();
    CKorvaneDocBase document;
    document.OnNewDocument();
    CUG* module = ModuleRegistry::Instance().CreateDocumentObject(L"Multistage Env");
    auto* editor = dynamic_cast<Ctl_Env_Edit*>(module);
    ASSERT_NE(editor, nullptr);
    document.GetRoot()->AddChild(editor);
    editor->Initialise(false);
    auto* dsp = dynamic_cast<ug_envelope_ms*>(editor->CreateDspObject(nullptr));
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(dsp->DocumentModule(), static_cast<CUG*>(editor));
    EXPECT_EQ(EnvelopeSegmentChannels::Obtain(dsp->DocumentModule()), editor->Channel());
    ExpectRecords(NextNote(*editor->Channel()),
                  {{1.0f, 10.0f, 0}, {0.8f, 0.2f / 0.3f, 1}, {0.0f, 0.8f / 0.6f, 2}, {0.0f, 10.0f, 2}},
                  "published when the DSP object was made");
    editor->ForgetDspObject();
    delete dsp;
}
