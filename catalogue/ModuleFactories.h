#pragma once

#include <cstdint>

// The factories a module type registers, apart from the description class that holds them, so that
// module headers can name them without pulling in the catalogue's object model.
class CUG;
class CVisualOb;
class IDspObject;
class Module_Info;
struct ModuleIdentity;
struct PinDescription;

using DocumentFactory = CUG* (*)(Module_Info*);
using DspFactory = IDspObject* (*)(Module_Info*);
using GuiFactory = CVisualOb* (*)(Module_Info*);

// The callbacks of a panel type described by callbacks: its identity, and its pins one index at a
// time (true with the record filled, false past the last pin).
using IdentityCallback = void (*)(ModuleIdentity* identity);
using PinCallback = bool (*)(int32_t index, PinDescription* pin);
