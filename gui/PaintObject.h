#pragma once

#include "gui/VisualObject.h"

// A visual object drawn into the off-screen tile of the nearest window above it. Repaint requests climb
// to that window, each level adding its origin.
class CPaintObject : public CVisualOb
{
public:
    using CVisualOb::CVisualOb;

    virtual void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
    {
        CVisualOb::HandleKeyDown(key, repeat, flags);
    }
    virtual void OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
    {
        CVisualOb::HandleKeyUp(key, repeat, flags);
    }
    virtual void OnChar(uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/) { DefaultChar(key); }
    // Focused in a tab order, it moves the focus on with Tab and Enter (DefaultChar).
    bool WantsKey(uint32_t key, uint32_t character) const override;
    virtual void OnPaint(CDC& /*dc*/) {}
    virtual void OnLButtonDown(uint32_t flags, int32_t x, int32_t y)
    {
        CVisualOb::HandleLButtonDown(flags, x, y);
    }
    virtual void OnLButtonUp(uint32_t flags, int32_t x, int32_t y)
    {
        CVisualOb::HandleLButtonUp(flags, x, y);
    }
    virtual void OnMouseMove(uint32_t flags, int32_t x, int32_t y)
    {
        CVisualOb::HandleMouseMove(flags, x, y);
    }
    virtual void OnLButtonDblClk(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}

    void HandleKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override
    {
        OnKeyDown(key, repeat, flags);
    }
    void HandleKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override { OnKeyUp(key, repeat, flags); }
    void HandleChar(uint32_t key, uint32_t repeat, uint32_t flags) override { OnChar(key, repeat, flags); }
    void HandleLButtonDown(uint32_t flags, int32_t x, int32_t y) override { OnLButtonDown(flags, x, y); }
    void HandleLButtonUp(uint32_t flags, int32_t x, int32_t y) override { OnLButtonUp(flags, x, y); }
    void HandleMouseMove(uint32_t flags, int32_t x, int32_t y) override { OnMouseMove(flags, x, y); }
    void HandleLButtonDblClk(uint32_t flags, int32_t x, int32_t y) override { OnLButtonDblClk(flags, x, y); }

    void Invalidate(bool erase) override;
    void InvalidateRect(const CRect& rect) override;
    void Paint(CDC& dc) override;
    void Show() override;
    void Hide() override;
    void SetRect(const CRect& rect) override;
    void BringToFront() override;
    void SendToBack() override;
    void SetSelected(bool on) override;
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;
    void SetFocus() override;

    // The rect last reported to the parent for repainting.
    const CRect& GetPaintedRect() const { return m_painted; }

private:
    void RepaintInParent(const CRect& rect);
    CRect m_painted;
};

// A thin frame around one child: 1 pixel, or 3 with flag 0x2 or 0x20.
class CBorder : public CPaintObject
{
public:
    using CPaintObject::CPaintObject;
    int32_t Margin() const { return HasFlags(kVisUserWidth | kVisUserHeight) ? 3 : 1; }
    void SetFramed(CVisualOb* child);
    CVisualOb* GetFramed() const { return Children().empty() ? nullptr : Children().front(); }

    void SetRect(const CRect& rect) override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void OnChildRectChanged(CVisualOb* child) override;
    void OnPaint(CDC& dc) override;
};

// Stands where a module's own GUI would be when its library is missing: a 20 x 20 green square with
// "KVM Missing" on it.
class kvm_gui_placeholder : public CPaintObject
{
public:
    explicit kvm_gui_placeholder(VisualOwner* owner = nullptr);
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void OnPaint(CDC& dc) override;
};
