#pragma once

#include "gui/PaintObject.h"
#include "platform/windows/FileDialog.h"
#include "platform/windows/PopupMenuWindow.h"

#include <cstdint>

class Ctl_Soundfont_base;

// The panel face of the SoundFont modules: the file state, the channel (player only), bank and patch
// lines with drop-down buttons, and "[LOAD]", which opens the application's file dialog. Drawn from
// the module, which it watches for redraws; it goes with the module.
class SoundfontPanelFace : public CPaintObject
{
public:
    // Rows of the drop-down buttons: channel, bank, patch.
    static constexpr int32_t kRows[3] = {3, 15, 27};

    explicit SoundfontPanelFace(Ctl_Soundfont_base* module);
    static CVisualOb* Create(Ctl_Soundfont_base* module) { return new SoundfontPanelFace(module); }

    Ctl_Soundfont_base* GetModule() const { return m_module; }

    bool WantsMouse() const override { return true; }
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;
    void OnPaint(CDC& dc) override;
    void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
    // A right-click offers the module's own items before those of the panel.
    void AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y) override;
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;

private:
    void LoadFromDialog();
    void ShowMenu(int32_t kind, int32_t row);

    Ctl_Soundfont_base* m_module;
    FileDialogOwner m_dialog;
    PopupMenuOwner m_menu;
};
