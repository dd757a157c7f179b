#pragma once
// A test of a plug-in loaded from its file as a host loads it: the file, the plug-in object, its
// AEffect and, once a test opens it, its editor. TearDown closes the editor and lets the plug-in go.

#include "shell/KvEditor.h"
#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace plugin_test
{
template<class Base = ::testing::Test>
class PluginFixture : public Base
{
protected:
    void LoadPlugin(std::vector<uint8_t> project)
    {
        file = std::make_unique<BoundFile>(std::move(project));
        plugin = std::make_unique<PluginUnderTest>(*file);
        ASSERT_NE(plugin->Get(), nullptr);
        effect = (*plugin)->getAeffect();
    }
    // A plug-in file made elsewhere, loaded from where it lies.
    void LoadPluginFile(const std::string& path)
    {
        plugin = std::make_unique<PluginUnderTest>(path);
        ASSERT_NE(plugin->Get(), nullptr);
        effect = (*plugin)->getAeffect();
    }

    void TearDown() override
    {
        if (effect != nullptr && editor != nullptr)
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        editor = nullptr;
        plugin.reset();
        file.reset();
    }

    std::unique_ptr<BoundFile> file;
    std::unique_ptr<PluginUnderTest> plugin;
    AEffect* effect = nullptr;
    kv_vst_editor* editor = nullptr;
};

// `Fixture` drawn with the installed skins, where the test starts with no message logged.
template<class Fixture>
class WithInstalledSkins : public Fixture
{
protected:
    void SetUp() override
    {
        UseInstalledSkins();
        MessageBoxSink::Clear();
    }
    void TearDown() override
    {
        Fixture::TearDown();
        ForgetSkins();
    }
};
} // namespace plugin_test
