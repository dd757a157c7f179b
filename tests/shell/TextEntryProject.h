#pragma once
// A bound project whose panel holds one "Text Entry" titled "Words", for the tests that type into it.

#include "shell/PluginTestSupport.h"
#include "shell/VisualSearch.h"

#include "panel/CMyEdit.h"
#include "panel/Ctl_Slider.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plugin_test
{
inline std::vector<uint8_t> EntryProject(const std::wstring& stored)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvTx";
    writer.GetHeader().editorWidth = 300;
    writer.GetHeader().editorHeight = 80;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* entry = writer.AddModule(top, L"Text Entry", L"Words");
    writer.SetPanelRect(entry, 10, 10, 290, 40);
    writer.SetPlugDefault(writer.PlugNamed(entry, L"patchValue", 0), stored);
    return writer.Write();
}

// The loaded project's "Words" entry and the one edit its open editor shows.
inline void FindWordsEntry(KvVst& vst, kv_vst_editor& editor, Ctl_Text*& entry, CMyEdit*& edit)
{
    entry = dynamic_cast<Ctl_Text*>(FindTitled(vst.App().GetDocument()->GetTopContainer(), L"Words"));
    ASSERT_NE(entry, nullptr);
    const std::vector<CMyEdit*> edits = FindVisuals<CMyEdit>(&editor.View());
    ASSERT_EQ(edits.size(), 1u);
    edit = edits[0];
}
} // namespace plugin_test
