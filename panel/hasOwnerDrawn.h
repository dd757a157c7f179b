#pragma once

#include "gui/PaintObject.h"
#include "gui/WndOb.h"

#include <cstdint>
#include <type_traits>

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
    // Whether OnKeyDown uses that key (asked before it is sent: one no control uses is the host's).
    virtual bool WantsKey(uint32_t /*key*/) const { return false; }
    // Whether a click on the area gives it the keyboard focus (its keys then reach OnKeyDown).
    virtual bool TakesFocus() const { return false; }
    // Whether, focused, the area works by keys now (a selection its arrows move): a click on it then
    // brings its editor the keyboard.
    virtual bool KeepsKeys() const { return false; }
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

// What both kinds of drawn area share: the module every event goes to first, while it lives.
class OwnerDrawnArea
{
public:
    hasOwnerDrawn* GetModule() const { return m_module; }

protected:
    explicit OwnerDrawnArea(hasOwnerDrawn* module) : m_module(module) {}

    // Hands an event to the module while it lives.
    template<class... Args>
    void Tell(void (hasOwnerDrawn::*event)(CVisualOb*, Args...), CVisualOb* area,
              std::type_identity_t<Args>... args)
    {
        if (m_module != nullptr)
        {
            (m_module->*event)(area, args...);
        }
    }
    // Kept as the area's measured size: its group lays it out from that.
    CSize PreferredSizeWithin(CVisualOb& area, int32_t maxWidth, int32_t maxHeight) const;
    // A redraw request is the area's to carry out; the module going is remembered, since it is
    // mid-destruction and must not be called back. Answers whether the notice was taken here.
    bool TakeModuleNotice(CVisualOb& area, Notifier* source, int32_t code);

private:
    hasOwnerDrawn* m_module;
};

// The drawn area as a child window of its own.
class CMyOwnerDrawn : public CWndOb, public OwnerDrawnArea
{
public:
    explicit CMyOwnerDrawn(hasOwnerDrawn* module) : OwnerDrawnArea(module) {}

    void Show() override;
    void Hide() override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    bool WantsMouse() const override { return true; }
    void HandleLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    void HandleLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
    void HandleMouseMove(uint32_t flags, int32_t x, int32_t y) override;
    void HandleKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void HandleKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
    bool WantsKey(uint32_t key, uint32_t character) const override
    {
        return (GetModule() != nullptr && GetModule()->WantsKey(key)) || CWndOb::WantsKey(key, character);
    }
    bool KeepsKeys() const override
    {
        return (GetModule() != nullptr && GetModule()->KeepsKeys()) || CWndOb::KeepsKeys();
    }
    bool AcceptsFocus() const override
    {
        return (GetModule() != nullptr && GetModule()->TakesFocus()) || CWndOb::AcceptsFocus();
    }
    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;
};

// The drawn area painted into the window above it.
class CMyOwnerDrawn2 : public CPaintObject, public OwnerDrawnArea
{
public:
    explicit CMyOwnerDrawn2(hasOwnerDrawn* module) : OwnerDrawnArea(module) {}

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
    void OnChar(uint32_t key, uint32_t repeat, uint32_t flags) override;
    bool WantsKey(uint32_t key, uint32_t character) const override
    {
        return (GetModule() != nullptr && GetModule()->WantsKey(key)) ||
               CPaintObject::WantsKey(key, character);
    }
    bool KeepsKeys() const override
    {
        return (GetModule() != nullptr && GetModule()->KeepsKeys()) || CPaintObject::KeepsKeys();
    }
    bool AcceptsFocus() const override
    {
        return (GetModule() != nullptr && GetModule()->TakesFocus()) || CPaintObject::AcceptsFocus();
    }
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;
};
