/*
 * Keeps an envelope as a text of (time,level) pairs, lets the user edit it as a curve with mouse
 * and keys, and hands it to the audio side as segment lists. The stored text, per program or one
 * for all programs, is the reference: ParseText turns it into the points that are drawn and
 * hit-tested, and WriteText turns edited points back into text. FollowStoredDrawings compares the
 * stored texts with those last published and sends what differs through the shared channel. A drag
 * bypasses the text and publishes its points directly, and is stored when it ends. Replaced lists
 * wait in the channel until idle calls free them.
 */
#include "panel/Ctl_Env_Edit.h"

#include "catalogue/IPlug.h"
#include "core/NumberText.h"
#include "core/TypedValue.h"
#include "document/CContainer.h"
#include "document/IKvDocument.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "platform/windows/Window.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "presets/UserEdit.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
// In the flags word of a Windows key message this bit is set when the key was already down, which
// is how OnKeyDown tells a repeat from a first press.
constexpr uint32_t kAutoRepeat = 0x4000;
constexpr uint32_t kTabKey = 0x09;
constexpr uint32_t kControlKey = 0x11;
constexpr uint32_t kLeftKey = 37;
constexpr uint32_t kUpKey = 38;
constexpr uint32_t kRightKey = 39;
constexpr uint32_t kDownKey = 40;
constexpr uint32_t kInsertKey = 0x2D;
constexpr uint32_t kDeleteKey = 0x2E;
constexpr uint32_t kSustainKey = 'S';
// The two factors are reciprocals, so one step out and one step in bring the span back to its
// value, apart from rounding.
constexpr float kZoomOut = 1.1f;
constexpr float kZoomIn = 0.9090909f;
// Upper limit for the time of the last point, which has no neighbour to its right to stop it.
constexpr float kNoNextTime = 999.0f;
constexpr int32_t kEdgeZone = 10;

// With Ctrl held a key is a shortcut, the host's (Ctrl+S saves its session); only Ctrl+Tab is the
// drawing's, selecting the previous breakpoint as Shift+Tab does.
bool IsOwnKey(uint32_t key)
{
    return key == kTabKey || !IsKeyDown(kControlKey);
}

// A number with `digits` significant digits in the general format, never in the process locale.
std::wstring General(double value, int digits)
{
    char buffer[48];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, digits);
    // to_chars writes no terminator, so the end of the text comes from result.ptr. The format is
    // that of printf's %g, which drops trailing zeros: 0.5 with six digits gives "0.5".
    return std::wstring(buffer, result.ptr);
}

void Line(CDC& dc, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    dc.MoveTo(x0, y0);
    dc.LineTo(x1, y1);
}

// A 7 x 7 outline from (left, top): the closed path covers every edge pixel although LineTo leaves
// out its last one.
void Square(CDC& dc, int32_t left, int32_t top)
{
    dc.MoveTo(left, top);
    dc.LineTo(left + 6, top);
    dc.LineTo(left + 6, top + 6);
    dc.LineTo(left, top + 6);
    dc.LineTo(left, top);
}

// The letter S in five strokes in a 7 x 7 box.
void LetterS(CDC& dc, int32_t left, int32_t top)
{
    dc.MoveTo(left + 6, top);
    dc.LineTo(left, top);
    dc.LineTo(left, top + 3);
    dc.LineTo(left + 6, top + 3);
    dc.LineTo(left + 6, top + 6);
    // LineTo leaves out its end pixel, so the last stroke aims one pixel further to cover the
    // box's left column.
    dc.LineTo(left - 1, top + 6);
}
} // namespace

// The channel is keyed by the CUG address of this object, and the destructor must release it with
// the same cast. Each entry of m_published starts without a text, which counts as "nothing
// published", so the first pass of FollowStoredDrawings publishes every program it looks at.
Ctl_Env_Edit::Ctl_Env_Edit(Module_Info* moduleType)
    : Ctl_SelfDrawing(moduleType), m_channel(EnvelopeSegmentChannels::Obtain(static_cast<const CUG*>(this))),
      m_published(size_t(EnvelopeSegmentChannel::kPrograms))
{
    SetDatatype(1);
    ParseText();
}

Ctl_Env_Edit::~Ctl_Env_Edit()
{
    // Ends the hold that OnLButtonDown takes, in case the module goes away in the middle of a
    // drag.
    UserEdit::LetGo(this);
    // The document has let go of this module already, so the host is the one remembered.
    if (m_idleHost != nullptr)
    {
        m_idleHost->RemoveIdleClient(this);
    }
    // A DSP object still holding the channel keeps it; the key is free for a new module.
    EnvelopeSegmentChannels::Release(static_cast<const CUG*>(this));
}

void Ctl_Env_Edit::Serialize(CArchive& ar)
{
    Ctl_SelfDrawing::Serialize(ar);
    ParseText();
}

void Ctl_Env_Edit::Initialise(bool loadedFromFile)
{
    Ctl_SelfDrawing::Initialise(loadedFromFile);
    // Program changes are told to the container of the preset manager, restored chunks and files to
    // the container that read them: one of those above.
    for (CContainer* c = GetParent(); c != nullptr; c = c->GetParent())
    {
        // Removing the watcher first keeps a single registration per container when Initialise
        // runs more than once.
        c->RemoveWatcher(&m_programWatch);
        c->AddWatcher(&m_programWatch);
    }
    // Brings m_shownProgram and m_shownText up to date, so the next call finds them equal to the
    // stored ones and goes on to publishing.
    ParseText();
    FollowStoredDrawings();
}

void Ctl_Env_Edit::ProgramWatch::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    Notifiable::OnNotify(source, code, arg);
    // The notice is not asked which program changed; FollowStoredDrawings finds that out by
    // comparing texts.
    if (code == kNotifyProgramsChanged)
    {
        m_editor.FollowStoredDrawings();
    }
}

ug_base* Ctl_Env_Edit::CreateDspObject(IKvAudioMaster* engine)
{
    ug_base* dsp = Ctl_SelfDrawing::CreateDspObject(engine);
    if (dsp != nullptr)
    {
        // Done before the object is returned, so the channel holds the stored drawings by the time
        // the engine gets it.
        FollowStoredDrawings();
    }
    return dsp;
}

void Ctl_Env_Edit::OnPlugPropertyChanged(IPlug* plug)
{
    Ctl_SelfDrawing::OnPlugPropertyChanged(plug);
    if (plug != nullptr && plug->GetName() == L"Ignore Program Change")
    {
        // Asks KeepsOneDrawing anew, so that the channel's single-drawing setting follows the
        // plug.
        FollowStoredDrawings();
    }
}

// Null when the patch manager is not a CPatchManager or has no such parameter. The text then lives
// in m_ownText, and KeepsOneDrawing answers true.
PatchParameter_base* Ctl_Env_Edit::DrawingParameter() const
{
    auto* manager = dynamic_cast<CPatchManager*>(GetPatchManager());
    return manager != nullptr
               ? manager->FindParameter(const_cast<Ctl_Env_Edit*>(this), ug_envelope_ms::kDrawingParameter)
               : nullptr;
}

bool Ctl_Env_Edit::KeepsOneDrawing() const
{
    if (GetPatchCount() <= 1)
    {
        return true;
    }
    const PatchParameter_base* parameter = DrawingParameter();
    return parameter == nullptr || parameter->IsSingleProgram();
}

int32_t Ctl_Env_Edit::DrawingProgram() const
{
    // The result indexes m_published and the channel, hence the clamp: a current patch below 0
    // gives program 0, one past the end gives the last.
    return KeepsOneDrawing() ? 0 : std::clamp(CurrentPatch(), 0, EnvelopeSegmentChannel::kPrograms - 1);
}

int32_t Ctl_Env_Edit::ResolvePatch(int32_t patch) const
{
    // A negative patch means the drawing in use now; with a single drawing, every patch number
    // leads to program 0.
    if (patch < 0 || KeepsOneDrawing())
    {
        return DrawingProgram();
    }
    return std::min(patch, EnvelopeSegmentChannel::kPrograms - 1);
}

std::wstring Ctl_Env_Edit::StoredText(int32_t program) const
{
    return StoredText(DrawingParameter(), program);
}

// Takes the parameter from the caller so that the loop in FollowStoredDrawings looks it up once.
// Without a parameter the program number plays no part.
std::wstring Ctl_Env_Edit::StoredText(PatchParameter_base* parameter, int32_t program) const
{
    return parameter != nullptr ? parameter->GetFieldAsWideText(FT_VALUE, 0, program) : m_ownText;
}

// Only writes the value. Points, screen and channel stay as they are until the caller runs
// OnValueChanged.
void Ctl_Env_Edit::StoreText(int32_t program, const std::wstring& text)
{
    PatchParameter_base* parameter = DrawingParameter();
    if (parameter == nullptr)
    {
        m_ownText = text;
        return;
    }
    const RawBytes bytes = WStringRawCopy(text);
    parameter->SetField(FT_VALUE, bytes.data(), int32_t(bytes.size()), 0, program);
}

void Ctl_Env_Edit::SetValueFromText(int32_t patch, const std::wstring& text)
{
    StoreText(ResolvePatch(patch), text);
    OnValueChanged(true);
}

std::wstring Ctl_Env_Edit::GetValueText(int32_t patch)
{
    return StoredText(ResolvePatch(patch));
}

void Ctl_Env_Edit::OnValueChanged(bool fromSetter)
{
    // The default goes in before ParseText reads the value, so an emptied drawing is shown with
    // the default points.
    if (StoredText(DrawingProgram()).empty())
    {
        StoreText(DrawingProgram(), kDefaultText);
    }
    ParseText();
    CControl::OnValueChanged(fromSetter);
    Redraw();
    // A new text (a program change, an edit written back) is what the envelope plays from now on.
    FollowStoredDrawings();
}

void Ctl_Env_Edit::FollowStoredDrawings()
{
    const int32_t program = DrawingProgram();
    // OnValueChanged parses the stored text, which makes both shown members match, and then calls
    // this method again. That nested call passes this test and does the publishing, so the outer
    // one can return.
    if (program != m_shownProgram || StoredText(program) != m_shownText)
    {
        // Shown, and given the default when it is empty; that comes back here.
        OnValueChanged(false);
        return;
    }
    PatchParameter_base* parameter = DrawingParameter();
    const bool single = KeepsOneDrawing();
    // The channel's old setting must be read before the next line overwrites it, or a switch
    // between single and per-program drawings would go unnoticed.
    bool changed = single != m_channel->IsSingleDrawing();
    m_channel->SetSingleDrawing(single);
    const int32_t count = single ? 1 : EnvelopeSegmentChannel::kPrograms;
    for (int32_t p = 0; p < count; ++p)
    {
        std::wstring text = StoredText(parameter, p);
        std::optional<std::wstring>& published = m_published[size_t(p)];
        // An entry without a text differs from one holding an empty text: the first means that the
        // channel's list matches no stored text, as after a drag's Publish, and forces a new one.
        if (published && *published == text)
        {
            continue;
        }
        std::vector<env_seg> points;
        int32_t sustain = -1;
        // An empty value is the default drawing, also in a program not shown yet.
        ReadPoints(text.empty() ? std::wstring(kDefaultText) : text, points, sustain);
        m_channel->Publish(p, SegmentsOf(points, sustain));
        published = std::move(text);
        changed = true;
    }
    // One notice covers all programs published in the loop.
    if (changed)
    {
        SendNotify(ug_envelope_ms::kNotifySegmentsEdited, 0);
        CollectLater();
    }
}

// Reads pairs from the front, cutting each off once read. "(0.1,1)S(0.5,0.3)(1,0)" gives three
// points and sustain 1, because one point was already in the list when the S was met. With several
// S marks the last one counts, and without one sustain stays -1. Pairs read before a damaged one
// are kept.
void Ctl_Env_Edit::ReadPoints(const std::wstring& source, std::vector<env_seg>& points, int32_t& sustain)
{
    points.clear();
    sustain = -1;
    std::wstring text = source;
    while (!text.empty())
    {
        const size_t open = text.find(L'(');
        const size_t comma = text.find(L',');
        const size_t close = text.find(L')');
        if (close == std::wstring::npos || close == 0)
        {
            break;
        }
        // A damaged pair ends the list rather than reading past it.
        if (open == std::wstring::npos || comma == std::wstring::npos || !(open < comma && comma < close))
        {
            break;
        }
        env_seg point;
        point.time = float(StringToDouble(text.substr(open + 1, comma - open - 1)));
        point.level = float(StringToDouble(text.substr(comma + 1, close - comma - 1)));
        if (text[0] == L'S')
        {
            // Must come before push_back: the size of the list is still the index this point is
            // about to get.
            sustain = int32_t(points.size());
        }
        points.push_back(point);
        text.erase(0, close + 1);
    }
}

// Replaces the points on screen with the stored ones, so an edit not yet written is dropped. It
// does not publish.
void Ctl_Env_Edit::ParseText()
{
    m_shownProgram = DrawingProgram();
    m_shownText = StoredText(m_shownProgram);
    ReadPoints(m_shownText, m_points, m_sustain);
    // The selection keeps its position in the list.
    if (m_selected >= int32_t(m_points.size()))
    {
        m_selected = -1;
    }
}

void Ctl_Env_Edit::WriteText()
{
    std::wstring text;
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        if (int32_t(i) == m_sustain)
        {
            text += L'S';
        }
        // Six digits are kept, so a time of 0.12345678 is written as 0.123457. Both ways out of
        // this method parse the text again, which leaves m_points holding exactly what the text
        // says.
        text += L'(' + General(m_points[i].time, 6) + L',' + General(m_points[i].level, 6) + L')';
    }
    if (text == StoredText(DrawingProgram()))
    {
        // Nothing the text keeps changed: the host hears of no edit, and the drawing is the stored one.
        ParseText();
        Redraw();
        // The moves of a drag cleared the published text, so this puts the stored drawing back
        // into the channel; after other edits it finds nothing to send.
        FollowStoredDrawings();
        return;
    }
    SetValueFromText(DrawingProgram(), text);
}

std::unique_ptr<EnvelopeSegmentList> Ctl_Env_Edit::SegmentsOf(const std::vector<env_seg>& points,
                                                              int32_t sustain)
{
    std::vector<EnvelopePoint> list;
    list.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i)
    {
        // A sustain of -1 equals no index, so no point gets the mark.
        list.push_back({double(points[i].time), points[i].level, int32_t(i) == sustain});
    }
    return EnvelopeSegmentList::FromPoints(list);
}

std::unique_ptr<EnvelopeSegmentList> Ctl_Env_Edit::BuildSegments() const
{
    return SegmentsOf(m_points, m_sustain);
}

// Sends the points as they are on screen without storing them, which lets a drag be heard on each
// move while the host sees one change at the end.
void Ctl_Env_Edit::Publish()
{
    // The channel keeps the newest versions and frees older ones once the audio side let them go.
    const int32_t program = DrawingProgram();
    m_channel->SetSingleDrawing(KeepsOneDrawing());
    m_channel->Publish(program, BuildSegments());
    // The list no longer matches a stored text: the text written on release is published again.
    m_published[size_t(program)].reset();
    SendNotify(ug_envelope_ms::kNotifySegmentsEdited, 0);
    CollectLater();
}

void Ctl_Env_Edit::CollectLater()
{
    if (m_channel->Retired() != 0)
    {
        RequestIdleCalls();
    }
}

void Ctl_Env_Edit::RequestIdleCalls()
{
    if (IKvDocument* document = GetDocument())
    {
        // Remembered while the document can still be reached, because the destructor needs the
        // host after the document has let go.
        m_idleHost = document->GetHost();
    }
    RequestIdle();
}

int32_t Ctl_Env_Edit::HitTest(int32_t x, int32_t y, int32_t w, int32_t h) const
{
    if (w <= 0 || m_span <= 0.0f)
    {
        return -1;
    }
    const double scale = double(w) / m_span;
    // m_offset is a time, added to each point's time when drawing, so taking it off the mouse
    // position allows a comparison with unshifted times. With width 400, span 2 and height 200, a
    // point at time 0.5 and level 0.5 is centred on (100, 50) and is hit from 97 to 103 across and
    // 47 to 53 down. Where squares overlap the lowest index wins.
    const double px = x - m_offset * scale;
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        const int32_t left = int32_t(m_points[i].time * scale) - 3;
        const int32_t top = int32_t(h / 2.0 - m_points[i].level * h / 2.0) - 3;
        if (px >= left && px < left + 7 && y >= top && y < top + 7)
        {
            return int32_t(i);
        }
    }
    return -1;
}

// dl counts downwards, as screen coordinates do, and is therefore subtracted from the level.
void Ctl_Env_Edit::MoveSelected(float dt, float dl)
{
    if (m_selected < 0 || m_selected >= int32_t(m_points.size()))
    {
        return;
    }
    const size_t i = size_t(m_selected);
    env_seg& point = m_points[i];
    const float next = i + 1 < m_points.size() ? m_points[i + 1].time : kNoNextTime;
    const float previous = i > 0 ? m_points[i - 1].time : 0.0f;
    // A point may meet its neighbours but not pass them: at 0.9, moved by 0.3 with the next point
    // at 1.0, it stops at 1.0. The first point stops at 0.
    point.time = std::max(std::min(point.time + dt, next), previous);
    // The last point is held at level 0, so a move changes only its time.
    point.level = i + 1 == m_points.size() ? 0.0f : std::clamp(point.level - dl, -1.0f, 1.0f);
}

void Ctl_Env_Edit::KeyMove(float dt, float dl)
{
    // m_selected must be a valid index here; OnKeyDown checks it before calling.
    const env_seg before = m_points[size_t(m_selected)];
    MoveSelected(dt, dl);
    const env_seg& after = m_points[size_t(m_selected)];
    if (after.time == before.time && after.level == before.level)
    {
        return;
    }
    // A key is a whole edit, as a drag let go is: it plays, is stored and the host hears of it.
    const UserEdit::Scope edit;
    WriteText();
}

void Ctl_Env_Edit::OnMenuCommand(int32_t commandId)
{
    const int32_t count = int32_t(m_points.size());
    const bool selected = m_selected >= 0 && m_selected < count;
    switch (commandId)
    {
        case kDeleteSegment:
            // The last point cannot be deleted, so this command never empties the list.
            if (!selected || m_selected == count - 1)
            {
                return;
            }
            m_points.erase(m_points.begin() + m_selected);
            // m_sustain is an index and has to follow the erase: with sustain on 3, deleting 1
            // moves it to 2, and deleting 3 itself clears it.
            if (m_sustain == m_selected)
            {
                m_sustain = -1;
            }
            else if (m_sustain > m_selected)
            {
                --m_sustain;
            }
            m_selected = -1;
            break;
        case kInsertSegment:
        {
            if (!selected)
            {
                return;
            }
            env_seg point;
            if (m_selected > 0)
            {
                const env_seg& a = m_points[size_t(m_selected - 1)];
                const env_seg& b = m_points[size_t(m_selected)];
                // The new point lies halfway to the previous one: between (0.2, 1.0) and (0.6,
                // 0.5) it becomes (0.4, 0.75).
                point = {(a.time + b.time) / 2.0f, (a.level + b.level) / 2.0f};
            }
            m_points.insert(m_points.begin() + m_selected, point);
            // The new point takes the selected index and pushes the rest up by one. Sustain and
            // selection shift with it and so stay on the points they were on.
            if (m_sustain >= m_selected)
            {
                ++m_sustain;
            }
            ++m_selected;
            break;
        }
        case kSustainSegment:
            if (!selected)
            {
                return;
            }
            m_sustain = m_sustain == m_selected ? -1 : m_selected;
            break;
        default:
            Ctl_SelfDrawing::OnMenuCommand(commandId);
            return;
    }
    // The edit is kept in the value text, which publishes it and redraws; the host hears of it.
    const UserEdit::Scope edit;
    WriteText();
}

void Ctl_Env_Edit::OnLButtonDown(CVisualOb* visual, uint32_t /*flags*/, int32_t x, int32_t y)
{
    const CRect client = visual->GetClientRect();
    // Kept at 1 or more because the mouse code divides by these sizes.
    m_width = std::max<int32_t>(client.Width(), 1);
    m_height = std::max<int32_t>(client.Height(), 1);
    visual->SetCapture();
    m_idleMode = kIdleNone;
    m_lastX = x;
    m_lastY = y;
    m_dragging = false;
    const int32_t hit = HitTest(x, y, m_width, m_height);
    if (hit >= 0)
    {
        if (hit != m_selected)
        {
            m_selected = hit;
            Redraw();
        }
        m_dragging = true;
        // The time that five pixels cover, used for each idle step of edge scrolling: span 2 over
        // 400 pixels gives 0.025.
        m_step = m_span * 5.0f / float(m_width);
        // The drag is one change of the drawing, told to the host when it is let go.
        UserEdit::Take(this);
        // The state at the press lets EndDrag tell a real change from a click or a drag brought
        // back to its start.
        m_pressPoints = m_points;
        m_pressOffset = m_offset;
        m_pressX = x;
        m_pressY = y;
        // Returning here gives a point precedence over a zoom button it lies on.
        return;
    }
    if (y <= 11 && x > m_width - 24)
    {
        // A larger span shows more time in the same width. The first step is taken at once, and
        // OnIdle repeats it until the button is released.
        if (x > m_width - 12)
        {
            m_span *= kZoomOut;
            m_idleMode = kIdleZoomOut;
        }
        else
        {
            m_span *= kZoomIn;
            m_idleMode = kIdleZoomIn;
        }
        Redraw();
        RequestIdleCalls();
    }
}

void Ctl_Env_Edit::OnMouseMove(CVisualOb* visual, uint32_t /*flags*/, int32_t x, int32_t y)
{
    if (CVisualOb::GetCapture() != visual)
    {
        return;
    }
    const float w = float(m_width);
    if (!m_dragging)
    {
        // Time 0 never leaves the left edge by more than 10 pixels.
        m_offset = std::min(m_offset + float(x - m_lastX) * m_span / w, m_span * 10.0f / w);
        m_lastX = x;
        m_lastY = y;
        Redraw();
        return;
    }
    // Scrolling starts when the pointer crosses into the edge zone, so a point taken inside the
    // zone does not scroll until the pointer has left it and come back.
    if (x < kEdgeZone && m_lastX > kEdgeZone - 1)
    {
        m_idleMode = kIdleScrollLeft;
        RequestIdleCalls();
    }
    else if (x > m_width - kEdgeZone && m_lastX < m_width - (kEdgeZone - 1))
    {
        m_idleMode = kIdleScrollRight;
        RequestIdleCalls();
    }
    else if (x > kEdgeZone && x < m_width - (kEdgeZone - 1))
    {
        m_idleMode = kIdleNone;
    }
    if (m_selected >= 0 && m_selected < int32_t(m_points.size()))
    {
        // The time comes from the pointer's absolute position, so a point stopped by a neighbour
        // is under the pointer again when it returns. The level moves by the distance since the
        // last event: with a height of 200, ten pixels down lower it by 0.1.
        MoveSelected(float(x) * m_span / w - m_offset - m_points[size_t(m_selected)].time,
                     float(y - m_lastY) / (float(m_height) / 2.0f));
    }
    Redraw();
    m_lastX = x;
    m_lastY = y;
    Publish();
}

void Ctl_Env_Edit::OnLButtonUp(CVisualOb* /*visual*/, uint32_t /*flags*/, int32_t x, int32_t y)
{
    m_idleMode = kIdleNone;
    // Idle calls go on while replaced drawings wait to be freed.
    if (m_channel->Retired() == 0)
    {
        // Has to come before EndDrag, which may publish and ask for idle calls again to free what
        // it replaced; cancelling afterwards would drop that request.
        CancelIdle();
    }
    EndDrag(x, y);
}

void Ctl_Env_Edit::OnHide(CVisualOb* /*visual*/)
{
    m_idleMode = kIdleNone;
    // Ends the drag at the last known position, as if the button had been released there.
    EndDrag(m_lastX, m_lastY);
}

void Ctl_Env_Edit::EndDrag(int32_t x, int32_t y)
{
    if (m_dragging)
    {
        m_dragging = false;
        // Let go where it was taken: the drawing is what it was, not the nearest pixel's times.
        if (x == m_pressX && y == m_pressY && m_offset == m_pressOffset &&
            m_pressPoints.size() == m_points.size())
        {
            m_points = m_pressPoints;
        }
        Redraw();
        const bool same = std::equal(
            m_points.begin(), m_points.end(), m_pressPoints.begin(), m_pressPoints.end(),
            [](const env_seg& a, const env_seg& b) { return a.time == b.time && a.level == b.level; });
        if (same)
        {
            // The stored text plays again in place of what the moves published.
            ParseText();
            FollowStoredDrawings();
        }
        else
        {
            const UserEdit::Scope edit;
            WriteText();
        }
    }
    // Comes last, so the text is written while the hold taken at the press still stands. Without a
    // drag it is all that happens here.
    UserEdit::LetGo(this);
}

bool Ctl_Env_Edit::OnIdle()
{
    // Holders let go without telling the GUI side: replaced drawings are freed here once the notes
    // that played them have ended.
    m_channel->CollectRetired();
    const bool collecting = m_channel->Retired() != 0;
    const bool haveSelection = m_selected >= 0 && m_selected < int32_t(m_points.size());
    switch (m_idleMode)
    {
        case kIdleZoomOut:
            m_span *= kZoomOut;
            break;
        case kIdleZoomIn:
            m_span *= kZoomIn;
            break;
        case kIdleScrollLeft:
            if (haveSelection)
            {
                env_seg& point = m_points[size_t(m_selected)];
                const float previous = m_selected > 0 ? m_points[size_t(m_selected - 1)].time : 0.0f;
                // The step is cut short at the previous point: from 1.0 with step 0.025 and a
                // neighbour at 0.99, a is -0.01. Taking a off the offset and adding it to the time
                // leaves the point at the same place on screen while the rest of the curve slides
                // past.
                const float a = std::max(previous, point.time - m_step) - point.time;
                if (a < 0.0f)
                {
                    m_offset -= a;
                    point.time += a;
                }
            }
            break;
        case kIdleScrollRight:
            if (haveSelection)
            {
                env_seg& point = m_points[size_t(m_selected)];
                const float next = size_t(m_selected) + 1 < m_points.size()
                                       ? m_points[size_t(m_selected) + 1].time
                                       : kNoNextTime;
                const float a = std::min(next, point.time + m_step) - point.time;
                if (a > 0.0f)
                {
                    m_offset -= a;
                    point.time += a;
                }
            }
            break;
        default:
            // With no zoom or scroll running, idle calls are needed only as long as replaced lists
            // wait to be freed.
            return collecting;
    }
    Redraw();
    return true;
}

bool Ctl_Env_Edit::WantsKey(uint32_t key) const
{
    // Without a selected point no key is claimed. OnKeyDown repeats these conditions and also
    // ignores auto-repeat.
    if (m_selected < 0 || m_selected >= int32_t(m_points.size()) || !IsOwnKey(key))
    {
        return false;
    }
    switch (key)
    {
        case kTabKey:
        case kLeftKey:
        case kRightKey:
        case kUpKey:
        case kDownKey:
        case kInsertKey:
        case kDeleteKey:
        case kSustainKey:
            return true;
        default:
            return false;
    }
}

void Ctl_Env_Edit::OnKeyDown(CVisualOb* visual, uint32_t key, uint32_t /*repeat*/, uint32_t flags)
{
    if ((flags & kAutoRepeat) != 0 || m_selected < 0 || m_selected >= int32_t(m_points.size()) ||
        !IsOwnKey(key))
    {
        return;
    }
    const CRect client = visual->GetClientRect();
    const float w = float(std::max<int32_t>(client.Width(), 1));
    // A height of at least 2 keeps the half at 1 or more for the divisions below.
    const float halfHeight = float(std::max<int32_t>(client.Height(), 2)) / 2.0f;
    switch (key)
    {
        case kTabKey:
            // Stepping stops at the first and last point and does not wrap round.
            if (IsKeyDown(VK_SHIFT) || IsKeyDown(kControlKey))
            {
                if (m_selected > 0)
                {
                    --m_selected;
                }
            }
            else if (m_selected + 1 < int32_t(m_points.size()))
            {
                ++m_selected;
            }
            break;
        case kLeftKey:
            // An arrow key moves the point by one pixel's worth: with span 2 and width 400 that is
            // 0.005 in time.
            KeyMove(-m_span / w, 0.0f);
            return;
        case kRightKey:
            KeyMove(m_span / w, 0.0f);
            return;
        case kUpKey:
            KeyMove(0.0f, -1.0f / halfHeight);
            return;
        case kDownKey:
            KeyMove(0.0f, 1.0f / halfHeight);
            return;
        // Right-clicks on a drawn area go to its parent, so the segment commands are on keys.
        case kInsertKey:
            OnMenuCommand(kInsertSegment);
            return;
        case kDeleteKey:
            OnMenuCommand(kDeleteSegment);
            return;
        case kSustainKey:
            OnMenuCommand(kSustainSegment);
            return;
        default:
            return;
    }
    Redraw();
}

void Ctl_Env_Edit::OnPaint(CVisualOb* visual, CDC& dc)
{
    const CRect client = visual->GetClientRect();
    const int32_t w = client.Width();
    const int32_t h = client.Height();
    if (w <= 0 || h <= 0 || m_span <= 0.0f)
    {
        return;
    }
    m_width = w;
    m_height = h;
    const double scale = double(w) / m_span;
    const int32_t middle = h / 2;
    dc.FillSolidRect(CRect{0, 0, w, h}, 0x000000);

    SkinInfo* skin = visual->GetSkin();
    if (skin == nullptr)
    {
        skin = PanelSkin();
    }
    CFont* font = skin ? skin->GetFont(L"tty") : nullptr;
    CFont* oldFont = font ? dc.SelectObject(font) : nullptr;
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(kLineColour);
    const int32_t th = dc.GetTextExtent(L"0").cy;

    CPen grid(PS_SOLID, 1, kGridColour);
    CPen* oldPen = dc.SelectObject(&grid);
    Line(dc, 0, middle, w, middle);
    Line(dc, w / 2, 0, w / 2, h);

    // Time ticks along the centre line, finer when a second is wide.
    const bool fine = scale > 400.0;
    const double spacing = fine ? 0.01 : 0.1;
    const int digits = fine ? 4 : 3;
    const double tickPixels = spacing * scale;
    // Labels go on every tick or on multiples of five ticks, so that they do not crowd. At 200
    // pixels per second ticks are 20 apart: int(2.5) + 3 is 5, divided by 5 is 1, so every fifth
    // is labelled. At 300 the ticks are 30 apart, the division gives 0, and max labels each one.
    const int32_t every = std::max(1, 5 * ((int32_t(50.0 / tickPixels) + 3) / 5));
    for (int32_t n = 0;; ++n)
    {
        const double x = (m_offset + n * spacing) * scale;
        // Ticks start at time 0 even when that lies left of the view; the limit on n bounds the
        // loop when they are very dense.
        if (x >= w || n > 100000)
        {
            break;
        }
        const int32_t s = n % 10 == 0 ? 4 : 2;
        Line(dc, int32_t(x), middle - s, int32_t(x), middle + s + 1);
        if (n % every == 0)
        {
            dc.TextOut(int32_t(x), middle - s - th, General(n * spacing, digits));
        }
    }
    for (int32_t v : {-10, -5, 0, 5, 10})
    {
        // Levels from -1 to 1 are labelled -10 to 10: with height 200, label 5 stands at 50, where
        // a point of level 0.5 is drawn.
        dc.TextOut(w / 2 + 2, int32_t(middle - v * h / 20.0 - th / 2), General(v, 3));
    }

    CPen green(PS_SOLID, 1, kLineColour);
    CPen white(PS_SOLID, 1, kSelectedColour);
    // The curve starts at time 0 and level 0, so the first line leads from there to the first
    // point.
    int32_t fromX = int32_t(m_offset * scale);
    int32_t fromY = middle;
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        const int32_t x = int32_t((m_points[i].time + m_offset) * scale);
        const int32_t y = int32_t(h / 2.0 - m_points[i].level * h / 2.0);
        dc.SelectObject(int32_t(i) == m_selected ? &white : &green);
        Line(dc, fromX, fromY, x, y);
        Square(dc, x - 3, y - 3);
        if (int32_t(i) == m_sustain)
        {
            // The S stands above its square, or below when it would leave the top: a point at y 12
            // gets it at 1, a point at y 9 at 14.
            const int32_t top = y - 3 < 7 ? y - 3 + 8 : y - 3 - 8;
            LetterS(dc, x - 3, top);
        }
        fromX = x;
        fromY = y;
    }

    // Zoom buttons: in on the left half, out on the right.
    const int32_t bx = w - 25;
    dc.SelectObject(&grid);
    dc.FillSolidRect(CRect{bx, 1, bx + 24, 12}, 0x303030);
    dc.SelectObject(&green);
    Square(dc, bx + 2, 3);
    Square(dc, bx + 14, 3);
    Line(dc, bx + 3, 6, bx + 8, 6);
    Line(dc, bx + 5, 4, bx + 5, 9);
    Line(dc, bx + 15, 6, bx + 20, 6);
    // The pens are locals, and GDI does not delete an object that is still selected, so the old
    // pen goes back before they are destroyed.
    dc.SelectObject(oldPen);
    if (font != nullptr)
    {
        dc.SelectObject(oldFont);
    }
}

CUG* CreateEnvEditDocObject(Module_Info* moduleType)
{
    return new Ctl_Env_Edit(moduleType);
}
