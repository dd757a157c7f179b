#include "panel/Ctl_Keyboard.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "core/FourCC.h"
#include "document/DocumentTestSupport.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "modules/midi_logic/ug_midi_keyboard.h"
#include "support/ModuleTestBench.h"
#include "support/SentEvents.h"
#include "support/TypedKeys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// The panel keyboard: its geometry, and the notes a click, a drag or a key sends to the DSP side.

using namespace doctest_types;

namespace
{
uint32_t g_now = 900000;
uint32_t FakeClock()
{
    return g_now;
}

// Records the GUI-to-DSP messages while the engine "runs".
class EngineHost : public IDocumentHost
{
public:
    bool IsDspRunning() const override { return running; }
    void SendToDsp(int32_t handle, int32_t messageId, const std::vector<uint8_t>& payload) override
    {
        if (messageId != MakeFourCC('n', 'o', 't', 'i') || payload.size() != 8)
        {
            return;
        }
        int32_t a = 0;
        int32_t b = 0;
        std::memcpy(&a, payload.data(), 4);
        std::memcpy(&b, payload.data() + 4, 4);
        notes.push_back({a, b});
        handles.push_back(handle);
        if (bench != nullptr)
        {
            bench->SendToDsp(dspHandle, messageId, payload);
        }
    }
    // When set, the messages also reach this DSP module, as the engine would deliver them.
    ModuleTestBench* bench = nullptr;
    int32_t dspHandle = 0;
    bool running = true;
    std::vector<std::pair<int32_t, int32_t>> notes; // (3 on / 4 off, note)
    std::vector<int32_t> handles;
};

using Notes = std::vector<std::pair<int32_t, int32_t>>;
std::pair<int32_t, int32_t> On(int32_t note)
{
    return {3, note};
}
std::pair<int32_t, int32_t> Off(int32_t note)
{
    return {4, note};
}

class KeyboardPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureTypes();
        CVisualOb::SetClock(&FakeClock);
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(L"default");
        SkinManager::Instance().AddSkin(std::move(skin));
        document.SetHost(&engine);
        document.OnNewDocument();
        keyboard = new Ctl_Keyboard2(ModuleRegistry::Instance().Find(L"KeyBoard"));
        document.GetRoot()->AddChild(keyboard);
        keyboard->Initialise(false);

        host = Window::CreateTopLevel({140, 40}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        group = new CMyView;
        root->AddOwnedChild(group);
        root->SetRect({0, 0, 140, 40});
        group->SetRect({0, 0, 140, 40});
        keyboard->BuildPanelContents(group, 0);
        ASSERT_EQ(group->Children().size(), 1u);
        visual = group->Children()[0];
        root->Show();
        // The drawn area fills its cell; the geometry cases are for a 120 x 19 keyboard.
        visual->SetRect({kLeft, kTop, kLeft + 120, kTop + 19});
        host->PaintPending();
    }
    void TearDown() override
    {
        root->Hide();
        root.reset();
        Window::Destroy(host);
        CVisualOb::SetClock(nullptr);
        SkinManager::Instance().DeleteAll();
    }

    // Points in the keyboard's own coordinates.
    void Press(int32_t x, int32_t y)
    {
        g_now += 1000;
        WindowScript::MouseDown(host, kLeft + x, kTop + y);
    }
    void Move(int32_t x, int32_t y) { WindowScript::MouseMove(host, kLeft + x, kTop + y, MK_LBUTTON); }
    void Release(int32_t x, int32_t y) { WindowScript::MouseUp(host, kLeft + x, kTop + y); }
    void Click(int32_t x, int32_t y)
    {
        Press(x, y);
        Release(x, y);
    }
    Notes TakeNotes() { return std::exchange(engine.notes, {}); }

    static constexpr int32_t kLeft = 10;
    static constexpr int32_t kTop = 10;

    EngineHost engine;
    CKorvaneDocBase document;
    Ctl_Keyboard2* keyboard = nullptr;
    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* group = nullptr;
    CVisualOb* visual = nullptr;
};
} // namespace

TEST(KeyboardGeometry, NoteUnderAPoint)
{
    const struct
    {
        int32_t width;
        int32_t x;
        int32_t y;
        int32_t note;
    } cases[] = {
        {120, 0, 15, 36},                         // C, lower half
        {120, 6, 2, 37},                          // C# on the C-D boundary
        {120, 6, 15, 38},                         // D below the black key
        {120, 18, 2, 41},                         // E-F boundary: the white key under the pointer
        {120, 17, 2, 40},                         // just left of it: E
        {120, 42, 2, 48},                         // B-C boundary: C
        {120, 45, 2, 49},                         // C# of the next octave
        {120, 41, 15, 47},                        // B
        {120, 119, 15, 69},                       // last white key of a 120-pixel keyboard: A
        {100, 5, 15, 36},                         // k = 6 as well
        {200, 8, 15, 38},                         // k = 8: the second white key
        {200, 8, 2, 37},    {120, 5000, 15, 127}, // far right: held to 127
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Ctl_Keyboard2::NoteAt(c.width, 19, c.x, c.y), c.note)
            << c.width << " " << c.x << "," << c.y;
    }
    EXPECT_EQ(Ctl_Keyboard2::KeyPitch(120), 6);
    EXPECT_EQ(Ctl_Keyboard2::KeyPitch(49), 4);
    EXPECT_EQ(Ctl_Keyboard2::KeyPitch(250), 9);
}

TEST(KeyboardGeometry, ComputerKeysPlayTwoRowsFromC3)
{
    const struct
    {
        uint32_t key;
        int32_t note;
    } cases[] = {
        {'Z', 48}, {'z', 48}, {'S', 49}, {'X', 50}, {'D', 51}, {'C', 52}, {'V', 53}, {'g', 54}, {'B', 55},
        {'H', 56}, {'N', 57}, {'J', 58}, {'m', 59}, {'Q', 60}, {'2', 61}, {'W', 62}, {'3', 63}, {'E', 64},
        {'R', 65}, {'5', 66}, {'T', 67}, {'6', 68}, {'Y', 69}, {'7', 70}, {'U', 71}, {'I', 72}, {'9', 73},
        {'O', 74}, {'0', 75}, {'p', 76}, {'A', -1}, {'1', -1}, {'4', -1}, {'8', -1}, {' ', -1}, {0x10, -1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Ctl_Keyboard2::NoteForKey(c.key), c.note) << char(c.key);
    }
}

TEST_F(KeyboardPanel, ClicksSendNoteOnAndOffToTheModulesDspObject)
{
    // Points left of x = 11 in the upper half are the hold box; C# is tried an octave up.
    Click(0, 15);
    Click(45, 2);
    Click(18, 2);
    Click(42, 2);
    EXPECT_EQ(TakeNotes(), (Notes{On(36), Off(36), On(49), Off(49), On(41), Off(41), On(48), Off(48)}));
    EXPECT_EQ(engine.handles.front(), keyboard->Handle());
    EXPECT_FALSE(keyboard->IsKeyDown(41));
    EXPECT_EQ(keyboard->GetLastKey(), -1);
    EXPECT_EQ(CVisualOb::GetCapture(), nullptr);

    // While the engine is stopped nothing is sent, but the key still goes down.
    engine.running = false;
    Press(0, 15);
    EXPECT_TRUE(keyboard->IsKeyDown(36));
    Release(0, 15);
    EXPECT_TRUE(TakeNotes().empty());
}

TEST_F(KeyboardPanel, AClickPlaysTheNoteOnTheKeyboardModulesMidiOutput)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& dsp = bench.Add<ug_midi_keyboard>();
    bench.Record(dsp, L"MIDI Out");
    bench.Run(128);
    engine.bench = &bench;
    engine.dspHandle = dsp.handle;
    const int64_t at = bench.Now();
    Press(45, 2);
    Release(45, 2);
    bench.Run(128);
    engine.bench = nullptr;
    // Note-on velocity 90, note-off velocity 64, on MIDI channel 1.
    const std::vector<SentMidi> expected{{at, {0x90, 49, 0x5A}}, {at, {0x80, 49, 0x40}}};
    EXPECT_EQ(MidiSent(bench, dsp, L"MIDI Out"), expected);
}

TEST_F(KeyboardPanel, DraggingGlidesFromKeyToKey)
{
    Press(0, 15);
    Move(2, 15); // same key: nothing
    Move(7, 15);
    Move(13, 15);
    Release(13, 15);
    EXPECT_EQ(TakeNotes(), (Notes{On(36), On(38), Off(36), On(40), Off(38), Off(40)}));
    // Without the capture a move plays nothing.
    Move(30, 15);
    EXPECT_TRUE(TakeNotes().empty());
}

TEST_F(KeyboardPanel, HoldModeLatchesKeysUntilHitAgainAndTurningItOffReleasesThem)
{
    Click(2, 2); // the "T" box
    EXPECT_TRUE(keyboard->IsHold());
    Click(0, 15);
    Click(7, 15);
    EXPECT_EQ(TakeNotes(), (Notes{On(36), On(38)})) << "releasing the mouse sends nothing";
    Click(0, 15);
    EXPECT_EQ(TakeNotes(), (Notes{Off(36)})) << "a second click releases a held key";
    // A drag in hold mode toggles each key it enters.
    Press(13, 15);
    Move(7, 15);
    Release(7, 15);
    EXPECT_EQ(TakeNotes(), (Notes{On(40), Off(38)}));
    Click(10, 10); // inside the box: x < 11 and y < 11
    EXPECT_FALSE(keyboard->IsHold());
    EXPECT_EQ(TakeNotes(), (Notes{Off(40)}));
    for (int32_t note = 0; note < 128; ++note)
    {
        EXPECT_FALSE(keyboard->IsKeyDown(note)) << note;
    }
}

TEST_F(KeyboardPanel, ComputerKeysPlayWhereverTheFocusIs)
{
    EXPECT_EQ(CVisualOb::GetKeyListener(), visual);
    visual->SetFocus();
    typed_keys::Down('Z');
    typed_keys::Up('Z');
    EXPECT_EQ(TakeNotes(), (Notes{On(48), Off(48)}));
    // Auto-repeated key-downs and Shift+key send nothing.
    keyboard->OnKeyDown(visual, 'Z', 1, 0x4000);
    typed_keys::Down('Z', true);
    typed_keys::Up('Z', true);
    typed_keys::Down('A');
    typed_keys::Up('A');
    EXPECT_TRUE(TakeNotes().empty());
    // In hold mode a key-up sends nothing and a second key-down releases.
    Click(2, 2);
    visual->SetFocus();
    typed_keys::Down('q');
    typed_keys::Up('q');
    typed_keys::Down('q');
    EXPECT_EQ(TakeNotes(), (Notes{On(60), Off(60)}));
    // Another panel object with the focus hands its keys to the keyboard.
    group->HandleKeyDown('X', 1, 0);
    EXPECT_EQ(TakeNotes(), (Notes{On(50)}));
}

TEST_F(KeyboardPanel, DroppingTheDspObjectClearsKeysWithoutNoteOffs)
{
    Click(2, 2);
    Click(0, 15);
    TakeNotes();
    keyboard->ForgetDspObject();
    EXPECT_FALSE(keyboard->IsKeyDown(36));
    Click(2, 2);
    EXPECT_TRUE(TakeNotes().empty());
}

TEST_F(KeyboardPanel, PictureShowsHeldKeysInRedAndTheHoldLetter)
{
    EXPECT_TRUE(group->HasFlags(kVisUserWidth) && group->HasFlags(kVisUserHeight));
    EXPECT_EQ(visual->GetFlags() & (kVisUserWidth | kVisUserHeight), kVisUserWidth | kVisUserHeight);
    Click(2, 2);
    Click(0, 15);  // C
    Click(45, 2);  // C#
    Click(60, 15); // E of the second octave
    const WindowScript::Image picture = WindowScript::Capture(host);
    EXPECT_TRUE(reference_image::Matches(picture, "keyboard_hold", 0.02));
    // Geometry is exact: white key lines every 6 pixels, black keys 4 wide and 9 high.
    EXPECT_EQ(picture.At(kLeft + 6, kTop + 15), 0x000000u) << "line between C and D";
    EXPECT_EQ(picture.At(kLeft + 3, kTop + 15), 0xFF0000u) << "held C";
    EXPECT_EQ(picture.At(kLeft + 10, kTop + 15), 0xFFFFFFu) << "D is up";
    EXPECT_EQ(picture.At(kLeft + 10, kTop + 5), 0x000000u) << "D# is up";
    EXPECT_EQ(picture.At(kLeft + 10, kTop + 9), 0xFFFFFFu) << "below the black keys";
    EXPECT_EQ(picture.At(kLeft + 47, kTop + 5), 0xFF0000u) << "held C#";
    EXPECT_EQ(picture.At(kLeft + 21, kTop + 5), 0xFFFFFFu) << "no black key between E and F";
}
