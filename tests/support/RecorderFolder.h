#pragma once

#include "modules/RecorderFile.h"
#include "modules/midi_logic/ug_midi_recorder.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

// A folder of its own per recorder test; absolute paths into it are marked as chosen in a file dialog.
// The process-wide marks, takes and message boxes start empty in every test.
class RecorderFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kv-recorder-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        Forget();
        MessageBoxSink::Clear();
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        Forget();
    }

    std::wstring Chosen(const std::string& file)
    {
        const std::wstring path = Utf8ToWString((folder / file).string());
        RecorderFile::MarkChosenInDialog(path);
        return path;
    }

    // The texts of the message boxes shown on the GUI side.
    static std::vector<std::wstring> GuiReports()
    {
        std::vector<std::wstring> texts;
        for (const auto& box : MessageBoxSink::Messages())
            texts.push_back(box.text);
        return texts;
    }

    std::filesystem::path folder;

private:
    static void Forget()
    {
        RecorderFile::ForgetChoices();
        ug_midi_recorder::ResetRecordedPaths();
    }
};
