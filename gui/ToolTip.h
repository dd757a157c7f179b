#pragma once

#include "platform/gfx/Gdi.h"
#include "platform/windows/Window.h"

#include <string>

// The tooltip popup: a small window on the top-level window, in front of every other, that the mouse
// passes through. The process shows one at a time.
class ToolTipWindow : public WindowClient
{
public:
    // The tip sits this far below the pointer (the height of the arrow cursor).
    static constexpr int32_t kBelowPointer = 20;
    // Between the frame and the text.
    static constexpr int32_t kMargin = 2;

    static ToolTipWindow& Instance();

    // Shows the text wrapped at maxWidth pixels, below the pointer (a point of the top-level's client
    // area), kept inside the top-level; above the pointer when there is no room below. Replaces a tip
    // already shown.
    void Show(Window* topLevel, KvPoint pointer, const std::wstring& text, int32_t maxWidth);
    void Hide();
    // Null while no tip shows.
    Window* GetWindow() const { return m_window; }
    const std::wstring& Text() const { return m_text; }

    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnDestroy(Window& window) override;

private:
    ToolTipWindow();
    CSize MeasureText(const std::wstring& text, int32_t maxWidth);

    CFont m_font;
    Window* m_window = nullptr;
    std::wstring m_text;
    int32_t m_maxWidth = 0;
};
