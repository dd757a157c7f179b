// The default skin the build installs beside the plug-in, read from its folder and from the copy a
// bound plug-in carries: every image the controls ask for loads with its described geometry, its fonts
// give light text, and a sheet of its controls matches the reference picture.

#include "gui/Skins.h"

#include "gui/EmbeddedSkin.h"
#include "gui/SkinBitmap.h"
#include "platform/gfx/Gdi.h"
#include "platform/win32/MessageBox.h"
#include "platform/windows/Window.h"

#include "panel/ReferenceImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace
{
// The build draws the skin into "default" beside the plug-in, one folder above the test programs.
std::filesystem::path SkinRoot()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
}

enum class SkinSource
{
    Folder,   // "default" beside the plug-in
    Embedded, // carried by the plug-in file, nothing beside it
};

class DefaultSkin : public ::testing::TestWithParam<SkinSource>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(SkinRoot() / "default" / "global.txt"))
            << "the build installs the default skin (target korvane_default_skin)";
        SkinManager::Instance().DeleteAll();
        if (GetParam() == SkinSource::Folder)
        {
            SkinManager::Instance().SetRootFolder(SkinRoot().wstring());
        }
        else
        {
            std::vector<SkinFile> files;
            ASSERT_TRUE(ReadSkinFolder((SkinRoot() / "default").wstring(), files));
            std::vector<SkinFile> unpacked;
            ASSERT_TRUE(UnpackSkinFiles(PackSkinFiles(files), unpacked));
            SkinManager::Instance().SetEmbeddedDefaultSkin(std::move(unpacked));
            emptyRoot =
                std::filesystem::temp_directory_path() / ("kv-embedded-skin-" + std::to_string(::getpid()));
            std::filesystem::create_directories(emptyRoot);
            SkinManager::Instance().SetRootFolder(emptyRoot.wstring());
        }
        MessageBoxSink::Clear();
        skin = SkinManager::Instance().FindSkinOrShippedDefault();
        ASSERT_NE(skin, nullptr);
    }
    void TearDown() override
    {
        SkinManager::Instance().DeleteAll();
        SkinManager::Instance().SetRootFolder(L"");
        SkinManager::Instance().SetEmbeddedDefaultSkin({});
        if (!emptyRoot.empty())
            std::filesystem::remove_all(emptyRoot);
        EXPECT_EQ(MessageBoxSink::Count(), 0u) << "no image was missing";
    }
    SkinInfo* skin = nullptr;
    std::filesystem::path emptyRoot;
};

struct ImageCase
{
    const wchar_t* name;
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t lastFrame;
};

constexpr ImageCase kImages[] = {
    {L"background", 64, 64, 0},    {L"knob_med", 40, 40, 63},    {L"knob_sm", 28, 28, 63},
    {L"vslider_med", 24, 96, 47},  {L"hslider_med", 96, 24, 47}, {L"button", 40, 22, 1},
    {L"button_sm", 22, 14, 1},     {L"led", 16, 16, 1},          {L"bar_graph1", 122, 12, 20},
    {L"arrow_left", 16, 16, 1},    {L"arrow_right", 16, 16, 1},  {L"switch_rotary", 40, 40, 63},
    {L"joystick_knob", 20, 20, 0}, {L"lines", 13, 13, 0},
};
} // namespace

TEST_P(DefaultSkin, EveryImageTheControlsAskForLoadsWithItsGeometry)
{
    for (const ImageCase& c : kImages)
    {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        AnimBitmapPtr image = skin->GetImage(c.name, CSkinBitmap::kColour);
        ASSERT_TRUE(image);
        const CRect last = image->GetFrameRect(c.lastFrame);
        EXPECT_EQ(last.Width(), c.frameWidth);
        EXPECT_EQ(last.Height(), c.frameHeight);
        EXPECT_EQ(image->GetFrameRect(c.lastFrame + 1), last) << "no frame past the last";
        // The bitmap controls neither draw an image of type "button" nor let it be clicked.
        EXPECT_NE(image->m_type, CAnimBitmap::kButton);
    }
}

TEST_P(DefaultSkin, FontsAreLightOnTheDarkPanel)
{
    for (const wchar_t* category : {L"control_label", L"control_edit", L"panel_group", L"switch_label"})
    {
        SkinFontInfo* font = skin->FindFont(category);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->m_category, category) << "the category is described, not the fallback";
        const uint32_t colour = uint32_t(font->m_colour);
        EXPECT_GT((colour & 0xFF) + ((colour >> 8) & 0xFF) + ((colour >> 16) & 0xFF), 3u * 0xB0);
    }
}

// Each image's first, middle and last frame on the tiled background.
TEST_P(DefaultSkin, PictureOfTheControls)
{
    constexpr int32_t kWidth = 420;
    constexpr int32_t kHeight = 230;
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateDIBSection(kWidth, kHeight));
    CDC dc;
    dc.CreateCompatibleDC();
    dc.SelectObject(&bitmap);
    AnimBitmapPtr background = skin->GetImage(L"background", CSkinBitmap::kColour);
    ASSERT_TRUE(background);
    for (int32_t y = 0; y < kHeight; y += 64)
        for (int32_t x = 0; x < kWidth; x += 64)
            background->DrawBlended(dc, x, y, 64, 64, 0, 0);
    int32_t x = 4;
    int32_t y = 4;
    int32_t rowHeight = 0;
    for (const ImageCase& c : kImages)
    {
        if (std::wstring(c.name) == L"background")
            continue;
        AnimBitmapPtr image = skin->GetImage(c.name, CSkinBitmap::kColour);
        ASSERT_TRUE(image);
        for (int32_t frame : {0, c.lastFrame / 2, c.lastFrame})
        {
            if (x + c.frameWidth > kWidth)
            {
                x = 4;
                y += rowHeight + 4;
                rowHeight = 0;
            }
            const CRect r = image->GetFrameRect(frame);
            image->DrawBlended(dc, x, y, r.Width(), r.Height(), r.left, r.top);
            x += c.frameWidth + 4;
            rowHeight = std::max(rowHeight, c.frameHeight);
        }
    }
    WindowScript::Image picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.pixels.assign(bitmap.Pixels(), bitmap.Pixels() + size_t(kWidth) * kHeight);
    // Anti-aliased edges come from the machine's cairo: a few pixels may differ.
    EXPECT_TRUE(reference_image::Matches(picture, "default_skin_controls", 0.02));
}

INSTANTIATE_TEST_SUITE_P(FolderAndEmbedded, DefaultSkin,
                         ::testing::Values(SkinSource::Folder, SkinSource::Embedded),
                         [](const ::testing::TestParamInfo<SkinSource>& info)
                         { return info.param == SkinSource::Folder ? "Folder" : "Embedded"; });
