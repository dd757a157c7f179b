#pragma once
// A panel of one "Multistage Env" drawing, and where its breakpoints are drawn: the tests of its keys
// click a breakpoint as the user does.

#include "shell/PluginTestSupport.h"
#include "shell/VisualSearch.h"
#include "support/ModuleSearch.h"

#include "document/CContainer.h"
#include "panel/Ctl_Env_Edit.h"
#include "panel/hasOwnerDrawn.h"

#include <cstdint>
#include <vector>

namespace envelope_panel
{
constexpr int32_t kEditorWidth = 300;
constexpr int32_t kEditorHeight = 200;

inline std::vector<uint8_t> EnvelopeProject()
{
    plugin_test::EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvKe";
    writer.GetHeader().editorWidth = kEditorWidth;
    writer.GetHeader().editorHeight = kEditorHeight;
    auto* top = writer.AddContainer(writer.Root(), L"Envelope");
    auto* env = writer.AddModule(top, L"Multistage Env", L"Env");
    writer.SetPanelRect(env, 10, 10, kEditorWidth - 10, kEditorHeight - 10);
    return writer.Write();
}

// The project's envelope module; null when none.
inline Ctl_Env_Edit* FindEnvelope(CContainer* top)
{
    return dynamic_cast<Ctl_Env_Edit*>(FindTitled(top, L"Env"));
}

// The drawn area of the envelope on the panel below `view`; null when none.
inline CVisualOb* DrawnArea(CVisualOb* view, const Ctl_Env_Edit* env)
{
    for (auto* drawn : plugin_test::FindVisuals<CMyOwnerDrawn2>(view))
        if (drawn->GetModule() == env)
            return drawn;
    for (auto* drawn : plugin_test::FindVisuals<CMyOwnerDrawn>(view))
        if (drawn->GetModule() == env)
            return drawn;
    return nullptr;
}

// Where breakpoint `index` is drawn, in the host window's coordinates.
inline KvPoint BreakpointPoint(CVisualOb* area, const Ctl_Env_Edit* env, size_t index)
{
    const CRect r = area->GetRectInHostWindow();
    const double scale = double(r.Width()) / env->GetSpan();
    const Ctl_Env_Edit::env_seg& point = env->Points()[index];
    return {r.left + int32_t((point.time - env->GetOffset()) * scale),
            r.top + int32_t(r.Height() / 2.0 - point.level * r.Height() / 2.0)};
}
} // namespace envelope_panel
