#include "shell/PluginFixture.h"
#include "shell/VisualSearch.h"

#include "core/WireText.h"
#include "modules/RecorderFile.h"
#include "panel/CMyBrowseButton2.h"
#include "panel/CMyEdit.h"
#include "panel/Ctl_Slider.h"
#include "platform/win32/CodePages.h"
#include "platform/windows/Clipboard.h"
#include "platform/windows/FileDialog.h"
#include "platform/windows/Window.h"
#include "shell/EmbeddedFiles.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// A "Text Entry" feeding a file name, in the editor of a bound plug-in: a browse button beside the edit
// opens the file dialog, and a file the user picks there may lie outside the plug-in's data folder, while
// a project that merely stores the same name is still kept inside it.

using namespace plugin_test;

namespace
{
namespace fs = std::filesystem;

constexpr uint32_t kFolderColour = 0xE0B040; // the folder the browse button shows

// A "Text Entry" titled "Take" holding `stored`, its "Text Out" wired to the `input` of a `target` module
// (none: unwired); MIDI from the host reaches a target that takes it.
std::vector<uint8_t> FileNameProject(const wchar_t* target, const std::wstring& stored = L"take",
                                     const wchar_t* input = L"File Name")
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvTb";
    writer.GetHeader().pluginFlags = 1;
    writer.GetHeader().editorWidth = 400;
    writer.GetHeader().editorHeight = 300;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto* entry = writer.AddModule(top, L"Text Entry", L"Take");
    writer.SetPanelRect(entry, 10, 10, 260, 40);
    writer.SetPlugDefault(writer.PlugNamed(entry, L"patchValue", 0), stored);
    if (target != nullptr)
    {
        auto* module = writer.AddModule(top, target, L"Target");
        writer.Connect(writer.PlugNamed(entry, L"Text Out"), writer.PlugNamed(module, input));
        if (ProjectWriter::Plug* midi = writer.PlugNamed(module, L"MIDI In"))
            writer.Connect(midiIn.second, midi);
    }
    return writer.Write();
}

class TextEntryBrowse : public PluginFixture<>
{
protected:
    void SetUp() override
    {
        EnsureRegistered();
        MessageBoxSink::Clear();
        RecorderFile::ForgetChoices();
        FileDialogScript::Install();
        char pattern[] = "/tmp/kv-browse-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        outside = pattern;
    }
    void TearDown() override
    {
        PluginFixture::TearDown();
        FileDialogScript::Uninstall();
        RecorderFile::ForgetChoices();
        MessageBoxSink::Clear();
        fs::remove_all(outside);
    }
    // The plug-in closed, and what a new session of the host starts without.
    void NextSession()
    {
        PluginFixture::TearDown();
        MessageBoxSink::Clear();
        RecorderFile::ForgetChoices();
        FileDialogScript::Install();
    }

    void OpenEditor(std::vector<uint8_t> project)
    {
        LoadPlugin(std::move(project));
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        ASSERT_NE(editor, nullptr);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        entry =
            dynamic_cast<Ctl_Text*>(FindTitled((*plugin)->App().GetDocument()->GetTopContainer(), L"Take"));
        ASSERT_NE(entry, nullptr);
    }
    template<class T>
    std::vector<T*> AllOnPanel()
    {
        return FindVisuals<T>(&editor->View());
    }
    void Click(CVisualOb* control)
    {
        const CRect r = control->GetRectInHostWindow();
        const int32_t x = (r.left + r.right) / 2;
        const int32_t y = (r.top + r.bottom) / 2;
        WindowScript::MouseDown(editor->HostWindow(), x, y);
        WindowScript::MouseUp(editor->HostWindow(), x, y);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    }

    fs::path outside; // a folder outside the plug-in's data folder
    Ctl_Text* entry = nullptr;
};

size_t PixelsOfColour(const WindowScript::Image& image, const CRect& r, uint32_t colour)
{
    size_t count = 0;
    for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom, image.height); ++y)
        for (int32_t x = std::max(r.left, 0); x < std::min(r.right, image.width); ++x)
            count += image.At(x, y) == colour ? 1 : 0;
    return count;
}
} // namespace

TEST_F(TextEntryBrowse, OnlyAFileNameInputGetsTheBrowseButtonBesideTheEdit)
{
    const struct
    {
        const wchar_t* target;
        const wchar_t* input;
        bool button;
    } cases[] = {{L"Wave Player", L"File Name", true},
                 {L"MIDI Recorder", L"File Name", true},
                 {L"OS Command", L"Command", false},
                 {nullptr, nullptr, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target ? WStringToUtf8(c.target) : "unwired");
        OpenEditor(FileNameProject(c.target, L"take", c.input));
        if (HasFatalFailure())
            return;
        const std::vector<CMyEdit*> edits = AllOnPanel<CMyEdit>();
        ASSERT_EQ(edits.size(), 1u);
        const CRect edit = edits[0]->GetRectInHostWindow();
        const std::vector<CMyBrowseButton2*> buttons = AllOnPanel<CMyBrowseButton2>();
        ASSERT_EQ(buttons.size(), c.button ? 1u : 0u);
        const WindowScript::Image picture = WindowScript::Capture(editor->HostWindow());
        // Right of the edit, on its row, where the picture shows the button's folder and nothing else.
        const CRect beside{edit.right, edit.top - 4, edit.right + 40, edit.bottom + 4};
        EXPECT_EQ(PixelsOfColour(picture, beside, kFolderColour) > 20, c.button);
        if (c.button)
        {
            const CRect button = buttons[0]->GetRectInHostWindow();
            EXPECT_GE(button.left, edit.right);
            EXPECT_LT(button.top, edit.bottom);
            EXPECT_GT(button.bottom, edit.top);
        }
        NextSession();
    }
}

TEST_F(TextEntryBrowse, TheButtonOffersTheCurrentNameAndTheChosenFileBecomesTheEntrysText)
{
    OpenEditor(FileNameProject(L"Wave Player", L"loop.wav"));
    std::vector<CMyBrowseButton2*> buttons = AllOnPanel<CMyBrowseButton2>();
    ASSERT_EQ(buttons.size(), 1u);

    FileDialogScript::CancelNext();
    Click(buttons[0]);
    ASSERT_EQ(FileDialogScript::Shown(), 1);
    EXPECT_TRUE(FileDialogScript::LastRequest().open);
    EXPECT_EQ(FileDialogScript::LastRequest().fileName, L"loop.wav");
    EXPECT_EQ(FileDialogScript::LastRequest().extension, L"wav") << "the Wave Player reads WAV files";
    EXPECT_EQ(entry->GetValueText(0), L"loop.wav") << "cancelled: unchanged";

    const std::wstring chosen = Utf8ToWString((outside / "drums.wav").string());
    FileDialogScript::AnswerNext(chosen);
    buttons = AllOnPanel<CMyBrowseButton2>();
    ASSERT_EQ(buttons.size(), 1u);
    Click(buttons[0]);
    EXPECT_EQ(FileDialogScript::Shown(), 2);
    EXPECT_EQ(entry->GetValueText(0), chosen);
    const std::vector<CMyEdit*> edits = AllOnPanel<CMyEdit>();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]->GetWindowText(), chosen) << "the edit shows the chosen file";
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}

// The MIDI Recorder takes an absolute name only when the user chose it in a file dialog.
TEST_F(TextEntryBrowse,
       ARecordingNameChosenInTheDialogRecordsOutsideTheDataFolderAndTheSameNameStoredIsRefused)
{
    const fs::path take = outside / "take.mid";
    const std::wstring name = Utf8ToWString(take.string());
    for (const bool chosenInDialog : {false, true})
    {
        SCOPED_TRACE(chosenInDialog ? "chosen in the dialog" : "stored in the project");
        OpenEditor(FileNameProject(L"MIDI Recorder", chosenInDialog ? L"take" : name));
        if (HasFatalFailure())
            return;
        if (chosenInDialog)
        {
            const std::vector<CMyBrowseButton2*> buttons = AllOnPanel<CMyBrowseButton2>();
            ASSERT_EQ(buttons.size(), 1u);
            FileDialogScript::AnswerNext(name);
            Click(buttons[0]);
        }
        ASSERT_EQ(entry->GetValueText(0), name);
        // The host starts the engine and plays a note; closing the plug-in ends the take.
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, 256, nullptr, 0);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0);
        HostEvents events({MidiEvent(0, 0x90, 60, 100), MidiEvent(100, 0x80, 60, 0)});
        effect->dispatcher(effect, effProcessEvents, 0, 0, events.Get(), 0);
        for (int block = 0; block < 8; ++block)
        {
            plugin->Block(256);
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        }
        effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0);
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        editor = nullptr;
        plugin.reset();

        std::vector<std::string> reports;
        for (const MessageBoxRecord& box : MessageBoxSink::Messages())
            reports.push_back(WStringToUtf8(box.text));
        if (chosenInDialog)
        {
            ASSERT_TRUE(fs::exists(take)) << testing::PrintToString(reports);
            char head[4] = {};
            std::ifstream(take, std::ios::binary).read(head, 4);
            EXPECT_EQ(std::string(head, 4), "MThd");
            EXPECT_TRUE(reports.empty()) << testing::PrintToString(reports);
        }
        else
        {
            EXPECT_FALSE(fs::exists(take));
            ASSERT_EQ(reports.size(), 1u) << testing::PrintToString(reports);
            EXPECT_NE(reports[0].find("File open error"), std::string::npos) << reports[0];
        }
        NextSession();
    }
}

// The entry's edit box cannot make a text longer than a wire carries: a paste takes what fits, typing stops
// there, and the value written when the focus goes is the longest text a wire carries, told of nothing.
TEST_F(TextEntryBrowse, TheEditMakesNoTextLongerThanAWireCarries)
{
    OpenEditor(FileNameProject(L"Wave Player", L"a.wav"));
    const std::vector<CMyEdit*> edits = AllOnPanel<CMyEdit>();
    ASSERT_EQ(edits.size(), 1u);
    Window* box = edits[0]->GetWindow();
    ASSERT_NE(box, nullptr);
    Click(edits[0]);
    ASSERT_EQ(::GetFocus(), box);
    // A clipboard that answers at once, as a display's does.
    Clipboard::SetFetcher([](Window&) { return true; });
    HostKeyDown(effect, 'v', 0, MODIFIER_CONTROL); // over the whole text, selected as the box took the focus
    Clipboard::Deliver(box, std::wstring(kMaxWireTextLength + 500, L'x'));
    Clipboard::SetFetcher(nullptr);
    HostKeyUp(effect, 'v', 0, MODIFIER_CONTROL);
    HostKey(effect, 'y');
    const std::wstring longest(kMaxWireTextLength, L'x');
    EXPECT_TRUE(edits[0]->GetWindowText() == longest) << edits[0]->GetWindowText().size() << " characters";
    HostKey(effect, 0, VKEY_RETURN);
    EXPECT_TRUE(entry->GetValueText(0) == longest) << entry->GetValueText(0).size() << " characters";
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}
