#pragma once

#include "gui/generic_parameter.h"
#include "gui/variable.h"
#include "modules/samples_io/ug_wave_shaper.h"
#include "panel/Ctl_SelfDrawing.h"

#include <cstdint>
#include <string>

// "WaveShaper" on the panel: eleven breakpoints joined by lines over a volt grid. Dragging a point
// rewrites the module's "shape" text, a list of "(x,y)" pairs in volts, which is what is stored and
// what the DSP side reads; the points are rebuilt from that text whenever it changes.
class Ctl_WaveShape : public Ctl_SelfDrawing2
{
    DECLARE_SERIAL(Ctl_WaveShape, Ctl_SelfDrawing2, 1)

public:
    static constexpr int32_t kPointCount = kWaveShaperPointCount;
    // Records before this file version hold no panel rectangle.
    static constexpr int32_t kFirstVersionWithRect = 95271;
    static constexpr COLORREF kGridColour = 0x006400;
    static constexpr COLORREF kCurveColour = 0x00FF00;

    Ctl_WaveShape() : Ctl_WaveShape(nullptr) {}
    explicit Ctl_WaveShape(Module_Info* moduleType);
    ~Ctl_WaveShape() override;

    void ReadOwnRecord(CArchive& ar) override;
    // The "shape" plug gets its storage before the plugs are initialised; the points follow its text.
    void Initialise(bool loadedFromFile) override;
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
    void OnFeatureChanged(generic_feature* variable) override;
    void OnControlValueChanged(generic_control* control) override;

    void OnLButtonDown(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnPaint(CVisualOb* visual, CDC& dc) override;
    // The editor closing mid-drag: the drag ends there.
    void OnHide(CVisualOb* visual) override;

    // The points as "(x,y)" pairs in volts with one decimal, in index order.
    static std::wstring ShapeText(const WaveShaperPoint (&points)[kPointCount]);

    const WaveShaperPoint& Point(int32_t index) const { return m_points[index]; }
    int32_t GetSelected() const { return m_selected; }
    // The "shape" plug's text; empty without the plug.
    std::wstring GetShapeText() const;
    void SetShapeText(const std::wstring& text);

protected:
    // The grid, its ticks and volt labels; scale 1 fills the area.
    void DrawAxes(CDC& dc, SkinInfo* skin, int32_t w, int32_t h, double scale);
    void ReadPoints();
    void Redraw() { NotifyAll(kNotifyRedraw, 0); }
    // After the "shape" text changed, from anywhere, and the points were read from it.
    virtual void OnShapeTextChanged() {}
    // The typed value behind the "shape" plug, or null.
    variable_base<std::wstring, MetaData_filename>* ShapeValue() const;

    WaveShaperPoint m_points[kPointCount] = {};
    int32_t m_selected = -1;

private:
    // Where the drag took the selected point: the pointer, and the point as it was.
    CPoint m_pointer{0, 0};
    WaveShaperPoint m_taken{};
    control_addin<std::wstring, MetaData_filename> m_follower{this};
    bool m_writing = false;
};

// "WaveShaper2" on the panel: the plot of a formula in x kept in the "shape" text, with the formula in
// a label under the graph that opens an edit box.
class Ctl_WaveShape2 : public Ctl_WaveShape
{
    DECLARE_SERIAL(Ctl_WaveShape2, Ctl_WaveShape, 1)

public:
    static constexpr double kScale = 0.95;

    Ctl_WaveShape2() : Ctl_WaveShape2(nullptr) {}
    explicit Ctl_WaveShape2(Module_Info* moduleType);
    ~Ctl_WaveShape2() override;

    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
    bool ShowTitleOnPanel() override { return true; }
    // The formula has no points to drag: a press only selects the area, so that it cannot replace the
    // formula with a list of points.
    void OnLButtonDown(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnPaint(CVisualOb* visual, CDC& dc) override;

    // The formula's output volts at the input volts; 0 where it gives no number.
    static double FormulaValue(const std::wstring& formula, double inputVolts);

    // The "shape" text as the edit box sees it.
    generic_parameter& FormulaParameter() { return m_formula; }

protected:
    void OnShapeTextChanged() override { m_formula.NotifyValueChanged(); }

private:
    class Formula : public generic_parameter
    {
    public:
        explicit Formula(Ctl_WaveShape2& owner) : m_owner(owner) {}
        bool KeepsPerPatchValues() override { return false; }
        std::wstring GetValueText() override { return m_owner.GetShapeText(); }
        void SetValueFromText(const std::wstring& text) override { m_owner.SetShapeText(text); }
        std::wstring GetName() override { return m_owner.GetTitle(); }
        void SetName(const std::wstring& /*name*/) override {}
        int32_t GetDatatype() override { return 1; }
        std::wstring GetEnumList() override { return {}; }
        std::wstring GetHint() override { return {}; }

    private:
        Ctl_WaveShape2& m_owner;
    };

    Formula m_formula{*this};
};

// Document factories of the "WaveShaper" and "WaveShaper2" types.
CUG* CreateWaveShapeDocObject(Module_Info* moduleType);
CUG* CreateWaveShape2DocObject(Module_Info* moduleType);
