/*
 * Drives the process-wide SkinManager through its font cache, its lookups of skins, fonts and
 * images, and its reading of skin blocks from an archive. A fixture points the manager at a
 * scratch root folder before a test and empties it afterwards, because the state behind
 * SkinManager::Instance() would otherwise carry over into the next test. Tests write text and PNG
 * files under that root, or build archive bytes in memory, and then compare what the manager or a
 * SkinInfo made of them. Messages meant for the user land in MessageBoxSink, where a test can
 * count them.
 */
#include "gui/Skins.h"

#include "core/FileVersion.h"
#include "platform/gfx/PngCoding.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CException.h"
#include "platform/mfc/CMemFile.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/ModulePath.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace
{

// Every test starts from an empty process-wide manager whose root is a scratch folder.
class SkinsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test name together keep the folder apart from those of other
        // tests and of test processes running at the same time.
        root = fs::temp_directory_path() / ("kv_skins_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Files left by an earlier run that ended before TearDown would otherwise be found as skin
        // images or as "global.txt".
        fs::remove_all(root);
        fs::create_directories(root);
        SkinManager::Instance().DeleteAll();
        SkinManager::Instance().SetRootFolder(root.wstring());
        MessageBoxSink::Clear();
        MessageBoxSink::SetEchoToStderr(false);
    }
    void TearDown() override
    {
        // Skins go before the root folder does. A SkinInfo pointer held by a test body is not to
        // be used after this.
        SkinManager::Instance().DeleteAll();
        SkinManager::Instance().SetRootFolder(L"");
        MessageBoxSink::SetEchoToStderr(true);
        fs::remove_all(root);
    }

    void WriteText(const fs::path& rel, const std::string& text) const
    {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    }
    // The pixel buffer holds w * h copies of one value; the cast widens w first, so the product is
    // computed in size_t. ASSERT_TRUE leaves just this helper when encoding fails, and the calling
    // test runs on with the failure recorded.
    void WritePng(const fs::path& rel, int32_t w, int32_t h, uint32_t pixel) const
    {
        fs::create_directories((root / rel).parent_path());
        std::vector<uint32_t> pixels(size_t(w) * h, pixel);
        ASSERT_TRUE(EncodePngFile((root / rel).wstring(), w, h, pixels.data()));
    }
    // Hands the skin to the manager, which owns it from then on, and returns a plain pointer for
    // the test to use until the next DeleteAll.
    SkinInfo* NewSkin(const std::wstring& name)
    {
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(name);
        // Taken before the move, since the unique_ptr is empty afterwards.
        SkinInfo* raw = skin.get();
        EXPECT_TRUE(SkinManager::Instance().AddSkin(std::move(skin)));
        return raw;
    }

    fs::path root;
};

// Runs the callback on a storing archive over a memory file and returns the bytes it produced, so
// that a test can spell out a block field by field.
std::vector<uint8_t> ArchiveBytes(const std::function<void(CArchive&)>& write)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        write(ar);
        // Closing comes before the copy below, because an archive may still hold buffered bytes
        // that GetData would not show.
        ar.Close();
    }
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

// Takes the bytes by value: the memory file works on a private, writable copy, and the caller can
// reuse its own vector, as the cut-short case does.
void ReadSkinBlock(std::vector<uint8_t> bytes, int32_t version = kCurrentFileVersion)
{
    // The version has to be in force while Serialize runs, since the layout of a font record
    // depends on it; the scope lasts until the function returns.
    FileVersionScope scope(version);
    CMemFile file(bytes.data(), bytes.size());
    CArchive ar(&file, CArchive::load);
    SkinManager::Instance().Serialize(ar);
}

} // namespace

TEST_F(SkinsTest, FontCacheKeepsElevenFontsAndDropsTheOldest)
{
    SkinManager& manager = SkinManager::Instance();
    std::vector<FontCache*> created;
    // Sizes 10 to 21 are twelve different fonts, one more than the cache keeps, so the last
    // request pushes out exactly one entry.
    for (int32_t size = 10; size < 22; ++size)
        created.push_back(manager.GetCachedFont(SkinFontInfo(L"c", L"Arial", size, 0)));
    EXPECT_EQ(manager.CachedFonts().size(), 11u);
    // The list runs from the newest entry at the front to the oldest at the back.
    EXPECT_EQ(manager.CachedFonts().front()->size, 21);
    EXPECT_EQ(manager.CachedFonts().back()->size, 11); // size 10, the first, is gone

    struct Row
    {
        const char* name;
        const wchar_t* face;
        int32_t size;
        int32_t flags;
        bool sameAsSize21Entry;
    };
    // Each row is compared with one Arial entry of size 21. The second row adds 0x8 and 0x10 to
    // the flags of the first and still has to hit the same entry, whereas 0x80 has to make a new
    // one.
    const Row rows[] = {
        {"same face, size and style", L"Arial", 21, 0x1, true},
        {"flags outside the style mask do not matter", L"Arial", 21, 0x1 | 0x8 | 0x10, true},
        {"bold is another font", L"Arial", 21, 0x80, false},
        {"another size is another font", L"Arial", 22, 0x1, false},
        {"the face compares exactly", L"arial", 21, 0x1, false},
    };
    for (const Row& row : rows)
    {
        manager.DeleteAll();
        // Fetched again for each row, because an entry pointer from before DeleteAll must not be
        // compared or used.
        FontCache* first = manager.GetCachedFont(SkinFontInfo(L"c", L"Arial", 21, 0));
        // The category and the last argument differ from those of the first request on purpose:
        // the matching rows show that neither is part of the cache key.
        SkinFontInfo info(L"other", row.face, row.size, 0x123);
        info.m_flags = row.flags;
        EXPECT_EQ(manager.GetCachedFont(info) == first, row.sameAsSize21Entry) << row.name;
    }
}

TEST_F(SkinsTest, FontRecordsBecomeTheLogFontTheyAskFor)
{
    struct Row
    {
        const wchar_t* face;
        int32_t flags;
        const wchar_t* lfFace;
        uint8_t pitchAndFamily;
        int32_t weight;
        bool italic, underline;
    };
    // The five generic family words turn into a real face plus the Win32 family bits, such as 16
    // for FF_ROMAN and 48 for FF_MODERN. The match is exact, so "Monospace" passes through as an
    // ordinary face name with family 0. Flags 0x180 set both 0x80 and 0x100, and the weight is
    // then 300 and not 700. The last face is cut to 31 characters, as a LOGFONT name has 32 places
    // including the terminator.
    const Row rows[] = {
        {L"serif", 0, L"Times New Roman", 16, 0, false, false},
        {L"sans-serif", 0x80, L"Arial", 32, 700, false, false},
        {L"cursive", 0x100, L"Zapf-Chancery", 64, 300, false, false},
        {L"fantasy", 0x180, L"Western", 80, 300, false, false},
        {L"monospace", 0x240, L"Courier New", 48, 0, true, true},
        {L"Monospace", 0, L"Monospace", 0, 0, false, false},
        {L"An Extremely Long Face Name Beyond The Limit", 0, L"An Extremely Long Face Name Bey", 0, 0, false,
         false},
    };
    for (const Row& row : rows)
    {
        SkinFontInfo info(L"c", row.face, 14, 0);
        info.m_flags = row.flags;
        const LOGFONT lf = FontCache::MakeLogFont(info);
        // A negative lfHeight asks GDI for a character height, a positive one for a cell height,
        // so size 14 has to arrive as -14.
        EXPECT_EQ(lf.lfHeight, -14);
        EXPECT_EQ(lf.lfFaceName, row.lfFace);
        EXPECT_EQ(lf.lfPitchAndFamily, row.pitchAndFamily) << std::wstring(row.face).size();
        EXPECT_EQ(lf.lfWeight, row.weight);
        EXPECT_EQ(lf.lfItalic != 0, row.italic);
        EXPECT_EQ(lf.lfUnderline != 0, row.underline);
    }

    // The cache entry measures "8" and "M" with the created font.
    const FontCache* entry = SkinManager::Instance().GetCachedFont(SkinFontInfo(L"c", L"Arial", 20, 0));
    // Ranges and not exact numbers, since the measured size depends on the font that the machine
    // supplies for Arial.
    EXPECT_GT(entry->averageWidth, 5);
    EXPECT_LT(entry->averageWidth, 20);
    EXPECT_GE(entry->averageHeight, 20);
    EXPECT_LE(entry->averageHeight, 26);
}

TEST_F(SkinsTest, GlobalTxtLinesMakeCategories)
{
    // One row feeds its lines to a fresh skin and lets the predicate judge the fonts that came
    // out; the name is printed on failure.
    struct Row
    {
        std::vector<std::string> lines;
        std::function<bool(const SkinInfo&)> check;
        const char* name;
    };
    // Reads the first font without a check, so the list must not be empty. The predicates hold
    // this lambda by reference, which is fine as long as the rows do not outlive it.
    auto only = [](const SkinInfo& s) -> const SkinFontInfo& { return *s.Fonts().front(); };
    // A category starts as Arial, size 12, colour 0xFFFFFF, no background (-1) and flags 0x1, and
    // later lines change that record. Style words add bits to the 0x1: right, underline and italic
    // give 0x1 + 0x10 + 0x40 + 0x200 = 0x251. A background colour takes the 0x1 away, which leaves
    // 0. A weight of 600 adds 0x80, 200 adds 0x100 and 400 adds nothing.
    const std::vector<Row> rows = {
        {{"FONT_CATEGORY \"Heading 1\""},
         [&](const SkinInfo& s)
         {
             return s.Fonts().size() == 1 && only(s).m_category == L"heading 1" &&
                    only(s).m_face == L"Arial" && only(s).m_size == 12 && only(s).m_colour == 0xFFFFFF &&
                    only(s).m_background == -1 && only(s).m_flags == 1;
         },
         "quoted category with a blank is lower-cased"},
        {{"FONT_CATEGORY a", "font-family NoSuchFaceAnywhere, arial"},
         [&](const SkinInfo& s) { return only(s).m_face == L"Arial"; },
         "first installed family wins, as listed"},
        {{"FONT_CATEGORY a", "font-family NoSuchFaceAnywhere"},
         [&](const SkinInfo& s) { return only(s).m_face == L"Arial"; },
         "no installed family leaves the face"},
        {{"FONT_CATEGORY a", "; font-size 30", "font-size 18px"},
         [&](const SkinInfo& s) { return only(s).m_size == 18; },
         "comment line ignored, size from leading digits"},
        {{"FONT_CATEGORY a", "font-weight 600"},
         [&](const SkinInfo& s) { return only(s).m_flags == 0x81; },
         "600 is bold"},
        {{"FONT_CATEGORY a", "font-weight 400"},
         [&](const SkinInfo& s) { return only(s).m_flags == 0x1; },
         "400 is nothing"},
        {{"FONT_CATEGORY a", "font-weight 200"},
         [&](const SkinInfo& s) { return only(s).m_flags == 0x101; },
         "200 is light"},
        {{"FONT_CATEGORY a", "font-weight Bold"},
         [&](const SkinInfo& s) { return only(s).m_flags == 0x81; },
         "word bold"},
        {{"FONT_CATEGORY a", "font-color #FF0000"},
         [&](const SkinInfo& s) { return only(s).m_colour == 0xFF0000; },
         "hex colour kept as written"},
        {{"FONT_CATEGORY a", "font-color 255"},
         [&](const SkinInfo& s) { return only(s).m_colour == 255; },
         "decimal colour"},
        {{"FONT_CATEGORY a", "background-color #102030"},
         [&](const SkinInfo& s) { return only(s).m_background == 0x102030 && only(s).m_flags == 0; },
         "background clears flag 1"},
        {{"FONT_CATEGORY a", "text-align Right", "text-decoration underline", "font-style italic"},
         [&](const SkinInfo& s) { return only(s).m_flags == (0x1 | 0x10 | 0x40 | 0x200); },
         "style words"},
        {{"FONT_CATEGORY a", "text-align center"},
         [&](const SkinInfo& s) { return only(s).m_flags == 0x9; },
         "centred"},
        {{"font-size 30", "FONT_CATEGORY a"},
         [&](const SkinInfo& s) { return only(s).m_size == 12; },
         "before a category: thrown away"},
        {{"FONT_CATEGORY a", "font-size"},
         [&](const SkinInfo& s) { return only(s).m_size == 12; },
         "key without value"},
        {{"FONT_CATEGORY a", "Font-size 30"},
         [&](const SkinInfo& s) { return only(s).m_size == 12; },
         "keys are case-sensitive"},
        {{"FONT_CATEGORY 'Unclosed quote"},
         [&](const SkinInfo& s) { return only(s).m_category == L"unclosed quote"; },
         "unclosed quote runs to the end"},
    };
    for (const Row& row : rows)
    {
        // The constructor looks for "global.txt" under the root. The scratch folder has none here,
        // so the fonts come from the row's lines alone.
        SkinInfo skin(&SkinManager::Instance());
        skin.ReadGlobalTxtLines(row.lines);
        // Must stop the test when the list is empty, because the predicates call front() on it.
        ASSERT_FALSE(skin.Fonts().empty()) << row.name;
        EXPECT_TRUE(row.check(skin)) << row.name;
    }
}

// The answer to an unknown name changes as skins are added: null while there are none, then the
// first one added, and the skin named "default" as soon as it exists, even though it came third.
// Callers therefore get null just for an empty manager in the cases tried here.
TEST_F(SkinsTest, SkinLookupIgnoresCaseAndFallsBackToDefault)
{
    EXPECT_EQ(SkinManager::Instance().FindSkin(L"x"), nullptr);
    SkinInfo* a = NewSkin(L"a");
    EXPECT_EQ(SkinManager::Instance().FindSkin(L"nothing"), a);
    NewSkin(L"b");
    EXPECT_EQ(SkinManager::Instance().FindSkin(L"nothing"), a);
    SkinInfo* def = NewSkin(L"Default");
    NewSkin(L"c");
    EXPECT_EQ(SkinManager::Instance().FindSkin(L"nothing"), def);
    EXPECT_EQ(SkinManager::Instance().FindSkin(L"DEFAULT"), def);
    EXPECT_EQ(SkinManager::Instance().FindSkin(L"B")->GetName(), L"b");
}

TEST_F(SkinsTest, FontLookupByCategoryAndNumber)
{
    SkinInfo* skin = NewSkin(L"s");
    skin->ReadGlobalTxtLines(
        {"FONT_CATEGORY normal", "font-size 10", "FONT_CATEGORY \"User 2\"", "font-size 20"});
    EXPECT_EQ(skin->FindFont(L"USER 2")->m_size, 20);
    // Numbers count from 0 in the order of GetFontCategoryList: normal is 0, the three headings
    // are 1 to 3, and the users start at 4, so 5 is "User 2". The number 99 lies past the list and
    // yields the size 10 record of "normal".
    EXPECT_EQ(skin->FindFontByIndex(5)->m_size, 20);
    EXPECT_EQ(skin->FindFontByIndex(0)->m_size, 10);
    EXPECT_EQ(skin->FindFontByIndex(99)->m_size, 10);
    // A category the skin lacks yields a default record and not null. Its colour is 0, unlike the
    // 0xFFFFFF of a category that a FONT_CATEGORY line has just created.
    SkinFontInfo* unknown = skin->FindFont(L"heading 3");
    EXPECT_EQ(unknown->m_face, L"Arial");
    EXPECT_EQ(unknown->m_size, 12);
    EXPECT_EQ(unknown->m_colour, 0);
    unknown->m_flags = 0x80; // the default record's flags are put back on every return
    EXPECT_EQ(skin->FindFont(L"heading 3")->m_flags, 1);
    EXPECT_EQ(GetFontCategoryList(), L"Normal,Heading 1,Heading 2,Heading 3,User 1, User 2, User 3");
}

TEST_F(SkinsTest, FontSelectionSetsTheCategoryAndRestoresTheDc)
{
    SkinInfo* skin = NewSkin(L"s");
    skin->ReadGlobalTxtLines(
        {"FONT_CATEGORY \"heading 1\"", "font-color 255", "text-align right", "background-color 65280"});
    CBitmap bm;
    // A new memory DC has a one-pixel monochrome bitmap, so a real one is selected before colours
    // and text are tried. The bitmap is declared before the DC and thus outlives it.
    bm.CreateDIBSection(4, 4);
    CDC dc;
    dc.CreateCompatibleDC();
    dc.SelectObject(&bm);
    // Unusual values for background colour and alignment, so that a restore can be told from a
    // reset to the DC's defaults.
    dc.SetBkColor(0x111111);
    dc.SetTextAlign(TA_BASELINE);
    CFont* before = dc.GetCurrentFont();
    {
        // Number 1 is "heading 1", the category defined above. Its background colour 65280 is what
        // turns the background mode to OPAQUE. The inner braces end the selection's life, and its
        // destructor puts the DC back.
        SkinFontSelection selection(skin, dc, 1, -1);
        EXPECT_EQ(dc.GetTextColor(), 255u);
        EXPECT_EQ(dc.GetTextAlign(), TA_RIGHT);
        EXPECT_EQ(dc.GetBkMode(), OPAQUE);
        EXPECT_EQ(dc.GetBkColor(), 65280u);
        EXPECT_NE(dc.GetCurrentFont(), before);
        // Pushing every other font out of the cache leaves the selected one usable.
        for (int32_t size = 30; size < 45; ++size)
            SkinManager::Instance().GetCachedFont(SkinFontInfo(L"x", L"Arial", size, 0));
        // Sizes 30 to 44 are fifteen fonts against eleven places, so the selected font's entry has
        // surely been dropped by now. Measuring text shows that the DC can still use the font.
        EXPECT_GT(dc.GetTextExtent(L"M").cx, 0);
    }
    EXPECT_EQ(dc.GetCurrentFont(), before);
    EXPECT_EQ(dc.GetBkColor(), 0x111111u);
    EXPECT_EQ(dc.GetTextAlign(), TA_BASELINE);
    // The test set no mode of its own, so this is the OPAQUE that a DC starts with.
    EXPECT_EQ(dc.GetBkMode(), OPAQUE);

    // Selecting by name ends with alignment 0 and a transparent background, where selecting by
    // number gave TA_RIGHT and OPAQUE. The object is declared after the DC and is therefore
    // destroyed first, while the DC it restores still exists.
    SkinFontSelection byName(skin, dc, L"Heading 1", -1);
    EXPECT_EQ(dc.GetTextAlign(), 0u);
    EXPECT_EQ(dc.GetBkMode(), TRANSPARENT);
}

TEST_F(SkinsTest, ImagesAreFoundOncePerNameAndKindBesideThePlugin)
{
    // The capitals in the file name are deliberate: the lookups below use "knob" and must find it
    // on a case-sensitive file system too.
    WritePng("metal/Knob.PNG", 4, 8, 0x00FF0000);
    SkinInfo* skin = NewSkin(L"metal");
    AnimBitmapPtr a = skin->GetImage(L"knob.bmp", 0); // the extension falls back to the PNG beside it
    AnimBitmapPtr b = skin->GetImage(L"knob", 0);
    ASSERT_TRUE(a);
    // The same pointer shows that the extension is not part of the key: "knob.bmp" and "knob"
    // share one loaded image. Kind 1 below is kept apart and gives a second object.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->Width(), 4);
    AnimBitmapPtr coverage = skin->GetImage(L"knob", 1);
    ASSERT_TRUE(coverage);
    EXPECT_NE(coverage.get(), a.get());
    EXPECT_EQ(coverage->GetGreyLevel(0, 0), 0);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);

    // Missing in the skin and in "default": one message, then the empty result is remembered.
    EXPECT_FALSE(skin->GetImage(L"slider", 0));
    EXPECT_FALSE(skin->GetImage(L"slider.png", 0));
    // Two requests, one message: "slider" and "slider.png" are the same name to the skin. The
    // assertion stops the test before Messages()[0] could read from an empty list.
    ASSERT_EQ(MessageBoxSink::Count(), 1u);
    EXPECT_NE(MessageBoxSink::Messages()[0].text.find(L"Error Loading Image.  Check this file exists: "),
              std::wstring::npos);

    // "default" stands in for images a skin lacks; the skin "global" looks in the root itself.
    WritePng("default/button.png", 2, 2, 0);
    WritePng("top.png", 3, 3, 0);
    // "button" has not been requested before its file was written. A name that already failed,
    // such as "slider", would keep its remembered empty result.
    EXPECT_TRUE(skin->GetImage(L"button", 0));
    EXPECT_TRUE(NewSkin(L"global")->GetImage(L"top", 0));
}

TEST_F(SkinsTest, NamesThatCouldLeaveTheSkinFolderAreRefused)
{
    // Both files exist, so an empty result for "../outside.png" or "sub/inner.png" comes from the
    // refusal of the name and not from a missing file.
    WritePng("outside.png", 2, 2, 0);
    WritePng("metal/sub/inner.png", 2, 2, 0);
    SkinInfo* skin = NewSkin(L"metal");
    for (const wchar_t* name : {L"../outside.png", L"..\\outside.png", L"sub/inner.png", L"sub\\inner.png",
                                L"C:outside.png", L"..", L"*.png", L""})
        EXPECT_FALSE(skin->GetImage(name, 0)) << std::wstring(name).size();
    // A refused name is dropped silently, whereas a missing image reports a message.
    EXPECT_EQ(MessageBoxSink::Count(), 0u);

    // A skin whose own name is not a single name reads nothing from disk but still falls back.
    WritePng("default/knob.png", 2, 2, 0);
    WritePng("evil.png", 2, 2, 0);
    SkinInfo* odd = NewSkin(L"..");
    EXPECT_TRUE(odd->GetImage(L"knob", 0));
    EXPECT_FALSE(odd->GetImage(L"evil", 0));
}

TEST_F(SkinsTest, SkinFilesResolveAgainstThePluginFolderNotTheCurrentFolder)
{
    SkinManager::Instance().SetRootFolder(L"");
    const std::wstring module = GetModuleFilePath();
    // An empty root means the module's own folder with the slash kept: for "/a/b/c" the last slash
    // is at 4 and substr(0, 5) gives "/a/b/". Without a slash, npos + 1 wraps to 0 and the
    // expected folder is empty.
    EXPECT_EQ(SkinManager::Instance().GetRootFolder(), module.substr(0, module.find_last_of(L'/') + 1));

    // An image in the current folder's skin folder is not found through a root elsewhere.
    const fs::path cwd = fs::current_path();
    fs::create_directories(root / "cwd" / "default");
    WritePng("cwd/default/stray.png", 2, 2, 0);
    WriteText("cwd/global.txt", "FONT_CATEGORY stray\n");
    // This folder is not created, so whatever turns up now must have come from the current folder.
    SkinManager::Instance().SetRootFolder((root / "elsewhere").wstring());
    fs::current_path(root / "cwd");
    SkinInfo* skin = NewSkin(L"x");
    const bool found = static_cast<bool>(skin->GetImage(L"stray", 0));
    // Built while the current folder holds a "global.txt", because the constructor is what reads
    // that file.
    SkinInfo fresh(&SkinManager::Instance());
    // Put back before the checks: the current folder belongs to the whole process, and TearDown
    // deletes the folder it points to.
    fs::current_path(cwd);
    EXPECT_FALSE(found);
    EXPECT_TRUE(fresh.Fonts().empty());

    // A skin read from a project takes "global.txt" from the root, else from the root's "default".
    SkinManager::Instance().SetRootFolder(root.wstring());
    WriteText("default/global.txt", "FONT_CATEGORY fromdefault\n");
    // The file in "default" is tried while the root has none. Once the root's own file is written
    // below, a newly built skin takes that one, so the root comes first.
    EXPECT_EQ(SkinInfo(&SkinManager::Instance()).Fonts().front()->m_category, L"fromdefault");
    WriteText("global.txt", "FONT_CATEGORY fromroot\n");
    EXPECT_EQ(SkinInfo(&SkinManager::Instance()).Fonts().front()->m_category, L"fromroot");
}

TEST_F(SkinsTest, SkinBlockKeepsTheFirstOfTwoNamesAndOwnsEachFontOnce)
{
    SkinFontInfo font(L"normal", L"Arial", 15, 0x0000FF);
    font.m_background = 0x123456;
    font.m_flags = 0x80;
    auto bytes = ArchiveBytes(
        [&](CArchive& ar)
        {
            // A block is the number of skins, then for each skin its name, its images up to a
            // 16-bit zero, a font count and the fonts.
            ar << int32_t(3);
            WriteWString(ar, L"Metal");
            ar << uint16_t(0); // no images
            ar.WriteCount(2);
            ar.WriteObject(&font);
            // The archive stores a repeated object as a reference to the first, so loading yields
            // one pointer twice. The skin must take it once, or it would own the same record two
            // times.
            ar.WriteObject(&font); // a second reference to the same record
            // Equal to "Metal" apart from case, so it is dropped. Its fields still have to be
            // read, or "Wood" would be looked for at the wrong position; three skins stored thus
            // become two.
            WriteWString(ar, L"metal");
            ar << uint16_t(0);
            ar.WriteCount(0);
            WriteWString(ar, L"Wood");
            ar << uint16_t(0);
            ar.WriteCount(0);
        });
    ReadSkinBlock(bytes);
    const auto& skins = SkinManager::Instance().Skins();
    ASSERT_EQ(skins.size(), 2u);
    EXPECT_EQ(skins[0]->GetName(), L"Metal");
    EXPECT_EQ(skins[1]->GetName(), L"Wood");
    ASSERT_EQ(skins[0]->Fonts().size(), 1u);
    const SkinFontInfo& read = *skins[0]->Fonts()[0];
    EXPECT_EQ(read.m_size, 15);
    EXPECT_EQ(read.m_background, 0x123456);
    EXPECT_EQ(read.m_flags, 0x80);

    // Before 95130 a font record has no background and flags.
    SkinManager::Instance().DeleteAll();
    auto old = ArchiveBytes(
        [&](CArchive& ar)
        {
            ar << int32_t(1);
            WriteWString(ar, L"Old");
            ar << uint16_t(0);
            ar.WriteCount(1);
            // The class tag is written by itself and the fields follow by hand, because the older
            // record stops after category, face, size and colour.
            ar.WriteClass(RUNTIME_CLASS(SkinFontInfo));
            WriteWString(ar, L"normal");
            WriteWString(ar, L"Arial");
            ar << int32_t(9) << int32_t(7);
        });
    // One below the version that added the two fields, so the reader must leave them out and fall
    // back to background -1 and flags 1.
    ReadSkinBlock(old, 95129);
    const SkinFontInfo& oldFont = *SkinManager::Instance().Skins()[0]->Fonts()[0];
    EXPECT_EQ(oldFont.m_colour, 7);
    EXPECT_EQ(oldFont.m_background, -1);
    EXPECT_EQ(oldFont.m_flags, 1);
}

TEST_F(SkinsTest, SkinBlockWithImagesAndItsFailures)
{
    std::vector<uint32_t> pixels(4, 0x00FF00FF);
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePngMemory(2, 2, pixels.data(), png));
    auto bytes = ArchiveBytes(
        [&](CArchive& ar)
        {
            ar << int32_t(1);
            WriteWString(ar, L"s");
            // An image begins with its class tag, in the place where the 16-bit zero would
            // otherwise end the list.
            ar.WriteClass(RUNTIME_CLASS(CAnimBitmap));
            ar << int32_t(0) << int32_t(0);
            WriteWString(ar, L"knob");
            // The byte count goes before the PNG data, which tells the reader where the picture
            // stops and the numbers after it begin.
            ar << int32_t(0) << int32_t(png.size());
            ar.Write(png.data(), png.size());
            for (int32_t v : {5, -1, 50, 0, 0, 0, 10, 10, 2, 2, -1, 1, 0, 0, 0, 0})
                ar << v;
            ar << uint16_t(0);
            ar.WriteCount(0);
        });
    ReadSkinBlock(bytes);
    SkinInfo* skin = SkinManager::Instance().FindSkin(L"S");
    ASSERT_NE(skin, nullptr);
    // The folder holds no image file, so this one can come just from the block. The stored name
    // "knob" answers to "knob.png" as well.
    AnimBitmapPtr knob = skin->GetImage(L"knob.png", 0);
    ASSERT_TRUE(knob);
    EXPECT_EQ(knob->GetPixel(1, 1), 0x00FF00FFu);
    // One reference belongs to the skin and one to the local pointer, so handing out an image
    // shares it and makes no copy.
    EXPECT_EQ(knob->RefCount(), 2);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);

    // A block cut short raises; skins read before stay and nothing leaks (the sanitizer run checks).
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 20);
    SkinManager::Instance().DeleteAll();
    // The 20 missing bytes cover the font count, the end mark of the images and the last of the
    // image's numbers. The skin is therefore incomplete when the data runs out, and it must not
    // appear in the manager.
    EXPECT_THROW(ReadSkinBlock(cut), CArchiveException);
    EXPECT_TRUE(SkinManager::Instance().Skins().empty());

    // Storing the block is refused.
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    // Caught by hand and not with EXPECT_THROW, since the cause inside the exception is checked
    // too.
    try
    {
        SkinManager::Instance().Serialize(ar);
        ADD_FAILURE() << "storing must raise";
    }
    catch (const CArchiveException& e)
    {
        EXPECT_EQ(e.m_cause, CArchiveException::writeOnly);
    }
    // Abort ends the archive without writing out what it holds, which suits one whose storing has
    // just failed.
    ar.Abort();

    // A count of zero or less holds nothing.
    ReadSkinBlock(ArchiveBytes([](CArchive& a) { a << int32_t(-4); }));
    // Nothing follows the count of -4 in the archive, so an attempt to read a skin would run out
    // of data and raise.
    EXPECT_TRUE(SkinManager::Instance().Skins().empty());
}
