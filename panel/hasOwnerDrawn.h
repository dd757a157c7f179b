#pragma once

#include "gui/PaintObject.h"
#include "gui/WndOb.h"

#include <cstdint>

class Notifier;

// Document modules that draw their own panel area. The module keeps the drawing and input handling;
// the visual it creates (an own child window or a painted object) routes every event back to it.
class hasOwnerDrawn
{
public:
    static constexpr int32_t kNotifyRedraw = 28;

    hasOwnerDrawn(Notifier* source, bool ownWindow) : m_source(source), m_ownWindow(ownWindow) {}
    virtual ~hasOwnerDrawn() = default;

    // Makes the drawn area as an owned child of parent: it takes the parent's flags 0x22 (both or
    // neither) and watches the module, which hears OnVisualCreated.
    CVisualOb* CreateVisual(CVisualOb* parent);

    virtual void OnLButtonDown(CVisualOb* /*visual*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void OnLButtonUp(CVisualOb* /*visual*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void OnMouseMove(CVisualOb* /*visual*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void OnKeyDown(CVisualOb* /*visual*/, uint32_t /*key*/, uint32_t /*repeat*/, uint32_t /*flags*/)
    {
    }
    virtual void OnKeyUp(CVisualOb* /*visual*/, uint32_t /*key*/, uint32_t /*repeat*/, uint32_t /*flags*/) {}
    virtual void OnPaint(CVisualOb* /*visual*/, CDC& /*dc*/) {}
    virtual void OnShow(CVisualOb* /*visual*/) {}
    virtual void OnHide(CVisualOb* /*visual*/) {}
    virtual void OnVisualCreated(CVisualOb* /*visual*/) {}
    virtual CSize GetPreferredSize() { return {100, 100}; }

    bool HasOwnWindow() const { return m_ownWindow; }
    // Which kind of area the next CreateVisual makes; areas already made keep theirs.
    void SetOwnWindow(bool ownWindow) { m_ownWindow = ownWindow; }

private:
    Notifier* m_source;
    bool m_ownWindow;
};

// The drawn area as a child window of its own.
class CMyOwnerDrawn : public CWndOb
{
public:
    explicit CMyOwnerDrawn(hasOwnerDrawn* module) : m_module(module) {}

    hasOwnerDrawn* GetModule() const { return m_module; }
    void Show() override;
    void Hide() override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    bool WantsMouse() const override { return true; }
    void HandleLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    void HandleLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
    void HandleMouseMove(uint32_t flags, int32_t x, int32_t y) override;
    void HandleKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void HandleKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;

private:
    hasOwnerDrawn* m_module;
};

// The drawn area painted into the window above it.
class CMyOwnerDrawn2 : public CPaintObject
{
public:
    explicit CMyOwnerDrawn2(hasOwnerDrawn* module) : m_module(module) {}

    hasOwnerDrawn* GetModule() const { return m_module; }
    void Show() override;
    void Hide() override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    bool WantsMouse() const override { return true; }
    void OnPaint(CDC& dc) override;
    void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
    void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;

private:
    hasOwnerDrawn* m_module;
};
