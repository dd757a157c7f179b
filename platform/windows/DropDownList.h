#pragma once

// The open list of a drop-down combo box in a popup window of its own, over the window the field is in,
// so that no edge of that window cuts it: below the field, or above it when the screen area has no room
// below, and kept inside the screen area sideways. The field's window keeps the capture while the list
// is open, so every press, move and wheel turn, on the list or elsewhere, reaches the field's owner in
// the field's coordinates (the list's own window hands on what it gets directly the same way).

#include "platform/windows/CommonControls.h"
#include "platform/windows/Window.h"

#include <cstdint>

class DropDownList : public WindowClient
{
public:
    explicit DropDownList(const CComboBox& box);
    ~DropDownList() override;
    DropDownList(const DropDownList&) = delete;
    DropDownList& operator=(const DropDownList&) = delete;

    // Where a list of that size goes for a field at that screen rectangle: below, else above when it
    // fits there and not below, else on the side with more room, cut to the area; inside `area`
    // sideways. An empty area is no limit.
    static KvRect Place(const KvRect& field, KvSize size, const KvRect& area);

    // Opens (or moves) the list for the field's window `field`: placed against the screen area of
    // popups (SetMenuScreenArea), with fewer rows when the area is too short for all, its top edge told
    // to the box in the field's coordinates.
    void Show(Window* field, CComboBox& box);
    void Close();
    Window* GetWindow() const { return m_window; }
    // The list repaints (the selection or the first row shown changed).
    void Refresh();

    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    bool OnMouseWheel(Window& window, int32_t delta, bool horizontal, int32_t x, int32_t y) override;
    void OnDestroy(Window& window) override;

private:
    // The field's window and the point there of a point of the list's window.
    Window* Field(Window& window, int32_t& x, int32_t& y) const;

    const CComboBox& m_box;
    Window* m_window = nullptr;
};
