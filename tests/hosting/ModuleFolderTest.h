#pragma once

// Module-library tests run with a data folder of their own: made fresh for each test, handed to the
// library loader, removed afterwards. Message boxes are collected instead of echoed.

#include "catalogue/ModuleLibraryLoader.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

class ModuleFolderTest : public ::testing::Test
{
protected:
    explicit ModuleFolderTest(std::string prefix) : m_prefix(std::move(prefix)) {}

    void SetUp() override
    {
        RunLoadTimeRegistrations();
        MessageBoxSink::SetEchoToStderr(false);
        MessageBoxSink::Clear();
        root = std::filesystem::path(::testing::TempDir()) /
               (m_prefix + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        ::chmod(root.c_str(), 0755);
        folder = Utf8ToWString(root.string()) + L"/";
        SetModuleDataFolder(folder);
    }
    void TearDown() override
    {
        SetModuleDataFolder(L"");
        std::filesystem::remove_all(root);
        MessageBoxSink::Clear();
        MessageBoxSink::SetEchoToStderr(true);
    }

    // The int32 values of a message payload from a byte offset on.
    static std::vector<int32_t> Ints(const std::vector<uint8_t>& bytes, size_t from)
    {
        std::vector<int32_t> values((bytes.size() - from) / 4);
        std::memcpy(values.data(), bytes.data() + from, values.size() * 4);
        return values;
    }

    std::filesystem::path root;
    std::wstring folder;

private:
    std::string m_prefix;
};
