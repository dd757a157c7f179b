#include "platform/windows/CommonControls.h"

#include <algorithm>

namespace
{
constexpr COLORREF kFace = RGB(0xF0, 0xF0, 0xF0);
constexpr COLORREF kWindow = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kShadow = RGB(0xA0, 0xA0, 0xA0);
constexpr COLORREF kDark = RGB(0x40, 0x40, 0x40);
constexpr COLORREF kText = RGB(0, 0, 0);
constexpr COLORREF kHighlight = RGB(0x33, 0x99, 0xFF);
constexpr COLORREF kHighlightText = RGB(0xFF, 0xFF, 0xFF);

constexpr uint32_t kArrowLeft = 0x25;
constexpr uint32_t kArrowUp = 0x26;
constexpr uint32_t kArrowRight = 0x27;
constexpr uint32_t kArrowDown = 0x28;
} // namespace

void PaintThroughDc(WindowPaint& paint, int32_t width, int32_t height, void (*draw)(CDC&, const void*),
                    const void* context)
{
    if (width <= 0 || height <= 0)
    {
        return;
    }
    CBitmap bitmap;
    if (!bitmap.CreateDIBSection(width, height))
    {
        return;
    }
    CDC dc;
    dc.CreateCompatibleDC();
    CBitmap* before = dc.SelectObject(&bitmap);
    draw(dc, context);
    dc.SelectObject(before);
    paint.Blit(bitmap.Pixels(), width, 0, 0, width, height);
}

// ------------------------------------------------------------------------------------------- edit

void CEdit::SetWindowText(const std::wstring& text)
{
    m_text = text;
    m_selStart = m_selEnd = static_cast<int32_t>(m_text.size());
}

void CEdit::SetSel(int32_t start, int32_t end)
{
    const int32_t length = static_cast<int32_t>(m_text.size());
    if (end < 0 || end > length)
    {
        end = length;
    }
    m_selStart = std::clamp(start, 0, length);
    m_selEnd = std::max(m_selStart, end);
}

bool CEdit::DefaultChar(uint32_t key)
{
    if (m_readOnly)
    {
        return false;
    }
    if (key == kBackspace)
    {
        if (m_selStart == m_selEnd)
        {
            if (m_selStart == 0)
            {
                return false;
            }
            --m_selStart;
        }
        m_text.erase(size_t(m_selStart), size_t(m_selEnd - m_selStart));
        m_selEnd = m_selStart;
        return true;
    }
    if (key < 0x20 || key == 0x7F)
    {
        return false;
    }
    m_text.replace(size_t(m_selStart), size_t(m_selEnd - m_selStart), 1, static_cast<wchar_t>(key));
    m_selEnd = ++m_selStart;
    return true;
}

void CEdit::Draw(CDC& dc, const CRect& client) const
{
    dc.FillSolidRect(client, m_readOnly ? kFace : kWindow);
    CPen border(PS_SOLID, 1, kShadow);
    CPen* oldPen = dc.SelectObject(&border);
    CBrush hollow;
    CBrush* oldBrush = dc.SelectObject(&hollow);
    dc.Rectangle(client);
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);

    CFont* oldFont = m_font ? dc.SelectObject(m_font) : nullptr;
    const int32_t x = client.left + 1 + m_leftMargin;
    const CSize all = dc.GetTextExtent(m_text);
    const int32_t y = client.top + std::max(1, (client.Height() - all.cy) / 2);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(kText);
    const std::wstring before = m_text.substr(0, size_t(m_selStart));
    const std::wstring selected = m_text.substr(size_t(m_selStart), size_t(m_selEnd - m_selStart));
    const std::wstring after = m_text.substr(size_t(m_selEnd));
    const int32_t selX = x + dc.GetTextExtent(before).cx;
    const int32_t selW = dc.GetTextExtent(selected).cx;
    dc.TextOut(x, y, before);
    if (!selected.empty())
    {
        dc.FillSolidRect(selX, y, selW, all.cy, kHighlight);
        dc.SetTextColor(kHighlightText);
        dc.TextOut(selX, y, selected);
        dc.SetTextColor(kText);
    }
    dc.TextOut(selX + selW, y, after);
    if (m_font)
    {
        dc.SelectObject(oldFont);
    }
}

// --------------------------------------------------------------------------------------- trackbar

void CSliderCtrl::SetRange(int32_t minimum, int32_t maximum)
{
    m_min = std::min(minimum, maximum);
    m_max = std::max(minimum, maximum);
    m_pos = std::clamp(m_pos, m_min, m_max);
}

void CSliderCtrl::SetPos(int32_t position)
{
    m_pos = std::clamp(position, m_min, m_max);
}

int32_t CSliderCtrl::ThumbCentre(int32_t position, const CSize& client) const
{
    const int32_t length = (m_vertical ? client.cy : client.cx) - 2 * kChannelInset;
    const int32_t span = std::max(1, m_max - m_min);
    const int32_t offset = static_cast<int32_t>(
        (int64_t(std::clamp(position, m_min, m_max) - m_min) * length + span / 2) / span);
    return kChannelInset + offset;
}

int32_t CSliderCtrl::PositionAt(int32_t along, const CSize& client) const
{
    const int32_t length = std::max(1, (m_vertical ? client.cy : client.cx) - 2 * kChannelInset);
    const int64_t span = m_max - m_min;
    const int64_t pixel = std::clamp(along - kChannelInset, 0, length);
    return m_min + static_cast<int32_t>((pixel * span + length / 2) / length);
}

bool CSliderCtrl::TrackPress(int32_t x, int32_t y, const CSize& client)
{
    m_tracking = true;
    return TrackMove(x, y, client);
}

bool CSliderCtrl::TrackMove(int32_t x, int32_t y, const CSize& client)
{
    if (!m_tracking)
    {
        return false;
    }
    const int32_t before = m_pos;
    SetPos(PositionAt(m_vertical ? y : x, client));
    return m_pos != before;
}

bool CSliderCtrl::DefaultKey(uint32_t key)
{
    const int32_t before = m_pos;
    if (key == kArrowDown || key == kArrowRight)
    {
        SetPos(m_pos + 1);
    }
    else if (key == kArrowUp || key == kArrowLeft)
    {
        SetPos(m_pos - 1);
    }
    return m_pos != before;
}

void CSliderCtrl::Draw(CDC& dc, const CRect& client, bool focused) const
{
    dc.FillSolidRect(client, kFace);
    const CSize size{client.Width(), client.Height()};
    const int32_t across = m_vertical ? size.cx : size.cy;
    const int32_t channel = across / 2 - 6;
    const int32_t start = kChannelInset;
    const int32_t end = (m_vertical ? size.cy : size.cx) - kChannelInset;
    const auto box = [&](int32_t along0, int32_t across0, int32_t along1, int32_t across1) {
        return m_vertical ? CRect{across0, along0, across1, along1} : CRect{along0, across0, along1, across1};
    };
    // The channel, sunken.
    dc.FillSolidRect(box(start, channel - 2, end, channel + 2), kWindow);
    CPen shadow(PS_SOLID, 1, kShadow);
    CPen* oldPen = dc.SelectObject(&shadow);
    CBrush hollow;
    CBrush* oldBrush = dc.SelectObject(&hollow);
    dc.Rectangle(box(start, channel - 2, end, channel + 2));
    // Ticks on the far side, one per frequency step, and at both ends.
    CPen dark(PS_SOLID, 1, kDark);
    dc.SelectObject(&dark);
    for (int32_t p = m_min; p <= m_max; p += m_ticFrequency)
    {
        const int32_t at = ThumbCentre(p, size);
        const CRect tick = box(at, across - 6, at + 1, across - 3);
        dc.FillSolidRect(tick, kDark);
    }
    const int32_t lastAt = ThumbCentre(m_max, size);
    dc.FillSolidRect(box(lastAt, across - 6, lastAt + 1, across - 3), kDark);
    // The thumb.
    const int32_t at = ThumbCentre(m_pos, size);
    const CRect thumb = box(at - 3, channel - 7, at + 4, channel + 8);
    dc.FillSolidRect(thumb, focused ? kHighlight : kFace);
    dc.Rectangle(thumb);
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}
