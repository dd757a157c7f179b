#pragma once

#include "gui/WndOb.h"
#include "hosting/VstPluginLoader.h"

#include <cstdint>
#include <optional>

// A hosted plug-in's own editor on the panel: a child window of the panel at the object's place, and
// inside it, when the editor is presented in a real X11 window, a real child window the plug-in draws
// into. The plug-in's editor is open exactly while that real window exists; its idle calls run from a
// timer of the panel's window. Headless, the place stays empty.
class CControlClient_vst2 : public CWndOb
{
public:
    // How often the open editor gets its idle call.
    static constexpr uint32_t kIdleTimerId = 1;
    static constexpr uint32_t kIdleMs = 25;

    explicit CControlClient_vst2(VstPluginLoader& loader);
    ~CControlClient_vst2() override;

    void Show() override;
    void Hide() override;
    void SetRect(const CRect& rect) override;
    // The guest's editor rectangle while the panel is presented in a real window (asked at the first such
    // measure), else, or when the guest gives none or one without area, the default 20 x 20.
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;

    void OnTimer(Window& window, uint32_t id) override;

    // The real window the plug-in's editor lives in; 0 while none.
    uintptr_t NativeWindow() const { return m_native; }

private:
    void CloseEditor();
    // The object's window in the top-level window's client coordinates.
    KvRect RectInTopLevel() const;

    VstPluginLoader& m_loader;
    // What the guest answered; the panel is built again for every open of the editor.
    std::optional<VstEditorRect> m_guestRect;
    uintptr_t m_native = 0;
};
