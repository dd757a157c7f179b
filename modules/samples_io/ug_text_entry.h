#pragma once

#include "modules/ModuleFrame.h"
#include "modules/ug_control.h"

#include <cstdint>
#include <string>
#include <vector>

// "Text Entry": the audio-side half of a text field on the panel. The text arrives as a patch parameter on
// "patchValue" and is passed on unchanged to "Text Out".
class ug_text_entry : public ug_panel_value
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
        kTextOut,
        kShowTitleOnPanel,
        kPatchValueIn,
        kPatchValueOut,
        kHint,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_text_entry();

    ug_base* CreateInstance() override { return new ug_text_entry; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    std::wstring valueText;
    std::wstring outputText;
};
