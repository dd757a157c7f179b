/*
 * Shows a combo box's open list in a popup owned by the field's window. Show gets a rectangle from
 * Place, passes the row limit and list top to the box, then creates or moves the popup. Painting
 * draws the list through the box, and mouse input on the popup goes back to the field's client
 * through Field. The box is held by reference and must outlive this object.
 */
#include "platform/windows/DropDownList.h"

#include "platform/windows/PopupMenuWindow.h"

#include <algorithm>

DropDownList::DropDownList(const CComboBox& box) : m_box(box) {}

DropDownList::~DropDownList()
{
    Close();
}

KvRect DropDownList::Place(const KvRect& field, KvSize size, const KvRect& area)
{
    KvRect r{field.left, field.bottom, field.left + size.cx, field.bottom + size.cy};
    if (area.IsEmpty())
        return r;
    const int32_t below = area.bottom - field.bottom;
    const int32_t above = field.top - area.top;
    // With an area from 0 to 600, a field from 500 to 520 and a list 200 high, below is 80 and
    // above 500, so the list spans 300 to 500.
    if (size.cy > below && (size.cy <= above || above > below))
        r = {r.left, std::max(field.top - size.cy, area.top), r.right, field.top};
    else
        r.bottom = std::min(r.bottom, area.bottom);
    // Sideways inside the area, the left edge winning when the list is wider than the area.
    const int32_t dx = std::max(area.left - r.left, std::min(0, area.right - r.right));
    // In an area 0 to 800 wide, a list from 700 to 900 gets dx -100 and ends up at 600 to 800.
    return r.Offset(dx, 0);
}

// The box must be the one given to the constructor: sizes come from the argument, painting from
// m_box.
void DropDownList::Show(Window* field, CComboBox& box)
{
    if (field == nullptr)
        return;
    const KvPoint origin = field->ClientToScreen({0, 0});
    const KvRect fieldRect{origin.x, origin.y, origin.x + field->ClientRect().Width(),
                           origin.y + box.GetFieldHeight()};
    // Drops the limit of an earlier Show, so that ListHeight measures the full list again.
    box.SetRowLimit(0);
    KvRect r = Place(fieldRect, {fieldRect.Width(), box.ListHeight()}, PopupScreenArea(field));
    if (r.Height() < box.ListHeight())
    {
        // A screen too short for the whole list on either side: fewer rows, the list scrolls.
        box.SetRowLimit((r.Height() - 2) / box.GetItemHeight());
        // Whole rows may need less height than Place allowed; the edge touching the field stays
        // put.
        if (r.bottom == fieldRect.top)
            r.top = r.bottom - box.ListHeight();
        else
            r.bottom = r.top + box.ListHeight();
    }
    // Negative when the list is above the field.
    box.SetListTop(r.top - origin.y);
    if (m_window != nullptr && m_window->Owner() != field)
        Close();
    if (m_window == nullptr)
        m_window = Window::CreatePopup(field, r, this);
    else
        m_window->Move(r);
    if (m_window != nullptr)
        m_window->Invalidate();
}

void DropDownList::Close()
{
    if (m_window == nullptr)
        return;
    // Cleared before destroying, so OnDestroy finds nothing left to reset.
    Window* w = m_window;
    m_window = nullptr;
    Window::Destroy(w);
}

void DropDownList::Refresh()
{
    if (m_window != nullptr)
        m_window->Invalidate();
}

void DropDownList::OnPaint(Window& window, WindowPaint& paint)
{
    const KvRect client = window.ClientRect();
    PaintThroughDc(paint, client.Width(), client.Height(),
                   [this, &client](CDC& dc) {
                       m_box.DrawList(dc, CRect{0, 0, client.Width(), client.Height()});
                   });
}

// Rewrites x and y only on success; null means the event is dropped.
Window* DropDownList::Field(Window& window, int32_t& x, int32_t& y) const
{
    Window* field = window.Owner();
    if (field == nullptr || field->Client() == nullptr)
        return nullptr;
    const KvPoint p = field->ScreenToClient(window.ClientToScreen({x, y}));
    x = p.x;
    y = p.y;
    return field;
}

void DropDownList::OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y)
{
    if (Window* field = Field(window, x, y))
        field->Client()->OnLButtonDown(*field, flags, x, y);
}

void DropDownList::OnLButtonUp(Window& window, uint32_t flags, int32_t x, int32_t y)
{
    if (Window* field = Field(window, x, y))
        field->Client()->OnLButtonUp(*field, flags, x, y);
}

void DropDownList::OnMouseMove(Window& window, uint32_t flags, int32_t x, int32_t y)
{
    if (Window* field = Field(window, x, y))
        field->Client()->OnMouseMove(*field, flags, x, y);
}

bool DropDownList::OnMouseWheel(Window& window, int32_t delta, bool horizontal, int32_t x, int32_t y)
{
    Window* field = Field(window, x, y);
    return field != nullptr && field->Client()->OnMouseWheel(*field, delta, horizontal, x, y);
}

// Also covers a popup destroyed other than through Close, which would otherwise leave m_window
// dangling.
void DropDownList::OnDestroy(Window& window)
{
    if (m_window == &window)
        m_window = nullptr;
}
