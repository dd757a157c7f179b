#pragma once

#include "catalogue/Module_Info.h"
#include "catalogue/PinDescription.h"
#include "gui/GuiPin.h"
#include "gui/PaintObject.h"
#include "gui/SkinBitmap.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A panel widget showing a skin image whose position (0 to 1) travels on GUI pins: knobs and
// animations (one frame per position), sliders (background and moving handle), buttons, step controls
// and bar graphs. It is the GUI object of the module "Image2".
class CMyBmpCtrl3 : public CPaintObject, public HasGuiPins
{
public:
    enum Pin : int32_t
    {
        kPosition,
        kFilename,
        kHint,
        kMenuItems,
        kMenuSelection,
        kMouseDownOut,
        kMouseDownIn,
        kFrameCountIn,
        kFrameCountOut,
        kPinCount,
    };
    static const PinDescription kPins[kPinCount];

    // Mouse responses of an image.
    static constexpr int32_t kNoMouse = -1;
    static constexpr int32_t kVertical = 0;
    static constexpr int32_t kClick = 2;
    static constexpr int32_t kRotary = 3;
    static constexpr int32_t kStep = 4;

    // A rotary drag step from `previous` to `now` inside a control of `size`: `turn` is the angle swept
    // around the centre (clockwise positive, weighted by the distance from it) and `vertical` the
    // vertical motion as far as it counts near the centre.
    struct RotaryMotion
    {
        double turn;
        double vertical;
    };
    static RotaryMotion MeasureRotary(CSize size, CPoint now, CPoint previous);
    // Whether a bitmap control with that mouse response uses a key-down of `key`: a button's space
    // bar, the arrows of the others that the mouse moves.
    static bool ResponseUsesKey(int32_t response, uint32_t key);

    // Both bitmap controls show their image at a drawn offset (a knob's frame, a slider handle's place
    // or a bar graph's lit height). The frame an offset shows:
    static int32_t FrameAtOffset(const CAnimBitmap* image, int32_t drawnOffset);
    // Stores a new offset; a change repaints the control.
    static void ReplaceDrawnOffset(CPaintObject& control, int32_t& drawnOffset, int32_t offset);
    // Draws the image with its top-left at `origin`; knobs and bar graphs blend in linear light when
    // `linearLight` is set.
    static void DrawAtOffset(const CAnimBitmap& image, CDC& dc, CPoint origin, int32_t drawnOffset,
                             bool linearLight);

    // Menu entries of "Menu Items" take command ids from here.
    static constexpr int32_t kFirstMenuCommand = 41301;
    static constexpr int32_t kLastMenuCommand = 42299;

    CMyBmpCtrl3();
    ~CMyBmpCtrl3() override;

    // Registration callbacks.
    static void GetModuleIdentity(ModuleIdentity* identity);
    static bool GetPinDescription(int32_t index, PinDescription* pin);
    // The pins of an image kind that adds its own after the image's.
    template<size_t N>
    static bool GetPinDescriptionWith(const PinDescription (&added)[N], int32_t index, PinDescription* pin)
    {
        return index >= kPinCount ? PinFromTable(added, index - kPinCount, pin)
                                  : GetPinDescription(index, pin);
    }
    static CVisualOb* CreateInstance(Module_Info* moduleType);

    virtual int32_t GetImageKind() const { return 0; }
    virtual CPoint GetDrawOrigin() const;

    std::wstring GetCaption() const override;
    bool WantsMouse() const override;
    void AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y) override;
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;
    void Show() override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    bool ContainsPoint(int32_t x, int32_t y) const override;
    void OnPaint(CDC& dc) override;
    void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
    void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
    bool WantsKey(uint32_t key, uint32_t character) const override;
    void KillFocus() override;

    // Held to 0 .. 1; while shown, the new position goes out on "Animation Position".
    void SetPosition(float position);
    float GetPosition() const { return m_position; }
    int32_t GetDrawnOffset() const { return m_drawnOffset; }
    // The frame of a knob or animation the drawn offset shows.
    int32_t GetShownFrame() const;
    void SetLatching(bool latching) { m_latching = latching ? 1 : 0; }
    const AnimBitmapPtr& GetImage() const { return m_image; }

    // The pins, for the module that owns the control and for tests.
    GuiPinIn<std::wstring>& FilenamePin() { return m_filename; }
    GuiPinIn<float>& PositionPin() { return m_positionPin; }
    GuiPinOut<bool>& MouseDownOutPin() { return m_mouseDownOut; }
    GuiPinOut<int32_t>& FrameCountOutPin() { return m_frameCountOut; }
    GuiPinIn<int32_t>& MenuSelectionPin() { return m_menuSelection; }

protected:
    int32_t ComputeDrawnOffset() const;
    void UpdateDrawnOffset();
    void LoadImageIfNeeded();
    void OnPositionPinChanged();
    void OnFilenamePinChanged();
    void StepToNextFrame();
    bool IsHorizontal() const { return m_image && m_image->m_mouseResponse != kVertical; }

    AnimBitmapPtr m_image;
    int32_t m_drawnOffset = 0;
    float m_rotaryAccumulator = 0.0f;
    int32_t m_latching = 0;
    float m_position = 0.0f;
    uint32_t m_keyHeld = 0; // the key whose press holds the control, as a press of the mouse would

    GuiPinIn<std::wstring> m_filename;
    GuiPinIn<float> m_positionPin;
    GuiPinOut<bool> m_mouseDownOut;
    GuiPinIn<bool> m_mouseDownIn;
    GuiPinOut<int32_t> m_frameCountOut;
    GuiPinIn<int32_t> m_frameCountIn;
    GuiPinIn<std::wstring> m_menuItems;
    GuiPinIn<int32_t> m_menuSelection;
    GuiPinIn<std::wstring> m_hint;
};

// The skin the panel controls take their images and fonts from.
class SkinInfo;
SkinInfo* PanelSkin();
