#pragma once

#include <vector>

class InterfaceObject;
class Module_Info;

// What the catalogue asks of a DSP object its module type makes: to know its type and to list its pins.
// The engine's module base implements it; the engine turns what a factory makes back into its own type.
class IDspObject
{
public:
    virtual ~IDspObject() = default;

    virtual void SetModuleInfo(Module_Info* info) = 0;
    // Pushes one new pin description per pin, in pin-id order; the caller owns them.
    virtual void ListInterface(std::vector<InterfaceObject*>& list) = 0;
};
