#pragma once

#include "panel/Ctl_SelfDrawing.h"

#include <array>
#include <cstdint>

// The older keyboard class: it loads and shows an empty area.
class Ctl_Keyboard : public Ctl_SelfDrawing
{
    DECLARE_SERIAL(Ctl_Keyboard, Ctl_SelfDrawing, 1)

public:
    Ctl_Keyboard() : Ctl_Keyboard(nullptr) {}
    explicit Ctl_Keyboard(Module_Info* moduleType) : Ctl_SelfDrawing(moduleType) { SetDatatype(0); }
};

// "KeyBoard": a piano keyboard drawn in its own child window. Clicks, drags and computer keys send
// note-on (3, note) and note-off (4, note) notifications to the DSP side; in hold mode keys latch until
// they are hit again. Key states are not stored.
class Ctl_Keyboard2 : public Ctl_SelfDrawing2
{
    DECLARE_SERIAL(Ctl_Keyboard2, Ctl_SelfDrawing2, 1)

public:
    static constexpr int32_t kNoteOn = 3;
    static constexpr int32_t kNoteOff = 4;
    static constexpr int32_t kLowestNote = 36;
    static constexpr int32_t kHoldBox = 11;
    static constexpr COLORREF kKeyDownColour = 0x0000FF;

    Ctl_Keyboard2() : Ctl_Keyboard2(nullptr) {}
    explicit Ctl_Keyboard2(Module_Info* moduleType) : Ctl_SelfDrawing2(moduleType) {}

    // Width of a white key in a keyboard `width` pixels wide.
    static int32_t KeyPitch(int32_t width) { return width / 50 + 4; }
    // The note under (x, y) of a keyboard of that size, 0 ... 127.
    static int32_t NoteAt(int32_t width, int32_t height, int32_t x, int32_t y);
    // The note a computer key plays, or -1.
    static int32_t NoteForKey(uint32_t key);

    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
    bool ShowTitleOnPanel() override { return true; }
    // The DSP side is gone: keys come up without note-offs.
    void ForgetDspObject() override;

    void OnLButtonDown(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnKeyDown(CVisualOb* visual, uint32_t key, uint32_t repeat, uint32_t flags) override;
    bool WantsKey(uint32_t key) const override;
    void OnKeyUp(CVisualOb* visual, uint32_t key, uint32_t repeat, uint32_t flags) override;
    // A click on it brings its editor the keyboard, also in hosts that keep the X keyboard on a
    // window of their own: its letters then play, and the keys it does not play go on to the host.
    bool TakesFocus() const override { return true; }
    bool KeepsKeys() const override { return true; }
    void OnPaint(CVisualOb* visual, CDC& dc) override;
    // Keys typed while any panel object has the focus reach the keyboard.
    void OnVisualCreated(CVisualOb* visual) override;
    CSize GetPreferredSize() override { return {120, 19}; }

    bool IsHold() const { return m_hold; }
    bool IsKeyDown(int32_t note) const { return note >= 0 && note < 128 && m_keys[size_t(note)]; }
    int32_t GetLastKey() const { return m_lastKey; }

private:
    void Press(int32_t note);
    void Release(int32_t note);
    void Hit(int32_t note);
    void Redraw() { NotifyAll(kNotifyRedraw, 0); }

    bool m_hold = false;
    int32_t m_lastKey = -1;
    std::array<bool, 128> m_keys{};
};
