#pragma once

#include "modules/ModuleFrame.h"
#include "modules/ug_control.h"

#include <cstdint>
#include <vector>

// "List Entry": the audio-side half of a list choice on the panel. The choice arrives as a patch
// parameter on "patchValue" and is passed on, as an event, to "Choice". The other pins serve the panel
// and the parameter system; they are bound to storage that nothing reads.
class ug_combobox : public ug_panel_value
{
public:
    enum Pin
    {
        kChannel,
        kMidiIn,
        kMidiOut,
        kMidiControllerId,
        kIgnoreProgramChange,
        kMidiNrpn,
        kChoice,
        kAppearance,
        kShowTitleOnPanel,
        kPatchValueIn,
        kPatchValueOut,
        kHint,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_combobox();

    ug_base* CreateInstance() override { return new ug_combobox; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    int16_t patchValue = 0;
    int16_t choice = 0;

private:
    // Storage of a panel-only pin; never read here.
    int16_t unusedAppearance = 0;
};
