/*
 * Paints one line of text, clipped to the label's rectangle, in the font of a skin category. The
 * constructor, SetText, a text notification and the watched value all end in m_text; the setters
 * invalidate, and OnPaint reads the members afresh.
 */
#include "panel/CMyTextLabel.h"

#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"

CMyTextLabel::CMyTextLabel(const std::wstring& text, bool transparent, const CRect& rect) : m_text(text)
{
    m_style = transparent ? kTransparent : 0;
    SetRect(rect);
}

void CMyTextLabel::SetStyleBit(int32_t bit, bool on)
{
    // Touches only the given bit: clearing 0x8 in a style of 0x9 leaves 0x1.
    m_style = on ? (m_style | bit) : (m_style & ~bit);
    Invalidate(false);
}

void CMyTextLabel::SetTextColour(COLORREF colour)
{
    m_textColour = colour;
    Invalidate(false);
}

void CMyTextLabel::SetBackColour(COLORREF colour)
{
    m_backColour = colour;
    Invalidate(false);
}

void CMyTextLabel::SetText(const std::wstring& text)
{
    m_text = text;
    Invalidate(false);
}

void CMyTextLabel::Show()
{
    if (m_textColour == kSkinColour)
    {
        SkinInfo* skin = PanelSkin();
        // The colour found replaces the marker, so later calls keep it unless it is white itself.
        m_textColour = skin ? static_cast<COLORREF>(skin->FindFont(m_fontCategory)->m_colour) : RGB(0, 0, 0);
    }
    CPaintObject::Show();
}

void CMyTextLabel::OnPaint(CDC& dc)
{
    const CRect client = GetClientRect();
    SkinFontSelection font(PanelSkin(), dc, m_fontCategory, -1);
    dc.SetTextColor(m_textColour);
    dc.SetBkColor(m_backColour);
    uint32_t format = DT_SINGLELINE | DT_TOP;
    // Centring wins when both alignment bits are set.
    if (m_style & kCentred)
    {
        format |= DT_CENTER;
    }
    else if (m_style & kRightAligned)
    {
        format |= DT_RIGHT;
    }
    if (!(m_style & kTransparent))
    {
        dc.FillSolidRect(client, m_backColour);
    }
    // The narrower clip lives only until RestoreDC, so it does not affect later drawing on the
    // same DC.
    const int saved = dc.SaveDC();
    dc.IntersectClipRect(client);
    CRect r = client;
    dc.DrawText(m_text, &r, format);
    dc.RestoreDC(saved);
}

CSize CMyTextLabel::Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    // An empty text is measured as a space, which keeps the height of a line.
    const CSize size =
        MeasureSkinText(PanelSkin(), m_fontCategory, m_text.empty() ? std::wstring(L" ") : m_text);
    return ClampMeasuredSize(size.cx, size.cy, size.cx, size.cy, 0, 0);
}

void CMyTextLabel::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    CPaintObject::OnNotify(source, code, arg);
    if (code == kNotifyText && arg != 0)
    {
        // The sender must pass a pointer to a std::wstring with this code; SetText copies the
        // string, so it need only live through the call.
        SetText(*reinterpret_cast<const std::wstring*>(arg));
    }
}

void CMyTextLabel::OnParameterValueChanged()
{
    if (Watched() != nullptr)
    {
        SetText(Watched()->GetDisplayText());
    }
}
