#include "shell/HandTick.h"
#include "shell/PluginFixture.h"
#include "shell/VisualSearch.h"

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "panel/CMyEdit.h"
#include "platform/gfx/Gdi.h"
#include "platform/win32/CodePages.h"
#include "platform/windows/MessageWindow.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Text in a script the panel's faces lack ("日本語" in a file name or a Text Entry), in the editor and
// in a message window of a bound plug-in: each character is drawn from an installed font that has it,
// never as the face's empty box.

using namespace plugin_test;

namespace
{
const std::wstring kJapanese = L"\u65E5\u672C\u8A9E"; // 日本語
// Code points no font has: drawn as the face's box.
const std::wstring kBoxes = L"\U0010FFFD\U0010FFFD\U0010FFFD";

bool CjkFontInstalled()
{
    const auto& families = EnumerateFontFamilies();
    return std::find(families.begin(), families.end(), L"Droid Sans Fallback") != families.end();
}

// One "Text Entry" a row for each text, in that order.
std::vector<uint8_t> EntriesProject(const std::vector<std::wstring>& texts)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvNl";
    writer.GetHeader().editorWidth = 300;
    writer.GetHeader().editorHeight = 40 * int32_t(texts.size()) + 20;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    for (size_t i = 0; i < texts.size(); ++i)
    {
        auto* entry = writer.AddModule(top, L"Text Entry", L"Entry " + std::to_wstring(i));
        const auto y = int32_t(10 + 40 * i);
        writer.SetPanelRect(entry, 10, y, 260, y + 30);
        writer.SetPlugDefault(writer.PlugNamed(entry, L"patchValue", 0), texts[i]);
    }
    return writer.Write();
}

// A "Wave Player" asking for a file that is not there.
std::vector<uint8_t> MissingWaveProject(const std::wstring& fileName)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvNw";
    auto* top = writer.AddContainer(writer.Root(), L"Player");
    auto* player = writer.AddModule(top, L"Wave Player", L"Player");
    writer.SetPlugDefault(writer.PlugNamed(player, L"File Name"), fileName);
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.Connect(writer.PlugNamed(player, L"Left Out"), out.second);
    return writer.Write();
}

// The pixels of an area of a picture, row by row.
std::vector<uint32_t> Area(const WindowScript::Image& image, const CRect& r)
{
    std::vector<uint32_t> pixels;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            pixels.push_back(image.At(x, y));
    return pixels;
}

std::vector<uint32_t> Pixels(const CBitmap& bitmap)
{
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        for (int32_t x = 0; x < bitmap.Width(); ++x)
            pixels.push_back(bitmap.GetPixel(x, y));
    return pixels;
}

std::wstring Replaced(std::wstring text, const std::wstring& what, const std::wstring& with)
{
    for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

class NonLatinText : public PluginFixture<>
{
protected:
    void SetUp() override
    {
        if (!CjkFontInstalled())
            GTEST_SKIP() << "no CJK font installed (tools/setup-deps.sh installs fonts-droid-fallback)";
        MessageBoxSink::Clear();
    }
    void TearDown() override
    {
        PluginFixture::TearDown();
        MessageBoxSink::Clear();
    }
};
} // namespace

TEST_F(NonLatinText, ATextEntryOnThePanelDrawsEachCharacterNotABox)
{
    // The same edits, holding boxes, the three characters, and each character three times.
    const std::vector<std::wstring> texts = {kBoxes, kJapanese, std::wstring(3, kJapanese[0]),
                                             std::wstring(3, kJapanese[1]), std::wstring(3, kJapanese[2])};
    LoadPlugin(EntriesProject(texts));
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
    editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
    ASSERT_NE(editor, nullptr);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    const std::vector<CMyEdit*> edits = FindVisuals<CMyEdit>(&editor->View());
    ASSERT_EQ(edits.size(), texts.size());
    const WindowScript::Image picture = WindowScript::Capture(editor->HostWindow());
    std::vector<std::vector<uint32_t>> shown(texts.size());
    for (CMyEdit* edit : edits)
    {
        const auto found = std::find(texts.begin(), texts.end(), edit->GetWindowText());
        ASSERT_NE(found, texts.end()) << "the stored text reached the edit";
        shown[size_t(found - texts.begin())] = Area(picture, edit->GetRectInHostWindow());
    }
    ASSERT_EQ(shown[0].size(), shown[1].size()) << "edits of one size";
    for (size_t i = 1; i < texts.size(); ++i)
        EXPECT_TRUE(shown[i] != shown[0]) << "text " << i << " is drawn, not boxed";
    EXPECT_TRUE(shown[2] != shown[3] && shown[3] != shown[4] && shown[2] != shown[4])
        << "the three characters are three glyphs";
}

TEST_F(NonLatinText, AMessageNamingTheFileShowsItsCharactersNotBoxes)
{
    LoadPlugin(MissingWaveProject(kJapanese + L".wav"));
    if (HasFatalFailure())
        return;
    (*plugin)->setSampleRate(44100.0f);
    (*plugin)->setBlockSize(64);
    (*plugin)->resume();
    // The file is looked for off the audio thread: the bound only keeps a lost report from hanging.
    for (int i = 0; i < 1500 && MessageBoxSink::Count() == 0; ++i)
    {
        plugin->Block(64);
        TickByHand();
        if (MessageBoxSink::Count() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(MessageBoxSink::Count(), 1u) << "the missing file was reported";
    MessageBoxRecord box = MessageBoxSink::Messages().front();
    ASSERT_NE(box.text.find(kJapanese), std::wstring::npos)
        << "the message names the file: " << WStringToUtf8(box.text);

    // The window's picture against the same message with boxes, and with one character three times.
    auto draw = [&box](const std::wstring& name)
    {
        MessageBoxRecord variant = box;
        variant.text = Replaced(box.text, kJapanese, name);
        CBitmap picture;
        MessageWindows::Draw(variant, picture);
        return Pixels(picture);
    };
    const std::vector<uint32_t> shown = draw(kJapanese);
    const std::vector<uint32_t> boxed = draw(kBoxes);
    ASSERT_FALSE(shown.empty());
    // Boxed, every character would be the same box: the pictures would be the same.
    EXPECT_TRUE(shown != boxed) << "drawn, not boxed";
    EXPECT_TRUE(shown != draw(std::wstring(3, kJapanese[0]))) << "each character its own glyph";
}
