#pragma once

#include "catalogue/ModuleFactories.h"

#include <cstdint>

struct ModuleDescription;
struct ModuleDescriptionDsp;

// The record of a module type whose DSP object lists its own pins (its flags include the
// kModuleFlagListsOwnPins every such record carries).
struct LibraryModuleRecord
{
    const wchar_t* id = nullptr;
    int32_t nameStringId = 0;
    int32_t groupStringId = 0;
    DspFactory factory = nullptr;
    uint32_t flags = 0;
};

// One module type's registration, the one form every type of the registration list uses. It fills the
// fields of the kind of type it is:
// - module (and document, when its document class is not the plain module's): a type whose DSP object
//   lists its own pins;
// - description: a type described by a static record; dspDescription: the DSP half of such a type;
// - identity, pins and gui: a panel type described by callbacks.
struct ModuleRegistration
{
    LibraryModuleRecord module{};
    DocumentFactory document = nullptr;
    const ModuleDescription* description = nullptr;
    const ModuleDescriptionDsp* dspDescription = nullptr;
    IdentityCallback identity = nullptr;
    PinCallback pins = nullptr;
    GuiFactory gui = nullptr;
};
