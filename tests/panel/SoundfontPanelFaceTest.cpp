/*
 * Tests the panel face of two SoundFont modules, a player and an oscillator, against a small font
 * built in memory. The modules reach a scripted host through their parent container and its
 * document, and that host serves the font and answers the file dialog. Clicks on a face go through
 * the headless window and end as changes to the module's channel, bank, program or file, which the
 * tests read back. The registrations and the skin must be in place before a face is built and
 * painted.
 */
#include "panel/SoundfontPanelFace.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "ScriptedDocument.h"
#include "document/Ctl_Soundfont_base.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "platform/mfc/CMemFile.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/SoundfontWriter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// The SoundFont modules' panel face: what it draws and what its clicks choose.

namespace
{
// Bank 0: programs 0 and 5, program 3 ROM only; bank 2: program 7; bank 128: a kit.
sf2_writer::Bytes TestFont()
{
    using namespace sf2_writer;
    Sample ram;
    ram.data = std::vector<int16_t>(32, 100);
    Sample rom = ram;
    // In the SoundFont format 0x8001 is a mono sample held in ROM, so the file refers to sound
    // data that it does not carry.
    rom.type = 0x8001;
    Font font;
    font.samples = {ram, rom};
    // Zones refer by index: SampleZone(1) is the second sample, and InstrumentZone(1) below is the
    // "rom" instrument. Changing the order of either list changes what the presets play.
    font.instruments = {{"ram", {SampleZone(0)}}, {"rom", {SampleZone(1)}}};
    // The numbers are program first, then bank: "Bell" is program 7 in bank 2.
    font.presets = {{"Piano", 0, 0, {InstrumentZone(0)}},
                    {"Organ", 5, 0, {InstrumentZone(0)}},
                    {"Rom", 3, 0, {InstrumentZone(1)}},
                    {"Bell", 7, 2, {InstrumentZone(0)}},
                    {"Kit", 0, 128, {InstrumentZone(0)}}};
    return Build(font);
}

// Serves the test font under any ".sf2" name and answers the file dialog from a script.
class FontHost : public scripted_document::DialogHost
{
public:
    CFile* OpenDataFile(const std::wstring& name, const std::wstring& /*kind*/,
                        unsigned /*openMode*/) override
    {
        // The length is tested first, because size() - 4 would wrap round for a shorter name and
        // substr would throw. The comparison is case-sensitive.
        if (name.size() < 4 || name.substr(name.size() - 4) != L".sf2")
            return nullptr;
        // Each call gives a new file over the same bytes, so "a.sf2" and "b.sf2" hold the same
        // presets.
        return new CMemFile(font.data(), font.size(), 0);
    }
    sf2_writer::Bytes font = TestFont();
};

using scripted_document::DocumentContainer;

class SoundfontFace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RunLoadTimeRegistrations(); // the control layer hands the document its face here
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(L"default");
        // This green is the text colour that the picture test looks for as 0x00F000.
        skin->AddFont(std::make_unique<SkinFontInfo>(L"tty", L"Courier New", 10, RGB(0, 240, 0)));
        SkinManager::Instance().AddSkin(std::move(skin));
        // The parent is the modules' way to the document, and through it to the host that opens
        // fonts and shows the dialog.
        player.SetParent(&container);
        oscillator.SetParent(&container);

        host = Window::CreateTopLevel({220, 60}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 220, 60});
        view->SetRect({0, 0, 220, 60});
    }
    void TearDown() override
    {
        root->Hide();
        root.reset();
        Window::Destroy(host);
        player.SetParent(nullptr);
        oscillator.SetParent(nullptr);
        // The skin manager is shared by the whole process, so the skin added in SetUp has to go
        // before the next test adds its own.
        SkinManager::Instance().DeleteAll();
        EXPECT_EQ(Window::LiveCount(), 0u);
    }
    // Builds the module's face into the shared view and gives it a rectangle of 100 by 56 at (x,
    // 2). The view may already hold the other module's face, so the search compares the module as
    // well as the type. The result is null if no face was built.
    SoundfontPanelFace* Place(Ctl_Soundfont_base& module, int32_t x)
    {
        module.BuildPanelContents(view, 0);
        for (CVisualOb* child : view->Children())
        {
            auto* face = dynamic_cast<SoundfontPanelFace*>(child);
            if (face != nullptr && face->GetModule() == &module)
            {
                face->SetRect({x, 2, x + 100, 58});
                return face;
            }
        }
        return nullptr;
    }
    void Click(SoundfontPanelFace* face, int32_t x, int32_t y)
    {
        // The root fills the host from (0, 0), so a point mapped to the root is also a point in
        // the host window.
        const CPoint at = face->MapPointTo(root.get(), {x, y});
        WindowScript::MouseDown(host, at.x, at.y);
        WindowScript::MouseUp(host, at.x, at.y);
    }

    FontHost fonts;
    // Document, container and host point to one another, so they are declared before the modules
    // and outlive them.
    scripted_document::Document document{&fonts};
    DocumentContainer container{&document};
    Ctl_SamplePlay2 player;
    Cosc_sf oscillator;
    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* view = nullptr;
};
} // namespace

TEST_F(SoundfontFace, FacesShowTheChannelBankAndPatchOrNotLoaded)
{
    ASSERT_NE(Ctl_Soundfont_base::PanelFace(), nullptr) << "the control layer registered the face";
    player.SetValueFromText(L"a.sf2");
    player.ChooseMenuValue(Ctl_Soundfont_base::kMenuChannel, 2);
    // The value is the bank's number, not its place in the menu, where the third bank is 128.
    player.ChooseMenuValue(Ctl_Soundfont_base::kMenuBank, 2); // moves to program 7, "Bell"
    player.ToggleChannelEnabled();
    SoundfontPanelFace* loaded = Place(player, 2);
    SoundfontPanelFace* empty = Place(oscillator, 112);
    EXPECT_EQ(loaded->Measure(20000, 20000), (CSize{100, 56}));
    root->Show();
    host->PaintPending();
    const WindowScript::Image image = WindowScript::Capture(host);
    EXPECT_TRUE(reference_image::Matches(image, "soundfont_faces", 0.02));

    // Drop-down buttons: the player has three, the oscillator no channel row.
    const uint32_t text = 0x00F000;
    // Pixel positions add the face's corner, (2, 2) or (112, 2), to a place on the face. Half of
    // the green 240 is 120, or 0x78.
    EXPECT_EQ(image.At(2 + 96, 2 + 3 + 1) & 0xFFFFFF, 0x007800u) << "the fill is the text colour halved";
    EXPECT_EQ(image.At(2 + 92, 2 + 15) & 0xFFFFFF, text);
    EXPECT_EQ(image.At(112 + 92, 2 + 15) & 0xFFFFFF, text);
    EXPECT_NE(image.At(112 + 92, 2 + 3) & 0xFFFFFF, text);
    (void)empty;
}

TEST_F(SoundfontFace, ClicksLoadToggleAndChooseFromTheDropDowns)
{
    player.SetValueFromText(L"a.sf2");
    SoundfontPanelFace* face = Place(player, 2);
    root->Show();

    // "[OFF]" and back.
    Click(face, 45, 5);
    // The channel has not been changed yet, so the click acts on channel 0.
    EXPECT_EQ(player.GetSelection(0).enabled, 0);
    Click(face, 45, 5);
    EXPECT_EQ(player.GetSelection(0).enabled, 1);

    struct Case
    {
        int32_t row;
        std::wstring item;
        std::vector<std::wstring> offered;
        std::wstring ticked; // the current choice as the menu opens, so that a long list shows it
    };
    // The order matters, as each choice sets up the next menu. "Chan  4" makes index 3 current,
    // the bank is then chosen for that channel, and bank 2 holds just "Bell", so the last menu has
    // one entry. Its text shows program 7 as 8.
    const Case cases[] = {
        {3, L"Chan  4", {}, L"Chan  1"},
        {15, L"Bank   2", {L"Bank   0", L"Bank   2", L"Bank 128"}, L"Bank   0"},
        {27, L"  8 - Bell", {L"  8 - Bell"}, L"  8 - Bell"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.row);
        WindowScript::ChooseNextMenuItem(c.item);
        const int shown = WindowScript::MenusShown();
        Click(face, 96, c.row + 2);
        ASSERT_EQ(WindowScript::MenusShown(), shown + 1);
        const PopupMenu& menu = WindowScript::LastMenu();
        std::vector<std::wstring> ticked;
        for (const PopupMenu::Entry& e : menu.entries)
            if (e.flags & MF_CHECKED)
                ticked.push_back(e.text);
        EXPECT_EQ(ticked, std::vector<std::wstring>{c.ticked});
        // An empty list stands for the channel menu, where the count of 16 is checked instead of
        // the texts.
        if (c.offered.empty())
        {
            EXPECT_EQ(menu.entries.size(), 16u);
        }
        else
        {
            std::vector<std::wstring> texts;
            for (const PopupMenu::Entry& e : menu.entries)
                texts.push_back(e.text);
            EXPECT_EQ(texts, c.offered);
        }
    }
    EXPECT_EQ(player.GetCurrentChannel(), 3);
    EXPECT_EQ(player.GetSelection(3).bank, 2);
    EXPECT_EQ(player.GetSelection(3).program, 7);

    // "[LOAD]" asks the application's dialog from the loaded path; the new file starts from defaults.
    fonts.answer = L"b.sf2";
    Click(face, 10, 50);
    ASSERT_EQ(fonts.asked.size(), 1u);
    EXPECT_TRUE(fonts.asked[0].forReading);
    EXPECT_EQ(fonts.asked[0].extension, L"sf2");
    EXPECT_EQ(fonts.asked[0].offered, L"a.sf2");
    EXPECT_EQ(player.GetLoadedFileName(), L"b.sf2");
    // Both names give the same font, so bank 2 would still exist; a bank of 0 shows that loading
    // resets the choice.
    EXPECT_EQ(player.GetSelection(3).bank, 0);

    // A cancelled dialog changes nothing.
    fonts.answer.clear();
    Click(face, 10, 50);
    EXPECT_EQ(player.GetLoadedFileName(), L"b.sf2");
}

TEST_F(SoundfontFace, WithoutABankOnlyLoadAnswers)
{
    SoundfontPanelFace* face = Place(oscillator, 2);
    root->Show();
    const int shown = WindowScript::MenusShown();
    // These points are the bank button and the channel switch, which work on a loaded player; here
    // the oscillator has no file yet.
    Click(face, 96, 17);
    Click(face, 45, 5);
    EXPECT_EQ(WindowScript::MenusShown(), shown);
    fonts.answer = L"a.sf2";
    Click(face, 10, 50);
    EXPECT_EQ(oscillator.GetLoadedFileName(), L"a.sf2");
}

TEST_F(SoundfontFace, FaceGoesWithItsModule)
{
    auto module = std::make_unique<Cosc_sf>();
    module->BuildPanelContents(view, 0);
    ASSERT_EQ(view->Children().size(), 1u);
    // The module dies while the view lives on, so its face has to leave the view's children too,
    // or the view would keep a face whose module is gone.
    module.reset();
    EXPECT_TRUE(view->Children().empty());
}
