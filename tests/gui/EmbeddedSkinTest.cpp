// The bundle that carries the default skin inside a plug-in file: files come back as they went in, and
// a damaged bundle or a name that could leave the skin's folder gives nothing.

#include "gui/EmbeddedSkin.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
// Beside plain text, the set holds bytes 0 and 255 and a file with no bytes, so stopping at a zero
// or losing an empty file would show.
std::vector<SkinFile> TwoFiles()
{
    return {{L"global.txt", {'F', 'O', 'N', 'T'}}, {L"knob_med.png", {1, 2, 3, 0, 255}}, {L"empty.txt", {}}};
}
} // namespace

TEST(EmbeddedSkin, FilesComeBackAsTheyWentIn)
{
    std::vector<SkinFile> files;
    ASSERT_TRUE(UnpackSkinFiles(PackSkinFiles(TwoFiles()), files));
    ASSERT_EQ(files.size(), 3u);
    for (size_t i = 0; i < files.size(); ++i)
    {
        EXPECT_EQ(files[i].name, TwoFiles()[i].name);
        EXPECT_EQ(files[i].bytes, TwoFiles()[i].bytes);
    }
}

TEST(EmbeddedSkin, DamagedBundlesAndUnsafeNamesGiveNothing)
{
    struct Case
    {
        const char* what;
        // Each damaged bundle is built when its case runs, from a copy, so good stays intact for
        // the next case.
        std::function<std::vector<uint8_t>()> bundle;
    };
    const std::vector<uint8_t> good = PackSkinFiles(TwoFiles());
    const Case cases[] = {
        {"empty", [] { return std::vector<uint8_t>(); }},
        {"wrong magic",
         [&]
         {
             auto b = good;
             b[0] = 'X';
             return b;
         }},
        {"cut in the last file", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 3); }},
        {"cut in a name length", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 10); }},
        {"bytes after the last file",
         [&]
         {
             auto b = good;
             b.push_back(0);
             return b;
         }},
        {"a count past the files",
         [&]
         {
             auto b = good;
             // Byte 4 begins the count, after four bytes of magic; 3 becomes 4 while only three
             // files follow.
             b[4] = 4;
             return b;
         }},
        {"a size past the end",
         [&]
         {
             auto b = good;
             // 8 bytes of magic and count, 4 of name length and the 10 letters of global.txt come
             // first, so byte 22 begins that file's size, which was 4.
             b[8 + 4 + 10] = 0xFF;
             return b;
         }},
        {"a name with a folder",
         [] {
             return PackSkinFiles({{L"../global.txt", {1}}});
         }},
        {"an absolute name",
         [] {
             return PackSkinFiles({{L"/etc/passwd", {1}}});
         }},
        {"an empty name",
         [] {
             return PackSkinFiles({{L"", {1}}});
         }},
        {"a name given twice",
         [] {
             // The two names differ in case only and still count as one name.
             return PackSkinFiles({{L"a.png", {1}}, {L"A.PNG", {2}}});
         }},
    };
    for (const Case& c : cases)
    {
        // The list starts with three files, so finding it empty proves that a refused bundle also
        // clears what the caller had.
        std::vector<SkinFile> files = TwoFiles();
        EXPECT_FALSE(UnpackSkinFiles(c.bundle(), files)) << c.what;
        EXPECT_TRUE(files.empty()) << c.what;
    }
}
