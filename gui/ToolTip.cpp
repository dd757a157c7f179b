/*
 * Draws one popup with wrapped text near the pointer, as a child window of the given top-level
 * window. Show measures the text in a memory DC, places and creates the window and keeps the text;
 * OnPaint later draws it with the same font, format and wrapping width, so the lines break as
 * measured. m_window is null while no tip shows, and both Hide and OnDestroy bring it back to that
 * state.
 */
#include "gui/ToolTip.h"

#include "platform/windows/CommonControls.h"

#include <algorithm>

namespace
{
constexpr uint32_t kTextFormat = DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX;
} // namespace

ToolTipWindow& ToolTipWindow::Instance()
{
    static ToolTipWindow tip;
    return tip;
}

ToolTipWindow::ToolTipWindow()
{
    m_font.CreateFont(-11, 400, false, false, L"MS Shell Dlg");
}

CSize ToolTipWindow::MeasureText(const std::wstring& text, int32_t maxWidth)
{
    CDC dc;
    dc.CreateCompatibleDC();
    dc.SelectObject(&m_font);
    CRect r{0, 0, maxWidth, 0};
    dc.DrawText(text, &r, kTextFormat | DT_CALCRECT);
    // A word wider than maxWidth makes DT_CALCRECT widen the rect, so the width is cut back to the
    // limit.
    return {std::min(r.Width(), maxWidth), r.Height()};
}

void ToolTipWindow::Show(Window* topLevel, KvPoint pointer, const std::wstring& text, int32_t maxWidth)
{
    Hide();
    if (topLevel == nullptr || text.empty())
        return;
    const CSize textSize = MeasureText(text, maxWidth);
    // Margin plus a one-pixel frame on both sides: text 100 wide gives 100 + 2 * 3 = 106.
    const int32_t w = textSize.cx + 2 * (kMargin + 1);
    const int32_t h = textSize.cy + 2 * (kMargin + 1);
    const KvRect area = topLevel->ClientRect();
    int32_t left = std::max(area.left, std::min(pointer.x, area.right - w));
    int32_t top = pointer.y + kBelowPointer;
    if (top + h > area.bottom)
        top = std::max(area.top, pointer.y - h);
    m_text = text;
    m_maxWidth = maxWidth;
    m_window = Window::Create(topLevel, {left, top, left + w, top + h}, this, 0);
    if (m_window == nullptr)
        return;
    m_window->SetMouseTransparent(true);
    m_window->SetTopOfSiblings();
    m_window->Invalidate(true);
}

void ToolTipWindow::Hide()
{
    if (m_window == nullptr)
        return;
    Window* w = m_window;
    // Cleared before Destroy, so an OnDestroy that arrives during it no longer matches.
    m_window = nullptr;
    m_text.clear();
    Window::Destroy(w);
}

void ToolTipWindow::OnDestroy(Window& window)
{
    if (m_window == &window)
    {
        m_window = nullptr;
        m_text.clear();
    }
}

void ToolTipWindow::OnPaint(Window& window, WindowPaint& paint)
{
    const KvRect client = window.ClientRect();
    PaintThroughDc(
        paint, client.Width(), client.Height(),
        [this, &client](CDC& dc)
        {
            const CRect all{0, 0, client.Width(), client.Height()};
            dc.FillSolidRect(all, GetSysColor(COLOR_INFOBK));
            dc.Draw3dRect(all, GetSysColor(COLOR_INFOTEXT), GetSysColor(COLOR_INFOTEXT));
            dc.SelectObject(&m_font);
            dc.SetBkMode(TRANSPARENT);
            dc.SetTextColor(GetSysColor(COLOR_INFOTEXT));
            CRect text{kMargin + 1, kMargin + 1, kMargin + 1 + m_maxWidth, all.bottom - kMargin - 1};
            dc.DrawText(m_text, &text, kTextFormat);
        });
}
