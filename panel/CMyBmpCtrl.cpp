/*
 * Shows a value from 0 to 100 as an offset into a skin image and lets mouse and keyboard change
 * it. With a mapper, SetValue passes the value on scaled to 0 to 1, and SetFromMapper takes one in
 * that scale and redraws; without a mapper, SetValue redraws by itself. OnPaint draws only from
 * m_drawnOffset, so a changed m_value shows once UpdateDrawnOffset has run. Edits by hand lie
 * between UserEdit::Take and UserEdit::LetGo, and release of the button or key, loss of focus and
 * destruction all have to end them.
 */
#include "panel/CMyBmpCtrl.h"

#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "platform/windows/Window.h"
#include "presets/UserEdit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr uint32_t kArrowUp = 0x26;
constexpr uint32_t kArrowRight = 0x27;

float Clamp100(float v)
{
    return v <= 0.0f ? 0.0f : (v >= 100.0f ? 100.0f : v);
}
} // namespace

CMyBmpCtrl::CMyBmpCtrl(const std::string& imageName, control_mapper_bmc* mapper)
    : m_imageName(imageName.begin(), imageName.end()), m_mapper(mapper)
{
    // The mapper is given this control's address here, and the destructor replaces it with null so
    // that the mapper does not keep a dangling pointer.
    if (m_mapper)
    {
        m_mapper->SetControl(this);
    }
    SetFlags(kVisCentred | kVisRightClickToParent | kVisTooltip | kVisReserved8000 | kVisCaptionFromParent,
             true);
}

CMyBmpCtrl::~CMyBmpCtrl()
{
    // The control may be destroyed in the middle of a drag, so the capture and the edit are given
    // up first.
    if (GetCapture() == this)
    {
        ReleaseCapture();
    }
    UserEdit::LetGo(this);
    if (m_mapper)
    {
        m_mapper->SetControl(nullptr);
    }
}

void CMyBmpCtrl::LoadImage() const
{
    // Loaded on first need. If there is no skin or no such picture, m_image stays empty and the
    // next call tries again.
    if (!m_image && !m_imageName.empty())
    {
        if (SkinInfo* skin = PanelSkin())
        {
            m_image = skin->GetImage(m_imageName, 0);
        }
    }
}

void CMyBmpCtrl::SetValue(float value)
{
    m_value = value;
    // While hidden, the value is only stored and the mapper is not told. Show later overwrites it
    // with the mapper's own value if there is a mapper.
    if (!IsVisible())
    {
        return;
    }
    if (m_mapper)
    {
        m_mapper->OnControlValue(value / 100.0f);
    }
    else
    {
        UpdateDrawnOffset();
    }
}

void CMyBmpCtrl::SetFromMapper(float value)
{
    m_value = value * 100.0f;
    if (IsVisible())
    {
        UpdateDrawnOffset();
    }
}

void CMyBmpCtrl::Show()
{
    LoadImage();
    if (!m_image)
    {
        return; // stays hidden without a picture
    }
    m_value = m_mapper ? m_mapper->GetControlValue() * 100.0f : m_value;
    CPaintObject::Show();
    UpdateDrawnOffset();
}

CSize CMyBmpCtrl::GetMinimumSize() const
{
    LoadImage();
    return m_image ? m_image->GetPaddedFrameSize() : CSize{20, 20};
}

CSize CMyBmpCtrl::Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    // Groups lay their children out by the size measured last.
    const CSize size = GetMinimumSize();
    return ClampMeasuredSize(size.cx, size.cy, size.cx, size.cy, size.cx, size.cy);
}

bool CMyBmpCtrl::WantsMouse() const
{
    // Bar graphs only display. Without a picture the control still accepts the mouse.
    return !m_image ||
           (m_image->m_type != CAnimBitmap::kBarGraph && m_image->m_mouseResponse != CMyBmpCtrl3::kNoMouse);
}

std::wstring CMyBmpCtrl::GetCaption() const
{
    return m_mapper ? m_mapper->GetHint() : std::wstring();
}

void CMyBmpCtrl::OnContextMenuCommand(int32_t id, int32_t /*x*/, int32_t /*y*/)
{
    if (m_mapper)
    {
        m_mapper->OnNotify(GetViewType(), id, -1, -1);
    }
}

// The result depends on the image type: a handle position for sliders, an offset computed from the
// segments for bar graphs, and frame number times frame height for knobs.
int32_t CMyBmpCtrl::ComputeDrawnOffset() const
{
    if (!m_image)
    {
        return 0;
    }
    const CAnimBitmap& image = *m_image.get();
    const int32_t c = std::clamp(static_cast<int32_t>(m_value + 0.5f), 0, 100);
    const float n = std::clamp(m_value / 100.0f, 0.0f, 1.0f);
    const int32_t start = image.m_handleRangeStart;
    const int32_t end = image.m_handleRangeEnd;
    switch (image.m_type)
    {
        case CAnimBitmap::kSlider:
            if (image.m_mouseResponse != CMyBmpCtrl3::kVertical)
            {
                // With a range of 10 to 110 and a value of 25 this gives 35. The vertical form
                // below gives 85, because y grows downwards and a higher value must sit higher.
                return static_cast<int32_t>(c * (end - start) * 0.01 + start);
            }
            return static_cast<int32_t>(end - c * (end - start) * 0.01);
        case CAnimBitmap::kBarGraph:
            // Here the range end is the distance per step, not a limit. With 9 segments, start 1,
            // end 8 and a value of 50: 10 * 0.5 is 5 steps, so 5 * 8 + 1 - 1 = 40.
            return static_cast<int32_t>((image.m_segmentCount + 1) * n) * end + start - 1;
        case CAnimBitmap::kKnob:
        {
            const int32_t last = image.m_lastFrame;
            if (m_sweep == 0.0f)
            {
                // Adding 50 before the division rounds to the nearest frame: value 50 with last
                // frame 30 gives 1550 / 100 = 15.
                return (c * last + 50) / 100 * image.m_frameSize.cy;
            }
            // A rotary switch points at its stops, `sweep` turns apart from `start`.
            const float v = m_mapper ? m_mapper->GetControlValue() : n;
            // Taking off 0.00001 keeps a full value on the last stop: with 5 positions, 1.0 gives
            // floor(4.99999) = 4, and 4 / 4 is 1. A value of 0.5 gives stop 2, also 0.5. Fewer
            // than two positions would divide by zero or less, so they give 0.
            const double m = m_positions < 2 ? 0.0
                                             : std::floor(v * (m_positions - 0.00001)) /
                                                   static_cast<double>(m_positions - 1);
            double o = m_sweep * m + m_start;
            // Wraps by one turn at most: sweep 0.75 and start 0.625 at the last stop give 1.375,
            // which becomes 0.375. The clamp catches what lies further out.
            if (o < 0.0)
            {
                o += 1.0;
            }
            if (o > 1.0)
            {
                o -= 1.0;
            }
            o = std::clamp(o, 0.0, 1.0);
            int32_t frame = static_cast<int32_t>((last + 1) * o + 0.5);
            // A full turn looks like none: with last frame 63, o = 1.0 gives frame 64, which is
            // shown as frame 0.
            if (frame > last)
            {
                frame = 0;
            }
            return frame * image.m_frameSize.cy;
        }
        default:
            return 0;
    }
}

int32_t CMyBmpCtrl::GetShownFrame() const
{
    return CMyBmpCtrl3::FrameAtOffset(m_image.get(), m_drawnOffset);
}

void CMyBmpCtrl::UpdateDrawnOffset()
{
    CMyBmpCtrl3::ReplaceDrawnOffset(*this, m_drawnOffset, ComputeDrawnOffset());
}

void CMyBmpCtrl::OnPaint(CDC& dc)
{
    if (!IsVisible() || !m_image)
    {
        return;
    }
    CMyBmpCtrl3::DrawAtOffset(*m_image.get(), dc, m_image->GetPaddingOrigin(), m_drawnOffset, false);
}

// Moves to the next frame and from the last back to the first. The caller must have checked that
// m_image is set. With last frame 4, value 25 is frame 1, so the step goes to frame 2 and value
// 50; from 100 it goes to 0.
void CMyBmpCtrl::Step()
{
    const int32_t last = m_image->m_lastFrame;
    if (last <= 0)
    {
        return;
    }
    // Until the picture changes: a value step may land on the frame already shown.
    for (int32_t i = 0; i <= last; ++i)
    {
        const int32_t before = m_drawnOffset;
        const float previous = m_value;
        int32_t frame = (std::clamp(static_cast<int32_t>(m_value), 0, 100) * last + 50) / 100 + 1;
        if (frame > last)
        {
            frame = 0;
        }
        SetValue(static_cast<float>(frame * 100 / last));
        // With a mapper, SetValue does not update the offset itself, and the comparison below
        // needs the current one.
        UpdateDrawnOffset();
        // A step that left the value as it was would only repeat itself, so the loop ends there
        // too.
        if (m_value == previous || m_drawnOffset != before)
        {
            break;
        }
    }
}

void CMyBmpCtrl::OnLButtonDown(uint32_t flags, int32_t x, int32_t y)
{
    // Taken even when the control is read-only or has no picture; OnLButtonUp lets go in those
    // cases as well.
    UserEdit::Take(this);
    if (m_image && !HasFlags(kVisReadOnly))
    {
        SetCapture();
        switch (m_image->m_mouseResponse)
        {
            case CMyBmpCtrl3::kClick:
                // A latching button flips between 0 and 100. Any other goes to 100 and is returned
                // to 0 by OnLButtonUp.
                SetValue(m_latching ? (m_value == 0.0f ? 100.0f : 0.0f) : 100.0f);
                break;
            case CMyBmpCtrl3::kStep:
                Step();
                break;
            default:
                // The press point is the reference for the first move, so pressing alone does not
                // change the value.
                PointerPoint() = {x, y};
                m_rotaryAccumulator = 0.0f;
                break;
        }
    }
    CPaintObject::OnLButtonDown(flags, x, y);
}

void CMyBmpCtrl::OnLButtonUp(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/)
{
    // Without the capture there is no button to return to 0, but the edit begun by the press must
    // still end.
    if (GetCapture() != this)
    {
        UserEdit::LetGo(this);
        return;
    }
    ReleaseCapture();
    if (m_image && m_image->m_mouseResponse == CMyBmpCtrl3::kClick && !m_latching)
    {
        // Set before LetGo, so that the return to 0 still belongs to the same edit.
        SetValue(0.0f);
    }
    UserEdit::LetGo(this);
}

void CMyBmpCtrl::OnMouseMove(uint32_t flags, int32_t x, int32_t y)
{
    if (GetCapture() != this || !m_image)
    {
        return;
    }
    const CPoint previous = PointerPoint();
    // Each move counts only from the previous point, so pressing or releasing Control in mid-drag
    // changes the speed without making the value jump.
    PointerPoint() = {x, y};
    const bool fine = (flags & MK_CONTROL) != 0;
    const int32_t response = m_image->m_mouseResponse;
    if (response == CMyBmpCtrl3::kClick || response == CMyBmpCtrl3::kStep)
    {
        return;
    }
    if (response == CMyBmpCtrl3::kRotary)
    {
        const CMyBmpCtrl3::RotaryMotion motion =
            CMyBmpCtrl3::MeasureRotary(GetRect().Size(), CPoint{x, y}, previous);
        const double dy = y - previous.y;
        const double turn = motion.turn;
        // A running vote between turning and vertical dragging, which stays within -1 and 1. From
        // 0 the first move decides alone. After long turning, near 1, it takes three vertical
        // moves to switch over: 0.5, 0.125, -0.156. A single stray move therefore does not change
        // the mode.
        m_rotaryAccumulator = std::fabs(turn) > std::fabs(motion.vertical)
                                  ? m_rotaryAccumulator * 0.75f + 0.25f
                                  : m_rotaryAccumulator * 0.75f - 0.25f;
        // Moving up makes dy negative, hence the minus sign to raise the value. Control slows only
        // the vertical motion, not the turning.
        const double change = m_rotaryAccumulator > 0.0f ? turn : -dy * (fine ? 0.1 : 1.0);
        SetValue(Clamp100(static_cast<float>(m_value + change)));
        return;
    }
    const double step = fine ? 0.1 : 0.5;
    // Right or up raises the value: 10 pixels make 5 units, or 1 with Control held.
    const double moved = response != CMyBmpCtrl3::kVertical ? (x - previous.x) : -(y - previous.y);
    SetValue(Clamp100(static_cast<float>(m_value + moved * step)));
}

bool CMyBmpCtrl::WantsKey(uint32_t key, uint32_t character) const
{
    // The picture decides which keys are used, so it has to be loaded before the question can be
    // answered.
    LoadImage();
    return (m_image && CMyBmpCtrl3::ResponseUsesKey(m_image->m_mouseResponse, key)) ||
           CPaintObject::WantsKey(key, character);
}

void CMyBmpCtrl::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CPaintObject::OnKeyDown(key, repeat, flags);
    if (!m_image || !CMyBmpCtrl3::ResponseUsesKey(m_image->m_mouseResponse, key))
    {
        return;
    }
    const bool again = (flags & KF_REPEAT) != 0;
    const int32_t response = m_image->m_mouseResponse;
    // A held button is pressed once.
    if (response == CMyBmpCtrl3::kClick && again)
    {
        return;
    }
    // The key holds the control until it is let go: its edits make one gesture, as a press does.
    if (!again || m_keyHeld != key)
    {
        UserEdit::Take(this);
        // Another key pressed meanwhile takes this place, and OnKeyUp then ignores the release of
        // the first.
        m_keyHeld = key;
    }
    if (response == CMyBmpCtrl3::kClick)
    {
        SetValue(m_latching && m_value != 0.0f ? 0.0f : 100.0f);
        return;
    }
    // Left and Down step down.
    const float delta = key == kArrowUp || key == kArrowRight ? 1.0f : -1.0f;
    SetValue(Clamp100(m_value + delta));
}

void CMyBmpCtrl::OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CPaintObject::OnKeyUp(key, repeat, flags);
    // 0 means that no key is held, so a release with key code 0 must not match it.
    if (key == 0 || key != m_keyHeld)
    {
        return;
    }
    if (m_image && key == VK_SPACE && m_image->m_mouseResponse == CMyBmpCtrl3::kClick && !m_latching)
    {
        SetValue(0.0f);
    }
    m_keyHeld = 0;
    UserEdit::LetGo(this);
}

void CMyBmpCtrl::KillFocus()
{
    CPaintObject::KillFocus();
    // Its key's release goes elsewhere now.
    if (m_keyHeld != 0)
    {
        // Does what OnKeyUp would have done, so a momentary button does not stay at 100.
        if (m_image && m_keyHeld == VK_SPACE && m_image->m_mouseResponse == CMyBmpCtrl3::kClick &&
            !m_latching)
        {
            SetValue(0.0f);
        }
        // Once cleared, a release that still arrives finds no match in OnKeyUp and does not end
        // the edit a second time.
        m_keyHeld = 0;
        UserEdit::LetGo(this);
    }
}
