#pragma once

// The factories a module type registers, apart from the description class that holds them, so that
// module headers can name them without pulling in the catalogue's object model.
class CUG;
class CVisualOb;
class IDspObject;
class Module_Info;

using DocumentFactory = CUG* (*)(Module_Info*);
using DspFactory = IDspObject* (*)(Module_Info*);
using GuiFactory = CVisualOb* (*)(Module_Info*);
