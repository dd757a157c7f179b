/*
 * Builds small projects in memory, opens each in a plug-in's editor and checks the captured host
 * window pixel by pixel. The first test draws three knobs from a generated skin through a panel
 * type registered here, and compares them with a stored PNG, exactly outside the labels and with a
 * tolerance inside them. The second needs no stored picture: it captures the same panel with and
 * without an analyser and compares the two. Skins and message boxes are process-wide, so the
 * fixture resets them around each test. The knob type has to be registered before a project names
 * it.
 */
#include "shell/PluginTestSupport.h"

#include "document/writer/ProjectWriter.h"
#include "gui/PaintObject.h"
#include "gui/Skins.h"
#include "platform/gfx/PngCoding.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

using namespace plugin_test;

namespace
{
constexpr int32_t kKnobSide = 24;
// The label band starts at row 26, two below the knob, and runs to the object's height of 44, so
// it is 18 rows high. InLabel relies on the same numbers.
constexpr int32_t kLabelTop = kKnobSide + 2;
constexpr int32_t kObjectWidth = 48;
constexpr int32_t kObjectHeight = 44;

// A panel object that draws frame 1 of its skin's "knob" and a label in the skin's "control_label" font.
class SkinnedKnob : public CPaintObject
{
public:
    // Coordinates are relative to the object. Without a skin nothing is drawn, and a skin that
    // lacks the knob image still gets its label.
    void OnPaint(CDC& dc) override
    {
        SkinInfo* skin = GetSkin();
        if (skin == nullptr)
            return;
        if (AnimBitmapPtr knob = skin->GetImage(L"knob", CSkinBitmap::kColour))
        {
            // Frame 1 is the second in the strip, so a wrong frame offset shows as a pointer in
            // another direction. The knob is centred: (48 - 24) / 2 = 12 pixels from the left.
            const CRect frame = knob->GetFrameRect(1);
            knob->DrawBlended(dc, (kObjectWidth - kKnobSide) / 2, 0, frame.Width(), frame.Height(),
                              frame.left, frame.top);
        }
        // The font has to be selected before TextOut, or the label would not use the skin's face
        // and colour.
        SkinFontSelection font(skin, dc, L"control_label", -1);
        dc.TextOut(4, kLabelTop, L"Gain");
    }
    CSize Measure(int32_t, int32_t) override
    {
        // The offered size is ignored and every pair passed is 48 × 44, which matches the rect the
        // project gives each knob.
        return ClampMeasuredSize(kObjectWidth, kObjectHeight, kObjectWidth, kObjectHeight, kObjectWidth,
                                 kObjectHeight);
    }
};

CVisualOb* MakeSkinnedKnob(Module_Info*)
{
    return new SkinnedKnob;
}

// A callback-registered panel type (stored as CUG2) whose panel object is the knob above.
class SkinnedKnobType : public Module_Info
{
public:
    SkinnedKnobType() : Module_Info(L"KvTest Skinned Knob")
    {
        m_flags = 0x180;
        m_documentFactory = Module_Info::Cug2DocumentFactory();
        m_guiFactory = &MakeSkinnedKnob;
    }
};

void EnsureKnobType()
{
    // The registry outlives a single test, so call_once keeps a second call from registering the
    // same type again. The built-in modules are registered first.
    EnsureRegistered();
    static std::once_flag once;
    std::call_once(once, [] { ModuleRegistry::Instance().RegisterModule(new SkinnedKnobType); });
}

std::vector<uint8_t> Png(int32_t width, int32_t height, const std::vector<uint32_t>& pixels)
{
    std::vector<uint8_t> png;
    // A function that returns a value cannot use ASSERT, so a failed encoding is reported and the
    // test goes on.
    EXPECT_TRUE(EncodePngMemory(width, height, pixels.data(), png));
    return png;
}

// The skin: a tiled 16 × 16 background of two shades with a diagonal, a knob strip of four 24 × 24
// frames (a disc whose pointer turns a quarter per frame, with a soft edge) and a white label font.
ProjectWriter::Skin PanelSkin()
{
    ProjectWriter::Skin skin;
    skin.name = L"default";

    // The squares are 8 pixels wide and the diagonal wins over them: (3, 3) is 0x405060, (9, 2)
    // has 1 + 0 = 1 and is the darker shade, (2, 5) has 0 and is the lighter one. The diagonal
    // makes a shifted or mirrored tile visible.
    std::vector<uint32_t> tile(16 * 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            tile[size_t(y) * 16 + size_t(x)] =
                x == y ? 0x00405060u : ((x / 8 + y / 8) % 2 ? 0x00202830u : 0x00283038u);
    ProjectWriter::SkinImage background;
    background.name = L"background";
    background.png = Png(16, 16, tile);
    background.frameWidth = 16;
    background.frameHeight = 16;
    background.mouseResponse = 0; // tiled
    skin.images.push_back(background);

    // The top byte counts transparency, not opacity: 0x00 is solid, 0x80 half and 0xFF clear.
    std::vector<uint32_t> strip(size_t(kKnobSide) * kKnobSide * 4, 0xFF000000u); // transparent
    for (int32_t frame = 0; frame < 4; ++frame)
        for (int32_t y = 0; y < kKnobSide; ++y)
            for (int32_t x = 0; x < kKnobSide; ++x)
            {
                // The middle of columns 0 to 23 is 11.5. Along row 11, x = 21 gives 90.25 + 0.25 =
                // 90.5 and lies in the disc, while x = 22 gives 110.5 and lies in the rim.
                const double dx = x - 11.5;
                const double dy = y - 11.5;
                const double d2 = dx * dx + dy * dy;
                uint32_t pixel = 0xFF000000u;
                if (d2 < 100.0)
                    pixel = 0x00B0B8C0u;
                else if (d2 < 121.0)
                    pixel = 0x80B0B8C0u; // half transparent rim
                // The pointer is two pixels wide and points up, right, down and left in frames 0
                // to 3.
                const bool pointer = (frame == 0 && x >= 11 && x <= 12 && y < 12) ||
                                     (frame == 1 && y >= 11 && y <= 12 && x > 11 && x < 22) ||
                                     (frame == 2 && x >= 11 && x <= 12 && y > 11 && y < 22) ||
                                     (frame == 3 && y >= 11 && y <= 12 && x < 12 && x > 1);
                // The distance test clips the pointer to the solid disc and keeps the rim intact:
                // in frame 0 it starts at row 2, because row 1 is already at 110.5.
                if (pointer && d2 < 100.0)
                    pixel = 0x00E04020u;
                // Frames are stacked downwards, so row 5 of frame 2 is row 53 of the strip.
                strip[size_t(frame * kKnobSide + y) * kKnobSide + size_t(x)] = pixel;
            }
    ProjectWriter::SkinImage knob;
    knob.name = L"knob";
    knob.png = Png(kKnobSide, kKnobSide * 4, strip);
    knob.frameWidth = kKnobSide;
    knob.frameHeight = kKnobSide;
    // This is an index from zero, so four frames end at 3.
    knob.lastFrame = 3;
    skin.images.push_back(knob);

    ProjectWriter::SkinFont label;
    label.category = L"control_label";
    label.face = L"Arial";
    label.size = 11;
    label.colour = 0x00FFFFFF;
    skin.fonts.push_back(label);
    return skin;
}

// Three knobs on a 200 × 80 panel drawn with the skin above.
std::vector<uint8_t> SkinnedPanelProject()
{
    EnsureKnobType();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvSk";
    writer.GetHeader().editorWidth = 200;
    writer.GetHeader().editorHeight = 80;
    writer.GetHeader().skins.push_back(PanelSkin());
    auto* top = writer.AddContainer(writer.Root(), L"Panel");
    for (int32_t i = 0; i < 3; ++i)
    {
        auto* knob = writer.AddModule(top, L"KvTest Skinned Knob", L"Knob");
        // The left edges are 12, 76 and 140, and the last knob ends at 188, inside the 200 pixel
        // panel. InLabel repeats this layout, so change both together and renew the reference
        // image.
        const int32_t left = 12 + i * 64;
        writer.SetPanelRect(knob, left, 18, left + kObjectWidth, 18 + kObjectHeight);
    }
    return writer.Write();
}

std::filesystem::path ReferencePath()
{
#ifdef KV_TESTS_DIR
    // __FILE__ may be relative to the build folder, which is not where ctest runs a test.
    return std::filesystem::path(KV_TESTS_DIR) / "shell" / "data" / "skinned_panel.png";
#else
    return std::filesystem::path(__FILE__).parent_path() / "data" / "skinned_panel.png";
#endif
}

// Whether (x, y) lies where a label is drawn: text is compared with a tolerance, everything else exactly.
bool InLabel(int32_t x, int32_t y)
{
    for (int32_t i = 0; i < 3; ++i)
    {
        // For the first knob this covers x from 12 to 59 and y from 44 to 61.
        const int32_t left = 12 + i * 64;
        if (x >= left && x < left + kObjectWidth && y >= 18 + kLabelTop && y < 18 + kObjectHeight)
            return true;
    }
    return false;
}

class PanelPicture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SkinManager::Instance().DeleteAll();
        MessageBoxSink::Clear();
    }
    void TearDown() override { SkinManager::Instance().DeleteAll(); }
};
} // namespace

TEST_F(PanelPicture, ASkinnedPanelRendersHeadlessAsTheReferenceImage)
{
    // Declared before the plug-in so that it is destroyed after it.
    BoundFile file(SkinnedPanelProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    AEffect* effect = plugin->getAeffect();
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    auto* editor = dynamic_cast<kv_vst_editor*>(plugin->getEditor());
    ASSERT_NE(editor, nullptr);
    // The capture has to come before effEditClose, while the editor's window is there; the
    // comparison below works on the image alone.
    const WindowScript::Image image = WindowScript::Capture(editor->HostWindow());
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
    ASSERT_EQ(image.width, 200);
    ASSERT_EQ(image.height, 80);

    // KV_UPDATE_REFERENCE_IMAGES=1 writes the picture as the new reference instead of comparing.
    if (const char* update = std::getenv("KV_UPDATE_REFERENCE_IMAGES"); update && std::string(update) == "1")
    {
        // The skip ends the test here, so a run that writes the reference is not reported as a
        // pass.
        ASSERT_TRUE(EncodePngFile(ReferencePath().wstring(), image.width, image.height, image.pixels.data()));
        GTEST_SKIP() << "reference written to " << ReferencePath();
    }
    PngImage reference;
    ASSERT_TRUE(DecodePngFile(ReferencePath().wstring(), reference, false)) << ReferencePath();
    ASSERT_EQ(reference.width, image.width);
    ASSERT_EQ(reference.height, image.height);

    size_t outside = 0;
    size_t inLabels = 0;
    size_t labelPixels = 0;
    size_t inked = 0;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
        {
            const uint32_t got = image.At(x, y) & 0x00FFFFFFu;
            const uint32_t want =
                reference.pixels[size_t(y) * size_t(reference.width) + size_t(x)] & 0x00FFFFFFu;
            if (!InLabel(x, y))
            {
                // The comparison adds 0 or 1, so these are counts of differing pixels.
                outside += got != want;
                continue;
            }
            ++labelPixels;
            inLabels += got != want;
            // The tile's blue bytes reach only 0x60, so a value above 0x80 in a label band comes
            // from the white text and not from the background.
            inked += (got & 0xFF) > 0x80; // some text is drawn
        }
    EXPECT_EQ(outside, 0u) << "background and knobs match the reference exactly";
    // Three bands of 48 × 18 hold 2592 pixels, so up to 518 may differ. An empty label could stay
    // under that limit, which is why the ink is counted as well.
    EXPECT_LE(inLabels, labelPixels / 5) << "text may differ slightly between font builds";
    EXPECT_GT(inked, 30u) << "the labels are drawn";
}

namespace
{
constexpr CRect kAnalyserFace{20, 20, 148, 70};

// A 200 × 160 panel holding a lone "Freq Analyser" (no signal reaches it), or nothing.
std::vector<uint8_t> AnalyserPanelProject(bool withAnalyser)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvFa";
    writer.GetHeader().editorWidth = 200;
    writer.GetHeader().editorHeight = 160;
    auto* top = writer.AddContainer(writer.Root(), L"Panel");
    if (withAnalyser)
    {
        auto* analyser = writer.AddModule(top, L"Freq Analyser", L"Spectrum");
        writer.SetPanelRect(analyser, kAnalyserFace.left, kAnalyserFace.top, kAnalyserFace.right,
                            kAnalyserFace.bottom);
    }
    return writer.Write();
}

// Each call loads its own plug-in and destroys it before returning. A failure is reported and
// gives an empty image, which the caller's size checks then stop on.
WindowScript::Image EditorPicture(const std::vector<uint8_t>& project)
{
    BoundFile file(project);
    PluginUnderTest plugin(file);
    EXPECT_NE(plugin.Get(), nullptr);
    if (plugin.Get() == nullptr)
        return {};
    AEffect* effect = plugin->getAeffect();
    EXPECT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    auto* editor = dynamic_cast<kv_vst_editor*>(plugin->getEditor());
    EXPECT_NE(editor, nullptr);
    WindowScript::Image image;
    if (editor != nullptr)
        image = WindowScript::Capture(editor->HostWindow());
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    return image;
}
} // namespace

// Before any analysis arrives the analyser's curve lies below its face; a painted object draws only
// inside its own rect, so the panel around it stays as the panel is without it.
TEST_F(PanelPicture, AFreqAnalyserWithoutSignalDrawsNothingOutsideItsFace)
{
    // Both projects differ only in the analyser, so a differing pixel is one it drew.
    const WindowScript::Image with = EditorPicture(AnalyserPanelProject(true));
    const WindowScript::Image without = EditorPicture(AnalyserPanelProject(false));
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
    ASSERT_EQ(with.width, 200);
    ASSERT_EQ(with.height, 160);
    ASSERT_EQ(without.width, with.width);
    ASSERT_EQ(without.height, with.height);

    size_t outside = 0;
    size_t drawnInside = 0;
    std::string first;
    for (int32_t y = 0; y < with.height; ++y)
        for (int32_t x = 0; x < with.width; ++x)
        {
            const uint32_t got = with.At(x, y) & 0x00FFFFFFu;
            const uint32_t background = without.At(x, y) & 0x00FFFFFFu;
            if (kAnalyserFace.PtInRect({x, y}))
            {
                drawnInside += got != background;
                continue;
            }
            // The increment runs only for a differing pixel, so the text keeps the first one in
            // row order while the count goes on.
            if (got != background && outside++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    EXPECT_EQ(outside, 0u) << "pixels outside the face differ from the panel's background, first at "
                           << first;
    // The face is 128 × 50, or 6400 pixels; without this check an analyser that paints nothing
    // would pass.
    EXPECT_GT(drawnInside, 100u) << "the face itself is drawn";
}
