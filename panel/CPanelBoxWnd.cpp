/*
 * Draws a group frame with an optional title out of pieces of the skin's "lines" image. Show loads
 * that image into m_lines; without it the base Show is not called and OnPaint draws nothing.
 * OnPaint and ContainsPoint both work from Thickness and TitleShift, so the area that takes hits
 * follows the drawn frame. A change of the text only invalidates, and the title is read again at
 * the next paint.
 */
#include "panel/CPanelBoxWnd.h"

#include "core/PinFlags.h"
#include "gui/GuiPinDelegates.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"

#include <algorithm>

namespace
{
constexpr int32_t kNotifyTextChanged = 10;

// The panel's skin, else the default one, as the image controls take theirs.
SkinInfo* SkinOf(const CVisualOb& object)
{
    SkinInfo* skin = object.GetSkin();
    return skin != nullptr ? skin : PanelSkin();
}

// Draws the source span [srcX, srcX + length) or, vertically, [srcY, srcY + length) repeatedly over
// [from, to), the last piece cut to fit.
void TileHorizontally(const CAnimBitmap& image, CDC& dc, int32_t from, int32_t to, int32_t y,
                      int32_t thickness, int32_t srcX, int32_t srcY, int32_t length)
{
    // A step of 0 or less would never bring the loop to its end.
    if (length <= 0)
        return;
    // From 0 to 25 with a length of 10 this draws pieces of 10, 10 and 5.
    for (int32_t x = from; x < to; x += length)
        image.DrawBlended(dc, x, y, std::min(length, to - x), thickness, srcX, srcY);
}

void TileVertically(const CAnimBitmap& image, CDC& dc, int32_t x, int32_t from, int32_t to, int32_t thickness,
                    int32_t srcX, int32_t srcY, int32_t length)
{
    if (length <= 0)
        return;
    for (int32_t y = from; y < to; y += length)
        image.DrawBlended(dc, x, y, thickness, std::min(length, to - y), srcX, srcY);
}
} // namespace

CPanelBoxWnd::CPanelBoxWnd()
{
    m_text.Register(this, kTextPin, new GuiPinUpdateDelegate_A([this] { Invalidate(false); }));
    SetFlags(kVisUserWidth | kVisUserHeight | kVisFillWidth | kVisFillHeight | kVisOwnedByParent |
                 kVisRepaintOnSelect,
             true);
}

void CPanelBoxWnd::GetModuleIdentity(ModuleIdentity* identity)
{
    identity->id = "Panel Group2";
    identity->menuPath = L"Controls/Panel Group2";
    identity->flags = kModuleFlagPanelView | kModuleFlagStructureView;
}

bool CPanelBoxWnd::GetPinDescription(int32_t index, PinDescription* pin)
{
    if (index != kTextPin)
    {
        return false;
    }
    *pin = {L"Text", kPinInput, 1, L"Group", L"", 0, L""};
    return true;
}

CVisualOb* CPanelBoxWnd::CreateInstance(Module_Info* /*moduleType*/)
{
    return new CPanelBoxWnd;
}

void CPanelBoxWnd::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (code == kNotifyTextChanged)
    {
        // This code stops here; the base class does not see it.
        Invalidate(false);
        return;
    }
    CPaintObject::OnNotify(source, code, arg);
}

void CPanelBoxWnd::Show()
{
    SkinInfo* skin = SkinOf(*this);
    m_lines = skin != nullptr ? skin->GetImage(L"lines", CSkinBitmap::kColour) : AnimBitmapPtr();
    if (m_lines)
    {
        CPaintObject::Show();
    }
}

CSize CPanelBoxWnd::Measure(int32_t maxWidth, int32_t maxHeight)
{
    return ClampMeasuredSize(maxWidth, maxHeight, 100, 60, 16, 16);
}

int32_t CPanelBoxWnd::Thickness() const
{
    // The image holds the frame with a strip to its right, and the strip's width is the line
    // thickness: an image 40 wide with a frame of 35 gives 5.
    return m_lines ? m_lines->Width() - m_lines->m_frameSize.cx : 0;
}

int32_t CPanelBoxWnd::TitleShift() const
{
    SkinInfo* skin = SkinOf(*this);
    // A quarter of the font height. The rectangles below are shrunk by it and then moved down by
    // it, so their top drops by twice the shift, half the height of a title character, while the
    // bottom stays. That puts the top line near the middle of the title.
    return skin != nullptr ? skin->FindFont(L"panel_group")->GetAverageCharSize().cy / 4 : 0;
}

bool CPanelBoxWnd::ContainsPoint(int32_t x, int32_t y) const
{
    const CRect client = GetClientRect();
    if (!client.PtInRect({x, y}))
    {
        return false;
    }
    const int32_t t = Thickness();
    const int32_t d = TitleShift();
    CRect inner = client;
    // With t = 5 and d = 4 in a client of 100 by 60, the inner area runs from 9 to 91 across and,
    // after the move, from 17 to 51 down.
    inner.DeflateRect(t + 4, t + 4 + d);
    inner.OffsetRect(0, d);
    // Only the border and title band belong to the box; a point in the inner area is reported as
    // outside it.
    return !inner.PtInRect({x, y});
}

void CPanelBoxWnd::OnPaint(CDC& dc)
{
    if (!m_lines)
    {
        return;
    }
    const CAnimBitmap& image = *m_lines.get();
    const int32_t fw = image.m_frameSize.cx;
    const int32_t fh = image.m_frameSize.cy;
    const int32_t lineEnd = image.m_segmentCount; // "line_end_length" of the description
    const int32_t t = Thickness();
    const int32_t hw = fw / 2;
    const int32_t hh = fh / 2;
    // The part of the strip between its two ends, which can be repeated: a frame of 35 with ends
    // of 4 leaves 27.
    const int32_t repeat = fw - 2 * lineEnd;
    const int32_t d = TitleShift();

    CRect box = GetClientRect();
    // The same shrink and move as in ContainsPoint: with t = 5 and d = 4, a height of 60 gives a
    // box from 10 to 58.
    box.DeflateRect(t / 2, t / 2 + d);
    box.OffsetRect(0, d);

    image.DrawBlended(dc, box.left, box.top, hw, hh, 0, 0);
    // The far halves start at hw + 1, past the middle column: for a frame of 35, hw is 17 and
    // columns 18 to 34 are drawn.
    image.DrawBlended(dc, box.right - hw, box.top, hw, hh, hw + 1, 0);
    image.DrawBlended(dc, box.left, box.bottom - hh, hw, hh, 0, hh + 1);
    image.DrawBlended(dc, box.right - hw, box.bottom - hh, hw, hh, hw + 1, hh + 1);

    int32_t topFrom = box.left + hw;
    const std::wstring text = m_text.GetValue();
    if (!text.empty())
    {
        // The title breaks the top line: a line end, the text, a line start.
        image.DrawBlended(dc, box.left + hw, box.top, lineEnd, t, fw - lineEnd, fh);
        // One lineEnd for the piece just drawn and one as a gap before the text.
        const int32_t textX = box.left + hw + 2 * lineEnd;
        int32_t textWidth = 0;
        {
            SkinFontSelection font(SkinOf(*this), dc, L"panel_group", -1);
            const int oldMode = dc.SetBkMode(TRANSPARENT);
            dc.TextOut(textX, 0, text);
            // Measured while the title font is still selected, since the selection ends with this
            // block.
            textWidth = dc.GetTextExtent(text).cx;
            dc.SetBkMode(oldMode);
        }
        // A long title cannot push the line start into the right corner. At that limit topFrom
        // equals box.right - hw, and the tiling of the top line draws nothing.
        const int32_t startX = std::min(box.right - hw - lineEnd, textX + textWidth + lineEnd);
        image.DrawBlended(dc, startX, box.top, lineEnd, t, 0, fh);
        topFrom = startX + lineEnd;
    }
    // Horizontal lines come from the strip below the frame, at row fh, and vertical ones from the
    // strip beside it, at column fw; both skip the line end at the start.
    TileHorizontally(image, dc, topFrom, box.right - hw, box.top, t, lineEnd, fh, repeat);
    TileHorizontally(image, dc, box.left + hw, box.right - hw, box.bottom - t, t, lineEnd, fh, repeat);
    TileVertically(image, dc, box.left, box.top + hh, box.bottom - hh, t, fw, lineEnd, fh - 2 * lineEnd);
    TileVertically(image, dc, box.right - t, box.top + hh, box.bottom - hh, t, fw, lineEnd, fh - 2 * lineEnd);
}
