/*
 * Keeps one enumerated value and builds the panel face that the "Appearance" plug asks for. The
 * value lives in the value plug: SetIntValue writes it, m_follower reports changes made elsewhere,
 * and both paths end in OnValueChanged. BuildPanelContents chooses a builder, and the builders
 * read the list as it stands at that moment, which is why OnNotify asks for a rebuild when the
 * list changes under a face other than the drop-down box. The rotary face gets its angles from
 * LayRotary and its label positions from PlaceRotaryLabel, both measured from the centre of the
 * knob with y growing downwards.
 */
#include "panel/Ctl_Combo.h"

#include "catalogue/IPlug.h"
#include "core/EnumList.h"
#include "core/NumberText.h"
#include "document/CContainer.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyComboBox3.h"
#include "panel/CMyTextLabel.h"
#include "panel/Ctl_SelfDrawing.h"
#include "panel/GroupLoose.h"
#include "panel/MultiLine.h"
#include "panel/control_mapper.h"
#include "panel/ui_entry3.h"
#include "platform/mfc/CArchive.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
using EnumValue = variable_base<int16_t, MetaData_enum>;

EnumValue* ValuePlug(const CUG* module)
{
    IPlug* plug = module->FindPlugById(Ctl_Combo::kValuePin);
    // The result is null when the plug is missing, has no GUI value or holds another type, so
    // callers test it.
    return plug ? dynamic_cast<EnumValue*>(plug->GetGuiValue()) : nullptr;
}

std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; *text != 0; ++text)
    {
        // Each character is cut to a single char, which is enough for the plain ASCII image names
        // passed in here.
        out += char(*text);
    }
    return out;
}

CMyBmpCtrl* MakeButton(Ctl_Combo* module, const wchar_t* image, int32_t mode, const std::wstring& item = {})
{
    auto* button = new CMyBmpCtrl(Narrow(image), new control_mapper_bmc_enum(module, mode, item));
    button->SetFlags(kVisOwnedByParent, true);
    return button;
}

CGroup* MakeGroup(uint32_t flags)
{
    auto* group = new CGroup;
    group->SetFlags(flags, true);
    return group;
}
} // namespace

Ctl_Combo::Ctl_Combo(Module_Info* moduleType) : CControl(moduleType)
{
    SetDatatype(0);
}

void Ctl_Combo::Serialize(CArchive& ar)
{
    // The archive is read in sequence, so the base class's data must be taken before the panel
    // rectangle that follows it.
    CUG::Serialize(ar);
    ReadOwnRecord(ar);
}

void Ctl_Combo::Initialise(bool loadedFromFile)
{
    // The storage has to exist before the follower is attached to the plug's value below.
    EnsurePlugStorage(this, kValuePin);
    CControl::Initialise(loadedFromFile);
    if (IPlug* plug = FindPlugById(kValuePin))
    {
        m_follower.Attach(plug->GetGuiValue());
    }
}

void Ctl_Combo::OnControlValueChanged(generic_control* control)
{
    // SetIntValue reports its own writes, so the echo that arrives here during such a write is
    // dropped; otherwise one write would be reported twice.
    if (control == &m_follower && !m_writing)
    {
        OnValueChanged(true);
    }
}

void Ctl_Combo::ReadOwnRecord(CArchive& ar)
{
    SetRect(kPanelView, ReadPanelRect(ar));
}

int32_t Ctl_Combo::GetAppearance() const
{
    IPlug* plug = FindPlugByName(L"Appearance");
    // The setting is read as text on each call; a module without the plug counts as appearance 0.
    return plug ? StringToInt(plug->GetValueText()) : 0;
}

void Ctl_Combo::OnNotify(IPlug* receiving, IPlug* other, int32_t code)
{
    if (code == kNotifyAutoEnumList)
    {
        CUG::OnNotify(receiving, other, code);
        // The drop-down box reads its list live; every other face shows the list and is rebuilt.
        if (GetAppearance() != kComboBox && GetParent() != nullptr)
        {
            // The cast to CUG* fixes which base address goes into the integer, so a receiver must
            // convert it back to that same type.
            GetParent()->NotifyAll(kNotifyChildPlugsChanged,
                                   reinterpret_cast<intptr_t>(static_cast<CUG*>(this)));
        }
        return;
    }
    if (code == 47)
    {
        // Sent along a wire, the value is the notifying plug's at the wire's far end.
        IPlug* from = other != nullptr ? other : receiving;
        // A notification that names neither plug leaves the value alone.
        if (from != nullptr)
        {
            SetValueFromText(CurrentPatch(), from->GetValueText());
        }
        return;
    }
    CUG::OnNotify(receiving, other, code);
}

void Ctl_Combo::SetIntValue(int32_t /*patch*/, int32_t value)
{
    if (EnumValue* v = ValuePlug(this))
    {
        m_writing = true;
        // The stored type has 16 bits, so usable values run from -32768 to 32767. The patch number
        // is ignored: one value serves all patches.
        v->SetValue(static_cast<int16_t>(value));
        m_writing = false;
    }
    // The change is announced even if the value stayed the same or there is no value plug.
    OnValueChanged(true);
}

int32_t Ctl_Combo::GetIntValue(int32_t /*patch*/)
{
    EnumValue* v = ValuePlug(this);
    return v ? int32_t(v->GetValue()) : 0;
}

void Ctl_Combo::SetValueFromText(int32_t /*patch*/, const std::wstring& text)
{
    SetIntValue(CurrentPatch(), StringToInt(text));
}

void Ctl_Combo::OnFeatureChanged(generic_feature* variable)
{
    CUG::OnFeatureChanged(variable);
    OnValueChanged(true);
}

std::wstring Ctl_Combo::GetEnumList()
{
    IPlug* choice = FindPlugById(kChoicePin);
    IPlug* peer = choice ? choice->GetFirstPeer() : nullptr;
    std::wstring list = peer ? peer->GetEffectiveList() : std::wstring();
    return list.empty() ? L"<none>" : list;
}

// ------------------------------------------------------------------------------------ rotary geometry

Ctl_Combo::RotaryLayout Ctl_Combo::LayRotary(int32_t count, double fontHeight)
{
    // Labels go in one column on the right while they fit the radius, otherwise in two. If the
    // radius were 40 and the font 12 high, 5 entries would need a half height of 24 and stay in
    // one column, while 9 would need 48 and be split.
    RotaryLayout layout;
    layout.count = std::max(count, 1);
    const int32_t n = layout.count;
    double lineHeight = fontHeight;
    double halfHeight = lineHeight * (n - 1) / 2.0;
    int32_t k = n;
    double radius = kRotaryRadius;
    bool twoSided = false;
    if (halfHeight > kRotaryRadius)
    {
        twoSided = true;
        // An odd count leaves one entry over, which goes to the bottom between the columns: 9
        // entries give k = 4 and the fifth one in the middle.
        k = n / 2;
        halfHeight = (k - 1) * lineHeight / 2.0;
        if (halfHeight > kRotaryRadius - lineHeight)
        {
            // A tall column pushes the radius out to half its full height: 20 entries at 12 pixels
            // give k = 10, a half height of 54 and a radius of 60.
            radius = lineHeight / 2.0 + halfHeight;
        }
    }
    const double spread = 2.0 * radius / k;
    if (spread > lineHeight)
    {
        // Spare room is shared out between the rows. Five rows on a radius of 40 are spread from
        // 12 to 16 pixels, which raises the half height from 24 to 32.
        lineHeight = spread;
        halfHeight = (k - 1) * lineHeight / 2.0;
    }
    if (twoSided)
    {
        // The angles are in radians. With 8 entries the step is a quarter of pi, or 45 degrees;
        // with 9 it is a fifth of pi, or 36 degrees, which starts the first column at -54 degrees
        // and puts the fifth entry at 90, straight down.
        layout.step = (2 * k == n) ? std::numbers::pi / k : std::numbers::pi / (k + 1);
        layout.start = -layout.step * (k - 1) / 2.0;
    }
    else if (k > 1)
    {
        // The first and last angles point at the ends of the column: 32 / 40 gives a start of
        // about -0.927 and, over five entries, a step of about 0.464. A single entry skips this
        // and keeps the defaults of the layout.
        layout.start = -std::asin(std::min(halfHeight / radius, 1.0));
        layout.step = -2.0 * layout.start / (k - 1);
    }
    layout.twoSided = twoSided;
    layout.perColumn = k;
    layout.lineHeight = lineHeight;
    layout.halfHeight = halfHeight;
    layout.radius = radius;
    return layout;
}

Ctl_Combo::RotaryLabel Ctl_Combo::PlaceRotaryLabel(const RotaryLayout& layout, int32_t i, double rimRadius,
                                                   int32_t labelWidth, int32_t labelHeight)
{
    const int32_t n = layout.count;
    const int32_t k = layout.perColumn;
    const double R = layout.radius;
    RotaryLabel label;
    // The first column top to bottom, the second bottom to top.
    const double row = i < k ? i : n - 1 - i;
    // Rows are centred on zero: four rows of 20 pixels lie at -30, -10, 10 and 30.
    const double y = (row - (k - 1) / 2.0) * layout.lineHeight;
    // The label sits where its row meets the circle. A row at or below the circle's bottom, such
    // as the leftover one of an odd count, gets x = 0.
    double x = y >= R ? 0.0 : std::sqrt(std::max(0.0, R * R - y * y));
    // The second column is mirrored to the left. With 9 entries this begins at i = 5, so entry 4
    // keeps its place in the middle.
    if (layout.twoSided && i > (n - 1) / 2)
    {
        x = -x;
    }
    // Positions are evenly spaced in angle while labels are evenly spaced in height, so the spoke
    // and its label can end at different heights.
    const double a = layout.start + i * layout.step;
    const double x1 = rimRadius * std::cos(a);
    const double y1 = rimRadius * std::sin(a);
    double x2 = R * std::cos(a);
    double y2 = R * std::sin(a);
    bool elbow = false;
    // This holds when the spoke passes the label's height on its way from the rim to the circle.
    // With radius 40, rim 20 and the second of five entries, the spoke would end at y = -17.9 but
    // the label is at -16, so it is cut at (32, -16) and a level piece runs on to x = 36.
    if ((y2 < y - 0.8 && y1 > y) || (y2 > y + 0.8 && y1 < y))
    {
        // Along the ray to the label's height, then across to the label.
        x2 = x2 * y / y2;
        y2 = y;
        elbow = x != 0.0 && y != 0.0;
    }
    label.x = x;
    label.y = y;
    label.line.push_back({int32_t(x1), int32_t(y1)});
    label.line.push_back({int32_t(x2), int32_t(y2)});
    if (elbow)
    {
        label.line.push_back({int32_t(x), int32_t(y)});
    }
    // A label on the vertical axis is centred on it. Elsewhere there is a gap of 4 pixels: at x =
    // -26 a label 30 wide starts at -60 and ends at -30.
    if (x > -1.0 && x < 1.0)
    {
        label.left = int32_t(x - labelWidth / 2);
        label.top = y > 0.0 ? int32_t(y + 4 - labelHeight / 2) : int32_t(y - labelHeight);
    }
    else
    {
        label.left = x > 0.0 ? int32_t(x + 4) : int32_t(x - (labelWidth + 4));
        label.top = int32_t(y - labelHeight / 2);
    }
    return label;
}

// ------------------------------------------------------------------------------------ faces

void Ctl_Combo::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    if (view == nullptr)
    {
        return;
    }
    auto* stack = new CGroupStack;
    stack->SetSpacing(0, 0);
    stack->SetFlags(kVisCaptionFromParent | kVisOwnedByParent, true);
    // The stack joins the view before it is filled, so it already has a parent when BuildRotary
    // asks it for a skin and the other builders bind fields through it.
    view->AddChild(stack);
    const int32_t appearance = GetAppearance();
    stack->SetFlags(kVisUserWidth | kVisFillWidth, true);
    switch (appearance)
    {
        case kComboBox:
            BuildDropDown(stack, view);
            break;
        case kLedStack:
        case kLabeledLedStack:
        case kButtonStack:
            BuildStack(stack, appearance);
            break;
        case kSelector:
        case kUpDownSelect:
            BuildStepper(stack, view, appearance);
            break;
        case kRotarySwitch:
        case kRotaryNoText:
            BuildRotary(stack, appearance);
            break;
        default:
            break; // an unknown appearance leaves the stack empty
    }
}

void Ctl_Combo::BuildDropDown(CGroupStack* stack, CVisualOb* parent)
{
    stack->SetFlags(kVisFillWidth, true);
    parent->SetFlags(kVisUserWidth | kVisFillWidth, true);
    // The drop-down box follows the patch parameter through the panel's automator. Until it is bound it
    // shows the list and the choice as they are.
    auto* box = new CMyComboBox3;
    box->SetFlags(kVisUserWidth | kVisFillWidth | kVisOwnedByParent, true);
    box->m_style.SetValueFromText(L"control_edit");
    box->m_hint.SetValueFromText(GetHint());
    box->m_list.SetValueFromText(GetEnumList());
    box->m_value.SetValueFromText(IntToWString(GetIntValue(CurrentPatch())));
    // The box is given its contents and its place in the stack before its fields are bound.
    stack->AddOwnedChild(box);
    BindToPatchParameterField(this, stack, 0, &box->m_value);
    BindToPatchParameterField(this, stack, 7, &box->m_list);
    BindToPatchParameterField(this, stack, 3, &box->m_menuItems);
    BindToPatchParameterField(this, stack, 4, &box->m_menuSelection);
}

void Ctl_Combo::BuildStack(CGroupStack* stack, int32_t appearance)
{
    const bool buttons = appearance == kButtonStack;
    const bool labelled = appearance != kLedStack;
    CGroup* column = MakeGroup(kVisOwnedByParent | kVisFillHeight | kVisFillWidth);
    it_enum_list list(GetEnumList());
    int32_t row = 0;
    for (list.First(); !list.IsDone(); list.Next())
    {
        const enum_entry& entry = list.Current();
        // Each button carries the entry's value, not its row: entries with the values 0 and 5
        // stand in rows 0 and 1 but select 0 and 5.
        CMyBmpCtrl* lamp = MakeButton(this, buttons ? L"button_sm" : L"led", 0, IntToWString(entry.value));
        if (buttons)
        {
            lamp->SetLatching(true);
        }
        else
        {
            lamp->SetFlags(kVisReadOnly, true); // lamps show the choice; the step button changes it
        }
        lamp->SetId(entry.value);
        column->AddItem(lamp, row, 0);
        if (labelled)
        {
            auto* text = new ui_text_entry3;
            text->SetLabelMode(true);
            text->m_text.SetValueFromText(entry.text);
            text->m_style.SetValueFromText(L"selector_text");
            text->m_hint.SetValueFromText(GetHint());
            text->SetFlags(kVisFillHeight | kVisOwnedByParent, true);
            column->AddItem(text, row, 1);
            BindToPatchParameterField(this, column, 3, &text->m_menuItems);
            BindToPatchParameterField(this, column, 4, &text->m_menuSelection);
        }
        ++row;
    }
    if (buttons)
    {
        // Buttons are pressed directly, so their column needs no step button beside it.
        stack->AddOwnedChild(column);
        return;
    }
    CGroup* outer = MakeGroup(kVisOwnedByParent | kVisFillHeight | kVisFillWidth);
    CMyBmpCtrl* step = MakeButton(this, L"button_sm", control_mapper_bmc_enum::kNext);
    step->SetTabOrder(1);
    outer->AddItem(step, 0, 0);
    outer->AddItem(column, 0, 1);
    stack->AddOwnedChild(outer);
}

void Ctl_Combo::BuildStepper(CGroupStack* stack, CVisualOb* parent, int32_t appearance)
{
    stack->SetFlags(kVisFillWidth, true);
    parent->SetFlags(kVisUserWidth | kVisFillWidth, true);
    auto* label = new CMyTextLabel;
    label->SetFlags(kVisFillWidth | kVisOwnedByParent | (appearance == kUpDownSelect ? kVisUserWidth : 0u),
                    true);
    // No text is set here; the label watches the module for it.
    label->Watch(this);
    label->SetFontCategory(L"selector_text");
    // The selector has a single button that goes forwards; the other appearance has one for each
    // direction and a label whose width the user can set.
    if (appearance == kSelector)
    {
        CMyBmpCtrl* button = MakeButton(this, L"button_sm", control_mapper_bmc_enum::kNext);
        button->SetTabOrder(1);
        CGroup* group = MakeGroup(kVisOwnedByParent | kVisFillWidth);
        group->AddItem(button, 0, 0);
        group->AddItem(label, 0, 1);
        stack->AddOwnedChild(group);
        return;
    }
    CMyBmpCtrl* left = MakeButton(this, L"arrow_left", control_mapper_bmc_enum::kPrevious);
    CMyBmpCtrl* right = MakeButton(this, L"arrow_right", control_mapper_bmc_enum::kNext);
    left->SetTabOrder(1);
    right->SetTabOrder(1);
    CGroup* group = MakeGroup(kVisOwnedByParent | kVisFillWidth);
    group->AddItem(left, 0, 0);
    group->AddItem(right, 0, 1);
    group->AddItem(label, 0, 2);
    stack->AddOwnedChild(group);
}

void Ctl_Combo::BuildRotary(CGroupStack* stack, int32_t appearance)
{
    SkinInfo* skin = stack->GetSkin();
    if (skin == nullptr)
    {
        // The panel's skin stands in when the stack has none. If the font is missing too, the
        // layout uses a height of 12 and black lines.
        skin = PanelSkin();
    }
    SkinFontInfo* font = skin ? skin->FindFont(L"switch_label") : nullptr;
    const double fontHeight = font ? font->m_size : 12.0;
    const COLORREF colour = font ? COLORREF(font->m_colour) : 0;

    const std::wstring listText = GetEnumList();
    it_enum_list list(listText);
    // The count is kept at 1 or more, because the layout divides by it.
    const int32_t n = std::max(list.GetCount(), 1);
    const RotaryLayout layout = LayRotary(n, fontHeight);

    CMyBmpCtrl* knob = MakeButton(this, L"switch_rotary", control_mapper_bmc_enum::kDirect);
    knob->SetTabOrder(1);
    const float turn = float(2.0 * std::numbers::pi);
    // The knob takes its start and range as fractions of a full turn: a start of -0.927 with four
    // steps of 0.464 becomes about -0.148 and 0.295.
    knob->SetRotarySwitch(n, float(layout.start) / turn, float(layout.step * (n - 1)) / turn);
    // The variant without text keeps the same angles, so its knob turns just as it does with
    // labels.
    if (appearance == kRotaryNoText)
    {
        stack->AddOwnedChild(knob);
        return;
    }
    auto* loose = new GroupLoose;
    loose->SetFlags(kVisOwnedByParent | kVisFillHeight | kVisFillWidth, true);
    stack->AddOwnedChild(loose);
    loose->AddChild(knob);
    const CSize size = knob->GetMinimumSize();
    // The knob is centred on zero, the point from which the label geometry is measured. A size of
    // 48 x 48 gives {-24, -24, 24, 24} and a rim radius of 19.2.
    knob->SetRect({-size.cx / 2, -size.cy / 2, size.cx / 2, size.cy / 2});
    const double rim = 0.4 * size.cx;

    int32_t i = 0;
    // The index counts places in the list and fixes the angle; the entry's value plays no part in
    // it.
    for (list.First(); !list.IsDone(); list.Next(), ++i)
    {
        auto* label = new CMyTextLabel(list.Current().text, true);
        label->SetFontCategory(L"switch_label");
        label->SetFlags(kVisFillHeight | kVisOwnedByParent, true);
        loose->AddChild(label);
        // The label is measured only after it has its font category and its parent, since its size
        // decides where it goes.
        const CSize labelSize = label->Measure(10000, 10000);
        const RotaryLabel place = PlaceRotaryLabel(layout, i, rim, labelSize.cx, labelSize.cy);
        auto* line = new MultiLine;
        // A placed line has at least two points, so the first can be taken without a test.
        line->SetFirstPoint(place.line[0].first, place.line[0].second);
        for (size_t p = 1; p < place.line.size(); ++p)
        {
            line->AddPoint(place.line[p].first, place.line[p].second);
        }
        line->SetColour(colour);
        loose->AddChild(line);
        label->SetRect({place.left, place.top, place.left + labelSize.cx, place.top + labelSize.cy});
    }
    knob->SetRotarySwitch(n, float(layout.start) / turn, float(layout.step * (n - 1)) / turn);
    // This has to come last: the coordinates above are relative to the knob's centre and partly
    // negative, and the whole set is shifted together.
    loose->MoveChildrenToOrigin();
}

CUG* CreateComboDocObject(Module_Info* moduleType)
{
    return new Ctl_Combo(moduleType);
}
