// Rectangles of any stored value: a project whose rectangles hold the ends of the int32 range loads,
// derives and moves them without wrapping.

#include "document/DocumentTestSupport.h"

#include "document/CLine2.h"
#include "document/writer/ProjectWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace doctest_types;

namespace
{
constexpr int32_t kRectLowest = std::numeric_limits<int32_t>::min();
constexpr int32_t kRectHighest = std::numeric_limits<int32_t>::max();

// Every stored rectangle (l, t, r, b) of the archive becomes `to`.
void ReplaceStoredRects(std::vector<uint8_t>& bytes, const int32_t (&from)[4], const int32_t (&to)[4])
{
    // The search tries each byte offset, since a rectangle in the archive need not start on a
    // four-byte boundary. `from` is a reference to an array, so `sizeof from` is the full 16
    // bytes. Adding it to `at`, instead of subtracting it from the size, keeps a buffer shorter
    // than 16 bytes from underflowing.
    size_t replaced = 0;
    for (size_t at = 0; at + sizeof from <= bytes.size(); ++at)
    {
        if (std::memcmp(bytes.data() + at, from, sizeof from) == 0)
        {
            std::memcpy(bytes.data() + at, to, sizeof to);
            ++replaced;
        }
    }
    // Without a hit the test would run on ordinary rectangles and prove nothing. A fatal assertion
    // in a helper leaves only the helper, so the caller still goes on.
    ASSERT_GT(replaced, 0u);
}
} // namespace

TEST(ExtremeRectangles, AProjectOfExtremeRectanglesLoadsAndMovesThemWithoutWrapping)
{
    EnsureTypes();
    MessageCapture messages;
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* inner = writer.AddContainer(top, L"Inner");
    auto* osc = writer.AddModule(inner, L"KvTest Osc", L"Osc");
    auto* sink = writer.AddModule(inner, L"KvTest Osc", L"Sink");
    writer.Connect(writer.PlugNamed(osc, L"Out"), writer.PlugNamed(sink, L"Pitch"));
    // Files before 118800 derive the inner panel rectangle from the panel window.
    std::vector<uint8_t> bytes = writer.Write(118799);
    ReplaceStoredRects(bytes, {30, 30, 530, 330}, {kRectLowest, kRectLowest, kRectHighest, kRectHighest});
    ReplaceStoredRects(bytes, {0, 0, 100, 60},
                       {kRectHighest - 10, kRectLowest, kRectHighest, kRectLowest + 10});

    // Declared before the document that gets its address, so it is destroyed after it.
    RecordingHost host;
    CKorvaneDocVST document(&host);
    ASSERT_EQ(LoadArchive(document, bytes), 1);
    EXPECT_TRUE(messages.Messages().empty());
    CContainer* loadedTop = document.GetTopContainer();
    ASSERT_NE(loadedTop, nullptr);
    auto* loadedInner = dynamic_cast<CContainer*>(loadedTop->GetChildren().front());
    ASSERT_NE(loadedInner, nullptr);
    EXPECT_EQ(loadedInner->GetViewWindowRect(kPanelView),
              (DocRect{kRectLowest, kRectLowest, kRectHighest, kRectHighest}));
    // The window is 2^32 - 1 wide, which wrapped to int32 would be -1 and give -19. The expected
    // value matches an extent held at the highest int32 before 18 is taken off.
    EXPECT_EQ(loadedInner->GetInnerPanelRect(), (DocRect{0, 0, kRectHighest - 18, kRectHighest - 18}));

    CUG* module = nullptr;
    CLine2* wire = nullptr;
    for (CDocOb* child : loadedInner->GetChildren())
    {
        module = module != nullptr ? module : dynamic_cast<CUG*>(child);
        wire = wire != nullptr ? wire : dynamic_cast<CLine2*>(child);
    }
    ASSERT_NE(module, nullptr);
    ASSERT_NE(wire, nullptr);
    ASSERT_EQ(module->GetRect(kStructureView),
              (DocRect{kRectHighest - 10, kRectLowest, kRectHighest, kRectLowest + 10}));
    // Each edge stops at the end of the range by itself, so the size is not kept: left is highest
    // - 10 + 20 and bottom is lowest + 10 - 20, both past the end, and the rectangle shrinks to a
    // point.
    module->OffsetRect(kStructureView, 20, -20);
    EXPECT_EQ(module->GetRect(kStructureView),
              (DocRect{kRectHighest, kRectLowest, kRectHighest, kRectLowest}));

    wire->SetRect(kStructureView, {kRectLowest, 0, kRectHighest, 10});
    wire->InsertBendPoint(1, kRectHighest - 1, kRectLowest + 1);
    // The bend point moves with the rectangle under the same limits: highest - 1 + 5 stops at
    // highest and lowest + 1 - 5 at lowest, while the left edge has room and becomes lowest + 5.
    wire->OffsetRect(kStructureView, 5, -5);
    EXPECT_EQ(wire->GetRect(kStructureView), (DocRect{kRectLowest + 5, -5, kRectHighest, 5}));
    EXPECT_EQ(wire->GetBendPoints().front(), (DocPoint{kRectHighest, kRectLowest}));

    loadedInner->SetPanelGroupPosition(kRectHighest - 1, 7);
    // Moving the panel rectangle carries the group position along: highest - 1 + 30 stops at
    // highest, and the zero vertical offset leaves 7 alone.
    loadedInner->OffsetRect(kPanelView, 30, 0);
    EXPECT_EQ(loadedInner->GetPanelGroupPosition(), (DocPoint{kRectHighest, 7}));
    EXPECT_TRUE(messages.Messages().empty());
}
