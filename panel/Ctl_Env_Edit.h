#pragma once

#include "modules/sources/ug_envelope_ms.h"
#include "panel/Ctl_SelfDrawing.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class IDocumentHost;
class PatchParameter_base;

// "Multistage Env": the envelope drawn as level against time. Breakpoints are dragged with the mouse or
// moved with the arrow keys; the view zooms and pans. Each drag step publishes the segment list the
// envelope's next note plays; on release the drawing is written back as the value text, pairs of
// "(time,level)" with "S" before the sustain point.
// The value text of each program is the module's patch parameter (the drawing parameter of its type), so
// programs, host chunks, program and bank files and projects carry it. Every program's drawing is
// published ahead, so the envelope plays the right one the moment the audio side changes programs.
// A sounding note keeps the drawing it began with; replaced drawings are freed at idle time once no note
// holds them.
class Ctl_Env_Edit : public Ctl_SelfDrawing
{
    DECLARE_SERIAL(Ctl_Env_Edit, Ctl_SelfDrawing, 1)

public:
    struct env_seg
    {
        float time = 0.0f;  // seconds from the gate
        float level = 0.0f; // -1 ... 1 (10 V)
    };

    static constexpr const wchar_t* kDefaultText = ug_envelope_ms::kDefaultDrawingText;
    static constexpr int32_t kDeleteSegment = 35057;
    static constexpr int32_t kInsertSegment = 35058;
    static constexpr int32_t kSustainSegment = 35059;
    static constexpr COLORREF kGridColour = 0x006400;
    static constexpr COLORREF kLineColour = 0x00FF00;
    static constexpr COLORREF kSelectedColour = 0xFFFFFF;

    enum IdleMode : int32_t
    {
        kIdleNone,
        kIdleZoomOut,
        kIdleZoomIn,
        kIdleScrollLeft,
        kIdleScrollRight,
    };

    Ctl_Env_Edit() : Ctl_Env_Edit(nullptr) {}
    explicit Ctl_Env_Edit(Module_Info* moduleType);
    ~Ctl_Env_Edit() override;

    void Serialize(CArchive& ar) override;
    // After the module's parameters exist: watches the containers above for program changes and restored
    // programs, and publishes every program's drawing.
    void Initialise(bool loadedFromFile) override;
    void OnMenuCommand(int32_t commandId) override;
    ug_base* CreateDspObject(IKvAudioMaster* engine) override;
    // "Ignore Program Change" chooses between one drawing and one per program.
    void OnPlugPropertyChanged(IPlug* plug) override;

    // The envelope text of each patch.
    void SetValueFromText(int32_t patch, const std::wstring& text) override;
    std::wstring GetValueText(int32_t patch) override;
    void OnValueChanged(bool fromSetter) override;
    bool OnIdle() override;

    void OnLButtonDown(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnKeyDown(CVisualOb* visual, uint32_t key, uint32_t repeat, uint32_t flags) override;
    // The editor closing mid-drag: the drag ends there, kept as if let go.
    void OnHide(CVisualOb* visual) override;
    bool WantsKey(uint32_t key) const override;
    bool TakesFocus() const override { return true; }
    // A selected breakpoint moves by the arrows.
    bool KeepsKeys() const override { return m_selected >= 0 && m_selected < int32_t(m_points.size()); }
    void OnPaint(CVisualOb* visual, CDC& dc) override;
    CSize GetPreferredSize() override { return {100, 50}; }

    // The breakpoints of the value text; the selection keeps its position in the list.
    void ParseText();
    void WriteText();
    // Hands the segment list being edited to the DSP side and tells it.
    void Publish();
    // Publishes the drawing of every program whose value text is not what its published list was made
    // from, and shows the current program's drawing when its text changed (a program change, a restored
    // chunk or file, copied programs).
    void FollowStoredDrawings();
    // The program whose drawing is shown and edited: 0 when the module keeps one drawing.
    int32_t DrawingProgram() const;
    bool KeepsOneDrawing() const;
    // The patch parameter that keeps the value texts; none outside a patch with a preset manager.
    PatchParameter_base* DrawingParameter() const;
    // The records the envelope reads for these breakpoints.
    std::unique_ptr<EnvelopeSegmentList> BuildSegments() const;
    static std::unique_ptr<EnvelopeSegmentList> SegmentsOf(const std::vector<env_seg>& points,
                                                           int32_t sustain);
    // The breakpoints of a value text: pairs up to the first damaged one.
    static void ReadPoints(const std::wstring& text, std::vector<env_seg>& points, int32_t& sustain);
    // The breakpoint whose 7 x 7 box holds (x, y) in a view w x h, or -1.
    int32_t HitTest(int32_t x, int32_t y, int32_t w, int32_t h) const;
    // Moves the selected breakpoint in time (between its neighbours) and level (held to -1 ... 1; the
    // last breakpoint stays at 0).
    void MoveSelected(float dt, float dl);
    void KeyMove(float dt, float dl);

    const std::vector<env_seg>& Points() const { return m_points; }
    int32_t GetSelected() const { return m_selected; }
    void SetSelected(int32_t index) { m_selected = index; }
    int32_t GetSustain() const { return m_sustain; }
    float GetSpan() const { return m_span; }
    float GetOffset() const { return m_offset; }
    int32_t GetIdleMode() const { return m_idleMode; }
    bool IsDragging() const { return m_dragging; }
    const std::shared_ptr<EnvelopeSegmentChannel>& Channel() const { return m_channel; }

private:
    // Hears the containers above: code 28 when their programs changed.
    class ProgramWatch : public Notifiable
    {
    public:
        explicit ProgramWatch(Ctl_Env_Edit& editor) : m_editor(editor) {}
        void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;

    private:
        Ctl_Env_Edit& m_editor;
    };

    void Redraw() { CDocOb::NotifyAll(kNotifyRedraw, 0); }
    // The drag ends: kept in the value text when it moved anything, and the host told once.
    void EndDrag(int32_t x, int32_t y);
    // Idle calls until the replaced drawings are freed, when some wait for their notes to end.
    void CollectLater();
    void RequestIdleCalls();
    int32_t ResolvePatch(int32_t patch) const;
    std::wstring StoredText(int32_t program) const;
    std::wstring StoredText(PatchParameter_base* parameter, int32_t program) const;
    void StoreText(int32_t program, const std::wstring& text);

    std::shared_ptr<EnvelopeSegmentChannel> m_channel;
    // Where idle calls were asked for, to withdraw them when this module goes.
    IDocumentHost* m_idleHost = nullptr;
    // The value text while the module has no drawing parameter.
    std::wstring m_ownText = kDefaultText;
    // The text each program's published list was made from; none once a drag published its own.
    std::vector<std::optional<std::wstring>> m_published;
    // What the breakpoints were read from.
    int32_t m_shownProgram = -1;
    std::wstring m_shownText;
    ProgramWatch m_programWatch{*this};
    std::vector<env_seg> m_points;
    int32_t m_selected = -1;
    int32_t m_sustain = -1;
    bool m_dragging = false;
    float m_span = 3.0f;
    float m_offset = 0.0f;
    int32_t m_idleMode = kIdleNone;
    int32_t m_lastX = 0;
    int32_t m_lastY = 0;
    // The drawing and the pointer where the drag began.
    std::vector<env_seg> m_pressPoints;
    float m_pressOffset = 0.0f;
    int32_t m_pressX = 0;
    int32_t m_pressY = 0;
    float m_step = 0.0f;
    int32_t m_width = 100;
    int32_t m_height = 50;
};

// Document factory of the "Multistage Env" type.
CUG* CreateEnvEditDocObject(Module_Info* moduleType);
