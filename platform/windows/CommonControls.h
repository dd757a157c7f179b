#pragma once

// The common controls, drawn by the project over the window layer. Each class here is the control's
// own state and its default ("platform") behaviour: what a press, a drag or a character does to it and
// how it looks. The panel object that owns the child window routes the window's messages to these
// defaults and adds its own reactions around them.

#include "platform/gfx/Gdi.h"
#include "platform/windows/Window.h"

#include <cstdint>
#include <string>

// Draws a client area of w x h through a DC into a paint message.
void PaintThroughDc(WindowPaint& paint, int32_t width, int32_t height, void (*draw)(CDC&, const void*),
                    const void* context);

// A single-line edit box.
class CEdit
{
public:
    static constexpr uint32_t kBackspace = 0x08;

    const std::wstring& GetWindowText() const { return m_text; }
    // Replaces the text; the caret goes to the end and the selection is dropped.
    void SetWindowText(const std::wstring& text);
    bool IsReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    void SetMargins(int32_t left, int32_t right)
    {
        m_leftMargin = left;
        m_rightMargin = right;
    }
    void SetFont(CFont* font) { m_font = font; }
    void SetSel(int32_t start, int32_t end);
    int32_t GetSelStart() const { return m_selStart; }
    int32_t GetSelEnd() const { return m_selEnd; }

    // A typed character: printable ones replace the selection, backspace deletes. Answers whether the
    // text changed (a read-only box never changes).
    bool DefaultChar(uint32_t key);
    void Draw(CDC& dc, const CRect& client) const;

private:
    std::wstring m_text;
    int32_t m_selStart = 0;
    int32_t m_selEnd = 0;
    bool m_readOnly = false;
    int32_t m_leftMargin = 1;
    int32_t m_rightMargin = 1;
    CFont* m_font = nullptr;
};

// A trackbar: a channel with ticks and a thumb; vertical ones have their minimum at the top.
class CSliderCtrl
{
public:
    // Pixels between the client edge and the ends of the channel.
    static constexpr int32_t kChannelInset = 8;

    void SetVertical(bool vertical) { m_vertical = vertical; }
    bool IsVertical() const { return m_vertical; }
    void SetRange(int32_t minimum, int32_t maximum);
    int32_t GetRangeMin() const { return m_min; }
    int32_t GetRangeMax() const { return m_max; }
    void SetTicFreq(int32_t frequency) { m_ticFrequency = frequency > 0 ? frequency : 1; }
    // Held to the range.
    void SetPos(int32_t position);
    int32_t GetPos() const { return m_pos; }

    // Where the thumb's centre sits for a position, along the channel (y when vertical).
    int32_t ThumbCentre(int32_t position, const CSize& client) const;
    // The position nearest to a point along the channel.
    int32_t PositionAt(int32_t along, const CSize& client) const;

    // The default mouse handling: a press puts the thumb at the point and starts tracking, a move while
    // tracking follows, the release ends it. Each answers whether the position changed.
    bool TrackPress(int32_t x, int32_t y, const CSize& client);
    bool TrackMove(int32_t x, int32_t y, const CSize& client);
    void TrackRelease() { m_tracking = false; }
    bool IsTracking() const { return m_tracking; }
    // Arrow keys step by one. Answers whether the position changed.
    bool DefaultKey(uint32_t key);

    void Draw(CDC& dc, const CRect& client, bool focused) const;

private:
    bool m_vertical = false;
    bool m_tracking = false;
    int32_t m_min = 0;
    int32_t m_max = 100;
    int32_t m_pos = 0;
    int32_t m_ticFrequency = 1;
};
