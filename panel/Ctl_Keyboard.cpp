/*
 * Turns clicks, drags and computer keys into note notifications and paints the keyboard from the
 * same key states. Mouse and key presses go through Hit, which chooses between Press and Release;
 * these two update m_keys, notify the DSP side and ask for a redraw. m_lastKey remembers the
 * latest note hit, so a drag can tell when it reaches another key. NoteAt and OnPaint both take
 * the white key width from KeyPitch, which keeps the hit areas in step with the drawing.
 */
#include "panel/Ctl_Keyboard.h"

#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "platform/windows/Window.h"

#include <algorithm>

namespace
{
constexpr uint32_t kAutoRepeat = 0x4000;
constexpr uint32_t kControlKey = 0x11;

// White keys from C in semitones.
constexpr int32_t kWhiteSemitones[7] = {0, 2, 4, 5, 7, 9, 11};

// Boundaries between white keys that carry no black key: E-F and B-C (counted from C).
bool HasBlackKey(int32_t boundary)
{
    const int32_t inOctave = boundary % 7;
    return inOctave != 2 && inOctave != 6;
}

int32_t WhiteKeyNote(int32_t index)
{
    // Index 9 is the third white key of the second octave: 36 + 12 + 4 = 52. KeyPitch leaves fewer
    // than 50 white keys in any width, so painting asks for no white note above 120.
    return Ctl_Keyboard2::kLowestNote + 12 * (index / 7) + kWhiteSemitones[index % 7];
}

// The IsKeyDown called here is the platform's keyboard query; inside Ctl_Keyboard2 the same name
// tests a note.
bool ModifierHeld()
{
    return IsKeyDown(VK_SHIFT) || IsKeyDown(kControlKey);
}
} // namespace

int32_t Ctl_Keyboard2::NoteAt(int32_t width, int32_t height, int32_t x, int32_t y)
{
    // Positions are counted in half keys, 14 to an octave: even numbers are white keys, odd ones
    // the boundaries between them. b is the white key under x and e the boundary nearest to x.
    const int32_t k = KeyPitch(width);
    int32_t b = 2 * (x / k);
    const int32_t e = 2 * ((x + k / 2) / k) - 1;
    // In the upper half the nearest boundary wins, except at E-F (5) and B-C (13), which have no
    // black key. At 120 x 19 the pitch is 6: (7, 3) gives e = 1 and note 37, while (20, 3) gives e
    // = 5, stays on white key 6 and plays 41.
    if (y < height / 2 && e % 14 != 5 && e % 14 != 13)
    {
        b = e;
    }
    const int32_t octave = b / 14;
    int32_t r = b % 14;
    // Closes the gap of the missing E-F black key, so that F, at position 6, becomes semitone 5.
    if (r > 4)
    {
        --r;
    }
    if (r > 11)
    {
        --r;
    }
    // The clamp also covers drags that leave the window, and keeps the note a valid index into
    // m_keys.
    return std::clamp(kLowestNote + 12 * octave + r, 0, 127);
}

int32_t Ctl_Keyboard2::NoteForKey(uint32_t key)
{
    // Lower row from Z (48), upper row from Q (60); black keys on the rows above each.
    static constexpr struct
    {
        char character;
        int32_t note;
    } kKeys[] = {
        {'Z', 48}, {'S', 49}, {'X', 50}, {'D', 51}, {'C', 52}, {'V', 53}, {'G', 54}, {'B', 55},
        {'H', 56}, {'N', 57}, {'J', 58}, {'M', 59}, {'Q', 60}, {'2', 61}, {'W', 62}, {'3', 63},
        {'E', 64}, {'R', 65}, {'5', 66}, {'T', 67}, {'6', 68}, {'Y', 69}, {'7', 70}, {'U', 71},
        {'I', 72}, {'9', 73}, {'O', 74}, {'0', 75}, {'P', 76},
    };
    const uint32_t upper = (key >= 'a' && key <= 'z') ? key - ('a' - 'A') : key;
    for (const auto& entry : kKeys)
    {
        if (uint32_t(uint8_t(entry.character)) == upper)
        {
            return entry.note;
        }
    }
    return -1;
}

void Ctl_Keyboard2::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    if (view == nullptr)
    {
        return;
    }
    view->SetFlags(kVisUserWidth | kVisUserHeight, true);
    CreateVisual(view);
}

void Ctl_Keyboard2::ForgetDspObject()
{
    // With the states cleared, a later Release of these notes finds them up and sends nothing.
    m_keys.fill(false);
    Redraw();
    CUG::ForgetDspObject();
}

// The note must be 0 ... 127, as it indexes m_keys unchecked; NoteAt and NoteForKey's table supply
// such notes.
void Ctl_Keyboard2::Press(int32_t note)
{
    m_lastKey = note;
    m_keys[size_t(note)] = true;
    SendNotify(kNoteOn, note);
    Redraw();
}

void Ctl_Keyboard2::Release(int32_t note)
{
    // A note that is up or out of range is ignored, so callers may pass -1 or sweep over all
    // notes.
    if (!IsKeyDown(note))
    {
        return;
    }
    SendNotify(kNoteOff, note);
    m_keys[size_t(note)] = false;
    Redraw();
}

void Ctl_Keyboard2::Hit(int32_t note)
{
    if (m_hold && IsKeyDown(note))
    {
        // Recorded on release too, so that a drag resting on this key does not hit it again at
        // every mouse move.
        m_lastKey = note;
        Release(note);
    }
    else
    {
        Press(note);
    }
}

void Ctl_Keyboard2::OnLButtonDown(CVisualOb* visual, uint32_t /*flags*/, int32_t x, int32_t y)
{

    // The hold box covers the top left corner of the first key. A click there returns before the
    // capture is taken, so it starts no drag.
    if (x < kHoldBox && y < kHoldBox)
    {
        m_hold = !m_hold;
        if (!m_hold)
        {
            for (int32_t note = 0; note < 128; ++note)
            {
                Release(note);
            }
        }
        Redraw();
        return;
    }
    visual->SetCapture();
    const CRect client = visual->GetClientRect();
    Hit(NoteAt(client.Width(), client.Height(), x, y));
}

void Ctl_Keyboard2::OnMouseMove(CVisualOb* visual, uint32_t /*flags*/, int32_t x, int32_t y)
{

    if (CVisualOb::GetCapture() != visual)
    {
        return;
    }
    const CRect client = visual->GetClientRect();
    const int32_t note = NoteAt(client.Width(), client.Height(), x, y);
    if (note == m_lastKey)
    {
        return;
    }
    // Saved first because Hit overwrites m_lastKey. The new note starts before the old one ends: a
    // drag from 60 to 62 sends note-on 62, then note-off 60. In hold mode the old key is left as
    // it is.
    const int32_t previous = m_lastKey;
    Hit(note);
    if (!m_hold && previous >= 0)
    {
        Release(previous);
    }
    m_lastKey = note;
}

void Ctl_Keyboard2::OnLButtonUp(CVisualOb* /*visual*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/)
{

    if (!m_hold)
    {
        Release(m_lastKey);
    }
    m_lastKey = -1;
}

void Ctl_Keyboard2::OnKeyDown(CVisualOb* /*visual*/, uint32_t key, uint32_t /*repeat*/, uint32_t flags)
{
    // Auto-repeat must be dropped because in hold mode each further Hit would flip the note
    // between on and off.
    if ((flags & kAutoRepeat) != 0 || ModifierHeld())
    {
        return;
    }
    const int32_t note = NoteForKey(key);
    if (note >= 0)
    {
        Hit(note);
    }
}

bool Ctl_Keyboard2::WantsKey(uint32_t key) const
{
    // Auto-repeats are claimed here as well, although OnKeyDown then ignores them.
    return !ModifierHeld() && NoteForKey(key) >= 0;
}

void Ctl_Keyboard2::OnKeyUp(CVisualOb* /*visual*/, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    // In hold mode letting go changes nothing; the next hit of the same key ends the note.
    if (ModifierHeld() || m_hold)
    {
        return;
    }
    const int32_t note = NoteForKey(key);
    if (note >= 0)
    {
        Release(note);
    }
}

void Ctl_Keyboard2::OnVisualCreated(CVisualOb* visual)
{
    CVisualOb::SetKeyListener(visual);
}

void Ctl_Keyboard2::OnPaint(CVisualOb* visual, CDC& dc)
{
    const CRect client = visual->GetClientRect();
    const int32_t w = client.Width();
    const int32_t h = client.Height();
    const int32_t k = KeyPitch(w);
    dc.FillSolidRect(CRect{0, 0, w, h}, 0xFFFFFF);

    CPen black(PS_SOLID, 1, 0x000000);
    CPen* oldPen = dc.SelectObject(&black);
    int32_t index = 0;
    for (int32_t x = 0; x < w; x += k, ++index)
    {
        dc.MoveTo(x, 0);
        dc.LineTo(x, h);
        if (IsKeyDown(WhiteKeyNote(index)))
        {
            dc.FillSolidRect(CRect{x, 0, x + k, h}, kKeyDownColour);
        }
    }
    dc.SelectObject(oldPen);

    // A black key is two thirds of a white one and centred on its boundary: at pitch 6 the first
    // covers x = 4 to 7 around the boundary at 6. They are painted after the white keys, whose
    // pressed fill takes the full height.
    const int32_t blackWidth = 2 * k / 3;
    int32_t boundary = 0;
    for (int32_t x = blackWidth; x < w; x += k, ++boundary)
    {
        if (!HasBlackKey(boundary))
        {
            continue;
        }
        const bool down = IsKeyDown(WhiteKeyNote(boundary) + 1);
        dc.FillSolidRect(CRect{x, 0, x + blackWidth, h / 2}, down ? kKeyDownColour : 0x000000);
    }

    SkinInfo* skin = visual->GetSkin();
    if (skin == nullptr)
    {
        skin = PanelSkin();
    }
    CFont* font = skin ? skin->GetFont(L"tty") : nullptr;
    CFont* oldFont = font ? dc.SelectObject(font) : nullptr;
    dc.SetBkMode(OPAQUE);
    // The hold mark is green while hold is on and grey otherwise. It is drawn last so that no key
    // covers it.
    dc.SetTextColor(m_hold ? 0x00F000 : 0x646464);
    dc.TextOut(0, 0, L"T");
    if (font != nullptr)
    {
        dc.SelectObject(oldFont);
    }
}
