#pragma once

#include "gui/PaintObject.h"

#include <cstdint>
#include <string>

class CDocOb;

// A module's frame in the structure view: a bordered box whose rectangle is the module's rectangle for
// the frame's view. Moving the frame moves the module; the module's own rectangle changes for that view
// move the frame. A double click opens the module's structure window.
class Ctl_Wnd : public CBorder
{
public:
    static constexpr uint32_t kFlags = 0x204700;

    Ctl_Wnd(CDocOb* module, const CRect& rect);

    CDocOb* GetModule() const { return m_module; }

    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;
    std::wstring GetCaption() const override { return {}; }
    void SetRect(const CRect& rect) override;
    CRect GetRect() const override;
    void OnPaint(CDC& dc) override;
    void OnLButtonDblClk(uint32_t flags, int32_t x, int32_t y) override;

private:
    // The view whose rectangle the frame keeps: its own, the structure view before it has one.
    int32_t FramedView() const;

    CDocOb* m_module;
    int32_t m_reserved = 0;
    bool m_settingRect = false;
};
