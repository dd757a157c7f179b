#include "hosting/ControlClient_automation2.h"

#include "core/Datatype.h"
#include "core/EnumList.h"
#include "core/TypedValue.h"
#include "gui/PaintObject.h"
#include "gui/variable.h"
#include "hosting/parameter_vst.h"
#include "hosting/ui_automation_converters.h"
#include "panel/CMyBrowseButton2.h"
#include "panel/EntryEditors.h"
#include "platform/gfx/Gdi.h"
#include "platform/windows/PopupMenuWindow.h"
#include "platform/windows/Window.h"
#include "presets/GuiPatchAutomator.h"

#include <algorithm>
#include <cmath>
#include <map>

const ControlClient_automation2::Column ControlClient_automation2::kColumns[kColumnCount] = {
    {180, 1, L"Path"},     {12, 3, nullptr},    {160, 3, L"Label"}, {40, 3, nullptr},
    {80, 3, L"Value"},     {80, 1, L"Lo"},      {80, 1, L"Hi"},     {100, 3, L"Controller"},
    {80, 1, L"Ignore PC"}, {60, 1, L"Private"}, {0, 3, nullptr},    {0, 3, nullptr},
    {0, 3, nullptr},       {0, 3, nullptr},     {0, 3, nullptr},    {0, 3, nullptr},
};

namespace
{
constexpr COLORREF kText = RGB(0, 0, 0);

CFont& TableFont()
{
    static CFont font;
    if (!font.IsCreated())
    {
        font.CreateFont(-12, 400, false, false, L"Arial");
    }
    return font;
}

// One line of text in a cell, clipped to it, two pixels in from its left.
void DrawCellText(CDC& dc, CRect r, const std::wstring& text)
{
    CFont* before = dc.SelectObject(&TableFont());
    dc.SetTextColor(kText);
    dc.SetBkMode(TRANSPARENT);
    const int saved = dc.SaveDC();
    dc.IntersectClipRect(r);
    r.left += 2;
    dc.DrawText(text, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    dc.RestoreDC(saved);
    dc.SelectObject(before);
}

// A cell is one row high less the row gap; the table gives it its column's width.
CSize MeasureCell(CVisualOb& cell)
{
    const int32_t height = ControlClient_automation2::kRowHeight - ControlClient_automation2::kRowGap;
    return cell.ClampMeasuredSize(10, height, 10, height, 10, height);
}

// A text cell bound to a text value.
class TableText : public CPaintObject, public control_std<std::wstring, MetaData_none>
{
public:
    explicit TableText(bool heading = false) : m_heading(heading)
    {
        SetFlags(kVisOwnedByParent | kVisFillWidth, true);
    }
    void OnValueChanged() override { Invalidate(false); }
    CSize Measure(int32_t, int32_t) override { return MeasureCell(*this); }
    void OnPaint(CDC& dc) override { DrawCellText(dc, GetClientRect(), m_heading ? m_text : GetValue()); }
    void SetHeading(const std::wstring& text) { m_text = text; }

private:
    bool m_heading;
    std::wstring m_text;
};

// A text cell the user can type into: a click opens an edit box over it, and the text written there
// (Enter, Tab or the focus leaving) becomes the value; Escape leaves it.
class TableEntry : public TableText, public IEntryEditorOwner
{
public:
    ~TableEntry() override { CloseEditor(); }
    bool WantsMouse() const override { return true; }
    EntryEditor* Editor() const { return m_editor; }
    void OnLButtonDown(uint32_t, int32_t, int32_t) override
    {
        CWndOb* host = FindHostWindow();
        if (m_editor != nullptr || host == nullptr || host->GetWindow() == nullptr || !IsVisible())
        {
            return;
        }
        m_editor = new CMyEdit3(this, GetValue(), L"", false);
        AddOwnedChild(m_editor);
        m_editor->SetRect(GetClientRect());
        m_editor->Show();
    }
    void Hide() override
    {
        CloseEditor();
        TableText::Hide();
    }
    void OnEditorCommit(const std::wstring& text) override { SetValueFromControl(text); }
    void OnEditorClosed(CVisualOb* editor, bool, int32_t) override
    {
        if (editor == m_editor)
        {
            CloseEditor();
        }
    }

private:
    void CloseEditor()
    {
        EntryEditor* editor = m_editor;
        if (editor == nullptr)
        {
            return;
        }
        m_editor = nullptr;
        // Going with the table: the typing is dropped rather than written into a half-gone row.
        editor->Abandon();
        DestroyChild(editor);
    }

    EntryEditor* m_editor = nullptr;
};

// The controller assignment as text; a click opens a popup of the parameter's menu items, and the
// chosen item's value is written as the menu selection, which goes back to 0 afterwards.
class TableMenu : public TableText
{
public:
    static constexpr int32_t kFirstCommand = 41401;

    bool WantsMouse() const override { return true; }
    control_std<std::wstring, MetaData_none>& Items() { return m_items; }
    control_std<int32_t, MetaData_none>& Selection() { return m_selection; }
    void OnLButtonDown(uint32_t, int32_t, int32_t) override
    {
        PopupMenu menu;
        std::vector<int32_t> values;
        it_enum_list it(m_items.GetValue());
        for (it.First(); !it.IsDone(); it.Next())
        {
            menu.AppendItem(MF_STRING, kFirstCommand + int32_t(values.size()), it.Current().text);
            values.push_back(it.Current().value);
        }
        if (values.empty())
        {
            return;
        }
        Window* owner = GetMenuWindow();
        if (owner == nullptr)
        {
            CWndOb* host = FindHostWindow();
            owner = host ? host->GetWindow() : nullptr;
        }
        const CPoint at = ToScreen(0, GetRect().Height());
        m_menu.Hold(ShowPopupMenu(menu, at.x, at.y, owner,
                                  [this, values](int32_t id)
                                  {
                                      const int32_t position = id - kFirstCommand;
                                      if (position >= 0 && position < int32_t(values.size()))
                                      {
                                          m_selection.SetValueFromControl(values[size_t(position)]);
                                          m_selection.SetValueFromControl(0);
                                      }
                                  }));
    }

private:
    control_std<std::wstring, MetaData_none> m_items;
    control_std<int32_t, MetaData_none> m_selection;
    // Declared last: the open menu ends before the values its choice writes.
    PopupMenuOwner m_menu;
};

// A choice among the entries of an enumeration list, shown as the chosen entry's text; a click
// chooses the next entry (after the last, the first).
class TableList : public CPaintObject, public control_std<int32_t, MetaData_none>
{
public:
    explicit TableList(std::wstring items) : m_items(std::move(items))
    {
        SetFlags(kVisOwnedByParent | kVisFillWidth, true);
    }
    void OnValueChanged() override { Invalidate(false); }
    CSize Measure(int32_t, int32_t) override { return MeasureCell(*this); }
    bool WantsMouse() const override { return true; }
    std::wstring ShownText() const
    {
        it_enum_list it(m_items);
        return it.FindValue(GetValue()) ? it.Current().text : std::wstring();
    }
    void OnPaint(CDC& dc) override { DrawCellText(dc, GetClientRect(), ShownText()); }
    void OnLButtonDown(uint32_t, int32_t, int32_t) override
    {
        it_enum_list it(m_items);
        if (it.FindValue(GetValue()))
        {
            it.Next();
        }
        if (it.IsDone())
        {
            it.First();
        }
        if (!it.IsDone())
        {
            SetValueFromControl(it.Current().value);
        }
    }

private:
    std::wstring m_items;
};

// A small knob over a 0 ... 1 value; dragging up turns it up, 100 pixels for the whole range, and each
// notch of the wheel turns it by a twentieth.
class TableKnob : public CPaintObject, public control_std<float, MetaData_none>
{
public:
    static constexpr int32_t kSize = 16;
    static constexpr float kWheelStep = 0.05f;
    TableKnob() { SetFlags(kVisOwnedByParent, true); }
    bool WantsMouse() const override { return true; }
    bool HandleMouseWheel(int32_t delta, int32_t, int32_t) override
    {
        const float notches = float(delta) / float(WHEEL_DELTA);
        Turn(GetValue() + notches * kWheelStep);
        return true;
    }
    void OnValueChanged() override { Invalidate(false); }
    CSize Measure(int32_t, int32_t) override
    {
        return ClampMeasuredSize(kSize, kSize, kSize, kSize, kSize, kSize);
    }
    void OnPaint(CDC& dc) override
    {
        CPen rim(PS_SOLID, 1, RGB(0x40, 0x40, 0x40));
        CBrush face(RGB(0xE0, 0xE0, 0xE0));
        CPen* oldPen = dc.SelectObject(&rim);
        CBrush* oldBrush = dc.SelectObject(&face);
        dc.Ellipse(0, 0, kSize, kSize);
        // The pointer sweeps 270 degrees, from bottom left (0) to bottom right (1).
        const double v = std::clamp(double(GetValue()), 0.0, 1.0);
        const double angle = (225.0 - 270.0 * v) * 3.14159265358979 / 180.0;
        const double c = (kSize - 1) / 2.0;
        CPen pointer(PS_SOLID, 1, RGB(0xC0, 0x00, 0x00));
        dc.SelectObject(&pointer);
        dc.MoveTo(int32_t(std::lround(c)), int32_t(std::lround(c)));
        dc.LineTo(int32_t(std::lround(c + c * std::cos(angle))),
                  int32_t(std::lround(c - c * std::sin(angle))));
        dc.SelectObject(oldPen);
        dc.SelectObject(oldBrush);
    }
    void OnLButtonDown(uint32_t, int32_t, int32_t y) override
    {
        SetCapture();
        m_dragY = y;
        m_dragValue = GetValue();
    }
    void OnMouseMove(uint32_t flags, int32_t, int32_t y) override
    {
        if ((flags & MK_LBUTTON) == 0 || GetCapture() != this)
        {
            return;
        }
        Turn(m_dragValue + float(m_dragY - y) / 100.0f);
    }
    void OnLButtonUp(uint32_t, int32_t, int32_t) override
    {
        if (GetCapture() == this)
        {
            ReleaseCapture();
        }
    }

private:
    // The value goes to the parameter; the knob's own picture is ours to renew (a control is not told
    // of the values it sets).
    void Turn(float value)
    {
        SetValueFromControl(std::clamp(value, 0.0f, 1.0f));
        Invalidate(false);
    }

    int32_t m_dragY = 0;
    float m_dragValue = 0.0f;
};

int32_t FieldDatatype(IGuiHostParameter& parameter, int32_t field)
{
    int32_t datatype = -1;
    parameter.GetFieldDatatype(field, datatype);
    return datatype;
}

std::wstring FieldText(IGuiHostParameter& parameter, int32_t field)
{
    std::vector<uint8_t> bytes;
    parameter.GetFieldFace(field, -1, bytes);
    std::wstring text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    {
        text.push_back(wchar_t(bytes[i] | (bytes[i + 1] << 8)));
    }
    return text;
}

bool FieldFlag(IGuiHostParameter& parameter, int32_t field)
{
    std::vector<uint8_t> bytes;
    parameter.GetFieldFace(field, -1, bytes);
    return std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
}
} // namespace

ControlClient_automation2::ControlClient_automation2(IGuiHost* host, bool compact)
    : m_mode(compact ? 2 : 1), m_automator(std::make_unique<GuiPatchAutomator>(host))
{
    SetFlags(kVisFillWidth | kVisOwnedByParent, true);
    // Rows of kRowHeight, their gap under each, with the group's own lines; columns edge to edge.
    SetSpacing(0, kRowGap);
    SetDrawLines(true, false);
    for (int32_t c = 0; c < kColumnCount; ++c)
    {
        SetColumnWidth(c, (kColumns[c].modeMask & m_mode) != 0 ? kColumns[c].width : 0);
    }
    for (int32_t c = 0; c < kColumnCount; ++c)
    {
        if (kColumns[c].heading != nullptr && ColumnWidths()[size_t(c)] > 0)
        {
            auto* heading = new TableText(true);
            heading->SetHeading(kColumns[c].heading);
            Place(heading, 0, c);
        }
    }
    if (host == nullptr)
    {
        return;
    }
    // Rows in the order of the parameters' path texts.
    std::multimap<std::wstring, std::pair<IGuiHostParameter*, int32_t>> ordered;
    IGuiHostParameterIterator* raw = nullptr;
    host->CreateParameterIterator(-1, raw);
    std::unique_ptr<IGuiHostParameterIterator> it(raw);
    bool done = it == nullptr;
    if (it)
    {
        it->First();
    }
    while (!done && it->IsDone(done) == 0 && !done)
    {
        IGuiHostParameter* parameter = nullptr;
        it->Current(parameter);
        int32_t handle = -1;
        if (parameter != nullptr && parameter->GetHandle(handle) == 0 && !FieldFlag(*parameter, FT_FIELD_16))
        {
            ordered.emplace(FieldText(*parameter, FT_LONG_NAME), std::make_pair(parameter, handle));
        }
        it->Next();
    }
    int32_t row = 1;
    for (auto& [path, entry] : ordered)
    {
        AddRow(row++, *entry.first, entry.second);
    }
}

ControlClient_automation2::~ControlClient_automation2()
{
    // Cells first, then the converters between them and the automator's pins, then the pins.
    m_cells.clear();
    DestroyOwnedChildren();
    m_converters.clear();
    m_automator.reset();
}

void ControlClient_automation2::AddRow(int32_t row, IGuiHostParameter& parameter, int32_t handle)
{
    m_rowHandles.push_back(handle);
    GuiPatchAutomator& automator = *m_automator;
    auto text = [&](int32_t column, int32_t field)
    {
        auto* cell = new TableEntry;
        automator.GetOrCreatePin(handle, field, cell, false);
        Place(cell, row, column);
    };
    if (ColumnWidths()[0] > 0)
    {
        text(0, FT_LONG_NAME);
    }
    text(2, FT_SHORT_NAME);

    const int32_t datatype = FieldDatatype(parameter, FT_VALUE);
    bool polyphonic = false;
    parameter.IsPolyphonic(polyphonic);
    const bool automatable = dynamic_cast<parameter_vst*>(&parameter) != nullptr ||
                             (!polyphonic && datatype != DT_TEXT && datatype != DT_BLOB);
    if (automatable)
    {
        auto* knob = new TableKnob;
        automator.GetOrCreatePin(handle, FT_NORMALIZED, knob, false);
        Place(knob, row, 3);
    }

    // The value, by datatype: a text, a choice, or a number as text; numbers have their range.
    const bool full = ColumnWidths()[5] > 0;
    const std::wstring enumList = FieldText(parameter, FT_ENUM_LIST);
    auto numberText = [&](int32_t column, int32_t field)
    {
        auto* cell = new TableEntry;
        if (FieldDatatype(parameter, field) == DT_FLOAT)
        {
            auto conv = std::make_unique<ui_conv_float_text>();
            conv->decimals.SetValueFromText(L"3");
            automator.GetOrCreatePin(handle, field, &conv->number, false);
            cell->Attach(&conv->text);
            m_converters.push_back(std::move(conv));
        }
        else
        {
            auto conv = std::make_unique<ui_conv_int_text>();
            automator.GetOrCreatePin(handle, field, &conv->number, false);
            cell->Attach(&conv->text);
            m_converters.push_back(std::move(conv));
        }
        Place(cell, row, column);
    };
    // A flag as a "false,true" choice, through a flag-to-number converter.
    auto flagChoice = [&](int32_t column, int32_t field)
    {
        auto conv = std::make_unique<ui_conv_bool_int>();
        automator.GetOrCreatePin(handle, field, &conv->flag, false);
        auto* cell = new TableList(L"false,true");
        cell->Attach(&conv->number);
        conv->OnGuiPinChanged(0, -1); // the flag already there
        Place(cell, row, column);
        m_converters.push_back(std::move(conv));
    };
    if (datatype == DT_BOOL)
    {
        flagChoice(4, FT_VALUE);
    }
    else if ((datatype == DT_INT || datatype == DT_ENUM) && !enumList.empty())
    {
        auto* cell = new TableList(enumList);
        automator.GetOrCreatePin(handle, FT_VALUE, cell, false);
        Place(cell, row, 4);
    }
    else if (datatype == DT_FLOAT || datatype == DT_INT || datatype == DT_ENUM)
    {
        numberText(4, FT_VALUE);
        if (full)
        {
            numberText(5, FT_RANGE_LO);
            numberText(6, FT_RANGE_HI);
        }
    }
    else
    {
        auto* value = new TableEntry;
        automator.GetOrCreatePin(handle, FT_VALUE, value, false);
        Place(value, row, 4);
    }

    // A file name: a browse button in the knob's place offers the file dialog for its extension.
    if (!automatable && !FieldText(parameter, FT_FILE_EXTENSION).empty())
    {
        auto* browse = new CMyBrowseButton2;
        browse->SetFlags(kVisOwnedByParent, true);
        automator.GetOrCreatePin(handle, FT_VALUE, &browse->m_fileName, false);
        automator.GetOrCreatePin(handle, FT_FILE_EXTENSION, &browse->m_extension, false);
        Place(browse, row, 3);
    }

    if (automatable)
    {
        auto conv = std::make_unique<ui_conv_automation_text>();
        automator.GetOrCreatePin(handle, FT_AUTOMATION, &conv->id, false);
        auto* controller = new TableMenu;
        controller->Attach(&conv->text);
        automator.GetOrCreatePin(handle, FT_MENU_ITEMS, &controller->Items(), false);
        automator.GetOrCreatePin(handle, FT_MENU_SELECTION, &controller->Selection(), false);
        conv->OnGuiPinChanged(0, -1); // the text of the id already there
        Place(controller, row, 7);
        m_converters.push_back(std::move(conv));
    }
    if (ColumnWidths()[8] > 0)
    {
        flagChoice(8, FT_IGNORE_PROGRAM_CHANGE);
    }
    if (ColumnWidths()[9] > 0)
    {
        flagChoice(9, FT_PRIVATE);
    }
}

void ControlClient_automation2::Place(CVisualOb* child, int32_t row, int32_t column)
{
    AddItem(child, row, column);
    m_cells.push_back({child, row, column});
}

CVisualOb* ControlClient_automation2::Cell(int32_t row, int32_t column) const
{
    for (const Placed& p : m_cells)
    {
        if (p.row == row && p.column == column)
        {
            return p.child;
        }
    }
    return nullptr;
}

void ControlClient_automation2::SetRect(const CRect& rect)
{
    // Cells are placed at the sizes they measure.
    Measure(rect.Width(), rect.Height());
    CTableGroup::SetRect(rect);
}

void ControlClient_automation2::OnChildRectChanged(CVisualOb* /*child*/) {}

void ControlClient_automation2::Paint(CDC& dc)
{
    dc.FillSolidRect(GetClientRect(), RGB(0xFF, 0xFF, 0xFF));
    CTableGroup::Paint(dc);
}
