#pragma once

#include "gui/WndOb.h"

// The scrolling frame around a container's view: a child window with scroll bars over the view's
// content. The scroll position is handed to the child (notification 13) so that it can be kept.
class ScrollDecorator : public CWndOb
{
public:
    static constexpr int32_t kBarWidth = 17;  // a vertical bar's width
    static constexpr int32_t kBarHeight = 17; // a horizontal bar's height
    static constexpr int32_t kLineStep = 10;

    enum Bar : int32_t
    {
        kHorizontal = 0,
        kVertical = 1,
    };
    // Scroll codes of the bars.
    enum ScrollCode : int32_t
    {
        kLineUp = 0,
        kLineDown = 1,
        kPageUp = 2,
        kPageDown = 3,
        kThumbTrack = 5,
        kEndScroll = 8,
    };

    explicit ScrollDecorator(VisualOwner* owner = nullptr);

    void SetChild(CVisualOb* child);
    CVisualOb* GetChild() const { return Children().empty() ? nullptr : Children().front(); }
    void SetContentMode(int32_t mode) { m_contentMode = mode; }

    void Show() override;
    void SetRect(const CRect& rect) override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    CPoint GetScrollOffset() const override { return m_scroll; }

    void UpdateScrollBars();
    void SetScrollPosition(int32_t x, int32_t y);
    void OnScroll(int32_t bar, int32_t code, int32_t pos);
    bool BarShown(int32_t bar) const { return bar == kVertical ? m_vertical : m_horizontal; }
    // The bar's range end, page and largest position (range end - page + 1).
    int32_t RangeEnd(int32_t bar) const { return bar == kVertical ? m_rangeY : m_rangeX; }
    int32_t Page(int32_t bar) const { return bar == kVertical ? m_pageY : m_pageX; }
    int32_t Limit(int32_t bar) const { return std::max(0, RangeEnd(bar) - Page(bar) + 1); }

    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnChar(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyDown(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    bool OnMouseWheel(Window& window, int32_t delta, bool horizontal, int32_t x, int32_t y) override;
    void OnKillFocus(Window& window) override;

private:
    CSize ContentSize() const;
    void Step(int32_t bar, int32_t step, int32_t clampEnd);

    int32_t m_contentMode = 2;
    CPoint m_scroll;
    CPoint m_lastMouse;
    bool m_vertical = false;
    bool m_horizontal = false;
    int32_t m_rangeX = 0, m_pageX = 0, m_rangeY = 0, m_pageY = 0;
};
