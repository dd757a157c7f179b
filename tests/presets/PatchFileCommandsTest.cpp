#include "document/CContainer.h"
#include "document/CUG_with_patches.h"
#include "platform/windows/FileDialog.h"
#include "shell/CKorvaneAppBase.h"
#include "shell/CKorvaneDocBase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// The patch commands and the menu's program and bank commands of a module with programs, through the
// application's own file dialog (scripted): what the dialog is offered and where the file lands.

namespace fs = std::filesystem;

namespace
{
class ChunkModule : public CUG_with_patches
{
public:
    std::wstring GetProgramName() override { return L"Lead"; }
    int32_t GetChunk(const uint8_t** data, bool program) override
    {
        chunk = program ? std::vector<uint8_t>{1, 2, 3} : std::vector<uint8_t>{9, 8, 7, 6};
        *data = chunk.data();
        return int32_t(chunk.size());
    }
    int32_t SetChunk(const uint8_t* data, int32_t size, bool program) override
    {
        loaded.push_back({std::vector<uint8_t>(data, data + size), program});
        return 1;
    }
    struct Loaded
    {
        std::vector<uint8_t> bytes;
        bool program;
    };
    std::vector<uint8_t> chunk;
    std::vector<Loaded> loaded;
};

class App : public CKorvaneAppBase
{
public:
    explicit App(std::wstring path) : m_path(std::move(path)) {}

protected:
    std::wstring PluginFilePath() const override { return m_path; }

private:
    std::wstring m_path;
};

struct PatchFileCommands : ::testing::Test
{
    PatchFileCommands()
        : folder(fs::temp_directory_path() / ("kv_patch_files_" + std::to_string(getpid()))),
          app((folder / "Synth.so").wstring())
    {
        fs::create_directories(folder / "Synth");
        FileDialogScript::Install();
        document.SetHost(&app);
        container.SetDocument(&document);
        module.SetParent(&container);
        module.SetTitle(L"Synth");
    }
    ~PatchFileCommands() override
    {
        module.SetParent(nullptr);
        FileDialogScript::Uninstall();
        fs::remove_all(folder);
    }
    fs::path folder;
    App app;
    CKorvaneDocBase document;
    CContainer container;
    ChunkModule module;
};
} // namespace

TEST_F(PatchFileCommands, SavingAsksTheDialogWithTheOfferedNameAndWritesWhereTheUserChose)
{
    // Command 3: the program, offered as "<title> - <program name>"; the choice is inside the default
    // folder, so it comes back relative and is resolved there again.
    FileDialogScript::AnswerNext((folder / "Synth" / "Lead one.fxp").wstring());
    module.OnPatchCommand(3);
    const FileDialogRequest& program = FileDialogScript::LastRequest();
    EXPECT_FALSE(program.open);
    EXPECT_EQ(program.extension, L"fxp");
    EXPECT_EQ(program.fileName, L"Synth - Lead");
    EXPECT_EQ(fs::file_size(folder / "Synth" / "Lead one.fxp"), 60u + 3u);

    // Command 5: the bank, offered as the title; a cancelled dialog writes nothing.
    FileDialogScript::CancelNext();
    module.OnPatchCommand(5);
    EXPECT_EQ(FileDialogScript::LastRequest().fileName, L"Synth");
    EXPECT_EQ(FileDialogScript::LastRequest().extension, L"fxb");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "Synth"), fs::directory_iterator()), 1);

    // The menu's "save bank", to a folder elsewhere.
    FileDialogScript::AnswerNext((folder / "bank.fxb").wstring());
    module.OnMenuCommand(34910);
    EXPECT_EQ(fs::file_size(folder / "bank.fxb"), 160u + 4u);
    EXPECT_EQ(FileDialogScript::Shown(), 3);
}

TEST_F(PatchFileCommands, LoadingReadsTheChosenFileIntoTheModule)
{
    FileDialogScript::AnswerNext((folder / "bank.fxb").wstring());
    module.OnMenuCommand(34910);
    FileDialogScript::AnswerNext((folder / "Synth" / "p.fxp").wstring());
    module.OnMenuCommand(34912);

    const struct
    {
        int32_t patchCommand; // 0: the menu command instead
        int32_t menuCommand;
        std::wstring answer;
        bool program;
    } loads[] = {
        {4, 0, (folder / "bank.fxb").wstring(), false},
        {2, 0, L"p", true}, // a bare name lies in the default folder, with the kind's extension
        {0, 34909, (folder / "bank.fxb").wstring(), false},
        {0, 34911, (folder / "Synth" / "p.fxp").wstring(), true},
    };
    for (const auto& l : loads)
    {
        FileDialogScript::AnswerNext(l.answer);
        if (l.patchCommand != 0)
            module.OnPatchCommand(l.patchCommand);
        else
            module.OnMenuCommand(l.menuCommand);
        ASSERT_FALSE(module.loaded.empty()) << l.patchCommand << " " << l.menuCommand;
        EXPECT_TRUE(FileDialogScript::LastRequest().open);
        EXPECT_EQ(module.loaded.back().program, l.program);
        const std::vector<uint8_t> expected =
            l.program ? std::vector<uint8_t>{1, 2, 3} : std::vector<uint8_t>{9, 8, 7, 6};
        EXPECT_EQ(module.loaded.back().bytes, expected);
        module.loaded.clear();
    }
    FileDialogScript::CancelNext();
    module.OnPatchCommand(4);
    EXPECT_TRUE(module.loaded.empty()) << "a cancelled dialog loads nothing";
}
