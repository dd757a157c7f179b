/*
 * Edits one parameter's automation setting as a packed id, with the type code in the top byte and
 * a number below it, plus a text for SYSEX. The constructor connects two pins and records their
 * opening values; ShowCurrent unpacks the id into the controls, and Apply packs the controls back
 * into the pins while the dialog is still open. OnCancel restores the opening values. OnOK,
 * OnCancel and the destructor all pass through TellHost, which compares the pins with the opening
 * values and acts once.
 */
#include "panel/dlg_assign_controller.h"

#include "core/TypedValue.h"
#include "engine/MidiHelpers.h"
#include "presets/CPatchManager.h"
#include "presets/GuiPatchAutomator.h"
#include "presets/UserEdit.h"

#include <cwctype>

namespace
{
// One row of the type list. A row's position is its type index, which the dialog stores and tests;
// the code is what goes into the id.
struct TypeRow
{
    const wchar_t* text;
    int32_t code;
};

constexpr TypeRow kTypes[dlg_assign_controller::kTypeCount] = {
    {L"<none>", -1},
    {L"CC", 2},
    {L"RPN", 3},
    {L"NRPN", 4},
    {L"SYSEX", 5},
    {L"Poly Trigger", 24},
    {L"Poly Gate", 20},
    {L"Poly Pitch", 19},
    {L"Poly Velocity Key On", 21},
    {L"Poly Velocity Key Off", 22},
    {L"Poly Aftertouch", 23},
    {L"Voice ID", 27},
    {L"Bender", 6},
    {L"Channel Pressure", 7},
};

// Positions in kTypes, not type codes. Reordering or inserting rows there means changing these
// values too, and the per-voice types must stay one unbroken run because IsPerVoice tests a range.
enum TypeIndex : int32_t
{
    kNone = 0,
    kCC = 1,
    kRPN = 2,
    kNRPN = 3,
    kSysex = 4,
    kFirstPerVoice = 5,
    kLastPerVoice = 10,
};

bool IsPerVoice(int32_t index)
{
    return index >= kFirstPerVoice && index <= kLastPerVoice;
}

// The bits of an id that carry a number for this type. A result of 0 marks a type without a
// number, which OnTypeSelected relies on.
int32_t MaskOf(int32_t index)
{
    if (index == kCC || IsPerVoice(index))
    {
        return 0xFF;
    }
    if (index == kRPN || index == kNRPN)
    {
        return 0xFFFF;
    }
    return 0;
}

DialogTemplate AssignControllerTemplate()
{
    using K = DialogItemKind;
    DialogTemplate t;
    t.caption = L"Assign Controller";
    t.cx = 252;
    t.cy = 159;
    t.font = L"MS Shell Dlg";
    t.items = {
        {K::listBox, dlg_assign_controller::kTypeList, L"", 7, 7, 110, 124, true},
        {K::listBox, dlg_assign_controller::kControllerList, L"", 125, 7, 120, 124, false},
        {K::edit, dlg_assign_controller::kNumberEdit, L"", 125, 7, 50, 14, false},
        {K::upDown, dlg_assign_controller::kNumberSpin, L"", 175, 7, 11, 14, false},
        {K::edit, dlg_assign_controller::kSysexEdit, L"", 125, 7, 120, 14, false},
        {K::defaultButton, IDOK, L"OK", 141, 138, 50, 14, true},
        {K::button, IDCANCEL, L"Cancel", 195, 138, 50, 14, true},
    };
    return t;
}
} // namespace

const wchar_t* dlg_assign_controller::TypeText(int32_t index)
{
    return index >= 0 && index < kTypeCount ? kTypes[index].text : L"";
}

int32_t dlg_assign_controller::TypeCode(int32_t index)
{
    return index >= 0 && index < kTypeCount ? kTypes[index].code : -1;
}

int32_t dlg_assign_controller::TypeIndexOf(int32_t automationId)
{
    // For example, 33554439 is (2 << 24) | 7: the shift gives 2, which is the row "CC" at index 1,
    // and NumberOf then returns 7.
    const int32_t code = automationId >> 24; // arithmetic: -1 stays -1
    for (int32_t i = 0; i < kTypeCount; ++i)
    {
        if (kTypes[i].code == code)
        {
            return i;
        }
    }
    return kNone;
}

// The reverse of MakeId's lower half. Types without a number give 0 whatever the low bits hold.
int32_t dlg_assign_controller::NumberOf(int32_t automationId, int32_t typeIndex)
{
    if (typeIndex == kCC)
    {
        return automationId & 255;
    }
    if (typeIndex == kRPN || typeIndex == kNRPN)
    {
        return automationId & 0xFFFF;
    }
    if (IsPerVoice(typeIndex))
    {
        return automationId & 127;
    }
    return 0;
}

int32_t dlg_assign_controller::MakeId(int32_t typeIndex, int32_t number)
{
    return int32_t(uint32_t(TypeCode(typeIndex)) << 24) | (number & MaskOf(typeIndex));
}

std::wstring dlg_assign_controller::SysexForDisplay(const std::wstring& stored)
{
    // Blanks are stripped first, so text that is already spaced is not spaced twice. An odd last
    // digit stands alone: "F07" becomes "F0 7".
    const std::wstring plain = SysexForStorage(stored);
    std::wstring shown;
    for (size_t i = 0; i < plain.size(); i += 2)
    {
        if (!shown.empty())
        {
            shown += L' ';
        }
        shown += plain.substr(i, 2);
    }
    return shown;
}

// Drops spaces and raises a to f, so "f0 7e 00" becomes "F07E00". Other characters pass through
// unchanged; nothing here checks that the text is hexadecimal.
std::wstring dlg_assign_controller::SysexForStorage(const std::wstring& shown)
{
    std::wstring plain;
    for (wchar_t c : shown)
    {
        if (c == L' ')
        {
            continue;
        }
        plain += (c >= L'a' && c <= L'f') ? wchar_t(c - L'a' + L'A') : c;
    }
    return plain;
}

dlg_assign_controller::dlg_assign_controller(IGuiHost* host, int32_t parameterHandle)
    : CDialog(AssignControllerTemplate()), m_automator(std::make_unique<GuiPatchAutomator>(host)),
      m_host(host)
{
    InitMidiControllerNames();
    m_automator->ConnectControl(parameterHandle, FT_AUTOMATION, &m_automationPin, false);
    m_automator->ConnectControl(parameterHandle, FT_AUTOMATION_SYSEX, &m_sysexPin, false);
    // Read after the pins are connected and before anything is written: OnCancel restores these
    // values and TellHost measures changes against them.
    m_openingId = m_automationPin.GetValue();
    m_openingSysex = m_sysexPin.GetValue();
    m_sysex = SysexForDisplay(m_openingSysex);
}

// TellHost has to run while the pins are still attached, since it reads them. After OnOK or
// OnCancel it returns at once.
dlg_assign_controller::~dlg_assign_controller()
{
    // Ended without OK or Cancel (the editor closed): what it set stays, and the host hears of it.
    TellHost();
    // The pins leave the automator's values before it goes.
    m_automationPin.Detach();
    m_sysexPin.Detach();
    m_automator.reset();
}

bool dlg_assign_controller::OnInitDialog()
{
    // Filling the controls can raise the same notifications as the user does. The flag makes
    // OnItemNotify drop them, so Apply does not write half-filled controls to the parameter.
    m_filling = true;
    if (CListBox* types = GetListBox(kTypeList))
    {
        for (int32_t i = 0; i < kTypeCount; ++i)
        {
            types->AddString(kTypes[i].text);
        }
    }
    if (CListBox* controllers = GetListBox(kControllerList))
    {
        // Names are added in order, so a row's index serves directly as the controller number in
        // ShowCurrent and Apply.
        for (const std::wstring& name : MidiControllerNames())
        {
            controllers->AddString(name);
        }
    }
    ShowCurrent();
    m_filling = false;
    return true;
}

void dlg_assign_controller::ShowCurrent()
{
    const int32_t id = m_automationPin.GetValue();
    m_typeIndex = TypeIndexOf(id);
    m_number = NumberOf(id, m_typeIndex);
    if (CListBox* types = GetListBox(kTypeList))
    {
        types->SetCurSel(m_typeIndex);
    }
    if (CListBox* controllers = GetListBox(kControllerList))
    {
        controllers->SetCurSel(m_number);
        if (Window* window = GetItemWindow(kControllerList))
        {
            controllers->EnsureVisible(m_number, window->ClientRect().Height());
        }
    }
    SetDlgItemText(kSysexEdit, m_sysex);
    ShowFor(m_typeIndex);
    SetDlgItemInt(kNumberEdit, m_number);
}

// The controller list, the number box and the SYSEX box share one place in the dialog, so at most
// one of them is shown for a type. The spin button goes with the number box.
void dlg_assign_controller::ShowFor(int32_t typeIndex)
{
    const bool numbered = typeIndex == kRPN || typeIndex == kNRPN || IsPerVoice(typeIndex);
    ShowItem(kControllerList, typeIndex == kCC);
    ShowItem(kNumberEdit, numbered);
    ShowItem(kNumberSpin, numbered);
    ShowItem(kSysexEdit, typeIndex == kSysex);
    if (CSpinButtonCtrl* spin = GetSpin(kNumberSpin))
    {
        spin->SetRange(0, IsPerVoice(typeIndex) ? 127 : 16383);
    }
}

void dlg_assign_controller::OnTypeSelected()
{
    const CListBox* types = GetListBox(kTypeList);
    m_typeIndex = types && types->GetCurSel() >= 0 ? types->GetCurSel() : kNone;
    ShowFor(m_typeIndex);
    // A type without a number gets 0 in the hidden box, where Apply would otherwise read a
    // leftover. The flag holds back the edit's own notice, so the single Apply below does the
    // writing. Between numbered types the typed number is kept.
    if (m_typeIndex != kCC && MaskOf(m_typeIndex) == 0)
    {
        m_filling = true;
        SetDlgItemInt(kNumberEdit, 0);
        m_filling = false;
    }
    Apply();
}

void dlg_assign_controller::Apply()
{
    if (m_typeIndex == kCC)
    {
        const CListBox* controllers = GetListBox(kControllerList);
        m_number = controllers && controllers->GetCurSel() >= 0 ? controllers->GetCurSel() : 0;
    }
    else
    {
        // An empty or unreadable box counts as 0.
        bool ok = false;
        const int32_t typed = GetDlgItemInt(kNumberEdit, &ok);
        m_number = ok ? typed : 0;
    }
    if (GetEdit(kSysexEdit) != nullptr)
    {
        m_sysex = GetDlgItemText(kSysexEdit);
    }
    // Each setting plays at once; the host hears of the dialog's change once, when it closes.
    const UserEdit::Refresh live;
    m_automationPin.SetValueFromControl(MakeId(m_typeIndex, m_number));
    // The text is written for every type, so choosing another type does not lose it.
    m_sysexPin.SetValueFromControl(SysexForStorage(m_sysex));
}

void dlg_assign_controller::TellHost()
{
    if (m_told)
    {
        return;
    }
    // Set before the comparison, so the first call decides for good, even when it finds nothing to
    // report.
    m_told = true;
    if (m_automationPin.GetValue() == m_openingId && m_sysexPin.GetValue() == m_openingSysex)
    {
        return;
    }
    if (auto* manager = dynamic_cast<CPatchManager*>(m_host))
    {
        manager->ReportUserStateChange();
    }
}

void dlg_assign_controller::OnItemNotify(int32_t id, int32_t code)
{
    if (m_filling)
    {
        return;
    }
    // The controller list and the SYSEX box start no Apply of their own; their contents are read
    // by the next one, for instance in OnOK.
    if (id == kTypeList && code == LBN_SELCHANGE)
    {
        OnTypeSelected();
    }
    else if ((id == kNumberEdit && code == EN_CHANGE) || (id == kNumberSpin && code == UDN_DELTAPOS))
    {
        Apply();
    }
}

void dlg_assign_controller::OnOK()
{
    Apply();
    TellHost();
    EndDialog(IDOK);
}

void dlg_assign_controller::OnCancel()
{
    {
        // The braces end this object's lifetime before TellHost and EndDialog run. With the
        // opening values back in the pins, TellHost finds no difference and reports nothing.
        const UserEdit::Refresh undone;
        m_automationPin.SetValueFromControl(m_openingId);
        m_sysexPin.SetValueFromControl(m_openingSysex);
    }
    TellHost();
    EndDialog(IDCANCEL);
}
