#pragma once

#include "document/CUG.h"

class GuiPatchAutomator;

// Binds the GUI pins a module makes for a panel object to the module's patch parameters and host
// controls through the panel's GUI patch automator.
class PanelPinBinder : public IGuiPinBinder
{
public:
    explicit PanelPinBinder(GuiPatchAutomator* automator) : m_automator(automator) {}
    // A parameter plug binds its parameter's field (of the plug's parameter id); a host-control plug
    // binds the host control of its id, or of its name when the id is -1. Both need the module's preset
    // manager; a parameter that does not exist leaves the pin unbound.
    bool Takes(IPlug* plug) const override;
    bool BindPlugPin(CUG* module, IPlug* plug, IGuiPin* pin) override;

private:
    GuiPatchAutomator* m_automator;
};
