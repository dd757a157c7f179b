/*
 * Shows a skin image whose state is one position from 0 to 1, which pins, mouse and keys can move.
 * The mouse and key handlers change it through SetPosition, which clamps it, sends it out on the
 * pin and has ComputeDrawnOffset turn it into a pixel offset. Painting and hit testing read that
 * offset, not the position, so it must be refreshed whenever position or image changes. A value
 * arriving on the pin is stored without being sent back. A drag lasts as long as the mouse
 * capture, a key gesture as long as m_keyHeld is set.
 */
#include "panel/CMyBmpCtrl3.h"

#include "core/EnumList.h"
#include "core/PinFlags.h"
#include "gui/ContextMenuBuilder.h"
#include "gui/GuiPinDelegates.h"
#include "gui/Skins.h"
#include "platform/windows/Window.h"
#include "presets/UserEdit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr uint32_t kArrowLeft = 0x25;
constexpr uint32_t kArrowUp = 0x26;
constexpr uint32_t kArrowRight = 0x27;
constexpr uint32_t kArrowDown = 0x28;

float Clamp01(float p)
{
    return std::clamp(p, 0.0f, 1.0f);
}

// x rounded half up by truncation, as the frame arithmetic does it.
int32_t RoundHalfUp(double x)
{
    // The cast cuts toward zero, so 2.5 gives 3 and 2.4 gives 2; the rounding holds for
    // non-negative products of a count and a position.
    return static_cast<int32_t>(x + 0.5);
}
} // namespace

SkinInfo* PanelSkin()
{
    return SkinManager::Instance().FindSkin(L"default");
}

// The order must match enum Pin, whose values index this table. Two names occur once as input and
// once as output, so only the index tells those pins apart.
const PinDescription CMyBmpCtrl3::kPins[kPinCount] = {
    {L"Animation Position", kPinInput, 6, L"", L"", 0, L""},
    {L"Filename", kPinInput, 1, L"knob_sm", L"bmp", kPinFlagIsFilename, L""},
    {L"Hint", kPinInput, 1, L"", L"", 0, L""},
    {L"Menu Items", kPinInput, 1, L"", L"", 0, L""},
    {L"Menu Selection", kPinInput, 8, L"", L"", 0, L""},
    {L"Mouse Down", kPinOutput, 4, L"", L"", kPinFlagPrivate, L""},
    {L"Mouse Down", kPinInput, 4, L"", L"", 0, L""},
    {L"Frame Count", kPinInput, 8, L"", L"", kPinFlagPrivate, L""},
    {L"Frame Count", kPinOutput, 8, L"", L"", kPinFlagPrivate, L""},
};

// Only position and file name get a delegate, as they change the picture; the other pins are read
// when needed or just written.
CMyBmpCtrl3::CMyBmpCtrl3()
{
    m_positionPin.Register(this, kPosition, new GuiPinUpdateDelegate_A([this] { OnPositionPinChanged(); }));
    m_filename.Register(this, kFilename, new GuiPinUpdateDelegate_A([this] { OnFilenamePinChanged(); }));
    m_hint.Register(this, kHint, nullptr);
    m_menuItems.Register(this, kMenuItems, nullptr);
    m_menuSelection.Register(this, kMenuSelection, nullptr);
    m_mouseDownOut.Register(this, kMouseDownOut, nullptr);
    m_mouseDownIn.Register(this, kMouseDownIn, nullptr);
    m_frameCountIn.Register(this, kFrameCountIn, nullptr);
    m_frameCountOut.Register(this, kFrameCountOut, nullptr);
    SetFlags(kVisCentred | kVisRepaintOnSelect | kVisTooltip | kVisReserved8000 | kVisCaptionFromParent,
             true);
}

// The control may go away in the middle of a drag or a held key, so it gives up the capture and
// the edit that could still refer to it.
CMyBmpCtrl3::~CMyBmpCtrl3()
{
    if (GetCapture() == this)
    {
        ReleaseCapture();
    }
    UserEdit::LetGo(this);
}

void CMyBmpCtrl3::GetModuleIdentity(ModuleIdentity* identity)
{
    identity->id = "Image2";
    identity->menuPath = L"Sub-Controls/Image2";
    identity->flags = kModuleFlagPanelView | kModuleFlagStructureView;
}

bool CMyBmpCtrl3::GetPinDescription(int32_t index, PinDescription* pin)
{
    return PinFromTable(kPins, index, pin);
}

CVisualOb* CMyBmpCtrl3::CreateInstance(Module_Info* /*moduleType*/)
{
    return new CMyBmpCtrl3;
}

// OnPaint and ContainsPoint both start from this point, so an override moves the picture and its
// hit area together.
CPoint CMyBmpCtrl3::GetDrawOrigin() const
{
    return m_image ? m_image->GetPaddingOrigin() : CPoint{};
}

std::wstring CMyBmpCtrl3::GetCaption() const
{
    return m_hint.GetValue();
}

// A bar graph only displays, whatever mouse response its image names. Show turns the answer into
// kVisMouseTransparent.
bool CMyBmpCtrl3::WantsMouse() const
{
    return m_image && m_image->m_type != CAnimBitmap::kBarGraph && m_image->m_mouseResponse != kNoMouse;
}

void CMyBmpCtrl3::AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y)
{
    CPaintObject::AddContextMenuItems(builder, x, y);
    it_enum_list items(m_menuItems.GetValue());
    for (items.First(); !items.IsDone(); items.Next())
    {
        const enum_entry& entry = items.Current();
        // The entry's value travels inside the command id: value 3 becomes 41304, and
        // OnContextMenuCommand subtracts the base again. The range it accepts holds the values 0
        // to 998.
        builder.AddItem(this, kFirstMenuCommand + entry.value, entry.text, 101, kMenuPlain);
    }
}

void CMyBmpCtrl3::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    if (id < kFirstMenuCommand || id > kLastMenuCommand)
    {
        CPaintObject::OnContextMenuCommand(id, x, y);
        return;
    }
    // A pulse, so that choosing the same entry again is seen again.
    m_menuSelection.SetValueFromControl(id - kFirstMenuCommand);
    m_menuSelection.SetValueFromControl(0);
}

// Loads only while m_image is empty, so a new file name needs the old image released first. The
// steps after the load run on each call, whether or not anything was loaded.
void CMyBmpCtrl3::LoadImageIfNeeded()
{
    if (!m_image && !m_filename.GetValue().empty())
    {
        if (SkinInfo* skin = PanelSkin())
        {
            m_image = skin->GetImage(m_filename.GetValue(), GetImageKind());
        }
    }
    // m_lastFrame is an index, so a last frame of 9 means 10 frames; without an image the count is
    // 0.
    const int32_t frameCount = m_image ? m_image->m_lastFrame + 1 : 0;
    const CSize size = m_image ? m_image->GetPaddedFrameSize() : CSize{20, 20};
    if (IsVisible())
    {
        const CRect r = GetRect();
        SetRect({r.left, r.top, r.left + size.cx, r.top + size.cy});
    }
    m_frameCountOut.SetValue(frameCount);
    m_frameCountIn.SetValueFromControl(frameCount);
}

CSize CMyBmpCtrl3::Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    LoadImageIfNeeded();
    const CSize size = m_image ? m_image->GetPaddedFrameSize() : CSize{20, 20};
    // All three pairs are the image's own size, so the room offered has no influence.
    return ClampMeasuredSize(size.cx, size.cy, size.cx, size.cy, size.cx, size.cy);
}

void CMyBmpCtrl3::Show()
{
    // The image must be there before WantsMouse is asked, since that depends on its type and mouse
    // response.
    LoadImageIfNeeded();
    if (m_image)
    {
        SetFlags(kVisMouseTransparent, !WantsMouse());
    }
    CPaintObject::Show();
    if (m_image)
    {
        // OnPositionPinChanged ignores values that come before there is an image, so the pin is
        // read again here.
        m_position = Clamp01(m_positionPin.GetValue());
        UpdateDrawnOffset();
    }
}

void CMyBmpCtrl3::OnPositionPinChanged()
{
    if (!m_image)
    {
        return;
    }
    // Stored directly, because SetPosition would send the value back out on the pin it came from.
    m_position = Clamp01(m_positionPin.GetValue());
    UpdateDrawnOffset();
}

void CMyBmpCtrl3::OnFilenamePinChanged()
{
    if (!IsVisible())
    {
        return;
    }
    // LoadImageIfNeeded would keep the old image if it were not released. The offset was computed
    // from the old image's geometry, so it goes too and stays 0 if the load fails.
    m_image.Release();
    m_drawnOffset = 0;
    LoadImageIfNeeded();
    if (m_image)
    {
        m_drawnOffset = ComputeDrawnOffset();
    }
    // Repaints even when the offset comes out the same, since the picture behind it has changed.
    Invalidate(false);
}

int32_t CMyBmpCtrl3::ComputeDrawnOffset() const
{
    if (!m_image)
    {
        return 0;
    }
    const CAnimBitmap& image = *m_image.get();
    const double p = m_position;
    switch (image.m_type)
    {
        case CAnimBitmap::kKnob:
            // The offset is the top row of the frame within the strip: with last frame 10 and
            // frames 32 high, position 0.46 gives frame 5 and offset 160.
            return RoundHalfUp(image.m_lastFrame * p) * image.m_frameSize.cy;
        case CAnimBitmap::kBarGraph:
            // Here m_handleRangeEnd acts as the height of one segment and m_handleRangeStart as
            // the base. With 10 segments, end 4 and start 3, position 0.5 rounds 5.5 to 6 and
            // lights 6 * 4 + 3 - 1 = 26 rows.
            return RoundHalfUp((image.m_segmentCount + 1) * p) * image.m_handleRangeEnd +
                   image.m_handleRangeStart - 1;
        case CAnimBitmap::kSlider:
        {
            // With a range of 10 to 110, position 0.25 puts a horizontal handle at 35 and a
            // vertical one at 85. Fractions are cut, not rounded.
            const double start = image.m_handleRangeStart;
            const double end = image.m_handleRangeEnd;
            // A vertical slider's top end is position 1.
            return static_cast<int32_t>(IsHorizontal() ? start + (end - start) * p : end - (end - start) * p);
        }
        default:
            return 0;
    }
}

// Undoes the knob case of ComputeDrawnOffset: offset 160 with frames 32 high is frame 5. The
// height test also keeps the division from meeting a zero.
int32_t CMyBmpCtrl3::FrameAtOffset(const CAnimBitmap* image, int32_t drawnOffset)
{
    return image != nullptr && image->m_frameSize.cy > 0 ? drawnOffset / image->m_frameSize.cy : 0;
}

void CMyBmpCtrl3::ReplaceDrawnOffset(CPaintObject& control, int32_t& drawnOffset, int32_t offset)
{
    // Positions that round to the same frame give the same offset, so a slow drag does not repaint
    // on every move.
    if (offset != drawnOffset)
    {
        drawnOffset = offset;
        control.Invalidate(false);
    }
}

int32_t CMyBmpCtrl3::GetShownFrame() const
{
    return FrameAtOffset(m_image.get(), m_drawnOffset);
}

void CMyBmpCtrl3::UpdateDrawnOffset()
{
    ReplaceDrawnOffset(*this, m_drawnOffset, ComputeDrawnOffset());
}

void CMyBmpCtrl3::SetPosition(float position)
{
    position = Clamp01(position);
    // An unchanged value sends nothing, so a drag pushing against either end stays silent.
    if (position == m_position)
    {
        return;
    }
    m_position = position;
    // While hidden only m_position changes; once there is an image, Show replaces it with the
    // pin's value.
    if (IsVisible())
    {
        m_positionPin.SetValueFromControl(position);
        UpdateDrawnOffset();
    }
}

void CMyBmpCtrl3::OnPaint(CDC& dc)
{
    const CRect client = GetClientRect();
    if (!m_image)
    {
        // The no-image form: a grey frame.
        CPen pen(PS_SOLID, 1, RGB(0x7D, 0x7D, 0x7D));
        CPen* old = dc.SelectObject(&pen);
        const int32_t w = client.Width();
        const int32_t h = client.Height();
        // Polyline does not close a figure, so the first point is repeated at the end.
        const CPoint outline[] = {{w - 1, 0}, {w - 1, h - 1}, {0, h - 1}, {0, 0}, {w - 1, 0}};
        dc.Polyline(outline, 5);
        // The pen must be out of the device context before it is destroyed at the end of this
        // block.
        dc.SelectObject(old);
        return;
    }
    DrawAtOffset(*m_image.get(), dc, GetDrawOrigin(), m_drawnOffset, true);
}

void CMyBmpCtrl3::DrawAtOffset(const CAnimBitmap& image, CDC& dc, CPoint origin, int32_t drawnOffset,
                               bool linearLight)
{
    const CPoint o = origin;
    const int32_t fw = image.m_frameSize.cx;
    const int32_t fh = image.m_frameSize.cy;
    const int32_t d = drawnOffset;
    const auto draw = [&](int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy)
    {
        if (linearLight)
        {
            image.DrawBlendedGamma(dc, x, y, w, h, sx, sy);
        }
        else
        {
            image.DrawBlended(dc, x, y, w, h, sx, sy);
        }
    };
    switch (image.m_type)
    {
        case CAnimBitmap::kKnob:
            draw(o.x, o.y, fw, fh, 0, d);
            break;
        case CAnimBitmap::kBarGraph:
            // Frame 0 is the lit picture, frame 1 the unlit one.
            draw(o.x, o.y + fh - d, fw, d, 0, fh - d);
            // With a frame height of 100 and d = 30, the lit picture covers rows 70 to 99 from its
            // own rows 70 to 99, and the unlit one covers rows 0 to 69, read from row 100 where
            // frame 1 starts.
            draw(o.x, o.y, fw, fh - d, 0, fh);
            break;
        case CAnimBitmap::kSlider:
        {
            image.DrawBlended(dc, o.x, o.y, fw, fh, 0, 0);
            const CRect& handle = image.m_handleRect;
            const int32_t w = handle.Width();
            const int32_t h = handle.Height();
            const int32_t sx = handle.left;
            const int32_t sy = handle.top;
            // A handle that starts before the frame loses the part outside: d = -3 draws from 0,
            // skips its first 3 pixels and is 3 shorter. Across its travel it keeps the coordinate
            // it has in the bitmap.
            const int32_t cut = d < 0 ? -d : 0;
            if (image.m_mouseResponse != kVertical)
            {
                image.DrawBlended(dc, o.x + d + cut, o.y + handle.top, w - cut, h, sx + cut, sy);
            }
            else
            {
                image.DrawBlended(dc, o.x + handle.left, o.y + d + cut, w, h - cut, sx, sy + cut);
            }
            break;
        }
        default:
            break;
    }
}

bool CMyBmpCtrl3::ContainsPoint(int32_t x, int32_t y) const
{
    if (!GetClientRect().PtInRect({x, y}))
    {
        return false;
    }
    if (!m_image)
    {
        return true;
    }
    const CAnimBitmap& image = *m_image.get();
    const CPoint origin = GetDrawOrigin();
    const int32_t qx = x - origin.x;
    const int32_t qy = y - origin.y;
    // The padding around the frame belongs to the control's rectangle but is not a hit.
    if (qx < 0 || qx >= image.m_frameSize.cx || qy < 0 || qy >= image.m_frameSize.cy)
    {
        return false;
    }
    switch (image.m_type)
    {
        case CAnimBitmap::kSlider:
            return true;
        case CAnimBitmap::kKnob:
            // Adding m_drawnOffset tests the frame now shown, so the hit area follows a shape that
            // changes from frame to frame. In a coverage image a level above 0 hits; otherwise a
            // pixel misses when its top byte is 0xFF.
            if (image.Kind() == CSkinBitmap::kCoverage)
            {
                return image.GetGreyLevel(qx, qy + m_drawnOffset) > 0;
            }
            return image.GetPixel(qx, qy + m_drawnOffset) < 0xFF000000u;
        case CAnimBitmap::kBarGraph:
            return image.GetPixel(qx, qy) != 0;
        default:
            return false;
    }
}

void CMyBmpCtrl3::StepToNextFrame()
{
    const int32_t last = m_image->m_lastFrame;
    // A single frame has no next one, and last is the divisor below.
    if (last <= 0)
    {
        return;
    }
    const int32_t before = m_drawnOffset;
    // Normally one pass is enough: with last = 3, position 1/3 is frame 1 and goes to 2/3, and
    // position 1 wraps to 0. Further passes run while the offset has not moved, at most last + 1
    // in all.
    for (int32_t i = 0; i <= last && m_drawnOffset == before; ++i)
    {
        int32_t frame = RoundHalfUp(last * static_cast<double>(m_position)) + 1;
        if (frame > last)
        {
            frame = 0;
        }
        SetPosition(static_cast<float>(frame) / static_cast<float>(last));
        // SetPosition refreshes the offset only while visible, and the loop's end test needs it
        // fresh in either case.
        UpdateDrawnOffset();
    }
}

void CMyBmpCtrl3::OnLButtonDown(uint32_t flags, int32_t x, int32_t y)
{
    UserEdit::Take(this);
    m_mouseDownOut.SetValue(true);
    m_mouseDownIn.SetValueFromControl(true);
    // OnMouseMove measures from here; without it the first move would include the distance from an
    // earlier pointer place.
    PointerPoint() = {x, y};
    if (m_image && !HasFlags(kVisReadOnly))
    {
        SetCapture();
        switch (m_image->m_mouseResponse)
        {
            case kClick:
                SetPosition(m_position == 0.0f ? 1.0f : 0.0f);
                break;
            case kStep:
                StepToNextFrame();
                break;
            default:
                // The vote between turning and vertical motion belongs to one drag, so each starts
                // neutral.
                m_rotaryAccumulator = 0.0f;
                break;
        }
    }
    CPaintObject::OnLButtonDown(flags, x, y);
}

void CMyBmpCtrl3::OnLButtonUp(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/)
{
    if (GetCapture() != this)
    {
        UserEdit::LetGo(this);
        return;
    }
    ReleaseCapture();
    m_mouseDownOut.SetValue(false);
    m_mouseDownIn.SetValueFromControl(false);
    if (m_image && m_image->m_mouseResponse == kClick && !m_latching)
    {
        SetPosition(0.0f);
    }
    // Let go only after the return to 0, so that press and release make one edit.
    UserEdit::LetGo(this);
}

void CMyBmpCtrl3::OnMouseMove(uint32_t flags, int32_t x, int32_t y)
{
    if (GetCapture() != this || !m_image)
    {
        return;
    }
    const CPoint previous = PointerPoint();
    // Each move counts from the one before, not from the press, so a drag that has run past an end
    // responds at once when it turns back.
    PointerPoint() = {x, y};
    const bool fine = (flags & MK_CONTROL) != 0;
    const int32_t response = m_image->m_mouseResponse;
    if (response == kClick || response == kStep)
    {
        return;
    }
    if (response == kRotary)
    {
        const RotaryMotion motion = MeasureRotary(GetRect().Size(), CPoint{x, y}, previous);
        const double dy = y - previous.y;
        const double turn = motion.turn;
        // A smoothed vote that stays between -1 and 1, so one stray move does not switch the mode.
        // After ten turning moves it is about 0.65, and it takes five vertical ones to bring it
        // below 0. A tie counts as vertical.
        m_rotaryAccumulator = std::fabs(turn) > std::fabs(motion.vertical)
                                  ? m_rotaryAccumulator * 0.9f + 0.1f
                                  : m_rotaryAccumulator * 0.9f - 0.1f;
        // The weighted vertical motion only takes part in the vote; the change uses the plain
        // distance. Ten pixels up add 0.1, or 0.01 with Ctrl.
        double change = m_rotaryAccumulator > 0.0f ? turn : -dy;
        if (fine)
        {
            change *= 0.1;
        }
        SetPosition(static_cast<float>(m_position + change * 0.01));
        return;
    }
    // The full range takes 200 pixels, or 1000 with Ctrl.
    const double step = fine ? 0.001 : 0.005;
    if (IsHorizontal())
    {
        SetPosition(static_cast<float>(m_position + (x - previous.x) * step));
    }
    else
    {
        SetPosition(static_cast<float>(m_position - (y - previous.y) * step));
    }
}

bool CMyBmpCtrl3::ResponseUsesKey(int32_t response, uint32_t key)
{
    // With Ctrl a key is a shortcut, the host's.
    if (response == kNoMouse || response == kStep || IsKeyDown(VK_CONTROL))
    {
        return false;
    }
    if (response == kClick)
    {
        return key == VK_SPACE;
    }
    return key == kArrowUp || key == kArrowRight || key == kArrowDown || key == kArrowLeft;
}

// Uses the same test as OnKeyDown, so the control does not claim a key for its image that it would
// then ignore.
bool CMyBmpCtrl3::WantsKey(uint32_t key, uint32_t character) const
{
    return (m_image && ResponseUsesKey(m_image->m_mouseResponse, key)) ||
           CPaintObject::WantsKey(key, character);
}

void CMyBmpCtrl3::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CPaintObject::OnKeyDown(key, repeat, flags);
    if (!m_image || !ResponseUsesKey(m_image->m_mouseResponse, key))
    {
        return;
    }
    const bool again = (flags & KF_REPEAT) != 0;
    const int32_t response = m_image->m_mouseResponse;
    // A held button is pressed once.
    if (response == kClick && again)
    {
        return;
    }
    // The key holds the control until it is let go: its edits make one gesture, as a press does.
    if (!again || m_keyHeld != key)
    {
        // Also reached by a repeat of a key that is not the one held, such as one pressed before
        // the control had the focus.
        UserEdit::Take(this);
        m_keyHeld = key;
    }
    if (response == kClick)
    {
        // A latching button toggles; any other goes to 1 and waits for OnKeyUp or KillFocus to
        // bring it back.
        SetPosition(m_latching && m_position != 0.0f ? 0.0f : 1.0f);
        return;
    }
    const float delta = key == kArrowUp || key == kArrowRight ? 0.01f : -0.01f;
    SetPosition(m_position + delta);
}

void CMyBmpCtrl3::OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CPaintObject::OnKeyUp(key, repeat, flags);
    // With Up held and then Right pressed, m_keyHeld is Right, so releasing Up ends nothing. Key 0
    // is ruled out because 0 means no key is held.
    if (key == 0 || key != m_keyHeld)
    {
        return;
    }
    if (m_image && key == VK_SPACE && m_image->m_mouseResponse == kClick && !m_latching)
    {
        SetPosition(0.0f);
    }
    m_keyHeld = 0;
    UserEdit::LetGo(this);
}

void CMyBmpCtrl3::KillFocus()
{
    CPaintObject::KillFocus();
    // Its key's release goes elsewhere now.
    if (m_keyHeld != 0)
    {
        // Does what OnKeyUp would have done; otherwise the button would stay at 1 and the edit
        // would stay open.
        if (m_image && m_keyHeld == VK_SPACE && m_image->m_mouseResponse == kClick && !m_latching)
        {
            SetPosition(0.0f);
        }
        m_keyHeld = 0;
        UserEdit::LetGo(this);
    }
}

CMyBmpCtrl3::RotaryMotion CMyBmpCtrl3::MeasureRotary(CSize size, CPoint now, CPoint previous)
{
    const int32_t cx = size.cx / 2;
    const int32_t cy = size.cy / 2;
    const double ax = now.x - cx;
    const double ay = now.y - cy;
    const double bx = previous.x - cx;
    const double by = previous.y - cy;
    // Screen y grows downward, so clockwise motion turns positive.
    double turnAngle = std::atan2(ay, ax) - std::atan2(by, bx);
    // The angle jumps where atan2 wraps: going from 170 to -170 degrees gives -340, which this
    // turns into the 20 really swept.
    if (turnAngle < -std::numbers::pi)
    {
        turnAngle += 2.0 * std::numbers::pi;
    }
    if (turnAngle > std::numbers::pi)
    {
        turnAngle -= 2.0 * std::numbers::pi;
    }
    // Small moves near the centre sweep large angles, so they count less: in a 40 by 40 control, a
    // pointer 10 pixels beside the centre has weight 0.25.
    const double radius = std::min(1.0, 2.0 * (std::fabs(ax) + std::fabs(ay)) / (size.cx + size.cy));
    // Near the centre the vertical motion counts fully; the circle wins as the pointer moves out.
    const double verticalWeight = std::max(0.0, 1.0 - 0.1 * std::min(std::fabs(ax), 10.0));
    // At full weight, 5 radians give 100, which OnMouseMove scales to the whole range. The
    // vertical weight is 0.6 at 4 pixels sideways and 0 from 10 on.
    return {radius * 20.0 * turnAngle, (now.y - previous.y) * verticalWeight};
}
