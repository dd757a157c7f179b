/*
 * Checks the folder ladder in two stages: parsing a table into ordered rungs and looking paths up
 * in it, then scanning a small source tree on disk for includes that climb to a higher rung. The
 * tests share one table, and the tree tests write their files under a temporary root that is
 * emptied before and after each test.
 */
#include "tools/kvladder/Ladder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
// Rungs count from 0 in line order: core 0, engine 1, gui 2, document 3, gui/controls 4. The blank
// line, the comment and the "except" line take no number.
const char* const kTable = R"(
# lowest first
core
engine
gui
document
gui/controls
except engine/Registrations.cpp
)";

kvladder::Ladder TestLadder()
{
    std::istringstream text(kTable);
    return kvladder::ParseLadder(text);
}

class LadderTree : public ::testing::Test
{
protected:
    // The seed can be the same from run to run, so the test's name keeps tests apart and SetUp
    // clears what an earlier run left.
    std::filesystem::path root =
        std::filesystem::temp_directory_path() /
        ("kvladder-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());

    void SetUp() override { std::filesystem::remove_all(root); }
    void TearDown() override { std::filesystem::remove_all(root); }

    void Write(const std::string& relative, const std::string& text)
    {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the tree is scanned.
        std::ofstream(path) << text;
    }
};
} // namespace

TEST(Ladder, SubFolderOnItsOwnLineIsItsOwnRungAndOthersBelongToTheirParent)
{
    const auto ladder = TestLadder();
    EXPECT_EQ(ladder.rungs.size(), 5u);
    EXPECT_EQ(kvladder::RungOf(ladder, "gui/GuiPin.h"), 2);
    EXPECT_EQ(kvladder::RungOf(ladder, "gui/controls/Slider.h"), 4);
    EXPECT_EQ(kvladder::RungOf(ladder, "engine/queues/lock_free_fifo.h"), 1);
    EXPECT_EQ(kvladder::RungOf(ladder, "guitar/x.h"), -1); // a prefix is not a folder
    EXPECT_EQ(kvladder::RungOf(ladder, "platform/x.h"), -1);
}

TEST(Ladder, ATableLineThatIsNoFolderIsRefused)
{
    std::istringstream text("core\nengine may include core\n");
    EXPECT_THROW(kvladder::ParseLadder(text), std::runtime_error);
}

TEST_F(LadderTree, IncludesDownTheLadderPassAndEveryClimbIsNamedWithItsLine)
{
    Write("core/A.h", "#pragma once\n#include <vector>\n#include \"core/B.h\"\n");
    Write("engine/E.cpp", "#include \"engine/E.h\"\n#include \"core/A.h\"\n");
    Write("gui/controls/S.cpp", "#include \"document/D.h\"\n#include \"gui/G.h\"\n");
    // Rung 2 includes rung 4, a climb, and the spaces around the # must not hide it.
    Write("gui/G.cpp", "#include \"engine/E.h\"\n  #  include \"gui/controls/S.h\"\n");
    Write("core/Planted.cpp", "// a wrong include planted below\n#include \"document/D.h\"\n");
    // Rung 1 to rung 4 would be a climb too, but the table's "except" line exempts this file.
    Write("engine/Registrations.cpp", "#include \"gui/controls/S.h\"\n");

    const auto violations = kvladder::CheckTree(TestLadder(), root);
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_EQ(violations[0].file, "core/Planted.cpp");
    EXPECT_EQ(violations[0].line, 2);
    EXPECT_EQ(violations[0].include, "document/D.h");
    EXPECT_EQ(violations[1].file, "gui/G.cpp");
    EXPECT_EQ(violations[1].include, "gui/controls/S.h");
}
