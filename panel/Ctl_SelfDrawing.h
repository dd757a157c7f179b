#pragma once

#include "panel/CControl.h"
#include "panel/hasOwnerDrawn.h"

#include <cstdint>

class CArchive;
class GuiPatchAutomator;
class IGuiPin;

// Gives the module's plug of that pin id a value of its own (owned by the plug, reported to the module)
// when nothing supplies one; call before the module is initialised.
void EnsurePlugStorage(CUG* module, int32_t pinId);

// Binds a panel widget's pin to a field of the module's patch parameter 0, through the automator of
// the panel around `where`. Nothing happens without an automator, a preset manager or the parameter.
void BindToPatchParameterField(CUG* module, CVisualOb* where, int32_t field, IGuiPin* pin);

// Base of the control modules that draw their own panel area in a child window. Records older than
// 111000 hold no panel rectangle.
class Ctl_SelfDrawing : public CControl, public hasOwnerDrawn
{
    DECLARE_SERIAL(Ctl_SelfDrawing, CControl, 1)

public:
    static constexpr int32_t kFirstVersionWithRect = 111000;

    Ctl_SelfDrawing() : Ctl_SelfDrawing(nullptr) {}
    explicit Ctl_SelfDrawing(Module_Info* moduleType);

    void Serialize(CArchive& ar) override;
    // What follows the CUG record, at the archive's file version.
    virtual void ReadOwnRecord(CArchive& ar);
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
    // Tells the drawn area to redraw.
    void Refresh() override;
};

// Base of owner-drawn control modules that keep their data in fields of their own rather than a value
// facade. The panel rectangle is stored in every file version.
class Ctl_SelfDrawing2 : public CUG_with_panel_rect, public hasOwnerDrawn
{
    DECLARE_SERIAL(Ctl_SelfDrawing2, CUG, 1)

public:
    Ctl_SelfDrawing2() : Ctl_SelfDrawing2(nullptr) {}
    explicit Ctl_SelfDrawing2(Module_Info* moduleType);

    void Serialize(CArchive& ar) override;
    virtual void ReadOwnRecord(CArchive& ar);
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
    void Refresh() override;
};
