/*
 * Converts a panel control's value to and from text, and reports changes to the facade's watchers
 * and the parent container. The value is kept by the derived modules: m_datatype picks the integer
 * or the floating-point accessors, and SetValueFromText and GetValueText must agree on that
 * choice. Title changes and the plugs that affect the look go through NotifyParentAndRefresh.
 */
#include "panel/CControl.h"

#include "catalogue/DocGeometry.h"
#include "catalogue/IPlug.h"
#include "core/NumberText.h"
#include "document/CContainer.h"

#include <charconv>
#include <cmath>

CControl::CControl(Module_Info* moduleType) : CUG_with_panel_rect(moduleType)
{
    generic_parameter::SetPatchCount(kStoredPatchCount);
}

CControl::~CControl()
{
    // The facade's watchers must hear that it goes while the module is still whole.
    generic_parameter::NotifyAndDetachAll(kNotifyDestroyed);
}

void CControl::OnValueChanged(bool fromSetter)
{
    if (fromSetter)
    {
        NotifyValueChanged();
    }
    else
    {
        NotifyValueChangedInitial();
    }
}

void CControl::SetValueFromText(int32_t patch, const std::wstring& text)
{
    switch (m_datatype)
    {
        case 0:
            SetIntValue(patch, StringToInt(text));
            break;
        case 3:
        case 6:
            SetFloatValue(patch, StringToDouble(text));
            break;
        default:
            break;
    }
}

std::wstring CControl::GetValueText(int32_t patch)
{
    switch (m_datatype)
    {
        case 0:
            return IntToWString(GetIntValue(patch));
        case 3:
        case 6:
        {
            const double x = GetFloatValue(patch);
            // Tiny magnitudes read as plain zero; otherwise 0.00005 would come out as 5e-05. The
            // sign is dropped with them.
            if (std::fabs(x) < static_cast<double>(0.001f))
            {
                return L"0";
            }
            // A stream with precision 4 in general notation: 0.5 stays "0.5", 12.3456 becomes "12.35".
            char buffer[32];
            // The precision counts significant digits, so 123456 becomes 1.235e+05. to_chars
            // writes no terminating null, hence the string is built up to result.ptr.
            const auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<float>(x),
                                              std::chars_format::general, 4);
            return std::wstring(buffer, result.ptr);
        }
        default:
            return L"UnSupported Datatype";
    }
}

void CControl::SetTitle(const std::wstring& text)
{
    CUG::SetTitle(text);
    NotifyParentAndRefresh();
}

void CControl::OnPlugPropertyChanged(IPlug* plug)
{
    if (plug == nullptr)
    {
        return;
    }
    const std::wstring name = plug->GetName();
    if (name == L"Appearance" || name == L"Show Readout" || name == L"Show Title On Panel" || name == L"Hint")
    {
        NotifyParentAndRefresh();
    }
}

std::wstring CControl::GetHint()
{
    IPlug* hint = FindPlugByName(L"Hint");
    return hint ? hint->GetValueText() : std::wstring();
}

int32_t CControl::GetPatchCount() const
{
    const int32_t stored = generic_parameter::GetPatchCount();
    IPlug* ignore = FindPlugByName(L"Ignore Program Change");
    // A missing plug counts as ignoring program changes. A stored count of 0 is passed on as it
    // is, and SetInitialValueText then writes nothing.
    if ((ignore == nullptr || ignore->GetValueText() == L"1") && stored >= 1)
    {
        return 1;
    }
    return stored;
}

int32_t CControl::CurrentPatch() const
{
    if (GetPatchCount() > 1 && GetParent() != nullptr)
    {
        return GetParent()->GetCurrentProgram();
    }
    return 0;
}

void CControl::SetInitialValueText(const std::wstring& text)
{
    if (GetPatchCount() > 0)
    {
        // Writes patch 0 itself rather than -1, so the initial value does not depend on the
        // program the parent has selected.
        SetValueFromText(0, text);
    }
}

void CControl::NotifyParentAndRefresh()
{
    if (GetParent() != nullptr)
    {
        // The parent hears of the change before the watchers do; without a parent the refresh
        // still runs.
        GetParent()->NotifyAll(kNotifyChildPlugsChanged, reinterpret_cast<intptr_t>(this));
    }
    Refresh();
}
