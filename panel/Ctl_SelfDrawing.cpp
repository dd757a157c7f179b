/*
 * Gives panel modules a value to hold, a link from a widget to a preset parameter, and two bases
 * that draw their own area. Both bases load the CUG record first and then their own part through
 * the virtual ReadOwnRecord, so a derived class can change what is read without repeating the
 * order. BuildPanelContents creates the drawn area, and Refresh asks it to redraw through a
 * notification.
 */
#include "panel/Ctl_SelfDrawing.h"

#include "catalogue/IPlug.h"
#include "core/FileVersion.h"
#include "document/PlugDescriptionDecorator.h"
#include "platform/mfc/CArchive.h"
#include "presets/CPatchManager.h"
#include "presets/CPatchSelDecorator.h"
#include "presets/GuiPatchAutomator.h"
#include "presets/PatchParameter_base.h"

void EnsurePlugStorage(CUG* module, int32_t pinId)
{
    IPlug* plug = module->FindPlugById(pinId);
    // A plug that already has a value or a GUI pin is left alone; the decorator goes only on a
    // plug with neither.
    if (plug != nullptr && plug->GetGuiValue() == nullptr && plug->GetGuiPin() == nullptr)
    {
        plug->AddDecorator(new Plug_decorator_sdk2());
    }
}

void BindToPatchParameterField(CUG* module, CVisualOb* where, int32_t field, IGuiPin* pin)
{
    GuiPatchAutomator* automator = FindPatchAutomator(where);
    // The cast also gives null for a patch manager of another type, which the test below treats
    // like a missing one.
    auto* manager = dynamic_cast<CPatchManager*>(module->GetPatchManager());
    if (automator == nullptr || manager == nullptr || pin == nullptr)
    {
        return;
    }
    if (PatchParameter_base* parameter = manager->FindParameter(module, 0))
    {
        automator->ConnectControl(parameter->Handle(), field, pin, false);
    }
}

// ------------------------------------------------------------------------------------ Ctl_SelfDrawing

Ctl_SelfDrawing::Ctl_SelfDrawing(Module_Info* moduleType)
    : CControl(moduleType), hasOwnerDrawn(static_cast<CDocOb*>(this), true)
{
}

void Ctl_SelfDrawing::Serialize(CArchive& ar)
{
    CUG::Serialize(ar);
    ReadOwnRecord(ar);
}

void Ctl_SelfDrawing::ReadOwnRecord(CArchive& ar)
{
    // Reading a rectangle that an older record lacks would consume the data after it and shift the
    // rest of the load.
    if (GetFileVersion() >= kFirstVersionWithRect)
    {
        SetRect(kPanelView, ReadPanelRect(ar));
    }
}

void Ctl_SelfDrawing::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    CreateVisual(view);
}

void Ctl_SelfDrawing::Refresh()
{
    CDocOb::NotifyAll(kNotifyRedraw, 0);
}

// ------------------------------------------------------------------------------------ Ctl_SelfDrawing2

Ctl_SelfDrawing2::Ctl_SelfDrawing2(Module_Info* moduleType)
    : CUG_with_panel_rect(moduleType), hasOwnerDrawn(static_cast<CDocOb*>(this), true)
{
}

void Ctl_SelfDrawing2::Serialize(CArchive& ar)
{
    // Goes straight to the CUG record, past CUG_with_panel_rect; the rectangle is read by
    // ReadOwnRecord, which a derived class may make conditional.
    CUG::Serialize(ar);
    ReadOwnRecord(ar);
}

void Ctl_SelfDrawing2::ReadOwnRecord(CArchive& ar)
{
    m_panelRect = ReadPanelRect(ar);
}

void Ctl_SelfDrawing2::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    CreateVisual(view);
}

void Ctl_SelfDrawing2::Refresh()
{
    NotifyAll(kNotifyRedraw, 0);
}
